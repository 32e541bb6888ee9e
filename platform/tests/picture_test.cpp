/*
 * Draws lines, rectangles and text into small pictures, loads and saves bitmaps, and checks the
 * results pixel by pixel. Most drawing starts from a grey picture, so that an untouched pixel can
 * be told from a black or white one. Expected pixels come from hand-drawn images and tables, from
 * a closed formula or from a second way of drawing the same thing. The file tests share a scratch
 * folder that the program's C:\KORA paths lead to. In several tests the picture's generation
 * number serves as the sign that something has changed.
 */
#include "platform/picture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/picture_qt.h"
#include "testsupport/scratch_folder.h"

namespace kora::platform {
namespace {

constexpr TColor kGrey = 0x808080;
using Pixel = std::pair<int, int>;

// A picture of the given size in one colour, with a fresh canvas.
void paintBlank(Picture& picture, int width, int height, TColor color = kGrey) {
  QImage image(width, height, QImage::Format_RGB32);
  // A TColor holds red in its lowest byte and blue in the third, the reverse of Qt's order, so the
  // bytes are taken apart here: 0x0000FF is red.
  image.fill(QColor(color & 0xff, (color >> 8) & 0xff, (color >> 16) & 0xff));
  picture.impl().image = image;
}

// '#' black, 'w' white, '.' grey, 'r' red, '?' anything else; rows end in '\n'.
std::string art(const Picture& picture) {
  std::string text;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      switch (picture.pixel(x, y)) {
        case clBlack:
          text += '#';
          break;
        case clWhite:
          text += 'w';
          break;
        case kGrey:
          text += '.';
          break;
        case clRed:
          text += 'r';
          break;
        default:
          text += '?';
      }
    }
    text += '\n';
  }
  return text;
}

std::set<Pixel> pixelsOf(const Picture& picture, TColor color) {
  std::set<Pixel> pixels;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (picture.pixel(x, y) == color)
        pixels.insert({x, y});
  return pixels;
}

std::set<Pixel> lineOn(int width, int height, int x1, int y1, int x2, int y2) {
  Picture picture;
  paintBlank(picture, width, height);
  picture.canvas().moveTo(x1, y1);
  picture.canvas().lineTo(x2, y2);
  return pixelsOf(picture, clBlack);
}

// The classic rule in closed form, for coordinates of any size: is the pixel
// on the line from (x1, y1) to (x2, y2), end excluded?
bool onLine(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, std::int64_t px,
            std::int64_t py) {
  const bool xMajor = std::abs(x2 - x1) >= std::abs(y2 - y1);
  // Swapping x and y turns a steep line into a shallow one, so a single rule below serves both; a
  // diagonal counts as shallow.
  if (!xMajor) {
    std::swap(x1, y1);
    std::swap(x2, y2);
    std::swap(px, py);
  }
  const std::int64_t length = std::abs(x2 - x1);
  // k counts the steps from the start in the direction of the line, whichever way it runs. Step 0
  // is the start and step length is the end, which is left out; a zero length therefore has no
  // pixels.
  const std::int64_t k = (x2 > x1) ? px - x1 : x1 - px;
  if (length == 0 || k < 0 || k >= length)
    return false;
  // Nearest row to the ideal line, a tie going to the smaller coordinate:
  // 2*length*(py - y1) lies in [2k*dy - length, 2k*dy + length).
  const __int128 twice = static_cast<__int128>(2) * length * (py - y1);
  const __int128 ideal = static_cast<__int128>(2) * k * (y2 - y1);
  // For (0, 0) to (4, 2) at k = 1, length is 4 and ideal is 4, so the range is [0, 8): row 0 gives
  // 0 and is on the line, row 1 gives 8 and is not. With ends at the limits of int the products
  // reach about 2^64, hence the 128-bit type.
  return twice >= ideal - length && twice < ideal + length;
}

