#include "interchange/normalising/normalise.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/continuum.h"

namespace kora::interchange {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

bool NormalisedSpectrum::isSetAside(std::size_t i) const {
  return std::isnan(normalised[i]);
}

std::vector<std::size_t> pointsInRange(const SpectrumPoints& read, const ImportOptions& options) {
  const double low = options.rangeLow.value_or(-std::numeric_limits<double>::infinity());
  const double high = options.rangeHigh.value_or(std::numeric_limits<double>::infinity());
  const auto inside = [&](std::size_t i) {
    return read.wavelength[i] >= low && read.wavelength[i] <= high;
  };
  std::vector<std::size_t> points;
  const bool ranged = options.rangeLow || options.rangeHigh;
  if (!read.pixel.empty() && ranged) {
    std::size_t first = read.size(), last = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (inside(i)) {
        first = std::min(first, i);
        last = i;
      }
    }
    for (std::size_t i = first; i <= last && first < read.size(); ++i)
      points.push_back(i);
    return points;
  }
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (!ranged || inside(i))
      points.push_back(i);
  }
  return points;
}

NormalisedSpectrum normaliseSpectrum(const SpectrumPoints& read,
                                     const std::vector<std::size_t>& points,
                                     const fit::FitCoefficients& coefficients) {
  NormalisedSpectrum out;
  const bool hasError = !read.error.empty();
  const bool hasPixel = !read.pixel.empty();
  bool anyContinuumSetAside = false;
  for (const std::size_t i : points) {
    const double w = read.wavelength[i];
    const double f = read.flux[i];
    const double e = hasError ? read.error[i] : 0;
    double c = std::isfinite(w) ? fit::Continuum(coefficients, w) : kNaN;
    double n = kNaN, ne = kNaN;
    if (!std::isfinite(w) || !std::isfinite(f) || !std::isfinite(e)) {
      ++out.setAside.notFinite;
    } else {
      bool continuumSetAside = true;
      if (!std::isfinite(c)) {
        ++out.setAside.outOfRange;
        c = kNaN;
      } else if (!(c > 0)) {
        ++out.setAside.continuumNotPositive;
      } else if (!std::isfinite(f / c) || !std::isfinite(e / c)) {
        ++out.setAside.outOfRange;
      } else {
        n = f / c;
        ne = e / c;
        continuumSetAside = false;
      }
      if (continuumSetAside) {
        out.setAsideLow = anyContinuumSetAside ? std::min(out.setAsideLow, w) : w;
        out.setAsideHigh = anyContinuumSetAside ? std::max(out.setAsideHigh, w) : w;
        anyContinuumSetAside = true;
      }
    }
    out.wavelength.push_back(w);
    out.flux.push_back(f);
    out.continuum.push_back(c);
    out.normalised.push_back(n);
    if (hasError)
      out.error.push_back(ne);
    if (hasPixel)
      out.pixel.push_back(read.pixel[i]);
  }
  return out;
}

}  // namespace kora::interchange
