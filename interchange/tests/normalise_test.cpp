// The spectrum divided by its continuum: what is set aside and why, the range,
// and the picture.
#include "interchange/normalising/normalise.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "interchange/picture/normalised_picture.h"

namespace kora::interchange {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

SpectrumPoints points(std::vector<double> w, std::vector<double> f, std::vector<double> e = {}) {
  SpectrumPoints p;
  p.wavelength = std::move(w);
  p.flux = std::move(f);
  p.error = std::move(e);
  return p;
}

std::vector<std::size_t> all(const SpectrumPoints& p) {
  return pointsInRange(p, ImportOptions{});
}

TEST(Normalise, DividesByTheContinuumInTheOrderRead) {
  // c = 3 - 2x + x^2: 11 at 4000, 18 at 5000, 27 at 6000.
  const auto p = points({6000, 4000, 5000}, {54, 11, 9}, {2.7, 1.1, 0.9});
  const NormalisedSpectrum n = normaliseSpectrum(p, all(p), polynomialContinuum({3, -2, 1, 0}));
  EXPECT_EQ(n.wavelength, (std::vector<double>{6000, 4000, 5000}));
  EXPECT_EQ(n.continuum, (std::vector<double>{27, 11, 18}));
  EXPECT_EQ(n.normalised, (std::vector<double>{2, 1, 0.5}));
  EXPECT_EQ(n.error, (std::vector<double>{2.7 / 27, 1.1 / 11, 0.9 / 18}));
  EXPECT_EQ(n.written(), 3);
  EXPECT_EQ(n.setAside.total(), 0);
}

TEST(Normalise, SetsAsideWhatCannotBeDividedAndSaysWhy) {
  // c = 5 - x: positive below 5000 A, zero at 5000, negative above.
  const auto p = points({4000, 5000, 6000, kNaN, 4500, 4200, 4100}, {1, 1, 1, 1, kNaN, kInf, 1e308},
                        {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1});
  const NormalisedSpectrum n = normaliseSpectrum(p, all(p), polynomialContinuum({5, -1, 0, 0}));
  EXPECT_EQ(n.normalised[0], 1);
  for (std::size_t i = 1; i < 6; ++i)
    EXPECT_TRUE(n.isSetAside(i)) << i;
  EXPECT_EQ(n.setAside.continuumNotPositive, 2);
  EXPECT_EQ(n.setAside.notFinite, 3);
  EXPECT_EQ(n.setAside.outOfRange, 0);
  EXPECT_EQ(n.setAsideLow, 5000);
  EXPECT_EQ(n.setAsideHigh, 6000);
  EXPECT_EQ(n.written(), 2);  // 4000 and 4100 (1e308 / 0.9)

  // A quotient or a continuum beyond the double range is set aside too,
  // never written as an infinity.
  const auto q = points({4000}, {1e308});
  const NormalisedSpectrum quotient =
      normaliseSpectrum(q, all(q), polynomialContinuum({1e-10, 0, 0, 0}));
  const auto r = points({1e7}, {1});
  const NormalisedSpectrum continuum =
      normaliseSpectrum(r, all(r), polynomialContinuum({0, 0, 0, 1e300}));
  EXPECT_EQ(quotient.setAside.outOfRange, 1);
  EXPECT_EQ(continuum.setAside.outOfRange, 1);
  EXPECT_TRUE(std::isnan(continuum.continuum[0]));
  EXPECT_EQ(quotient.written() + continuum.written(), 0);
}

TEST(Normalise, ErrorColumnNotFiniteSetsThePointAside) {
  const auto p = points({4000, 4001}, {1, 1}, {kNaN, 0.5});
  const NormalisedSpectrum n = normaliseSpectrum(p, all(p), polynomialContinuum({2, 0, 0, 0}));
  EXPECT_TRUE(n.isSetAside(0));
  EXPECT_EQ(n.error[1], 0.25);
  EXPECT_EQ(n.setAside.notFinite, 1);
}

TEST(Normalise, RangeKeepsPointsOrOneRunOfPixels) {
  ImportOptions range;
  range.rangeLow = 4001;
  range.rangeHigh = 4003;
  auto table = points({4004, 4002, 4000, 4001, 4003, kNaN}, {1, 1, 1, 1, 1, 1});
  EXPECT_EQ(pointsInRange(table, range), (std::vector<std::size_t>{1, 3, 4}));
  // An image row keeps its pixels consecutive; a range outside it keeps none.
  auto row = points({4000, 4001, 4002, 4003, 4004}, {1, 1, 1, 1, 1});
  row.pixel = {1, 2, 3, 4, 5};
  EXPECT_EQ(pointsInRange(row, range), (std::vector<std::size_t>{1, 2, 3}));
  range.rangeLow = 9000;
  range.rangeHigh = 9100;
  EXPECT_TRUE(pointsInRange(row, range).empty());
}

// A continuum given at each point: the point's own value and error, the
// errors combined as for a continuum of wavelength, a point where it is not
// positive set aside.
TEST(Normalise, DividesByAContinuumGivenAtEachPoint) {
  const auto p = points({4000, 4001, 4002}, {4, 6, 5}, {0.4, 0.3, 0.5});
  ContinuumModel model;
  model.atPoints = {2, 3, 0};
  model.errorAtPoints = {0.1, 0, 0.2};
  const NormalisedSpectrum n = normaliseSpectrum(p, all(p), model);
  EXPECT_EQ(n.continuum, (std::vector<double>{2, 3, 0}));
  EXPECT_EQ(n.normalised[0], 2);
  EXPECT_EQ(n.normalised[1], 2);
  EXPECT_TRUE(std::isnan(n.normalised[2]));
  EXPECT_DOUBLE_EQ(n.error[0], std::sqrt(0.2 * 0.2 + 0.1 * 0.1));
  EXPECT_DOUBLE_EQ(n.error[1], 0.1);
  EXPECT_EQ(n.continuumError, (std::vector<double>{0.1, 0, 0.2}));
  EXPECT_EQ(n.setAside.continuumNotPositive, 1);
}

// Taking the columns over gives what copying them gives, with and without a
// range, for a table and for an image row, for a continuum of wavelength and
// one given at each point.
TEST(Normalise, TakingTheColumnsOverGivesTheSameAsCopying) {
  SpectrumPoints row =
      points({4000, 4001, 4002, 4003, 4004}, {11, kNaN, 9, 8, 7}, {1.1, 0.5, 0.9, 0.8, 0.7});
  row.pixel = {1, 2, 3, 4, 5};
  const SpectrumPoints table = points({4003, 4000, 4002, 4001}, {8, 11, kInf, 9});
  ImportOptions range;
  range.rangeLow = 4000.5;
  range.rangeHigh = 4003;
  for (const SpectrumPoints& p : {row, table}) {
    for (const auto& [options, atPoints] : {std::pair{ImportOptions{}, false},
                                            {range, false},
                                            {ImportOptions{}, true},
                                            {range, true}}) {
      const fit::FitCoefficients c{3, -2, 1, 0};
      ContinuumModel model = polynomialContinuum(c);
      if (atPoints) {
        model = ContinuumModel();
        for (const std::size_t i : pointsInRange(p, options)) {
          model.atPoints.push_back(static_cast<double>(i) + 0.5);
          model.errorAtPoints.push_back(0.1 * static_cast<double>(i));
        }
      }
      const NormalisedSpectrum copied = normaliseSpectrum(p, pointsInRange(p, options), model);
      const NormalisedSpectrum taken = normaliseSpectrum(SpectrumPoints(p), options, model);
      const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
                 return x == y || (std::isnan(x) && std::isnan(y));
               });
      };
      EXPECT_TRUE(same(taken.wavelength, copied.wavelength));
      EXPECT_TRUE(same(taken.flux, copied.flux));
      EXPECT_TRUE(same(taken.continuum, copied.continuum));
      EXPECT_TRUE(same(taken.normalised, copied.normalised));
      EXPECT_TRUE(same(taken.error, copied.error));
      EXPECT_TRUE(same(taken.continuumError, copied.continuumError));
      EXPECT_EQ(taken.continuumError.size(), atPoints ? taken.size() : 0);
      EXPECT_EQ(taken.pixel, copied.pixel);
      EXPECT_EQ(taken.setAside.total(), copied.setAside.total());
      EXPECT_EQ(taken.setAsideLow, copied.setAsideLow);
    }
  }
}