// An operation between two points on a 5 x 5 grey picture, and its image.
struct TinyCase {
  const char* name;
  int x1, y1, x2, y2;
  const char* image;
};

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch_.makeFixedFolder(); }

  void writeFile(const std::string& name, const std::string& bytes) { scratch_.write(name, bytes); }
  std::string readFile(const std::string& name) { return scratch_.read(name); }

  kora::testing::ScratchFolder scratch_{"kora_picture"};
  // Initialised from scratch_, so it has to stay declared after it. It is the host path that
  // failure messages show in place of C:\KORA.
  std::string dir_ = scratch_.root().string();
};

// ---------------------------------------------------------------------------
// Lines

TEST(LineTest, TinyExactImages) {
  // The reversed case follows the same ideal line as the first: at x = 3 the row is 1.5 and
  // becomes 1, at x = 1 it is 0.5 and becomes 0. What differs is the end left out, (4, 2) in one
  // and (0, 0) in the other.
  const TinyCase cases[] = {
      {"shallowTieTakesUpperPixel", 0, 0, 4, 2,
       "##...\n"
       "..##.\n"
       ".....\n"
       ".....\n"
       ".....\n"},
      {"reversedShallowSameTies", 4, 2, 0, 0,
       ".#...\n"
       "..##.\n"
       "....#\n"
       ".....\n"
       ".....\n"},
      {"steepTieTakesLeftPixel", 0, 0, 2, 4,
       "#....\n"
       "#....\n"
       ".#...\n"
       ".#...\n"
       ".....\n"},
      {"diagonal", 0, 4, 4, 0,
       ".....\n"
       "...#.\n"
       "..#..\n"
       ".#...\n"
       "#....\n"},
      {"horizontalEndExcluded", 1, 2, 4, 2,
       ".....\n"
       ".....\n"
       ".###.\n"
       ".....\n"
       ".....\n"},
      {"verticalUpwards", 3, 4, 3, 0,
       ".....\n"
       "...#.\n"
       "...#.\n"
       "...#.\n"
       "...#.\n"},
      {"zeroLengthDrawsNothing", 2, 2, 2, 2,
       ".....\n"
       ".....\n"
       ".....\n"
       ".....\n"
       ".....\n"},
      {"clippedAtTopLeft", -2, -1, 6, 3,
       "##...\n"
       "..##.\n"
       "....#\n"
       ".....\n"
       ".....\n"},
  };
  for (const TinyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture;
    paintBlank(picture, 5, 5);
    picture.canvas().moveTo(c.x1, c.y1);
    picture.canvas().lineTo(c.x2, c.y2);
    EXPECT_EQ(art(picture), c.image);
    // The pen moves to the end of the line even when the line was clipped or had zero length, so
    // the next lineTo goes on from the point asked for.
    EXPECT_EQ(picture.canvas().penX(), c.x2);
    EXPECT_EQ(picture.canvas().penY(), c.y2);
  }
}

