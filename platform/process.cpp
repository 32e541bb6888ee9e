// Starting a companion program.
#include <QFile>
#include <QProcess>
#include <QStringList>

#include "platform/fixed_folder.h"
#include "platform/forms.h"
#include "platform/forms_qt.h"

namespace kora::platform {

bool WinExec(std::string_view commandLine, int show) {
  if (Observer* watcher = observer(); watcher != nullptr)
    watcher->companionStart(std::string(commandLine), show);
  QStringList words = toQt(commandLine).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty())
    return false;
  const QString program = qtHostPath(fromQt(words.takeFirst()));
  return QProcess::startDetached(program, words,
                                 QFile::decodeName(QByteArray::fromStdString(fixedFolder())));
}

}  // namespace kora::platform
