#include "interchange/continuum/iterative_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "interchange/errors/errors.h"

namespace kora::interchange {
namespace {

using Function = IterativeOptions::Function;
using Stop = IterativeFit::Stop;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A synthetic spectrum as iterative_fit_reference.py builds it: a slow wave
// on a level with Gaussian dips, noise from splitmix64 through Box-Muller,
// spikes added, some points not finite.
struct Shape {
  struct Dip {
    double centre, depth, width;
  };
  struct Spike {
    std::size_t x;
    double height;
  };
  std::size_t n;
  double level, wave, period, bend, noise;
  std::uint64_t seed;
  std::vector<Dip> dips;
  std::vector<Spike> spikes;
  std::vector<std::size_t> nans;
};

class Normal {
 public:
  explicit Normal(std::uint64_t seed) : state_(seed) {}
  double operator()() {
    const double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
  }

 private:
  double uniform() {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>((z >> 11) + 1) * 0x1p-53;
  }
  std::uint64_t state_;
};

std::vector<double> spectrum(const Shape& s) {
  Normal noise(s.seed);
  std::vector<double> flux(s.n);
  for (std::size_t i = 0; i < s.n; ++i) {
    const double x = static_cast<double>(i);
    const double v =
        1 + s.wave * std::sin(x / s.period) + s.bend * std::pow(x / static_cast<double>(s.n), 2);
    double absorbed = 0;
    for (const Shape::Dip& d : s.dips) {
      const double t = (x - d.centre) / d.width;
      absorbed += d.depth * std::exp(-t * t / 2);
    }
    flux[i] = s.level * v * (1 - absorbed) + s.noise * noise();
  }
  for (const Shape::Spike& p : s.spikes)
    flux[p.x] += p.height;
  for (const std::size_t x : s.nans)
    flux[x] = kNaN;
  return flux;
}

struct ReferenceCase {
  std::string name;
  IterativeOptions options;
  Shape shape;
  int passes;
  std::size_t used;
  double sigma;
  Stop stop;
  std::vector<std::size_t> rejected, at;
  std::vector<double> continuum, error;
};

const std::vector<ReferenceCase> kReference = {
#include "iterative_fit_cases.inc"
};

std::vector<std::size_t> rejectedIndices(const IterativeFit& fit) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < fit.rejected.size(); ++i)
    if (fit.rejected[i])
      out.push_back(i);
  return out;
}

// Noisy spectra with dips, spikes and gaps, fitted independently by scipy
// and numpy (iterative_fit_reference.py): the same points rejected over the
// same passes, the same continuum and error.
TEST(IterativeFit, AgreesWithTheReference) {
  for (const ReferenceCase& c : kReference) {
    SCOPED_TRACE(c.name);
    const IterativeFit fit = fitIterative(spectrum(c.shape), c.options);
    EXPECT_EQ(rejectedIndices(fit), c.rejected);
    EXPECT_EQ(fit.passes, c.passes);
    EXPECT_EQ(fit.used, c.used);
    EXPECT_EQ(fit.absent, c.shape.nans.size());
    EXPECT_EQ(fit.stop, c.stop);
    EXPECT_NEAR(fit.sigma, c.sigma, 1e-9 * c.sigma);
    for (std::size_t k = 0; k < c.at.size(); ++k) {
      const std::size_t i = c.at[k];
      EXPECT_NEAR(fit.continuum[i], c.continuum[k], 1e-9 * std::fabs(c.continuum[k])) << "at " << i;
      EXPECT_NEAR(fit.error[i], c.error[k], 1e-7 * c.error[k]) << "at " << i;
    }
  }
}

// The rules on small spectra: '.' a point kept, 'x' a point out of the final
// fit. A level of 10 with alternating +-0.1 scatter unless said.
struct RuleCase {
  std::string name;
  std::vector<double> flux;
  IterativeOptions options;
  std::string rejected;
  int passes;
  Stop stop;
};

std::vector<double> level(std::size_t n, std::vector<std::pair<std::size_t, double>> set) {
  std::vector<double> flux(n);
  for (std::size_t i = 0; i < n; ++i)
    flux[i] = i % 2 ? 9.9 : 10.1;
  for (const auto& [i, v] : set)
    flux[i] = v;
  return flux;
}

