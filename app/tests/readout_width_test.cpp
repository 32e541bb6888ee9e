// The readouts and the coefficients as the window shows them, measured in the
// font its controls are drawn in: the widest texts that the number forms give
// lie inside the window and inside the panel the layout puts them on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/intxt.h"
#include "fit/output.h"
#include "pointer/pointer.h"
#include "textio/number_text.h"

namespace kora::app {
namespace {

// Form1 as laid out, without its start-up sequence.
class LaidOutForm : public TForm1 {
 protected:
  void loadLayout() override {
    TForm1::loadLayout();
    OnCreate = nullptr;
  }
};

// The window's client width: its outer width less the classic sizeable frame,
// 4 pixels a side.
constexpr int kClientWidth = 1006 - 2 * 4;

// A negative value whose DisplayNumber has 15 significant digits, each
// `digit`, and decimal exponent `exponent` (the value is -0.dd...d x 10^E).
double fifteenDigits(int digit, int exponent) {
  const std::string text =
      "-" + std::string(15, static_cast<char>('0' + digit)) + "e" + std::to_string(exponent - 15);
  return std::strtod(text.c_str(), nullptr);
}

int rightEdge(const platform::TControl& control) {
  return control.left() + control.width();
}

TEST(ReadoutWidthTest, WidestReadoutsAndCoefficientsLieInsideTheWindowAndThePanel) {
  char folder[] = "/tmp/kora_readouts_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("KORA_DIR", folder, 1);  // the coefficient file goes there
  int argc = 1;
  char name[] = "kora";
  char* argv[] = {name, nullptr};
  {
    platform::TApplication application(argc, argv);
    LaidOutForm* form = nullptr;
    application.CreateForm(form);
    const std::array<TStaticText*, 4> coefficients = {form->StaticText6, form->StaticText7,
                                                      form->StaticText8, form->StaticText9};
    const int panelInside = form->Panel2->width() - 1;  // within its bevel

    for (const char separator : {'.', ','}) {
      textio::setDecimalSeparator(separator);
      for (int digit = 1; digit <= 9; ++digit) {
        // Every wavelength from 1 up to just below 10^15, where all 15 digits
        // are shown in plain notation, with a sign.
        for (int exponent = 1; exponent <= 15; ++exponent) {
          pointer::PointerState pointer;
          pointer.CursorWavelength = fifteenDigits(digit, exponent);
          form->StaticText1->setCaption(pointer::WavelengthReadout(pointer));
          EXPECT_LE(rightEdge(*form->StaticText1), kClientWidth) << form->StaticText1->caption();
        }
        // A coefficient may be any value: plain notation with up to three
        // zeros after the separator, and scientific with the longest exponents.
        for (const int exponent : {-307, -99, -9, -4, -3, -1, 0, 1, 15, 16, 17, 99, 100, 308}) {
          fit::FitCoefficients fit;
          fit.A = fit.B = fit.C = fit.D = fifteenDigits(digit, exponent);
          fit::OutputCoefficients(fit, [&](int index, const std::string& caption) {
            TStaticText* const label = coefficients[static_cast<std::size_t>(index)];
            label->setCaption(caption);
            EXPECT_LE(rightEdge(*label), panelInside) << caption;
          });
        }
      }
    }
    // Every line a spectrum file has.
    for (std::int32_t line = 1; line <= 10000; ++line) {
      pointer::PointerState pointer;
      pointer.CursorLine = line;
      form->StaticText2->setCaption(pointer::LineReadout(pointer));
      ASSERT_LE(rightEdge(*form->StaticText2), kClientWidth) << form->StaticText2->caption();
    }
  }
  textio::setDecimalSeparator('.');
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kora::app
