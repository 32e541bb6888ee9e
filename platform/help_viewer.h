#pragma once
// Inside the form library only: the help viewer, our own non-modal window that
// shows the help file named by a help request as Markdown.
#include <QWidget>
#include <string>

class QTextBrowser;

namespace kora::platform {

class HelpViewer : public QWidget {
 public:
  explicit HelpViewer(const std::string& applicationTitle);

  // HELP_CONTENTS shows the help file (a system file name); HELP_QUIT closes
  // the window; other commands are ignored. A help file that cannot be read,
  // or is not a regular file, is told inside the window, never as a failure;
  // one longer than a help text is shown up to a bound, and the window says
  // that it was cut.
  void request(const std::string& helpFile, unsigned command);

 private:
  void showContents(const std::string& helpFile);

  QTextBrowser* browser_;
};

}  // namespace kora::platform
