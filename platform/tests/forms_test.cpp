// The form library on the offscreen platform: the application's title and
// decimal separator, the one event path and its failure box, the controls,
// the help viewer and the start of a companion.
#include "platform/forms.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QTextBrowser>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "testsupport/scratch_folder.h"

namespace kora::platform {
namespace {

namespace fs = std::filesystem;

// Both slash and backslash separate folders, and just the last extension of the final part is
// dropped: "./archive.tar.gz" gives "Archive.tar", while the dot in "/opt/v1.2/" cuts nothing off.
// The other letters become lower case, so "INTXT.EXE" gives "Intxt".
TEST(ApplicationTitle, isTheProgramNameWithOnlyItsFirstCharacterUpperCase) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/usr/bin/kora", "Kora"},           {"KORA.EXE", "Kora"},
      {"C:\\KORA\\INTXT.EXE", "Intxt"},    {"/opt/v1.2/kora-scenario", "Kora-scenario"},
      {"./archive.tar.gz", "Archive.tar"}, {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(applicationTitle(c.path), c.title) << c.path;
}

TEST(DecimalSeparator, isThePointUnlessTheLocaleGivesOneAsciiCharacter) {
  EXPECT_EQ(decimalSeparatorOf("."), '.');
  EXPECT_EQ(decimalSeparatorOf(","), ',');
  EXPECT_EQ(decimalSeparatorOf(""), '.');
  EXPECT_EQ(decimalSeparatorOf("\xD9\xAB"), '.');  // the Arabic decimal separator, two bytes
  EXPECT_EQ(decimalSeparatorOf("\xB7"), '.');
}

// Records what the observer is told.
class Recorder : public Observer {
 public:
  void failureBox(const std::string& text) override { lines.push_back("failure: " + text); }
  void helpRequest(unsigned command, unsigned data, const std::string& file) override {
    lines.push_back("help: " + std::to_string(command) + ' ' + std::to_string(data) + ' ' + file);
  }
  void companionStart(const std::string& commandLine, int show) override {
    lines.push_back("exec: " + commandLine + ' ' + std::to_string(show));
  }
  // One list for all three kinds of report, so comparing it checks their order and also that
  // nothing further was reported.
  std::vector<std::string> lines;
};

// A form of one control of each kind.
class TestForm : public TForm {
 public:
  // Static because loadLayout compares it with this while the fixture has no pointer yet. It
  // outlives the form, so SetUp sets it to null before the next one is made.
  static inline TestForm* reference = nullptr;
  static inline bool referenceSetBeforeLayout = false;

  TEdit* Other = nullptr;
  TImage* Image = nullptr;
  TStaticText* Label = nullptr;
  TButton* Button = nullptr;
  TEdit* Edit = nullptr;
  TPanel* Panel = nullptr;
  TStaticText* PanelLabel = nullptr;
  // Starts as true, the value the test does not expect, so an OnCreate that is not called is
  // noticed.
  bool visibleAtCreation = true;

 protected:
  void loadLayout() override {
    // Must be read here: once CreateForm has returned, the order of the two steps could no longer
    // be told.
    referenceSetBeforeLayout = reference == this;
    setCaption("Test");
    setBounds(2, 49, 400, 300);
    // The last argument is the place in the tab order. Other, Button and Edit get 2, 1 and 0, the
    // reverse of the order they are made in.
    Other = add<TEdit>("Other", *this, 8, 200, 60, 21, "", 2);
    Image = add<TImage>("Image", *this, 8, 8, 100, 60);
    Label = add<TStaticText>("Label", *this, 120, 8, 40, 17, "Label", 2);
    Button = add<TButton>("Button", *this, 120, 40, 60, 25, "Go", 1);
    Edit = add<TEdit>("Edit", *this, 120, 80, 60, 21, "Edit", 0);
    // The panel ends at row 8 + 350 = 358 and column 200 + 150 = 350; the client area test depends
    // on these numbers.
    Panel = add<TPanel>("Panel", *this, 200, 8, 150, 350, "", 3);
    Panel->setColor(clInfoBk);
    PanelLabel = add<TStaticText>("PanelLabel", *Panel, 8, 8, 40, 17, "On panel", 0);
    OnCreate = [this](TObject*) { visibleAtCreation = visible(); };
  }
};

class Forms : public ::testing::Test {
 protected:
  // The observer goes in first so that reports made while the application and its form come up are
  // recorded too. The form is shown last, as a step apart from its creation.
  void SetUp() override {
    setObserver(&recorder);
    application = std::make_unique<TApplication>(argc, argv);
    TestForm::reference = nullptr;
    application->CreateForm(TestForm::reference);
    form = TestForm::reference;
    application->showMainForm();
  }
  // The application is destroyed while the recorder is still installed. The observer is then
  // cleared, because the recorder dies with the fixture and would leave a dangling pointer.
  void TearDown() override {
    application.reset();
    setObserver(nullptr);
  }

