#pragma once
// The window module INTXT: the main window class TForm1 with its 25 controls
// and 18 published handlers, the one window Form1, and the module's state.
// A handler holds no logic of its own: it takes its input, calls its layers in
// the order of its steps and shows what they give back. A failure stops it at
// the failing step, and the form library's event dispatch shows it.
#include <array>
#include <cstdint>
#include <string_view>

#include "fit/fit.h"
#include "platform/forms.h"
#include "plot/plot_scale.h"
#include "plot/render.h"
#include "pointer/anchors.h"
#include "pointer/pointer.h"
#include "spectrum/spectrum.h"
#include "textio/text_file.h"

namespace kora::app {

using platform::TButton;
using platform::TEdit;
using platform::TImage;
using platform::TMouseButton;
using platform::TObject;
using platform::TPanel;
using platform::TShiftState;
using platform::TStaticText;

// The help file that "HELP" shows; the drive letter is lower case.
inline constexpr char kHelpFile[] = "c:\\KORA\\TARNELL.hlp";

// The module's state: one instance of each group, zero at program start,
// alive until the program ends.
struct ModuleState {
  spectrum::SpectrumTable Spectrum;
  spectrum::CropRange Crop;
  textio::TextFile DataFile;
  plot::PlotScale Scale;
  plot::PlotTables Tables;
  pointer::PointerState Pointer;
  pointer::AnchorSlots Anchors{};
  fit::FitCoefficients Fit;
  std::int32_t ScaleMode = 0;
};

extern ModuleState Module;

class TForm1 : public platform::TForm {
 public:
  // The controls, in layout order; null until the layout is loaded.
  TImage* Image1 = nullptr;
  TStaticText* StaticText1 = nullptr;
  TStaticText* StaticText2 = nullptr;
  TButton* Button6 = nullptr;
  TEdit* Edit4 = nullptr;
  TEdit* Edit5 = nullptr;
  TEdit* Edit6 = nullptr;
  TEdit* Edit7 = nullptr;
  TEdit* Edit8 = nullptr;
  TEdit* Edit9 = nullptr;
  TEdit* Edit10 = nullptr;
  TEdit* Edit11 = nullptr;
  TButton* Button13 = nullptr;
  TButton* Button14 = nullptr;
  TButton* Button15 = nullptr;
  TButton* Button16 = nullptr;
  TButton* Button17 = nullptr;
  TButton* Button18 = nullptr;
  TButton* Button19 = nullptr;
  TButton* Button20 = nullptr;
  TPanel* Panel2 = nullptr;
  TStaticText* StaticText6 = nullptr;
  TStaticText* StaticText7 = nullptr;
  TStaticText* StaticText8 = nullptr;
  TStaticText* StaticText9 = nullptr;

  // The published handlers.
  void AUTO_OPEN(TObject* Sender);
  void CL(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Button2Click(TObject* Sender);
  void Button3Click(TObject* Sender);
  void Button5Click(TObject* Sender);
  void Button6Click(TObject* Sender);
  void Button9Click(TObject* Sender);
  void Button10Click(TObject* Sender);
  void Button11Click(TObject* Sender);
  void Button12Click(TObject* Sender);
  void Button13Click(TObject* Sender);
  void Button14Click(TObject* Sender);
  void Button15Click(TObject* Sender);
  void Button16Click(TObject* Sender);
  void Button17Click(TObject* Sender);
  void Button18Click(TObject* Sender);
  void Button19Click(TObject* Sender);
  void Button20Click(TObject* Sender);

  platform::TNotifyEvent methodAddress(std::string_view name) override;

 protected:
  void loadLayout() override;

 private:
  void captureAnchor(int slot, TEdit* wavelengthEdit, TEdit* valueEdit);
  void showFit(int points);
  void render(void (*variant)(plot::RenderContext&, double), double fullScale);
};

// The one main window; set as soon as it exists, before its layout loads.
extern TForm1* Form1;

// The program's entry up to the message loop: the locale's decimal separator
// followed by the number texts, then Form1 created and AUTO_OPEN run.
void StartProgram(platform::TApplication& application);

}  // namespace kora::app
