// FITS spectra: every wavelength solution against values worked out by hand,
// tables, blank pixels, HDU choice, and hostile files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <limits>

#include "interchange/import/spectrum_import.h"
#include "interchange/model/clean.h"
#include "interchange/tests/fixtures.h"

namespace kora::interchange::testing {
namespace {

// Builds small FITS files in a scratch folder, reads them back with importSpectrum and checks the
// points, the description or the error text. Header cards and pixel values go through
// writeImageFile or writeTable to a closed file, whose path is handed to the importer. In the
// result, read still holds blank and infinite values, clean holds the points left without them in
// Å, and dropped counts what was left out. Failures are caught by importErrorOf, which gives an
// empty string when nothing is thrown, so a missing error fails the text check as well. Tests
// share no state, since each has its own folder.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct SolutionCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Written before the pixels, in this order; the cards are the only thing that differs between
  // the files of two cases.
  std::vector<std::string> cards;
  // Pixels count from 1 and need not all be listed. With CRVAL1 4000, CDELT1 2 and the reference
  // pixel at 0, pixel 5 is 4000 + 2 * 5 = 4010.
  std::vector<std::pair<double, double>> expected;  // pixel, wavelength in Angstrom
};

// One line's attribute as IRAF writes it.
std::vector<std::string> multispec(const std::string& spec,
                                   const std::string& units = "angstroms") {
  // The spec string is given without its quotes, which are added here. In "1 1 0 4000 2 10 0.5 1
  // 10" the third number picks the form (0 linear, 1 log-linear, 2 a fitted function), 4000 and 2
  // are start and step, and the wavelengths are divided by 1 + 0.5.
  return multispecCards("spec1 = \"" + spec + "\"", units);
}

// Expected values: by hand from each form's definition (the log forms with a
// calculator: 10^3.6 = 3981.0717055349733, 10^3.604 = 4017.9081084119... ).
const SolutionCase kSolutions[] = {
    // Without CRPIX1 the reference pixel is 0, as the FITS standard has it
    // (astropy's WCS: 4002 ... 4010; CD1_1 0.5 from 5000: 5000.5).
    {"linearCdelt1CrpixDefaultsTo0",
     {numberCard("CRVAL1", 4000), numberCard("CDELT1", 2)},
     {{1, 4002}, {5, 4010}}},
    {"linearCd1_1CrpixDefaultsTo0",
     {numberCard("CRVAL1", 5000), numberCard("CD1_1", 0.5)},
     {{1, 5000.5}, {5, 5002.5}}},
    {"linearCd1_1WithCrpix",
     {numberCard("CRVAL1", 5000), numberCard("CD1_1", 0.5), numberCard("CRPIX1", 3)},
     {{1, 4999}, {3, 5000}, {5, 5001}}},
    {"linearInNanometresFromCunit1",
     {numberCard("CRVAL1", 400), numberCard("CDELT1", 0.1), numberCard("CRPIX1", 1),
      textCard("CUNIT1", "nm")},
     {{1, 4000}, {5, 4004}}},
    {"dcFlagOneHoldsOverCtypePixel",
     {textCard("CTYPE1", "PIXEL"), numberCard("DC-FLAG", 1), numberCard("CRVAL1", 3.6),
      numberCard("CDELT1", 0.001), numberCard("CRPIX1", 1)},
     {{1, 3981.0717055349733}, {5, 4017.9081084894}}},
    {"dcFlagZeroHoldsOverCtypePixel",
     {textCard("CTYPE1", "PIXEL"), numberCard("DC-FLAG", 0), numberCard("CRVAL1", 3500),
      numberCard("CD1_1", 0.75), numberCard("CRPIX1", 1)},
     {{1, 3500}, {5, 3503}}},
    {"wcsWaveInMetresWithoutCunit1",
     {textCard("CTYPE1", "WAVE"), numberCard("CRVAL1", 5e-7), numberCard("CDELT1", 1e-10),
      numberCard("CRPIX1", 1)},
     {{1, 5000}, {5, 5004}}},
    {"wcsAwavLogInNanometres",
     {textCard("CTYPE1", "AWAV-LOG"), textCard("CUNIT1", "nm"), numberCard("CRVAL1", 500),
      numberCard("CDELT1", 0.05), numberCard("CRPIX1", 1)},
     // 5000 * exp(0.2 / 500)
     {{1, 5000}, {5, 5002.000400053339}}},
    {"multispecLinearPhysicalPixelsAndDoppler",
     plus(multispec("1 1 0 4000 2 10 0.5 1 10"), {numberCard("LTV1", -2), numberCard("LTM1_1", 1)}),
     // physical p = l + 2; (4000 + 2 (p - 1)) / 1.5
     {{1, 4004 / 1.5}, {5, 4012 / 1.5}}},
    {"multispecLogLinear",
     multispec("1 1 1 3.6 0.001 10 0 1 10"),
     {{1, 3981.0717055349733}, {5, 4017.9081084894}}},
    {"multispecChebyshev",
     multispec("1 1 2 4000 1 5 0 1 10 1 0 1 3 1 5 4000 2 0.5"),
     // n = (p - 3) / 2; 4000 + 2n + 0.5 (2n^2 - 1)
     {{1, 3998.5}, {3, 3999.5}, {5, 4002.5}}},
    {"multispecLegendreWithZeroPoint",
     multispec("1 1 2 4000 1 5 0 1 10 1 10 2 3 1 5 4000 2 0.5"),
     // 10 + 4000 + 2n + 0.5 (3n^2 - 1) / 2
     {{1, 4008.5}, {3, 4009.75}, {5, 4012.5}}},
    {"multispecLinearSpline",
     multispec("1 1 2 4000 1 5 0 1 10 1 0 4 2 1 5 4000 4010 4030"),
     {{1, 4000}, {2, 4005}, {3, 4010}, {5, 4030}}},
    {"multispecCubicSpline",
     multispec("1 1 2 4000 1 5 0 1 10 1 4000 3 1 1 5 1 2 3 4"),
     // one piece: a^3 c1 + (1 + 3a(1 + ab)) c2 + (1 + 3b(1 + ab)) c3 + b^3 c4
     {{1, 4012}, {3, 4015}, {5, 4018}}},
    {"multispecPixelArray",
     multispec("1 1 2 4000 1 5 0 1 10 1 0 5 5 4000 4001 4003 4006 4010"),
     {{1, 4000}, {3, 4003}, {4, 4006}, {5, 4010}}},
    {"multispecSampledArray",
     multispec("1 1 2 4000 1 5 0 1 10 1 0 6 3 0 1 4000 3 4010 5 4030"),
     {{1, 4000}, {2, 4005}, {4, 4020}, {5, 4030}}},
    {"multispecTwoWeightedFunctions",
     multispec("1 1 2 4000 1 5 0 1 10 0.5 0 5 5 4000 4001 4003 4006 4010 0.5 2 5 5 4000 4001 "
               "4003 4006 4010"),
     {{1, 4001}, {5, 4011}}},
    {"multispecUnitsInNanometres",
     multispec("1 1 0 400 0.5 10 0 1 10", "nm"),
     {{1, 4000}, {5, 4020}}},
};

// Empty because it only carries the parameter: each entry of kSolutions runs as a test of its own,
// so one wrong form does not hide the others.
class Solutions : public ::testing::TestWithParam<SolutionCase> {};

// Each solution is checked twice: against the hand-worked values, then against itself after being
// written out as cards and read again.
TEST_P(Solutions, PixelsGetTheWavelengthsOfTheirSolution) {
  TempDir dir;
  // ramp(5) stores 1 to 5, so the flux of a pixel equals its number, and the flux check below
  // shows that wavelength and flux were paired correctly. BITPIX -64 stores doubles, so nothing is
  // rounded on the way.
  const auto path = writeImageFile(dir, "s.fits", {-64, {5}, ramp(5), GetParam().cards, {}});
  const auto spectrum = importSpectrum(path, {});
  // Fatal, because the loop below indexes the points without a bounds check.
  ASSERT_EQ(spectrum.read.size(), 5u);
  for (const auto& [pixel, wavelength] : GetParam().expected) {
    // From the 1-based pixel to the 0-based index: pixel 5 is element 4.
    const auto i = static_cast<std::size_t>(pixel) - 1;
    // The tolerance is relative, about 4e-6 Å at 4000 Å, wide enough for expected values given to
    // ten decimals.
    EXPECT_NEAR(spectrum.read.wavelength[i], wavelength, 1e-9 * wavelength) << "pixel " << pixel;
    EXPECT_EQ(spectrum.read.flux[i], pixel);
    EXPECT_EQ(spectrum.read.pixel[i], static_cast<std::int64_t>(pixel));
  }
  // Must stop the test when it fails, as the solution is dereferenced right after.
  ASSERT_TRUE(spectrum.solution.has_value());
  // The solution written back as cards of a 1-D image reads the same.
  ImageSpec again{-64, {5}, ramp(5), spectrum.solution->cards(), {}};
  // No options are passed, so the cards alone must carry the unit, the Doppler factor and the
  // physical pixel offset; a solution in nanometres has to come back in Å without help.
  const auto copy = importSpectrum(writeImageFile(dir, "copy.fits", again), {});
  // Covers all five pixels, also those the case lists no value for. The tolerance is tighter than
  // above because both sides are computed, not copied from a calculator.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(copy.read.wavelength[i], spectrum.read.wavelength[i],
                1e-12 * spectrum.read.wavelength[i]);
  }
}