// From (8, 8) into every octant with a slope of 1/4, where the line passes
// midway between two pixels at its middle step; the tie always goes to the
// smaller minor coordinate, whichever way the line runs.
TEST(LineTest, OctantTable) {
  struct Case {
    const char* name;
    int dx, dy;
    std::vector<Pixel> offsets;
  };
  const Case cases[] = {
      {"eastSouthEast", 4, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
      {"eastNorthEast", 4, -1, {{0, 0}, {1, 0}, {2, -1}, {3, -1}}},
      {"westSouthWest", -4, 1, {{0, 0}, {-1, 0}, {-2, 0}, {-3, 1}}},
      {"westNorthWest", -4, -1, {{0, 0}, {-1, 0}, {-2, -1}, {-3, -1}}},
      {"southSouthEast", 1, 4, {{0, 0}, {0, 1}, {0, 2}, {1, 3}}},
      {"southSouthWest", -1, 4, {{0, 0}, {0, 1}, {-1, 2}, {-1, 3}}},
      {"northNorthEast", 1, -4, {{0, 0}, {0, -1}, {0, -2}, {1, -3}}},
      {"northNorthWest", -1, -4, {{0, 0}, {0, -1}, {-1, -2}, {-1, -3}}},
      {"eastAxis", 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
      {"northAxis", 0, -3, {{0, 0}, {0, -1}, {0, -2}}},
      {"southEastDiagonal", 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {"northWestDiagonal", -3, -3, {{0, 0}, {-1, -1}, {-2, -2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<Pixel> expected;
    for (auto [dx, dy] : c.offsets)
      expected.insert({8 + dx, 8 + dy});
    // Starting at the centre of a 17 x 17 picture leaves 8 pixels on every side, more than the
    // longest reach of 4, so no case is clipped. For (4, -1) the middle step is at -0.5 and goes
    // to -1, for (4, 1) it is at 0.5 and goes to 0.
    EXPECT_EQ(lineOn(17, 17, 8, 8, 8 + c.dx, 8 + c.dy), expected);
  }
}

TEST(LineTest, InvariantsOverRandomLines) {
  // Lines between points around a 20 x 20 picture, compared with the same line
  // drawn whole on a picture 32 pixels larger on every side.
  constexpr int kSize = 20;
  constexpr int kMargin = 32;
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> coordinate(-kMargin, kSize + kMargin - 1);
  for (int i = 0; i < 3000; ++i) {
    const int x1 = coordinate(random), y1 = coordinate(random);
    const int x2 = coordinate(random), y2 = coordinate(random);
    SCOPED_TRACE(::testing::Message() << "(" << x1 << "," << y1 << ")-(" << x2 << "," << y2 << ")");
    // The coordinates run from -32 to 51; moved by the margin they run from 0 to 83 and fit the 84
    // x 84 picture, so the line there is whole.
    const int big = kSize + 2 * kMargin;
    const std::set<Pixel> whole =
        lineOn(big, big, x1 + kMargin, y1 + kMargin, x2 + kMargin, y2 + kMargin);
    const std::set<Pixel> reversed =
        lineOn(big, big, x2 + kMargin, y2 + kMargin, x1 + kMargin, y1 + kMargin);
    const Pixel start{x1 + kMargin, y1 + kMargin};
    const Pixel end{x2 + kMargin, y2 + kMargin};
    // The longer of the two distances is the number of steps, and with the end left out also the
    // number of pixels.
    const std::int64_t length = std::max(std::abs(x2 - x1), std::abs(y2 - y1));

    // endPixelNeverDrawn, startPixelDrawnUnlessZeroLength, onePixelPerStep
    EXPECT_EQ(whole.count(end), 0u);
    EXPECT_EQ(whole.count(start), length > 0 ? 1u : 0u);
    EXPECT_EQ(static_cast<std::int64_t>(whole.size()), length);

    // reversedLineSamePixels: the rule depends on the ideal line, not the direction.
    std::set<Pixel> forwardClosed = whole, backwardClosed = reversed;
    // The forward line lacks its end and the reversed one its start. With both put back the two
    // sets must agree, ties included.
    forwardClosed.insert(end);
    backwardClosed.insert(start);
    EXPECT_EQ(forwardClosed, backwardClosed);

    // withinHalfPixelOfIdealLine, measured along the minor axis.
    const bool xMajor = std::abs(x2 - x1) >= std::abs(y2 - y1);
    for (auto [px, py] : whole) {
      const std::int64_t k = xMajor ? std::abs(px - start.first) : std::abs(py - start.second);
      const std::int64_t minorOffset = xMajor ? py - start.second : px - start.first;
      const std::int64_t minorDelta = xMajor ? y2 - y1 : x2 - x1;
      // Half a pixel from the ideal line, multiplied by 2 * length to stay with integers. For (0,
      // 0) to (4, 2) at k = 1 in row 0 this is |0 - 4| = 4, just the permitted limit. Either side
      // of a tie passes here; the comparison with the reversed line catches a side that depends on
      // direction.
      EXPECT_LE(std::abs(2 * minorOffset * length - 2 * k * minorDelta), length);
    }

    // clippedEqualsUnclippedRestricted
    std::set<Pixel> restricted;
    for (auto [px, py] : whole)
      if (px >= kMargin && px < kMargin + kSize && py >= kMargin && py < kMargin + kSize)
        restricted.insert({px - kMargin, py - kMargin});
    // Clipping must not restart the rounding at the border: the pixels inside have to be the ones
    // the whole line has there.
    EXPECT_EQ(lineOn(kSize, kSize, x1, y1, x2, y2), restricted);
  }
}

// From INT_MIN to INT_MAX the distance is 2^32 - 1, which does not fit an int, and stepping
// through that many pixels would take long. The picture is compared in full, so both stray and
// missing pixels are found.
TEST(LineTest, CoordinatesFarOutsideAreClipped) {
  struct Case {
    const char* name;
    int x1, y1, x2, y2;
  };
  const Case cases[] = {
      {"fullDiagonal", INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      {"fullDiagonalReversed", INT_MAX, INT_MAX, INT_MIN, INT_MIN},
      {"rowAcrossEverything", INT_MIN, 3, INT_MAX, 3},
      {"columnAcrossEverything", 5, INT_MAX, 5, INT_MIN},
      {"steepFromFarAbove", 7, INT_MIN, 3, 20},
      {"shallowFromFarLeft", INT_MIN, 1000, 12, 4},
      {"nearlyFlatAcrossTheWorld", INT_MIN, -2, INT_MAX, 40},
      {"entirelyOutside", INT_MIN, -5, INT_MAX, -1},
      {"cornerToCorner", INT_MIN, INT_MAX, INT_MAX, INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<Pixel> expected;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        if (onLine(c.x1, c.y1, c.x2, c.y2, x, y))
          expected.insert({x, y});
    EXPECT_EQ(lineOn(32, 32, c.x1, c.y1, c.x2, c.y2), expected);
  }
  // The first two cases pin the oracle itself: the diagonal of the picture.
  std::set<Pixel> diagonal;
  for (int i = 0; i < 32; ++i)
    diagonal.insert({i, i});
  EXPECT_EQ(lineOn(32, 32, INT_MIN, INT_MIN, INT_MAX, INT_MAX), diagonal);
}

// Without a bitmap the drawing calls have to return without effect and without raising a failure,
// and the generation stays at 0. The pen is kept apart from the bitmap and still moves, here to x
// = 5.
TEST(LineTest, NothingIsDrawnOnAPictureWithoutBitmap) {
  Picture picture;
  picture.canvas().moveTo(-5, -5);
  picture.canvas().lineTo(5, 5);
  picture.canvas().rectangle(0, 0, 4, 4);
  picture.canvas().textOut(0, 0, "1");
  picture.setPixel(0, 0, clRed);
  EXPECT_TRUE(picture.empty());
  EXPECT_EQ(picture.generation(), 0u);
  EXPECT_EQ(picture.canvas().penX(), 5);
}

// ---------------------------------------------------------------------------
// Rectangles

TEST(RectangleTest, TinyExactImages) {
  // The right and bottom coordinates are left out: (1, 1) to (4, 4) covers pixels 1 to 3. In the
  // clipped case the right edge stands at x = 2 and the other edges lie outside, so columns 0 and
  // 1 are white interior.
  const TinyCase cases[] = {
      {"outlineAndInterior", 1, 1, 4, 4,
       ".....\n"
       ".###.\n"
       ".#w#.\n"
       ".###.\n"
       ".....\n"},
      {"cornersInAnyOrder", 4, 1, 1, 4,
       ".....\n"
       ".###.\n"
       ".#w#.\n"
       ".###.\n"
       ".....\n"},
      {"twoWideHasNoInterior", 0, 0, 2, 3,
       "##...\n"
       "##...\n"
       "##...\n"
       ".....\n"
       ".....\n"},
      {"zeroWidthDrawsNothing", 2, 0, 2, 4,
       ".....\n"
       ".....\n"
       ".....\n"
       ".....\n"
       ".....\n"},
      {"clippedAtEdges", -1, -1, 3, 9,
       "ww#..\n"
       "ww#..\n"
       "ww#..\n"
       "ww#..\n"
       "ww#..\n"},
  };
  for (const TinyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture;
    paintBlank(picture, 5, 5);
    picture.canvas().rectangle(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(art(picture), c.image);
  }
}

TEST(RectangleTest, PlotFrameEdges) {
  Picture picture;
  paintBlank(picture, 800, 480);
  picture.canvas().setPenColor(clRed);
  // With the far corner left out, 800 and 411 put the last column at 799 and the last row at 410,
  // so the right edge falls on the last column of the picture.
  picture.canvas().rectangle(40, 10, 800, 411);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 800; ++x) {
      const bool inside = x >= 40 && x <= 799 && y >= 10 && y <= 410;
      const bool edge = x == 40 || x == 799 || y == 10 || y == 410;
      const TColor expected = !inside ? kGrey : edge ? clRed : clWhite;
      if (picture.pixel(x, y) != expected)
        FAIL() << "pixel (" << x << "," << y << ")";
    }
  }
}

// ---------------------------------------------------------------------------
// Text

TEST(TextTest, CellPaintedWhiteWithBlackGlyphs) {
  Picture picture;
  paintBlank(picture, 80, 30);
  Canvas& canvas = picture.canvas();
  const int width = canvas.textWidth("12.5");
  const int height = canvas.textHeight();
  // The size depends on the font, so these checks make sure that the cell holds something and fits
  // across the picture before single pixels are judged.
  ASSERT_GT(width, 10);
  ASSERT_GE(height, 11);
  ASSERT_LE(5 + width, 80);
  canvas.textOut(5, 4, "12.5");
  int black = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 80; ++x) {
      const TColor color = picture.pixel(x, y);
      if (x < 5 || x >= 5 + width || y < 4 || y >= 4 + height) {
        ASSERT_EQ(color, kGrey) << "outside the cell at (" << x << "," << y << ")";
      } else {
        ASSERT_TRUE(color == clWhite || color == clBlack) << "(" << x << "," << y << ")";
        black += color == clBlack;
      }
    }
  }
  EXPECT_GT(black, 10);
  // Some black proves that glyphs were drawn, and less than half that the cell was not simply
  // filled.
  EXPECT_LT(black, width * height / 2);
}

// Unantialiased glyphs stand at whole pixels, as on the classic desktop: at
// fractional advances neighbours overlapped ("St" ran together) and every
// glyph was drawn anew for each fraction it fell on.
TEST(TextTest, GlyphsAdvanceByWholePixels) {
  const QFontMetricsF metrics(desktopFont());
  // Walks the printable ASCII characters. QFontMetricsF is used because it can report fractions,
  // which the integer QFontMetrics would hide.
  for (char c = ' '; c <= '~'; ++c) {
    const double advance = metrics.horizontalAdvance(QChar(c));
    EXPECT_EQ(advance, std::round(advance)) << "'" << c << "'";
  }
}

TEST(TextTest, CellClippedToPicture) {
  struct Case {
    const char* name;
    int x, y;
  };
  const Case cases[] = {
      {"overTopLeftCorner", -7, -6},
      {"overBottomRightCorner", 15, 12},
      {"farOutsideDrawsNothing", INT_MIN, INT_MAX},
      {"justRightOfPicture", 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture;
    paintBlank(picture, 20, 16);
    Canvas& canvas = picture.canvas();
    // Widened to 64 bits first: INT_MAX plus the text height would overflow an int.
    const std::int64_t right = std::int64_t{c.x} + canvas.textWidth("0.25");
    const std::int64_t bottom = std::int64_t{c.y} + canvas.textHeight();
    const std::uint64_t before = picture.generation();
    canvas.textOut(c.x, c.y, "0.25");
    bool any = false;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 20; ++x) {
        const bool inCell = x >= c.x && x < right && y >= c.y && y < bottom;
        // Inside the cell a pixel turns white or black and none stays grey, so a changed colour
        // marks the cell exactly, glyphs and ground alike.
        EXPECT_EQ(picture.pixel(x, y) != kGrey, inCell) << "(" << x << "," << y << ")";
        any = any || inCell;
      }
    }
    EXPECT_EQ(picture.generation() != before, any);
  }
}

// ---------------------------------------------------------------------------
// Files

TEST_F(PictureTest, FreshlyLoadedPictureHasCanvasDefaults) {
  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(Qt::green);
  ASSERT_TRUE(QImageWriter(QString::fromStdString(dir_ + "/bg.bmp"), "bmp").write(image));
  Picture picture;
  // The picture is used first, with a red pen standing at (7, 9), so that the defaults checked
  // below must come from the load and not from construction.
  paintBlank(picture, 3, 3);
  picture.canvas().setPenColor(clRed);
  picture.canvas().moveTo(7, 9);
  const std::uint64_t before = picture.generation();

  picture.loadFromFile("C:\\KORA\\bg.bmp");

  EXPECT_EQ(picture.width(), 6);
  EXPECT_EQ(picture.height(), 4);
  EXPECT_EQ(picture.pixel(5, 3), 0x00FF00u);
  EXPECT_EQ(picture.impl().image.format(), QImage::Format_RGB32);
  EXPECT_GT(picture.generation(), before);
  const Canvas& canvas = picture.canvas();
  EXPECT_EQ(canvas.penColor(), clBlack);
  EXPECT_EQ(canvas.brushColor(), clWhite);
  EXPECT_EQ(canvas.penX(), 0);
  EXPECT_EQ(canvas.penY(), 0);
}

TEST_F(PictureTest, IndexedBitmapLoadsAsRgb) {
  QImage image(4, 2, QImage::Format_Indexed8);
  image.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50)});
  image.fill(1);
  ASSERT_TRUE(QImageWriter(QString::fromStdString(dir_ + "/ix.bmp"), "bmp").write(image));
  Picture picture;
  picture.loadFromFile("c:\\kora\\ix.bmp");
  EXPECT_EQ(picture.impl().image.format(), QImage::Format_RGB32);
  // fill(1) picks the second table entry, 200, 100, 50, in hex C8, 64, 32. With red in the lowest
  // byte that is 0x3264C8.
  EXPECT_EQ(picture.pixel(3, 1), 0x3264C8u);
}

// 24-bit bitmaps in every row order and layout decode exactly as Qt's reader
// decodes them.
TEST_F(PictureTest, BitmapsDecodeAsQtReaderDoes) {
  QImage image(13, 7, QImage::Format_RGB32);  // 39-byte rows padded to 40
  std::mt19937 random(11);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x)
      image.setPixel(x, y, 0xff000000u | (random() & 0xFFFFFF));
  ASSERT_TRUE(QImageWriter(QString::fromStdString(dir_ + "/up.bmp"), "bmp").write(image));
  const std::string bottomUp = readFile("up.bmp");
  const std::string header = bottomUp.substr(0, 54);
  const std::string rows = bottomUp.substr(54);
  // Returns a copy of the bytes with a 32-bit little-endian value at the given offset. A negative
  // value is stored in two's complement, as the height -7 needs.
  auto withField = [](std::string bytes, int at, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes[at + i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xff);
    return bytes;
  };
  std::string reversedRows;
  for (int y = 6; y >= 0; --y)
    reversedRows += rows.substr(y * 40, 40);

  struct Case {
    const char* name;
    std::string bytes;
  };
  // The height is at offset 22, and its sign gives the row order; rows otherwise run from the
  // bottom up, hence reversedRows. The start of the pixels is at offset 10: 54 header bytes and
  // the gap of 10 make 64.
  const Case cases[] = {
      {"bottomUpRows", bottomUp},
      {"topDownRowsForNegativeHeight", withField(header, 22, -7) + reversedRows},
      {"pixelsAfterAGap", withField(header, 10, 64) + std::string(10, 'g') + rows},
      {"trailingBytesIgnored", bottomUp + "trailer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("case.bmp", c.bytes);
    QImageReader reader(QString::fromStdString(dir_ + "/case.bmp"), "bmp");
    const QImage expected = reader.read().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(expected.isNull());
    // Twice: into a new image as the file is read, then in place into the
    // picture of that size.
    Picture picture;
    for (int load = 0; load < 2; ++load) {
      picture.loadFromFile("C:\\KORA\\case.bmp");
      ASSERT_EQ(picture.width(), 13);
      ASSERT_EQ(picture.height(), 7);
      EXPECT_TRUE(picture.impl().image == expected) << load;
      EXPECT_TRUE(picture.impl().image == image) << load;
      // Spoils the loaded picture, so that the second load passes only if it really writes the
      // pixels again.
      picture.setPixel(0, 0, clRed);
    }
  }
}

TEST_F(PictureTest, LoadFailuresLeaveThePictureUnchanged) {
  QImage png(2, 2, QImage::Format_RGB32);
  png.fill(Qt::blue);
  ASSERT_TRUE(QImageWriter(QString::fromStdString(dir_ + "/png.bmp"), "png").write(png));
  QImage good(40, 30, QImage::Format_RGB32);
  good.fill(Qt::red);
  ASSERT_TRUE(QImageWriter(QString::fromStdString(dir_ + "/good.bmp"), "bmp").write(good));
  const std::string goodBytes = readFile("good.bmp");
  writeFile("garbage.bmp", "this is not a bitmap at all\n");
  writeFile("empty.bmp", "");
  writeFile("headerOnly.bmp", goodBytes.substr(0, 54));
  // A row is 40 * 3 = 120 bytes, so 100 missing bytes cut into a single row. The loader has to
  // notice even that.
  writeFile("truncatedPixels.bmp", goodBytes.substr(0, goodBytes.size() - 100));
  std::filesystem::create_directory(dir_ + "/folder.bmp");

  struct Case {
    const char* name;
    const char* file;
    std::string message;
  };
  const Case cases[] = {
      {"missingFile", "missing.bmp", "Cannot open file " + dir_ + "/missing.bmp"},
      {"missingFolder", "nowhere\\x.bmp", "Cannot open file " + dir_ + "/nowhere/x.bmp"},
      {"folderInsteadOfFile", "folder.bmp", "Cannot open file " + dir_ + "/folder.bmp"},
      {"garbageContent", "garbage.bmp", "Bitmap image is not valid"},
      {"emptyFile", "empty.bmp", "Bitmap image is not valid"},
      {"otherImageFormatIsNotProbed", "png.bmp", "Bitmap image is not valid"},
      {"headerWithoutPixels", "headerOnly.bmp", "Bitmap image is not valid"},
      {"pixelDataCutShort", "truncatedPixels.bmp", "Bitmap image is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture;
    // Content, pen colour and pen position are all given values other than the defaults, so a load
    // that resets or half replaces them before failing is noticed.
    paintBlank(picture, 3, 2);
    picture.setPixel(1, 1, clRed);
    picture.canvas().setPenColor(clRed);
    picture.canvas().moveTo(2, 1);
    const std::uint64_t before = picture.generation();
    try {
      picture.loadFromFile(std::string("C:\\KORA\\") + c.file);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), c.message);
    }
    EXPECT_EQ(art(picture), "...\n.r.\n");
    EXPECT_EQ(picture.generation(), before);
    EXPECT_EQ(picture.canvas().penColor(), clRed);
    EXPECT_EQ(picture.canvas().penX(), 2);
  }
}

