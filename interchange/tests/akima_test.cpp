#include "interchange/continuum/akima.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "interchange/continuum/anchor_curve.h"

namespace kora::interchange {
namespace {

struct ScipyCase {
  std::string name;
  std::vector<double> x, y, at, value;
};

const std::vector<ScipyCase> kScipy = {
#include "akima_cases.inc"
};

TEST(AkimaSpline, AgreesWithScipyInsideAndBeyondTheAnchors) {
  for (const ScipyCase& c : kScipy) {
    SCOPED_TRACE(c.name);
    const AkimaSpline spline(c.x, c.y);
    double scale = 0;
    for (const double y : c.y)
      scale = std::max(scale, std::fabs(y));
    for (std::size_t i = 0; i < c.at.size(); ++i)
      EXPECT_NEAR(spline(c.at[i]), c.value[i], 1e-12 * scale) << "at " << c.at[i];
  }
}

// The first-order sensitivity by each height matches a central difference,
// and heights beyond the six around a piece do not move it. (The steps case
// has weights of exactly 0, where the spline has a kink in the heights.)
TEST(AkimaSpline, SensitivityIsTheDerivativeByEachHeight) {
  for (const ScipyCase& c : kScipy) {
    if (c.name == "steps")
      continue;
    SCOPED_TRACE(c.name);
    const AkimaSpline spline(c.x, c.y);
    double scale = 0;
    for (const double y : c.y)
      scale = std::max(scale, std::fabs(y));
    for (const double at : c.at) {
      const AkimaSpline::Sensitivity s = spline.sensitivity(at);
      for (std::size_t k = 0; k < c.y.size(); ++k) {
        const double h = 1e-7 * scale;
        std::vector<double> up = c.y, down = c.y;
        up[k] += h;
        down[k] -= h;
        const double numeric = (AkimaSpline(c.x, up)(at) - AkimaSpline(c.x, down)(at)) / (2 * h);
        const bool inside = k >= s.first && k < s.first + AkimaSpline::kReach;
        const double analytic = inside ? s.dy[k - s.first] : 0.0;
        EXPECT_NEAR(analytic, numeric, 1e-4 * (1 + std::fabs(numeric)))
            << "at " << at << ", height " << k;
      }
    }
  }
}

Anchors anchorsOf(const std::vector<double>& w, const std::vector<double>& h,
                  const std::vector<double>& e) {
  Anchors a;
  for (std::size_t i = 0; i < w.size(); ++i)
    a.push_back({w[i], h[i], e.empty() ? Anchor::kNone : e[i], false, long(i + 1)});
  return a;
}

TEST(AnchorCurve, PassesThroughItsAnchorsAndCarriesTheirErrors) {
  for (const std::size_t n : {1, 2, 3, 4, 5, 9}) {
    SCOPED_TRACE(n);
    std::vector<double> w, h, e;
    for (std::size_t i = 0; i < n; ++i) {
      w.push_back(4000 + 250.0 * i + 13 * (i % 2));
      h.push_back(2 + std::sin(double(i)));
      e.push_back(0.01 * (i + 1));
    }
    const AnchorCurve curve(anchorsOf(w, h, e));
    EXPECT_EQ(curve.coefficients().has_value(), n <= 4);
    ASSERT_TRUE(curve.hasError());
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(curve(w[i]), h[i], 1e-9);
      // At an anchor only its own error counts.
      EXPECT_NEAR(curve.error(w[i]), e[i], 1e-9);
    }
    EXPECT_FALSE(AnchorCurve(anchorsOf(w, h, {})).hasError());
    EXPECT_TRUE(std::isnan(AnchorCurve(anchorsOf(w, h, {})).error(w[0])));
  }
  // Midway between two anchors the line takes half of each error.
  const AnchorCurve line(anchorsOf({4000, 5000}, {1, 3}, {0.3, 0.4}));
  EXPECT_NEAR(line(4500), 2, 1e-12);
  EXPECT_NEAR(line.error(4500), std::hypot(0.15, 0.2), 1e-12);
}

}  // namespace
}  // namespace kora::interchange
