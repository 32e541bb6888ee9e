#include "interchange/continuum/smoothing_spline.h"

#include <gtest/gtest.h>

#include <vector>

namespace kora::interchange {
namespace {

double chi2(const std::vector<double>& y, const std::vector<double>& g,
            const std::vector<double>& e) {
  double s = 0;
  for (std::size_t i = 0; i < y.size(); ++i)
    s += (y[i] - g[i]) * (y[i] - g[i]) / (e[i] * e[i]);
  return s;
}

// Ten noisy values of a slope and a wave at x = ln(wavelength); g from
// scipy 1.10's make_smoothing_spline (its own penalised least squares, not
// Reinsch's form) at the weight where the misfit is 10, found by brentq.
TEST(SmoothingSpline, MeetsTheMisfitWithTheLeastBending) {
  const std::vector<double> x = {8.294049640102028, 8.330863613224743, 8.366370301681654,
                                 8.411832675758411, 8.45531778769815,  8.48673398393153,
                                 8.536995818712416, 8.575462099540212, 8.63052187672324,
                                 8.699514748210191};
  const std::vector<double> y = {1.0292152763823377, 1.0084005384952313, 0.9809248272685662,
                                 0.977079202853464,  1.0172327122755482, 1.052316848231745,
                                 1.1185082188430788, 1.1457030211360892, 1.104831264646743,
                                 1.056374600456471};
  const std::vector<double> e = {0.02, 0.01, 0.015, 0.01, 0.012, 0.01, 0.02, 0.01, 0.01, 0.03};
  const std::vector<double> expected = {1.0180790237150752, 1.0011871344598637, 0.98889786849473,
                                        0.9916154543246647, 1.0213144093171036, 1.0535159495560023,
                                        1.103939740816981,  1.1245238590951467, 1.1149431613639238,
                                        1.0797153221752085};
  const std::vector<double> g = smoothingSpline(x, y, e, 10);
  ASSERT_EQ(g.size(), y.size());
  for (std::size_t i = 0; i < g.size(); ++i)
    EXPECT_NEAR(g[i], expected[i], 1e-5) << i;
  EXPECT_LE(chi2(y, g, e), 10);
  EXPECT_GT(chi2(y, g, e), 9.99);
}

TEST(SmoothingSpline, TheLineWhenItFitsAndTheValuesWhenTooFew) {
  // Within their errors of a line: the line itself.
  const std::vector<double> x = {0, 1, 2, 3, 4}, e = {1, 1, 1, 1, 1};
  const std::vector<double> y = {1.1, 1.9, 3.2, 3.9, 5.0};
  const std::vector<double> g = smoothingSpline(x, y, e, 5);
  for (std::size_t i = 1; i + 1 < g.size(); ++i)
    EXPECT_NEAR(g[i + 1] - g[i], g[i] - g[i - 1], 1e-12);
  // Errors far below the misfit of any line: the values nearly kept.
  const std::vector<double> tight = {1e-6, 1e-6, 1e-6, 1e-6, 1e-6};
  const std::vector<double> kept = smoothingSpline(x, y, tight, 5);
  for (std::size_t i = 0; i < y.size(); ++i)
    EXPECT_NEAR(kept[i], y[i], 1e-5);
  EXPECT_EQ(smoothingSpline(std::vector<double>{0, 1}, std::vector<double>{3, 7},
                            std::vector<double>{1, 1}, 2),
            (std::vector<double>{3, 7}));
}

}  // namespace
}  // namespace kora::interchange
