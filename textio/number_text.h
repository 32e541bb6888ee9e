#pragma once
// The three text forms of numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kora::textio {

// The value of a number token read from a text file. The token must match as a
// whole: an optional sign, digits, optionally "." and digits, optionally "E" or
// "e" with an optional sign and at least one digit; the point is always ".".
// A mantissa without digits is 0 ("." and "E5" read as 0), nothing after the
// sign is malformed ("+"). The digits are converted exactly, rounded to the
// nearest double; a value below the smallest double becomes 0. Empty for a
// malformed token and for one beyond the range of a double.
std::optional<double> parseRealToken(std::string_view token);

// Every real written to a file: exactly 23 characters, sign (blank or "-", by
// the sign bit), 15 significant digits as d.dddddddddddddd, "E", the exponent's
// sign and four digits: " 1.50000000000000E+0000". The exact value is rounded
// to 15 significant digits, a half upward in magnitude. Infinities and NaN are
// "+Inf", "-Inf", "Nan" right-aligned to 23.
std::string FileNumber(double value);

// Every integer written or shown: decimal digits, "-" when negative.
std::string IntegerText(std::int32_t value);

// Every real shown on the screen: 15 significant digits (halves away from
// zero), trailing zeros dropped, plain notation for decimal exponents -3..15
// ("0.0001", "123456789012345"), else scientific ("1E-5", "1.23456789012346E15");
// zero, also negative zero, is "0". The decimal separator is the locale's.
std::string DisplayNumber(double value);

// The decimal separator of DisplayNumber: read from the user's locale when the
// program starts and when the locale changes; "." when the locale gives none.
void setDecimalSeparator(char separator);
char decimalSeparator();

}  // namespace kora::textio
