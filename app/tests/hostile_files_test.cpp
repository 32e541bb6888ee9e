// Spectrum files from outside, however malformed, through the real program:
// each one gives a plot or exactly one failure box at start-up, the window
// then handles presses, captures and fits as the state allows, and nothing in
// the fixed folder changes but the files the system writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "session.h"

namespace kora::app::testing {
namespace {

using namespace std::string_literals;

std::vector<std::string> box(const std::string& text) {
  if (text.empty())
    return {};
  return {"failure: " + text};
}

std::string lines(int count, int firstWavelength) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += std::to_string(firstWavelength + i) + ' ' + std::to_string(1 + i % 7) + "\r\n";
  return text;
}

std::string garbage() {
  std::string bytes;
  for (unsigned i = 0, x = 12345; i < 3000; ++i, x = x * 1103515245 + 12345)
    bytes += static_cast<char>(x >> 23);
  return bytes;
}

// What the file gives at start-up, and then what each follow-up event shows:
// four presses each captured into the next slot, "4 points" and "1 point".
struct HostileFile {
  const char* name;
  std::string bytes;
  const char* startUp;  // the failure box, "" when the start-up plots
  std::vector<std::string> facts;
  const char* press = "";  // the box of each press, "" for none
  const char* capture = "";
  const char* fourPoints = "";
  // Instead of the bytes: "fifo" makes F.txt a pipe, a device path makes it a
  // link to that device.
  const char* special = nullptr;
};

std::ostream& operator<<(std::ostream& out, const HostileFile& f) {
  return out << f.name;
}

// Start-up that stopped before any render completed: AxisWidthPx is 0, so a
// press or capture divides 0 by 0 (or, once the data span is stored, a
// non-zero offset by 0), and "4 points" meets four slots at x = 0.
constexpr char kNoAxis[] = "Invalid floating point operation.";
constexpr char kNoAxisButSpan[] = "Floating point division by zero.";
constexpr char kCoincident[] = "Invalid floating point operation.";
constexpr char kPlot[] = "Image1.Picture=800x480";
constexpr char kNoPlot[] = "Image1.Picture=none";

const HostileFile kFiles[] = {
    {"binaryGarbageIsInvalidNumericInput",
     garbage(),
     "Invalid numeric input.",
     {kNoPlot, "PointCount=0"},
     kNoAxis,
     kNoAxis,
     kCoincident},
    {"nulBytesAreBlanksBetweenNumbers",
     "4000\0 1.0\r\n\0\0004001 2.0\r\n4002 0.5\r\n"s,
     "",
     {kPlot, "PointCount=3", "MaxFlux=2"}},
    {"onlyNulBytesAreOnePointOfFluxZero",
     std::string(64, '\0'),
     "Invalid floating point operation.",
     {kNoPlot, "PointCount=1", "MaxFlux=0"},
     kNoAxis,
     kNoAxis,
     kCoincident},
    {"lineOf100000CharactersKeepsItsNumbers",
     "4000 1.0 " + std::string(100000 - 9, 'x') + "\r\n4001 2.0\r\n4002 0.5\r\n",
     "",
     {kPlot, "PointCount=3", "MaxFlux=2"}},
    {"carriageReturnAloneEndsALine",
     "4000 1.0\r4001 2.0\r4002 0.5\r",
     "",
     {kPlot, "PointCount=3", "MaxFlux=2"}},
    // A line feed alone is no line end: the first line's skip swallows the rest.
    {"lineFeedAloneEndsNoLine",
     "4000 1.0\n4001 2.0\n4002 0.5\n",
     "",
     {kPlot, "PointCount=1", "MaxFlux=1"}},
    {"ctrlZEndsTheFileMidLine",
     "4000 1.0\r\n4001 2\x1a.0\r\n4002 0.5\r\n",
     "",
     {kPlot, "PointCount=2", "MaxFlux=2"}},
    {"tenThousandLinesFillTheTables",
     lines(10000, 4000),
     "",
     {kPlot, "PointCount=10000", "MaxFlux=7"}},
    {"oneLineMoreIsRefusedBeforeTheTablesOverrun",
     lines(10001, 4000),
     "More than 10000 data lines in %DIR%/F.txt.",
     {kNoPlot, "PointCount=10000"},
     kNoAxis,
     kNoAxis,
     kCoincident},
    {"numberBeyondTheDoubleRangeIsMalformed",
     "4000 1.0\r\n4001 1e400\r\n4002 0.5\r\n",
     "Invalid numeric input.",
     {kNoPlot, "PointCount=1"},
     kNoAxis,
     kNoAxis,
     kCoincident},
    {"negativeNumberBeyondTheDoubleRangeIsMalformed",
     "4000 1.0\r\n4001 -1e400\r\n4002 0.5\r\n",
     "Invalid numeric input.",
     {kNoPlot, "PointCount=1"},
     kNoAxis,
     kNoAxis,
     kCoincident},
    {"numberBelowTheDoubleRangeReadsAsZero",
     "4000 1.0\r\n4001 1e-400\r\n4002 0.5\r\n",
     "",
     {kPlot, "PointCount=3", "MaxFlux=1"}},
    {"nanIsMalformed",
     "4000 1.0\r\n4001 nan\r\n4002 0.5\r\n",
     "Invalid numeric input.",
     {kNoPlot, "PointCount=1"},
     kNoAxis,
     kNoAxis,
     kCoincident},
    {"infIsMalformed",
     "4000 1.0\r\n4001 inf\r\n4002 0.5\r\n",
     "Invalid numeric input.",
     {kNoPlot, "PointCount=1"},
     kNoAxis,
     kNoAxis,
     kCoincident},
    {"descendingWithinOneTickPlotsRightToLeft",
     "4002 1.0\r\n4001 2.0\r\n4000 0.5\r\n",
     "",
     {kPlot, "PointCount=3", "FirstTickIndex=400", "LastTickIndex=401", "AxisWidthPx=750"}},
    // An empty tick range would leave no axis to read: the render refuses it
    // before drawing, and every press meets the axis width of 0.
    {"descendingPastATickIsRefused",
     "5000 1.0\r\n4500 2.0\r\n4000 0.5\r\n",
     "The wavelengths in %DIR%/F.txt do not ascend: the last line's lies below the first "
     "line's.",
     {kNoPlot, "PointCount=3", "FirstTickIndex=500", "LastTickIndex=401", "AxisWidthPx=0"},
     kNoAxisButSpan,
     kNoAxisButSpan,
     kCoincident},
    {"negativeWavelengthsPlot",
     "-4000 1.0\r\n-3999 2.0\r\n-3998 0.5\r\n",
     "",
     {kPlot, "PointCount=3", "FirstTickIndex=-400", "LastTickIndex=-398", "AxisWidthPx=750"}},
    // Tick indexes of 5e9 leave the 32-bit range before anything is drawn.
    {"wavelengthsOf1e12OverflowTheTickIndexes",
     "1e12 1.0\r\n1.000001e12 2.0\r\n",
     "Floating point overflow.",
     {kNoPlot, "PointCount=2"},
     kNoAxisButSpan,
     kNoAxisButSpan,
     kCoincident},
    // Tick indexes fit, but the first label, 2.2e9, does not: refused before
    // anything is drawn.
    {"wavelengthsOf2e9OverflowTheLabels",
     "2.2e9 1.0\r\n2.2000001e9 2.0\r\n",
     "Floating point overflow.",
     {kNoPlot, "PointCount=2", "FirstTickIndex=220000000"},
     kNoAxisButSpan,
     kNoAxisButSpan,
     kCoincident},
    // The point's column would leave the 32-bit range: refused before anything
    // is drawn, so no half-drawn plot stays behind.
    {"oneWavelengthOf1e12OverflowsItsColumn",
     "4000 1.0\r\n1e12 2.0\r\n4100 0.5\r\n",
     "Floating point overflow.",
     {kNoPlot, "PointCount=3", "AxisWidthPx=0"},
     kNoAxisButSpan,
     kNoAxisButSpan,
     kCoincident},
    {"onePointPlots", "5433 1\r\n", "", {kPlot, "PointCount=1", "TickSpacingPx=750"}},
    {"equalWavelengthsPlotOnOneColumn",
     "5000 1\r\n5000 2\r\n5000 3\r\n",
     "",
     {kPlot, "PointCount=3", "WavelengthSpan=10"}},
    {"negativeFluxesTurnPositive",
     "4000 -1.0\r\n4001 -2.0\r\n4002 -0.5\r\n",
     "",
     {kPlot, "PointCount=3", "MaxFlux=-0.5", "FullScale=-0.5"}},
    {"allFluxesZeroFailAtTheDivision",
     "4000 0\r\n4001 0\r\n",
     "Invalid floating point operation.",
     {kNoPlot, "PointCount=2", "MaxFlux=0"},
     kNoAxis,
     kNoAxis,
     kCoincident},
    {"emptyFileHasNoDataLines",
     "",
     "No data lines in %DIR%/F.txt.",
     {kNoPlot, "PointCount=0"},
     kNoAxis,
     kNoAxis,
     kCoincident},
    // Blank lines after nothing give the one point (0, 0), whose flux is 0.
    // Nothing is read from either, so nothing waits or runs on for ever.
    {"pipeIsRefusedWithoutWaiting",
     "",
     "%DIR%/F.txt is not a regular file.",
     {kNoPlot, "PointCount=0"},
     kNoAxis,
     kNoAxis,
     kCoincident,
     "fifo"},
    {"linkToADeviceWithoutEndIsRefused",
     "",
     "%DIR%/F.txt is not a regular file.",
     {kNoPlot, "PointCount=0"},
     kNoAxis,
     kNoAxis,
     kCoincident,
     "/dev/zero"},
    {"onlyBlankLinesAreOnePointOfFluxZero",
     "\r\n\r\n\r\n",
     "Invalid floating point operation.",
     {kNoPlot, "PointCount=1", "MaxFlux=0"},
     kNoAxis,
     kNoAxis,
     kCoincident},
};

class HostileSpectrum : public ::testing::TestWithParam<HostileFile> {};

TEST_P(HostileSpectrum, plotsOrShowsOneBoxThenRunsOnChangingNoFileOfItsOwn) {
  const HostileFile& f = GetParam();
  Workspace workspace;
  workspace.addBackground();
  const fs::path spectrum = workspace.file("F.txt");
  if (f.special == nullptr)
    writeFile(spectrum, f.bytes);
  else if (std::string(f.special) == "fifo")
    ASSERT_EQ(::mkfifo(spectrum.c_str(), 0644), 0);
  else
    fs::create_symlink(f.special, spectrum);
  const std::string background = readFile(workspace.file("initialBMP.bmp"));

  Session session(workspace);
  EXPECT_EQ(session.step("start"), box(workspace.withFolder(f.startUp)));
  expectFacts(session.state(), f.facts);

  const int presses[4][2] = {{200, 200}, {300, 250}, {400, 150}, {500, 300}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(session.step("press " + std::to_string(presses[k][0]) + ' ' +
                           std::to_string(presses[k][1])),
              box(workspace.withFolder(f.press)))
        << "press " << k + 1;
    EXPECT_EQ(session.step("click Button" + std::to_string(13 + k)), box(f.capture))
        << "capture " << k + 1;
  }
  EXPECT_EQ(session.step("click Button18"), box(f.fourPoints));
  // "1 point" cannot fail: the window is still answering.
  EXPECT_EQ(session.step("click Button19"), box(""));
  EXPECT_EQ(session.step("close"), std::vector<std::string>{"exit: 0"});
  const int status = session.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(workspace.errors());

  if (f.special == nullptr)
    EXPECT_EQ(readFile(spectrum), f.bytes);
  else
    EXPECT_NE(fs::symlink_status(spectrum).type(), fs::file_type::regular);
  EXPECT_EQ(readFile(workspace.file("initialBMP.bmp")), background);
  EXPECT_EQ(fs::file_size(workspace.file("CZ.txt")), 4u * 25u);
  for (const std::string& name : workspace.entries()) {
    EXPECT_TRUE(name == "F.txt" || name == "initialBMP.bmp" || name == "initialBMPX.bmp" ||
                name == "CZ.txt")
        << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileSpectrum, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kora::app::testing
