#pragma once
// The real program driven one command at a time: kora-scenario reads its
// script from a pipe, so a test can change the fixed folder between two
// events (fill the disk, take a lock, remove a file) and see what each event
// alone printed. After every command a `dump` follows; its "end" line tells
// that the command has been handled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/scratch_folder.h"

namespace kora::app::testing {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary).write(content.data(), std::ssize(content));
}

// Runs a shell command; its standard output as lines, and its wait status.
inline std::vector<std::string> outputLines(const std::string& command, int& status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  status = ::pclose(pipe);
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// A temporary folder holding the fixed folder KORA with the background
// bitmap, and beside it what the runner writes to standard error.
class Workspace {
 public:
  Workspace() : scratch_("kora-hostile"), root_(scratch_.root()) { fs::create_directory(folder()); }

  fs::path folder() const { return root_ / "KORA"; }
  fs::path file(std::string_view name) const { return folder() / name; }
  fs::path errors() const { return root_ / "stderr.txt"; }

  void addBackground() const { fs::copy_file(KORA_BACKGROUND_BMP, file("initialBMP.bmp")); }

  // "%DIR%" in a text stands for the fixed folder's host path.
  std::string withFolder(std::string text) const {
    for (std::size_t at; (at = text.find("%DIR%")) != std::string::npos;)
      text.replace(at, 5, folder().string());
    return text;
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  kora::testing::ScratchFolder scratch_;
  fs::path root_;
};

inline bool isEvent(const std::string& line) {
  for (const char* prefix : {"failure: ", "help: ", "exec: ", "exit: "}) {
    if (line.rfind(prefix, 0) == 0)
      return true;
  }
  return false;
}

// Every fact appears among the lines, in this order.
inline void expectFacts(const std::vector<std::string>& lines,
                        const std::vector<std::string>& facts) {
  auto at = lines.begin();
  for (const std::string& fact : facts) {
    at = std::find(at, lines.end(), fact);
    if (at == lines.end()) {
      ADD_FAILURE() << "missing, or out of order: " << fact;
      return;
    }
    ++at;
  }
}

class Session {
 public:
  explicit Session(const Workspace& workspace) : errors_(workspace.errors()) {
    // A runner that has died must fail the test, not end it by a signal.
    ::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
      throw std::runtime_error("cannot make pipes");
    const std::string dir = workspace.folder().string();
    const std::string errors = errors_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], STDIN_FILENO);
      ::dup2(fromChild[1], STDOUT_FILENO);
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, STDERR_FILENO);
      ::close(err);
      ::execl(KORA_SCENARIO, KORA_SCENARIO, "--dir", dir.c_str(), "-", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }
  ~Session() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0)
      ::close(in_);
    ::close(out_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one command; returns the event lines it printed. The state the
  // program is in afterwards is in state(), unless the command ended it.
  std::vector<std::string> step(const std::string& command) {
    const std::string text = command + "\ndump\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "kora-scenario stopped reading before: " << command << '\n'
                    << readFile(errors_);
      return {};
    }
    std::vector<std::string> events;
    state_.clear();
    for (std::string line; readLine(line);) {
      if (line == "end")
        return events;
      (isEvent(line) ? events : state_).push_back(line);
    }
    if (events.empty() || events.back().rfind("exit: ", 0) != 0)
      ADD_FAILURE() << "kora-scenario ended during: " << command << '\n' << readFile(errors_);
    return events;
  }

  const std::vector<std::string>& state() const { return state_; }

  // Ends the input and waits for the runner; its wait status.
  int finish() {
    ::close(in_);
    in_ = -1;
    int status = -1;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  // False at the end of the output, or when nothing arrives for a minute (a
  // hang is a finding, told as a failure rather than waited out).
  bool readLine(std::string& line) {
    line.clear();
    for (;;) {
      const std::size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return true;
      }
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 60000) != 1) {
        ADD_FAILURE() << "kora-scenario printed nothing for a minute";
        return false;
      }
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0)
        return false;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  fs::path errors_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::vector<std::string> state_;
};

}  // namespace kora::app::testing