TEST(NormalisedPicture, TwoPanelsWithTheContinuumInRed) {
  int argc = 1;
  char name[] = "normalise_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  std::vector<double> w, f;
  for (int i = 0; i < 3000; ++i) {
    w.push_back(4000 + i);
    const double x = (4000 + i) / 1000.0;
    f.push_back((3 - 2 * x + x * x) * (1 - 0.5 * std::exp(-std::pow((i - 1500) / 20.0, 2))));
  }
  const auto p = points(w, f);
  const NormalisedSpectrum n = normaliseSpectrum(p, all(p), polynomialContinuum({3, -2, 1, 0}));
  const std::string png = drawNormalisedPicture(n, "test spectrum", "c = 3 - 2x + x^2");
  QImage image;
  ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                                 static_cast<int>(png.size()), "PNG"));
  EXPECT_GE(image.width(), 1000);
  EXPECT_GE(image.height(), 700);
  // The legend's key lies below the lower panel, in the last 80 rows.
  int redTop = 0, redBottom = 0;
  for (int y = 0; y < image.height() - 80; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
        ++(y < image.height() / 2 ? redTop : redBottom);
    }
  }
  EXPECT_GT(redTop, 500);  // the continuum runs across the upper panel
  EXPECT_EQ(redBottom, 0);

  NormalisedSpectrum empty;
  EXPECT_THROW(drawNormalisedPicture(empty, "x", ""), ToolError);
}

