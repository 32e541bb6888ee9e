/*
 * Pins down the numeric rules that the plotting code relies on: ties round to even, results that
 * do not fit raise a Failure, and extended values become doubles at store. Failing calls run
 * through one helper that turns the exception into its text, so messages are compared exactly. The
 * precision test alters processor state, so it does that in a child process.
 */
#include "platform/real.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/failure.h"

namespace kora::platform {
namespace {

// Gives "" when f returns normally, so a missing failure shows up as a text mismatch; exceptions
// other than Failure pass through.
std::string failureOf(auto&& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.what();
  }
  return "";
}

TEST(RealTest, RoundHalvesToEvenAndTruncTowardZero) {
  struct Case {
    Extended x;
    int round, trunc;
  } cases[] = {{47.5L, 48, 47}, {62.5L, 62, 62}, {10.5L, 10, 10}, {-2.5L, -2, -2},
               {2.7L, 3, 2},    {-2.7L, -3, -2}, {0.49999L, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Round(c.x), c.round) << static_cast<double>(c.x);
    EXPECT_EQ(Trunc(c.x), c.trunc) << static_cast<double>(c.x);
  }
}

TEST(RealTest, FailuresCarryTheSystemsMessages) {
  EXPECT_EQ(failureOf([] { divide(1, 0); }), kFloatDivideByZero);
  EXPECT_EQ(failureOf([] { divide(0, 0); }), kFloatInvalid);
  // 1e309 still fits an Extended; the overflow arises on narrowing to double.
  EXPECT_EQ(failureOf([] { store(1e308L * 10); }), kFloatOverflow);
  // The tie goes to the even 2147483648, one past INT32_MAX.
  EXPECT_EQ(failureOf([] { Round(2147483647.5L); }), kFloatOverflow);
  EXPECT_EQ(failureOf([] { Trunc(-2147483649.0L); }), kFloatOverflow);
  EXPECT_EQ(failureOf([] { intDiv(750, 0); }), kIntDivideByZero);
  EXPECT_EQ(failureOf([] { checkedAdd(INT32_MAX, 1); }), kFloatOverflow);
  EXPECT_EQ(Trunc(-2147483648.9L), INT32_MIN);
}

TEST(RealTest, StoreRoundsExtendedToDouble) {
  const Extended third = divide(1, 3);
  EXPECT_EQ(store(third), 1.0 / 3.0);
  EXPECT_EQ(store(-0.0L), 0.0);
  // -0.0 == 0.0 holds, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(store(-0.0L)));
}

void setX87Precision(unsigned field) {
  unsigned short control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  // Bits 8 and 9 select the precision: 2 gives 53 bits, 3 gives 64.
  control = static_cast<unsigned short>((control & ~0x300u) | (field << 8));
  asm volatile("fldcw %0" : : "m"(control));
}

// The program runs at 64 bits; set to double's 53 (as a library may leave
// it), the start-up check stops the program with its message rather than let
// it compute other numbers.
TEST(RealTest, StartUpRefusesAnX87UnitBelow64Bits) {
  EXPECT_EQ(x87Precision(), 64);
  requireExtendedPrecision();
  EXPECT_EXIT(
      {
        setX87Precision(2);
        requireExtendedPrecision();
      },
      ::testing::ExitedWithCode(70), "rounds to 53 significand bits; the system's reals need 64");
  EXPECT_EQ(x87Precision(), 64);
}

TEST(FailureTest, BoxTextAddsAFullStopAfterCharactersThatSortAfterIt) {
  EXPECT_EQ(failureBoxText("File not found"), "File not found.");
  EXPECT_EQ(failureBoxText("Disk full."), "Disk full.");
  EXPECT_EQ(failureBoxText(""), "");
  EXPECT_EQ(failureBoxText("I/O error 32"), "I/O error 32.");
  // Blank (0x20) and dash (0x2D) sort before the full stop (0x2E), so nothing is added.
  EXPECT_EQ(failureBoxText("ends with blank "), "ends with blank ");
  EXPECT_EQ(failureBoxText("ends with dash-"), "ends with dash-");
}

}  // namespace
}  // namespace kora::platform
