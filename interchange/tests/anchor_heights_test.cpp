#include "interchange/continuum/anchor_heights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "interchange/errors/errors.h"

namespace kora::interchange {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MedianErrorFactor, IsTheExactFactorOfTheMedianOfNormalValues) {
  // N = 1..9 as tabulated in the literature; the rest toward sqrt(pi/2).
  const double small[] = {1, 1, 1.1602, 1.0922, 1.1976, 1.1351, 1.2137, 1.1599, 1.2227};
  for (std::size_t n = 1; n <= 9; ++n)
    EXPECT_NEAR(medianErrorFactor(n), small[n - 1], 5e-5) << n;
  for (std::size_t n = 3; n + 2 <= 1001; ++n) {
    EXPECT_LT(medianErrorFactor(n), medianErrorFactor(n + 2)) << n;
    EXPECT_LT(medianErrorFactor(n + 2), std::sqrt(M_PI / 2)) << n;
  }
  EXPECT_NEAR(medianErrorFactor(1001), std::sqrt(M_PI / 2), 1e-3);
}

SpectrumPoints points(const std::vector<double>& w, const std::vector<double>& f,
                      const std::vector<double>& e = {}) {
  return {w, f, e, {}};
}

Anchor measuredAt(double w) {
  Anchor a;
  a.wavelength = w;
  a.measured = true;
  a.line = 1;
  return a;
}

double heightAt(const SpectrumPoints& s, double w, int n) {
  Anchors a = {measuredAt(w)};
  measureHeights(s, a, n);
  return a[0].height;
}

TEST(MeasureHeights, TakesTheMedianOfTheNearestPoints) {
  // Unordered and with points left out for a wavelength or flux not finite.
  const SpectrumPoints s =
      points({6, 1, 2, kNaN, 3, 4, 5, 7, 8, 3.5}, {60, 10, 20, 1e9, 30, 40, 50, 70, 80, kNaN});
  struct Case {
    double at;
    int n;
    double height;
  } cases[] = {
      {4, 3, 40},   {4.2, 3, 40}, {4, 5, 40}, {4.5, 1, 40},  // a tie: the shorter wavelength
      {1, 5, 20},                                            // at an end: 10, 20, 30, an odd count
      {1.2, 5, 20},                                          // 10, 20, 30
      {1, 7, 25},    // 10, 20, 30, 40: the mean of the middle two
      {8, 7, 65},    // 50, 60, 70, 80
      {3.5, 3, 30},  // the NaN flux at 3.5 left out; 3 and 4 tie: 2, 3, 4
  };
  for (const Case& c : cases)
    EXPECT_EQ(heightAt(s, c.at, c.n), c.height) << c.at << " N=" << c.n;
  // Equal wavelengths: the first in the file is nearest.
  EXPECT_EQ(heightAt(points({1, 2, 2, 3}, {1, 5, 7, 9}), 2, 1), 5);
}

TEST(MeasureHeights, RefusesAnAnchorOutsideTheSpectrum) {
  const SpectrumPoints s = points({4000, 4001, 4002, 5000}, {1, 1, 1, kNaN});
  for (const double w : {3999.0, 4002.5}) {
    Anchors a = {measuredAt(w)};
    try {
      measureHeights(s, a, 7);
      ADD_FAILURE() << w;
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find("4000 to 4002 Angstrom"), std::string::npos) << e.what();
    }
  }
  Anchors given = {{3000, 1, 0.1, false, 1}};
  measureHeights(s, given, 7);
  EXPECT_EQ(given[0].height, 1);
}

TEST(MeasureHeights, ErrorsComeFromTheErrorColumnOrTheNoise) {
  std::vector<double> w, f, e;
  for (int i = 0; i < 301; ++i) {
    w.push_back(5000 + i);
    f.push_back(i % 2 == 0 ? 11 : 9);  // DER_SNR of +-1 alternation: 1.482602/sqrt(6)*0
    e.push_back(i == 150 ? 2.0 : 1.0);
  }
  Anchors a = {measuredAt(5150)};
  measureHeights(points(w, f, e), a, 3);
  EXPECT_NEAR(a[0].error, medianErrorFactor(3) * std::sqrt((1 + 4 + 1) / 3.0) / std::sqrt(3.0),
              1e-15);
  // Without errors: DER_SNR of the 101 points around it; a ramp plus a
  // repeating 0, 0, 3 pattern gives |2f_i - f_i-2 - f_i+2| of 3, 6 and 3.
  for (int i = 0; i < 301; ++i)
    f[static_cast<std::size_t>(i)] = i + (i % 3 == 2 ? 3 : 0);
  a = {measuredAt(5150)};
  measureHeights(points(w, f), a, 7);
  EXPECT_NEAR(a[0].error, medianErrorFactor(7) * 1.482602 / std::sqrt(6.0) * 3 / std::sqrt(7.0),
              1e-12);
  EXPECT_TRUE(std::isnan(derSnrNoise(f.data(), 4)));
}

}  // namespace
}  // namespace kora::interchange
