#pragma once
// A spectrum divided by its continuum. Points are kept in the order read; a
// point whose wavelength, flux or error is not finite, or where the continuum
// is not positive (or beyond the double range, or the quotient is), is set
// aside: its normalised value is NaN, and it is counted with its reason.
// Nothing is clamped.
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "fit/coefficients.h"
#include "interchange/model/spectrum.h"

namespace kora::interchange {

// The continuum a spectrum is divided by: its value at a wavelength in
// Angstrom, and its 1-sigma error where that is known; or, for a continuum
// fitted to the points themselves, its value and error at each point
// normalised, in order (the points in the range), `value` then empty.
struct ContinuumModel {
  ContinuumModel() = default;
  ContinuumModel(std::function<double(double)> v, std::function<double(double)> e)
      : value(std::move(v)), error(std::move(e)) {}

  std::function<double(double)> value;
  std::function<double(double)> error;  // empty when not known
  std::vector<double> atPoints;         // when `value` is empty
  std::vector<double> errorAtPoints;    // empty when not known

  bool hasError() const { return bool(error) || !errorAtPoints.empty(); }
};

// The continuum of the coefficient file: A + B*x + C*x^2 + D*x^3, no error.
ContinuumModel polynomialContinuum(const fit::FitCoefficients& coefficients);

struct SetAsideCounts {
  std::int64_t notFinite = 0;             // the input point itself
  std::int64_t continuumNotPositive = 0;  // c <= 0
  std::int64_t outOfRange = 0;            // c or flux / c beyond the double range
  std::int64_t total() const { return notFinite + continuumNotPositive + outOfRange; }
};

struct NormalisedSpectrum {
  std::vector<double> wavelength;  // Angstrom, as read
  std::vector<double> flux;        // as read
  std::vector<double> continuum;   // c(wavelength); NaN where it cannot be evaluated
  std::vector<double> normalised;  // flux / c, NaN for a point set aside
  // The normalised value's error (NaN when set aside): sqrt((e/c)^2 +
  // (f*ec/c^2)^2) from the input's error e and the continuum's ec, the terms
  // that are known; empty when neither is.
  std::vector<double> error;
  std::vector<double> continuumError;  // ec; empty when not known
  std::vector<std::int64_t> pixel;     // image rows: the 1-based pixel; else empty
  SetAsideCounts setAside;
  // The wavelengths of the points set aside for the continuum (finite ones
  // only), for the warning; meaningful when that count is not 0.
  double setAsideLow = 0, setAsideHigh = 0;

  std::size_t size() const { return wavelength.size(); }
  std::int64_t written() const { return static_cast<std::int64_t>(size()) - setAside.total(); }
  bool isSetAside(std::size_t i) const { return std::isnan(normalised[i]); }
};

// Which points of `read` are normalised: all of them, or with a range those
// whose wavelength lies in it. For an image row (pixels present) the range
// keeps one run of pixels, from the first pixel inside it to the last, so
// that the pixels written stay consecutive.
std::vector<std::size_t> pointsInRange(const SpectrumPoints& read, const ImportOptions& options);

NormalisedSpectrum normaliseSpectrum(const SpectrumPoints& read,
                                     const std::vector<std::size_t>& points,
                                     const ContinuumModel& continuum);

// The same for the points of `read` in the range, taking its columns over
// rather than copying them, so that a long spectrum is held once.
NormalisedSpectrum normaliseSpectrum(SpectrumPoints&& read, const ImportOptions& options,
                                     const ContinuumModel& continuum);

}  // namespace kora::interchange