TEST_F(PictureTest, SaveAndLoadRoundTripPixelExact) {
  Picture original;
  paintBlank(original, 37, 23);  // odd width: 24-bit rows are padded
  std::mt19937 random(7);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      original.setPixel(x, y, random() & 0xFFFFFF);
  writeFile("out.bmp", std::string(100000, 'x'));  // a save replaces a longer file

  original.saveToFile("C:\\KORA\\out.bmp");

  const std::string bytes = readFile("out.bmp");
  ASSERT_GE(bytes.size(), 54u);
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 24u) << "bits per pixel";
  // A row of 37 pixels takes 111 bytes and is padded to 112, so the file has 54 + 23 * 112 = 2630
  // bytes. Nothing of the 100000 old bytes may remain.
  EXPECT_EQ(bytes.size(), 54u + 23u * ((37u * 3u + 3u) / 4u * 4u));
  Picture copy;
  copy.loadFromFile("C:\\KORA\\out.bmp");
  ASSERT_EQ(copy.width(), 37);
  ASSERT_EQ(copy.height(), 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      ASSERT_EQ(copy.pixel(x, y), original.pixel(x, y)) << "(" << x << "," << y << ")";
}

TEST_F(PictureTest, SaveFailures) {
  Picture picture;
  paintBlank(picture, 4, 4);
  // A folder under the file's name makes the save fail for any user, whereas missing write
  // permission would not stop root.
  mkdir((dir_ + "/taken.bmp").c_str(), 0700);
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"missingFolder", "nowhere\\x.bmp"},
      {"folderInTheWay", "taken.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      picture.saveToFile(std::string("C:\\KORA\\") + c.file);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      // The message names the host path, so the backslashes of the program's path are expected as
      // slashes.
      std::string host = c.file;
      std::replace(host.begin(), host.end(), '\\', '/');
      EXPECT_EQ(std::string(failure.what()), "Cannot create file " + dir_ + "/" + host);
    }
  }
}

