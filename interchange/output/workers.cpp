#include "interchange/output/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

namespace kora::interchange {

namespace {

// Whether all of `size` bytes went (false: the reader went away).
bool writeAll(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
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

// What a worker tells the parent, each record a header and its bytes: that
// it has begun a task (nothing follows), or that the task ended with a status
// and printed `outSize` bytes on standard output, then `errSize` on standard
// error (they follow the header in that order).
struct Record {
  std::uint64_t task = 0;
  std::uint64_t outSize = 0, errSize = 0;
  std::int32_t status = 0;
  std::uint32_t ended = 0;
};

// What a task printed, or in its place why it did not run to its end.
struct Printed {
  std::string out, err;
  int status = 1;
};

// One worker process as the parent sees it. The parent holds the worker's
// two memory files as well, to read what a task printed before its worker died.
struct Worker {
  pid_t pid = -1;
  int records = -1;  // the reading end of the worker's pipe
  int out = -1, err = -1;
  std::string pending;              // bytes of records not yet whole
  std::optional<std::size_t> task;  // begun and not yet ended
};

void closeAll(const Worker& w) {
  for (const int fd : {w.records, w.out, w.err}) {
    if (fd >= 0)
      ::close(fd);
  }
}

void flushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// The worker's loop: the next task while there is one, what it printed sent
// back whole. Its standard output and error are its memory files, emptied
// before each task.
[[noreturn]] void serve(std::atomic<std::size_t>& next, std::size_t count, int records,
                        const std::function<int(std::size_t)>& task) {
  for (std::size_t i; (i = next.fetch_add(1)) < count;) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        ::_exit(1);
    }
    std::cout.clear();
    std::cerr.clear();
    Record r{i, 0, 0, 1, 0};
    if (!writeAll(records, reinterpret_cast<const char*>(&r), sizeof r))
      ::_exit(1);
    try {
      r.status = task(i);
    } catch (...) {
    }
    flushAll();
    const std::string out = readBack(STDOUT_FILENO), err = readBack(STDERR_FILENO);
    r.ended = 1;
    r.outSize = out.size();
    r.errSize = err.size();
    if (!writeAll(records, reinterpret_cast<const char*>(&r), sizeof r) ||
        !writeAll(records, out.data(), out.size()) || !writeAll(records, err.data(), err.size()))
      ::_exit(1);
  }
  // Without the destructors and exit handlers that belong to the parent.
  ::_exit(0);
}

// A worker forked with its pipe and memory files, or why it could not be.
std::optional<Worker> startWorker(std::atomic<std::size_t>& next, std::size_t count,
                                  const std::vector<Worker>& others,
                                  const std::function<int(std::size_t)>& task, std::string& why) {
  Worker w;
  int ends[2] = {-1, -1};
  w.out = ::memfd_create("kora-worker-out", MFD_CLOEXEC);
  w.err = ::memfd_create("kora-worker-err", MFD_CLOEXEC);
  if (w.out >= 0 && w.err >= 0 && ::pipe2(ends, O_CLOEXEC) == 0) {
    w.records = ends[0];
    w.pid = ::fork();
  }
  if (w.pid == 0) {
    for (const Worker& other : others)
      closeAll(other);
    ::close(ends[0]);
    ::dup2(w.out, STDOUT_FILENO);
    ::dup2(w.err, STDERR_FILENO);
    ::close(w.out);
    ::close(w.err);
    serve(next, count, ends[1], task);
  }
  if (w.pid < 0)
    why = std::strerror(errno);
  if (ends[1] >= 0)
    ::close(ends[1]);
  if (w.pid < 0) {
    closeAll(w);
    return std::nullopt;
  }
  return w;
}

// Takes the whole records at the front of `w.pending`.
void takeRecords(Worker& w, std::vector<std::optional<Printed>>& printed) {
  std::size_t at = 0;
  Record r;
  while (w.pending.size() - at >= sizeof r) {
    std::memcpy(&r, w.pending.data() + at, sizeof r);
    const std::size_t whole = sizeof r + r.outSize + r.errSize;
    if (w.pending.size() - at < whole)
      break;
    if (r.task >= printed.size()) {
      // Not a task of this run: nothing to tell.
    } else if (r.ended == 0) {
      w.task = r.task;
    } else {
      const char* bytes = w.pending.data() + at + sizeof r;
      printed[r.task] = Printed{std::string(bytes, r.outSize),
                                std::string(bytes + r.outSize, r.errSize), r.status};
      w.task.reset();
    }
    at += whole;
  }
  w.pending.erase(0, at);
}

// A worker whose pipe has closed: reaped, and the task it was on (if any)
// told as it ended.
void bury(const Worker& w, std::vector<std::optional<Printed>>& printed,
          const std::function<std::string(std::size_t, const std::string&)>& failed) {
  int status = 0;
  while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (w.task) {
    Printed p{readBack(w.out), readBack(w.err), 1};
    if (WIFEXITED(status)) {
      p.status = WEXITSTATUS(status);
    } else {
      const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      p.err += failed(*w.task, "its worker ended by signal " + std::to_string(signal) + " (" +
                                   ::strsignal(signal) + ")");
    }
    printed[*w.task] = std::move(p);
  }
  closeAll(w);
}

}  // namespace

