#include "platform/help_viewer.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "platform/forms.h"
#include "platform/forms_qt.h"

namespace kora::platform {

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
  const QString path = qtHostPath(helpFile);
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) {
    browser_->setMarkdown(QString::fromUtf8(file.readAll()));
  } else {
    browser_->setPlainText(QStringLiteral("The help file %1 cannot be read.").arg(path));
  }
  show();
  raise();
  activateWindow();
}

}  // namespace kora::platform
