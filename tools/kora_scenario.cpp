// kora-scenario: runs the real program (Form1, its controls, its wiring) on
// Qt's offscreen platform and drives it from a script through real events,
// printing what a user would see and the module's state on request.
//
//   kora-scenario [--dir FOLDER] SCRIPT      (SCRIPT "-" reads standard input)
//
// One command a line; blank lines and lines starting with "#" are skipped:
//   start                              entry sequence up to the message loop
//   press X Y [left|right|middle] [shift] [ctrl] [alt]
//                                      mouse press (and release) on Image1
//   click NAME                         left click on the control NAME
//   type NAME TEXT                     key presses typing TEXT into NAME
//   invoke METHOD                      a published method of TForm1, as an event
//   dump                               the state as key=value lines, then "end"
//   dump ARRAY FROM TO                 ARRAY[i]=value for i = FROM..TO
//   close                              closes the main window as a user would
//   diskspace BYTES                    a test hook: from now on only BYTES more
//                                      bytes reach files, as on a disk that
//                                      fills up (a negative count lifts it)
//
// Output, one fact a line: "failure: TEXT", "help: COMMAND DATA FILE",
// "exec: COMMANDLINE SHOW", dump lines, and "exit: 0" once the program has
// ended (after "close", or after a command that closed the window); the
// script is not read further then. A script error is told on standard error
// with exit code 2.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/intxt.h"
#include "platform/forms.h"
#include "platform/host_file.h"
#include "platform/program_options.h"
#include "textio/plain_text.h"

