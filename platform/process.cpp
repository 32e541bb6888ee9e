// Starting a companion program.
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fixed_folder.h"
#include "platform/forms.h"
#include "platform/forms_qt.h"

namespace kora::platform {

namespace {

std::vector<std::string> words(std::string_view commandLine) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < commandLine.size();) {
    const std::size_t end = std::min(commandLine.find(' ', at), commandLine.size());
    if (end > at)
      found.emplace_back(commandLine.substr(at, end - at));
    at = end + 1;
  }
  return found;
}

// Starts `argv` in `folder`, detached: a child of a child that ends at once,
// so no one has to wait for the companion. The program and the folder go to
// the system as the bytes they are, whatever their encoding. True once the
// program runs; a pipe closed by the successful exec tells it.
bool startDetached(const std::vector<std::string>& argv, const std::string& folder) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return false;
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe between fork and exec from here on.
    ::setsid();
    int err = 0;
    if (::chdir(folder.c_str()) != 0) {
      err = errno;
    } else if (const pid_t companion = ::fork(); companion == 0) {
      ::execv(args[0], args.data());
      err = errno;
      if (::write(report[1], &err, sizeof err) < 0)
        ::_exit(126);
      ::_exit(127);
    } else if (companion < 0) {
      err = errno;
    }
    if (err != 0 && ::write(report[1], &err, sizeof err) < 0)
      ::_exit(126);
    ::_exit(0);
  }
  ::close(report[1]);
  bool started = false;
  if (child > 0) {
    ::waitpid(child, nullptr, 0);
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    started = n == 0;
  }
  ::close(report[0]);
  return started;
}

}  // namespace

bool WinExec(std::string_view commandLine, int show) {
  if (Observer* watcher = observer(); watcher != nullptr)
    watcher->companionStart(std::string(commandLine), show);
  std::vector<std::string> argv = words(commandLine);
  if (argv.empty())
    return false;
  argv[0] = hostPath(argv[0]);
  return startDetached(argv, fixedFolder());
}

}  // namespace kora::platform
