// What a fit shows, writes and draws: the labels, CZ.txt, the pixel-pair sort
// and the red overlay.
#include "fit/output.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_file.h"
#include "pointer/tests/picture_support.h"
#include "spectrum/tests/test_support.h"
#include "textio/text_file.h"

namespace kora::fit {
namespace {

using pointer::AnchorSlots;
using testing::failureOf;
using testing::TempFolder;

// Receives the captions that OutputCoefficients sets. Each entry starts with a placeholder text,
// so a label that was never set shows up in the comparison as its StaticText name.
struct Labels {
  std::array<std::string, 4> captions{"StaticText6", "StaticText7", "StaticText8", "StaticText9"};
  // The callback holds a pointer to this object, so the Labels must outlive it. An index outside 0
  // to 3 throws from at() instead of writing past the array.
  ShowLabel show() {
    return [this](int index, const std::string& caption) { captions.at(index) = caption; };
  }
};

TEST(OutputCoefficients, LabelsThenFourFileNumberLines) {
  TempFolder folder;
  folder.write("CZ.txt", "an older, longer content that must go entirely\r\n");
  Labels labels;
  // The negative zero tells the two number formats apart: the label drops the sign (B=0), while
  // the file line keeps it. Each file number is 23 characters wide, with a blank in the sign place
  // when it is not negative.
  OutputCoefficients({3, -0.0, 1.5, -0.001}, labels.show());
  EXPECT_EQ(labels.captions, (std::array<std::string, 4>{"A=3", "B=0", "C=1.5", "D=-0.001"}));
  EXPECT_EQ(folder.read("CZ.txt"),
            " 3.00000000000000E+0000\r\n"
            "-0.00000000000000E+0000\r\n"
            " 1.50000000000000E+0000\r\n"
            "-1.00000000000000E-0003\r\n");
}

TEST(OutputCoefficients, FileFailureComesAfterTheLabels) {
  const struct {
    const char* name;
    void (*prepare)(const TempFolder&);
    // An @ stands for the full path of CZ.txt, which is known only once the case has its folder.
    const char* message;
  } cases[] = {
      {"fileNameTakenByAFolder",
       [](const TempFolder& f) { std::filesystem::create_directory(f.path("CZ.txt")); },
       "File access denied"},
      // Nothing reaches the disk until the close passes the buffer on.
      {"fullDiskFailsAtTheClose", [](const TempFolder&) { platform::simulateDiskSpace(0); },
       "Disk full"},
      {"fullDeviceIsRefusedUnwritten",
       [](const TempFolder& f) { std::filesystem::create_symlink("/dev/full", f.path("CZ.txt")); },
       "@ is not a regular file"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    // Must run after the folder exists and before the output, since it puts the obstacle where
    // CZ.txt will be written.
    c.prepare(folder);
    std::string message = c.message;
    if (const auto at = message.find('@'); at != std::string::npos)
      message.replace(at, 1, folder.path("CZ.txt"));
    Labels labels;
    EXPECT_EQ(failureOf([&] {
                OutputCoefficients({1, 2, 3, 4}, labels.show());
              }),
              message)
        << c.name;
    // The simulated disk space outlives the case that set it, so it is reset before the next case
    // or a later test writes a file.
    platform::simulateDiskSpace(-1);
    // All four captions are set although the file failed, which shows that the labels come first.
    EXPECT_EQ(labels.captions, (std::array<std::string, 4>{"A=1", "B=2", "C=3", "D=4"})) << c.name;
    // The failure must not leave a pending I/O code behind for the next file operation.
    EXPECT_EQ(textio::ioResult(), 0) << c.name;
  }
}

using Pixel = std::pair<int, int>;

// Fills the slots from 1, leaving slot 0 and those past the list zero. AnchorX and AnchorY get
// values that differ by slot (slot 3 gets 7 and 30), so a test can tell if a sort moved them.
AnchorSlots withPixels(const std::vector<Pixel>& pixels) {
  AnchorSlots anchors{};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const int k = static_cast<int>(i) + 1;
    anchors[k] = {pixels[i].first, pixels[i].second, 4.0 + k, 10.0 * k};
  }
  return anchors;
}

std::vector<Pixel> pixelsOf(const AnchorSlots& anchors, int n) {
  std::vector<Pixel> pixels;
  for (int k = 1; k <= n; ++k)
    pixels.push_back({anchors[k].AnchorPixelX, anchors[k].AnchorPixelY});
  return pixels;
}

TEST(SortAnchorPixels, AscendingColumnsMovingPixelPairsOnly) {
  const struct {
    const char* name;
    // Only slots 1 to n are sorted. In the first case slot 4 holds column 50, the smallest, yet
    // stays last because n is 3.
    int n;
    std::vector<Pixel> before;
    std::vector<Pixel> after;
  } cases[] = {
      {"capturedRightToLeftSwapsFirstAndLast",
       3,
       {{300, 1}, {200, 2}, {100, 3}, {50, 4}},
       {{100, 3}, {200, 2}, {300, 1}, {50, 4}}},
      {"equalColumnsKeepTheirOrder",
       3,
       {{200, 1}, {100, 2}, {200, 3}, {0, 0}},
       {{100, 2}, {200, 1}, {200, 3}, {0, 0}}},
      {"fourSlotsSmallestLast",
       4,
       {{40, 1}, {30, 2}, {20, 3}, {10, 4}},
       {{10, 4}, {20, 3}, {30, 2}, {40, 1}}},
      {"signedComparison",
       4,
       {{5, 1}, {-5, 2}, {0, 3}, {-6, 4}},
       {{-6, 4}, {-5, 2}, {0, 3}, {5, 1}}},
      {"oneSlotIsLeftAlone",
       1,
       {{300, 1}, {200, 2}, {0, 0}, {0, 0}},
       {{300, 1}, {200, 2}, {0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    AnchorSlots anchors = withPixels(c.before);
    SortAnchorPixels(c.n, anchors);
    EXPECT_EQ(pixelsOf(anchors, 4), c.after) << c.name;
    // After the first case slot 1 holds the pixel (100, 3) that came from slot 3, but still its
    // own AnchorX 5 and AnchorY 10.
    for (int k = 1; k <= 4; ++k) {
      EXPECT_EQ(anchors[k].AnchorX, 4.0 + k) << c.name;
      EXPECT_EQ(anchors[k].AnchorY, 10.0 * k) << c.name;
    }
  }
}

// The pixels of a polyline of horizontal, vertical and diagonal segments:
// every segment's pixels up to its end, and the last end left undrawn.
testing::Pixels polyline(const std::vector<Pixel>& points) {
  testing::Pixels pixels;
  for (std::size_t i = 1; i < points.size(); ++i) {
    auto [x, y] = points[i - 1];
    const auto [toX, toY] = points[i];
    // The step on each axis is -1, 0 or 1.
    const int dx = (toX > x) - (toX < x), dy = (toY > y) - (toY < y);
    // Stops only when both coordinates arrive together. A slope such as (0, 0) to (2, 1) would
    // step past its end and never stop, so the points must give straight or 45 degree segments.
    for (; x != toX || y != toY; x += dx, y += dy) {
      // Clips to the 100 by 80 test bitmap: a line from column 10 to 1000 leaves columns 10 to 99.
      if (x >= 0 && x < 100 && y >= 0 && y < 80)
        pixels.insert({x, y});
    }
  }
  return pixels;
}

TEST(DrawFitOverlay, RedLinesThroughTheAnchorPixels) {
  TempFolder folder;
  testing::writeWhiteBitmap(folder.path("plain.bmp"), 100, 80);
  const struct {
    const char* name;
    int n;
    std::vector<Pixel> anchors;
    testing::Pixels red;
    // Also sets how many slots are compared afterwards. Three and four points come back sorted by
    // column; two keep their slot order, and as the last end stays undrawn, the red covers columns
    // 21 to 60, not 20 to 59.
    std::vector<Pixel> anchorsAfter;
  } cases[] = {
      {"onePointRowFromColumn10PastTheRightEdge",
       1,
       {{70, 20}, {5, 5}},
       polyline({{10, 20}, {1000, 20}}),
       {{70, 20}, {5, 5}}},
      {"onePointNeverCapturedRunsAlongRowZero",
       1,
       {{0, 0}},
       polyline({{10, 0}, {1000, 0}}),
       {{0, 0}}},
      {"twoPointsJoinSlotsInSlotOrder",
       2,
       {{60, 30}, {20, 30}, {0, 0}},
       polyline({{60, 30}, {20, 30}}),
       {{60, 30}, {20, 30}, {0, 0}}},
      {"threePointsCapturedRightToLeftDrawnLeftToRight",
       3,
       {{80, 20}, {50, 50}, {20, 20}},
       polyline({{20, 20}, {50, 50}, {80, 20}}),
       {{20, 20}, {50, 50}, {80, 20}}},
      {"threePointsWithSlot3NeverCapturedStartAtTheCorner",
       3,
       {{40, 40}, {60, 40}, {0, 0}},
       polyline({{0, 0}, {40, 40}, {60, 40}}),
       {{0, 0}, {40, 40}, {60, 40}}},
      {"fourPointsSorted",
       4,
       {{90, 10}, {10, 10}, {70, 10}, {30, 10}},
       polyline({{10, 10}, {90, 10}}),
       {{10, 10}, {30, 10}, {70, 10}, {90, 10}}},
  };
  for (const auto& c : cases) {
    // A fresh picture for each case, so that red from an earlier one cannot count.
    platform::Picture picture;
    picture.loadFromFile("C:\\KORA\\plain.bmp");
    AnchorSlots anchors = withPixels(c.anchors);
    DrawFitOverlay(c.n, anchors, picture);
    // The whole set of red pixels is compared, so a stray pixel fails as well as a missing one.
    EXPECT_EQ(testing::pixelsIn(picture, platform::clRed), c.red) << c.name;
    EXPECT_EQ(pixelsOf(anchors, static_cast<int>(c.anchorsAfter.size())), c.anchorsAfter) << c.name;
  }
}

}  // namespace
}  // namespace kora::fit