// An export before any render: a stale file must not pass for the picture.
TEST_F(PictureTest, SavingAPictureWithoutBitmapFails) {
  writeFile("old.bmp", "older picture");
  Picture picture;
  try {
    picture.saveToFile("C:\\KORA\\old.bmp");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "Cannot create file " + dir_ + "/old.bmp");
  }
  // The failure has to come before the file is opened for writing, or the old content would be
  // lost.
  EXPECT_EQ(readFile("old.bmp"), "older picture");
}

// A curve drawn in one call is the curve drawn a segment at a time: the same
// pixels, the same pen position after it, and a change counted when a pixel
// changed.
TEST(PolylineTest, DrawsWhatItsSegmentsDrawOneByOne) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::int32_t> xs;
    std::vector<std::int32_t> ys;
    for (int k = 0; k < 30; ++k) {
      // x runs from -20 to 39 and y from -15 to 34 on a 24 x 20 picture, so segments can cross a
      // border or lie outside.
      xs.push_back(static_cast<std::int32_t>(random() % 60) - 20);
      ys.push_back(static_cast<std::int32_t>(random() % 50) - 15);
    }
    Picture bySegments;
    Picture byCurve;
    paintBlank(bySegments, 24, 20);
    paintBlank(byCurve, 24, 20);
    bySegments.canvas().moveTo(xs[0], ys[0]);
    byCurve.canvas().moveTo(xs[0], ys[0]);
    for (std::size_t k = 1; k < xs.size(); ++k)
      bySegments.canvas().lineTo(xs[k], ys[k]);
    const std::uint64_t before = byCurve.generation();
    // The pen already stands on the first point, so the curve gets the other 29 and both pictures
    // start from the same place.
    byCurve.canvas().polylineTo(xs.data() + 1, ys.data() + 1, xs.size() - 1);
    bool any = false;
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 24; ++x) {
        ASSERT_EQ(byCurve.pixel(x, y), bySegments.pixel(x, y))
            << round << " (" << x << "," << y << ")";
        any = any || byCurve.pixel(x, y) != kGrey;
      }
    }
    EXPECT_EQ(byCurve.canvas().penX(), xs.back());
    EXPECT_EQ(byCurve.canvas().penY(), ys.back());
    EXPECT_EQ(byCurve.generation() != before, any);
  }
}

