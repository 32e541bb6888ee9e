/*
 * Evaluates a continuum through anchors and the error it inherits from their heights. The
 * constructor chooses the form by count and fills either coefficients_ or spline_; the later calls
 * branch on which one is set. The polynomial works in wavelength / 1000 and the spline in plain
 * wavelength, so their abscissas must not be mixed.
 */
#include "interchange/continuum/anchor_curve.h"

#include <cmath>
#include <string>

#include "fit/continuum.h"
#include "fit/fit.h"
#include "interchange/errors/errors.h"
#include "platform/failure.h"
#include "platform/real.h"
#include "pointer/anchors.h"

namespace kora::interchange {

// The fit and the error's basis both take their x from here, so they rest on the same rounded
// values.
double anchorX(double wavelength) {
  return platform::store(platform::divide(wavelength, 1000));
}

namespace {

// The window's fit through the anchors in slots 1..n, then the coefficient
// file's text written and read back, as a run with the window's file would
// see them.
fit::FitCoefficients windowFit(const Anchors& anchors) {
  pointer::AnchorSlots slots;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    slots[i + 1].AnchorX = anchorX(anchors[i].wavelength);
    slots[i + 1].AnchorY = anchors[i].height;
  }
  fit::FitCoefficients c;
  try {
    switch (anchors.size()) {
      case 1:
        fit::FitOnePoint(c, slots);
        break;
      case 2:
        fit::FitTwoPoints(c, slots);
        break;
      case 3:
        fit::FitThreePoints(c, slots);
        break;
      default:
        fit::FitFourPoints(c, slots);
        break;
    }
  } catch (const platform::Failure& e) {
    // Rethrown as a content error, so callers meet one exception type and learn how many anchors
    // were involved.
    throw ToolError(ErrorKind::Content, "the polynomial through the " +
                                            std::to_string(anchors.size()) +
                                            " anchors cannot be formed: " + e.what());
  }
  return fit::ParseCoefficientText(fit::CoefficientFileText(c), "the anchors' coefficients");
}

}  // namespace

AnchorCurve::AnchorCurve(const Anchors& anchors) : anchors_(anchors) {
  hasError_ = true;
  // A single error that is not finite makes the whole curve's error unknown.
  for (const Anchor& a : anchors_)
    hasError_ = hasError_ && std::isfinite(a.error);
  if (anchors_.size() <= 4) {
    for (const Anchor& a : anchors_)
      x_.push_back(anchorX(a.wavelength));
    coefficients_ = windowFit(anchors_);
    return;
  }
  std::vector<double> x, y;
  for (const Anchor& a : anchors_) {
    x.push_back(a.wavelength);
    y.push_back(a.height);
  }
  spline_.emplace(std::move(x), std::move(y));
}

double AnchorCurve::operator()(double wavelength) const {
  return coefficients_ ? fit::Continuum(*coefficients_, wavelength) : (*spline_)(wavelength);
}

double AnchorCurve::error(double wavelength) const {
  if (!hasError_)
    return Anchor::kNone;
  long double variance = 0;
  if (spline_) {
    const AkimaSpline::Sensitivity s = spline_->sensitivity(wavelength);
    // Five anchors are fewer than the six heights of a piece; the second condition stops before
    // the index 5 that does not exist.
    for (std::size_t k = 0; k < AkimaSpline::kReach && s.first + k < anchors_.size(); ++k) {
      const long double term = s.dy[k] * anchors_[s.first + k].error;
      variance += term * term;
    }
    return static_cast<double>(std::sqrt(variance));
  }
  // The polynomial is the Lagrange form sum h_i L_i(x).
  const long double x = static_cast<long double>(wavelength) / 1000;
  // The heights' errors are taken as independent, so their squares add. For anchors at x 4 and 5,
  // x = 4.25 has the bases 0.75 and 0.25; errors of 0.1 each give sqrt(0.005625 + 0.000625), about
  // 0.079.
  for (std::size_t i = 0; i < anchors_.size(); ++i) {
    long double basis = 1;
    for (std::size_t j = 0; j < anchors_.size(); ++j) {
      if (j != i) {
        basis *= (x - x_[j]) / (static_cast<long double>(x_[i]) - x_[j]);
      }
    }
    const long double term = basis * anchors_[i].error;
    variance += term * term;
  }
  return static_cast<double>(std::sqrt(variance));
}

}  // namespace kora::interchange