namespace {

using kora::app::Form1;
using kora::app::Module;
namespace platform = kora::platform;
namespace textio = kora::textio;

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string real(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

class Printer : public platform::Observer {
 public:
  void failureBox(const std::string& text) override { printLine("failure: " + text); }
  void helpRequest(unsigned command, unsigned data, const std::string& file) override {
    printLine("help: " + std::to_string(command) + ' ' + std::to_string(data) + ' ' + file);
  }
  void companionStart(const std::string& commandLine, int show) override {
    printLine("exec: " + commandLine + ' ' + std::to_string(show));
  }
};

int integer(const std::string& word) {
  int value = 0;
  const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  if (result.ec != std::errc() || result.ptr != word.data() + word.size())
    throw ScriptError("not an integer: " + word);
  return value;
}

class Scenario {
 public:
  // Runs one command; false once the program has ended.
  bool run(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::vector<std::string> args;
    for (std::string word; words >> word;)
      args.push_back(word);

    if (command == "start") {
      expectArgs(args, 0, 0);
      start();
    } else if (command == "press") {
      expectArgs(args, 2, 6);
      press(args);
    } else if (command == "click") {
      expectArgs(args, 1, 1);
      click(control(args[0])->widget());
    } else if (command == "type") {
      expectArgs(args, 1, 1000000);
      // TEXT is the rest of the line after NAME and one blank, blanks kept.
      std::size_t at = line.find_first_not_of(" \t");
      for (int word = 0; word < 2; ++word) {
        at = line.find_first_of(" \t", line.find_first_not_of(" \t", at));
      }
      const std::string text = at < line.size() ? line.substr(at + 1) : "";
      typeText(control(args[0])->widget(), QString::fromLatin1(text));
    } else if (command == "invoke") {
      expectArgs(args, 1, 1);
      invoke(args[0]);
    } else if (command == "dump") {
      if (args.empty()) {
        dump();
      } else {
        expectArgs(args, 3, 3);
        dumpArray(args[0], integer(args[1]), integer(args[2]));
      }
    } else if (command == "close") {
      expectArgs(args, 0, 0);
      form().close();
    } else if (command == "diskspace") {
      expectArgs(args, 1, 1);
      platform::simulateDiskSpace(integer(args[0]));
    } else {
      throw ScriptError("unknown command: " + command);
    }
    QCoreApplication::processEvents();
    if (application_ != nullptr && application_->terminated()) {
      application_->endRun();
      printLine("exit: 0");
      return false;
    }
    return true;
  }

 private:
  static void expectArgs(const std::vector<std::string>& args, std::size_t least,
                         std::size_t most) {
    if (args.size() < least || args.size() > most)
      throw ScriptError("wrong number of arguments");
  }

  kora::app::TForm1& form() const {
    if (application_ == nullptr || Form1 == nullptr)
      throw ScriptError("the program has not been started");
    return *Form1;
  }

  platform::TControl* control(const std::string& name) const {
    platform::TControl* found = form().findComponent(name);
    if (found == nullptr)
      throw ScriptError("no control " + name);
    return found;
  }

  void start() {
    if (application_ != nullptr)
      throw ScriptError("already started");
    platform::setObserver(&printer_);
    application_ = std::make_unique<platform::TApplication>(qtArgc_, qtArgv_);
    kora::app::StartProgram(*application_);
    application_->showMainForm();
  }

  void press(const std::vector<std::string>& args) {
    const QPoint at(integer(args[0]), integer(args[1]));
    Qt::MouseButton button = Qt::LeftButton;
    Qt::KeyboardModifiers keys;
    for (std::size_t i = 2; i < args.size(); ++i) {
      const std::string& word = args[i];
      if (word == "left") {
        button = Qt::LeftButton;
      } else if (word == "right") {
        button = Qt::RightButton;
      } else if (word == "middle") {
        button = Qt::MiddleButton;
      } else if (word == "shift") {
        keys |= Qt::ShiftModifier;
      } else if (word == "ctrl") {
        keys |= Qt::ControlModifier;
      } else if (word == "alt") {
        keys |= Qt::AltModifier;
      } else {
        throw ScriptError("unknown press option: " + word);
      }
    }
    QWidget* image = form().Image1->widget();
    sendMouse(image, QEvent::MouseButtonPress, button, button, keys, at);
    sendMouse(image, QEvent::MouseButtonRelease, button, Qt::NoButton, keys, at);
  }

  // A left click in the middle of the widget.
  static void click(QWidget* widget) {
    const QPoint centre = widget->rect().center();
    sendMouse(widget, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {}, centre);
    sendMouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {}, centre);
  }

  // A key press and release for every character, carrying the character as
  // its text; a tab is the tab key.
  static void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
      const auto key = c == QLatin1Char('\t') ? Qt::Key_Tab
                       : c.unicode() < 0x80   ? static_cast<Qt::Key>(c.toUpper().unicode())
                                              : Qt::Key_unknown;
      for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &event);
      }
    }
  }

  // Sent as the window system sends it, at the given point.
  static void sendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button,
                        Qt::MouseButtons held, Qt::KeyboardModifiers keys, QPoint at) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, keys);
    QCoreApplication::sendEvent(widget, &event);
  }

  void invoke(const std::string& name) {
    const platform::TNotifyEvent method = form().methodAddress(name);
    if (!method)
      throw ScriptError("no published method " + name);
    platform::dispatch([&] { method(Form1); });
  }

  void dump() const {
    const kora::app::TForm1& window = form();
    printLine("Form1.Caption=" + textio::shownBytes(window.caption()));
    for (const auto& control : window.components()) {
      if (auto* image = dynamic_cast<const platform::TImage*>(control.get())) {
        const platform::Picture& picture = image->picture();
        printLine(control->name() + ".Picture=" +
                  (picture.empty()
                       ? std::string("none")
                       : std::to_string(picture.width()) + 'x' + std::to_string(picture.height())));
      } else {
        const bool edit = dynamic_cast<const platform::TEdit*>(control.get()) != nullptr;
        printLine(control->name() + (edit ? ".Text=" : ".Caption=") +
                  textio::shownBytes(control->text()));
      }
    }
    const auto& spectrum = Module.Spectrum;
    printLine("PointCount=" + std::to_string(spectrum.PointCount));
    printLine("MaxFlux=" + real(spectrum.MaxFlux));
    const auto& scale = Module.Scale;
    printLine("TickStep=" + real(scale.TickStep));
    printLine("FirstTickIndex=" + std::to_string(scale.FirstTickIndex));
    printLine("LastTickIndex=" + std::to_string(scale.LastTickIndex));
    printLine("FirstTickWavelength=" + real(scale.FirstTickWavelength));
    printLine("LastTickWavelength=" + real(scale.LastTickWavelength));
    printLine("WavelengthSpan=" + real(scale.WavelengthSpan));
    printLine("TickSpacingPx=" + std::to_string(scale.TickSpacingPx));
    printLine("FirstTickX=" + std::to_string(scale.FirstTickX));
    printLine("LastTickX=" + std::to_string(scale.LastTickX));
    printLine("AxisWidthPx=" + std::to_string(scale.AxisWidthPx));
    printLine("FirstTickLabel=" + real(scale.FirstTickLabel));
    printLine("LastTickLabel=" + real(scale.LastTickLabel));
    printLine("FullScale=" + real(scale.FullScale));
    const auto& pointer = Module.Pointer;
    printLine("LastClickX=" + std::to_string(pointer.LastClickX));
    printLine("LastClickY=" + std::to_string(pointer.LastClickY));
    printLine("ClickScale=" + real(pointer.ClickScale));
    printLine("CursorWavelength=" + real(pointer.CursorWavelength));
    printLine("CursorLine=" + std::to_string(pointer.CursorLine));
    for (int k = 1; k <= 4; ++k) {
      const auto& slot = Module.Anchors[k];
      const std::string index = '[' + std::to_string(k) + "]=";
      printLine("AnchorPixelX" + index + std::to_string(slot.AnchorPixelX));
      printLine("AnchorPixelY" + index + std::to_string(slot.AnchorPixelY));
      printLine("AnchorX" + index + real(slot.AnchorX));
      printLine("AnchorY" + index + real(slot.AnchorY));
    }
    printLine("A=" + real(Module.Fit.A));
    printLine("B=" + real(Module.Fit.B));
    printLine("C=" + real(Module.Fit.C));
    printLine("D=" + real(Module.Fit.D));
    printLine("CropStartLine=" + std::to_string(Module.Crop.CropStartLine));
    printLine("CropEndLine=" + std::to_string(Module.Crop.CropEndLine));
    printLine("ScaleMode=" + std::to_string(Module.ScaleMode));
    printLine(std::string("LineBufferReserved=") + (spectrum.LineBuffer != nullptr ? "1" : "0"));
    printLine("end");
  }

  void dumpArray(const std::string& array, int from, int to) const {
    form();
    const int last = array == "ColumnLine" ? kora::plot::kColumnCount : kora::spectrum::kMaxPoints;
    // Entry 0 of every table is never used; LineBuffer has no slot for it.
    const int first = array == "LineBuffer" ? 1 : 0;
    if (from < first || to > last)
      throw ScriptError("index out of range");
    const auto& spectrum = Module.Spectrum;
    const auto& tables = Module.Tables;
    for (int i = from; i <= to; ++i) {
      std::string value;
      if (array == "Wavelength") {
        value = real(spectrum.Wavelength[i]);
      } else if (array == "Flux") {
        value = real(spectrum.Flux[i]);
      } else if (array == "LineBuffer") {
        value = spectrum.LineBuffer != nullptr ? textio::shownBytes(spectrum.Line(i).view()) : "";
      } else if (array == "XPix") {
        value = std::to_string(tables.XPix[i]);
      } else if (array == "YPix") {
        value = std::to_string(tables.YPix[i]);
      } else if (array == "ColumnLine") {
        value = std::to_string(tables.ColumnLine[i]);
      } else {
        throw ScriptError("no array " + array);
      }
      printLine(array + '[' + std::to_string(i) + "]=" + value);
    }
  }

  // The program's own name, so the failure box caption is the program's.
  int qtArgc_ = 1;
  char programName_[5] = "kora";
  char* qtArgv_[2] = {programName_, nullptr};
  Printer printer_;
  std::unique_ptr<platform::TApplication> application_;
};