TEST(GenerationTest, CountsDrawingThatReachesThePicture) {
  Picture picture;
  paintBlank(picture, 10, 10);
  Canvas& canvas = picture.canvas();
  std::uint64_t last = picture.generation();
  // Compares with the last value seen and then takes over the new one, so a check covers just the
  // calls since the one before.
  auto changed = [&] {
    const bool result = picture.generation() != last;
    last = picture.generation();
    return result;
  };
  canvas.lineTo(5, 5);
  EXPECT_TRUE(changed()) << "line";
  // The pen is still at (5, 5), so this line has no length.
  canvas.lineTo(5, 5);
  EXPECT_FALSE(changed()) << "zero-length line";
  canvas.moveTo(-20, -3);
  canvas.lineTo(30, -3);
  EXPECT_FALSE(changed()) << "line outside";
  canvas.rectangle(2, 2, 6, 6);
  EXPECT_TRUE(changed()) << "rectangle";
  canvas.rectangle(20, 20, 30, 30);
  EXPECT_FALSE(changed()) << "rectangle outside";
  picture.setPixel(9, 9, clRed);
  EXPECT_TRUE(changed()) << "pixel";
  // Columns run from 0 to 9, so x = 10 is the first one outside.
  picture.setPixel(10, 9, clRed);
  EXPECT_FALSE(changed()) << "pixel outside";
}

}  // namespace
}  // namespace kora::platform
