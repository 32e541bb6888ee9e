#include "interchange/continuum/auto_anchors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "interchange/continuum/anchor_curve.h"
#include "interchange/continuum/anchor_file.h"
#include "interchange/errors/errors.h"

namespace kora::interchange {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double gauss(double w, double centre, double width) {
  const double u = (w - centre) / width;
  return std::exp(-u * u / 2);
}

// A smooth continuum with a slope and a slow wave, 1 near the middle.
double continuum(double w) {
  return (1 + 0.00015 * (w - 5000)) * (1 + 0.02 * std::sin(w / 400));
}

struct Made {
  SpectrumPoints points;
  std::vector<double> truth;
};

// n points from 4000 to 6000 Angstrom (log-linear when asked), the star
// `star(w)` times the continuum, Gaussian noise of `sn` on the continuum
// (none for 0), an error column when asked.
Made make(std::size_t n, bool logGrid, double sn, bool errorColumn,
          const std::function<double(double)>& star) {
  Made m;
  std::mt19937_64 random(n + static_cast<std::size_t>(sn));
  std::normal_distribution<double> normal;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n - 1);
    const double w = logGrid ? 4000 * std::pow(1.5, t) : 4000 + 2000 * t;
    const double c = continuum(w);
    const double sigma = sn > 0 ? c / sn : 0;
    m.points.wavelength.push_back(w);
    m.points.flux.push_back(c * star(w) + sigma * normal(random));
    if (errorColumn)
      m.points.error.push_back(sigma);
    m.truth.push_back(c);
  }
  return m;
}

// RMS of curve / truth - 1 without 2 % of the points at each end.
double rmsOff(const Made& m, const Anchors& anchors) {
  const AnchorCurve curve(anchors);
  const std::size_t n = m.truth.size(), cut = n / 50;
  double squares = 0;
  std::size_t count = 0;
  for (std::size_t i = cut; i + cut < n; ++i) {
    const double r = curve(m.points.wavelength[i]) / m.truth[i] - 1;
    squares += r * r;
    ++count;
  }
  return std::sqrt(squares / static_cast<double>(count));
}

double absorption(double w) {
  // A broad hydrogen-like line with wings, narrow lines every 37 Angstrom.
  const double nearest = 4020 + 37 * std::round((w - 4020) / 37);
  return (1 - 0.5 * gauss(w, 4861, 6) - 0.1 * gauss(w, 4861, 40)) *
         (1 - 0.4 * gauss(w, nearest, 1.2));
}

double emission(double w) {
  // Strong emission lines, weak absorption, and a few cosmic-ray spikes.
  double f = 1 + 1.5 * gauss(w, 4861, 5) + 0.6 * gauss(w, 5876, 4) + 0.8 * gauss(w, 5300, 8);
  f *= 1 - 0.2 * gauss(w, 4471, 2);
  for (const double spike : {4300.5, 5111.1, 5705.3})
    f += 3 * gauss(w, spike, 0.3);
  return f;
}

struct Case {
  const char* name;
  std::size_t points;
  bool logGrid;
  double sn;
  bool errorColumn;
  double (*star)(double);
  double bound;  // RMS
};

