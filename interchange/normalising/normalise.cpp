/*
 * Divides a spectrum by a continuum point by point and carries the errors into the quotient. The
 * continuum is either a function of wavelength or a list of values, where entry k belongs to the
 * k-th point normalised, so the list must follow the same selection of points. Divider does the
 * arithmetic for both overloads of normaliseSpectrum and counts in the output what it sets aside;
 * such points keep their row, with NaN as quotient. One overload copies the chosen points, the
 * other uses up its input's columns.
 */
#include "interchange/normalising/normalise.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/continuum.h"

namespace kora::interchange {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

ContinuumModel polynomialContinuum(const fit::FitCoefficients& coefficients) {
  // The lambda holds its own copy of the coefficients, so it does not refer to the caller's object
  // after the return.
  return {[coefficients](double w) { return fit::Continuum(coefficients, w); }, {}};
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
    // Image rows keep one unbroken span of pixels: if points 2, 3 and 5 are inside, 4 is taken as
    // well, even with a NaN wavelength. When none is inside, first stays at read.size() and the
    // list is empty.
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
    // Without a range even points with a NaN wavelength are taken; with one they fail both
    // comparisons and drop out.
    if (!ranged || inside(i))
      points.push_back(i);
  }
  return points;
}

namespace {

struct Quotient {
  double continuum = kNaN, continuumError = kNaN, normalised = kNaN, error = kNaN;
};

// One point divided, its reason counted when it is set aside.
class Divider {
 public:
  Divider(const ContinuumModel& continuum, NormalisedSpectrum& out)
      : continuum_(continuum), out_(out), hasError_(continuum.hasError()) {}

  // The point at `k` among those normalised; `e` is the input's error, 0
  // without one.
  Quotient operator()(std::size_t k, double w, double f, double e) {
    Quotient q;
    if (!continuum_.value) {
      // The index is k, the position among the normalised points, not the position in the file.
      q.continuum = continuum_.atPoints[k];
      if (hasError_)
        q.continuumError = continuum_.errorAtPoints[k];
    } else if (std::isfinite(w)) {
      q.continuum = continuum_.value(w);
      if (hasError_)
        q.continuumError = continuum_.error(w);
    }
    // Bad input is tested before the continuum, so such a point is counted once, here, and does
    // not widen the setAsideLow to setAsideHigh interval.
    if (!std::isfinite(w) || !std::isfinite(f) || !std::isfinite(e)) {
      ++out_.setAside.notFinite;
      return q;
    }
    if (!std::isfinite(q.continuum)) {
      ++out_.setAside.outOfRange;
      // An infinite continuum is stored as NaN, whereas a zero or negative one stays visible in
      // the output.
      q.continuum = kNaN;
    } else if (!(q.continuum > 0)) {
      ++out_.setAside.continuumNotPositive;
    } else if (!std::isfinite(f / q.continuum) || !std::isfinite(e / q.continuum) ||
               (hasError_ && !std::isfinite(errorOf(f, e, q.continuum, q.continuumError)))) {
      // The continuum can be finite and positive and the quotient still overflow: 1e10 / 1e-300
      // would be 1e310, beyond a double.
      ++out_.setAside.outOfRange;
    } else {
      q.normalised = f / q.continuum;
      q.error = errorOf(f, e, q.continuum, q.continuumError);
      return q;
    }
    // Reached only by points set aside because of the continuum or the quotient. The first one
    // sets both bounds, later ones widen them.
    out_.setAsideLow = any_ ? std::min(out_.setAsideLow, w) : w;
    out_.setAsideHigh = any_ ? std::max(out_.setAsideHigh, w) : w;
    any_ = true;
    return q;
  }

 private:
  // sqrt((e/c)^2 + (f*ec/c^2)^2) with the terms that are known.
  double errorOf(double f, double e, double c, double ec) const {
    if (!hasError_)
      return e / c;
    const long double input = static_cast<long double>(e) / c;
    // Dividing by c twice avoids forming c * c, which could underflow to zero for a tiny c. With f
    // = 100, e = 3, c = 50 and ec = 2 the terms are 0.06 and 0.08, and the error is 0.1.
    const long double own = static_cast<long double>(f) * ec / c / c;
    return static_cast<double>(std::sqrt(input * input + own * own));
  }

  const ContinuumModel& continuum_;
  NormalisedSpectrum& out_;
  bool hasError_;
  bool any_ = false;  // a point set aside for the continuum
};

// Keeps the points `keep` names (ascending), squeezing out the others.
void keepOnly(SpectrumPoints& p, const std::vector<std::size_t>& keep) {
  const auto squeeze = [&](auto& column) {
    if (column.empty())
      return;
    // Since `keep` ascends without repeats, keep[k] >= k, so each entry is read before it is
    // overwritten.
    for (std::size_t k = 0; k < keep.size(); ++k)
      column[k] = column[keep[k]];
    column.resize(keep.size());
  };
  squeeze(p.wavelength);
  squeeze(p.flux);
  squeeze(p.error);
  squeeze(p.pixel);
}

}  // namespace

NormalisedSpectrum normaliseSpectrum(const SpectrumPoints& read,
                                     const std::vector<std::size_t>& points,
                                     const ContinuumModel& continuum) {
  NormalisedSpectrum out;
  // Either source of error is enough for an error column. Without input errors, 0 is passed below
  // and only the continuum's share remains.
  const bool hasError = !read.error.empty() || continuum.hasError();
  const bool hasPixel = !read.pixel.empty();
  Divider divide(continuum, out);
  for (std::size_t k = 0; k < points.size(); ++k) {
    const std::size_t i = points[k];
    const double w = read.wavelength[i];
    const double f = read.flux[i];
    const Quotient q = divide(k, w, f, read.error.empty() ? 0 : read.error[i]);
    out.wavelength.push_back(w);
    out.flux.push_back(f);
    out.continuum.push_back(q.continuum);
    if (continuum.hasError())
      out.continuumError.push_back(q.continuumError);
    out.normalised.push_back(q.normalised);
    if (hasError)
      out.error.push_back(q.error);
    if (hasPixel)
      out.pixel.push_back(read.pixel[i]);
  }
  return out;
}

NormalisedSpectrum normaliseSpectrum(SpectrumPoints&& read, const ImportOptions& options,
                                     const ContinuumModel& continuum) {
  // Squeezing comes before the division, so that i below counts the kept points just as
  // pointsInRange lists them, which a continuum given as a list relies on.
  if (options.rangeLow || options.rangeHigh)
    keepOnly(read, pointsInRange(read, options));
  NormalisedSpectrum out;
  Divider divide(continuum, out);
  // Taken before read.error may be resized below; otherwise the new zeros would pass for input
  // errors.
  const bool inputError = !read.error.empty();
  const bool continuumError = continuum.hasError();
  if (!inputError && continuumError)
    read.error.resize(read.size());
  out.continuum.resize(read.size());
  out.normalised.resize(read.size());
  if (continuumError)
    out.continuumError.resize(read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const Quotient q = divide(i, read.wavelength[i], read.flux[i], inputError ? read.error[i] : 0);
    out.continuum[i] = q.continuum;
    out.normalised[i] = q.normalised;
    if (continuumError)
      out.continuumError[i] = q.continuumError;
    // The column is reused for the result: divide has already taken the input error of point i
    // when it is overwritten.
    if (!read.error.empty())
      read.error[i] = q.error;
  }
  out.wavelength = std::move(read.wavelength);
  out.flux = std::move(read.flux);
  out.error = std::move(read.error);
  out.pixel = std::move(read.pixel);
  return out;
}

}  // namespace kora::interchange
