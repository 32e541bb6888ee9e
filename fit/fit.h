#pragma once
// The continuum polynomial y = A + B*x + C*x^2 + D*x^3 through the first 1 to
// 4 anchor slots, x being wavelength / 1000. Every term is formed in the order
// written, in extended precision, and rounded to double where it is stored.
// The weights are computed before any coefficient, so a failing fit leaves the
// coefficients as they were.
#include "fit/coefficients.h"
#include "pointer/anchors.h"

namespace kora::fit {

// "1 point": A := y1, the others 0. Cannot fail.
void FitOnePoint(FitCoefficients& fit, const pointer::AnchorSlots& slots);
// "2 points": the slope B is stored first and A formed from the stored B.
void FitTwoPoints(FitCoefficients& fit, const pointer::AnchorSlots& slots);
// "3 points": FitQuadratic through slots 1..3, then D := 0.
void FitThreePoints(FitCoefficients& fit, const pointer::AnchorSlots& slots);
// "4 points": FitCubic through slots 1..4.
void FitFourPoints(FitCoefficients& fit, const pointer::AnchorSlots& slots);
// Stores C, B, A in that order.
void FitQuadratic(const double& x1, const double& y1, const double& x2, const double& y2,
                  const double& x3, const double& y3, double& C, double& B, double& A);
// Stores D, C, B, A in that order.
void FitCubic(const double& x1, const double& y1, const double& x2, const double& y2,
              const double& x3, const double& y3, const double& x4, const double& y4, double& D,
              double& C, double& B, double& A);

}  // namespace kora::fit