IterativeOptions mean(double low, double high, int niterate, int grow) {
  return {Function::Legendre, 1, low, high, niterate, grow};
}

std::string mask(const IterativeFit& fit) {
  std::string s;
  for (const char r : fit.rejected)
    s += r ? 'x' : '.';
  return s;
}

TEST(IterativeFit, RejectionRules) {
  // Pass 1 sees only the 0 (the 9.0 hides in its scatter); pass 2 the 9.0.
  const std::vector<double> twoDeep = level(20, {{4, 0.0}, {12, 9.0}});
  const std::vector<RuleCase> cases = {
      {"clean: nothing to reject", level(12, {}), mean(2, 2, 10, 1), "............", 0,
       Stop::Converged},
      {"low only: the spike above stays", level(12, {{3, 4.0}, {8, 16.0}}), mean(2, 0, 10, 0),
       "...x........", 1, Stop::Converged},
      {"high as well", level(12, {{3, 4.0}, {8, 16.0}}), mean(2, 2, 10, 0), "...x....x...", 1,
       Stop::Converged},
      {"grow takes the neighbours", level(12, {{3, 4.0}}), mean(2, 0, 10, 1), "..xxx.......", 1,
       Stop::Converged},
      {"grow stops at the ends", level(12, {{0, 4.0}, {11, 4.0}}), mean(1, 0, 10, 2),
       "xxx......xxx", 1, Stop::Converged},
      {"rejections accumulate over passes", twoDeep, mean(2, 0, 10, 0), "....x.......x.......", 2,
       Stop::Converged},
      {"the pass limit", twoDeep, mean(2, 0, 1, 0), "....x...............", 1, Stop::PassLimit},
      {"no passes: the plain fit", twoDeep, mean(2, 0, 0, 0), "....................", 0,
       Stop::Converged},
      // Rejecting both zeros would leave 4 points: the fit on all six stands.
      {"below 5 points the pass is not made",
       {10.1, 9.9, 0, 10.1, 0, 9.9},
       mean(1, 0, 10, 0),
       "......",
       0,
       Stop::PointFloor},
      // Five are enough for the first pass; the second would leave three.
      {"5 points are enough",
       {10.1, 9.9, 0, 10.1, 0, 9.9, 10},
       mean(1, 0, 10, 0),
       "..x.x..",
       1,
       Stop::PointFloor},
      // A point that is not finite is out from the start and grows nothing.
      {"not finite", level(12, {{5, kNaN}, {9, INFINITY}}), mean(2, 2, 10, 3), ".....x...x..", 0,
       Stop::Converged},
      // Residuals at the level of rounding are no scatter to reject by.
      {"a flat spectrum", std::vector<double>(40, 1.0), mean(2, 2, 10, 1), std::string(40, '.'), 0,
       Stop::Converged},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const IterativeFit fit = fitIterative(c.flux, c.options);
    EXPECT_EQ(mask(fit), c.rejected);
    EXPECT_EQ(fit.passes, c.passes);
    EXPECT_EQ(fit.stop, c.stop);
    std::size_t out = 0;
    for (const char r : fit.rejected)
      out += r ? 1 : 0;
    EXPECT_EQ(fit.used, c.flux.size() - out);
  }
}

