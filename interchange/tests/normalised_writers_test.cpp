// The normalised spectrum written out and read back through kora-import's
// reader: for every wavelength solution the same wavelengths come back for
// the pixels written (whole image, a range, a row of a 2-D image), tables
// keep their wavelength column, text reads back to the same doubles; every
// FITS output passes fitsverify. The output's form as its name and --format
// choose it.
#include "interchange/normalising/normalised_writers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "interchange/continuum/anchor_curve.h"
#include "interchange/continuum/anchor_file.h"
#include "interchange/errors/errors.h"
#include "interchange/fits/fits_file.h"
#include "interchange/normalising/normalise.h"
#include "interchange/tests/fixtures.h"

namespace kora::interchange::testing {
namespace {

// Used for the pixel set aside, for an anchor error that is unknown and for the values a measured
// anchor loses on reading. NaN is unequal to itself, so tests compare it through
// expectSameDoubles, not with a bare EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Positive over every wavelength below; none of them exact in binary.
const fit::FitCoefficients kContinuum{1.0 / 3, 0.1, -1e-3, 2.5e-6};

// Keeps the imported input and the in-memory result beside the output's path, so a test can hold
// what it reads back against the exact doubles that were written. The tests that fill it by hand
// leave path empty.
struct Written {
  ImportedSpectrum input;
  NormalisedSpectrum normalised;
  std::string path;
};

// The FITS file written through a descriptor, as kora-normalise writes it.
std::string fitsThroughDescriptor(const TempDir& dir, const Written& w,
                                  const ContinuumRecord& continuum = kContinuum) {
  const std::string path = dir.path("out-descriptor.fits");
  // O_EXCL below refuses a name that exists, and a test may call normaliseTo twice in one TempDir,
  // so the file of the earlier call has to go first.
  std::remove(path.c_str());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  EXPECT_GE(fd, 0) << path;
  FitsFile file = FitsFile::createOnDescriptor(w.input.file, fd);
  writeNormalisedFits(file, w.normalised, w.input, continuum);
  // The FITS file is closed while the descriptor is still open, so what it has buffered can reach
  // the disk. The descriptor stays the caller's to close, and the bytes are read back only after
  // both.
  file.close();
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the whole path a test needs: import, division by kContinuum over the points in range,
// formatting in memory, and a file in dir. The output name is fixed, so a second call in the same
// dir overwrites the first one's file; check the first result before calling again.
Written normaliseTo(const TempDir& dir, const std::string& input, const ImportOptions& options,
                    bool fits) {
  Written w;
  w.input = importSpectrum(input, options);
  w.normalised = normaliseSpectrum(w.input.read, pointsInRange(w.input.read, options),
                                   polynomialContinuum(kContinuum));
  const std::string bytes = fits ? formatNormalisedFits(w.normalised, w.input, kContinuum)
                                 : formatNormalisedText(w.normalised, input, kContinuum);
  w.path = dir.write(fits ? "out.fits" : "out.txt", bytes);
  if (fits) {
    // The in-memory writer and the descriptor writer must give identical bytes, so the checks made
    // on w.path hold for both. Comparing inside EXPECT_TRUE keeps a failure from printing two
    // binary files.
    EXPECT_TRUE(fitsThroughDescriptor(dir, w) == bytes) << "written through a descriptor";
  }
  return w;
}

// Compares bit-exact values, without a tolerance, because the round trip promises the same
// doubles. A failed size check returns from this helper only; the calling test goes on.
void expectSameDoubles(const std::vector<double>& got, const std::vector<double>& want,
                       const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // A wanted NaN needs its own branch, since EXPECT_EQ would fail on two NaNs. A NaN that comes
    // back where a number was wanted still fails in the other branch.
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " " << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << what << " " << i;
    }
  }
}

void expectFitsverifyAccepts(const std::string& path) {
  // With -e fitsverify reports errors only, so a warning does not fail the test. The exit status
  // is all that is looked at; a missing program gives a nonzero one too.
  const std::string command = "fitsverify -q -e '" + path + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0)
      << "fitsverify refuses " << path << " (or is not installed)";
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One wavelength solution as header cards. The shape lists the pixels along a row first and the
// number of rows second, so {40, 3} is three rows of 40; row counts from 1.
struct ImageCase {
  const char* name;
  std::vector<std::string> cards;
  std::vector<std::int64_t> shape;
  int row = 1;
  bool ranged = false;  // the middle of the row only
};

const ImageCase kImages[] = {
    {"linear", {numberCard("CRVAL1", 4000.25), numberCard("CDELT1", 0.3)}, {40}},
    {"linearRangeMovesTheReferencePixel",
     {numberCard("CRVAL1", 4000.25), numberCard("CD1_1", 0.3), numberCard("CRPIX1", 7.5)},
     {40},
     1,
     true},
    {"logLinearDcFlag",
     {textCard("CTYPE1", "LINEAR"), numberCard("DC-FLAG", 1), numberCard("CRVAL1", 3.6),
      numberCard("CDELT1", 1e-4)},
     {40},
     1,
     true},
    {"logLinearDcFlagInNanometres",
     {numberCard("DC-FLAG", 1), textCard("CUNIT1", "nm"), numberCard("CRVAL1", 2.6),
      numberCard("CDELT1", 1e-4)},
     {40}},
    {"sdssCoefficientsRowTwoAndRange",
     {numberCard("COEFF0", 3.5797), numberCard("COEFF1", 1e-4), numberCard("CRVAL1", 3.5797),
      numberCard("CD1_1", 1e-4)},
     {40, 3},
     2,
     true},
    {"wcsWaveInMetres",
     {textCard("CTYPE1", "WAVE"), numberCard("CRVAL1", 5.5e-7), numberCard("CDELT1", 1.3e-11),
      numberCard("CRPIX1", 3)},
     {40}},
    {"wcsAwavLogInNanometresRange",
     {textCard("CTYPE1", "AWAV-LOG"), textCard("CUNIT1", "nm"), numberCard("CRVAL1", 500.1),
      numberCard("CDELT1", 0.013), numberCard("CRPIX1", 1)},
     {40},
     1,
     true},
    {"multispecChebyshevSecondLineWithLtv",
     plus(multispecCards(
              "spec1 = \"1 1 0 4000 1 40 0 1 40\" spec2 = \"2 2 2 4000 1 40 0.0001 1 40 1 0 "
              "1 3 1 40 5000 30 0.5\""),
          {numberCard("LTV1", -2), numberCard("LTM1_1", 1)}),
     {40, 2},
     2,
     true},
    {"multispecLogLinear", multispecCards("spec1 = \"1 1 1 3.6 0.0001 40 0 1 40\""), {40}},
};

class ImageRoundTrip : public ::testing::TestWithParam<ImageCase> {};

// Writes one row of the image, or a stretch of it, and reads the result twice, as the primary
// image by its header keywords and as the table by its columns. Both must give the wavelengths the
// normalisation held in memory; the headers of the two HDUs are checked after that.
TEST_P(ImageRoundTrip, TheImporterReadsTheSameWavelengthsBack) {
  const ImageCase& c = GetParam();
  TempDir dir;
  std::int64_t count = 1;
  for (const auto n : c.shape)
    count *= n;
  std::vector<double> flux = ramp(static_cast<std::size_t>(count), 100);
  // Pixel 6 of every row is set aside, and kept as NaN.
  for (std::size_t at = 5; at < flux.size(); at += 40)
    flux[at] = kNaN;
  // The image is stored as 64-bit floats (-64), so the NaN pixels can stand in the data as they
  // are, without a BLANK value.
  const auto input = writeImageFile(dir, "in.fits", {-64, c.shape, flux, c.cards, {}});
  ImportOptions options;
  options.row = c.row;
  if (c.ranged) {
    // The range is taken from the imported wavelengths themselves, whatever the solution. Both
    // ends are included, so indices 3 to 30 give 28 points, and index 5, the NaN, stays inside.
    // The min and max keep the range valid for a row that runs downwards.
    const auto whole = importSpectrum(input, options).read.wavelength;
    options.rangeLow = std::min(whole[3], whole[30]);
    options.rangeHigh = std::max(whole[3], whole[30]);
  }
  const Written w = normaliseTo(dir, input, options, true);
  const NormalisedSpectrum& n = w.normalised;
  ASSERT_EQ(n.size(), c.ranged ? 28u : 40u);
  // A 2-D image has a NaN in each row, but only the chosen row is read, so one is counted.
  EXPECT_EQ(n.setAside.notFinite, 1);

  // The primary image: the pixels written, with the wavelengths they had.
  const auto image = importSpectrum(w.path, {});
  EXPECT_EQ(image.hdu, 0);
  // In a ranged case the first pixel written is not the first of the input, so the output's header
  // has to allow for the shift. With CRVAL1 4000.25, a step of 0.3 and CRPIX1 7.5, input pixel 4
  // lies at 4000.25 - 3.5 * 0.3 = 3999.2, and must still read so as pixel 1.
  expectSameDoubles(image.read.wavelength, n.wavelength, "image wavelengths");
  expectSameDoubles(image.read.flux, n.normalised, "image flux");
  // The table beside it, for readers that know no IRAF or SDSS keywords.
  ImportOptions table;
  table.hduName = "NORMALISED";
  const auto columns = importSpectrum(w.path, table);
  EXPECT_EQ(columns.waveColumn, "WAVELENGTH");
  expectSameDoubles(columns.read.wavelength, n.wavelength, "table wavelengths");
  expectSameDoubles(columns.read.flux, n.normalised, "table flux");

  FitsFile file = FitsFile::openDisk(w.path);
  // Image and table each carry the continuum's coefficients and a history card, so either can be
  // understood alone. The coefficients are compared exactly: a header stores them as text, and 1/3
  // comes back the same only if enough digits were written.
  for (const int hdu : {0, 1}) {
    file.moveTo(hdu);
    EXPECT_EQ(file.keyDouble("KORA_A"), kContinuum.A);
    EXPECT_EQ(file.keyDouble("KORA_B"), kContinuum.B);
    EXPECT_EQ(file.keyDouble("KORA_C"), kContinuum.C);
    EXPECT_EQ(file.keyDouble("KORA_D"), kContinuum.D);
    bool history = false;
    for (const auto& card : file.cards())
      history |= card.rfind("HISTORY kora-normalise", 0) == 0;
    EXPECT_TRUE(history) << "HDU " << hdu;
  }
  file.moveTo(0);
  // The flux was compared exactly above, which needs an output of doubles; a narrower type would
  // round it.
  EXPECT_EQ(file.keyDouble("BITPIX"), -64);
  // A log10 CRVAL1 beside a CUNIT1 reads as a wavelength in that unit.
  if (file.hasKey("DC-FLAG") && file.keyDouble("DC-FLAG") == 1) {
    EXPECT_FALSE(file.hasKey("CUNIT1"));
  }
  // BSCALE and BZERO would make a reader rescale the stored values, and BLANK belongs to integer
  // images only.
  for (const char* key : {"BSCALE", "BZERO", "BLANK"})
    EXPECT_FALSE(file.hasKey(key)) << key;
  expectFitsverifyAccepts(w.path);
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Normalised, ImageRoundTrip, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

// A table with an empty primary HDU before it.
std::string writeTable(const TempDir& dir, const std::vector<std::string>& names,
                       const std::vector<std::string>& units,
                       const std::vector<std::vector<double>>& columns) {
  // The name is fixed and one test writes two tables into the same folder, so the earlier file is
  // removed before the new one is created.
  std::remove(dir.path("in.fits").c_str());
  FitsFile file = FitsFile::create(dir.path("in.fits"));
  // In a FITS file a table is an extension and cannot come first, so an image without axes takes
  // the primary place.
  file.createImage(8, {});
  file.createBinaryTable("SPEC", names, std::vector<std::string>(names.size(), "1D"), units);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // Columns and rows count from 1 in FITS, hence the + 1 on the vector's index. The names, units
    // and columns given must run in parallel.
    file.writeColumn(static_cast<int>(c) + 1, 1, columns[c]);
  }
  file.close();
  return dir.path("in.fits");
}

TEST(TableRoundTrip, TheWavelengthColumnKeepsItsNameAndUnitWhenInAngstrom) {
  TempDir dir;
  // Descending, as read: the order is kept; the error is carried through.
  const auto input = writeTable(dir, {"Lambda", "Flux", "Sigma"}, {"Angstroms", "", ""},
                                {{5003.3, 5002.2, 5001.1}, {3, kNaN, 1}, {0.3, 0.2, 0.1}});
  const Written w = normaliseTo(dir, input, {}, true);
  const auto back = importSpectrum(w.path, {});
  // Only the wavelength column keeps the input's name; Flux and Sigma come out as FLUX and ERROR.
  // The unit below keeps the input's spelling too.
  EXPECT_EQ(back.description, "HDU 1 (NORMALISED), columns Lambda,FLUX,ERROR");
  EXPECT_EQ(back.waveUnit, "Angstroms");
  // The row whose flux is NaN stays in the table with its wavelength, unlike in the text form,
  // where such a point is left out.
  expectSameDoubles(back.read.wavelength, {5003.3, 5002.2, 5001.1}, "wavelengths");
  expectSameDoubles(back.read.flux, w.normalised.normalised, "flux");
  expectSameDoubles(back.read.error, w.normalised.error, "error");
  // The error is divided by the continuum at its own point. At 5001.1 the continuum is about
  // 0.8087, so 0.1 becomes about 0.1236; the exact comparison asks for that one division and no
  // other rounding.
  EXPECT_EQ(w.normalised.error[2], 0.1 / w.normalised.continuum[2]);
  expectFitsverifyAccepts(w.path);

  // Nanometres are written as WAVELENGTH in Angstrom: dividing back could
  // change a last digit.
  const auto nm = writeTable(dir, {"WAVE", "FLUX"}, {"nm", ""}, {{500.1, 500.2}, {1, 2}});
  // This overwrites the output that w.path names, so everything about the first table has to be
  // checked before this line.
  const Written v = normaliseTo(dir, nm, {}, true);
  const auto again = importSpectrum(v.path, {});
  EXPECT_EQ(again.waveColumn, "WAVELENGTH");
  EXPECT_EQ(again.waveUnit, "Angstrom");
  expectSameDoubles(again.read.wavelength, v.normalised.wavelength, "wavelengths in Angstrom");
}

// Of four points two are written. The second has a NaN flux, and at -10000 (x = -10) the continuum
// is 0.3333 - 1 - 0.1 - 0.0025, about -0.77, which cannot be divided by.
TEST(TextRoundTrip, ShortestNumbersReadBackAndSetAsidePointsAreLeftOut) {
  TempDir dir;
  const auto input = dir.write("in.txt",
                               "# w f e\n"
                               "4000.1 0.1 0.01\n"
                               "4000.2 nan 0.01\n"
                               "4000.3 0.30000000000000004 0.02\n"
                               "-10000 1 0.1\n");  // c < 0 there
  ImportOptions options;
  options.waveColumn = ColumnRef{"", 1};
  options.fluxColumn = ColumnRef{"", 2};
  options.errorColumn = ColumnRef{"", 3};
  const Written w = normaliseTo(dir, input, options, false);
  // The vectors still hold all four points, the set-aside ones included; only the count and the
  // output leave them out. That is why the expected values below are taken from indices 0 and 2.
  EXPECT_EQ(w.normalised.written(), 2);
  const std::string text = dir.read("out.txt");
  // Everything before the first data line is compared, so a header line added, dropped or
  // reordered fails here. The coefficients show the shortest form that reads back to the same
  // double, such as 0.3333333333333333 for 1/3.
  EXPECT_EQ(text.substr(0, text.find("\n4000.1")),
            "# kora-normalise: " + input +
                " divided by its continuum\n"
                "# continuum = A + B*x + C*x^2 + D*x^3, x = wavelength / 1000\n"
                "# A = 0.3333333333333333\n"
                "# B = 0.1\n"
                "# C = -0.001\n"
                "# D = 2.5e-06\n"
                "# columns: wavelength (Angstrom), normalised flux, continuum, normalised error");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Reads any output column through the importer by asking for it as the flux, with column 1 as
  // the wavelength. The columns compared are thus parsed as a user's file would be.
  const auto column = [&](int n) {
    ImportOptions o;
    o.waveColumn = ColumnRef{"", 1};
    o.fluxColumn = ColumnRef{"", n};
    return importSpectrum(w.path, o).read.flux;
  };
  const NormalisedSpectrum& n = w.normalised;
  expectSameDoubles(column(2), {n.normalised[0], n.normalised[2]}, "normalised");
  expectSameDoubles(column(3), {n.continuum[0], n.continuum[2]}, "continuum");
  expectSameDoubles(column(4), {n.error[0], n.error[2]}, "error");
  // With default options the importer must also find the columns unaided, past the comment lines
  // of the header.
  expectSameDoubles(importSpectrum(w.path, {}).read.wavelength, {4000.1, 4000.3}, "wavelengths");
}

// The input's name goes into a header line of both forms; a hostile byte in
// it is shown, as in every message, and cannot break the line.
TEST(TextRoundTrip, TheInputsNameShowsItsHostileBytes) {
  NormalisedSpectrum n;
  n.wavelength = {4000};
  n.flux = n.normalised = n.continuum = {1};
  // The newline would end the header line early, and \xE9 alone is not valid UTF-8. The backslash
  // is escaped as well, so a name that really contains the characters \x0A cannot be mistaken for
  // one with a newline.
  const std::string text = formatNormalisedText(n, "a\nb\\c\xE9.txt", kContinuum);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "# kora-normalise: a\\x0Ab\\x5Cc\\xE9.txt divided by its continuum");
}

