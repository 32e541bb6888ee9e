// The bitmap files of a picture against Qt's own BMP writer and reader: the
// picture writes and decodes the 24-bit layout itself, for speed, and must
// give the same bytes and pixels as Qt does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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

// The rows four pixels at a time (where the processor has SSSE3) and one at a
// time give the same bytes, at every width around the four-pixel steps.
TEST(BitmapRowsTest, ShuffleAndPlainLoopGiveTheSameBytes) {
  std::mt19937 random(24);
  for (std::size_t width = 0; width <= 40; ++width) {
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

}  // namespace
}  // namespace kora::platform