  // Members and not locals of SetUp: Qt keeps referring to argc and argv, so they have to live as
  // long as the application.
  int argc = 1;
  char name[16] = "/usr/bin/kora";
  char* argv[2] = {name, nullptr};
  Recorder recorder;
  std::unique_ptr<TApplication> application;
  TestForm* form = nullptr;
};

TEST_F(Forms, formIsReferencedBeforeItsLayoutAndCreatedInvisible) {
  EXPECT_TRUE(TestForm::referenceSetBeforeLayout);
  EXPECT_FALSE(form->visibleAtCreation);
  EXPECT_TRUE(form->visible());
  EXPECT_EQ(application->mainForm(), form);
  EXPECT_EQ(application->title(), "Kora");
}

TEST_F(Forms, everyFailureIsShownAndTheCallerGoesOn) {
  // The three calls cover a failure of the library, a standard exception and a value of no
  // exception type. "File not found" gains a full stop, "Disk full." gets no second one, and the
  // int has no text, so a general one is shown.
  dispatch([] { raiseFailure("File not found"); });
  dispatch([] { throw std::runtime_error("Disk full."); });
  dispatch([] { throw 42; });
  bool ran = false;
  dispatch([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(recorder.lines,
            (std::vector<std::string>{"failure: File not found.", "failure: Disk full.",
                                      "failure: Unexpected failure."}));
}

// The library's own word for it never reaches the user.
TEST_F(Forms, memoryRunningOutIsOutOfMemory) {
  // std::bad_alloc is a std::exception too, so it has to be told apart from the general case,
  // whose what() text is shown.
  dispatch([] { throw std::bad_alloc(); });
  EXPECT_EQ(recorder.lines, std::vector<std::string>{"failure: Out of memory."});
}

TEST_F(Forms, failureInAButtonHandlerStaysInsideTheEvent) {
  int clicks = 0;
  form->Button->OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, form->Button);
    // Just the first click fails. Qt does not support exceptions thrown through its event
    // delivery, so the failure must be caught before it gets there; the second click shows that
    // the button still works.
    if (++clicks == 1)
      raiseFailure(kFloatDivideByZero);
  };
  QTest::mouseClick(form->Button->widget(), Qt::LeftButton);
  QTest::mouseClick(form->Button->widget(), Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(recorder.lines,
            (std::vector<std::string>{"failure: Floating point division by zero."}));
}

TEST_F(Forms, imageReportsEveryButtonWithShiftStateInClientPixels) {
  struct Press {
    TObject* sender;
    TMouseButton button;
    TShiftState shift;
    int x, y;
  };
  std::vector<Press> presses;
  form->Image->OnMouseDown = [&](TObject* sender, TMouseButton button, TShiftState shift, int x,
                                 int y) {
    presses.push_back({sender, button, shift, x, y});
  };
  QWidget* image = form->Image->widget();
  // QTest would take the point (0, 0) for "the widget's centre".
  const auto press = [image](Qt::MouseButton button, Qt::KeyboardModifiers keys, QPoint at) {
    // The button is given twice: first as the one that caused the event, then as the set of
    // buttons held down.
    QMouseEvent event(QEvent::MouseButtonPress, at, image->mapToGlobal(at), button, button, keys);
    QApplication::sendEvent(image, &event);
  };
  press(Qt::LeftButton, {}, QPoint(0, 0));
  press(Qt::RightButton, Qt::ShiftModifier, QPoint(99, 59));
  press(Qt::MiddleButton, Qt::ControlModifier | Qt::AltModifier, QPoint(5, 7));
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].sender, form->Image);
  EXPECT_EQ(presses[0].button, TMouseButton::mbLeft);
  EXPECT_EQ(presses[0].x, 0);
  EXPECT_EQ(presses[0].y, 0);
  EXPECT_EQ(presses[1].button, TMouseButton::mbRight);
  EXPECT_TRUE(presses[1].shift & ssShift);
  EXPECT_TRUE(presses[1].shift & ssRight);
  EXPECT_EQ(presses[1].x, 99);
  EXPECT_EQ(presses[1].y, 59);
  EXPECT_EQ(presses[2].button, TMouseButton::mbMiddle);
  // The mask keeps the three key bits and drops the rest; the comparison then also proves that
  // ssShift is not set.
  EXPECT_EQ(presses[2].shift & (ssCtrl | ssAlt | ssShift), ssCtrl | ssAlt);
}

TEST_F(Forms, imageShowsItsPictureUnscaledAtItsTopLeftCorner) {
  // After makeFixedFolder the program's C:\KORA leads to the scratch folder, so a file saved under
  // its host path can be loaded from there.
  kora::testing::ScratchFolder scratch("kora-forms");
  scratch.makeFixedFolder();
  const fs::path folder = scratch.root();
  QImage bitmap(3, 2, QImage::Format_RGB32);
  bitmap.fill(Qt::white);
  bitmap.setPixel(2, 1, qRgb(0, 0, 255));
  ASSERT_TRUE(bitmap.save(QString::fromStdString((folder / "small.bmp").string()), "BMP"));

  dispatch([&] { form->Image->picture().loadFromFile("C:\\KORA\\small.bmp"); });
  const QImage shown = form->Image->widget()->grab().toImage();
  EXPECT_EQ(shown.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(shown.pixel(2, 1), qRgb(0, 0, 255));
  // Beyond the picture the image shows what lies behind it.
  EXPECT_NE(shown.pixel(3, 1), qRgb(0, 0, 255));
}

TEST_F(Forms, staticTextKeepsItsLeftEdgeAndFollowsItsText) {
  TStaticText& label = *form->Label;
  // Measured and not taken as the 40 of the layout, because the width follows the text. Setting
  // "Label" again must give the same number, whatever caption came between.
  const int shortWidth = label.width();
  label.setCaption("A much longer caption than before");
  EXPECT_EQ(label.left(), 120);
  EXPECT_GT(label.width(), shortWidth);
  EXPECT_EQ(label.height(), 17);
  label.setCaption("Label");
  EXPECT_EQ(label.width(), shortWidth);
}

TEST_F(Forms, captionsAndTextsAreSingleBytes) {
  // 0xE9 standing alone is not valid UTF-8, so the byte survives only if one byte becomes one
  // character and back.
  form->Edit->setText("x\xE9y");
  EXPECT_EQ(form->Edit->text(), "x\xE9y");
  // A text the system writes shows from its first character, caret before it.
  QTest::keyClicks(form->Edit->widget(), "12");
  EXPECT_EQ(form->Edit->text(), "12x\xE9y");
  EXPECT_EQ(form->Button->caption(), "Go");
  EXPECT_EQ(form->caption(), "Test");
  EXPECT_EQ(form->Panel->caption(), "");
}

QWidget* nextTabStop(QWidget* widget) {
  // Qt links the focus chain into a ring, so the walk ends at the latest where it began. The
  // widget itself is returned when no other one takes focus by Tab.
  QWidget* next = widget->nextInFocusChain();
  while (next != widget && !(next->focusPolicy() & Qt::TabFocus))
    next = next->nextInFocusChain();
  return next;
}

TEST_F(Forms, layoutGivesParentsTabOrderAndColours) {
  EXPECT_EQ(form->PanelLabel->parent(), form->Panel);
  EXPECT_EQ(form->PanelLabel->widget()->parentWidget(), form->Panel->widget());
  EXPECT_EQ(form->findComponent("Edit"), form->Edit);
  EXPECT_EQ(form->findComponent("Form1"), nullptr);
  // Made in the order Other, Button, Edit; tabbed through as Edit, Button,
  // Other.
  EXPECT_EQ(nextTabStop(form->Edit->widget()), form->Button->widget());
  EXPECT_EQ(nextTabStop(form->Button->widget()), form->Other->widget());
  EXPECT_EQ(nextTabStop(form->Other->widget()), form->Edit->widget());

  const QPalette palette = QApplication::palette();
  const QWidget* panel = form->Panel->widget();
  EXPECT_EQ(panel->palette().color(panel->backgroundRole()), palette.color(QPalette::ToolTipBase));
  const QWidget* window = form->widget();
  EXPECT_EQ(window->palette().color(window->backgroundRole()), palette.color(QPalette::Button));
  EXPECT_EQ(window->font().pixelSize(), 11);
}

TEST_F(Forms, windowClientAreaShowsEveryControlWhole) {
  // The panel reaches row 358, beyond the 300 rows asked for.
  const QWidget* window = form->widget();
  // frameGeometry counts the window frame, while height() and width() below leave it out and
  // measure the area that holds the controls.
  EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(2, 49));
  EXPECT_GE(window->height(), 358);
  EXPECT_GE(window->width(), 350);
}

TEST_F(Forms, closingTheMainFormEndsTheRunWithOneHelpQuitWhenHelpWasUsed) {
  application->HelpFile = "c:\\KORA\\TARNELL.hlp";
  application->HelpCommand(HELP_CONTENTS, 0);
  EXPECT_FALSE(application->terminated());
  form->close();
  EXPECT_TRUE(application->terminated());
  application->endRun();
  application->endRun();
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"help: 3 0 c:\\KORA\\TARNELL.hlp",
                                                      "help: 2 0 c:\\KORA\\TARNELL.hlp"}));
}

