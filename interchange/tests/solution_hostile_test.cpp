// Wavelength solutions whose pixel positions are not numbers: a multispec
// line mapped by LTV1/LTM1_1 to infinite physical pixels over an infinite
// spline range. Nothing is converted to an integer unchecked (the sanitizer
// build's float-cast-overflow would stop here); the pixels have no
// wavelength and are dropped as not finite.
#include <gtest/gtest.h>

#include <cmath>

#include "interchange/import/spectrum_import.h"
#include "interchange/solution/wavelength_solution.h"
#include "interchange/tests/fixtures.h"

namespace kora::interchange::testing {
namespace {

struct NanCase {
  const char* name;
  const char* spec;  // spec1's attribute
};

// Cubic and linear spline over pmin/pmax of -1e308 and 1e308 (a range of
// infinite width), a pixel array and a sampled array.
const NanCase kNanCases[] = {
    {"cubicSpline", "1 1 2 4000 1 5 0 1 10 1 4000 3 1 -1e308 1e308 1 2 3 4"},
    {"linearSpline", "1 1 2 4000 1 5 0 1 10 1 0 4 2 -1e308 1e308 4000 4010 4030"},
    {"pixelArray", "1 1 2 4000 1 5 0 1 10 1 0 5 5 4000 4001 4003 4006 4010"},
    {"sampledArray", "1 1 2 4000 1 5 0 1 10 1 0 6 3 0 1 4000 3 4010 5 4030"},
};

class NanPixels : public ::testing::TestWithParam<NanCase> {};

TEST_P(NanPixels, HaveNoWavelengthAndAreDropped) {
  TempDir dir;
  auto cards = multispecCards(std::string("spec1 = \"") + GetParam().spec + "\"");
  cards.push_back(rawCard("LTM1_1", "1E-305"));
  cards.push_back(rawCard("LTV1", "-1E10"));
  const auto path = writeImageFile(dir, "nan.fits", {-64, {5}, ramp(5), cards, {}});
  EXPECT_EQ(importErrorOf([&] { importSpectrum(path, {}); }),
            path + ": no point is left (5 read, 5 dropped: 5 not finite)");
}

INSTANTIATE_TEST_SUITE_P(Fits, NanPixels, ::testing::ValuesIn(kNanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NanPixels, AMultispecPixelBeyondAnIntegerHasNoWavelength) {
  WavelengthSolution s;
  s.kind = SolutionKind::Multispec;
  s.multispec = "1 1 0 4000 2 10 0 1 10";
  EXPECT_EQ(s.wavelength(3), 4004);
  for (const double pixel : {std::nan(""), 1e300, -HUGE_VAL})
    EXPECT_TRUE(std::isnan(s.wavelength(pixel))) << pixel;
}

}  // namespace
}  // namespace kora::interchange::testing
