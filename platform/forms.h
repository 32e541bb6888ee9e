#pragma once
// The form library: the application object, the form and its controls, the
// one way events reach their handlers, the help viewer and the start of a
// companion program. Each control is a thin class over a Qt widget; the
// widgets stay behind `widget()`, so the window module and the scenario driver
// see the classic form interface (captions, bounds, handlers with a sender).
//
// What it does not do: it knows nothing of spectra or plots, and it never lets
// an exception reach Qt's event loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/picture.h"

class QApplication;
class QWidget;

namespace kora::platform {

class HelpViewer;
class LocaleWatcher;

// The sender of an event.
class TObject {
 public:
  virtual ~TObject() = default;
};

enum class TMouseButton { mbLeft, mbRight, mbMiddle, mbExtra1, mbExtra2 };

// A mouse event's shift state: the modifier keys and the mouse buttons held.
using TShiftState = unsigned;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;
inline constexpr TShiftState ssLeft = 8;
inline constexpr TShiftState ssRight = 16;
inline constexpr TShiftState ssMiddle = 32;
inline constexpr TShiftState ssDouble = 64;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

// The system's own colours, resolved from the desktop's palette when drawn.
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clWindow = 0x80000005;
inline constexpr TColor clInfoBk = 0x80000018;

// A control of a form: a widget with a name, a parent, bounds in its parent's
// client pixels, a caption or text and a tab order among its siblings.
class TControl : public TObject {
 public:
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;
  ~TControl() override;

  const std::string& name() const { return name_; }
  TControl* parent() const { return parent_; }
  QWidget* widget() const { return widget_; }

  int left() const;
  int top() const;
  int width() const;
  int height() const;
  virtual void setBounds(int left, int top, int width, int height);

  // Caption and text are one value, as in every control of the classic form
  // library; texts are single bytes (Latin-1 on screen).
  virtual std::string text() const;
  virtual void setText(std::string_view text);
  std::string caption() const { return text(); }
  void setCaption(std::string_view caption) { setText(caption); }

  int tabOrder() const { return tabOrder_; }
  void setTabOrder(int order) { tabOrder_ = order; }

  // A system colour (clBtnFace, ...) or $00BBGGRR; the control then fills its
  // background with it. Controls without a colour of their own show their
  // parent's.
  void setColor(TColor color);

 protected:
  TControl(std::string name, TControl* parent, QWidget* widget);

 private:
  std::string name_;
  TControl* parent_;
  QWidget* widget_;  // owned by the parent widget, or by the form for its window
  int tabOrder_ = -1;
  std::string text_;
};

// An image control: shows its picture unscaled at its top-left corner and
// reports every mouse-button press (any button, with the shift state) in its
// client pixels.
class TImage : public TControl {
 public:
  TImage(std::string name, TControl* parent);
  ~TImage() override;

  Picture& picture() { return picture_; }
  const Picture& picture() const { return picture_; }

  TMouseEvent OnMouseDown;

  // Schedules a repaint when the picture changed since it was last shown.
  void refresh();

 private:
  Picture picture_;
};

// A static text: sizes itself to its text, widening or narrowing to the right.
class TStaticText : public TControl {
 public:
  TStaticText(std::string name, TControl* parent);
  void setText(std::string_view text) override;
  void setBounds(int left, int top, int width, int height) override;

 private:
  void fitToText();
};

class TButton : public TControl {
 public:
  TButton(std::string name, TControl* parent);

  TNotifyEvent OnClick;
};

class TEdit : public TControl {
 public:
  TEdit(std::string name, TControl* parent);
  // The text is shown from its first character, as an edit the system writes
  // should read, not scrolled to the caret at its end.
  void setText(std::string_view text) override;
};

// A panel: a raised bevel one pixel wide around its own colour; its caption is
// centred.
class TPanel : public TControl {
 public:
  TPanel(std::string name, TControl* parent);
};

// A top-level window with its controls. A derived form creates its controls in
// `loadLayout`; `OnCreate` runs after the whole layout has been loaded, while
// the window is still invisible. Closing the application's main form ends the
// program.
class TForm : public TControl {
 public:
  TForm();
  ~TForm() override;

  // The outer bounds, frame included, as near as the window system allows;
  // the client area never gets smaller than the controls need.
  void setBounds(int left, int top, int width, int height) override;
  std::string text() const override;
  void setText(std::string_view text) override;

  TNotifyEvent OnCreate;

  void show();
  void close();
  bool visible() const;

  // The controls in layout order.
  const std::vector<std::unique_ptr<TControl>>& components() const { return components_; }
  TControl* findComponent(std::string_view name) const;

  // A published method with the click-handler signature, by name; empty when
  // the form publishes none of that name.
  virtual TNotifyEvent methodAddress(std::string_view name);

 protected:
  virtual void loadLayout() = 0;

