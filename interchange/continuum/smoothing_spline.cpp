#include "interchange/continuum/smoothing_spline.h"

#include <cmath>
#include <cstddef>

#include "interchange/continuum/band_matrix.h"

namespace kora::interchange {

namespace {

// Q's column j (j = 0..m-3), the second divided difference at point j + 1:
// its entries at points j, j + 1 and j + 2.
struct Second {
  double a, b, c;
};

}  // namespace

std::vector<double> smoothingSpline(std::span<const double> x, std::span<const double> y,
                                    std::span<const double> e, double S) {
  const std::size_t m = x.size();
  std::vector<double> g(y.begin(), y.end());
  if (m < 3)
    return g;

  // The weighted straight line, where the bending's weight goes to infinity.
  double sw = 0, swx = 0, swy = 0, swxx = 0, swxy = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const double w = 1 / (e[i] * e[i]), u = x[i] - x[0];
    sw += w;
    swx += w * u;
    swy += w * y[i];
    swxx += w * u * u;
    swxy += w * u * y[i];
  }
  const double det = sw * swxx - swx * swx;
  if (det > 0) {
    const double slope = (sw * swxy - swx * swy) / det, at0 = (swy - slope * swx) / sw;
    double chi2 = 0;
    std::vector<double> line(m);
    for (std::size_t i = 0; i < m; ++i) {
      line[i] = at0 + slope * (x[i] - x[0]);
      const double r = (y[i] - line[i]) / e[i];
      chi2 += r * r;
    }
    if (chi2 <= S)
      return line;
  }

  // g = y - lambda W^-1 Q gamma, with (R + lambda Q^T W^-1 Q) gamma = Q^T y
  // (Green and Silverman's form): a band of two diagonals below the main.
  const std::size_t n = m - 2;
  std::vector<Second> q(n);
  std::vector<double> qty(n);
  double meanH = 0, meanV = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const double h0 = x[j + 1] - x[j], h1 = x[j + 2] - x[j + 1];
    q[j] = {1 / h0, -1 / h0 - 1 / h1, 1 / h1};
    qty[j] = q[j].a * y[j] + q[j].b * y[j + 1] + q[j].c * y[j + 2];
    meanH += (h0 + h1) / 2;
  }
  for (std::size_t i = 0; i < m; ++i)
    meanV += e[i] * e[i];
  meanH /= static_cast<double>(n);
  meanV /= static_cast<double>(m);
  const auto v = [&e](std::size_t i) { return e[i] * e[i]; };
  const int size = static_cast<int>(n);
  const std::vector<double> floor(n, 0.0);

  // chi2 at lambda, and g into `out`; false when the system cannot be solved.
  const auto fit = [&](double lambda, std::vector<double>& out, double& chi2) {
    Band a(size, 2);
    for (std::size_t j = 0; j < n; ++j) {
      const double h0 = x[j + 1] - x[j], h1 = x[j + 2] - x[j + 1];
      const int jj = static_cast<int>(j);
      a.at(jj, jj) = (h0 + h1) / 3 + lambda * (q[j].a * q[j].a * v(j) + q[j].b * q[j].b * v(j + 1) +
                                               q[j].c * q[j].c * v(j + 2));
      if (j + 1 < n)
        a.at(jj + 1, jj) =
            h1 / 6 + lambda * (q[j].b * q[j + 1].a * v(j + 1) + q[j].c * q[j + 1].b * v(j + 2));
      if (j + 2 < n)
        a.at(jj + 2, jj) = lambda * q[j].c * q[j + 2].a * v(j + 2);
    }
    if (!factor(a, floor))
      return false;
    const std::vector<double> gamma = solve(a, qty);
    out.assign(y.begin(), y.end());
    for (std::size_t j = 0; j < n; ++j) {
      out[j] -= lambda * v(j) * q[j].a * gamma[j];
      out[j + 1] -= lambda * v(j + 1) * q[j].b * gamma[j];
      out[j + 2] -= lambda * v(j + 2) * q[j].c * gamma[j];
    }
    chi2 = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const double r = (y[i] - out[i]) / e[i];
      chi2 += r * r;
    }
    return std::isfinite(chi2);
  };

  // chi2 rises with lambda from 0 (the interpolating spline): bisection on
  // ln lambda around the scale where bending and misfit weigh alike.
  const double scale = std::log(meanH * meanH * meanH / meanV);
  double low = scale - 50, high = scale + 50;
  std::vector<double> trial;
  double chi2 = 0;
  bool any = false;
  while (high - low > 1e-4) {
    const double mid = (low + high) / 2;
    if (!fit(std::exp(mid), trial, chi2))
      return g;
    if (chi2 > S) {
      high = mid;
    } else {
      low = mid;
      g = trial;
      any = true;
    }
  }
  if (!any)
    return std::vector<double>(y.begin(), y.end());
  return g;
}

}  // namespace kora::interchange
