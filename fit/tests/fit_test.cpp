// The four fits: the worked examples bit for bit, an exact rational oracle for
// random anchor sets in every slot order, and the coincident-abscissa failures.
#include "fit/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace kora::fit {
namespace {

using pointer::AnchorSlots;

struct Point {
  double x;
  double y;
};

AnchorSlots slotsOf(const std::vector<Point>& points) {
  AnchorSlots slots{};
  for (std::size_t i = 0; i < points.size(); ++i) {
    slots[i + 1].AnchorX = points[i].x;
    slots[i + 1].AnchorY = points[i].y;
  }
  return slots;
}

void runFit(int n, FitCoefficients& fit, const AnchorSlots& slots) {
  switch (n) {
    case 1:
      return FitOnePoint(fit, slots);
    case 2:
      return FitTwoPoints(fit, slots);
    case 3:
      return FitThreePoints(fit, slots);
    default:
      return FitFourPoints(fit, slots);
  }
}

std::array<std::uint64_t, 4> bitsOf(const FitCoefficients& f) {
  return {std::bit_cast<std::uint64_t>(f.A), std::bit_cast<std::uint64_t>(f.B),
          std::bit_cast<std::uint64_t>(f.C), std::bit_cast<std::uint64_t>(f.D)};
}

// Coefficients left over from an earlier fit, to see what a fit overwrites.
constexpr FitCoefficients kEarlier{7.25, -8.5, 9.75, 10.125};

struct WorkedExample {
  const char* name;
  std::vector<Point> anchors;
  FitCoefficients expected;
};

class WorkedExamples : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedExamples, BitExact) {
  const WorkedExample& c = GetParam();
  FitCoefficients fit = kEarlier;
  runFit(static_cast<int>(c.anchors.size()), fit, slotsOf(c.anchors));
  EXPECT_EQ(bitsOf(fit), bitsOf(c.expected))
      << "A=" << fit.A << " B=" << fit.B << " C=" << fit.C << " D=" << fit.D;
}

INSTANTIATE_TEST_SUITE_P(
    Fit, WorkedExamples,
    ::testing::Values(
        WorkedExample{"onePointCopiesSlot1AndZeroesTheRest", {{5.1, 0.3}}, {0.3, 0, 0, 0}},
        WorkedExample{"onePointBeforeAnyCaptureIsAllZero", {{0, 0}}, {0, 0, 0, 0}},
        WorkedExample{"twoPointsStraightLine", {{5, 1}, {6, 2}}, {-4, 1, 0, 0}},
        WorkedExample{"threePointsExactParabola", {{4, 11}, {5, 18}, {6, 27}}, {3, -2, 1, 0}},
        WorkedExample{
            "threeEqualValuesGiveNegativeZeroB", {{4, 1}, {5, 1}, {6, 1}}, {1, -0.0, 0, 0}},
        WorkedExample{
            "fourPointsExactCubic", {{4, 51}, {5, 104}, {6, 185}, {7, 300}}, {-1, 1, -1, 1}},
        // A slot never captured takes part as the point (0, 0); B's bracket
        // is +0 here too, so B is the negated zero.
        WorkedExample{"threePointsThroughTheOrigin", {{1, 1}, {2, 4}, {0, 0}}, {0, -0.0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Exact rational numbers over small integers, for the oracle.
struct Fraction {
  __int128 num = 0;
  __int128 den = 1;

  static Fraction of(__int128 n, __int128 d) {
    if (d < 0) {
      n = -n;
      d = -d;
    }
    __int128 a = n < 0 ? -n : n, b = d;
    while (b != 0) {
      const __int128 t = a % b;
      a = b;
      b = t;
    }
    return a == 0 ? Fraction{0, 1} : Fraction{n / a, d / a};
  }
  Fraction operator+(Fraction o) const { return of(num * o.den + o.num * den, den * o.den); }
  Fraction operator-(Fraction o) const { return of(num * o.den - o.num * den, den * o.den); }
  Fraction operator*(Fraction o) const { return of(num * o.num, den * o.den); }
  Fraction operator/(Fraction o) const { return of(num * o.den, den * o.num); }
  double value() const { return static_cast<double>(static_cast<long double>(num) / den); }
};

// The coefficients of the Lagrange polynomial through `xs`, `ys`, multiplied
// out exactly: index k holds the coefficient of x^k. `magnitude[k]` bounds the
// sum of the absolute values of the terms that make up coefficient k, the scale
// against which rounding is judged.
void exactLagrange(const std::vector<Fraction>& xs, const std::vector<Fraction>& ys,
                   std::vector<Fraction>& coef, std::vector<double>& magnitude) {
  const std::size_t n = xs.size();
  coef.assign(n, Fraction{});
  magnitude.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    Fraction denominator{1, 1};
    std::vector<Fraction> basis{{1, 1}};  // product of (x - xj), lowest power first
    std::vector<double> basisAbs{1.0};
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i)
        continue;
      denominator = denominator * (xs[i] - xs[j]);
      std::vector<Fraction> next(basis.size() + 1);
      std::vector<double> nextAbs(basis.size() + 1, 0.0);
      for (std::size_t k = 0; k < basis.size(); ++k) {
        next[k + 1] = next[k + 1] + basis[k];
        next[k] = next[k] - basis[k] * xs[j];
        nextAbs[k + 1] += basisAbs[k];
        nextAbs[k] += basisAbs[k] * std::abs(xs[j].value());
      }
      basis = next;
      basisAbs = nextAbs;
    }
    const Fraction weight = ys[i] / denominator;
    for (std::size_t k = 0; k < n; ++k) {
      coef[k] = coef[k] + weight * basis[k];
      magnitude[k] += std::abs(weight.value()) * basisAbs[k];
    }
  }
}

double evaluate(const FitCoefficients& f, double x) {
  return f.A + f.B * x + f.C * x * x + f.D * x * x * x;
}

// Random anchors on a grid exact in binary (x in steps of 1/8 between 4 and 10,
// y in steps of 1/16), fitted in every order of the slots: the coefficients
// agree with the exact polynomial to within rounding of their terms, and the
// polynomial passes through every anchor.
TEST(Fit, AgreesWithExactLagrangeInEverySlotOrder) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> xGrid(32, 80), yGrid(1, 1600);
  constexpr double kUlps = 64 * 0x1p-52;
  for (int n = 2; n <= 4; ++n) {
    for (int set = 0; set < 25; ++set) {
      std::vector<int> xNum;
      while (static_cast<int>(xNum.size()) < n) {
        const int x = xGrid(random);
        if (std::find(xNum.begin(), xNum.end(), x) == xNum.end())
          xNum.push_back(x);
      }
      std::vector<Point> points;
      std::vector<Fraction> xs, ys;
      for (int x : xNum) {
        const int y = yGrid(random);
        points.push_back({x / 8.0, y / 16.0});
        xs.push_back(Fraction::of(x, 8));
        ys.push_back(Fraction::of(y, 16));
      }
      std::vector<Fraction> exact;
      std::vector<double> magnitude;
      exactLagrange(xs, ys, exact, magnitude);

      std::vector<int> order(n);
      std::iota(order.begin(), order.end(), 0);
      do {
        std::vector<Point> permuted;
        for (int i : order)
          permuted.push_back(points[i]);
        FitCoefficients fit = kEarlier;
        runFit(n, fit, slotsOf(permuted));
        const double got[4] = {fit.A, fit.B, fit.C, fit.D};
        for (int k = 0; k < 4; ++k) {
          const double want = k < n ? exact[k].value() : 0.0;
          const double tolerance = k < n ? kUlps * magnitude[k] : 0.0;
          EXPECT_NEAR(got[k], want, tolerance) << "n=" << n << " set=" << set << " k=" << k;
        }
        for (const Point& p : points) {
          double scale = 0;
          for (int k = 0; k < n; ++k)
            scale += magnitude[k] * std::pow(p.x, k);
          EXPECT_NEAR(evaluate(fit, p.x), p.y, kUlps * scale) << "n=" << n << " x=" << p.x;
        }
      } while (std::next_permutation(order.begin(), order.end()));
    }
  }
}