// The picture's pixels, counted by what they show.
struct PictureCounts {
  int width = 0, height = 0;
  int redTop = 0, setAside = 0, dark = 0;
};

PictureCounts countPixels(const QImage& image) {
  PictureCounts c{image.width(), image.height()};
  for (int y = 0; y < image.height() - 80; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (p.red() > 200 && p.green() < 60 && p.blue() < 60 && y < image.height() / 2)
        ++c.redTop;
      if (p == QColor(255, 222, 222))
        ++c.setAside;
      if (p.red() < 100 && p.green() < 100 && p.blue() < 100)
        ++c.dark;
    }
  }
  return c;
}

// A picture of many points is gathered into pixel columns: one of ten times
// as many points, handed over out of wavelength order, shows the same
// curves, continuum and set-aside band as one of fewer.
TEST(NormalisedPicture, TenTimesThePointsDrawTheSame) {
  const auto picture = [](std::size_t n) {
    std::vector<double> w(n), f(n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (k * 7919) % n;  // a stride that visits every point once
      w[k] = 4000 + 2000.0 * static_cast<double>(i) / static_cast<double>(n - 1);
      f[k] = 1 + 0.3 * std::sin(w[k] / 50);
    }
    const auto p = points(std::move(w), std::move(f));
    // c = (x - 5)^2 - 0.01: not positive between 4900 and 5100 A.
    const NormalisedSpectrum s =
        normaliseSpectrum(p, all(p), polynomialContinuum({24.99, -10, 1, 0}));
    const std::string png = drawNormalisedPicture(s, "many points", "c");
    QImage image;
    EXPECT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                                   static_cast<int>(png.size()), "PNG"));
    return std::pair{image, countPixels(image)};
  };
  const auto [fewer, few] = picture(100'000);
  const auto [more, many] = picture(1'000'000);
  EXPECT_EQ(many.width, kPictureWidth);
  EXPECT_EQ(many.height, kPictureHeight);
  EXPECT_EQ(few.width, many.width);
  EXPECT_EQ(few.height, many.height);
  EXPECT_GT(few.redTop, 500);
  EXPECT_GT(few.setAside, 1000);
  EXPECT_GT(few.dark, 2000);
  EXPECT_NEAR(many.redTop, few.redTop, few.redTop / 20);
  EXPECT_NEAR(many.setAside, few.setAside, few.setAside / 20);
  EXPECT_NEAR(many.dark, few.dark, few.dark / 20);
  // Antialiased edges may shade a little differently; no pixel turns from
  // ink to paper in more than a few places.
  int differ = 0;
  for (int y = 0; y < fewer.height(); ++y) {
    for (int x = 0; x < fewer.width(); ++x)
      differ += std::abs(qGray(fewer.pixel(x, y)) - qGray(more.pixel(x, y))) > 100;
  }
  EXPECT_LT(differ, fewer.width() * fewer.height() / 500);
}

