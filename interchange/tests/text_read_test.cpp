// Text spectra: line ends, comments, header lines, separators, missing
// values, and the lines that are refused.
#include <gtest/gtest.h>

#include <cmath>

#include "interchange/import/spectrum_import.h"
#include "interchange/tests/fixtures.h"
#include "interchange/text/text_reader.h"

namespace kora::interchange::testing {
namespace {

// The wavelengths and fluxes are those left after cleaning, and nonFinite is how many points were
// dropped on the way. With the default options the importer chooses the columns itself.
struct TextCase {
  const char* name;
  std::string text;
  std::vector<double> wavelength, flux;
  std::int64_t nonFinite = 0;
  ImportOptions options = {};
};

// Picks columns by number, counted from 1; the empty name in each reference means that the number
// decides. An error of 0 asks for no error column.
ImportOptions columns(int wave, int flux, int error = 0) {
  ImportOptions o;
  o.waveColumn = ColumnRef{"", wave};
  o.fluxColumn = ColumnRef{"", flux};
  if (error > 0)
    o.errorColumn = ColumnRef{"", error};
  return o;
}

// In the case of missing values, six fluxes (nan, an empty field, N/A, null, --, -Inf) and one NaN
// wavelength make the 7 dropped, leaving 4000 and 4008. The byte order mark before 4000 is a
// separate literal because a hex escape takes in all hex digits after it; before "wave" no split
// is needed.
const TextCase kReadable[] = {
    {"lfLineEndsAsNumpyWrites", "4000.5 1\n4001.5 2\n", {4000.5, 4001.5}, {1, 2}},
    {"crLfAndCrLineEnds", "4000 1\r\n4001 2\r4002 3", {4000, 4001, 4002}, {1, 2, 3}},
    {"commentAndBlankLines",
     "# a\n! b\n; c\n% d\n\n  \n4000 1\n# mid\n4001 2\n",
     {4000, 4001},
     {1, 2}},
    {"headerLineOfNames", "wavelength flux\n4000 1\n4001 2\n", {4000, 4001}, {1, 2}},
    {"commasWithBlanksAround", "wave , flux\n4000 , 1\n4001,2\n", {4000, 4001}, {1, 2}},
    {"semicolons", "4000;1;9\n4001;2;9\n", {4000, 4001}, {1, 2}},
    {"tabsAndLeadingBlanks", "\t 4000\t\t1\n   4001  2  extra\n", {4000, 4001}, {1, 2}},
    {"fortranAndEExponents",
     "4.0D3 1.5E0\n4.001d+03 -2.5e-1\n+4002. .5\n",
     {4000, 4001, 4002},
     {1.5, -0.25, 0.5}},
    {"missingValuesDroppedAndCounted",
     "4000,1\n4001,nan\n4002,\n4003,N/A\n4004,null\n4005,--\n4006,-Inf\nNaN,3\n4008,2\n",
     {4000, 4008},
     {1, 2},
     7},
    {"beyondADoubleIsNotFinite", "4000 1e999\n4001 1\n", {4001}, {1}, 1},
    // A first line is a header only when none of the fields read from it is
    // a number; words elsewhere on it make it no header.
    {"byteOrderMarkBeforeTheFirstPoint",
     "\xEF\xBB\xBF"
     "4000 1\n4001 2\n",
     {4000, 4001},
     {1, 2}},
    {"byteOrderMarkBeforeAHeader", "\xEF\xBB\xBFwave flux\n4000 1\n", {4000}, {1}},
    {"wordsInAThirdColumn", "4000 1 ok\n4001 2 bad\n", {4000, 4001}, {1, 2}},
    {"csvWithAQualityColumn", "4000,1,good\n4001,2,bad\n", {4000, 4001}, {1, 2}},
    {"wordsInAColumnNotRead", "star 4000 1\nstar 4001 2\n", {4000, 4001}, {1, 2}, 0, columns(2, 3)},
    {"wordsAfterTheErrorColumn",
     "4000 1 0.5 flag\n4001 2 0.5 -\n",
     {4000, 4001},
     {1, 2},
     0,
     columns(1, 2, 3)},
    {"aHeaderWordOnlyWhereTheColumnsReadAreWords",
     "1 wave flux\n2 4000 1\n",
     {4000},
     {1},
     0,
     columns(2, 3)},
    {"missingValuesFirstAreData", "nan nan\n4001 2\n", {4001}, {2}, 1},
    // The text ends at a Ctrl-Z, wherever it stands, as the window reads it.
    {"ctrlZAfterTheLastLine", "4000 1\r\n4001 2\r\n\x1a", {4000, 4001}, {1, 2}},
    {"ctrlZMidLineAndBytesAfterIt", "4000 1\r\n4001 2\x1a junk\r\n9 9 9\r\n", {4000, 4001}, {1, 2}},
};

class TextReadable : public ::testing::TestWithParam<TextCase> {};

// Values are compared exactly, on the cleaned points and not on those read. An hdu of -1 marks a
// source that is text and has no HDU.
TEST_P(TextReadable, PointsComeOutAsWritten) {
  TempDir dir;
  const auto s = importSpectrum(dir.write("s.txt", GetParam().text), GetParam().options);
  EXPECT_EQ(s.clean.wavelength, GetParam().wavelength);
  EXPECT_EQ(s.clean.flux, GetParam().flux);
  EXPECT_EQ(s.dropped.nonFinite, GetParam().nonFinite);
  EXPECT_EQ(s.hdu, -1);
}

INSTANTIATE_TEST_SUITE_P(Text, TextReadable, ::testing::ValuesIn(kReadable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextRefused, TheMessageNamesTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"4000 1\n4001 abc\n", "line 2: 'abc' is not a number"},
      {"4000 1\n\n# note\n4001,5 2\n", "line 4: '4001,5' is not a number"},
      {"4000 1\n4001\n", "line 2 has 1 column, fewer than the 2 needed"},
      {"# only comments\n", "holds no data lines"},
      {"", "holds no data lines"},
      {"wave flux\n", "holds a header line but no data lines"},
      {std::string("4000 1\n4001 \0\x01 2\n", 16), "line 2: '\\x00\\x01' is not a number"},
      {"4000 1\n4001 a\\b\n", "line 2: 'a\\x5Cb' is not a number"},
  };
  TempDir dir;
  for (const auto& [text, message] : cases) {
    const auto path = dir.write("bad.txt", text);
    EXPECT_EQ(importErrorOf([&] { importSpectrum(path, {}); }), path + ": " + message);
  }
}

TEST(TextColumns, ByNameOrNumberWithAnErrorColumnAndAUnit) {
  TempDir dir;
  const auto path = dir.write("c.csv", "id,Flux,ERR,lambda\n1,10,0.5,400\n2,20,0.25,401\n");
  ImportOptions o;
  // A column is found by name whatever its case, and the number is then 0. The summary shows the
  // header's own spelling, lambda and ERR, not the one asked for.
  o.waveColumn = ColumnRef{"LAMBDA", 0};
  o.fluxColumn = ColumnRef{"", 2};
  o.errorColumn = ColumnRef{"err", 0};
  o.waveUnit = "nm";
  const auto s = importSpectrum(path, o);
  // The unit given applies to the wavelengths alone: 400 nm becomes 4000 Angstrom, while flux and
  // error stay as read.
  EXPECT_EQ(s.clean.wavelength, (std::vector<double>{4000, 4010}));
  EXPECT_EQ(s.clean.flux, (std::vector<double>{10, 20}));
  EXPECT_EQ(s.clean.error, (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(s.description, "text, columns lambda,Flux,ERR (comma-separated)");
  o.waveColumn = ColumnRef{"wave", 0};
  EXPECT_NE(importErrorOf([&] {
              importSpectrum(path, o);
            }).find("has no column 'wave' (wavelength); its columns are id, Flux, ERR, lambda"),
            std::string::npos);
  // A file without a header line has no names to offer, so the message says that instead of
  // listing columns.
  EXPECT_EQ(importErrorOf([&] { importSpectrum(dir.write("n.txt", "4000 1\n"), o); }),
            dir.path("n.txt") +
                ": has no column 'wave' (wavelength); the file has no header line of column names");
}

// Header fields are the file's own bytes: the summary shows them on one line,
// control bytes as \xHH, each cut after 80 bytes.
TEST(TextColumns, HeaderNamesAreShownSafelyAndCut) {
  TempDir dir;
  // Terminal control sequences: printed raw, they would set the window's title and clear the
  // screen. They hold no blanks, so the whole string is one header field.
  const std::string title = "\x1b]0;pwned\x07\x1b[2J";
  const std::string longName(1000, 'w');
  const auto path = dir.write("h.txt", title + " \"" + longName + "\"\n4000 1\n");
  const auto s = importSpectrum(path, {});
  // The bytes after the 80 letters are a UTF-8 ellipsis, which marks the name as cut.
  const std::string cut = std::string(80, 'w') + "\xE2\x80\xA6";
  EXPECT_EQ(s.description, "text, columns \\x1B]0;pwned\\x07\\x1B[2J," + cut);
  EXPECT_EQ(s.waveColumn, "\\x1B]0;pwned\\x07\\x1B[2J");
  EXPECT_EQ(s.fluxColumn, cut);
  ImportOptions o;
  // Cutting affects only what is shown; the lookup still uses all 1000 bytes. The two columns are
  // swapped here, so the 1 of the data line becomes the wavelength.
  o.waveColumn = ColumnRef{longName, 0};  // found by its whole name
  o.fluxColumn = ColumnRef{"", 1};
  EXPECT_EQ(importSpectrum(path, o).clean.wavelength, (std::vector<double>{1}));
  o.waveColumn = ColumnRef{"wave", 0};
  EXPECT_EQ(importErrorOf([&] { importSpectrum(path, o); }),
            path + ": has no column 'wave' (wavelength); its columns are " +
                "\\x1B]0;pwned\\x07\\x1B[2J, " + cut);
}

// An equal pair does not stop a file from counting as descending. Reversing puts 4001 9 before
// 4001 2, yet the point that came first in the file, with flux 2, must be the one kept.
TEST(Cleaning, DescendingIsReversedUnorderedSortedAndEqualWavelengthsKeepTheFirst) {
  TempDir dir;
  const auto down = importSpectrum(dir.write("d.txt", "4002 3\n4001 2\n4001 9\n4000 1\n"), {});
  EXPECT_TRUE(down.reversed);
  EXPECT_FALSE(down.sorted);
  EXPECT_EQ(down.clean.wavelength, (std::vector<double>{4000, 4001, 4002}));
  EXPECT_EQ(down.clean.flux, (std::vector<double>{1, 2, 3}));  // 4001 2 came first in the file
  EXPECT_EQ(down.dropped.duplicate, 1);

  // Neither ascending nor descending, so the points are sorted. Of the two at 4001 the earlier
  // one, flux 2, stays and the 7 goes.
  const auto mixed =
      importSpectrum(dir.write("m.txt", "4001 2\n4000 1\n4001 7\n4003 4\n4002 3\n"), {});
  EXPECT_TRUE(mixed.sorted);
  EXPECT_EQ(mixed.clean.flux, (std::vector<double>{1, 2, 3, 4}));

  ImportOptions range;
  range.rangeLow = 4001;
  range.rangeHigh = 4002;
  const auto cut = importSpectrum(dir.path("m.txt"), range);
  EXPECT_EQ(cut.clean.wavelength, (std::vector<double>{4001, 4002}));
  // Both ends of the range belong to it. 4000 and 4003 fall outside; the second 4001 is lost as a
  // duplicate and is not counted here.
  EXPECT_EQ(cut.dropped.outOfRange, 2);
  // All five points count as outside the range, the repeated 4001 among them, so the range is
  // applied before duplicates are removed.
  range.rangeLow = 5000;
  range.rangeHigh = 6000;
  EXPECT_NE(importErrorOf([&] {
              importSpectrum(dir.path("m.txt"), range);
            }).find("no point is left (5 read, 5 dropped: 5 outside the range)"),
            std::string::npos);
}

}  // namespace
}  // namespace kora::interchange::testing
