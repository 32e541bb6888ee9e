#pragma once
// Real arithmetic of the system. Intermediate values are `Extended` (the x87
// 80-bit format, 64-bit significand, on x86-64); a value is rounded to double
// only where it is stored. Division by zero, an invalid operation and an
// overflow are failures, so no infinity or NaN ever reaches a later step.
// Addition, subtraction and multiplication of finite doubles cannot overflow
// the extended range, so checking divisions and stores is enough.
#include <cstdint>

namespace kora::platform {

using Extended = long double;

// a / b in extended precision. b == 0 fails with "Invalid floating point
// operation" when a is 0 too, else with "Floating point division by zero".
Extended divide(Extended a, Extended b);

// Rounds to double (nearest, ties to even) for storing. A result beyond the
// double range fails with "Floating point overflow"; NaN with "Invalid
// floating point operation".
double store(Extended x);

// Whole-number conversions to 32-bit signed integers. Round: nearest, halves to
// the even neighbour (47.5 -> 48, 62.5 -> 62). Trunc: toward zero. A result
// outside the 32-bit range fails with "Floating point overflow"; NaN with
// "Invalid floating point operation".
std::int32_t Round(Extended x);
std::int32_t Trunc(Extended x);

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
