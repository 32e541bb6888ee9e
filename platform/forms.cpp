// The form and its controls on Qt widgets.
#include "platform/forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "platform/fixed_folder.h"
#include "platform/forms_qt.h"
#include "platform/picture_qt.h"

namespace kora::platform {

// System colours are matched by their whole value and looked up in the application's palette at
// each call. Any other value is read with red in the lowest byte: 0x000000FF is pure red,
// 0x00FF0000 pure blue.
QColor toQColor(TColor color) {
  const QPalette palette = QApplication::palette();
  switch (color) {
    case clBtnFace:
      return palette.color(QPalette::Button);
    case clWindow:
      return palette.color(QPalette::Base);
    case clInfoBk:
      return palette.color(QPalette::ToolTipBase);
    default:
      return QColor(color & 0xff, (color >> 8) & 0xff, (color >> 16) & 0xff);
  }
}

// ---------------------------------------------------------------- TControl

TControl::TControl(std::string name, TControl* parent, QWidget* widget)
    : name_(std::move(name)), parent_(parent), widget_(widget) {}

// The widget belongs to its parent widget (or to the form), which outlives
// this wrapper.
TControl::~TControl() = default;

int TControl::left() const {
  return widget_->x();
}
int TControl::top() const {
  return widget_->y();
}
int TControl::width() const {
  return widget_->width();
}
int TControl::height() const {
  return widget_->height();
}

void TControl::setBounds(int left, int top, int width, int height) {
  widget_->setGeometry(left, top, width, height);
}

namespace {
// Labels, buttons and edits hold their caption or text in the widget; any
// other control keeps the value aside.
bool setWidgetText(QWidget* widget, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(widget))
    label->setText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(widget))
    button->setText(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(widget))
    edit->setText(text);
  else
    return false;
  return true;
}

std::optional<QString> widgetText(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget))
    return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
    return button->text();
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
    return edit->text();
  return std::nullopt;
}
}  // namespace

std::string TControl::text() const {
  // The widget is asked first, so what the user has typed into an edit is seen here; text_ serves
  // only widgets that hold no text.
  const auto text = widgetText(widget_);
  return text ? fromQt(*text) : text_;
}

void TControl::setText(std::string_view text) {
  if (!setWidgetText(widget_, toQt(text)))
    text_ = text;
}

void TControl::setColor(TColor color) {
  // This is a copy, so the colour takes effect only with setPalette. Without the auto fill a child
  // widget would go on showing its parent's background.
  QPalette palette = widget_->palette();
  palette.setColor(widget_->backgroundRole(), toQColor(color));
  widget_->setPalette(palette);
  widget_->setAutoFillBackground(true);
}

// ---------------------------------------------------------------- TImage

namespace {

// Every TImage alive, not owned: the constructor adds it and the destructor takes it out, so
// refreshImages never meets a deleted one.
std::vector<TImage*>& liveImages() {
  static std::vector<TImage*> images;
  return images;
}

TMouseButton mouseButton(Qt::MouseButton button) {
  switch (button) {
    case Qt::RightButton:
      return TMouseButton::mbRight;
    case Qt::MiddleButton:
      return TMouseButton::mbMiddle;
    case Qt::BackButton:
      return TMouseButton::mbExtra1;
    case Qt::ForwardButton:
      return TMouseButton::mbExtra2;
    default:
      return TMouseButton::mbLeft;
  }
}

// The button that caused the event is joined to those held, so the pressed one is always in the
// state. Shift with a left double click gives 1 + 8 + 64 = 73.
TShiftState shiftState(const QMouseEvent& event, bool doubleClick) {
  const Qt::KeyboardModifiers keys = event.modifiers();
  const Qt::MouseButtons buttons = event.buttons() | event.button();
  TShiftState shift = 0;
  shift |= keys.testFlag(Qt::ShiftModifier) ? ssShift : 0;
  shift |= keys.testFlag(Qt::AltModifier) ? ssAlt : 0;
  shift |= keys.testFlag(Qt::ControlModifier) ? ssCtrl : 0;
  shift |= buttons.testFlag(Qt::LeftButton) ? ssLeft : 0;
  shift |= buttons.testFlag(Qt::RightButton) ? ssRight : 0;
  shift |= buttons.testFlag(Qt::MiddleButton) ? ssMiddle : 0;
  shift |= doubleClick ? ssDouble : 0;
  return shift;
}

// The widget behind a TImage. It keeps only a reference to the control, which owns the picture and
// the handler, so it must not paint or report a press once the control is gone.
class ImageView : public QWidget {
 public:
  ImageView(TImage& image, QWidget* parent) : QWidget(parent), image_(image) {}