// Without the name generator the cases would be numbered, and inserting one would rename those
// after it.
INSTANTIATE_TEST_SUITE_P(Fits, Solutions, ::testing::ValuesIn(kSolutions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FitsImage, MultispecAttributeKeepsTheBlankAtACardsEnd) {
  // The first card's text ends with "4000" and the blanks up to 68
  // characters; joined without them the number would run on into "2.5".
  TempDir dir;
  // Made by hand because multispecCards cuts the text every 68 characters, while this case needs
  // the cut to fall in the blanks right after a number. Blanks at the end of a FITS string
  // normally do not count, so a plain string read would lose them.
  std::vector<std::string> cards = {
      textCard("WAT0_001", "system=multispec"),
      textCard("WAT1_001", "wtype=multispec units=angstroms"),
      rawCard("WAT2_001",
              "'wtype=multispec spec1 = \"1 1 0 4000                                  '"),
      textCard("WAT2_002", "2.5 10 0 1 10\"")};
  const auto s = importSpectrum(writeImageFile(dir, "w.fits", {-32, {3}, ramp(3), cards, {}}), {});
  // Start 4000 and step 2.5 give values a double holds exactly, so plain equality will do. Run
  // together, the two numbers would read as one start of 40002.5 and shift every later field by
  // one.
  EXPECT_EQ(s.read.wavelength, (std::vector<double>{4000, 4002.5, 4005}));
}

TEST(FitsImage, AOneDimensionalMultispecImageKeepsThePhysicalLineItWasCutFrom) {
  TempDir dir;
  // The only entry is spec3 though the image has a single row, so looking up spec1 for row 1 would
  // find nothing.
  const std::vector<std::string> cards = {
      textCard("WAT0_001", "system=multispec"), textCard("WAT1_001", "wtype=multispec"),
      textCard("WAT2_001", "wtype=multispec spec3 = \"3 1 0 4000 1 3 0 1 1\"")};
  const auto s = importSpectrum(writeImageFile(dir, "m.fits", {-32, {3}, ramp(3), cards, {}}), {});
  EXPECT_EQ(s.read.wavelength, (std::vector<double>{4000, 4001, 4002}));
  // The description names the original line, 3, and not the row of the image that was read.
  EXPECT_EQ(s.description, "HDU 0, IRAF multispec spec3 linear");
}

TEST(FitsImage, RowsOfATwoDimensionalImageAndBandOneOfAThreeDimensionalOne) {
  TempDir dir;
  // The same two numbers stand under both pairs of keywords and there is no DC-FLAG, so the
  // presence of COEFF0 and COEFF1 is what marks the scale as log10.
  const std::vector<std::string> sdss = {numberCard("COEFF0", 3.5), numberCard("COEFF1", 1e-4),
                                         numberCard("CRVAL1", 3.5), numberCard("CD1_1", 1e-4)};
  // 4 pixels x 3 rows: row 2 holds 5..8.
  const auto flat = writeImageFile(dir, "sdss.fits", {-32, {4, 3}, ramp(12), sdss, {}});
  ImportOptions row2;
  // Rows count from 1; with four pixels a row, row 2 starts at the fifth stored value.
  row2.row = 2;
  const auto s = importSpectrum(flat, row2);
  EXPECT_EQ(s.read.flux, (std::vector<double>{5, 6, 7, 8}));
  // 10^3.5 and 10^3.5003, not 3.5 + ... as a linear reading of CRVAL1/CD1_1 would give.
  EXPECT_NEAR(s.read.wavelength[0], 3162.2776601683795, 1e-9);
  // COEFF0 belongs to pixel 1, so pixel 4 lies at 3.5 + 3 * 0.0001 = 3.5003. The reference pixel 0
  // that CRVAL1 gets without CRPIX1 would put every pixel one step further.
  EXPECT_NEAR(s.read.wavelength[3], 3164.462838835526, 1e-9);
  EXPECT_NE(s.description.find("row 2"), std::string::npos);

  // 4 pixels x 2 rows x 3 bands: row 2 of band 1 is 5..8.
  const auto cube = writeImageFile(
      dir, "cube.fits",
      {-32, {4, 2, 3}, ramp(24), {numberCard("CRVAL1", 4000), numberCard("CDELT1", 1)}, {}});
  // Row 2 of band 2 would be 13 to 16, so the flux shows which band was taken.
  EXPECT_EQ(importSpectrum(cube, row2).read.flux, (std::vector<double>{5, 6, 7, 8}));
  // One past the two rows of the cube. Counting rows on into the next band would yield 9 to 12
  // here instead of an error.
  row2.row = 3;
  EXPECT_NE(importErrorOf([&] { importSpectrum(cube, row2); }).find("has no row 3"),
            std::string::npos);
}

TEST(FitsImage, ScaledIntegersWithBlankAndFloatNanAreDroppedAndCounted) {
  TempDir dir;
  const std::vector<std::string> wcs = {numberCard("CRVAL1", 4000), numberCard("CDELT1", 1),
                                        numberCard("CRPIX1", 1)};
  // Stored 1, 2, -32768 (blank), 4 with BSCALE 2, BZERO 100.
  const auto ints = writeImageFile(
      dir, "i.fits",
      {16,
       {4},
       {1, 2, -32768, 4},
       wcs,
       {numberCard("BSCALE", 2), numberCard("BZERO", 100), numberCard("BLANK", -32768)}});
  const auto s = importSpectrum(ints, {});
  // Value = 100 + 2 * stored: 1 gives 102, 2 gives 104 and 4 gives 108. The blank is matched on
  // the stored number, before scaling would turn it into -65436.
  EXPECT_EQ(s.clean.flux, (std::vector<double>{102, 104, 108}));
  // Pixel numbers are not closed up after a drop: 3 is missing and 4 stays 4.
  EXPECT_EQ(s.clean.pixel, (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(s.dropped.blank, 1);

  const double nan = std::nan("");
  // Floating-point images have no BLANK keyword; NaN itself marks the missing pixel.
  const auto floats = writeImageFile(dir, "f.fits", {-32, {4}, {nan, 2, nan, 4}, wcs, {}});
  const auto f = importSpectrum(floats, {});
  // With CRPIX1 = 1 the remaining pixels 2 and 4 lie at 4001 and 4003.
  EXPECT_EQ(f.clean.wavelength, (std::vector<double>{4001, 4003}));
  EXPECT_EQ(f.dropped.blank, 2);
}

TEST(FitsImage, UnitsWeDoNotKnowAreRefusedUnlessGiven) {
  TempDir dir;
  const auto path = writeImageFile(dir, "u.fits",
                                   {-64,
                                    {2},
                                    ramp(2),
                                    {numberCard("CRVAL1", 400), numberCard("CDELT1", 1),
                                     numberCard("CRPIX1", 1), textCard("CUNIT1", "furlong")},
                                    {}});
  // The message must quote the unit as the header spells it, so that the user can see what to
  // replace.
  EXPECT_NE(importErrorOf([&] { importSpectrum(path, {}); }).find("'furlong' is not one we know"),
            std::string::npos);
  ImportOptions nm;
  // The option wins over CUNIT1 in the header: 400 and 401 are taken as nm and become 4000 and
  // 4010 Å.
  nm.waveUnit = "nm";
  EXPECT_EQ(importSpectrum(path, nm).read.wavelength, (std::vector<double>{4000, 4010}));
}

// A binary table with an empty primary before it.
std::string writeTable(const TempDir& dir, const std::string& name, bool ascii,
                       const std::vector<std::string>& names, const std::vector<std::string>& forms,
                       const std::vector<std::string>& units,
                       const std::vector<std::vector<double>>& columns,
                       const std::string& extname = "SPEC") {
  // cfitsio will not create a file over an existing one, so an old file of this name has to go
  // first.
  std::remove(dir.path(name).c_str());
  FitsFile file = FitsFile::create(dir.path(name));
  // A FITS table cannot be the primary HDU. This empty image takes place 0, which is why the
  // tables in these tests are HDU 1.
  file.createImage(8, {});
  if (ascii) {
    file.createAsciiTable(extname, names, forms, units);
  } else {
    file.createBinaryTable(extname, names, forms, units);
  }
  // Column and row numbers start at 1. Each list is flat and fills the cells in order: six values
  // in a "3D" column make two rows of three, and a complex column takes two numbers a value.
  for (std::size_t c = 0; c < columns.size(); ++c) {
    file.writeColumn(static_cast<int>(c) + 1, 1, columns[c]);
  }
  // Closed before the path is returned, so the importer opens a finished file.
  file.close();
  return dir.path(name);
}

TEST(FitsTable, OneRowAPointFoundByNameWithUnitsAndErrors) {
  TempDir dir;
  // The names differ in case and the wavelengths are out of order on purpose: 400.5 comes before
  // 400.
  const auto path = writeTable(dir, "t.fits", false, {"Wave", "flux", "ERR"}, {"D", "E", "E"},
                               {"nm", "", ""}, {{400.5, 400, 401}, {1, 2, 3}, {0.5, 0.25, 0.125}});
  const auto s = importSpectrum(path, {});
  EXPECT_EQ(s.hdu, 1);
  EXPECT_EQ(s.waveColumn, "Wave");
  // The unit is reported as the file gives it, although the wavelengths themselves are converted
  // to Å.
  EXPECT_EQ(s.waveUnit, "nm");
  EXPECT_EQ(s.clean.wavelength, (std::vector<double>{4000, 4005, 4010}));
  // Flux and error move with their wavelength when the points are put in order: the first row,
  // 400.5 nm with flux 1, becomes the second point.
  EXPECT_EQ(s.clean.flux, (std::vector<double>{2, 1, 3}));
  EXPECT_EQ(s.clean.error, (std::vector<double>{0.25, 0.5, 0.125}));
  EXPECT_TRUE(s.sorted);
  EXPECT_EQ(s.description, "HDU 1 (SPEC), columns Wave,flux,ERR");
}

TEST(FitsTable, VectorColumnsInOneRowWithLogWavelengthAndInverseVariance) {
  TempDir dir;
  // Two rows of three values each: --row picks the spectrum.
  const auto path =
      writeTable(dir, "v.fits", false, {"LOGLAM", "FLUX", "IVAR"}, {"3D", "3E", "3E"}, {"", "", ""},
                 {{3.6, 3.7, 3.8, 3.0, 3.1, 3.2}, {1, 2, 3, 4, 5, 6}, {4, 0, 16, 1, 1, 1}});
  // Without a row option the first row is the spectrum, its three cells being the three points.
  const auto s = importSpectrum(path, {});
  ASSERT_EQ(s.read.size(), 3u);
  EXPECT_NEAR(s.read.wavelength[1], 5011.872336272722, 1e-8);  // 10^3.7
  // The error is 1 / sqrt(ivar): 4 gives 0.5 and 16 gives 0.25.
  EXPECT_EQ(s.read.error[0], 0.5);
  EXPECT_TRUE(std::isnan(s.read.error[1]));  // ivar 0: no error known
  EXPECT_EQ(s.read.error[2], 0.25);
  ImportOptions second;
  second.row = 2;
  EXPECT_EQ(importSpectrum(path, second).read.flux, (std::vector<double>{4, 5, 6}));
}

TEST(FitsTable, AsciiTableAndColumnsGivenByNumberOrName) {
  TempDir dir;
  const auto path =
      writeTable(dir, "a.fits", true, {"X", "Y", "LAMBDA"}, {"F10.3", "F10.3", "F10.3"},
                 {"", "", "Angstroms"}, {{1, 2}, {7, 8}, {5000, 5001}});
  // No flux column by name: refused with the columns listed, never guessed.
  const auto message = importErrorOf([&] { importSpectrum(path, {}); });
  EXPECT_NE(message.find("HDU 1 (SPEC): table with columns X, Y, LAMBDA"), std::string::npos)
      << message;
  ImportOptions given;
  // A column is given by name, matched whatever its case, or by a number counted from 1 with the
  // name left empty. Number 2 is Y, hence the fluxes 7 and 8.
  given.waveColumn = ColumnRef{"lambda", 0};
  given.fluxColumn = ColumnRef{"", 2};
  const auto s = importSpectrum(path, given);
  EXPECT_EQ(s.clean.wavelength, (std::vector<double>{5000, 5001}));
  EXPECT_EQ(s.clean.flux, (std::vector<double>{7, 8}));
  // With the HDU given, the failure concerns that table alone and not a search over the whole
  // file.
  given.hdu = 1;
  given.fluxColumn = ColumnRef{"Z", 0};
  EXPECT_NE(importErrorOf([&] { importSpectrum(path, given); }).find("has no column 'Z'"),
            std::string::npos);
}

// cfitsio flags an IEEE infinity as null, as it does NaN: an infinite pixel or
// cell is counted as such, not as a blank.
TEST(FitsImage, InfinitePixelsAndCellsAreCountedApartFromBlanks) {
  TempDir dir;
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const auto image = writeImageFile(dir, "inf.fits",
                                    {-32,
                                     {5},
                                     {1, inf, nan, -inf, 5},
                                     {numberCard("CRVAL1", 4000), numberCard("CDELT1", 1)},
                                     {}});
  const auto fromImage = importSpectrum(image, {});
  EXPECT_EQ(fromImage.clean.flux, (std::vector<double>{1, 5}));
  // The points as read keep both infinities, sign included, at their own pixels; only the clean
  // set goes without them.
  EXPECT_EQ(fromImage.read.flux[1], inf);
  EXPECT_EQ(fromImage.read.flux[3], -inf);
  // The wording follows the counts, singular for one and plural for two.
  EXPECT_EQ(describeDrops(fromImage.dropped), "1 blank pixel or null value, 2 infinite values");
  EXPECT_EQ(fromImage.dropped.total(), 3);

  const auto table = writeTable(dir, "inf-t.fits", false, {"WAVE", "FLUX"}, {"D", "E"}, {"", ""},
                                {{4000, 4001, 4002}, {1, -inf, nan}});
  EXPECT_EQ(describeDrops(importSpectrum(table, {}).dropped),
            "1 blank pixel or null value, 1 infinite value");
  // An ASCII table's null field stays a null.
  std::remove(dir.path("null.fits").c_str());
  {
    FitsFile file = FitsFile::create(dir.path("null.fits"));
    file.createImage(8, {});
    file.createAsciiTable("SPEC", {"WAVE", "FLUX"}, {"F10.3", "F10.3"}, {"", ""});
    // Declares the text that stands for null in column 2; without it the word patched in below
    // would only be an unreadable number.
    file.writeCard(textCard("TNULL2", "NULL"));
    file.writeColumn(1, 1, {4000, 4001});
    file.writeColumn(2, 1, {1, 2});
    file.close();
  }
  std::string bytes = dir.read("null.fits");
  // F10.3 writes 2 right-aligned in ten characters. The wavelengths fill their fields differently,
  // so this text finds the flux cell of row 2.
  const auto at = bytes.find("     2.000");
  ASSERT_NE(at, std::string::npos);
  // The replacement is also ten characters long, since ASCII table fields sit at fixed offsets and
  // a shorter text would shift all that follows.
  bytes.replace(at, 10, "NULL      ");
  const auto ascii = importSpectrum(dir.write("null.fits", bytes), {});
  EXPECT_EQ(ascii.clean.flux, (std::vector<double>{1}));
  EXPECT_EQ(describeDrops(ascii.dropped), "1 blank pixel or null value");
}

TEST(FitsHdus, TheFirstSpectrumIsReadAndEachHduIsDescribedWhenNoneHoldsOne) {
  TempDir dir;
  std::remove(dir.path("m.fits").c_str());
  {
    FitsFile file = FitsFile::create(dir.path("m.fits"));
    addImage(file, {-32, {3}, ramp(3), {}, {}});  // no solution
    // Its fluxes start at 10, so they cannot be confused with those of the HDU before it.
    addImage(file,
             {-32,
              {3},
              ramp(3, 10),
              {textCard("EXTNAME", "SCI"), numberCard("CRVAL1", 6000), numberCard("CDELT1", 1)},
              {}});
    file.close();
  }
  const auto s = importSpectrum(dir.path("m.fits"), {});
  EXPECT_EQ(s.hdu, 1);
  EXPECT_EQ(s.read.flux, (std::vector<double>{10, 11, 12}));
  ImportOptions byName;
  // EXTNAME is SCI; the name is matched without regard to case.
  byName.hduName = "sci";
  EXPECT_EQ(importSpectrum(dir.path("m.fits"), byName).hdu, 1);
  ImportOptions primary;
  // An HDU asked for by number is the only one tried: there is no falling through to HDU 1, though
  // it holds a good spectrum.
  primary.hdu = 0;
  EXPECT_EQ(importErrorOf([&] { importSpectrum(dir.path("m.fits"), primary); }),
            dir.path("m.fits") +
                ": HDU 0 has no wavelength solution (no CRVAL1/CDELT1/CD1_1, COEFF0 or WAT "
                "keywords); give --hdu or --columns");

  const auto none = writeImageFile(dir, "none.fits", {-32, {3}, ramp(3), {}, {}});
  EXPECT_EQ(importErrorOf([&] { importSpectrum(none, {}); }),
            none +
                ": no HDU holds a spectrum (HDU 0: image 3 with no wavelength solution); give "
                "--hdu or --columns");
}

// HDUs that hold no spectrum we can read say why, in the search and when
// asked for by number.
TEST(FitsHdus, WhatCannotBeReadIsNamed) {
  TempDir dir;
  const std::vector<std::string> linear = {numberCard("CRVAL1", 4000), numberCard("CDELT1", 1)};
  // Copies the good linear cards and adds the flag, so DC-FLAG is the only reason for the refusal.
  const auto withFlag = [&](double flag) {
    auto cards = linear;
    cards.push_back(numberCard("DC-FLAG", flag));
    return cards;
  };
  // The same failure is worded in two ways: in a search after "HDU n" and a colon, with the
  // table's name if it has one, and directly after "HDU n" when that HDU was asked for.
  struct Case {
    const char* name;
    std::string path, inSearch, asked;
  };
  // The files are written while this array is built, so their names must differ within the one
  // folder.
  const Case cases[] = {
      {"complexFlux",
       writeTable(dir, "c.fits", false, {"WAVE", "FLUX"}, {"D", "C"}, {"", ""},
                  {{4000, 4001}, {10, 0.5, 11, 0.5}}),
       "HDU 1 (SPEC): column 'FLUX' holds complex numbers, not real ones",
       "HDU 1 column 'FLUX' holds complex numbers, not real ones"},
      {"complexWavelength",
       writeTable(dir, "m.fits", false, {"WAVE", "FLUX"}, {"M", "D"}, {"", ""},
                  {{4000, 0, 4001, 0}, {10, 11}}),
       "HDU 1 (SPEC): column 'WAVE' holds complex numbers, not real ones",
       "HDU 1 column 'WAVE' holds complex numbers, not real ones"},
      {"vectorsOfNoValues",
       writeTable(dir, "0d.fits", false, {"WAVE", "FLUX"}, {"0D", "0D"}, {"", ""}, {}),
       "HDU 1 (SPEC): column 'WAVE' holds no values (its repeat count is 0)",
       "HDU 1 column 'WAVE' holds no values (its repeat count is 0)"},
      {"notDispersionCorrected",
       writeImageFile(dir, "dc.fits", {-32, {3}, ramp(3), withFlag(-1), {}}),
       "HDU 0: is not dispersion-corrected (DC-FLAG = -1)",
       "HDU 0 is not dispersion-corrected (DC-FLAG = -1)"},
      {"dcFlagWeDoNotRead", writeImageFile(dir, "dc2.fits", {-32, {3}, ramp(3), withFlag(2), {}}),
       "HDU 0: has DC-FLAG = 2, a wavelength solution we do not read (0 linear, 1 log-linear)",
       "HDU 0 has DC-FLAG = 2, a wavelength solution we do not read (0 linear, 1 log-linear)"},
      {"noPixels", writeImageFile(dir, "empty.fits", {-32, {0}, {}, linear, {}}),
       "HDU 0: empty image (NAXIS1 = 0)", "HDU 0 holds an empty image (NAXIS1 = 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tables stand behind an empty primary, so the search reports "HDU 0: no data" as well and the
    // HDU to ask for is 1. Image cases fail in HDU 0 itself.
    const bool table = c.inSearch.rfind("HDU 1", 0) == 0;
    EXPECT_EQ(importErrorOf([&] { importSpectrum(c.path, {}); }),
              c.path + ": no HDU holds a spectrum (" + (table ? "HDU 0: no data; " : "") +
                  c.inSearch + "); give --hdu or --columns");
    ImportOptions asked;
    asked.hdu = table ? 1 : 0;
    EXPECT_EQ(importErrorOf([&] { importSpectrum(c.path, asked); }),
              c.path + ": " + c.asked + "; give --hdu or --columns");
  }
}

// What a failure says is decided by its kind, never by its words: column
// names that quote the phrases of other failures change nothing.
TEST(FitsHdus, AFailureIsToldByItsKindWhateverItsWordsSay) {
  TempDir dir;
  // Worded like an error message with advice in it, so code that searched message texts to decide
  // what to add would go astray here.
  const std::string name = "holds no image, give --x";
  ImportOptions columns;
  columns.waveColumn = ColumnRef{name, 0};
  columns.fluxColumn = ColumnRef{"FLUX", 0};
  // "8A" makes the wavelength column text of eight characters, which is what the refusal is about;
  // no rows are needed for it.
  const auto strings =
      writeTable(dir, "s.fits", false, {name, "FLUX"}, {"8A", "E"}, {"", ""}, {{}, {}});
  // The search keeps the reason of an HDU that holds a table it cannot use.
  EXPECT_EQ(importErrorOf([&] { importSpectrum(strings, columns); }),
            strings + ": no HDU holds a spectrum (HDU 0: no data; HDU 1 (SPEC): column '" + name +
                "' is not numeric); give --hdu or --columns");
  // An HDU asked for by number gets the advice whatever the names say.
  columns.hdu = 1;
  EXPECT_EQ(importErrorOf([&] { importSpectrum(strings, columns); }),
            strings + ": HDU 1 column '" + name + "' is not numeric; give --hdu or --columns");
  // A failure that advises already keeps its own advice.
  const auto unknown =
      writeTable(dir, "u.fits", false, {"WAVE", "FLUX"}, {"D", "E"}, {"furlong", ""}, {{1}, {2}});
  // The advice here is --wave-unit, and --hdu or --columns must not be appended to it.
  ImportOptions second;
  second.hdu = 1;
  EXPECT_EQ(importErrorOf([&] { importSpectrum(unknown, second); }),
            unknown +
                ": HDU 1 the wavelength column's unit 'furlong' is not one we know; give "
                "--wave-unit");
}

// A caller that keeps one point set gets it as the caller that keeps both:
// the other is left empty.
TEST(FitsRead, KeepingOnePointSetGivesItWhole) {
  TempDir dir;
  const auto path = writeImageFile(dir, "k.fits",
                                   {-64,
                                    {5},
                                    {1, std::nan(""), 3, 3, 5},
                                    {numberCard("CRVAL1", 4000), numberCard("CDELT1", 1)},
                                    {}});
  ImportOptions range;
  // Without CRPIX1 the five pixels lie at 4001 to 4005, so this limit cuts off the last two. The
  // loop thus compares the sets with and without a range.
  range.rangeHigh = 4003;
  for (const ImportOptions& options : {ImportOptions{}, range}) {
    const ImportedSpectrum both = importSpectrum(path, options);
    const ImportedSpectrum clean = importSpectrum(path, options, KeptPoints::Clean);
    EXPECT_EQ(clean.clean.wavelength, both.clean.wavelength);
    EXPECT_EQ(clean.clean.flux, both.clean.flux);
    EXPECT_EQ(clean.clean.pixel, both.clean.pixel);
    // The drop counts must be the same even when the points as read are not kept.
    EXPECT_EQ(clean.dropped.total(), both.dropped.total());
    EXPECT_EQ(clean.read.size(), 0u);
    const ImportedSpectrum read = importSpectrum(path, options, KeptPoints::Read);
    // Flux is left out of this comparison because pixel 2 is NaN, which never equals itself, so
    // even identical vectors would compare unequal.
    EXPECT_EQ(read.read.wavelength, both.read.wavelength);
    EXPECT_EQ(read.read.pixel, both.read.pixel);
    EXPECT_EQ(read.clean.size(), 0u);
  }
}

TEST(FitsHostile, GzipIsRecognisedByContentAndABombIsRefused) {
  TempDir dir;
  const auto plain = writeImageFile(
      dir, "p.fits",
      {-32, {3}, ramp(3), {numberCard("CRVAL1", 4000), numberCard("CDELT1", 1)}, {}});
  // The name ends in .dat, so nothing but the content shows that it is gzip.
  dir.write("spectrum.dat", gzipped(dir.read("p.fits")));
  EXPECT_EQ(importSpectrum(dir.path("spectrum.dat"), {}).read.flux, (std::vector<double>{1, 2, 3}));
  dir.write("text.gz", gzipped("4000 1\n4001 2\n"));
  // The other way round: the name promises nothing about FITS, and the unpacked content is read as
  // a text spectrum of two lines.
  EXPECT_EQ(importSpectrum(dir.path("text.gz"), {}).read.size(), 2u);
  // A FITS file followed by more gzip members of zeros than the cap allows,
  // 1 MB each.
  std::string bomb = gzipped(dir.read("p.fits"));
  const std::string zeros = gzipped(std::string(1 << 20, '\0'));
  // The shift turns bytes into MB, and the loop runs once more than that: for a cap of 256 MB it
  // adds 257 members, so the zeros alone exceed it.
  for (std::size_t n = 0; n <= kMaxDecompressedBytes >> 20; ++n)
    bomb += zeros;
  dir.write("bomb.fits.gz", bomb);
  // Shows that the size on disk gives no warning: the file is below 2 MB, so the limit has to act
  // on the output while unpacking.
  EXPECT_LT(std::filesystem::file_size(dir.path("bomb.fits.gz")), 2u << 20);
  EXPECT_NE(importErrorOf([&] {
              importSpectrum(dir.path("bomb.fits.gz"), {});
            }).find("decompresses to more than 256 MB; refused"),
            std::string::npos);
  // Empty members before and after the one that holds the file are passed by.
  const std::string empty = gzipped("");
  std::string padded;
  for (int n = 0; n < 1000; ++n)
    padded += empty;
  dir.write("padded.fits.gz", padded + gzipped(dir.read("p.fits")) + padded);
  EXPECT_EQ(importSpectrum(dir.path("padded.fits.gz"), {}).read.flux,
            (std::vector<double>{1, 2, 3}));
  const std::string gz = dir.read("spectrum.dat");
  // Half of the file ends inside the compressed stream, before the checksum and length that close
  // a gzip member.
  dir.write("cut.gz", gz.substr(0, gz.size() / 2));
  EXPECT_NE(importErrorOf([&] { importSpectrum(dir.path("cut.gz"), {}); }).find("truncated"),
            std::string::npos);
}

TEST(FitsHostile, DamagedAndOversizedFilesAreRefusedWithAMessage) {
  TempDir dir;
  const auto good = writeImageFile(
      dir, "g.fits",
      {-64, {2000}, ramp(2000), {numberCard("CRVAL1", 4000), numberCard("CDELT1", 1)}, {}});
  const std::string bytes = dir.read("g.fits");
  // FITS files come in blocks of 2880 bytes. The first case keeps the header and 4000 of the 16000
  // data bytes, which is 500 of the 2000 doubles; the second stops inside the header.
  const std::string cases[][2] = {
      {"truncated.fits", bytes.substr(0, 2880 + 4000)},
      {"header-only.fits", bytes.substr(0, 1000)},
      {"empty.fits", ""},
      {"noEnd.fits", "SIMPLE  =                    T" + std::string(3000, ' ')},
  };
  for (const auto& [name, content] : cases) {
    const auto path = dir.write(name, content);
    // rfind from position 0 matches only at the start, so the message has to begin with the path;
    // an empty message fails too.
    EXPECT_NE(importErrorOf([&] { importSpectrum(path, {}); }).rfind(path + ": ", 0),
              std::string::npos)
        << name;
  }
  // A header that claims rows of a billion pixels: refused before any allocation.
  std::string huge = bytes.substr(0, 2880);
  const auto at = huge.find("NAXIS1  =");
  // Thirty characters replace thirty, with the number ending in column 30 as in the original card,
  // so the 80-character cards after it stay aligned.
  huge.replace(at, 30, "NAXIS1  =           1000000000");
  EXPECT_NE(importErrorOf([&] {
              importSpectrum(dir.write("huge.fits", huge), {});
            }).find("more than we read"),
            std::string::npos);
  // 2 GB of nothing (sparse): not read into memory.
  const auto sparse = dir.path("sparse.txt");
  const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data, so the file takes almost no disk space. The
  // 64-bit operand is needed because 2 << 30 overflows an int.
  ASSERT_EQ(::ftruncate(fd, std::int64_t{2} << 30), 0);
  ::close(fd);
  EXPECT_NE(importErrorOf([&] { importSpectrum(sparse, {}); }).find("is too large"),
            std::string::npos);
  EXPECT_NE(
      importErrorOf([&] { importSpectrum(dir.path("missing.fits"), {}); }).find("No such file"),
      std::string::npos);
  // A folder can be opened for reading on POSIX systems, so it needs a refusal of its own rather
  // than a failed open.
  EXPECT_NE(importErrorOf([&] { importSpectrum(dir.root().string(), {}); }).find("is a folder"),
            std::string::npos);
}

}  // namespace
}  // namespace kora::interchange::testing
