#pragma once
// The continuum through anchors whose heights are known, and its error.
//
// One to four anchors: the window's own fit (degree one less than the count)
// on x = wavelength / 1000 formed as a capture stores it, the coefficients
// taken through the coefficient file's text and evaluated as that file's
// continuum is; so anchors at a window run's captures give its coefficient
// file exactly, and the same continuum. Five or more: Akima's spline through
// (wavelength, height).
//
// The error is propagated to first order from the heights' errors: through
// the Lagrange basis of the polynomial, or through the spline's derivative
// by each height. It is known only when every anchor's error is.
#include <optional>
#include <vector>

#include "fit/coefficients.h"
#include "interchange/continuum/akima.h"
#include "interchange/continuum/anchors.h"

namespace kora::interchange {

// x = wavelength / 1000 as the window's capture stores it.
double anchorX(double wavelength);

class AnchorCurve {
 public:
  // Heights set, wavelengths strictly increasing with distinct x. Throws
  // ToolError when the window's fit cannot be formed from them.
  explicit AnchorCurve(const Anchors& anchors);

  double operator()(double wavelength) const;
  bool hasError() const { return hasError_; }
  // The continuum's 1-sigma error; NaN when not known.
  double error(double wavelength) const;
  // One to four anchors: the coefficients, as the coefficient file holds them.
  const std::optional<fit::FitCoefficients>& coefficients() const { return coefficients_; }

 private:
  Anchors anchors_;
  std::vector<double> x_;  // each anchor's x, for the polynomial's error
  std::optional<fit::FitCoefficients> coefficients_;
  std::optional<AkimaSpline> spline_;
  bool hasError_ = false;
};

}  // namespace kora::interchange