  template <class T>
  T* add(std::string name, TControl& parent, int left, int top, int width, int height,
         std::string_view text = {}, int tabOrder = -1) {
    auto control = std::make_unique<T>(std::move(name), &parent);
    T* result = control.get();
    place(std::move(control), left, top, width, height, text, tabOrder);
    return result;
  }

  // A member handler bound to this form.
  template <class F>
  TNotifyEvent bind(void (F::*method)(TObject*)) {
    F* self = static_cast<F*>(this);
    return [self, method](TObject* sender) { (self->*method)(sender); };
  }
  template <class F>
  TMouseEvent bind(void (F::*method)(TObject*, TMouseButton, TShiftState, int, int)) {
    F* self = static_cast<F*>(this);
    return [self, method](TObject* sender, TMouseButton button, TShiftState shift, int x, int y) {
      (self->*method)(sender, button, shift, x, y);
    };
  }

 private:
  friend class TApplication;
  friend class FormWidget;
  void place(std::unique_ptr<TControl> control, int left, int top, int width, int height,
             std::string_view text, int tabOrder);
  // Loads the layout, applies the tab order, then runs OnCreate as an event.
  void create();
  void fitClientToControls();
  void closed();

  std::vector<std::unique_ptr<TControl>> components_;
  int outerWidth_ = 0;
  int outerHeight_ = 0;
};

// Commands of a help request.
inline constexpr unsigned HELP_QUIT = 2;
inline constexpr unsigned HELP_CONTENTS = 3;

// Show command of a companion start.
inline constexpr int SW_SHOWNORMAL = 1;

// Reports what a scenario driver wants to see instead of, or besides, the
// desktop's own reaction.
class Observer {
 public:
  virtual ~Observer() = default;
  // Instead of the failure box, with the box's text.
  virtual void failureBox(const std::string& text) = 0;
  // Before the help viewer handles a request.
  virtual void helpRequest(unsigned command, unsigned data, const std::string& file) = 0;
  // Before a companion is started.
  virtual void companionStart(const std::string& commandLine, int show) = 0;
};

// Null (the default) means the desktop reactions alone.
void setObserver(Observer* observer);

// The application object: the title, the forms, the message loop, the help
// file, and the locale's decimal separator.
class TApplication {
 public:
  // argc and argv must outlive the application object, as Qt requires.
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // The program's file name without folder and extension, the first character
  // in upper case and every later one in lower case ("Kora").
  const std::string& title() const { return title_; }

  // Makes the form, sets `reference` to it at once, then loads its layout and
  // runs its creation handler. The first form is the main form.
  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>();
    reference = form.get();
    adoptForm(std::move(form));
  }
  TForm* mainForm() const { return mainForm_; }

  // Shows the main form and handles events until it is closed, then ends the
  // run.
  void Run();
  // The pieces of Run, for a driver that sends the events itself.
  void showMainForm();
  bool terminated() const { return terminated_; }
  void endRun();

  // The help file of help requests, a system file name.
  std::string HelpFile;
  // Asks the help viewer: HELP_CONTENTS shows the help file, HELP_QUIT closes
  // it. The result is the system's to ignore.
  void HelpCommand(unsigned command, unsigned data);

  // Given the locale's decimal separator now and at every locale change.
  void followDecimalSeparator(std::function<void(char)> sink);

 private:
  friend class TForm;
  friend class LocaleWatcher;
  void adoptForm(std::unique_ptr<TForm> form);
  void terminate();
  void localeChanged();

  std::unique_ptr<QApplication> qt_;
  std::string title_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  bool ended_ = false;
  std::unique_ptr<HelpViewer> helpViewer_;
  std::unique_ptr<LocaleWatcher> localeWatcher_;
  std::function<void(char)> decimalSeparatorSink_;
};

// The one application object while it exists.
extern TApplication* Application;

// Runs an event's handler. Every failure that leaves it (a Failure, any other
// exception with its text, anything else) is shown in the failure box, a modal
// stop box with one OK button captioned with the application title, and the
// caller goes on; then images whose picture changed are repainted.
void dispatch(const std::function<void()>& handler);

// A modal box for a program of ours that has no form (the launcher's
// reports): the failure box's stop icon, or the information icon, one OK
// button, caption and text in UTF-8. The application object must exist.
void showMessageBox(std::string_view caption, std::string_view text, bool failure);

// Starts a companion program: the command line's first word is a system file
// name, the other words are its arguments. It runs detached in the fixed
// folder, both named to the system by their bytes; the show command is
// accepted and ignored. Returns whether it started.
bool WinExec(std::string_view commandLine, int show);

// The title rule applied to a program path.
std::string applicationTitle(std::string_view programPath);

// The decimal separator of a locale's decimal point text: "." when it is
// empty or not a single ASCII character.
char decimalSeparatorOf(std::string_view decimalPoint);

}  // namespace kora::platform
