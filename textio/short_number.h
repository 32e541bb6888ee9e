#pragma once
// The short form of a number, read in one scan: shared by the token parser
// and by the text file's reader, which inlines it, as nearly every number of
// a spectrum file takes it.
#include <bit>
#include <cstdint>
#include <cstring>

namespace kora::textio {

inline bool isDigit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// The powers of ten that a double holds exactly.
inline constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Whether reading may go on at p before `end`. With kEndMarked the byte at
// `end` is one that stops every scan here (the text file's reader marks the
// end of its block so), and the test falls away.
template <bool kEndMarked>
[[gnu::always_inline]] inline bool before(const char* p, const char* end) {
  return kEndMarked || p != end;
}

// The value of eight decimal digits held one a byte (0 to 9, the first digit
// in the lowest byte): three multiplications instead of eight.
inline std::uint64_t eightDigitsValue(std::uint64_t digits) {
  digits = digits * 10 + (digits >> 8);
  constexpr std::uint64_t kMask = 0x000000FF000000FF;
  constexpr std::uint64_t kHundreds = 100 + (std::uint64_t{1000000} << 32);
  constexpr std::uint64_t kUnits = 1 + (std::uint64_t{10000} << 32);
  return (((digits & kMask) * kHundreds + ((digits >> 16) & kMask) * kUnits) >> 32) & 0xFFFFFFFF;
}

inline constexpr std::uint64_t kEightDigitScales[] = {1,      10,      100,      1000,     10000,
                                                      100000, 1000000, 10000000, 100000000};

// Takes the run of decimal digits at p into `digits` (digits := digits * 10^n
// + the run's value, modulo 2^64) and returns where the run stops. Eight bytes
// at a time where they may be read: with kEndMarked, eight bytes from any
// place up to the marked end must be readable (the text file's block has
// room after its mark); one at a time elsewhere and on big-endian processors.
template <bool kEndMarked>
[[gnu::always_inline]] inline const char* takeDigits(const char* p, const char* end,
                                                     std::uint64_t& digits) {
  if constexpr (kEndMarked && std::endian::native == std::endian::little) {
    for (;;) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t values = word - 0x3030303030303030;
      // The top bit of each byte that is not a digit: below '0' the
      // subtraction wraps, above '9' the addition passes 0x7F, from 0x80 on
      // the byte has it. A borrow or a carry runs only past the first such
      // byte, into bytes that are not used.
      const std::uint64_t stops =
          (values | (word + 0x4646464646464646) | word) & 0x8080808080808080;
      if (stops == 0) {
        digits = digits * kEightDigitScales[8] + eightDigitsValue(values);
        p += 8;
        continue;
      }
      const int n = std::countr_zero(stops) / 8;
      if (n > 0) {  // the n digits moved to the top, zeros before them
        digits = digits * kEightDigitScales[n] + eightDigitsValue(values << (64 - 8 * n));
        p += n;
      }
      return p;
    }
  }
  for (; before<kEndMarked>(p, end); ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9)
      break;
    digits = digits * 10 + digit;
  }
  return p;
}

// The run of decimal digits among the eight bytes at p (all eight readable):
// its length, 8 when all eight are digits (the run may go on), and its
// digits moved to the top bytes of `digits` with zero bytes below them (the
// form eightDigitsValue takes). Little-endian only.
[[gnu::always_inline]] inline int eightByteDigitRun(const char* p, std::uint64_t& digits) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  const std::uint64_t values = word - 0x3030303030303030;
  // As in takeDigits: the top bit of each byte that is not a digit.
  const std::uint64_t stops = (values | (word + 0x4646464646464646) | word) & 0x8080808080808080;
  if (stops == 0)
    return 8;
  const int n = std::countr_zero(stops) / 8;
  // Two shifts, so that no run (n = 0) shifts by 64.
  digits = (values << (63 - 8 * n)) << 1;
  return n;
}

// Reads the exponent part, "E" or "e", a sign and at least one digit, when
// one starts at p (its value is 0 when none does) and returns where reading
// stopped; null when no digit follows the "E" or its sign. The value is
// clamped far beyond any double either way, so sums with it stay finite.
template <bool kEndMarked = false>
inline const char* readExponent(const char* p, const char* end, long& exponent) {
  exponent = 0;
  if (!before<kEndMarked>(p, end) || (*p != 'E' && *p != 'e'))
    return p;
  ++p;
  const bool negative = before<kEndMarked>(p, end) && *p == '-';
  if (before<kEndMarked>(p, end) && (*p == '+' || *p == '-'))
    ++p;
  if (!before<kEndMarked>(p, end) || !isDigit(*p))
    return nullptr;
  for (; before<kEndMarked>(p, end) && isDigit(*p); ++p) {
    if (exponent < 100000)
      exponent = exponent * 10 + (*p - '0');
  }
  if (negative)
    exponent = -exponent;
  return p;
}