// The flag image picks the input: a 40-pixel image without errors, or a three-row table with an
// error column.
struct AnchorCase {
  const char* name;
  bool image;
  Anchors anchors;
};

// A continuum through anchors: KORA_CTY = 'ANCHORS' in both headers, the
// table ANCHORS after NORMALISED, read back as --anchors reads it (given
// heights kept, measured ones cleared to be measured again); fitsverify
// accepts it, from an image and from a table, with errors and without.
TEST(AnchorsTable, ComesAfterTheNormalisedTableAndReadsBackAsAnchors) {
  // {wavelength, height, error, measured}: a measured anchor as measurement
  // leaves it.
  const AnchorCase cases[] = {
      {"an image, three anchors, one error unknown",
       true,
       {{4001, 102, 0.5, false}, {4005.5, 117, 0.25, true}, {4010, 132, kNaN, false}}},
      {"a table, six anchors (Akima), every error known",
       false,
       {{5001.2, 1.5, 0.01, true},
        {5001.5, 1.6, 0, false},
        {5002, 1.7, 0.02, true},
        {5002.4, 1.4, 0.01, false},
        {5002.8, 1.3, 0.03, true},
        {5003.2, 1.35, 0.01, true}}},
      {"a table, five anchors, no error",
       false,
       {{5001.1, 1.5, kNaN, false},
        {5001.5, 1.6, kNaN, false},
        {5002, 1.7, kNaN, false},
        {5002.4, 1.4, kNaN, false},
        {5003.3, 1.3, kNaN, false}}},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input =
        c.image ? writeImageFile(dir, "in.fits",
                                 {-64,
                                  {40},
                                  ramp(40, 100),
                                  {numberCard("CRVAL1", 4000.25), numberCard("CDELT1", 0.3)},
                                  {}})
                : writeTable(dir, {"WAVE", "FLUX", "ERR"}, {"Angstrom", "", ""},
                             {{5001.1, 5002.2, 5003.3}, {1, 2, 3}, {0.1, 0.1, 0.1}});
    Written w;
    w.input = importSpectrum(input, {});
    // The model's functions hold this curve by reference, so it must live until normaliseSpectrum
    // has returned.
    const AnchorCurve curve(c.anchors);
    ContinuumModel model;
    model.value = [&curve](double x) { return curve(x); };
    // Without any error the model's error function stays unset, so a continuum of unknown error
    // can be told from one whose error is a number.
    if (curve.hasError())
      model.error = [&curve](double x) { return curve.error(x); };
    w.normalised = normaliseSpectrum(w.input.read, pointsInRange(w.input.read, {}), model);
    // The record joins the coefficients to the anchors. Where a test passes plain kContinuum
    // instead, it converts to a record without anchors, and the output has no ANCHORS table.
    const ContinuumRecord record(curve.coefficients(), c.anchors);
    const std::string bytes = formatNormalisedFits(w.normalised, w.input, record);
    EXPECT_TRUE(fitsThroughDescriptor(dir, w, record) == bytes) << "written through a descriptor";
    const std::string path = dir.write("out.fits", bytes);
    expectFitsverifyAccepts(path);

    FitsFile file = FitsFile::openDisk(path);
    // The primary image, NORMALISED and ANCHORS. This is an ASSERT because the moves to HDU 1 and
    // 2 below rely on it.
    ASSERT_EQ(file.hduCount(), 3);
    for (const int hdu : {0, 1}) {
      file.moveTo(hdu);
      EXPECT_EQ(file.keyString("KORA_CTY"), "ANCHORS");
      // A cubic has four coefficients and can pass through at most four given points in general.
      // So the case of three anchors has KORA_A, while those of five and six do not.
      EXPECT_EQ(file.hasKey("KORA_A"), c.anchors.size() <= 4);
    }
    file.moveTo(2);
    EXPECT_EQ(file.hduKind(), HduKind::BinaryTable);
    EXPECT_EQ(file.extensionName(), "ANCHORS");
    const std::vector<FitsColumn> columns = file.columns();
    ASSERT_EQ(columns.size(), 4u);
    const char* names[] = {"WAVELENGTH", "HEIGHT", "ERROR", "MEASURED"};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(columns[i].name, names[i]);
      EXPECT_EQ(columns[i].kind, i == 3 ? ColumnKind::Logical : ColumnKind::Number);
      EXPECT_EQ(columns[i].repeat, 1);
    }
    EXPECT_EQ(columns[0].unit, "Angstrom");
    const auto rows = static_cast<std::int64_t>(c.anchors.size());
    ASSERT_EQ(file.rowCount(), rows);
    std::vector<double> wavelength, height, error;
    for (const Anchor& a : c.anchors) {
      wavelength.push_back(a.wavelength);
      height.push_back(a.height);
      error.push_back(a.error);
    }
    // The table itself stores measured heights and errors as they were; they are cleared only when
    // readAnchorTable reads it. The anchor at 4005.5 is stored as 117 and 0.25, and comes back
    // below as NaN and NaN.
    expectSameDoubles(file.readColumn(1, 1, rows), wavelength, "WAVELENGTH");
    expectSameDoubles(file.readColumn(2, 1, rows), height, "HEIGHT");
    expectSameDoubles(file.readColumn(3, 1, rows), error, "ERROR");
    // A logical cell in FITS may also be undefined, so the values are optional, and an empty one
    // does not pass for false.
    const auto measured = file.readLogicalColumn(4, 1, rows);
    for (std::size_t i = 0; i < c.anchors.size(); ++i)
      EXPECT_EQ(measured[i], std::optional<bool>(c.anchors[i].measured)) << i;

    const Anchors back = readAnchorTable(bytes, "out.fits");
    ASSERT_EQ(back.size(), c.anchors.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
      const Anchor& a = c.anchors[i];
      EXPECT_EQ(back[i].wavelength, a.wavelength);
      EXPECT_EQ(back[i].measured, a.measured);
      expectSameDoubles({back[i].height, back[i].error},
                        {a.measured ? kNaN : a.height, a.measured ? kNaN : a.error},
                        "height and error");
    }

    std::size_t measuredCount = 0;
    for (const Anchor& a : c.anchors)
      measuredCount += a.measured ? 1 : 0;
    const std::string told = std::to_string(c.anchors.size()) + " anchors (" +
                             std::to_string(measuredCount) + " measured)";
    const std::string text = formatNormalisedText(w.normalised, input, record);
    // The second line starts just after the first newline and is compared with its own newline, so
    // nothing may follow the count. The first case reads "3 anchors (1 measured)", the second "6
    // anchors (4 measured)".
    const std::size_t second = text.find('\n') + 1;
    EXPECT_EQ(text.substr(second, text.find('\n', second) + 1 - second),
              "# continuum through " + told + "\n");
  }
}

