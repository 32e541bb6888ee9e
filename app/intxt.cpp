/*
 * Builds the main window and turns its events into calls on the spectrum, pointer, plot, fit and
 * handoff layers. The handlers share one state, Module: a press leaves its reading in
 * Module.Pointer, a capture button fills a numbered anchor slot from that reading, and a fit
 * button turns the slots into Module.Fit and draws the curve. The scale commands redraw Image1's
 * picture through render, which passes the same state on. The start-up load has to come before the
 * first render, because the render's full scale is the MaxFlux found by that load. Crop and export
 * each start a companion program and then close the window.
 */
#include "app/intxt.h"

#include <optional>
#include <string>
#include <utility>

#include "fit/output.h"
#include "handoff/handoff.h"
#include "platform/fixed_folder.h"
#include "textio/number_text.h"

namespace kora::app {

using platform::Application;

// Made before the program runs, zero and empty, with nothing to construct.
constinit ModuleState Module;
// The label callback in showFit reaches the window through this pointer, because that callback
// captures nothing.
TForm1* Form1 = nullptr;

void StartProgram(platform::TApplication& application) {
  // A relative folder would be looked for again from wherever a companion
  // starts.
  platform::pinFixedFolder();
  // Connected before the form is created: CreateForm already runs AUTO_OPEN, whose load reads
  // numbers from the spectrum file.
  application.followDecimalSeparator(textio::setDecimalSeparator);
  application.CreateForm(Form1);
}

void TForm1::loadLayout() {
  setCaption("Form1");
  setBounds(2, 49, 1006, 575);

  Image1 = add<TImage>("Image1", *this, 8, 48, 800, 480);
  StaticText1 = add<TStaticText>("StaticText1", *this, 816, 456, 83, 17, "WAVE LENGTH", 0);
  StaticText2 =
      add<TStaticText>("StaticText2", *this, 816, 496, 134, 17, "NUMBER OF LINE IN FILE", 1);
  Button6 = add<TButton>("Button6", *this, 864, 64, 73, 25, "HELP", 2);
  Panel2 = add<TPanel>("Panel2", *this, 808, 112, 185, 313, "", 19);
  Panel2->setColor(platform::clInfoBk);
  // Panel2 is the parent of these four labels, so it must exist by now. Their positions count from
  // its corner: 8, 24 here is 816, 136 in the window.
  StaticText6 = add<TStaticText>("StaticText6", *Panel2, 8, 24, 58, 17, "StaticText6", 0);
  StaticText7 = add<TStaticText>("StaticText7", *Panel2, 8, 40, 58, 17, "StaticText7", 1);
  StaticText8 = add<TStaticText>("StaticText8", *Panel2, 8, 64, 58, 17, "StaticText8", 2);
  StaticText9 = add<TStaticText>("StaticText9", *Panel2, 8, 88, 58, 17, "StaticText9", 3);
  // The buttons and edits from here on lie inside Panel2's rectangle (808 to 993 across, 112 to
  // 425 down) but belong to the window, so their positions are window coordinates.
  Button19 = add<TButton>("Button19", *this, 840, 224, 65, 25, "1 point", 17);
  Button20 = add<TButton>("Button20", *this, 920, 224, 65, 25, "2 points", 18);
  Button17 = add<TButton>("Button17", *this, 840, 256, 65, 25, "3 points", 15);
  Button18 = add<TButton>("Button18", *this, 920, 256, 65, 25, "4 points", 16);
  Button13 = add<TButton>("Button13", *this, 816, 288, 17, 25, ">", 11);
  Edit4 = add<TEdit>("Edit4", *this, 840, 288, 73, 21, "Edit4", 3);
  Edit5 = add<TEdit>("Edit5", *this, 920, 288, 65, 21, "Edit5", 4);
  Button14 = add<TButton>("Button14", *this, 816, 320, 17, 25, ">", 12);
  Edit6 = add<TEdit>("Edit6", *this, 840, 320, 73, 21, "Edit6", 5);
  Edit7 = add<TEdit>("Edit7", *this, 920, 320, 65, 21, "Edit7", 6);
  Button15 = add<TButton>("Button15", *this, 816, 352, 17, 25, ">", 13);
  Edit8 = add<TEdit>("Edit8", *this, 840, 352, 73, 21, "Edit8", 7);
  Edit9 = add<TEdit>("Edit9", *this, 920, 352, 65, 21, "Edit9", 8);
  Button16 = add<TButton>("Button16", *this, 816, 384, 17, 25, ">", 14);
  Edit10 = add<TEdit>("Edit10", *this, 840, 384, 73, 21, "Edit10", 9);
  Edit11 = add<TEdit>("Edit11", *this, 920, 384, 65, 21, "Edit11", 10);

  // The bound events; the seven commands Button2Click, Button3Click,
  // Button5Click and Button9Click..Button12Click have no control.
  OnCreate = bind(&TForm1::AUTO_OPEN);
  Image1->OnMouseDown = bind(&TForm1::CL);
  Button6->OnClick = bind(&TForm1::Button6Click);
  Button13->OnClick = bind(&TForm1::Button13Click);
  Button14->OnClick = bind(&TForm1::Button14Click);
  Button15->OnClick = bind(&TForm1::Button15Click);
  Button16->OnClick = bind(&TForm1::Button16Click);
  // Button numbers do not follow the point counts: 19 and 20 fit one and two points, 17 and 18 fit
  // three and four.
  Button19->OnClick = bind(&TForm1::Button19Click);
  Button20->OnClick = bind(&TForm1::Button20Click);
  Button17->OnClick = bind(&TForm1::Button17Click);
  Button18->OnClick = bind(&TForm1::Button18Click);
}

// Finds a handler by its exact, case-sensitive name, which also reaches the commands that have no
// control. CL is not in the table, since its mouse parameters do not fit the Method type.
platform::TNotifyEvent TForm1::methodAddress(std::string_view name) {
  using Method = void (TForm1::*)(TObject*);
  static constexpr std::pair<std::string_view, Method> kPublished[] = {
      {"AUTO_OPEN", &TForm1::AUTO_OPEN},         {"Button2Click", &TForm1::Button2Click},
      {"Button3Click", &TForm1::Button3Click},   {"Button5Click", &TForm1::Button5Click},
      {"Button6Click", &TForm1::Button6Click},   {"Button9Click", &TForm1::Button9Click},
      {"Button10Click", &TForm1::Button10Click}, {"Button11Click", &TForm1::Button11Click},
      {"Button12Click", &TForm1::Button12Click}, {"Button13Click", &TForm1::Button13Click},
      {"Button14Click", &TForm1::Button14Click}, {"Button15Click", &TForm1::Button15Click},
      {"Button16Click", &TForm1::Button16Click}, {"Button17Click", &TForm1::Button17Click},
      {"Button18Click", &TForm1::Button18Click}, {"Button19Click", &TForm1::Button19Click},
      {"Button20Click", &TForm1::Button20Click},
  };
  for (const auto& [published, method] : kPublished) {
    if (published == name)
      return bind(method);
  }
  // An unknown name, or "CL", gives an empty event.
  return {};
}

// The context includes DataFile because a render loads the spectrum again, so it can fail on the
// file as well as on the drawing. fullScale is passed by value and is therefore settled before
// that load.
void TForm1::render(void (*variant)(plot::RenderContext&, double), double fullScale) {
  plot::RenderContext context{Module.Spectrum, Module.Crop,   Module.DataFile,
                              Module.Scale,    Module.Tables, Image1->picture()};
  variant(context, fullScale);
}

// The start-up sequence, run once while the window is still invisible.
void TForm1::AUTO_OPEN(TObject*) {
  Module.ScaleMode = 1;
  // The load on the next line fills this buffer, so it has to be reserved first.
  spectrum::ReserveLineBuffer(Module.Spectrum);
  spectrum::LoadSpectrum(Module.Spectrum, Module.Crop, Module.DataFile, std::nullopt);
  render(plot::AbsoluteScale, Module.Spectrum.MaxFlux);
}

// A press on the plot; the button and the shift state do not matter.
void TForm1::CL(TObject*, TMouseButton, TShiftState, int X, int Y) {
  pointer::RecordPress(Module.Pointer, X, Y);
  // Works from the position just recorded. With an axis of 4000 to 6000 on columns 40 to 780,
  // column 410 is halfway and reads 5000.
  pointer::ReadCursor(Module.Pointer, Module.Scale, Module.Tables);
  StaticText1->setCaption(pointer::WavelengthReadout(Module.Pointer));
  StaticText2->setCaption(pointer::LineReadout(Module.Pointer));
  // Comes last because it reloads the plot snapshot from disk and may fail there; both readouts
  // are already updated by then.
  pointer::DrawCross(Image1->picture(), X, Y);
}

// Crop: the spectrum file rewritten with the crop range, the crop companion
// started, and the end of the program.
void TForm1::Button2Click(TObject*) {
  // A failure here skips the remaining steps: no companion starts, LineBuffer stays reserved and
  // the window stays open.
  handoff::WriteCroppedSpectrum(Module.Spectrum, Module.Crop, Module.DataFile);
  platform::WinExec(handoff::kCropCompanion, platform::SW_SHOWNORMAL);
  spectrum::ReleaseLineBuffer(Module.Spectrum);
  close();
}

void TForm1::Button3Click(TObject*) {
  handoff::MarkCropStart(Module.Crop, Module.Pointer);
}

// Plot export. LineBuffer is released only once the plot-geometry file is
// written, so an export that fails leaves every later load working.
void TForm1::Button5Click(TObject*) {
  handoff::SaveExportImage(Image1->picture());
  // The number stored by the last scale selection is used here, in the geometry file.
  handoff::WritePlotGeometry(Module.Scale, Module.ScaleMode);
  platform::WinExec(handoff::kExportCompanion, platform::SW_SHOWNORMAL);
  spectrum::ReleaseLineBuffer(Module.Spectrum);
  close();
}

void TForm1::Button6Click(TObject*) {
  Application->HelpFile = kHelpFile;
  Application->HelpCommand(platform::HELP_CONTENTS, 0);
}

// The scale selections: each stores its number before it renders, so the
// selection stands even when the render fails.
void TForm1::Button9Click(TObject*) {
  Module.ScaleMode = 1;
}

void TForm1::Button10Click(TObject*) {
  Module.ScaleMode = 2;
  render(plot::AbsoluteScale,
         handoff::Selection2FullScale(Module.Pointer, Module.Scale, Module.Spectrum.MaxFlux));
}

void TForm1::Button11Click(TObject*) {
  Module.ScaleMode = 3;
  render(plot::AbsoluteScale, Module.Spectrum.MaxFlux);
}

void TForm1::Button12Click(TObject*) {
  Module.ScaleMode = 4;
  render(plot::RelativeScale, Module.Pointer.ClickScale);
}

// Fills the slot from the last press and shows the returned texts. The edits are display only:
// fits read Module.Anchors, so typing in an edit changes no fit. The buttons use slots 1 to 4.
void TForm1::captureAnchor(int slot, TEdit* wavelengthEdit, TEdit* valueEdit) {
  const pointer::CaptureTexts texts =
      pointer::CaptureAnchor(Module.Anchors[slot], Module.Pointer, Module.Scale);
  wavelengthEdit->setText(texts.wavelength);
  valueEdit->setText(texts.value);
}

// Slot n goes with edits 2n+2 and 2n+3, so slot 3 shows in Edit8 and Edit9.
void TForm1::Button13Click(TObject*) {
  captureAnchor(1, Edit4, Edit5);
}
void TForm1::Button14Click(TObject*) {
  captureAnchor(2, Edit6, Edit7);
}
void TForm1::Button15Click(TObject*) {
  captureAnchor(3, Edit8, Edit9);
}
void TForm1::Button16Click(TObject*) {
  captureAnchor(4, Edit10, Edit11);
}

// After a fit: the coefficients in the panel and in the coefficient file,
// then the red overlay through the anchors used.
void TForm1::showFit(int points) {
  fit::OutputCoefficients(Module.Fit, [](int index, const std::string& caption) {
    // Listed in the order A, B, C, D, so index must be 0 to 3. The array is built at each call,
    // when the layout has set the pointers.
    TStaticText* const labels[] = {Form1->StaticText6, Form1->StaticText7, Form1->StaticText8,
                                   Form1->StaticText9};
    labels[index]->setCaption(caption);
  });
  // Not reached if writing the coefficient file fails; the captions and Module.Fit hold the new
  // values even so.
  fit::DrawFitOverlay(points, Module.Anchors, Image1->picture());
}

// Slot 1 starts at zero, so a click before any capture gives A=0.
void TForm1::Button19Click(TObject*) {
  fit::FitOnePoint(Module.Fit, Module.Anchors);
  showFit(1);
}

void TForm1::Button20Click(TObject*) {
  // Anchors (5, 18) and (6, 27), with x in thousands, give B = 9 / 1 = 9 and A = 18 - 9 * 5 = -27.
  fit::FitTwoPoints(Module.Fit, Module.Anchors);
  showFit(2);
}

void TForm1::Button17Click(TObject*) {
  fit::FitThreePoints(Module.Fit, Module.Anchors);
  showFit(3);
}

void TForm1::Button18Click(TObject*) {
  fit::FitFourPoints(Module.Fit, Module.Anchors);
  showFit(4);
}

}  // namespace kora::app
