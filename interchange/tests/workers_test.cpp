// Many tasks through a few worker processes: what each prints reaches the
// terminal in task order, a task whose worker is killed is told in its place,
// and the rest still run, for any number of workers.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "interchange/output/workers.h"

namespace kora::interchange {
namespace {

struct Captured {
  std::vector<int> statuses;
  std::string out, err;
};

std::string readAll(int fd) {
  std::string bytes;
  char piece[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;)
    bytes.append(piece, static_cast<std::size_t>(n));
  return bytes;
}

// runInWorkers with this process's standard output and error caught in
// memory files for the call.
Captured runCaught(std::size_t count, int jobs, const std::function<int(std::size_t)>& task) {
  std::cout.flush();
  std::fflush(nullptr);
  const int out = ::memfd_create("out", 0), err = ::memfd_create("err", 0);
  const int savedOut = ::dup(STDOUT_FILENO), savedErr = ::dup(STDERR_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  Captured c;
  c.statuses = runInWorkers(count, jobs, task, [](std::size_t i, const std::string& why) {
    return "task " + std::to_string(i) + ": " + why + "\n";
  });
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  for (const int fd : {savedOut, savedErr})
    ::close(fd);
  c.out = readAll(out);
  c.err = readAll(err);
  for (const int fd : {out, err})
    ::close(fd);
  return c;
}

// Task 4 is killed after printing a little; task 2 throws; the others print
// through both the streams and stdio and end with a status of their own.
int task(std::size_t i) {
  std::cout << "out " << i << "\n";
  std::fprintf(stderr, "err %zu\n", i);
  if (i == 4) {
    std::cout.flush();
    std::raise(SIGKILL);
  }
  if (i == 2)
    throw std::runtime_error("not told");
  std::printf("stdio %zu\n", i);
  return i % 3 == 0 ? 0 : 3;
}

TEST(Workers, EachTaskIsToldInOrderAndAKilledWorkersTaskInItsPlace) {
  const std::size_t count = 9;
  std::string out, err;
  std::vector<int> statuses;
  for (std::size_t i = 0; i < count; ++i) {
    out += "out " + std::to_string(i) + "\n";
    err += "err " + std::to_string(i) + "\n";
    if (i == 4)
      err += "task 4: its worker ended by signal 9 (Killed)\n";
    else if (i != 2)
      out += "stdio " + std::to_string(i) + "\n";
    statuses.push_back(i == 2 || i == 4 ? 1 : i % 3 == 0 ? 0 : 3);
  }
  for (const int jobs : {1, 2, 3, 20}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    const Captured c = runCaught(count, jobs, task);
    EXPECT_EQ(c.statuses, statuses);
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.err, err);
  }
}

TEST(Workers, NoTaskNoWorker) {
  const Captured c = runCaught(0, 2, [](std::size_t) { return 0; });
  EXPECT_TRUE(c.statuses.empty());
  EXPECT_EQ(c.out + c.err, "");
}

}  // namespace
}  // namespace kora::interchange