  // Repaints when the picture changed since the last paint.
  void refresh() {
    // Compared with what the last paint recorded, not with the last call. update() only schedules,
    // so several changes before the next paint cost one repaint.
    if (image_.picture().generation() != shownGeneration_ ||
        image_.picture().empty() != shownEmpty_)
      update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Picture& picture = image_.picture();
    // Recorded for an empty picture too; otherwise refresh would ask for a repaint after every
    // event.
    shownGeneration_ = picture.generation();
    shownEmpty_ = picture.empty();
    if (!picture.empty()) {
      QPainter painter(this);
      painter.drawImage(0, 0, picture.impl().image);
    }
  }
  void mousePressEvent(QMouseEvent* event) override { press(*event, false); }
  // Accepted so that Qt does not pass the release on to the parent widget.
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  // The second press of a double click is a press too.
  void mouseDoubleClickEvent(QMouseEvent* event) override { press(*event, true); }

 private:
  void press(const QMouseEvent& event, bool doubleClick) {
    // Rounded down, not towards zero: a position of -0.4 is column -1, outside the picture, where
    // a plain cast would give 0.
    const int x = static_cast<int>(std::floor(event.position().x()));
    const int y = static_cast<int>(std::floor(event.position().y()));
    const TMouseButton button = mouseButton(event.button());
    const TShiftState shift = shiftState(event, doubleClick);
    // dispatch keeps a handler's exception out of Qt and afterwards repaints images the handler
    // changed.
    dispatch([&] {
      if (image_.OnMouseDown)
        image_.OnMouseDown(&image_, button, shift, x, y);
    });
  }

  TImage& image_;
  std::uint64_t shownGeneration_ = 0;
  bool shownEmpty_ = true;
};

// A null parent gives a null widget, which makes the new control a window of its own.
QWidget* parentWidget(TControl* parent) {
  return parent != nullptr ? parent->widget() : nullptr;
}

}  // namespace

// Called by dispatch after each handler, also when the handler failed, since what it drew before
// failing stays.
void refreshImages() {
  for (TImage* image : liveImages())
    image->refresh();
}

// The view gets *this before picture_ and OnMouseDown are constructed, so its constructor may
// store the reference but must not use it.
TImage::TImage(std::string name, TControl* parent)
    : TControl(std::move(name), parent, new ImageView(*this, parentWidget(parent))) {
  liveImages().push_back(this);
}

TImage::~TImage() {
  std::erase(liveImages(), this);
}

void TImage::refresh() {
  static_cast<ImageView*>(widget())->refresh();
}

// ---------------------------------------------------------------- TStaticText

namespace {
// Plain text keeps Qt from reading a text with tags in it as rich text and hiding the tags.
QLabel* newLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}
}  // namespace

TStaticText::TStaticText(std::string name, TControl* parent)
    : TControl(std::move(name), parent, newLabel(parentWidget(parent))) {}

void TStaticText::setText(std::string_view text) {
  TControl::setText(text);
  fitToText();
}

// The width passed in does not last: fitToText replaces it at once with the text's own. Position
// and height stay as given.
void TStaticText::setBounds(int left, int top, int width, int height) {
  TControl::setBounds(left, top, width, height);
  fitToText();
}

// The left edge stays; the width follows the text.
void TStaticText::fitToText() {
  // An empty text still gets a width of 1.
  auto* label = static_cast<QLabel*>(widget());
  const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
  label->resize(std::max(textWidth, 1), label->height());
}

// ---------------------------------------------------------------- TButton

TButton::TButton(std::string name, TControl* parent)
    : TControl(std::move(name), parent, new QPushButton(parentWidget(parent))) {
  // OnClick is looked up at the click, so it can be set or replaced at any time after
  // construction.
  QObject::connect(static_cast<QPushButton*>(widget()), &QPushButton::clicked, [this] {
    dispatch([this] {
      if (OnClick)
        OnClick(this);
    });
  });
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(std::string name, TControl* parent)
    : TControl(std::move(name), parent, new QLineEdit(parentWidget(parent))) {}

void TEdit::setText(std::string_view text) {
  TControl::setText(text);
  // QLineEdit leaves the caret at the end of a new text, so this has to follow the change of text.
  static_cast<QLineEdit*>(widget())->setCursorPosition(0);
}

// ---------------------------------------------------------------- TPanel

namespace {
// A label underneath, so its caption goes through the label branch of setWidgetText. The centring
// replaces the top-left alignment newLabel set. Unlike a static text, a panel keeps the size it is
// given.
QLabel* newPanel(QWidget* parent) {
  QLabel* panel = newLabel(parent);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(1);
  panel->setAlignment(Qt::AlignCenter);
  return panel;
}
}  // namespace

TPanel::TPanel(std::string name, TControl* parent)
    : TControl(std::move(name), parent, newPanel(parentWidget(parent))) {}

// ---------------------------------------------------------------- TForm

class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm& form) : form_(form) {}

  // The frame's size is known only once the window system has framed the
  // window; until then the outer size is re-applied as it becomes known.
  bool framePending = true;

 protected:
  // Accepting the event hides the window. The form is told as well because quitting on the last
  // closed window is turned off: closing the main form ends the run only through closed().
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    form_.closed();
  }
  void showEvent(QShowEvent*) override { form_.fitClientToControls(); }
  void moveEvent(QMoveEvent*) override {
    if (framePending)
      form_.fitClientToControls();
  }

 private:
  TForm& form_;
};

