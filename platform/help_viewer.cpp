#include "platform/help_viewer.h"

#include <QFile>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include "platform/fixed_folder.h"
#include "platform/forms.h"
#include "platform/forms_qt.h"
#include "platform/host_file.h"

namespace kora::platform {

namespace {

// A help text is a few kilobytes; a larger file (or one that never ends) is
// shown up to here. Qt's Markdown takes time that grows faster than the text
// for some texts (a paragraph of many short lines: a third of a second at
// this bound), so the viewer still answers at once.
constexpr std::size_t kLargestHelpText = 16 * 1024;

// Control characters other than tab and line ends are shown as U+FFFD: Qt lays
// out a text of NUL bytes in time that grows with its square.
QString helpText(const std::string& bytes) {
  QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  for (QChar& c : text) {
    if (c.unicode() < 32 && c != u'\t' && c != u'\n' && c != u'\r')
      c = QChar::ReplacementCharacter;
  }
  return text;
}

}  // namespace

HelpViewer::HelpViewer(const std::string& applicationTitle) : browser_(new QTextBrowser(this)) {
  setWindowTitle(toQt(applicationTitle + " Help"));
  browser_->setOpenExternalLinks(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(640, 560);
}

void HelpViewer::request(const std::string& helpFile, unsigned command) {
  if (command == HELP_CONTENTS) {
    showContents(helpFile);
  } else if (command == HELP_QUIT) {
    close();
  }
}

void HelpViewer::showContents(const std::string& helpFile) {
  // Opened by its bytes; the name is converted only to be shown.
  const std::string path = hostPath(helpFile);
  const QString shown = QFile::decodeName(QByteArray::fromStdString(path));
  HostFile file;
  const int code =
      file.openRead(path, inFixedFolder(helpFile) ? FileKinds::RegularOnly : FileKinds::Any);
  std::string text(kLargestHelpText + 1, '\0');
  const long long count = code == 0 ? file.readFully(text.data(), text.size()) : -code;
  if (code == kNotRegularFile) {
    browser_->setPlainText(QStringLiteral("The help file %1 is not a regular file.").arg(shown));
  } else if (count < 0) {
    browser_->setPlainText(QStringLiteral("The help file %1 cannot be read.").arg(shown));
  } else {
    const bool cut = count > static_cast<long long>(kLargestHelpText);
    text.resize(cut ? kLargestHelpText : static_cast<std::size_t>(count));
    QString markdown = helpText(text);
    if (cut)
      markdown += QStringLiteral(
                      "\n\n---\n\n*The help file %1 is longer than %2 KB: only its "
                      "first %2 KB are shown.*\n")
                      .arg(shown)
                      .arg(kLargestHelpText / 1024);
    // Built apart from the browser: inserted into the shown document, every
    // piece would lay the paragraph out again.
    auto* document = new QTextDocument(browser_);
    document->setMarkdown(markdown);
    // The browser deletes only the document it made itself.
    QTextDocument* earlier = browser_->document();
    const bool ours = earlier->parent() == browser_;
    browser_->setDocument(document);
    if (ours)
      delete earlier;
  }
  show();
  raise();
  activateWindow();
}

}  // namespace kora::platform
