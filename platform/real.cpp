/*
 * Works out which failure to raise once an inline check in the header has refused a value, does
 * 32-bit integer arithmetic that raises instead of wrapping, and tests the x87 rounding precision
 * at start-up.
 */
#include "platform/real.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/failure.h"

namespace kora::platform {

static_assert(std::numeric_limits<Extended>::digits == 64,
              "the system's reals need the 64-bit significand of the x87 format");

void failDivide(Extended a, Extended b) {
  // NaN is tested first because it compares unequal to 0: NaN / 2 would otherwise end as an
  // overflow.
  if (std::isnan(a) || std::isnan(b))
    raiseFailure(kFloatInvalid);
  if (b == 0)
    raiseFailure(a == 0 ? kFloatInvalid : kFloatDivideByZero);
  raiseFailure(kFloatOverflow);  // the quotient is beyond the extended range
}

void failOutOfRange(Extended x) {
  raiseFailure(std::isnan(x) ? kFloatInvalid : kFloatOverflow);
}

std::int32_t intDiv(std::int32_t a, std::int32_t b) {
  if (b == 0)
    raiseFailure(kIntDivideByZero);
  // The quotient 2147483648 is one above INT32_MAX, and an x86 processor traps on this division.
  if (a == INT32_MIN && b == -1)
    raiseFailure(kFloatOverflow);
  return a / b;
}

std::int32_t checkedAdd(std::int32_t a, std::int32_t b) {
  std::int32_t r;
  if (__builtin_add_overflow(a, b, &r))
    raiseFailure(kFloatOverflow);
  return r;
}

std::int32_t checkedMul(std::int32_t a, std::int32_t b) {
  std::int32_t r;
  if (__builtin_mul_overflow(a, b, &r))
    raiseFailure(kFloatOverflow);
  return r;
}

int x87Precision() {
  unsigned short control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  // Bits 8 and 9 hold the precision control: 0x037F, the x87 default, gives 3 and so 64 bits.
  switch ((control >> 8) & 3) {
    case 0:
      return 24;
    case 2:
      return 53;
    case 3:
      return 64;
    default:
      return 0;  // the reserved setting
  }
}

void requireExtendedPrecision() {
  const int bits = x87Precision();
  if (bits == 64)
    return;
  std::fprintf(stderr,
               "The x87 unit rounds to %d significand bits; the system's reals need 64. "
               "Stopped before any number was computed.\n",
               bits);
  std::exit(70);
}

}  // namespace kora::platform
