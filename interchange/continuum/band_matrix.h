#pragma once
// Symmetric positive banded systems, the normal equations of a least-squares
// fit on a local basis (B-splines): factored in place, solved, and the band
// of the inverse (the fit's covariance) taken from the factors.
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace kora::interchange {

// A symmetric positive matrix with `width` diagonals below the main one,
// its lower band stored column by column: (i, j), j <= i <= j + width, at
// j * (width + 1) + (i - j). A width of size - 1 is a dense matrix.
class Band {
 public:
  Band(int size, int width)
      : size_(size),
        width_(width),
        data_(static_cast<std::size_t>(size) * static_cast<std::size_t>(width + 1), 0.0) {}
  int size() const { return size_; }
  int width() const { return width_; }
  // i >= j, i - j <= width.
  double& at(int i, int j) { return data_[index(i, j)]; }
  double at(int i, int j) const { return data_[index(i, j)]; }
  // Either order; 0 outside the band.
  double symmetric(int i, int j) const {
    if (i < j)
      std::swap(i, j);
    return i - j > width_ ? 0.0 : at(i, j);
  }

 private:
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(j) * static_cast<std::size_t>(width_ + 1) +
           static_cast<std::size_t>(i - j);
  }
  int size_, width_;
  std::vector<double> data_;
};

// The four uniform cubic B-splines that are not 0 on a piece, at t in [0, 1]
// of it: functions j..j+3 on piece j.
inline std::array<double, 4> cubicBSplines(double t) {
  const double u = 1 - t, t2 = t * t, t3 = t2 * t;
  return {u * u * u / 6, (3 * t3 - 6 * t2 + 4) / 6, (-3 * t3 + 3 * t2 + 3 * t + 1) / 6, t3 / 6};
}

// L D L^T in place: D on the diagonal, L's unit lower triangle below it.
// False when a pivot is not above floor[j] (or not finite).
bool factor(Band& m, const std::vector<double>& floor);

// The solution of the factored system for the right-hand side b.
std::vector<double> solve(const Band& f, std::vector<double> b);

// The entries of the inverse inside the band, from the factors.
Band inverseBand(const Band& f);

}  // namespace kora::interchange
