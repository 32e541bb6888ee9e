/*
 * Averages a long spectrum down to a fixed number of points in one forward pass. Each output point
 * takes the next run of input points, so the order is kept and every input point counts once.
 */
#include "interchange/ftxt/binning.h"

#include <cmath>

namespace kora::interchange {

SpectrumPoints binPoints(const SpectrumPoints& points, std::size_t maxPoints) {
  const std::size_t m = points.size();
  if (maxPoints == 0 || m <= maxPoints)
    return points;
  const bool hasError = points.error.size() == m;
  SpectrumPoints binned;
  binned.wavelength.reserve(maxPoints);
  binned.flux.reserve(maxPoints);
  // m = q * n + r: the first r runs take q + 1 points, the others q.
  const std::size_t q = m / maxPoints, r = m % maxPoints;
  std::size_t start = 0;
  for (std::size_t run = 0; run < maxPoints; ++run) {
    // With m = 10 and maxPoints = 4, q and r are both 2, so the runs hold 3, 3, 2 and 2 points. As
    // m > maxPoints here, q is at least 1 and no run is empty, which keeps the divisions by n
    // valid.
    const std::size_t length = q + (run < r ? 1 : 0);
    long double w = 0, f = 0, e = 0;
    for (std::size_t i = start; i < start + length; ++i) {
      w += points.wavelength[i];
      f += points.flux[i];
      if (hasError)
        e += static_cast<long double>(points.error[i]) * points.error[i];
    }
    const auto n = static_cast<long double>(length);
    binned.wavelength.push_back(static_cast<double>(w / n));
    binned.flux.push_back(static_cast<double>(f / n));
    if (hasError)
      binned.error.push_back(static_cast<double>(std::sqrt(e) / n));
    start += length;
  }
  return binned;
}

}  // namespace kora::interchange
