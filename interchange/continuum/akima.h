#pragma once
// Akima's spline (H. Akima, J. ACM 17, 1970) through points with strictly
// increasing x, with Akima's own end slopes: two slopes beyond each end
// extended linearly. Where a point's two weights sum to at most 1e-9 of the
// largest such sum, its slope is the mean of the outer two slopes, as
// scipy's Akima1DInterpolator takes it; beyond the outermost points the end
// pieces continue.
//
// Beside its value, the spline gives its first-order derivative with respect
// to each y: a piece depends on the six points around it only.
#include <array>
#include <cstddef>
#include <vector>

namespace kora::interchange {

class AkimaSpline {
 public:
  // The points' heights that one piece depends on, and how much.
  static constexpr int kReach = 6;
  struct Sensitivity {
    std::size_t first = 0;            // the index of the first of the six points
    std::array<double, kReach> dy{};  // d value / d y[first + k]; 0 past an end
  };

  // At least five points, x strictly increasing, all finite.
  AkimaSpline(std::vector<double> x, std::vector<double> y);

  double operator()(double x) const;
  Sensitivity sensitivity(double x) const;

 private:
  struct Piece {
    std::array<double, 4> c{};                       // c0 d^3 + c1 d^2 + c2 d + c3
    std::array<std::array<double, kReach>, 4> dc{};  // each c's derivative by the six y
  };
  std::size_t pieceAt(double x) const;

  std::vector<double> x_;
  std::vector<Piece> pieces_;  // one between each two points
};

}  // namespace kora::interchange