constexpr char kHelp[] = R"(Usage: kora-scenario [--dir FOLDER] SCRIPT
Run the real kora window (its form, controls and wiring) on Qt's offscreen
platform, driven by SCRIPT through real events; "-" reads the script from
standard input. Output is one fact a line: "failure: TEXT" for a failure box,
"help: COMMAND DATA FILE", "exec: COMMANDLINE SHOW", the lines of "dump", and
"exit: 0" once the program has ended.

Script commands, one a line (blank lines and "#" lines are skipped):
  start                     the entry sequence up to the message loop
  press X Y [left|right|middle] [shift] [ctrl] [alt]
                            a mouse press on Image1 at client pixel (X, Y)
  click NAME                a left click on the control NAME
  type NAME TEXT            key presses typing TEXT into the edit NAME
  invoke METHOD             a published method of TForm1, as an event
  dump                      the state as key=value lines, then "end"
  dump ARRAY FROM TO        ARRAY[i]=value for i = FROM..TO
  close                     closes the main window as a user would

Options:
  --dir FOLDER   the fixed folder (default: $KORA_DIR, else ~/KORA)
  --help         show this help and exit
  --version      show the version and exit

Examples:
  printf 'start
press 300 200
click Button13
click Button19
dump
close
' |
    kora-scenario --dir ~/KORA -

Exit status:
  0  the script ran (failures of the program are output lines, not errors)
  2  a usage error, an unreadable script or a malformed command
)";

int usage() {
  std::cerr << "usage: kora-scenario [--dir FOLDER] SCRIPT   (SCRIPT - reads standard input)\n";
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const auto code = kora::platform::answerHelpOrVersion(argc, argv, "kora-scenario", kHelp))
    return *code;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--dir") {
    if (args[1].empty()) {
      std::cerr << "kora-scenario: --dir needs a folder name\n";
      return usage();
    }
    ::setenv("KORA_DIR", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 1)
    return usage();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  std::ifstream file;
  std::istream* script = &std::cin;
  if (args[0] != "-") {
    file.open(args[0], std::ios::binary);
    if (!file) {
      std::cerr << "kora-scenario: cannot read " << args[0] << '\n';
      return 2;
    }
    script = &file;
  }

  Scenario scenario;
  int lineNumber = 0;
  for (std::string line; std::getline(*script, line);) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#')
      continue;
    try {
      if (!scenario.run(line))
        break;
    } catch (const ScriptError& error) {
      std::cerr << "kora-scenario: line " << lineNumber << ": " << error.what() << '\n';
      return 2;
    }
  }
  return 0;
}
