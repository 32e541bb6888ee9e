// The bitmap files of a picture against Qt's own BMP writer and reader: the
// picture writes and decodes the 24-bit layout itself, for speed, and must
// give the same bytes and pixels as Qt does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/picture.h"
#include "platform/picture_qt.h"

namespace kora::platform {
namespace {

class BitmapFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kora_bitmap_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("KORA_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string readFile(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string qtBytes(const QImage& image) const {
    EXPECT_TRUE(QImageWriter(QString::fromStdString(dir_ + "/qt.bmp"), "bmp").write(image));
    return readFile("qt.bmp");
  }
  std::string dir_;
};

QImage randomImage(int width, int height, unsigned seed) {
  QImage image(width, height, QImage::Format_RGB32);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, 0xff000000u | (random() & 0xFFFFFF));
  return image;
}

// The rows sixteen and eight pixels at a time (where the processor has AVX2)
// and one at a time give the same bytes, at every width around the steps.
TEST(BitmapRowsTest, ShuffleAndPlainLoopGiveTheSameBytes) {
  std::mt19937 random(24);
  for (std::size_t width = 0; width <= 72; ++width) {
    std::vector<uchar> file(3 * width + 16);
    std::vector<QRgb> image(width + 4);
    for (auto& b : file)
      b = static_cast<uchar>(random());
    for (auto& p : image)
      p = 0xff000000u | (random() & 0xffffffu);
    std::vector<QRgb> to32Shuffled(width + 4, 1);
    std::vector<QRgb> to32Plain(width + 4, 1);
    rowTo32(file.data(), to32Shuffled.data(), width, true);
    rowTo32(file.data(), to32Plain.data(), width, false);
    EXPECT_EQ(to32Shuffled, to32Plain) << width;
    std::vector<uchar> to24Shuffled(3 * width + 16, 7);
    std::vector<uchar> to24Plain(3 * width + 16, 7);
    rowTo24(image.data(), to24Shuffled.data(), width, true);
    rowTo24(image.data(), to24Plain.data(), width, false);
    EXPECT_EQ(to24Shuffled, to24Plain) << width;
    if (width > 0) {
      EXPECT_EQ(to32Plain[0], qRgb(file[2], file[1], file[0]));
    }
  }
}

TEST_F(BitmapFileTest, SavedBytesAreQtsAndLoadGivesThePixelsBack) {
  struct Case {
    const char* name;
    int width, height;
    int dotsPerMeterX, dotsPerMeterY;  // 0: as a new image has them
  } cases[] = {
      {"onePixel", 1, 1, 0, 0},           {"rowPaddedByOne", 3, 2, 0, 0},
      {"rowPaddedByTwo", 2, 3, 0, 0},     {"rowPaddedByThree", 5, 4, 0, 0},
      {"rowUnpadded", 4, 5, 0, 0},        {"ownResolution", 13, 7, 1234, 5678},
      {"plotSize", 800, 480, 3780, 3780},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image = randomImage(c.width, c.height, seed++);
    if (c.dotsPerMeterX != 0) {
      image.setDotsPerMeterX(c.dotsPerMeterX);
      image.setDotsPerMeterY(c.dotsPerMeterY);
    }
    Picture picture;
    picture.impl().image = image;
    picture.saveToFile("C:\\KORA\\saved.bmp");
    EXPECT_EQ(readFile("saved.bmp"), qtBytes(image));

    // The file ends with the last pixel, so a decoder that reads past a
    // row's pixels would run off the bytes.
    Picture loaded;
    loaded.loadFromFile("C:\\KORA\\saved.bmp");
    EXPECT_TRUE(loaded.impl().image == image);
    QImageReader reader(QString::fromStdString(dir_ + "/saved.bmp"), "bmp");
    EXPECT_TRUE(loaded.impl().image == reader.read().convertToFormat(QImage::Format_RGB32));
  }
}

// A loaded picture is saved with the resolution the picture has, as Qt's
// writer would save it.
TEST_F(BitmapFileTest, ALoadedPictureSavesAsQtWould) {
  QImage image = randomImage(6, 3, 99);
  image.setDotsPerMeterX(2000);
  image.setDotsPerMeterY(1000);
  ASSERT_TRUE(QImageWriter(QString::fromStdString(dir_ + "/in.bmp"), "bmp").write(image));
  Picture picture;
  picture.loadFromFile("C:\\KORA\\in.bmp");
  picture.saveToFile("C:\\KORA\\out.bmp");
  EXPECT_EQ(readFile("out.bmp"), qtBytes(picture.impl().image));
}

// A few bytes of run-length pixels can declare a huge bitmap, which every
// render would then save and every press reload. Refused from the header,
// before anything is decoded; the picture keeps what it had.
TEST_F(BitmapFileTest, BitmapLargerThanKoraDrawsOnIsRefusedFromItsHeader) {
  // An 8-bit run-length bitmap whose pixels are one "end of bitmap" mark.
  auto runLength = [](std::int32_t width, std::int32_t height) {
    std::string bytes(14 + 40 + 256 * 4 + 2, '\0');
    auto field = [&bytes](int at, std::uint32_t value, int size) {
      for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    field(2, static_cast<std::uint32_t>(bytes.size()), 4);
    field(10, 14 + 40 + 256 * 4, 4);
    field(14, 40, 4);
    field(18, static_cast<std::uint32_t>(width), 4);
    field(22, static_cast<std::uint32_t>(height), 4);
    field(26, 1, 2);
    field(28, 8, 2);
    field(30, 1, 4);  // RLE8
    field(34, 2, 4);
    bytes[bytes.size() - 1] = 1;
    return bytes;
  };
  const struct {
    const char* name;
    std::int32_t width, height;
  } refused[] = {
      {"muchTooLarge", 5600, 5600},
      {"sideTooLong", 4097, 1},
      {"topDownSideTooLong", 1, -4097},
      {"tooManyPixels", 2049, 512},
  };
  Picture picture;
  picture.impl().image = randomImage(3, 2, 7);
  for (const auto& c : refused) {
    std::ofstream(dir_ + "/big.bmp", std::ios::binary) << runLength(c.width, c.height);
    const std::string size =
        std::to_string(c.width) + " x " + std::to_string(std::abs(c.height)) + " pixels";
    try {
      picture.loadFromFile("C:\\KORA\\big.bmp");
      ADD_FAILURE() << c.name << " loaded";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()),
                dir_ + "/big.bmp is " + size +
                    ", larger than kora draws on (4096 pixels a side, 1048576 pixels in all)")
          << c.name;
    }
    EXPECT_EQ(picture.width(), 3) << c.name;
  }

  // The largest that is drawn on loads, and saves as it loaded.
  const QImage largest = randomImage(2048, 512, 8);
  ASSERT_TRUE(QImageWriter(QString::fromStdString(dir_ + "/largest.bmp"), "bmp").write(largest));
  picture.loadFromFile("C:\\KORA\\largest.bmp");
  EXPECT_TRUE(picture.impl().image == largest);
}

}  // namespace
}  // namespace kora::platform
