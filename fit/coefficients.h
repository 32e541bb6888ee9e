#pragma once
// The four coefficients of the continuum y = A + B*x + C*x^2 + D*x^3, x being
// wavelength / 1000 (wavelength in the spectrum's own unit, Angstrom for
// every file the tools write).

namespace kora::fit {

struct FitCoefficients {
  double A = 0;
  double B = 0;
  double C = 0;
  double D = 0;
};

}  // namespace kora::fit