// The short form: sign, digits, point, digits and exponent as parseRealToken
// takes them (number_text.h), with at most 19 digits before the exponent.
// Reads it from `p` (up to `end` at most) and stops at the first byte that
// cannot continue it; returns where it stopped, with the value parseRealToken
// gives the bytes read, or null when they are not of the short form
// (parseRealToken then decides). A reader that finds a token's end where this
// stopped has the token's value without a second scan.
// At most 19 digits in all, whose integer stays within 2^53, and a power of
// ten of at most 22: both are then exact doubles, so the one multiplication or
// division rounds the value correctly. With kEndMarked (see `before`) the
// scan makes no test for `end`.
template <bool kEndMarked = false>
[[gnu::always_inline]] inline const char* scanShortNumber(const char* p, const char* end,
                                                          double& value) {
  const bool negative = before<kEndMarked>(p, end) && *p == '-';
  if (before<kEndMarked>(p, end) && (*p == '+' || *p == '-'))
    ++p;
  // Beyond 19 digits the integer may wrap around, but then the count rules
  // the number out anyway.
  std::uint64_t digits = 0;
  const char* const integerStart = p;
  p = takeDigits<kEndMarked>(p, end, digits);
  long count = p - integerStart;
  long fractionDigits = 0;
  if (before<kEndMarked>(p, end) && *p == '.') {
    const char* const fractionStart = ++p;
    p = takeDigits<kEndMarked>(p, end, digits);
    fractionDigits = p - fractionStart;
    count += fractionDigits;
  }
  long exponent;
  p = readExponent<kEndMarked>(p, end, exponent);
  if (p == nullptr)
    return nullptr;
  const long scale = exponent - fractionDigits;
  if (count == 0 || count > 19 || digits > (std::uint64_t{1} << 53) || scale < -22 || scale > 22)
    return nullptr;
  const double exact = static_cast<double>(digits);
  const double magnitude = scale < 0 ? exact / kPowersOfTen[-scale] : exact * kPowersOfTen[scale];
  value = negative ? -magnitude : magnitude;
  return p;
}

}  // namespace kora::textio

namespace kora::textio {

// The plain form, which nearly every number of a spectrum file takes: an
// optional minus, at most seven digits, and optionally a point and at most
// seven digits, at least one digit in all, then a byte of code 32 or less.
// Reads it from p, where eight bytes may be read from any place up to a byte
// that is not a digit (the text file's block has room after its end mark),
// and returns where it stopped, with the value scanShortNumber
// gives the same bytes; null when the bytes are not of the plain form (the
// short form then decides). Fourteen digits at most stay below 2^53, and the
// power of ten is at most 10^7: both exact, so the one division rounds
// correctly.
[[gnu::always_inline]] inline const char* scanPlainNumber(const char* p, double& value) {
  if constexpr (std::endian::native != std::endian::little) {
    return nullptr;
  } else {
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    std::uint64_t integer = 0;
    const int integerDigits = eightByteDigitRun(p, integer);
    if (integerDigits == 8)
      return nullptr;
    p += integerDigits;
    int fractionDigits = 0;
    std::uint64_t digits;
    if (*p == '.') {
      std::uint64_t fraction = 0;
      fractionDigits = eightByteDigitRun(p + 1, fraction);
      if (fractionDigits == 8)
        return nullptr;
      p += 1 + fractionDigits;
      // Eight digits or fewer in all take one word: the integer's digits
      // moved down below the fraction's.
      digits = integerDigits + fractionDigits <= 8
                   ? eightDigitsValue((integer >> (8 * fractionDigits)) | fraction)
                   : eightDigitsValue(integer) * kEightDigitScales[fractionDigits] +
                         eightDigitsValue(fraction);
    } else {
      digits = eightDigitsValue(integer);
    }
    if (integerDigits + fractionDigits == 0 || static_cast<unsigned char>(*p) > ' ')
      return nullptr;
    // Below 2^53, so a signed conversion, which needs no test of the top bit.
    const double magnitude =
        static_cast<double>(static_cast<std::int64_t>(digits)) / kPowersOfTen[fractionDigits];
    value = negative ? -magnitude : magnitude;
    return p;
  }
}

}  // namespace kora::textio
