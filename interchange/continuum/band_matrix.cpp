#include "interchange/continuum/band_matrix.h"

#include <algorithm>
#include <cmath>

namespace kora::interchange {

// L D L^T in place: D on the diagonal, L's unit lower triangle below it.
// False when a pivot is not above its floor, the caller's measure of what is
// rounding in that row.
bool factor(Band& m, const std::vector<double>& floor) {
  const int p = m.size(), w = m.width();
  std::vector<double> v(static_cast<std::size_t>(w) + 1);
  for (int j = 0; j < p; ++j) {
    const int k0 = std::max(0, j - w);
    double d = m.at(j, j);
    for (int k = k0; k < j; ++k) {
      v[static_cast<std::size_t>(k - k0)] = m.at(j, k) * m.at(k, k);
      d -= m.at(j, k) * v[static_cast<std::size_t>(k - k0)];
    }
    if (!(d > floor[static_cast<std::size_t>(j)]) || !std::isfinite(d))
      return false;
    m.at(j, j) = d;
    for (int i = j + 1; i <= std::min(p - 1, j + w); ++i) {
      double s = m.at(i, j);
      for (int k = std::max(k0, i - w); k < j; ++k)
        s -= m.at(i, k) * v[static_cast<std::size_t>(k - k0)];
      m.at(i, j) = s / d;
    }
  }
  return true;
}

std::vector<double> solve(const Band& f, std::vector<double> b) {
  const int p = f.size(), w = f.width();
  for (int i = 0; i < p; ++i)
    for (int k = std::max(0, i - w); k < i; ++k)
      b[static_cast<std::size_t>(i)] -= f.at(i, k) * b[static_cast<std::size_t>(k)];
  for (int i = 0; i < p; ++i)
    b[static_cast<std::size_t>(i)] /= f.at(i, i);
  for (int i = p - 1; i >= 0; --i)
    for (int k = i + 1; k <= std::min(p - 1, i + w); ++k)
      b[static_cast<std::size_t>(i)] -= f.at(k, i) * b[static_cast<std::size_t>(k)];
  return b;
}

// The entries of the inverse inside the band, from the factors: Z = D^-1 L^-1
// + (I - L^T) Z, row by row from the last, needs only entries already known.
Band inverseBand(const Band& f) {
  const int p = f.size(), w = f.width();
  Band z(p, w);
  for (int i = p - 1; i >= 0; --i) {
    const int last = std::min(p - 1, i + w);
    for (int j = last; j >= i; --j) {
      double s = i == j ? 1 / f.at(i, i) : 0.0;
      for (int k = i + 1; k <= last; ++k)
        s -= f.at(k, i) * z.symmetric(k, j);
      z.at(j, i) = s;
    }
  }
  return z;
}

}  // namespace kora::interchange
