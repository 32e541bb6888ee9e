/*
 * Finds the polynomial that passes exactly through one to four anchors, read from slot 1 upward.
 * For three and four points each y is divided by the product of its x's distances to the other x
 * values. The resulting weights are then expanded into powers of x. FitThreePoints and
 * FitFourPoints pass the members of the fit by reference, so the solvers write straight into it,
 * and each slot function sets the powers it does not use to zero.
 */
#include "fit/fit.h"

#include "platform/real.h"

namespace kora::fit {

using platform::divide;
using platform::Extended;
using platform::store;

// Every operand is widened before the operation, so each difference, product
// and sum is formed in extended precision from the stored doubles; store()
// rounds to double at the moment a value is stored.
namespace {
Extended X(double v) {
  return static_cast<Extended>(v);
}
}  // namespace

void FitOnePoint(FitCoefficients& fit, const pointer::AnchorSlots& slots) {
  fit.A = slots[1].AnchorY;
  fit.B = 0;
  fit.C = 0;
  fit.D = 0;
}

void FitTwoPoints(FitCoefficients& fit, const pointer::AnchorSlots& slots) {
  const double x1 = slots[1].AnchorX, y1 = slots[1].AnchorY;
  const double x2 = slots[2].AnchorX, y2 = slots[2].AnchorY;
  // The two x values must differ. Anchors (4, 0) and (6, 2) give B = 2 / 2 = 1 and then A = 0 - 1
  // * 4 = -4.
  const double B = store(divide(X(y2) - y1, X(x2) - x1));
  fit.B = B;
  fit.A = store(X(y1) - X(B) * x1);
  fit.C = 0;
  fit.D = 0;
}

// The inputs are references and A still reads x1 to x3 after C and B are stored, so no output may
// alias an x.
void FitQuadratic(const double& x1, const double& y1, const double& x2, const double& y2,
                  const double& x3, const double& y3, double& C, double& B, double& A) {
  const double L1 = store(divide(y1, (X(x1) - x2) * (X(x1) - x3)));
  const double L2 = store(divide(y2, (X(x2) - x1) * (X(x2) - x3)));
  const double L3 = store(divide(y3, (X(x3) - x1) * (X(x3) - x2)));
  C = store((X(L1) + L2) + L3);
  // The minus sign comes from (x - x2)(x - x3) = x^2 - (x2 + x3)x + x2*x3. Points (4, 11), (5,
  // 18), (6, 27) give weights 5.5, -18 and 13.5, hence C = 1, B = -(60.5 - 180 + 121.5) = -2 and A
  // = 3.
  B = store(-((X(x2) + x3) * L1 + (X(x1) + x3) * L2 + (X(x1) + x2) * L3));
  A = store((X(x1) * x2) * L3 + (X(x1) * x3) * L2 + (X(x2) * x3) * L1);
}

void FitCubic(const double& x1, const double& y1, const double& x2, const double& y2,
              const double& x3, const double& y3, const double& x4, const double& y4, double& D,
              double& C, double& B, double& A) {
  const double L1 = store(divide(y1, (X(x1) - x2) * (X(x1) - x3) * (X(x1) - x4)));
  const double L2 = store(divide(y2, (X(x2) - x1) * (X(x2) - x3) * (X(x2) - x4)));
  const double L3 = store(divide(y3, (X(x3) - x1) * (X(x3) - x2) * (X(x3) - x4)));
  const double L4 = store(divide(y4, (X(x4) - x1) * (X(x4) - x2) * (X(x4) - x3)));
  D = store(((X(L1) + L2) + L3) + L4);
  C = store(-((X(x2) + x3 + x4) * L1 + (X(x1) + x3 + x4) * L2 + (X(x1) + x2 + x4) * L3 +
              (X(x1) + x2 + x3) * L4));
  B = store(
      (X(x2) * x3 + X(x2) * x4 + X(x3) * x4) * L1 + (X(x1) * x3 + X(x1) * x4 + X(x3) * x4) * L2 +
      (X(x1) * x2 + X(x1) * x4 + X(x2) * x4) * L3 + (X(x1) * x2 + X(x1) * x3 + X(x2) * x3) * L4);
  // Each weight multiplies a product of three negated x values, so all four terms are negative.
  A = store((-X(x2)) * x3 * x4 * L1 - X(x1) * x3 * x4 * L2 - X(x1) * x2 * x4 * L3 -
            X(x1) * x2 * x3 * L4);
}

void FitThreePoints(FitCoefficients& fit, const pointer::AnchorSlots& slots) {
  FitQuadratic(slots[1].AnchorX, slots[1].AnchorY, slots[2].AnchorX, slots[2].AnchorY,
               slots[3].AnchorX, slots[3].AnchorY, fit.C, fit.B, fit.A);
  fit.D = 0;
}

void FitFourPoints(FitCoefficients& fit, const pointer::AnchorSlots& slots) {
  FitCubic(slots[1].AnchorX, slots[1].AnchorY, slots[2].AnchorX, slots[2].AnchorY, slots[3].AnchorX,
           slots[3].AnchorY, slots[4].AnchorX, slots[4].AnchorY, fit.D, fit.C, fit.B, fit.A);
}

}  // namespace kora::fit