TEST_F(Forms, runWithoutHelpAsksNothingAtItsEnd) {
  form->close();
  application->endRun();
  EXPECT_TRUE(recorder.lines.empty());
}

QTextBrowser* helpBrowser() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* browser = window->findChild<QTextBrowser*>(); browser != nullptr)
      return browser;
  }
  return nullptr;
}

TEST_F(Forms, helpViewerShowsTheHelpFileAndClosesOnQuit) {
  kora::testing::ScratchFolder scratch("kora-help");
  scratch.makeFixedFolder();
  const fs::path folder = scratch.root();
  application->HelpFile = "c:\\KORA\\TARNELL.hlp";

  application->HelpCommand(HELP_CONTENTS, 0);
  QTextBrowser* browser = helpBrowser();
  ASSERT_NE(browser, nullptr);
  EXPECT_TRUE(browser->window()->isVisible());
  EXPECT_TRUE(browser->toPlainText().contains("cannot be read"));

  // The temporary stream is closed at the end of this statement, so the next request finds the
  // whole text.
  std::ofstream(folder / "TARNELL.hlp") << "# Kora\n\nPress **HELP**.\n";
  application->HelpCommand(HELP_CONTENTS, 0);
  // The heading and bold marks are gone, so the file was taken as Markdown. The pointer is from
  // the first request: the viewer must reload into the same window.
  EXPECT_EQ(browser->toPlainText().trimmed(), "Kora\nPress HELP.");

  application->HelpCommand(HELP_QUIT, 0);
  EXPECT_FALSE(browser->window()->isVisible());
}

