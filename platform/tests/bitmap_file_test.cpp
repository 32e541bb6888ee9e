// The bitmap files of a picture against Qt's own BMP writer and reader: the
// picture writes and decodes the 24-bit layout itself, for speed, and must
// give the same bytes and pixels as Qt does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/picture.h"
#include "platform/picture_qt.h"
#include "testsupport/scratch_folder.h"

namespace kora::platform {
namespace {

class BitmapFileTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch_.makeFixedFolder(); }
  std::string readFile(const std::string& name) const { return scratch_.read(name); }
  std::string qtBytes(const QImage& image) const {
    EXPECT_TRUE(QImageWriter(QString::fromStdString(dir_ + "/qt.bmp"), "bmp").write(image));
    return readFile("qt.bmp");
  }
  kora::testing::ScratchFolder scratch_{"kora_bitmap"};
  std::string dir_ = scratch_.root().string();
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

// Whole rows at every width up to a wide plot's, both ways: the portable loop
// (the path of processors without AVX2) and the path the processor takes each
// give the file's blue, green and red as an opaque pixel and back, and write
// nothing beyond the row.
TEST(BitmapRowsTest, BothPathsConvertWholeRowsAtEveryWidthUpTo803) {
  constexpr std::size_t kGuard = 40;
  std::mt19937 random(803);
  for (std::size_t width = 0; width <= 803; ++width) {
    std::vector<uchar> file(3 * width);
    for (auto& b : file)
      b = static_cast<uchar>(random());
    for (const bool shuffle : {false, true}) {
      std::vector<QRgb> image(width + kGuard, 0x12345678u);
      rowTo32(file.data(), image.data(), width, shuffle);
      for (std::size_t x = 0; x < width; ++x) {
        ASSERT_EQ(image[x], 0xff000000u | (QRgb{file[3 * x + 2]} << 16) |
                                (QRgb{file[3 * x + 1]} << 8) | file[3 * x])
            << "width " << width << ", pixel " << x << ", shuffle " << shuffle;
      }
      for (std::size_t x = width; x < image.size(); ++x)
        ASSERT_EQ(image[x], 0x12345678u) << "width " << width << ", shuffle " << shuffle;

      std::vector<uchar> back(3 * width + kGuard, 0x5a);
      rowTo24(image.data(), back.data(), width, shuffle);
      ASSERT_TRUE(std::equal(file.begin(), file.end(), back.begin()))
          << "width " << width << ", shuffle " << shuffle;
      ASSERT_TRUE(std::all_of(back.begin() + static_cast<std::ptrdiff_t>(3 * width), back.end(),
                              [](uchar b) { return b == 0x5a; }))
          << "width " << width << ", shuffle " << shuffle;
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

// A bitmap file made here: the file header, an info header of `infoSize`
// bytes, a palette of `colours` entries and the pixel bytes. A 40-byte header
// has 32-bit fields; any other size is laid out as the 12-byte one, with
// 16-bit width and height (and whatever further bytes the size claims).
struct BitmapForm {
  std::uint32_t infoSize;
  std::int32_t width, height;
  int bits;
  int compression = 0;
  int colours = 0;
  std::int32_t dotsPerMeterX = 0, dotsPerMeterY = 0;
};

std::string bitmapFile(const BitmapForm& form, const std::string& pixels) {
  const bool old = form.infoSize != 40;
  const std::size_t entry = form.infoSize == 12 ? 3 : 4;
  const std::size_t offset = 14 + form.infoSize + entry * static_cast<std::size_t>(form.colours);
  std::string bytes(offset, '\0');
  auto field = [&bytes](std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
      bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  field(2, static_cast<std::uint32_t>(offset + pixels.size()), 4);
  field(10, static_cast<std::uint32_t>(offset), 4);
  field(14, form.infoSize, 4);
  if (old) {
    field(18, static_cast<std::uint32_t>(form.width), 2);
    field(20, static_cast<std::uint32_t>(form.height), 2);
    field(22, 1, 2);
    field(24, static_cast<std::uint32_t>(form.bits), 2);
  } else {
    field(18, static_cast<std::uint32_t>(form.width), 4);
    field(22, static_cast<std::uint32_t>(form.height), 4);
    field(26, 1, 2);
    field(28, static_cast<std::uint32_t>(form.bits), 2);
    field(30, static_cast<std::uint32_t>(form.compression), 4);
    field(38, static_cast<std::uint32_t>(form.dotsPerMeterX), 4);
    field(42, static_cast<std::uint32_t>(form.dotsPerMeterY), 4);
  }
  std::mt19937 random(static_cast<unsigned>(form.colours));
  for (std::size_t at = 14 + form.infoSize; at < offset; at += entry) {
    field(at, static_cast<std::uint32_t>(random()) & 0xffffffu, 3);
  }
  return bytes + pixels;
}

// `rows` rows of `stride` bytes, the first `used` of each random, the rest the
// zero padding.
std::string pixelRows(int rows, int stride, int used, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < stride; ++x)
      bytes += x < used ? static_cast<char>(random()) : '\0';
  }
  return bytes;
}

std::string cutShort(std::string bytes, std::size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

// Every form of bitmap opens exactly as Qt's reader opens it: where Qt gives
// a complete picture, the picture is Qt's, pixels and resolution, whichever
// decoder read it, and it saves as Qt would save it; where Qt refuses the
// file or leaves pixels of the picture unset, the bitmap is not valid. Each
// case is loaded twice into the same picture (the second time over a picture
// of its own size) and its save loaded again, as renders and presses do.
TEST_F(BitmapFileTest, EveryFormOpensAsQtsReaderOpensIt) {
  const std::string rle8Rows = std::string("\x05\x01\x00\x00", 4) +  // a run of five
                               std::string("\x00\x05\x10\x20\x30\x40\x50\x00", 8) +  // absolute
                               std::string("\x00\x00", 2);                           // end of line
  const std::string rle4Rows = std::string("\x05\x12\x00\x00", 4) +
                               std::string("\x00\x05\x12\x34\x50\x00", 6) +
                               std::string("\x00\x00", 2);
  const std::string notValid = "Bitmap image is not valid";
  struct Case {
    const char* name;
    std::string bytes;
    std::string failure = "";  // empty: opens as Qt's reader opens it
  };
  const Case cases[] = {
      // The 12-byte header's width and height are signed: a negative height
      // is a bitmap stored top-down, and a negative width Qt refuses.
      {"oldHeaderNegativeHeightIsTopDown", bitmapFile({12, 13, -7, 24}, pixelRows(7, 40, 39, 1))},
      {"oldHeaderPlotSizeTopDown", bitmapFile({12, 800, -480, 24}, pixelRows(480, 2400, 2400, 2))},
      {"oldHeaderBottomUp", bitmapFile({12, 13, 7, 24}, pixelRows(7, 40, 39, 3))},
      {"oldHeaderPalette", bitmapFile({12, 5, 3, 8, 0, 256}, pixelRows(3, 8, 5, 4))},
      {"oldHeaderNegativeWidthRefused", bitmapFile({12, -13, 7, 24}, pixelRows(7, 40, 39, 5)),
       notValid},
      // A header size Qt does not know is read in the 12-byte layout.
      {"unknownHeaderSizeReadAsOld", bitmapFile({16, 13, 7, 24}, pixelRows(7, 40, 39, 6))},
      {"unknownHeaderSizeTopDown", bitmapFile({20, 13, -7, 24}, pixelRows(7, 40, 39, 7))},
      {"unknownHeaderSizePalette", bitmapFile({16, 5, 3, 8, 0, 256}, pixelRows(3, 8, 5, 8))},
      // Data that ends early: a complete picture wherever every pixel came.
      {"eightBitsLastRowWithoutPadding",
       cutShort(bitmapFile({40, 13, 3, 8, 0, 256}, pixelRows(3, 16, 13, 9)), 3)},
      {"eightBitsLastRowShortOfAPixel",
       cutShort(bitmapFile({40, 13, 3, 8, 0, 256}, pixelRows(3, 16, 13, 10)), 4), notValid},
      {"oneBitLastRowWithoutPadding",
       cutShort(bitmapFile({40, 13, 3, 1, 0, 2}, pixelRows(3, 4, 2, 11)), 2)},
      {"oneBitLastRowShortOfAPixel",
       cutShort(bitmapFile({40, 13, 3, 1, 0, 2}, pixelRows(3, 4, 2, 12)), 3), notValid},
      {"fourBitsLastRowWithoutPadding",
       cutShort(bitmapFile({40, 13, 3, 4, 0, 16}, pixelRows(3, 8, 7, 13)), 1)},
      // Qt clears a 4-bit picture before reading it: the missing row is colour 0.
      {"fourBitsWithoutLastRow",
       cutShort(bitmapFile({40, 13, 3, 4, 0, 16}, pixelRows(3, 8, 7, 14)), 8)},
      {"fourBitsWithoutPixels", bitmapFile({40, 13, 3, 4, 0, 16}, ""), notValid},
      {"sixteenBitsLastRowWithoutPadding",
       cutShort(bitmapFile({40, 13, 3, 16}, pixelRows(3, 28, 26, 15)), 2), notValid},
      {"twentyFourBitsLastRowWithoutPadding",
       cutShort(bitmapFile({40, 13, 3, 24}, pixelRows(3, 40, 39, 16)), 1), notValid},
      {"rle8EndsAfterTheLastPixels",
       bitmapFile({40, 5, 3, 8, 1, 256}, rle8Rows + std::string("\x03\x07\x02\x08", 4))},
      {"rle8EndsInAnAbsoluteRunWithoutItsPad",
       bitmapFile({40, 5, 3, 8, 1, 256},
                  rle8Rows + std::string("\x02\x07\x00\x03\x61\x62\x63", 7))},
      {"rle8EndsWithItsMarks",
       bitmapFile({40, 5, 3, 8, 1, 256},
                  rle8Rows + std::string("\x03\x07\x02\x08\x00\x00\x00\x01", 8))},
      {"rle8EndsInsideARun",
       bitmapFile({40, 5, 3, 8, 1, 256}, rle8Rows + std::string("\x03\x07\x02", 3)), notValid},
      {"rle8EndsInsideAnAbsoluteRun",
       bitmapFile({40, 5, 3, 8, 1, 256}, rle8Rows + std::string("\x00\x05\x61\x62", 4)), notValid},
      {"rle8EndsInsideAJump",
       bitmapFile({40, 5, 3, 8, 1, 256}, rle8Rows + std::string("\x00\x02\x01", 3)), notValid},
      {"rle8EndsBeforeTheLastRow", bitmapFile({40, 5, 3, 8, 1, 256}, rle8Rows), notValid},
      {"rle4EndsAfterTheLastPixels",
       bitmapFile({40, 5, 3, 4, 2, 16}, rle4Rows + std::string("\x05\x67", 2))},
      {"rle4EndsInsideARun", bitmapFile({40, 5, 3, 4, 2, 16}, rle4Rows + std::string("\x05", 1)),
       notValid},
      // The file's resolution is the picture's, as Qt's reader keeps it, and
      // a file without one gives the resolution of a new image.
      {"resolutionOfThePlainLayout",
       bitmapFile({40, 13, 7, 24, 0, 0, 1234, 5678}, pixelRows(7, 40, 39, 17))},
      {"noResolutionInThePlainLayout", bitmapFile({40, 13, 7, 24}, pixelRows(7, 40, 39, 18))},
      {"resolutionWithAPalette",
       bitmapFile({40, 5, 3, 8, 0, 256, 4321, 8765}, pixelRows(3, 8, 5, 19))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(dir_ + "/case.bmp", std::ios::binary) << c.bytes; }
    QImage expected;
    if (c.failure.empty()) {
      QImageReader reader(QString::fromStdString(dir_ + "/case.bmp"), "bmp");
      expected = reader.read().convertToFormat(QImage::Format_RGB32);
      ASSERT_FALSE(expected.isNull()) << reader.errorString().toStdString();
    }
    // Into a new picture twice (the second time in place), and into a
    // picture of that size with a resolution of its own.
    QImage other(expected.isNull() ? QSize(13, 7) : expected.size(), QImage::Format_RGB32);
    other.fill(Qt::gray);
    other.setDotsPerMeterX(999);
    other.setDotsPerMeterY(999);
    Picture picture;
    Picture overOther;
    overOther.impl().image = other;
    bool opened = false;
    const std::pair<Picture*, const char*> loads[] = {
        {&picture, "new picture"}, {&picture, "again"}, {&overOther, "over another resolution"}};
    for (const auto& [into, load] : loads) {
      try {
        into->loadFromFile("C:\\KORA\\case.bmp");
        opened = true;
      } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()), c.failure) << load;
        opened = false;
      }
      EXPECT_EQ(opened, c.failure.empty()) << load;
      if (!opened)
        break;
      const QImage& image = into->impl().image;
      EXPECT_TRUE(image == expected) << load;
      EXPECT_EQ(image.dotsPerMeterX(), expected.dotsPerMeterX()) << load;
      EXPECT_EQ(image.dotsPerMeterY(), expected.dotsPerMeterY()) << load;
    }
    if (!opened)
      continue;
    picture.saveToFile("C:\\KORA\\snapshot.bmp");
    EXPECT_EQ(readFile("snapshot.bmp"), qtBytes(expected));
    Picture reloaded;
    reloaded.loadFromFile("C:\\KORA\\snapshot.bmp");
    EXPECT_TRUE(reloaded.impl().image == expected);
    EXPECT_EQ(reloaded.impl().image.dotsPerMeterX(), expected.dotsPerMeterX());
  }
}

}  // namespace
}  // namespace kora::platform