// A flat continuum of 100 over a spectrum of 60 from 4000 to 7000 A, with a
// dip to 20 at 4500 and 6500 A, where the anchors stand: the dips show where
// the anchors' wavelengths lie in the picture. The last point, at 180, puts
// the continuum in the middle of the upper panel. The continuum's error is 10
// below 5500 A and not known beyond.
NormalisedSpectrum anchoredSpectrum(bool withError) {
  std::vector<double> w, f;
  for (int i = 0; i <= 3000; ++i) {
    w.push_back(4000 + i);
    f.push_back(i == 500 || i == 2500 ? 20 : i == 3000 ? 180 : 60);
  }
  ContinuumModel model{[](double) { return 100.0; }, {}};
  if (withError)
    model.error = [](double w) { return w < 5500 ? 10.0 : kNaN; };
  const auto p = points(w, f);
  return normaliseSpectrum(p, all(p), model);
}

// Two anchors on the continuum of 100: one given at `given` A, one measured
// at `measured` A.
Anchors givenThenMeasured(double given, double measured) {
  return {{.wavelength = given, .height = 100},
          {.wavelength = measured, .height = 100, .measured = true}};
}

// A given anchor is a hollow circle, a measured one a filled one, both on the
// continuum at their wavelengths; the continuum's error is a light red band
// above and below it where it is known, none where it is not.
TEST(NormalisedPicture, MarksTheAnchorsAndShadesTheContinuumsError) {
  const Anchors anchors = givenThenMeasured(4500, 6500);
  const std::string png = drawNormalisedPicture(anchoredSpectrum(true), "anchors", "c", anchors);
  QImage image;
  ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                                 static_cast<int>(png.size()), "PNG"));
  const auto colour = [&](int x, int y) { return image.pixelColor(x, y); };
  const auto dark = [](QColor c) { return c.red() < 100 && c.green() < 100 && c.blue() < 100; };
  const auto blue = [](QColor c) { return c.blue() > 150 && c.red() < 100; };
  const auto red = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
  const auto white = [](QColor c) { return c.red() > 240 && c.green() > 240 && c.blue() > 240; };
  const auto tinted = [](QColor c) { return c.red() - c.green() > 20 && c.red() > 150; };

  // The upper panel's frame, the columns dark over most of its height, and
  // the dips between them, each a column or two with a few dozen dark pixels.
  const int upper = image.height() / 2;
  std::vector<int> frame, dips;
  for (int x = 0; x < image.width(); ++x) {
    int count = 0;
    for (int y = 0; y < upper; ++y)
      count += dark(colour(x, y));
    if (count > 300)
      frame.push_back(x);
    else if (count > 30)
      dips.push_back(x);
  }
  ASSERT_FALSE(frame.empty());
  const auto middleOf = [&](bool left) {
    double sum = 0;
    int n = 0;
    for (const int x : dips) {
      if (x > frame.front() && x < frame.back() && (x < image.width() / 2) == left) {
        sum += x;
        ++n;
      }
    }
    return n > 0 && n <= 2 ? static_cast<int>(std::lround(sum / n)) : -1;
  };
  const int given = middleOf(true), measured = middleOf(false);
  ASSERT_GT(given, 0);
  ASSERT_GT(measured, 0);
  // The continuum's top row, between the anchors where no mark covers it.
  const int middle = (given + measured) / 2;
  int row = 0;
  while (row < upper && !red(colour(middle, row)))
    ++row;
  ASSERT_LT(row, upper);

  // Paper inside the hollow mark, ink inside the filled one; the ring of both
  // a few pixels from the centre, and paper beyond.
  EXPECT_TRUE(white(colour(given, row + 1))) << colour(given, row + 1).name().toStdString();
  EXPECT_TRUE(blue(colour(measured, row + 1))) << colour(measured, row + 1).name().toStdString();
  for (const int x : {given, measured}) {
    EXPECT_TRUE(blue(colour(x, row - 3)) || blue(colour(x, row - 4)));
    EXPECT_TRUE(blue(colour(x - 4, row + 1)) || blue(colour(x - 5, row + 1)));
  }
  EXPECT_TRUE(white(colour(measured, row - 10)));

  // The band, 10 of 100 on a panel whose flux runs from about 10 to 190:
  // some 20 pixels each way. Counted on the rows 8 pixels above and below the
  // continuum, to each side of the middle, away from the marks.
  int left = 0, right = 0;
  for (const int y : {row - 8, row + 9}) {
    for (int x = given + 10; x < middle - 10; ++x)
      left += tinted(colour(x, y));
    for (int x = middle + 10; x < measured - 10; ++x)
      right += tinted(colour(x, y));
  }
  EXPECT_GT(left, 2 * (middle - given - 20) * 9 / 10);
  EXPECT_EQ(right, 0);
  EXPECT_FALSE(tinted(colour(middle - 20, row - 40)));  // beyond the band
  EXPECT_FALSE(tinted(colour(middle - 20, row + 40)));
}

