/*
 * Gives each anchor marked measured a height and an error from a spectrum's points. The indexes of
 * the finite points are sorted once; each such anchor then takes the median flux of a window
 * around its nearest point, and a noise level scaled by medianErrorFactor. The spectrum itself is
 * not reordered: windows are ranges of positions in that index list.
 */
#include "interchange/continuum/anchor_heights.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "interchange/errors/errors.h"
#include "interchange/ftxt/ftxt_writer.h"

namespace kora::interchange {

namespace {

// The median of `values` (reordered): the middle one, or the mean of the two
// middle ones for an even count.
double median(std::vector<double>& values) {
  // nth_element leaves nothing larger before mid, so the lower middle value is the largest of that
  // front part: {4, 1, 3, 2} gives 3 and 2, hence 2.5. `values` must not be empty.
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1)
    return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + mid);
  const double mean = (lower + upper) / 2;
  // Two huge values can overflow when added; halving each first then keeps the mean finite.
  return std::isfinite(mean) ? mean : lower / 2 + upper / 2;
}

std::string number(double v) {
  return shortestNumber(v);
}

// The points with a finite wavelength and flux, by wavelength (stable).
std::vector<std::size_t> finitePointsByWavelength(const SpectrumPoints& s) {
  std::vector<std::size_t> order;
  order.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::isfinite(s.wavelength[i]) && std::isfinite(s.flux[i]))
      order.push_back(i);
  }
  const auto shorter = [&](std::size_t a, std::size_t b) {
    return s.wavelength[a] < s.wavelength[b];
  };
  // Most spectra come ascending already.
  if (!std::is_sorted(order.begin(), order.end(), shorter))
    std::stable_sort(order.begin(), order.end(), shorter);
  return order;
}

// The position in `order` of the point nearest `w`; on a tie the shorter.
std::size_t nearest(const SpectrumPoints& s, const std::vector<std::size_t>& order, double w) {
  const auto above = std::lower_bound(order.begin(), order.end(), w,
                                      [&](std::size_t i, double v) { return s.wavelength[i] < v; });
  std::size_t at = static_cast<std::size_t>(above - order.begin());
  // All points lie below `w`, so the last is nearest; `order` must not be empty, or the index
  // would wrap.
  if (at == order.size())
    return at - 1;
  // With points at 10, 10 and 12, w = 11 starts at 12, ties, and walks back to the first 10.
  if (at > 0 && w - s.wavelength[order[at - 1]] <= s.wavelength[order[at]] - w) {
    // The first point at the shorter wavelength, as the order keeps them.
    const double shorter = s.wavelength[order[at - 1]];
    while (at > 0 && s.wavelength[order[at - 1]] == shorter)
      --at;
  }
  return at;
}

// The points within `half` positions of `at` in `order`, fewer at an end.
std::pair<std::size_t, std::size_t> around(std::size_t at, std::size_t half, std::size_t size) {
  // A half-open range; the test keeps the unsigned difference from wrapping. At 1 with half 3 and
  // size 10 it is 0 to 5, five points.
  return {at >= half ? at - half : 0, std::min(size, at + half + 1)};
}

}  // namespace

double medianErrorFactor(std::size_t n) {
  // Integrated once over the order statistics' densities (median_factor.py).
  static constexpr double kFactor[] = {
#include "interchange/continuum/median_factor.inc"
  };
  static_assert(std::size(kFactor) == std::size_t{kMaxAnchorPoints});
  return kFactor[std::clamp<std::size_t>(n, 1, kMaxAnchorPoints) - 1];
}

double derSnrNoise(const double* flux, std::size_t count) {
  // The first term needs five values. A straight slope cancels in it: 1, 2, 3, 4, 5 gives 2 * 3 -
  // 1 - 5 = 0, so a steady trend does not count as noise.
  if (count < 5)
    return Anchor::kNone;
  std::vector<double> d;
  for (std::size_t i = 2; i + 2 < count; ++i)
    d.push_back(std::fabs(2 * flux[i] - flux[i - 2] - flux[i + 2]));
  return 1.482602 / std::sqrt(6.0) * median(d);
}

void measureHeights(const SpectrumPoints& s, Anchors& anchors, int pointsPerAnchor) {
  const std::vector<std::size_t> order = finitePointsByWavelength(s);
  for (Anchor& a : anchors) {
    if (!a.measured)
      continue;
    // Negated comparisons refuse a NaN wavelength as well; the empty test comes first because
    // front() needs a point.
    if (order.empty() || !(a.wavelength >= s.wavelength[order.front()]) ||
        !(a.wavelength <= s.wavelength[order.back()])) {
      const std::string span = order.empty()
                                   ? "the spectrum has no point with a finite wavelength and flux"
                                   : "outside the spectrum's wavelengths, " +
                                         number(s.wavelength[order.front()]) + " to " +
                                         number(s.wavelength[order.back()]) + " Angstrom";
      throw ToolError(ErrorKind::Content, "the anchor at " + number(a.wavelength) + " Angstrom (" +
                                              anchorPlace(a) + ") is " +
                                              (order.empty() ? "not measurable: " : "") + span);
    }
    const std::size_t at = nearest(s, order, a.wavelength);
    // The window is symmetric, so 7 gives 3 on each side and an even 6 gives only 5 points;
    // pointsPerAnchor must be at least 1.
    const auto [first, last] =
        around(at, static_cast<std::size_t>(pointsPerAnchor - 1) / 2, order.size());
    std::vector<double> flux;
    long double squares = 0;
    std::size_t errors = 0;
    for (std::size_t k = first; k < last; ++k) {
      flux.push_back(s.flux[order[k]]);
      if (!s.error.empty() && std::isfinite(s.error[order[k]])) {
        squares += static_cast<long double>(s.error[order[k]]) * s.error[order[k]];
        ++errors;
      }
    }
    const std::size_t count = flux.size();
    a.height = median(flux);
    double sigma = Anchor::kNone;
    // An error column with no finite value in the window leaves sigma NaN; the flux noise stands
    // in only when there is no column.
    if (!s.error.empty()) {
      if (errors > 0)
        sigma = static_cast<double>(std::sqrt(squares / errors));
    } else {
      const auto [from, to] = around(at, kNoisePoints / 2, order.size());
      std::vector<double> near;
      for (std::size_t k = from; k < to; ++k)
        near.push_back(s.flux[order[k]]);
      sigma = derSnrNoise(near.data(), near.size());
    }
    // `count` is the points actually used, fewer near an end. Three points with sigma 0.1 give
    // 1.1602 * 0.1 / sqrt(3), about 0.067; a NaN sigma carries through as an unknown error.
    a.error = medianErrorFactor(count) * sigma / std::sqrt(static_cast<double>(count));
  }
}

}  // namespace kora::interchange
