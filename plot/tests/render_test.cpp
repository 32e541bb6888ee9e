/*
 * Exercises whole renders against real bitmap and data files in a temporary folder, along with the
 * flux labels and the column map on their own. The fixture holds the objects a RenderContext
 * refers to, so each render changes state that the tests can inspect afterwards. A start-up helper
 * writes the spectrum, loads it to learn MaxFlux and renders with that value. Tests then compare
 * pixels, tables and scale fields with numbers worked out from the axis geometry. The failure
 * tests rely on the order of steps inside a render: they check which results were already stored
 * and which are still those of the previous render.
 */
#include "plot/render.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "spectrum/tests/test_support.h"

namespace kora::plot {
namespace {

using platform::clBlack;
using platform::clWhite;
using platform::Picture;
using platform::TColor;
using testing::failureOf;
using testing::TempFolder;

// Widths count characters, the decimal point included. 400 / 210 is cut to "1.90476190", whose
// trailing zero shows that the finished text is cut, not the number rounded to fewer digits.
TEST(FluxLabelTest, LabelsFromVDownToExactlyZero) {
  const struct {
    const char* name;
    double v;
    std::size_t width;
    std::array<std::string, kFluxTickCount> texts;
  } cases[] = {
      {"tenthsOfTwo",
       2,
       kAbsoluteLabelWidth,
       {"2", "1.8", "1.6", "1.4", "1.2", "1", "0.8", "0.6", "0.4", "0.2", "0"}},
      {"fractionalFullScale",
       1234.5678,
       kAbsoluteLabelWidth,
       {"1234.5678", "1111.11102", "987.65424", "864.19746", "740.74068", "617.2839", "493.82712",
        "370.37034", "246.91356", "123.45678", "0"}},
      {"relativeCutToTen",
       400.0 / 210,
       kRelativeLabelWidth,
       {"1.90476190", "1.71428571", "1.52380952", "1.33333333", "1.14285714", "0.95238095",
        "0.76190476", "0.57142857", "0.38095238", "0.19047619", "0"}},
      // Unrounded, the step would make the ninth label end in ...186.
      {"stepRoundedToDoubleFirst",
       4.5670275480609277,
       kAbsoluteLabelWidth,
       {"4.56702754806093", "4.11032479325483", "3.65362203844874", "3.19691928364265",
        "2.74021652883656", "2.28351377403046", "1.82681101922437", "1.37010826441828",
        "0.913405509612185", "0.456702754806093", "0"}},
      {"zeroScale",
       0,
       kRelativeLabelWidth,
       {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FluxLabelTexts(c.v, c.width), c.texts) << c.name;
  // With room for 20 characters the same value shows in full: 15 significant digits with the
  // trailing zero dropped, which leaves 15 characters.
  EXPECT_EQ(FluxLabelTexts(400.0 / 210, kAbsoluteLabelWidth)[0], "1.9047619047619");
}

// A run of columns from..to holding one line number.
struct ColumnRun {
  // Both ends are inclusive, and the runs of each case together cover columns 1..1000, so no
  // mapped column goes unchecked.
  int from, to, line;
};

TEST(ColumnMapTest, EveryColumnGetsTheLineOfItsPointOrTheOneBefore) {
  const struct {
    const char* name;
    std::vector<std::int32_t> columns;  // XPix[1..]
    std::vector<ColumnRun> map;
  } cases[] = {
      {"laterPointWinsItsColumnAndGapTakesEarlier",
       {100, 100, 104},
       {{1, 99, 1}, {100, 103, 2}, {104, 1000, 3}}},
      {"onePointLeavesEveryColumnAtOne", {265}, {{1, 1000, 1}}},
      {"neighbouringColumnsLeaveNoGap",
       {100, 101, 102},
       {{1, 100, 1}, {101, 101, 2}, {102, 1000, 3}}},
      {"descendingPointOverwritesWithoutGap", {300, 200}, {{1, 199, 1}, {200, 1000, 2}}},
      {"pointsOutsideTheMapWriteNothingOutside", {-5, 500, 1005}, {{1, 499, 1}, {500, 1000, 2}}},
      {"extremeColumns", {INT32_MIN, INT32_MAX, 7}, {{1, 6, 1}, {7, 1000, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlotTables tables;
    // FillColumnMap expects a map already reset to 1; columns left of the first point keep that
    // value.
    tables.ColumnLine.fill(1);
    // Entry 0 is outside the map, so this marker reveals a write by a point or gap that starts
    // left of column 1.
    tables.ColumnLine[0] = -7;
    const int count = static_cast<int>(c.columns.size());
    // The case lists count from 0, while XPix counts from 1.
    for (int i = 1; i <= count; ++i)
      tables.XPix[i] = c.columns[i - 1];
    FillColumnMap(tables, count);
    EXPECT_EQ(tables.ColumnLine[0], -7);
    for (const ColumnRun& run : c.map) {
      for (int column = run.from; column <= run.to; ++column)
        ASSERT_EQ(tables.ColumnLine[column], run.line) << "column " << column;
    }
  }
}

// A copy of a picture's pixels, to compare a picture with a later one.
class Pixels {
 public:
  // Colours are stored row by row, the order that the index y * width + x in pixel() depends on.
  // The copy stays unchanged when the picture is drawn on again.
  explicit Pixels(const Picture& picture) : width_(picture.width()), height_(picture.height()) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        colors_.push_back(picture.pixel(x, y));
  }
  int width() const { return width_; }
  int height() const { return height_; }
  TColor pixel(int x, int y) const { return colors_.at(static_cast<std::size_t>(y * width_ + x)); }
  bool operator==(const Pixels&) const = default;

 private:
  // The defaulted comparison covers both dimensions as well as the colours, so pictures of
  // different shape with the same number of pixels are unequal.
  int width_, height_;
  std::vector<TColor> colors_;
};

// The state a render works on, as the window module owns it, over a fresh
// fixed folder with an 800 x 480 background in a colour of its own.
class RenderTest : public ::testing::Test {
 protected:
  // The background must be written before it is loaded. Its colour is read back through Picture so
  // that later comparisons use the same TColor form as the pixels they test.
  RenderTest() {
    spectrum::ReserveLineBuffer(Spectrum);
    writeBackground();
    Background.loadFromFile(kBackgroundImage);
    backgroundColor = Background.pixel(0, 0);
  }

  // The fixed background path resolves into the temporary folder, so the file written here is the
  // one a render opens. It is a separate method because the failure test must restore the file
  // after removing or spoiling it.
  void writeBackground() {
    QImage image(800, 480, QImage::Format_RGB888);
    image.fill(QColor(200, 220, 240));
    image.save(QString::fromStdString(folder.path("initialBMP.bmp")), "BMP");
  }

  // The start-up sequence: a load to learn MaxFlux, then AbsoluteScale(MaxFlux).
  void startUp(std::string_view file) {
    // The explicit load supplies the MaxFlux passed as v. AbsoluteScale then loads the file again
    // and divides its fluxes by that value, so the largest flux becomes 1 and reaches the top row.
    folder.write("F.txt", file);
    spectrum::LoadSpectrum(Spectrum, Crop, DataFile, std::nullopt);
    AbsoluteScale(context, Spectrum.MaxFlux);
  }

  // Reads the saved file back instead of looking at Image, so a snapshot that was not written or
  // differs from the picture is noticed.
  static Pixels snapshot() {
    Picture picture;
    picture.loadFromFile(kPlotSnapshot);
    return Pixels(picture);
  }

  void expectColumnLineAllOne() const {
    for (int c = 1; c <= kColumnCount; ++c)
      ASSERT_EQ(Tables.ColumnLine[c], 1) << c;
  }

  // Declared first, so the folder exists before the constructor body writes to it and outlives the
  // other members on destruction.
  TempFolder folder;
  Picture Background;
  TColor backgroundColor = 0;
  spectrum::SpectrumTable Spectrum;
  spectrum::CropRange Crop;
  textio::TextFile DataFile;
  PlotScale Scale;
  PlotTables Tables;
  Picture Image;
  // Holds references to the members above, so a render through it updates the very objects the
  // tests read.
  RenderContext context{Spectrum, Crop, DataFile, Scale, Tables, Image};
};

// 40 points from 4012.3 to 4987.6, fluxes 1 to 2 so the curve stays in rows 10..210.
std::string risingSpectrum() {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    // The regular step would end at 4987.3, which maps to column 780; the explicit last value
    // 4987.6 maps to 781. The fluxes cycle through 1, 1.25, 1.5, 1.75 and 2, so only the
    // wavelengths rise throughout.
    const double w = i == 39 ? 4987.6 : 4012.3 + 25 * i;
    text += std::to_string(w) + "\t" + std::to_string(1 + (i % 5) / 4.0) + "\r\n";
  }
  return text;
}

TEST_F(RenderTest, StartUpDrawsFrameTicksLabelsAndCurveAndSavesTheSnapshot) {
  startUp(risingSpectrum());
  const Pixels saved = snapshot();
  ASSERT_EQ(saved.width(), 800);
  ASSERT_EQ(saved.height(), 480);
  // The snapshot is the finished plot, identical to the picture left in Image.
  EXPECT_EQ(saved, Pixels(Image));

  EXPECT_EQ(Scale.FullScale, 2);
  EXPECT_EQ(Scale.FirstTickLabel, 4000);
  EXPECT_EQ(Scale.LastTickLabel, 5000);
  EXPECT_EQ(Scale.LastTickX, 790);
  EXPECT_EQ(Scale.AxisWidthPx, 750);
  EXPECT_EQ(Scale.WavelengthSpan, 1000);

  // The frame's right side is column 799, the last one of the image, and not the last tick's
  // column 790.
  for (int y = 10; y <= 410; ++y) {
    ASSERT_EQ(saved.pixel(40, y), clBlack) << y;
    ASSERT_EQ(saved.pixel(799, y), clBlack) << y;
  }
  for (int x = 40; x <= 799; ++x) {
    ASSERT_EQ(saved.pixel(x, 10), clBlack) << x;
    ASSERT_EQ(saved.pixel(x, 410), clBlack) << x;
  }
  // Below the curve the inside of the frame is white; outside it the
  // background shows.
  for (int y = 211; y <= 409; ++y)
    for (int x = 41; x <= 798; ++x)
      ASSERT_EQ(saved.pixel(x, y), clWhite) << x << "," << y;
  EXPECT_EQ(saved.pixel(5, 470), backgroundColor);
  EXPECT_EQ(saved.pixel(795, 5), backgroundColor);

  // Ten intervals of 75 pixels put the ticks at 40, 115 and so on up to 790. Each reaches ten rows
  // below the frame, and row 421 is already background.
  for (int k = 0; k <= 10; ++k) {
    const int c = 40 + 75 * k;
    for (int y = 411; y <= 420; ++y)
      ASSERT_EQ(saved.pixel(c, y), clBlack) << c << "," << y;
    EXPECT_EQ(saved.pixel(c, 421), backgroundColor) << c;
    // Halfway to the next tick nothing may be drawn. The last tick has no such point: 790 + 37
    // lies outside the 800-pixel image.
    if (k < 10) {
      EXPECT_EQ(saved.pixel(c + 37, 415), backgroundColor) << c;
    }
  }
  // Eleven flux ticks stand 40 rows apart, from row 10 for the full scale to row 410 for zero.
  for (int i = 0; i <= 10; ++i) {
    const int row = 10 + 40 * i;
    for (int x = 31; x <= 40; ++x)
      ASSERT_EQ(saved.pixel(x, row), clBlack) << x << "," << row;
    EXPECT_EQ(saved.pixel(30, row), backgroundColor) << row;
    // The label's cell is painted white with dark glyphs on it.
    bool white = false, dark = false;
    for (int y = row - 5; y < row + 5; ++y)
      for (int x = 1; x < 8; ++x) {
        white |= saved.pixel(x, y) == clWhite;
        // Anything neither white nor background counts as a glyph pixel, so the check does not
        // depend on the exact shade of the text.
        dark |= saved.pixel(x, y) != clWhite && saved.pixel(x, y) != backgroundColor;
      }
    EXPECT_TRUE(white && dark) << "label " << i;
  }

  // Every vertex but the last starts a segment and is drawn.
  for (int i = 1; i < Spectrum.PointCount; ++i)
    ASSERT_EQ(saved.pixel(Tables.XPix[i], Tables.YPix[i]), clBlack) << i;
  // The axis has 0.75 pixels per wavelength unit: 40 + 12.3 * 0.75 = 49.2 gives 49, and 40 + 987.6
  // * 0.75 = 780.7 gives 781.
  EXPECT_EQ(Tables.XPix[1], 49);
  EXPECT_EQ(Tables.XPix[40], 781);
  EXPECT_EQ(Tables.YPix[5], 10);  // the largest flux reaches the top
}

TEST_F(RenderTest, EveryColumnFindsALineOfTheFile) {
  startUp(risingSpectrum());
  const int count = Spectrum.PointCount;
  for (int c = 1; c <= kColumnCount; ++c) {
    // From the first point on, line numbers may not fall as the column grows; left of it only the
    // lower bound of 1 applies.
    ASSERT_GE(Tables.ColumnLine[c], c < Tables.XPix[1] ? 1 : Tables.ColumnLine[c - 1]) << c;
    ASSERT_LE(Tables.ColumnLine[c], count) << c;
  }
  EXPECT_EQ(Tables.ColumnLine[1], 1);
  EXPECT_EQ(Tables.ColumnLine[Tables.XPix[2]], 2);
  // The column just before the second point belongs to the gap and still refers to the first line.
  EXPECT_EQ(Tables.ColumnLine[Tables.XPix[2] - 1], 1);
  EXPECT_EQ(Tables.ColumnLine[1000], count);
}

TEST_F(RenderTest, RelativeScaleDividesByMaxFluxAndShowsV) {
  startUp(risingSpectrum());
  // A v of 0 is accepted here because the divisor is MaxFlux; v only becomes the full scale shown
  // by the labels.
  RelativeScale(context, 0);
  EXPECT_EQ(Scale.FullScale, 0);
  // The start-up render had already divided this flux to 1. Getting 1 again shows that the values
  // were reloaded as 2 before the division, since dividing the stored 1 by 2 would give 0.5.
  EXPECT_EQ(Spectrum.Flux[5], 1);
  EXPECT_EQ(Tables.YPix[5], 10);
  EXPECT_EQ(Tables.YPix[1], 210);
}

TEST_F(RenderTest, EachRenderShowsTheFileAsItIsNow) {
  startUp(risingSpectrum());
  const std::string before = folder.read("initialBMPX.bmp");
  folder.write("F.txt", "6563 1\r\n6580 3\r\n6600 2\r\n");
  // No separate load comes first: the render itself picks up the three new lines, and the point
  // count, crop end, axis and map all follow.
  AbsoluteScale(context, 3);
  EXPECT_EQ(Spectrum.PointCount, 3);
  EXPECT_EQ(Crop.CropEndLine, 3);
  EXPECT_EQ(Scale.FirstTickLabel, 6560);
  EXPECT_EQ(Scale.LastTickLabel, 6610);
  EXPECT_EQ(Tables.ColumnLine[1000], 3);
  EXPECT_NE(folder.read("initialBMPX.bmp"), before);
}

TEST_F(RenderTest, TicksBeyondTheBudgetShareTheFirstColumn) {
  // With step 200 the ticks run from index 0 to 5000001. Sharing 750 pixels among that many
  // intervals gives spacing 0, so the axis has no width and both points land in column 40, where
  // the later one wins.
  startUp("0 1\r\n1000000000 2\r\n");
  EXPECT_EQ(Scale.TickSpacingPx, 0);
  EXPECT_EQ(Scale.FirstTickLabel, 0);
  EXPECT_EQ(Scale.LastTickLabel, 1000000200);
  EXPECT_EQ(Scale.LastTickX, 40);
  EXPECT_EQ(Tables.XPix[2], 40);
  EXPECT_EQ(Tables.ColumnLine[39], 1);
  EXPECT_EQ(Tables.ColumnLine[40], 2);
}

// A render that fails before drawing keeps the picture and the snapshot of the
// render before it; the column map is already reset.
TEST_F(RenderTest, FailureBeforeDrawingKeepsPictureAndSnapshot) {
  enum class Background { kept, missing, invalid };
  // The cases fail at successive stages. A zero v or unreadable data stops in the load, before the
  // axis fields change. A bad background stops after the tick range and YPix are new. In the last
  // case the first and last wavelengths, 4000 and 4100, give a valid axis, and only the middle
  // point's column exceeds 32 bits.
  const struct {
    const char* name;
    const char* file;
    Background background;
    double v;
    std::string message;  // "@" stands for the file's host path
    const char* path;
    bool tickRangeNew;
    bool refusedLayout = false;  // the data span and tick range are new, of another file
  } cases[] = {
      {"zeroFullScale", "6563 1\r\n6600 2\r\n", Background::kept, 0, platform::kFloatDivideByZero,
       "", false},
      {"emptySpectrum", "", Background::kept, 1, "No data lines in @", "F.txt", false},
      {"malformedSpectrum", "6563 1\r\n6600,5 2\r\n", Background::kept, 1, "Invalid numeric input",
       "", false},
      {"missingBackground", "6563 1\r\n6600 2\r\n", Background::missing, 2, "Cannot open file @",
       "initialBMP.bmp", true},
      {"invalidBackground", "6563 1\r\n6600 2\r\n", Background::invalid, 2,
       "Bitmap image is not valid", "", true},
      // A layout that cannot be drawn is refused before the picture changes.
      {"descendingPastATick", "5000 1\r\n4000 2\r\n", Background::kept, 1,
       "The wavelengths in @ do not ascend: the last line's lies below the first line's", "F.txt",
       false, true},
      {"labelBeyond32Bits", "2.2e9 1\r\n2.2000001e9 2\r\n", Background::kept, 1,
       platform::kFloatOverflow, "", false, true},
      {"columnBeyond32Bits", "4000 1\r\n1e12 2\r\n4100 0.5\r\n", Background::kept, 1,
       platform::kFloatOverflow, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases may have removed or overwritten the background, and each case needs a complete
    // successful render to compare with.
    writeBackground();
    startUp(risingSpectrum());
    const PlotScale previous = Scale;
    const std::int32_t previousX1 = Tables.XPix[1];
    const Pixels picture(Image);
    const std::string saved = folder.read("initialBMPX.bmp");

    folder.write("F.txt", c.file);
    if (c.background == Background::missing)
      std::filesystem::remove(folder.path("initialBMP.bmp"));
    if (c.background == Background::invalid)
      folder.write("initialBMP.bmp", "BM this is no bitmap");
    std::string expected = c.message;
    // The host path differs from run to run, so it is put into the expected message here.
    if (auto at = expected.find('@'); at != std::string::npos)
      expected.replace(at, 1, folder.path(c.path));
    EXPECT_EQ(failureOf([&] { AbsoluteScale(context, c.v); }), expected);

    // The map is reset even when the load fails, so it no longer matches the XPix values kept from
    // the previous render.
    expectColumnLineAllOne();
    EXPECT_EQ(Pixels(Image), picture);
    EXPECT_EQ(folder.read("initialBMPX.bmp"), saved);
    // The old first column is 49, while the new 6563..6600 axis would give 85, so a partly updated
    // XPix would show.
    EXPECT_EQ(Tables.XPix[1], previousX1);
    EXPECT_EQ(Scale.AxisWidthPx, previous.AxisWidthPx);
    EXPECT_EQ(Scale.FullScale, previous.FullScale);
    if (c.tickRangeNew) {
      EXPECT_EQ(Scale.TickStep, 10);
      EXPECT_EQ(Scale.FirstTickIndex, 656);
      EXPECT_EQ(Scale.LastTickIndex, 661);
      // The span is 6600 - 6563; the axis span of 50 would be stored only later in the render.
      EXPECT_EQ(Scale.WavelengthSpan, 37);  // still the data span
      // Flux 2 divided by v = 2 is 1, row 10. The previous render had row 160 here, so YPix is
      // already new although nothing was drawn.
      EXPECT_EQ(Tables.YPix[2], 10);
    } else if (!c.refusedLayout) {
      // Cases with refusedLayout skip this check, because their tick step and span may already
      // belong to the refused file.
      EXPECT_EQ(Scale.TickStep, previous.TickStep);
      EXPECT_EQ(Scale.WavelengthSpan, previous.WavelengthSpan);
    }
  }
}

TEST_F(RenderTest, UnwritableSnapshotLeavesTheNewPlotInPlace) {
  // A directory with the snapshot's name makes creating the file fail.
  std::filesystem::create_directory(folder.path("initialBMPX.bmp"));
  folder.write("F.txt", risingSpectrum());
  spectrum::LoadSpectrum(Spectrum, Crop, DataFile, std::nullopt);
  EXPECT_EQ(failureOf([&] { AbsoluteScale(context, Spectrum.MaxFlux); }),
            "Cannot create file " + folder.path("initialBMPX.bmp"));
  // Saving comes after the drawing and the tables, so its failure leaves a complete new plot: the
  // frame is drawn, the span is the axis span of 1000 rather than the data's 975.3, and the map
  // reaches the last point.
  EXPECT_EQ(Image.width(), 800);
  EXPECT_EQ(Image.pixel(40, 200), clBlack);
  EXPECT_EQ(Scale.WavelengthSpan, 1000);
  EXPECT_EQ(Tables.ColumnLine[1000], Spectrum.PointCount);
}

}  // namespace
}  // namespace kora::plot