namespace {
QWidget* newFormWidget(TForm& form) {
  auto* widget = new FormWidget(form);
  widget->setFont(controlFont());
  return widget;
}
}  // namespace

// The widget is made while the form is still under construction; FormWidget only stores the
// reference, and its events come later.
TForm::TForm() : TControl("", nullptr, newFormWidget(*this)) {
  setColor(clBtnFace);
}

TForm::~TForm() {
  // The wrappers go first; the window then deletes every child widget.
  components_.clear();
  // The window has no parent widget, so nothing else would delete it.
  delete widget();
}

// The outer size is kept, not just applied: the frame may still be unknown, and later fits start
// again from these two values.
void TForm::setBounds(int left, int top, int width, int height) {
  outerWidth_ = width;
  outerHeight_ = height;
  widget()->move(left, top);
  fitClientToControls();
}

// Takes the frame off the outer size to get the client size, then widens it to reach the farthest
// control. With an outer width of 816 and a frame of 16 the client gets 800; a control whose right
// edge is at 810 makes it 810. Before the window is framed the difference is 0 and the outer size
// is used whole.
void TForm::fitClientToControls() {
  QWidget* window = widget();
  const QSize frame = window->frameGeometry().size() - window->geometry().size();
  int needWidth = 1;
  int needHeight = 1;
  for (const auto& control : components_) {
    // A control inside a panel has bounds relative to that panel, so only the form's direct
    // children can be measured here.
    if (control->parent() != this)
      continue;
    needWidth = std::max(needWidth, control->left() + control->width());
    needHeight = std::max(needHeight, control->top() + control->height());
  }
  window->resize(std::max(outerWidth_ - frame.width(), needWidth),
                 std::max(outerHeight_ - frame.height(), needHeight));
  // QSize counts as empty when either side is 0, so fitting on moves goes on until the frame has
  // both a width and a height.
  if (!frame.isEmpty())
    static_cast<FormWidget*>(window)->framePending = false;
}

std::string TForm::text() const {
  return fromQt(widget()->windowTitle());
}
void TForm::setText(std::string_view text) {
  widget()->setWindowTitle(toQt(text));
}

void TForm::show() {
  widget()->show();
}
void TForm::close() {
  widget()->close();
}
bool TForm::visible() const {
  return widget()->isVisible();
}

// The first match in layout order, at any depth of nesting; null when no control has the name.
TControl* TForm::findComponent(std::string_view name) const {
  for (const auto& control : components_) {
    if (control->name() == name)
      return control.get();
  }
  return nullptr;
}

TNotifyEvent TForm::methodAddress(std::string_view) {
  return {};
}

// Bounds go first, then the text, so a static text ends up as wide as its final text. Moving the
// pointer into components_ does not move the control, so the address add() returns stays valid.
void TForm::place(std::unique_ptr<TControl> control, int left, int top, int width, int height,
                  std::string_view text, int tabOrder) {
  control->setBounds(left, top, width, height);
  control->setText(text);
  control->setTabOrder(tabOrder);
  // Later controls lie above earlier ones, as widgets created later do.
  components_.push_back(std::move(control));
}

// Called by the application once the form is constructed, not by the constructor, where the
// derived loadLayout could not be reached yet.
void TForm::create() {
  loadLayout();
  // Tab orders count among siblings only, so each parent gets a chain of its own.
  std::map<TControl*, std::vector<TControl*>> siblings;
  for (const auto& control : components_) {
    // Static texts and panels take no focus and have no place in the chain.
    if (control->tabOrder() >= 0 && control->widget()->focusPolicy() != Qt::NoFocus)
      siblings[control->parent()].push_back(control.get());
  }
  for (auto& [parent, controls] : siblings) {
    // Stable, so controls with equal tab orders keep their layout order.
    std::stable_sort(controls.begin(), controls.end(),
                     [](TControl* a, TControl* b) { return a->tabOrder() < b->tabOrder(); });
    // Linked pairwise from the front, as each call puts the second widget after the first: orders
    // 2, 0, 1 give the links 0 to 1, then 1 to 2.
    for (std::size_t i = 1; i < controls.size(); ++i)
      QWidget::setTabOrder(controls[i - 1]->widget(), controls[i]->widget());
  }
  // Run as an event, so a failing OnCreate shows the failure box and the form stays in place.
  dispatch([this] {
    if (OnCreate)
      OnCreate(this);
  });
}

// Other forms are merely hidden by closing. For the main form, terminate also sets a flag, so Run
// skips the event loop if the form was closed before the loop began.
void TForm::closed() {
  if (Application != nullptr && Application->mainForm() == this)
    Application->terminate();
}

}  // namespace kora::platform
