#include "interchange/continuum/akima.h"

#include <algorithm>
#include <cmath>

namespace kora::interchange {

namespace {

constexpr int kReach = AkimaSpline::kReach;

// A number and its derivatives with respect to the six heights a piece
// depends on; the arithmetic a piece needs, nothing more.
struct Dual {
  double v = 0;
  std::array<double, kReach> d{};
};

Dual operator+(Dual a, const Dual& b) {
  a.v += b.v;
  for (int k = 0; k < kReach; ++k)
    a.d[k] += b.d[k];
  return a;
}

Dual operator-(Dual a, const Dual& b) {
  a.v -= b.v;
  for (int k = 0; k < kReach; ++k)
    a.d[k] -= b.d[k];
  return a;
}

Dual operator*(double s, Dual a) {
  a.v *= s;
  for (double& d : a.d)
    d *= s;
  return a;
}

Dual operator*(const Dual& a, const Dual& b) {
  Dual r;
  r.v = a.v * b.v;
  for (int k = 0; k < kReach; ++k)
    r.d[k] = a.d[k] * b.v + a.v * b.d[k];
  return r;
}

Dual operator/(const Dual& a, double s) {
  return (1 / s) * a;
}

Dual operator/(const Dual& a, const Dual& b) {
  Dual r;
  r.v = a.v / b.v;
  for (int k = 0; k < kReach; ++k)
    r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
  return r;
}

// At 0 the derivative is taken as 0, the middle of its two sides: a
// weight of 0 then moves the slope by neither neighbour.
Dual abs(const Dual& a) {
  if (a.v == 0)
    return Dual{};
  return a.v < 0 ? -1.0 * a : a;
}

// The slopes of one piece's neighbourhood, as Dual numbers over the heights
// first..first+5. The slope list runs from two before the first segment to
// two after the last: index k (0..n+2) is segment k-2, extended linearly
// beyond the ends.
class Slopes {
 public:
  Slopes(const std::vector<double>& x, const std::vector<double>& y, std::size_t first)
      : x_(x), y_(y), first_(first) {}

  Dual height(std::size_t i) const {
    Dual h;
    h.v = y_[i];
    h.d[i - first_] = 1;
    return h;
  }

  Dual slope(std::size_t k) const {
    const std::size_t n = x_.size();
    if (k == 0)
      return 2.0 * slope(1) - slope(2);
    if (k == 1)
      return 2.0 * slope(2) - slope(3);
    if (k == n + 1)
      return 2.0 * slope(n) - slope(n - 1);
    if (k == n + 2)
      return 2.0 * slope(n + 1) - slope(n);
    const std::size_t i = k - 2;
    return (height(i + 1) - height(i)) / (x_[i + 1] - x_[i]);
  }

  // The two weights of point i's slope, |m(i+1) - m(i)| and |m(i-1) - m(i-2)|
  // in segment terms.
  Dual weightSum(std::size_t i) const {
    return abs(slope(i + 3) - slope(i + 2)) + abs(slope(i + 1) - slope(i));
  }

  Dual tangent(std::size_t i, double threshold) const {
    const Dual f1 = abs(slope(i + 3) - slope(i + 2));
    const Dual f2 = abs(slope(i + 1) - slope(i));
    const Dual f12 = f1 + f2;
    if (f12.v > threshold)
      return (f1 * slope(i + 1) + f2 * slope(i + 2)) / f12;
    return 0.5 * (slope(i + 3) + slope(i));
  }

 private:
  const std::vector<double>& x_;
  const std::vector<double>& y_;
  std::size_t first_;
};

// The first of the six heights piece i depends on: i-2, kept inside.
std::size_t firstHeight(std::size_t i, std::size_t n) {
  return std::min<std::size_t>(i < 2 ? 0 : i - 2, n < kReach ? 0 : n - kReach);
}

}  // namespace

AkimaSpline::AkimaSpline(std::vector<double> x, std::vector<double> y) : x_(std::move(x)) {
  const std::size_t n = x_.size();
  double largest = -INFINITY;
  for (std::size_t i = 0; i < n; ++i)
    largest = std::max(largest, Slopes(x_, y, firstHeight(i == 0 ? 0 : i - 1, n)).weightSum(i).v);
  const double threshold = 1e-9 * largest;
  pieces_.resize(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Slopes s(x_, y, firstHeight(i, n));
    const double dx = x_[i + 1] - x_[i];
    const Dual t0 = s.tangent(i, threshold), t1 = s.tangent(i + 1, threshold);
    const Dual slope = s.slope(i + 2);
    const Dual t = (t0 + t1 - 2.0 * slope) / dx;
    const std::array<Dual, 4> c = {t / dx, (slope - t0) / dx - t, t0, s.height(i)};
    for (int j = 0; j < 4; ++j) {
      pieces_[i].c[j] = c[j].v;
      pieces_[i].dc[j] = c[j].d;
    }
  }
}

std::size_t AkimaSpline::pieceAt(double x) const {
  const auto above = std::upper_bound(x_.begin() + 1, x_.end() - 1, x);
  return static_cast<std::size_t>(above - x_.begin()) - 1;
}

double AkimaSpline::operator()(double x) const {
  const std::size_t i = pieceAt(x);
  const Piece& p = pieces_[i];
  const double d = x - x_[i];
  return ((p.c[0] * d + p.c[1]) * d + p.c[2]) * d + p.c[3];
}

AkimaSpline::Sensitivity AkimaSpline::sensitivity(double x) const {
  const std::size_t i = pieceAt(x);
  const Piece& p = pieces_[i];
  const double d = x - x_[i];
  Sensitivity s;
  s.first = firstHeight(i, x_.size());
  for (int k = 0; k < kReach; ++k)
    s.dy[k] = ((p.dc[0][k] * d + p.dc[1][k]) * d + p.dc[2][k]) * d + p.dc[3][k];
  return s;
}

}  // namespace kora::interchange
