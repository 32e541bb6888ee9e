#include "textio/number_text.h"

#include "textio/short_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace kora::textio {

namespace {

char separator = '.';

// A finite nonzero magnitude as d1.d2...d15 x 10^exponent.
struct Digits15 {
  char digits[15];
  int exponent;
};

// Rounds to 15 significant digits, a half upward in magnitude. The decision
// needs the exact 16th digit: std::to_chars rounds an exact tie to even and
// would round again at a shorter precision, so it is asked for every digit a
// double can have (at most 767 significant), which it gives without rounding.
Digits15 roundTo15(double magnitude) {
  char text[800];
  const auto result =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 767);
  // text: d.ddd...de[+-]xx
  Digits15 d;
  d.digits[0] = text[0];
  for (int i = 1; i < 15; ++i)
    d.digits[i] = text[i + 1];
  const char* e = text + 769;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), result.ptr, d.exponent);
  if (text[16] >= '5') {
    int i = 14;
    while (i >= 0 && d.digits[i] == '9')
      d.digits[i--] = '0';
    if (i >= 0) {
      ++d.digits[i];
    } else {
      d.digits[0] = '1';
      ++d.exponent;
    }
  }
  return d;
}

std::string rightAligned(std::string_view text, std::size_t width) {
  return std::string(width - text.size(), ' ') + std::string(text);
}

}  // namespace

std::optional<double> parseRealToken(std::string_view token) {
  const char* p = token.data();
  const char* const end = p + token.size();
  double value = 0;
  if (const char* stop = scanShortNumber(p, end, value); stop != nullptr && stop == end)
    return value;

  const bool negative = p != end && *p == '-';
  // std::from_chars takes a "-" but no "+".
  const char* const number = p != end && *p == '+' ? p + 1 : p;
  if (p != end && (*p == '+' || *p == '-'))
    ++p;
  if (p == end)
    return std::nullopt;

  // Zeros before the first significant digit and the count of digits before
  // the point: with the exponent they tell an overflow from an underflow.
  int integerDigits = 0, leadingZeros = 0, significantDigits = 0;
  auto takeDigits = [&] {
    int count = 0;
    for (; p != end && isDigit(*p); ++p, ++count) {
      if (significantDigits == 0 && *p == '0')
        ++leadingZeros;
      else
        ++significantDigits;
    }
    return count;
  };
  integerDigits = takeDigits();
  if (p != end && *p == '.') {
    ++p;
    takeDigits();
  }
  long exponent;
  p = readExponent(p, end, exponent);
  if (p != end)
    return std::nullopt;
  const double zero = negative ? -0.0 : 0.0;
  if (significantDigits == 0)
    return zero;

  value = 0;
  const auto [ptr, ec] = std::from_chars(number, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double is malformed; below it the value is 0.
    if (integerDigits - leadingZeros + exponent > 0)
      return std::nullopt;
    return zero;
  }
  if (ec != std::errc() || ptr != end)
    return std::nullopt;
  return value;
}

std::string FileNumber(double value) {
  constexpr std::size_t kWidth = 23;
  if (std::isnan(value))
    return rightAligned("Nan", kWidth);
  if (std::isinf(value))
    return rightAligned(value < 0 ? "-Inf" : "+Inf", kWidth);
  Digits15 d{{'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'}, 0};
  if (value != 0)
    d = roundTo15(std::fabs(value));
  std::string text(kWidth, '0');
  text[0] = std::signbit(value) ? '-' : ' ';
  text[1] = d.digits[0];
  text[2] = '.';
  std::copy(d.digits + 1, d.digits + 15, text.begin() + 3);
  text[17] = 'E';
  text[18] = d.exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(d.exponent);
  for (int i = 22, rest = magnitude; i >= 19; --i, rest /= 10)
    text[i] = static_cast<char>('0' + rest % 10);
  return text;
}

std::string IntegerText(std::int32_t value) {
  char text[16];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string DisplayNumber(double value) {
  if (std::isnan(value))
    return "NAN";
  if (std::isinf(value))
    return value < 0 ? "-INF" : "INF";
  if (value == 0)
    return "0";
  const Digits15 d = roundTo15(std::fabs(value));
  std::string_view digits(d.digits, 15);
  digits = digits.substr(0, digits.find_last_not_of('0') + 1);
  // E: the value is 0.d1d2... x 10^E.
  const int E = d.exponent + 1;
  const int count = static_cast<int>(digits.size());

  std::string text = value < 0 ? "-" : "";
  if (E >= -3 && E <= 15) {
    if (E >= 1) {
      text += digits.substr(0, E);
      if (count < E)
        text.append(E - count, '0');
      if (count > E) {
        text += separator;
        text += digits.substr(E);
      }
    } else {
      text += '0';
      text += separator;
      text.append(-E, '0');
      text += digits;
    }
  } else {
    text += digits[0];
    if (count > 1) {
      text += separator;
      text += digits.substr(1);
    }
    text += 'E';
    text += IntegerText(E - 1);
  }
  return text;
}

void setDecimalSeparator(char c) {
  separator = c;
}

char decimalSeparator() {
  return separator;
}

}  // namespace kora::textio