std::vector<int> runInWorkers(
    std::size_t count, int jobs, const std::function<int(std::size_t)>& task,
    const std::function<std::string(std::size_t, const std::string&)>& failed) {
  flushAll();
  std::vector<std::optional<Printed>> printed(count);
  std::vector<int> statuses(count, 1);
  // The next task to take, shared by the workers.
  static_assert(std::atomic<std::size_t>::is_always_lock_free);
  void* shared = ::mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  const std::string unshared = shared == MAP_FAILED ? std::strerror(errno) : "";
  std::atomic<std::size_t> alone{0};
  auto& next = shared == MAP_FAILED ? alone : *new (shared) std::atomic<std::size_t>(0);
  const auto untaken = [&next, count] {
    const std::size_t taken = next.load();
    return taken < count ? count - taken : 0;
  };
  std::vector<Worker> workers;
  std::size_t shown = 0;
  while (shown < count || !workers.empty()) {
    // `jobs` workers, no more than there are tasks, while any is left to take.
    while (workers.size() < std::min(static_cast<std::size_t>(std::max(jobs, 1)), count) &&
           untaken() > 0) {
      std::string why = unshared;
      std::optional<Worker> w;
      if (why.empty())
        w = startWorker(next, count, workers, task, why);
      if (w) {
        workers.push_back(std::move(*w));
        continue;
      }
      if (!workers.empty())
        break;  // those running take the rest
      // None can be started: the next task is told so.
      if (const std::size_t i = next.fetch_add(1); i < count)
        printed[i] = Printed{{}, failed(i, "cannot start a worker: " + why), 1};
    }
    if (!workers.empty()) {
      std::vector<pollfd> polled;
      for (const Worker& w : workers)
        polled.push_back({w.records, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR)
        break;
      for (std::size_t k = workers.size(); k-- > 0;) {
        if (polled[k].revents == 0)
          continue;
        Worker& w = workers[k];
        char piece[1 << 16];
        const ssize_t n = ::read(w.records, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
          continue;
        if (n > 0) {
          w.pending.append(piece, static_cast<std::size_t>(n));
          takeRecords(w, printed);
          continue;
        }
        bury(w, printed, failed);
        workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(k));
      }
    } else if (untaken() == 0) {
      // Every worker gone and every task taken: one taken by a worker that
      // died before it said so is lost.
      for (std::size_t i = shown; i < count; ++i) {
        if (!printed[i])
          printed[i] = Printed{{}, failed(i, "its worker was lost"), 1};
      }
    }
    for (; shown < count && printed[shown]; ++shown) {
      writeAll(STDERR_FILENO, printed[shown]->err.data(), printed[shown]->err.size());
      writeAll(STDOUT_FILENO, printed[shown]->out.data(), printed[shown]->out.size());
      statuses[shown] = printed[shown]->status;
      printed[shown].reset();
    }
  }
  if (shared != MAP_FAILED)
    ::munmap(shared, sizeof(std::atomic<std::size_t>));
  return statuses;
}

int processorCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace kora::interchange