// A write the system refuses (here /dev/full: no space left) is told in the
// system's words beside cfitsio's own, and only for that write.
TEST(FitsThroughDescriptor, AFullDiskIsToldInTheSystemsWords) {
  // On Linux this device opens normally and then fails each write with ENOSPC, so the failure
  // comes while writing and not on opening.
  const int fd = ::open("/dev/full", O_RDWR);
  if (fd < 0)
    GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  Written w;
  w.input =
      importSpectrum(writeImageFile(dir, "in.fits",
                                    {-64,
                                     {4000},
                                     ramp(4000, 100),
                                     {numberCard("CRVAL1", 4000.25), numberCard("CDELT1", 0.3)},
                                     {}}),
                     {});
  w.normalised = normaliseSpectrum(w.input.read, pointsInRange(w.input.read, {}),
                                   polynomialContinuum(kContinuum));
  std::string told;
  // Data may be held back until the file is closed, so the close is inside the try as well. The
  // FitsFile is destroyed on leaving the block, before its descriptor is closed.
  try {
    FitsFile file = FitsFile::createOnDescriptor("full.fits", fd);
    writeNormalisedFits(file, w.normalised, w.input, kContinuum);
    file.close();
  } catch (const std::exception& e) {
    told = e.what();
  }
  ::close(fd);
  EXPECT_NE(told.find("full.fits"), std::string::npos) << told;
  EXPECT_NE(told.find("No space left on device"), std::string::npos) << told;

  // The file's closing fails too, unreported; a later failure elsewhere is
  // told in its own words, not those.
  std::string later;
  // 2880 bytes is one whole FITS block, so the file has a valid length but no header. The refusal
  // must come from its contents, not from an error left over from the full disk.
  try {
    FitsFile::openDisk(dir.write("not.fits", std::string(2880, 'x')));
  } catch (const std::exception& e) {
    later = e.what();
  }
  // Without this the next check would also pass if nothing had been thrown.
  EXPECT_FALSE(later.empty());
  EXPECT_EQ(later.find("No space left on device"), std::string::npos) << later;
}

