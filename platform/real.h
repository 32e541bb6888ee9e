#pragma once
// Real arithmetic of the system. Intermediate values are `Extended` (the x87
// 80-bit format, 64-bit significand, on x86-64); a value is rounded to double
// only where it is stored. Division by zero, an invalid operation and an
// overflow are failures, so no infinity or NaN ever reaches a later step.
// Addition, subtraction and multiplication of finite doubles cannot overflow
// the extended range, so checking divisions and stores is enough.
#include <cmath>
#include <cstdint>

namespace kora::platform {

using Extended = long double;

// The failures, out of line: the checks that pass stay inline, as a load
// divides and stores every flux and a render rounds every point. A result
// that does not fit its destination: NaN is an invalid operation, anything
// else an overflow.
[[noreturn]] void failDivide(Extended a, Extended b);
[[noreturn]] void failOutOfRange(Extended x);

// a / b in extended precision. b == 0 fails with "Invalid floating point
// operation" when a is 0 too, else with "Floating point division by zero".
inline Extended divide(Extended a, Extended b) {
  if (b != 0 && !std::isnan(a) && !std::isnan(b)) {
    const Extended q = a / b;
    if (!std::isinf(q))
      return q;
  }
  failDivide(a, b);
}

// Rounds to double (nearest, ties to even) for storing. A result beyond the
// double range fails with "Floating point overflow"; NaN with "Invalid
// floating point operation".
inline double store(Extended x) {
  const double d = static_cast<double>(x);
  if (std::isfinite(d))
    return d;
  failOutOfRange(x);
}

// Whole-number conversions to 32-bit signed integers. Round: nearest, halves to
// the even neighbour (47.5 -> 48, 62.5 -> 62). Trunc: toward zero. A result
// outside the 32-bit range fails with "Floating point overflow"; NaN with
// "Invalid floating point operation".
// rintl rounds in the current mode, which the program never leaves: to
// nearest, ties to even. Unlike nearbyintl it does not save and restore the
// floating-point environment around the rounding, which costs more than the
// rounding itself; the inexact flag it may raise is read nowhere.
inline std::int32_t Round(Extended x) {
  const Extended whole = std::rintl(x);
  if (whole >= INT32_MIN && whole <= INT32_MAX)  // false for NaN
    return static_cast<std::int32_t>(whole);
  failOutOfRange(whole);
}
inline std::int32_t Trunc(Extended x) {
  const Extended whole = std::truncl(x);
  if (whole >= INT32_MIN && whole <= INT32_MAX)
    return static_cast<std::int32_t>(whole);
  failOutOfRange(whole);
}

// Integer arithmetic with the system's failures: a zero divisor fails with
// "Division by zero" (the quotient truncates toward zero); a result outside the
// 32-bit range fails with "Floating point overflow".
std::int32_t intDiv(std::int32_t a, std::int32_t b);
std::int32_t checkedAdd(std::int32_t a, std::int32_t b);
std::int32_t checkedMul(std::int32_t a, std::int32_t b);

// The significand bits the x87 unit rounds every result to, from the
// precision control of its control word: 24, 53 or 64 (0 for the reserved
// setting).
int x87Precision();

// Run once at start-up: a program whose x87 unit has been set to round to
// fewer than 64 bits (by a library, or by the one that started it) would
// compute other numbers than the system's, silently. It says so on standard
// error and ends with exit code 70 instead.
void requireExtendedPrecision();

}  // namespace kora::platform
