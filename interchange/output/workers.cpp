#include "interchange/output/workers.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>

namespace kora::interchange {

namespace {

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;  // the reader went away: nothing more to tell it
    done += static_cast<std::size_t>(n);
  }
}

// A file in memory that a worker writes to in place of a terminal stream.
std::string readBack(int fd) {
  std::string bytes;
  char piece[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, piece, sizeof piece, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return bytes;
    bytes.append(piece, static_cast<std::size_t>(n));
    at += n;
  }
}

struct Worker {
  std::size_t task = 0;
  int out = -1, err = -1;
};

// What a task printed, or in its place why it did not run to its end.
struct Printed {
  std::string out, err;
  int status = 1;
};

void closeStreams(const Worker& w) {
  if (w.out >= 0)
    ::close(w.out);
  if (w.err >= 0)
    ::close(w.err);
}

[[noreturn]] void runInChild(const Worker& w, const std::function<int(std::size_t)>& task) {
  ::dup2(w.out, STDOUT_FILENO);
  ::dup2(w.err, STDERR_FILENO);
  closeStreams(w);
  int status = 1;
  try {
    status = task(w.task);
  } catch (...) {
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Without the destructors and exit handlers that belong to the parent.
  ::_exit(status);
}

}  // namespace

std::vector<int> runInWorkers(
    std::size_t count, int jobs, const std::function<int(std::size_t)>& task,
    const std::function<std::string(std::size_t, const std::string&)>& failed) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::vector<std::optional<Printed>> printed(count);
  std::vector<int> statuses(count, 1);
  std::map<pid_t, Worker> running;
  std::size_t next = 0, shown = 0;
  const auto start = [&](std::size_t i) {
    Worker w{i, ::memfd_create("kora-worker-out", MFD_CLOEXEC),
             ::memfd_create("kora-worker-err", MFD_CLOEXEC)};
    const pid_t pid = w.out >= 0 && w.err >= 0 ? ::fork() : -1;
    if (pid == 0)
      runInChild(w, task);
    if (pid < 0) {
      printed[i] =
          Printed{{}, failed(i, std::string("cannot start a worker: ") + std::strerror(errno)), 1};
      closeStreams(w);
      return;
    }
    running.emplace(pid, w);
  };
  while (shown < count) {
    while (running.size() < static_cast<std::size_t>(jobs) && next < count)
      start(next++);
    if (!running.empty()) {
      int status = 0;
      const pid_t pid = ::waitpid(-1, &status, 0);
      if (pid < 0 && errno == EINTR)
        continue;
      if (pid < 0) {  // no child left to wait for: none of ours can still be running
        for (const auto& [lost, w] : running) {
          printed[w.task] = Printed{{}, failed(w.task, "its worker was lost"), 1};
          closeStreams(w);
        }
        running.clear();
      }
      const auto it = running.find(pid);
      if (it != running.end()) {
        const Worker w = it->second;
        running.erase(it);
        Printed p{readBack(w.out), readBack(w.err), 1};
        closeStreams(w);
        if (WIFEXITED(status)) {
          p.status = WEXITSTATUS(status);
        } else {
          const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
          p.err += failed(w.task, "its worker ended by signal " + std::to_string(signal) + " (" +
                                      ::strsignal(signal) + ")");
        }
        printed[w.task] = std::move(p);
      }
    }
    for (; shown < count && printed[shown]; ++shown) {
      writeAll(STDERR_FILENO, printed[shown]->err);
      writeAll(STDOUT_FILENO, printed[shown]->out);
      statuses[shown] = printed[shown]->status;
      printed[shown].reset();
    }
  }
  return statuses;
}

int processorCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace kora::interchange
