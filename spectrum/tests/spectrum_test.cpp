/*
 * Runs the spectrum load against real files in a temporary fixed folder. A test writes F.txt,
 * loads it, and compares the table, the crop range and the file handle with exact values. Failures
 * are checked step by step, because a load that stops keeps the effects of the steps it finished.
 * The fixture holds one table, crop range and handle, so a second load within a test meets what
 * the first one left; the table-driven tests use fresh tables to rule that out.
 */
#include "spectrum/spectrum.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "spectrum/tests/test_support.h"

namespace kora::spectrum {
namespace {

using testing::failureOf;
using testing::spectrumLines;
using testing::TempFolder;

// The largest flux, 2.0, is on the middle line, and the quotients 0.5, 1.0 and 0.25 are exact in
// binary, so the tests can compare doubles with EXPECT_EQ.
constexpr char kThreeLines[] = "4000 1.0\r\n4001 2.0\r\n4002 0.5\r\n";

class LoadSpectrumTest : public ::testing::Test {
 protected:
  // Without a reserved LineBuffer a load fails before it opens the file. The members are built
  // before this body runs, so KORA_DIR already points to the temporary folder.
  LoadSpectrumTest() { ReserveLineBuffer(table); }

  // Replaces F.txt and loads it into the shared table; entries above the new PointCount keep the
  // values of the load before.
  void load(std::string_view content, std::optional<double> divisor = std::nullopt) {
    folder.write("F.txt", content);
    LoadSpectrum(table, crop, DataFile, divisor);
  }
  // An empty result means that the load raised no failure.
  std::string loadFailure(std::string_view content, std::optional<double> divisor = std::nullopt) {
    return failureOf([&] { load(content, divisor); });
  }

