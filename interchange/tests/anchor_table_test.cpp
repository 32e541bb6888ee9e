// The anchors of a normalised FITS file's ANCHORS table: a given anchor keeps
// its height and error, a measured one is to be measured again; what is not
// an anchor is refused naming the file and the row, as the text's refusals
// name the line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "interchange/continuum/anchor_file.h"
#include "interchange/errors/errors.h"
#include "interchange/fits/fits_file.h"

namespace kora::interchange {
namespace {

// Builds small FITS files in memory and checks what readAnchorTable makes of them. Rows and a
// table layout go into anchorFits, which returns the file as bytes; the tests hand these to
// readAnchorTable directly when the anchors are to be looked at, or through refusal when the
// message matters. Each test builds its own bytes, so they share no state and can run in any
// order. A case goes wrong by changing one part of the layout, the values of a row, the number of
// rows or a byte of the finished file.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Row {
  double wavelength, height, error;
  bool measured;
};

// How the table is laid out; by default as kora-normalise writes it.
struct Layout {
  std::string extname = "ANCHORS";
  // Names and forms pair up by position, and four units go with them when the table is made, so a
  // changed layout replaces an entry and keeps four of each.
  std::vector<std::string> names{"WAVELENGTH", "HEIGHT", "ERROR", "MEASURED"};
  std::vector<std::string> forms{"1D", "1D", "1D", "1L"};
  // Goes to the anchors' table only; the NORMALISED table stays in Angstrom whatever is set here.
  std::string waveUnit = "Angstrom";
};

// A FITS file as kora-normalise writes one: an empty primary HDU, a
// NORMALISED table, then the anchors' table.
std::string anchorFits(const std::vector<Row>& rows, const Layout& layout = {}) {
  FitsFile file = FitsFile::createMemory("test");
  file.createImage(8, {});
  file.createBinaryTable("NORMALISED", {"WAVELENGTH", "FLUX", "CONTINUUM"}, {"1D", "1D", "1D"},
                         {"Angstrom", "", ""});
  file.writeColumn(1, 1, {4000, 4001});
  file.writeColumn(2, 1, {1, 1});
  file.writeColumn(3, 1, {1, 1});
  file.createBinaryTable(layout.extname, layout.names, layout.forms, {layout.waveUnit, "", "", ""});
  // Without rows the table is made but no column is written, which also lets a test declare HEIGHT
  // as a logical without writing doubles into it.
  if (!rows.empty()) {
    // The flags are gathered twice, as numbers in m and as logicals in flag, because the form of
    // the fourth column decides below which of the two is written.
    std::vector<double> w, h, e, m;
    std::vector<bool> flag;
    for (const Row& r : rows) {
      w.push_back(r.wavelength);
      h.push_back(r.height);
      e.push_back(r.error);
      m.push_back(r.measured ? 1 : 0);
      flag.push_back(r.measured);
    }
    file.writeColumn(1, 1, w);
    file.writeColumn(2, 1, h);
    file.writeColumn(3, 1, e);
    if (layout.forms[3] == "1L")
      file.writeLogicalColumn(4, 1, flag);
    else
      file.writeColumn(4, 1, m);
  }
  return file.memoryBytes();
}

// The message of the refusal of `bytes`; empty when they are read.
std::string refusal(const std::string& bytes) {
  // Only a ToolError counts as a refusal: another exception passes through and fails the test. The
  // name given here is the one the expected messages begin with.
  try {
    readAnchorTable(bytes, "T.fits");
  } catch (const ToolError& e) {
    return e.what();
  }
  return {};
}

TEST(AnchorTable, GivenAnchorsKeepTheirHeightsAndMeasuredOnesAreMeasuredAgain) {
  const Anchors a = readAnchorTable(anchorFits({{4000, 1.5, kNaN, false},
                                                {4100.25, 2.5, 0.25, false},
                                                {4200, 9, 9, true},
                                                {4300, -1, 0, false},
                                                {4400, kNaN, kNaN, true}}),
                                    "T.fits");
  ASSERT_EQ(a.size(), 5u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Rows count from 1 as in FITS, so index 0 is row 1; the row flag beside it goes with
    // anchorPlace saying "row 4" for a[3].
    EXPECT_EQ(a[i].line, static_cast<long>(i) + 1);
    EXPECT_TRUE(a[i].row);
  }
  EXPECT_EQ(a[0].wavelength, 4000);
  EXPECT_EQ(a[0].height, 1.5);
  // NaN compares unequal to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(a[0].error)) << "NaN is no error";
  EXPECT_FALSE(a[0].measured);
  EXPECT_EQ(a[1].wavelength, 4100.25);
  EXPECT_EQ(a[1].height, 2.5);
  EXPECT_EQ(a[1].error, 0.25);
  EXPECT_TRUE(a[2].measured);
  // The row held 9 and 9, so NaN here shows that the stored numbers were dropped, not passed on.
  EXPECT_TRUE(std::isnan(a[2].height)) << "a measured height is measured again";
  EXPECT_TRUE(std::isnan(a[2].error));
  // A height below zero and an error of exactly 0 are both accepted for a given anchor.
  EXPECT_EQ(a[3].height, -1);
  EXPECT_EQ(a[3].error, 0);
  EXPECT_TRUE(a[4].measured);
  EXPECT_EQ(anchorPlace(a[3]), "row 4");
}

TEST(AnchorTable, WhatIsNotAnAnchorIsRefusedNamingTheFileAndTheRow) {
  Layout other;
  other.extname = "SPECTRUM";
  Layout noMeasured;
  noMeasured.names[3] = "FLAG";
  Layout numberMeasured;
  // Also makes anchorFits write the flags as the numbers 0 and 1.
  numberMeasured.forms[3] = "1D";
  Layout logicalHeight;
  logicalHeight.forms[1] = "1L";
  Layout nanometres;
  nanometres.waveUnit = "nm";
  const Row good{4000, 1, 0.1, false};
  // Wavelength rules hold for measured rows too, hence the true flags among those cases. HEIGHT as
  // a logical comes with no rows and still gets the column's message, so columns are checked
  // before emptiness. In "one x" the two wavelengths are neighbouring doubles about 9.1e-13 apart;
  // divided by 1000 that is about 9.1e-16, while doubles near 8.191 lie about 1.8e-15 apart, so
  // both round to one x though the wavelengths increase.
  const struct {
    const char* name;
    std::string bytes;
    // The start of the message, not always the whole of it: the text after "cannot open as FITS: "
    // is left open.
    const char* said;
  } cases[] = {
      {"no ANCHORS table", anchorFits({good}, other),
       "T.fits: holds no ANCHORS table (a normalised FITS file holds one when its continuum came "
       "through --anchors)"},
      {"no MEASURED column", anchorFits({good}, noMeasured),
       "T.fits: its ANCHORS table has no column MEASURED (it needs WAVELENGTH, HEIGHT, ERROR and "
       "MEASURED)"},
      {"MEASURED a number", anchorFits({good}, numberMeasured),
       "T.fits: its ANCHORS table's column MEASURED is not one logical a row"},
      {"HEIGHT a logical", anchorFits({}, logicalHeight),
       "T.fits: its ANCHORS table's column HEIGHT is not one number a row"},
      {"wavelengths in nm", anchorFits({good}, nanometres),
       "T.fits: its ANCHORS table's WAVELENGTH is in nm, not Angstrom"},
      {"no row", anchorFits({}), "T.fits: holds no anchor"},
      {"a NaN wavelength", anchorFits({good, {kNaN, 1, 0.1, false}}),
       "T.fits: row 2: the wavelength NaN is not a finite number above 0"},
      {"an infinite wavelength", anchorFits({good, {kInf, 1, 0.1, true}}),
       "T.fits: row 2: the wavelength inf is not a finite number above 0"},
      {"a wavelength of 0", anchorFits({{0, 1, 0.1, false}}),
       "T.fits: row 1: the wavelength 0 is not a finite number above 0"},
      {"a negative wavelength", anchorFits({{-4000, 1, 0.1, true}}),
       "T.fits: row 1: the wavelength -4000 is not a finite number above 0"},
      {"a given height NaN", anchorFits({good, good, {4100, kNaN, 0.1, false}}),
       "T.fits: row 3: the height NaN of a given anchor is not a finite number"},
      {"a given height infinite", anchorFits({{4000, -kInf, kNaN, false}}),
       "T.fits: row 1: the height -inf of a given anchor is not a finite number"},
      {"a negative error", anchorFits({{4000, 1, -0.5, false}}),
       "T.fits: row 1: the error -0.5 is not a finite number of 0 or more (NaN: none)"},
      {"an infinite error", anchorFits({{4000, 1, kInf, false}}),
       "T.fits: row 1: the error inf is not a finite number of 0 or more (NaN: none)"},
      {"one wavelength twice", anchorFits({good, good}),
       "T.fits: row 2: the wavelength 4000 is not above 4000 on row 1: anchors go by increasing "
       "wavelength"},
      {"wavelengths going down", anchorFits({good, {3999, 1, 0.1, true}}),
       "T.fits: row 2: the wavelength 3999 is not above 4000 on row 1"},
      {"one x", anchorFits({{8191, 1, kNaN, false}, {8191.000000000001, 1, kNaN, true}}),
       "T.fits: row 2: the wavelength 8191.000000000001 and 8191 on row 1 are one x = wavelength "
       "/ 1000 as a double"},
      {"not FITS after its first card", "SIMPLE  = T", "T.fits: cannot open as FITS: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string said = refusal(c.bytes);
    // Compares only as many characters as the case gives. A table that is read yields an empty
    // string, which matches no case.
    EXPECT_EQ(said.substr(0, std::string(c.said).size()), c.said) << said;
  }
}

TEST(AnchorTable, AMeasuredFlagThatIsNeitherTNorFIsRefused) {
  // The anchors' rows are the file's last bytes but for the fill: a row is
  // 8 + 8 + 8 bytes of numbers and the flag.
  std::string bytes = anchorFits({{4000, 1, 0.1, false}, {4100, 1, 0.1, true}});
  // Two rows of 25 bytes make 50, which FITS fills up to one block of 2880, so the table's data
  // start one block before the end. More than 115 rows would need a second block and break this.
  const std::size_t dataStart = bytes.size() - 2880;
  // The flag follows 24 bytes of numbers: offset 24 in row 1, 25 + 24 = 49 in row 2. Finding F and
  // T there proves the offsets before a byte is overwritten; ASSERT stops the test otherwise.
  ASSERT_EQ(bytes[dataStart + 24], 'F');
  ASSERT_EQ(bytes[dataStart + 25 + 24], 'T');
  // A zero byte is how FITS stores an undefined logical, hence "null" in the message.
  bytes[dataStart + 25 + 24] = '\0';
  EXPECT_EQ(refusal(bytes), "T.fits: row 2: MEASURED is neither T nor F (null)");
}

TEST(AnchorTable, MoreThanTheMostAnchorsAreRefusedBeforeTheyAreRead) {
  // Wavelengths 1, 2, 3 and so on are above 0 and increasing, so the number of rows is the only
  // thing to refuse.
  std::vector<Row> rows;
  for (std::size_t i = 1; i <= kMaxAnchors + 1; ++i)
    rows.push_back({static_cast<double>(i), 1, kNaN, false});
  EXPECT_EQ(refusal(anchorFits(rows)), "T.fits: its ANCHORS table holds more than 100000 anchors");
  // One row fewer is exactly kMaxAnchors, which is still read: the limit itself is allowed.
  rows.pop_back();
  EXPECT_EQ(readAnchorTable(anchorFits(rows), "T.fits").size(), kMaxAnchors);
}

}  // namespace
}  // namespace kora::interchange
