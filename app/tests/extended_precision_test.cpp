// The numbers of a whole session depend on extended precision: every capture,
// coefficient and line of CZ.txt below comes out differently when the
// intermediate values are rounded to double instead (the case names say what
// moves). The expected values were worked out apart from the program, in exact
// rational arithmetic rounded as the system rounds: extended_precision_cases.py
// beside this file prints this table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "session.h"

namespace {

using kora::app::testing::Session;
using kora::app::testing::Workspace;
using kora::app::testing::writeFile;

// One press and the capture that follows it, with what the slot and its two edits must then hold.
// anchorX is in thousands while the edit shows the full wavelength: about 5.7913 against
// "5791.30434782609". anchorY and its edit share one unit.
struct Capture {
  int x, y;  // the press on Image1
  double anchorX, anchorY;
  const char* wavelengthEdit;
  const char* valueEdit;
};

// One session from spectrum to coefficient file. The position of a capture decides its button and
// slot, so captures holds as many entries as points, in slot order, and never more than four.
struct PrecisionCase {
  const char* name;
  const char* spectrum;  // F.txt
  int points;            // the fit command: 2, 3 or 4 points
  std::vector<Capture> captures;
  // Written as hexadecimal floating point, which fixes each bit of the double. Degrees the fit
  // does not use must be zero, as C and D are for two points.
  double coefficients[4];  // A, B, C, D
  // Four lines ending in CR LF, each with fifteen significant digits and a leading space where
  // there is no minus sign.
  const char* coefficientFile;
};

// Failures name the case, not its bytes.
void PrintTo(const PrecisionCase& c, std::ostream* out) {
  *out << c.name;
}

class ExtendedPrecision : public ::testing::TestWithParam<PrecisionCase> {};

// Gives the text after "key=" from the first line that starts with it. Including the equals sign
// keeps the key "A" from matching "AnchorX[1]=", and rfind with position 0 tests only the start of
// the line.
std::string valueOf(const std::vector<std::string>& state, const std::string& key) {
  for (const std::string& line : state) {
    if (line.rfind(key + '=', 0) == 0)
      return line.substr(key.size() + 1);
  }
  // Does not stop the test, so the remaining values are still compared.
  ADD_FAILURE() << "no " << key << " in the dump";
  return "";
}

// A missing key reads as 0 here and could equal an expected zero; the failure already added by
// valueOf still fails the test.
double realOf(const std::vector<std::string>& state, const std::string& key) {
  return std::strtod(valueOf(state, key).c_str(), nullptr);
}

// Drives the window as a user would, with a press and a capture button for each anchor and then
// one fit button, and compares everything only after the fit.
TEST_P(ExtendedPrecision, CapturesCoefficientsAndFileBitForBit) {
  const PrecisionCase& c = GetParam();
  Workspace workspace;
  workspace.addBackground();
  writeFile(workspace.file("F.txt"), c.spectrum);
  Session session(workspace);
  // An empty list means the step raised no event, such as a failure box.
  EXPECT_TRUE(session.step("start").empty());
  const char* captureButtons[] = {"Button13", "Button14", "Button15", "Button16"};
  const char* edits[] = {"Edit4", "Edit5", "Edit6", "Edit7", "Edit8", "Edit9", "Edit10", "Edit11"};
  for (std::size_t k = 0; k < c.captures.size(); ++k) {
    const Capture& capture = c.captures[k];
    // The press must come before its click, because a capture button takes the most recent press.
    EXPECT_TRUE(session.step("press " + std::to_string(capture.x) + ' ' + std::to_string(capture.y))
                    .empty());
    EXPECT_TRUE(session.step(std::string("click ") + captureButtons[k]).empty());
  }
  // Indexed by the number of points; the blank entry only fills index 0, which no case uses.
  const char* fitButtons[] = {"", "Button19", "Button20", "Button17", "Button18"};
  EXPECT_TRUE(session.step(std::string("click ") + fitButtons[c.points]).empty());

  const std::vector<std::string>& state = session.state();
  for (std::size_t k = 0; k < c.captures.size(); ++k) {
    const Capture& capture = c.captures[k];
    // Slots count from 1 and captures from 0, so the first capture is checked under "[1]".
    const std::string slot = '[' + std::to_string(k + 1) + ']';
    // Exact equality is intended: a tolerance would hide the last-bit differences these cases
    // exist to catch.
    EXPECT_EQ(realOf(state, "AnchorX" + slot), capture.anchorX) << slot;
    EXPECT_EQ(realOf(state, "AnchorY" + slot), capture.anchorY) << slot;
    // Each capture owns two neighbouring edits: k = 2 checks Edit8 for the wavelength and Edit9
    // for the value.
    EXPECT_EQ(valueOf(state, std::string(edits[2 * k]) + ".Text"), capture.wavelengthEdit);
    EXPECT_EQ(valueOf(state, std::string(edits[2 * k + 1]) + ".Text"), capture.valueEdit);
  }
  const char* names[] = {"A", "B", "C", "D"};
  // Checks all four coefficients whatever the degree, so a leftover in an unused one fails.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(realOf(state, names[i]), c.coefficients[i]) << names[i];
  // Compared as text, so digits, padding, exponent width and line ends all count.
  EXPECT_EQ(kora::app::testing::readFile(workspace.file("CZ.txt")), c.coefficientFile);
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits or
// underscores. Rows can be checked roughly by hand: in the two-point case the slope is 0.1155269 /
// 0.9113636, about 0.12676, and A is 1.8212476 - 0.12676 * 4.23409, about 1.2845.
INSTANTIATE_TEST_SUITE_P(
    Session, ExtendedPrecision,
    ::testing::Values(
        PrecisionCase{
            "cubicWhereTheALineOfTheFileMoves",
            "4000 1.37\r\n5500 0.9\r\n7000 1.1\r\n",
            4,
            {{452, 268, 0x1.72a4bafdc61f3p+2, 0x1.f205bc01a36e4p-2, "5791.30434782609", "0.48635"},
             {278, 102, 0x1.4239e0d5b4502p+2, 0x1.0e0ded288ce71p+0, "5034.78260869565", "1.0549"},
             {597, 267, 0x1.9afdc61f2a4bbp+2, 0x1.f58793dd97f63p-2, "6421.73913043478", "0.489775"},
             {403, 51, 0x1.650239e0d5b45p+2, 0x1.3ac56d5cfaacep+0, "5578.26086956522", "1.229575"}},
            {-0x1.3099adfba5583p+10, 0x1.4331c1f0d3febp+9, -0x1.c663ae3cc7d57p+6,
             0x1.a78a778c94ed3p+2},
            "-1.21840124407908E+0003\r\n 6.46388731101525E+0002\r\n-1.13597344350526E+0002\r\n "
            "6.61782635430037E+0000\r\n"},
        PrecisionCase{
            "cubicWhereAnEditMoves",
            "6000.5 10.3\r\n6550 77.7\r\n6870.25 31.4159\r\n",
            4,
            {{485, 188, 0x1.a2503159721eep+2, 0x1.58fced916872bp+5, "6536.14457831325", "43.1235"},
             {98, 327, 0x1.8478e7f131f76p+2, 0x1.01f6c8b439581p+4, "6069.87951807229", "16.12275"},
             {763, 165, 0x1.b7bfd8853e4dbp+2, 0x1.7cbae147ae148p+5, "6871.0843373494", "47.59125"},
             {650, 239, 0x1.af0940c565c88p+2, 0x1.09bbe76c8b43ap+5, "6734.93975903615",
              "33.21675"}},
            {-0x1.a4f8d41793861p+17, 0x1.846bc8d226d31p+16, -0x1.dd4fcfee4d130p+13,
             0x1.86ac34b979f57p+9},
            "-2.15537656969490E+0005\r\n 9.94357844566598E+0004\r\n-1.52739765287420E+0004\r\n "
            "7.81345359024573E+0002\r\n"},
        PrecisionCase{
            "quadraticWhereAnEditAndTheALineMove",
            "6000.5 10.3\r\n6550 77.7\r\n6870.25 31.4159\r\n",
            3,
            {{286, 78, 0x1.92f7fb10a7c9cp+2, 0x1.01f6c8b439581p+6, "6296.38554216867", "64.491"},
             {634, 162, 0x1.adcd6ab7d395ep+2, 0x1.81645a1cac083p+5, "6715.66265060241", "48.174"},
             {484, 79, 0x1.a23c73f898fbbp+2, 0x1.012fdf3b645a2p+6, "6534.93975903615", "64.29675"}},
            {-0x1.0cec04ffc5b14p+13, 0x1.520f48734de9ep+11, -0x1.a5ab7f0960d94p+7, 0x0.0p+0},
            "-8.60550244097182E+0003\r\n 2.70447759404390E+0003\r\n-2.10834953587601E+0002\r\n "
            "0.00000000000000E+0000\r\n"},
        PrecisionCase{"lineWhereTheALineMoves",
                      "3650 0.8123\r\n4200 2.71828\r\n5210 1.5\r\n",
                      2,
                      {{319, 142, 0x1.0efb586fb5870p+2, 0x1.d23d485feb222p+0, "4234.09090909091",
                        "1.8212476"},
                       {720, 125, 0x1.494f2094f2094p+2, 0x1.efd074213a0c7p+0, "5145.45454545455",
                        "1.9367745"}},
                      {0x1.48d67dbb5b4dep+0, 0x1.039c2758bb1bbp-3, 0x0.0p+0, 0x0.0p+0},
                      " 1.28452287506234E+0000\r\n 1.26762683291771E-0001\r\n "
                      "0.00000000000000E+0000\r\n 0.00000000000000E+0000\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
