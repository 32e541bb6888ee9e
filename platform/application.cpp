// The application object, the event dispatch and the failure box.
#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <QMessageBox>
#include <QStyleFactory>
#include <cctype>
#include <exception>
#include <new>

#include "platform/failure.h"
#include "platform/forms.h"
#include "platform/forms_qt.h"
#include "platform/help_viewer.h"
#include "platform/picture_qt.h"
#include "platform/real.h"

namespace kora::platform {

TApplication* Application = nullptr;

namespace {

Observer* theObserver = nullptr;

void messageBox(QMessageBox::Icon icon, const QString& caption, const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok);
  box.exec();
}

void showFailureBox(const std::string& message) {
  const std::string text = failureBoxText(message);
  if (theObserver != nullptr) {
    theObserver->failureBox(text);
    return;
  }
  const QString caption = Application != nullptr ? toQt(Application->title()) : QString();
  messageBox(QMessageBox::Critical, caption, toQt(text));
}

// The application object, its controls drawn as the classic desktop's form
// library draws them (raised buttons, sunken edits), on every desktop alike;
// plain edges also paint in a fraction of the work of rounded, shaded ones.
// The style is set before the object is made, so no other is made first.
std::unique_ptr<QApplication> makeApplication(int& argc, char** argv) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("windows")));
  return std::make_unique<QApplication>(argc, argv);
}

}  // namespace

void showMessageBox(std::string_view caption, std::string_view text, bool failure) {
  messageBox(failure ? QMessageBox::Critical : QMessageBox::Information,
             QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
             QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void setObserver(Observer* observer) {
  theObserver = observer;
}

Observer* observer() {
  return theObserver;
}

void dispatch(const std::function<void()>& handler) {
  try {
    try {
      handler();
    } catch (const std::bad_alloc&) {
      showFailureBox(kOutOfMemory);
    } catch (const std::exception& failure) {
      showFailureBox(failure.what());
    } catch (...) {
      showFailureBox("Unexpected failure");
    }
    refreshImages();
  } catch (...) {
    // Showing the failure itself failed (no memory left for the box); the
    // event loop must still never see an exception.
  }
}

std::string applicationTitle(std::string_view programPath) {
  const std::size_t slash = programPath.find_last_of("/\\");
  std::string_view name =
      slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos)
    name = name.substr(0, dot);
  std::string title;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    title += static_cast<char>(title.empty() ? std::toupper(byte) : std::tolower(byte));
  }
  return title;
}

char decimalSeparatorOf(std::string_view decimalPoint) {
  if (decimalPoint.size() != 1 || static_cast<unsigned char>(decimalPoint[0]) > 127)
    return '.';
  return decimalPoint[0];
}

// Hands the locale's decimal separator on whenever the locale changes.
class LocaleWatcher : public QObject {
 public:
  explicit LocaleWatcher(TApplication& application) : application_(application) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance())
      application_.localeChanged();
    return false;
  }

 private:
  TApplication& application_;
};

TApplication::TApplication(int& argc, char** argv)
    : qt_(makeApplication(argc, argv)), title_(applicationTitle(argc > 0 ? argv[0] : "")) {
  // Closing the main form ends the run, whatever other window is open.
  QApplication::setQuitOnLastWindowClosed(false);
  // Every widget's font from the start: a line edit lays its text out once in
  // the application's font before it takes its parent's, which would resolve
  // a second font.
  QApplication::setFont(controlFont());
  localeWatcher_ = std::make_unique<LocaleWatcher>(*this);
  qt_->installEventFilter(localeWatcher_.get());
  Application = this;
  // After Qt and its plugins are loaded, before any of the system's numbers.
  requireExtendedPrecision();
}

TApplication::~TApplication() {
  helpViewer_.reset();
  forms_.clear();
  localeWatcher_.reset();
  Application = nullptr;
}

void TApplication::adoptForm(std::unique_ptr<TForm> form) {
  TForm* created = form.get();
  forms_.push_back(std::move(form));
  if (mainForm_ == nullptr)
    mainForm_ = created;
  created->create();
}

void TApplication::showMainForm() {
  if (mainForm_ != nullptr && !terminated_)
    mainForm_->show();
}

void TApplication::Run() {
  showMainForm();
  if (!terminated_)
    QApplication::exec();
  endRun();
}

void TApplication::terminate() {
  terminated_ = true;
  QCoreApplication::exit(0);
}

void TApplication::endRun() {
  if (ended_)
    return;
  ended_ = true;
  if (!HelpFile.empty())
    HelpCommand(HELP_QUIT, 0);
  forms_.clear();
  mainForm_ = nullptr;
}

void TApplication::HelpCommand(unsigned command, unsigned data) {
  if (theObserver != nullptr)
    theObserver->helpRequest(command, data, HelpFile);
  if (helpViewer_ == nullptr && command == HELP_QUIT)
    return;
  if (helpViewer_ == nullptr)
    helpViewer_ = std::make_unique<HelpViewer>(title_);
  helpViewer_->request(HelpFile, command);
}

void TApplication::followDecimalSeparator(std::function<void(char)> sink) {
  decimalSeparatorSink_ = std::move(sink);
  localeChanged();
}

void TApplication::localeChanged() {
  if (decimalSeparatorSink_)
    decimalSeparatorSink_(decimalSeparatorOf(QLocale::system().decimalPoint().toStdString()));
}

}  // namespace kora::platform
