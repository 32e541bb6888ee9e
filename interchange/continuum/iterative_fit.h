#pragma once
// The continuum fitted to a whole spectrum with iterative rejection of the
// points that lie too far from it, the classic way.
//
// x is each point's index 0..n-1. Every pass is an unweighted least-squares
// fit of the flux against x:
//   spline3   a cubic spline of `order` pieces of equal length over x = 0..n-1,
//             continuous with its first and second derivatives (uniform cubic
//             B-splines, order + 3 coefficients);
//   legendre  `order` Legendre polynomials P_0..P_(order-1) of x mapped
//             linearly onto [-1, 1].
// After a fit, sigma = sqrt(sum r^2 / n) over the n points in it (r = flux -
// fit). A point in the fit with r < -lowReject sigma, or r > highReject sigma,
// is rejected (a reject level of 0 rejects nothing on that side), and with it
// every point within `grow` indices of it. Rejections accumulate: a rejected
// point never comes back. The fit is then repeated on the points left. It
// stops when:
//   - a pass rejects nothing (Stop::Converged; also when the fit has as many
//     points as coefficients, passing through every one, or when sigma is at
//     the level of rounding, 1e-13 of the largest |flux| in the fit, which is
//     no scatter to reject by);
//   - `niterate` passes have rejected (Stop::PassLimit);
//   - a pass would leave fewer than 5 points, or fewer than the coefficients
//     (Stop::PointFloor): that pass's rejections are not made;
//   - the fit on the points a pass would leave cannot be solved, say a spline
//     piece's neighbourhood emptied (Stop::Singular: a pivot of the normal
//     equations not above 1e-12 of the diagonal entry the first fit had
//     there): that pass's rejections are not made either.
// In the last two cases the result is the last fit made, on the points it
// was made on.
//
// The continuum's 1-sigma error at every point is the fit's covariance scaled
// by the residual scatter: s^2 b(x)^T (B^T B)^-1 b(x), s^2 = sum r^2 / (n - p)
// over the n points of the final fit, p coefficients; NaN when n == p.
//
// A point whose flux is not finite is in no fit (rejected from the start, and
// nothing grows from it); the continuum and its error are still given there.
#include <cstddef>
#include <span>
#include <vector>

namespace kora::interchange {

struct IterativeOptions {
  enum class Function { Spline3, Legendre };
  Function function = Function::Spline3;
  int order = 1;          // spline3: pieces; legendre: terms
  double lowReject = 2;   // in sigma; 0 rejects nothing below
  double highReject = 0;  // in sigma; 0 rejects nothing above
  int niterate = 10;      // rejecting passes at most
  int grow = 1;           // a rejected point takes the points this many indices either side
};

// A continuum, not an interpolation: 10 000 pieces are 30 points each on a
// spectrum of 300 000. The Legendre normal equations are dense, and a series
// of more terms is no longer a continuum either.
inline constexpr int kMaxSplinePieces = 10'000;
inline constexpr int kMaxLegendreTerms = 100;
inline constexpr std::size_t kMinFitPoints = 5;

struct IterativeFit {
  enum class Stop { Converged, PassLimit, PointFloor, Singular };

  std::vector<double> continuum, error;  // at every point
  std::vector<char> rejected;            // 1 where a point is out of the final fit
  int passes = 0;                        // rejecting passes made (fits made - 1)
  std::size_t used = 0;                  // points in the final fit
  std::size_t absent = 0;                // points whose flux is not finite
  int coefficients = 0;
  double sigma = 0;  // sqrt(sum r^2 / used) of the final fit
  Stop stop = Stop::Converged;
};

// Throws ToolError (ErrorKind::Content) when the options cannot be used, when
// the finite points are fewer than 5 or than the coefficients, or when the
// first fit cannot be solved.
IterativeFit fitIterative(std::span<const double> flux, const IterativeOptions& options);

}  // namespace kora::interchange