// Without anchors there is no ANCHORS table and no KORA_CTY.
TEST(AnchorsTable, IsNotWrittenForTheCoefficientFilesContinuum) {
  TempDir dir;
  const auto input = writeTable(dir, {"WAVE", "FLUX"}, {"", ""}, {{5001, 5002}, {1, 2}});
  const Written w = normaliseTo(dir, input, {}, true);
  FitsFile file = FitsFile::openDisk(w.path);
  EXPECT_EQ(file.hduCount(), 2);
  for (const int hdu : {0, 1}) {
    file.moveTo(hdu);
    EXPECT_FALSE(file.hasKey("KORA_CTY"));
  }
}

// An empty optional means the option was not given.
struct FormCase {
  std::optional<std::string> output, format;
  bool fitsInput;
  const char* form;  // "fits", "text", or the start of the usage error
};

TEST(OutputForm, TheNamesEndingDecidesUnlessFormatSaysTheSame) {
  // Only the last ending counts: out.fits.gz ends in .gz and names no form, and a bare "fits" has
  // no ending at all, so both fall back to the input's form.
  const FormCase cases[] = {
      // No name, or one that names no form: --format, else the input's.
      {{}, {}, true, "fits"},
      {{}, {}, false, "text"},
      {{}, "fits", false, "fits"},
      {"out.norm", {}, true, "fits"},
      {"out.norm", "text", true, "text"},
      {"fits", {}, false, "text"},
      {"out.fits.gz", {}, false, "text"},
      // The ending, in any case, over the input's form.
      {"x.fits", {}, false, "fits"},
      {"x.FIT", {}, false, "fits"},
      {"dir/x.fts", {}, false, "fits"},
      {"y.txt", {}, true, "text"},
      {"y.Dat", {}, true, "text"},
      {"y.csv", {}, true, "text"},
      {"y.txt", "text", true, "text"},
      {"x.fits", "fits", false, "fits"},
      // Standard output takes text only.
      {"-", {}, true, "text"},
      {"-", "text", true, "text"},
      {"-", "fits", false, "--output - writes text to standard output; FITS goes to a file"},
      {"x.fits", "text", false,
       "--format text contradicts --output x.fits (a .fits name means FITS): leave out --format, "
       "or end the name in .txt, .dat or .csv"},
      {"y.CSV", "fits", true,
       "--format fits contradicts --output y.CSV (a .csv name means text): leave out --format, "
       "or end the name in .fits, .fit or .fts"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.output.value_or("(none)") + " " + c.format.value_or("(none)"));
    std::string form;
    // The answer and the usage error end up in one string, so a single table can hold both kinds
    // of case.
    try {
      form = normalisedOutputIsFits(c.output, c.format, c.fitsInput) ? "fits" : "text";
    } catch (const UsageError& e) {
      form = e.what();
    }
    // Only the start is compared, so a case may give just the beginning of a message. A shorter
    // result does not match.
    EXPECT_EQ(form.substr(0, std::string(c.form).size()), c.form) << form;
  }
}

}  // namespace
}  // namespace kora::interchange::testing