// The final continuum is the plain fit of the points kept, however the
// passes ended, and one term's fit is their mean, with the error of a mean.
TEST(IterativeFit, TheResultIsThePlainFitOfThePointsKept) {
  const std::vector<double> sixPoints = {10.1, 9.9, 0, 10.1, 0, 9.9};
  const IterativeFit floor = fitIterative(sixPoints, mean(1, 0, 10, 0));
  for (const double c : floor.continuum)
    EXPECT_NEAR(c, 40.0 / 6, 1e-12);

  const std::vector<double> flux = level(20, {{4, 0.0}, {12, 9.0}});
  const IterativeFit fit = fitIterative(flux, mean(2, 0, 10, 0));
  double sum = 0, squares = 0;
  for (std::size_t i = 0; i < flux.size(); ++i)
    if (!fit.rejected[i])
      sum += flux[i];
  const double m = sum / static_cast<double>(fit.used);
  for (std::size_t i = 0; i < flux.size(); ++i)
    if (!fit.rejected[i])
      squares += (flux[i] - m) * (flux[i] - m);
  const double n = static_cast<double>(fit.used);
  for (std::size_t i = 0; i < flux.size(); ++i) {
    EXPECT_NEAR(fit.continuum[i], m, 1e-12);
    EXPECT_NEAR(fit.error[i], std::sqrt(squares / (n - 1) / n), 1e-12);
  }
  EXPECT_NEAR(fit.sigma, std::sqrt(squares / n), 1e-12);

  // With as many points as coefficients the fit passes through them; nothing
  // is rejected and the error is not known.
  const std::vector<double> five = {1, 4, 2, 8, 5};
  const IterativeFit exact = fitIterative(five, {Function::Legendre, 5, 1, 1, 10, 0});
  for (std::size_t i = 0; i < five.size(); ++i) {
    EXPECT_NEAR(exact.continuum[i], five[i], 1e-12);
    EXPECT_TRUE(std::isnan(exact.error[i]));
  }
  EXPECT_EQ(exact.used, 5U);
}

// A refit that cannot be solved, because a pass emptied the neighbourhood of
// a spline's pieces, is not made: the fit before it stands.
TEST(IterativeFit, APassThatLeavesASingularFitIsNotMade) {
  std::vector<double> flux = level(100, {});
  for (std::size_t i = 40; i < 60; ++i)
    flux[i] = 2;
  const IterativeOptions options{Function::Spline3, 20, 1, 0, 10, 2};
  const IterativeFit fit = fitIterative(flux, options);
  EXPECT_EQ(fit.stop, Stop::Singular);
  EXPECT_GE(fit.passes, 1);
  // The same fit made on the kept points alone, without rejection.
  std::vector<double> kept = flux;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (fit.rejected[i])
      kept[i] = kNaN;
  const IterativeFit plain = fitIterative(kept, {Function::Spline3, 20, 1, 0, 0, 2});
  for (std::size_t i = 0; i < flux.size(); ++i) {
    EXPECT_NEAR(fit.continuum[i], plain.continuum[i], 1e-9) << "at " << i;
    EXPECT_NEAR(fit.error[i], plain.error[i], 1e-9) << "at " << i;
  }
}

TEST(IterativeFit, RefusesWhatCannotBeFitted) {
  std::vector<double> gap = level(100, {});
  for (std::size_t i = 30; i < 60; ++i)
    gap[i] = kNaN;
  const struct {
    std::vector<double> flux;
    IterativeOptions options;
    std::string message;
  } cases[] = {
      {level(30, {}),
       {Function::Spline3, 40},
       "cannot fit a spline3 of 40 pieces to 30 points: it has 43 coefficients"},
      {level(4, {}),
       {Function::Legendre, 2},
       "cannot fit a legendre of 2 terms to 4 points: at least 5 are needed"},
      {level(6, {{0, kNaN}, {3, kNaN}}),
       {Function::Legendre, 1},
       "cannot fit a legendre of 1 term to 4 points: at least 5 are needed"},
      {gap,
       {Function::Spline3, 20},
       "cannot fit a spline3 of 20 pieces to 70 points: the least-squares system is singular"},
      {level(30, {}), {Function::Spline3, 0}, "a spline3 takes 1 to 10000 pieces, not 0"},
      {level(300, {}), {Function::Legendre, 101}, "a legendre takes 1 to 100 terms, not 101"},
      {level(30, {}), {Function::Legendre, 2, -1}, "a rejection level is 0 or more sigma, not -1"},
      {level(30, {}),
       {Function::Legendre, 2, 2, kNaN},
       "a rejection level is 0 or more sigma, not nan"},
      {level(30, {}),
       {Function::Legendre, 2, 2, 0, -1},
       "the rejecting passes are 0 or more, not -1"},
      {level(30, {}),
       {Function::Legendre, 2, 2, 0, 10, -2},
       "the growing radius is 0 or more points, not -2"},
  };
  for (const auto& c : cases) {
    try {
      fitIterative(c.flux, c.options);
      ADD_FAILURE() << "fitted: " << c.message;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Content);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace kora::interchange