struct Coincident {
  const char* name;
  std::vector<Point> anchors;
  const char* message;
};

class CoincidentAbscissas : public ::testing::TestWithParam<Coincident> {};

TEST_P(CoincidentAbscissas, FailBeforeAnyCoefficientChanges) {
  const Coincident& c = GetParam();
  FitCoefficients fit = kEarlier;
  try {
    runFit(static_cast<int>(c.anchors.size()), fit, slotsOf(c.anchors));
    ADD_FAILURE() << "no failure";
  } catch (const platform::Failure& failure) {
    EXPECT_STREQ(failure.what(), c.message);
  }
  EXPECT_EQ(bitsOf(fit), bitsOf(kEarlier));
}

constexpr char kByZero[] = "Floating point division by zero";
constexpr char kInvalid[] = "Invalid floating point operation";

INSTANTIATE_TEST_SUITE_P(
    Fit, CoincidentAbscissas,
    ::testing::Values(
        Coincident{"twoPointsSameColumn", {{5, 1}, {5, 2}}, kByZero},
        Coincident{"twoPointsSameColumnSameValueIsInvalid", {{5, 1}, {5, 1}}, kInvalid},
        Coincident{"twoSlotsNeverCaptured", {{0, 0}, {0, 0}}, kInvalid},
        Coincident{"threePointsFirstAndLastCoincide", {{5, 1}, {6, 2}, {5, 3}}, kByZero},
        // The first weight with a zero denominator is L2; its dividend decides.
        Coincident{
            "threePointsZeroDividendOfFirstFailingWeight", {{4, 1}, {5, 0}, {5, 3}}, kInvalid},
        Coincident{"threePointsOnlyLaterWeightsFail", {{4, 0}, {5, 1}, {5, 3}}, kByZero},
        Coincident{"fourPointsLastCoincidesWithFirst", {{4, 1}, {5, 2}, {6, 3}, {4, 4}}, kByZero},
        Coincident{"fourPointsZeroFirstValue", {{4, 0}, {5, 2}, {6, 3}, {4, 4}}, kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kora::fit