// The curve through the placed anchors follows the continuum under lines,
// emission and spikes, on linear and log-linear grids, with the noise from
// the error column or from the flux itself.
TEST(PlaceAnchors, TheCurveThroughThemFollowsTheContinuum) {
  const Case cases[] = {
      {"absorption, linear grid, errors given", 4000, false, 100, true, absorption, 0.005},
      {"absorption, log grid, noise from the flux", 4000, true, 50, false, absorption, 0.01},
      {"emission and spikes, linear grid, errors given", 3000, false, 100, true, emission, 0.01},
      {"1 000 000 points", 1'000'000, false, 30, true, absorption, 0.005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Made m = make(c.points, c.logGrid, c.sn, c.errorColumn, c.star);
    const Anchors anchors = placeAnchors(m.points, {});
    ASSERT_GE(anchors.size(), 5u);
    EXPECT_LE(anchors.size(), 13u);
    for (const Anchor& a : anchors) {
      EXPECT_FALSE(a.measured);
      EXPECT_TRUE(std::isfinite(a.height) && std::isfinite(a.error) && a.error > 0);
    }
    checkAnchorOrder(anchors, "placed");
    EXPECT_LT(rmsOff(m, anchors), c.bound);
  }
}

// The first and last anchors stand at the ends of the range, at the edge of
// their windows: when a broad wing holds the anchor next to the last one down
// and reaches into the last window, the curve's slope across that window is
// off, and the window's mean offset belongs to its middle, not to the end
// (without carrying it there, 0.3 % off here).
TEST(PlaceAnchors, TheEndAnchorsStandOnTheContinuumAtTheEnds) {
  const auto wing = [](double w) { return 1 - 0.01 * gauss(w, 5833, 100); };
  const Made m = make(4000, false, 300, true, wing);
  const Anchors anchors = placeAnchors(m.points, {});
  ASSERT_GE(anchors.size(), 5u);
  ASSERT_EQ(anchors.back().wavelength, 6000);
  const double last = anchors.back().height / m.truth.back() - 1;
  EXPECT_LT(std::fabs(last), 0.002);
}

// What the spectrum cannot give is met without a failure: few points, a
// flat and noiseless flux, absent points, flux at or below zero; --auto-scale
// sets the spacing; no point at all is a ToolError in words.
TEST(PlaceAnchors, EdgesOfTheInput) {
  // 100 points: a window needs 16, so six anchors.
  const Made hundred = make(100, false, 100, true, [](double) { return 1.0; });
  const Anchors few = placeAnchors(hundred.points, {});
  EXPECT_EQ(few.size(), 7u);
  EXPECT_LT(rmsOff(hundred, few), 0.01);

  // Flat without noise or errors: the heights are the flux itself.
  SpectrumPoints flat;
  for (int i = 0; i < 500; ++i) {
    flat.wavelength.push_back(6000 + i * 0.1);
    flat.flux.push_back(2.5);
  }
  for (const Anchor& a : placeAnchors(flat, {})) {
    EXPECT_EQ(a.height, 2.5);
    EXPECT_EQ(a.error, 0);
  }

  // Short spectra: one anchor for each 16 points and one more.
  for (const std::size_t n : {1u, 2u, 20u, 40u}) {
    SCOPED_TRACE(n);
    SpectrumPoints s;
    for (std::size_t i = 0; i < n; ++i) {
      s.wavelength.push_back(5000 + static_cast<double>(i));
      s.flux.push_back(1 + 0.01 * static_cast<double>(i % 3));
    }
    const Anchors a = placeAnchors(s, {});
    EXPECT_EQ(a.size(), n / 16 + 1);
    EXPECT_TRUE(std::isfinite(AnchorCurve(a)(5000)));
  }

  // Absent points, out of order, and a stretch of zero and negative flux.
  Made odd = make(3000, false, 50, false, absorption);
  for (std::size_t i = 0; i < 3000; i += 7)
    odd.points.flux[i] = kNaN;
  odd.points.wavelength[5] = kNaN;
  std::swap(odd.points.wavelength[10], odd.points.wavelength[2900]);
  std::swap(odd.points.flux[10], odd.points.flux[2900]);
  for (std::size_t i = 1000; i < 1300; ++i)
    odd.points.flux[i] = i < 1150 ? 0 : -0.5;
  const Anchors placed = placeAnchors(odd.points, {});
  checkAnchorOrder(placed, "placed");
  for (const Anchor& a : placed)
    EXPECT_TRUE(std::isfinite(a.height) && std::isfinite(a.error));

  // --auto-scale: about one anchor every 100 Angstrom at the middle.
  const Made plain = make(4000, false, 100, true, absorption);
  AutoAnchorOptions every100;
  every100.scale = 100;
  EXPECT_NEAR(static_cast<double>(placeAnchors(plain.points, every100).size()), 21, 2);

  SpectrumPoints none;
  none.wavelength = {4000, kNaN};
  none.flux = {kNaN, 1};
  try {
    placeAnchors(none, {});
    FAIL() << "placed anchors on no point";
  } catch (const ToolError& e) {
    EXPECT_EQ(std::string(e.what()),
              "no anchor can be placed: the spectrum has no point with a finite wavelength and "
              "flux");
  }
}

}  // namespace
}  // namespace kora::interchange