// Not a regular file, or far longer than a help text: the viewer says so in
// its window at once, and still shows what it can.
TEST_F(Forms, helpViewerTellsAPipeAndCutsAHugeFile) {
  kora::testing::ScratchFolder scratch("kora-help");
  scratch.makeFixedFolder();
  const fs::path folder = scratch.root();
  application->HelpFile = "c:\\KORA\\TARNELL.hlp";
  // Opening a pipe to read normally blocks until a writer appears, and none does here. The viewer
  // must notice the file type without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo((folder / "TARNELL.hlp").c_str(), 0644), 0);
  application->HelpCommand(HELP_CONTENTS, 0);
  QTextBrowser* browser = helpBrowser();
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->toPlainText(),
            QString::fromStdString("The help file " + (folder / "TARNELL.hlp").string() +
                                   " is not a regular file."));

  fs::remove(folder / "TARNELL.hlp");
  std::ofstream(folder / "TARNELL.hlp") << "# Kora\n\n";
  fs::resize_file(folder / "TARNELL.hlp", std::uintmax_t{1} << 30);  // NUL bytes, sparse
  application->HelpCommand(HELP_CONTENTS, 0);
  browser = helpBrowser();
  const QString shown = browser->toPlainText();
  EXPECT_TRUE(shown.startsWith("Kora\n\uFFFD\uFFFD")) << shown.left(20).toStdString();
  EXPECT_TRUE(shown.endsWith(
      QString::fromStdString("The help file " + (folder / "TARNELL.hlp").string() +
                             " is longer than 16 KB: only its first 16 KB are shown.")))
      << shown.right(200).toStdString();
  // The shown text and the notice together stay below 17 * 1024 = 17408 characters, about 1 KB
  // more than the 16 KB cut.
  EXPECT_LT(shown.size(), 17 * 1024);
}

// Polls up to 200 times 50 ms, about ten seconds. If the file does not appear the result is empty,
// and the caller's comparison fails instead of hanging. It looks just for existence, so the file
// must be complete when it appears.
std::string waitForFile(const fs::path& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Forms, companionStartsDetachedInTheFixedFolderWithItsArguments) {
  kora::testing::ScratchFolder scratch("kora-exec");
  scratch.makeFixedFolder();
  const fs::path folder = scratch.root();
  const fs::path stub = folder / "VOR.EXE";
  // The script writes under a temporary name and renames the file when it is done, so waitForFile
  // cannot see started.txt half written.
  std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > started.tmp\n"
                         "mv started.tmp started.txt\n";
  fs::permissions(stub, fs::perms::owner_all);

  // The two blanks separate the arguments once: the script gets "xsx" and "two" with no empty
  // argument between, while the observer sees the line unchanged.
  EXPECT_TRUE(WinExec("C:\\KORA\\VOR.EXE xsx  two", SW_SHOWNORMAL));
  EXPECT_EQ(waitForFile(folder / "started.txt"), folder.string() + "\nxsx\ntwo\n");
  EXPECT_FALSE(WinExec("C:\\KORA\\BRENDIX.exe", SW_SHOWNORMAL));
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"exec: C:\\KORA\\VOR.EXE xsx  two 1",
                                                      "exec: C:\\KORA\\BRENDIX.exe 1"}));
}

}  // namespace
}  // namespace kora::platform
