#pragma once
// The fit's other half: the continuum evaluated at any wavelength, and the
// coefficient file read back. Plain C++ over the number grammar; nothing of
// the window (tools outside it link this alone).
#include <string>
#include <string_view>

#include "fit/coefficients.h"

namespace kora::fit {

// c(lambda) = A + B*x + C*x^2 + D*x^3 with x = lambda / 1000: x and the Horner
// steps in extended precision, rounded to double once at the end. A result
// beyond the double range is an infinity, which the caller decides about.
double Continuum(const FitCoefficients& fit, double wavelength);

// Reads a coefficient file as the fit writes it: A, B, C and D, one number a
// line in the window's number grammar (blanks around it allowed), line ends
// CR LF, CR or LF, a Ctrl-Z ends the file, empty lines after the fourth
// allowed. Throws platform::Failure naming the file and the line for a file
// that cannot be read, has fewer than four numbers, a line that is not one
// number, or anything after the fourth line.
FitCoefficients ReadCoefficientFile(const std::string& hostPath);

// The same rules on a coefficient file's bytes; `name` names it in a failure.
FitCoefficients ParseCoefficientText(std::string_view bytes, const std::string& name);

// The bytes the window writes to the coefficient file for `fit`: A, B, C and
// D in the file's number form, CR LF each.
std::string CoefficientFileText(const FitCoefficients& fit);

}  // namespace kora::fit