  TempFolder folder;
  SpectrumTable table;
  CropRange crop;
  textio::TextFile DataFile;
};

// The expected vectors are 0-based while the table is 1-based, so entry i of the table is compared
// with element i - 1.
struct LoadCase {
  const char* name;
  std::string file;
  std::optional<double> divisor;
  std::vector<double> wavelength;  // entries 1..PointCount
  std::vector<double> flux;        // after the division
  // Taken before the division, so a given divisor does not change it: with divisor 4.0 the three
  // lines still give 2.0.
  double maxFlux;
  std::vector<std::string> lines;
};

TEST_F(LoadSpectrumTest, ReadsNumbersLinesAndDividesFluxes) {
  const std::string three = kThreeLines;
  // Numbers and lines come from separate passes. In the case with an empty second line the number
  // pass skips it and finds three points, while the text pass takes the first three physical
  // lines, so "4002 0.5" gives point 3 but has no slot.
  const LoadCase cases[] = {
      {"dividedByMaxFlux",
       three,
       std::nullopt,
       {4000, 4001, 4002},
       {0.5, 1.0, 0.25},
       2.0,
       {"4000 1.0", "4001 2.0", "4002 0.5"}},
      {"givenDivisorKeepsMaxFlux",
       three,
       4.0,
       {4000, 4001, 4002},
       {0.25, 0.5, 0.125},
       2.0,
       {"4000 1.0", "4001 2.0", "4002 0.5"}},
      {"carriageReturnAloneEndsALine",
       "4000 1.0\r4001 2.0\r4002 0.5\r",
       std::nullopt,
       {4000, 4001, 4002},
       {0.5, 1.0, 0.25},
       2.0,
       {"4000 1.0", "4001 2.0", "4002 0.5"}},
      {"lastLineWithoutLineEnd",
       "4000 1.0\r\n4001 2.0\r\n4002 0.5",
       std::nullopt,
       {4000, 4001, 4002},
       {0.5, 1.0, 0.25},
       2.0,
       {"4000 1.0", "4001 2.0", "4002 0.5"}},
      {"blankLastLineGivesAZeroPoint",
       three + "\r\n",
       std::nullopt,
       {4000, 4001, 4002, 0},
       {0.5, 1.0, 0.25, 0},
       2.0,
       {"4000 1.0", "4001 2.0", "4002 0.5", ""}},
      {"emptyLineShiftsTheLinesAgainstThePoints",
       "4000 1.0\r\n\r\n4001 2.0\r\n4002 0.5\r\n",
       std::nullopt,
       {4000, 4001, 4002},
       {0.5, 1.0, 0.25},
       2.0,
       {"4000 1.0", "", "4001 2.0"}},
      {"commentAfterFluxKeptInLineBuffer",
       "4000 1.0 first\r\n4001 2.0 second one\r\n",
       std::nullopt,
       {4000, 4001},
       {0.5, 1.0},
       2.0,
       {"4000 1.0 first", "4001 2.0 second one"}},
      {"lineCutToEightyCharacters",
       "4000 1.0 " + std::string(91, 'x') + "\r\n",
       std::nullopt,
       {4000},
       {1.0},
       1.0,
       {"4000 1.0 " + std::string(71, 'x')}},
      {"negativeMaxFluxTurnsFluxesPositive",
       "4000 -2.0\r\n4001 -1.0\r\n",
       std::nullopt,
       {4000, 4001},
       {2.0, 1.0},
       -1.0,
       {"4000 -2.0", "4001 -1.0"}},
      // Of equal fluxes the first stays: -0 is not exceeded by a later 0.
      {"strictlyGreaterKeepsTheFirstOfEqualFluxes",
       "4000 -0\r\n4001 0\r\n",
       1.0,
       {4000, 4001},
       {-0.0, 0.0},
       -0.0,
       {"4000 -0", "4001 0"}},
      {"emptyFileLoadsNoPoint", "", std::nullopt, {}, {}, 0.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A zeroed table matters for the empty file: MaxFlux is then whatever Flux[1] holds, which is
    // 0 here but would be an old quotient in a reused table.
    SpectrumTable fresh;
    ReserveLineBuffer(fresh);
    folder.write("F.txt", c.file);
    LoadSpectrum(fresh, crop, DataFile, c.divisor);
    const int count = static_cast<int>(c.wavelength.size());
    ASSERT_EQ(fresh.PointCount, count);
    for (int i = 1; i <= count; ++i) {
      EXPECT_EQ(fresh.Wavelength[i], c.wavelength[i - 1]) << i;
      EXPECT_EQ(fresh.Flux[i], c.flux[i - 1]) << i;
    }
    for (std::size_t i = 1; i <= c.lines.size(); ++i)
      EXPECT_EQ(fresh.Line(static_cast<int>(i)).view(), c.lines[i - 1]) << i;
    EXPECT_EQ(fresh.MaxFlux, c.maxFlux);
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign is needed to tell which of two equal
    // fluxes was kept.
    EXPECT_EQ(std::signbit(fresh.MaxFlux), std::signbit(c.maxFlux));
    EXPECT_EQ(crop.CropStartLine, 1);
    // An empty file gives the range 1 to 0, with the end below the start.
    EXPECT_EQ(crop.CropEndLine, count);
    EXPECT_FALSE(DataFile.isOpen());
    EXPECT_EQ(DataFile.name(), kSpectrumFile);
  }
}

// The load over a text in memory reads it as the load reads the same bytes
// from F.txt: the tables, the failure and the handle left closed alike.
TEST_F(LoadSpectrumTest, TextLoadsAsTheSameBytesInTheFileDo) {
  // The 10000 generated lines make 154000 bytes: 6000 lines of 15 bytes and, from wavelength 10000
  // on, 4000 lines of 16.
  const std::pair<const char*, std::string> texts[] = {
      {"threeLines", kThreeLines},
      {"moreThanOneReadOfTheFile", spectrumLines(kMaxPoints)},
      {"ctrlZEndsTheText",
       "4000 1.0\r\n4001 2.0\x1a"
       "4002 9\r\n"},
      {"longLineCut", "4000 1.0 " + std::string(91, 'x') + "\r\n4001 2\r\n"},
      {"malformedNumberFails", "4000 1.0\r\n4001 x\r\n"},
      {"largestFluxZeroFails", "4000 -1\r\n4001 0\r\n"},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    SpectrumTable fromFile, fromText;
    ReserveLineBuffer(fromFile);
    ReserveLineBuffer(fromText);
    folder.write("F.txt", text);
    // failureOf gives "" on success, so loads that succeed and loads that fail go through the same
    // comparisons below.
    const auto fileFailure = failureOf([&] { LoadSpectrum(fromFile, crop, DataFile, {}); });
    // A handle of its own keeps the state left by the file load visible in DataFile, for the
    // isOpen comparison at the end.
    textio::TextFile textFile;
    const auto textFailure =
        failureOf([&] { LoadSpectrumText(fromText, crop, textFile, text, {}); });
    EXPECT_EQ(textFailure, fileFailure);
    ASSERT_EQ(fromText.PointCount, fromFile.PointCount);
    EXPECT_EQ(fromText.MaxFlux, fromFile.MaxFlux);
    for (int i = 1; i <= fromFile.PointCount; ++i) {
      EXPECT_EQ(fromText.Wavelength[i], fromFile.Wavelength[i]) << i;
      EXPECT_EQ(fromText.Flux[i], fromFile.Flux[i]) << i;
      // After a malformed number the text pass has not run, so both slots are still zeroed and
      // compare as empty lines.
      EXPECT_EQ(fromText.Line(i).view(), fromFile.Line(i).view()) << i;
      EXPECT_EQ(fromText.LineCut[i], fromFile.LineCut[i]) << i;
    }
    EXPECT_EQ(textFile.isOpen(), DataFile.isOpen());
    // A text in memory has no file identity, so a crop has no file that it could match these lines
    // to.
    EXPECT_FALSE(fromText.LineSource);
  }
}

TEST_F(LoadSpectrumTest, PerPointStepSeesEachFluxRightAfterItsDivision) {
  folder.write("F.txt", kThreeLines);
  std::vector<std::pair<int, double>> seen;
  LoadSpectrum(table, crop, DataFile, std::nullopt, [&](int i) {
    seen.emplace_back(i, table.Flux[i]);
    // Later points are still undivided at this moment.
    if (i < 3) {
      // 0.5 is the number from the file; its quotient 0.25 is stored when the loop reaches point
      // 3.
      EXPECT_EQ(table.Flux[3], 0.5);
    }
  });
  EXPECT_EQ(seen, (std::vector<std::pair<int, double>>{{1, 0.5}, {2, 1.0}, {3, 0.25}}));
}

TEST_F(LoadSpectrumTest, EmptyFileKeepsEntriesAboveAndTakesMaxFluxFromFirstEntry) {
  load(kThreeLines);
  // With no points the division loop does not run either, so the leftover 0.5 is reported as
  // MaxFlux but divides nothing.
  load("");
  EXPECT_EQ(table.PointCount, 0);
  EXPECT_EQ(table.MaxFlux, 0.5);  // Flux[1] as the previous load left it
  EXPECT_EQ(table.Wavelength[3], 4002);
  EXPECT_EQ(crop.CropEndLine, 0);
}

TEST_F(LoadSpectrumTest, TenThousandLinesFillTheTables) {
  load(spectrumLines(kMaxPoints));
  EXPECT_EQ(table.PointCount, kMaxPoints);
  EXPECT_EQ(table.Wavelength[kMaxPoints], 4000 + kMaxPoints - 1);
  // std::to_string writes six decimals, and the last line has i = 9999, whose remainder by 7 is 3,
  // so its flux is 4.
  EXPECT_EQ(table.Line(kMaxPoints).view(), "13999.000000 4");
  EXPECT_EQ(crop.CropEndLine, kMaxPoints);
}

// Each failure stops the load at its step: what the earlier steps did stays,
// what the later steps would have done keeps the previous load's values. The
// previous load here is "5000 3.0", "5001 6.0" under the MaxFlux rule.
struct FailureCase {
  const char* name;
  std::optional<std::string> file;  // no F.txt when empty
  std::optional<double> divisor;
  std::string message;  // "@" stands for the host path of F.txt
  // The fields from here on describe the state after the failed load, a mix of its finished steps
  // and the previous load.
  int pointCount;
  double wavelength1, flux1;
  // The range is reset after the number pass, so a failure in that pass leaves the 2 of the
  // previous load.
  int cropEnd;
  double maxFlux;
  const char* line1;
  // True where the number pass fails, since the file is closed after the text pass; a failure in
  // the division comes after that close.
  bool leftOpen;
};

TEST_F(LoadSpectrumTest, FailureStopsAtItsStepAndKeepsTheRest) {
  // Wavelengths start at 100 so that they differ from the previous load's 5000; the last one that
  // fits is 100 + 9999 = 10099.
  const std::string tooMany = spectrumLines(kMaxPoints + 1, 100);
  const FailureCase cases[] = {
      {"missingFileChangesNothing", std::nullopt, std::nullopt, "File not found", 2, 5000, 0.5, 2,
       6.0, "5000 3.0", false},
      {"malformedNumberAfterItsLineIsSkipped", "4000 1.0\r\n4000,5 1.0\r\n4002 0.5\r\n",
       std::nullopt, "Invalid numeric input", 1, 4000, 1.0, 2, 6.0, "5000 3.0", true},
      {"allFluxesZeroIsInvalidOperation", "4000 0\r\n4001 0\r\n4002 0\r\n", std::nullopt,
       "Invalid floating point operation", 3, 4000, 0, 3, 0, "4000 0", false},
      {"zeroDivisorDividesNothing", kThreeLines, 0.0, "Floating point division by zero", 3, 4000,
       1.0, 3, 2.0, "4000 1.0", false},
      {"moreThanTenThousandLinesStopBeforeEntryBeyond", tooMany, std::nullopt,
       "More than 10000 data lines in @", kMaxPoints, 100, 1, 2, 6.0, "5000 3.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpectrumTable fresh;
    ReserveLineBuffer(fresh);
    folder.write("F.txt", "5000 3.0\r\n5001 6.0\r\n");
    // Leaves fluxes 0.5 and 1.0, MaxFlux 6.0 and crop end 2. It also resets the crop range, which
    // the cases share.
    LoadSpectrum(fresh, crop, DataFile, std::nullopt);
    if (c.file)
      folder.write("F.txt", *c.file);
    else
      std::filesystem::remove(folder.path("F.txt"));

    std::string expected = c.message;
    if (auto at = expected.find('@'); at != std::string::npos)
      expected.replace(at, 1, folder.path("F.txt"));
    EXPECT_EQ(failureOf([&] { LoadSpectrum(fresh, crop, DataFile, c.divisor); }), expected);
    EXPECT_EQ(fresh.PointCount, c.pointCount);
    EXPECT_EQ(fresh.Wavelength[1], c.wavelength1);
    EXPECT_EQ(fresh.Flux[1], c.flux1);
    EXPECT_EQ(crop.CropEndLine, c.cropEnd);
    EXPECT_EQ(fresh.MaxFlux, c.maxFlux);
    EXPECT_EQ(fresh.Line(1).view(), c.line1);
    EXPECT_EQ(DataFile.isOpen(), c.leftOpen);
    // Entry 10000 is reached by the oversized file alone; elsewhere it keeps the zero of the fresh
    // table.
    EXPECT_EQ(fresh.Wavelength[kMaxPoints], c.pointCount == kMaxPoints ? 100 + kMaxPoints - 1 : 0);
    EXPECT_EQ(textio::ioResult(), 0);

    // The next load closes a handle the failed one left open.
    folder.write("F.txt", kThreeLines);
    LoadSpectrum(fresh, crop, DataFile, std::nullopt);
    EXPECT_EQ(fresh.PointCount, 3);
    EXPECT_FALSE(DataFile.isOpen());
  }
}

// An editor's save or a second kora's crop renames a new file over F.txt while
// a load runs: the lines of the text pass still come from the file whose
// numbers the number pass read.
TEST_F(LoadSpectrumTest, BothPassesReadTheFileTheLoadOpened) {
  folder.write("F.txt", kThreeLines);
  betweenPasses = [&] {
    // The new content goes to a second file that is then renamed, because writing to F.txt itself
    // would truncate the very file the load has open.
    folder.write("F.new", "7000 9.0\r\n");
    std::filesystem::rename(folder.path("F.new"), folder.path("F.txt"));
  };
  LoadSpectrum(table, crop, DataFile, std::nullopt);
  // The hook is global and its lambda refers to this fixture's folder, so it must not outlive the
  // test.
  betweenPasses = nullptr;
  EXPECT_EQ(table.PointCount, 3);
  EXPECT_EQ(table.Line(1).view(), "4000 1.0");
  EXPECT_EQ(table.Line(3).view(), "4002 0.5");
}

TEST_F(LoadSpectrumTest, PipeOrDeviceIsRefusedWithoutWaitingAndNamed) {
  load(kThreeLines);
  std::filesystem::remove(folder.path("F.txt"));
  // Opening a pipe for reading normally blocks until a writer appears, so a load that did not
  // refuse it would hang here.
  ASSERT_EQ(::mkfifo(folder.path("F.txt").c_str(), 0600), 0);
  const std::string named = folder.path("F.txt") + " is not a regular file";
  EXPECT_EQ(failureOf([&] { LoadSpectrum(table, crop, DataFile, std::nullopt); }), named);
  std::filesystem::remove(folder.path("F.txt"));
  // This device never reaches an end of file. The message is expected to name F.txt and not the
  // link's target.
  std::filesystem::create_symlink("/dev/zero", folder.path("F.txt"));
  EXPECT_EQ(failureOf([&] { LoadSpectrum(table, crop, DataFile, std::nullopt); }), named);
  EXPECT_EQ(table.PointCount, 3);
  EXPECT_EQ(table.Line(1).view(), "4000 1.0");
}

TEST_F(LoadSpectrumTest, UnreservedLineBufferFailsBeforeAnythingChanges) {
  load(kThreeLines);
  ReleaseLineBuffer(table);
  // F.txt now holds 7000, yet the table keeps 4000, since the buffer is checked before the file is
  // bound or opened.
  EXPECT_EQ(loadFailure("7000 9.0\r\n"), "LineBuffer is not reserved");
  EXPECT_EQ(table.PointCount, 3);
  EXPECT_EQ(table.Wavelength[1], 4000);
  EXPECT_EQ(crop.CropEndLine, 3);
}

}  // namespace
}  // namespace kora::spectrum