// Without the continuum's error and with no anchor inside the wavelength
// span, the picture is the one drawn without anchors, byte for byte.
TEST(NormalisedPicture, AnchorsOutsideTheSpanAddNothing) {
  const Anchors anchors = givenThenMeasured(3000, 8000);
  const NormalisedSpectrum n = anchoredSpectrum(false);
  EXPECT_EQ(drawNormalisedPicture(n, "anchors", "c = 100", anchors),
            drawNormalisedPicture(n, "anchors", "c = 100"));
}

// The points a fit rejected, here the two dips of the spectrum at 4500 and
// 6500 A, are marked in orange in the upper panel (and named in the legend);
// none rejected draws the picture without marks, byte for byte.
TEST(NormalisedPicture, MarksTheRejectedPoints) {
  const NormalisedSpectrum n = anchoredSpectrum(false);
  std::vector<char> rejected(n.size(), 0);
  rejected[500] = rejected[2500] = 1;
  const std::string png = drawNormalisedPicture(n, "rejected", "c = 100", {}, rejected);
  QImage image;
  ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                                 static_cast<int>(png.size()), "PNG"));
  const auto orange = [](QColor c) {
    return c.red() > 200 && c.green() > 100 && c.green() < 180 && c.blue() < 60;
  };
  // The upper panel's columns: 100 to 1170, from 4000 to 7000 A; rows 74 to 424.
  const auto orangeNear = [&](int x0) {
    int count = 0;
    for (int x = x0 - 3; x <= x0 + 3; ++x)
      for (int y = 74; y < 424; ++y)
        count += orange(image.pixelColor(x, y));
    return count;
  };
  const int at4500 = 100 + 1070 / 6, at6500 = 100 + 1070 * 5 / 6, at5500 = 100 + 1070 / 2;
  EXPECT_GT(orangeNear(at4500), 3);
  EXPECT_GT(orangeNear(at6500), 3);
  EXPECT_EQ(orangeNear(at5500), 0);
  const std::vector<char> none(n.size(), 0);
  EXPECT_EQ(drawNormalisedPicture(n, "rejected", "c = 100", {}, none),
            drawNormalisedPicture(n, "rejected", "c = 100"));
}

// Spans of a few ulps, of the wavelengths or of the fluxes: the picture still
// comes out, with an axis wide enough to carry ticks.
struct DegenerateSpan {
  const char* name;
  std::vector<double> wavelength, flux;
  friend void PrintTo(const DegenerateSpan& s, std::ostream* out) { *out << s.name; }
};

class NormalisedPictureSpan : public ::testing::TestWithParam<DegenerateSpan> {};

TEST_P(NormalisedPictureSpan, IsDrawn) {
  const auto p = points(GetParam().wavelength, GetParam().flux);
  const NormalisedSpectrum n = normaliseSpectrum(p, all(p), polynomialContinuum({1, 0, 0, 0}));
  const std::string png = drawNormalisedPicture(n, GetParam().name, "c = 1");
  QImage image;
  ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                                 static_cast<int>(png.size()), "PNG"));
  EXPECT_EQ(image.width(), kPictureWidth);
}

INSTANTIATE_TEST_SUITE_P(
    FewUlps, NormalisedPictureSpan,
    ::testing::Values(
        DegenerateSpan{"FluxOneUlpApart", {4000, 4001, 4002}, {1, 1.0000000000000002, 1}},
        DegenerateSpan{"WavelengthsOneUlpApart", {4000, 4000.0000000000005}, {1, 2}},
        DegenerateSpan{"LargeWavelengthsOneUlpApart", {1e17, 1e17 + 16}, {1, 2}},
        DegenerateSpan{"OneLargeWavelength", {1e17}, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kora::interchange
