#pragma once
// Many tasks of one run, each in a process of its own, a few at a time. A
// library that keeps state for the whole process (cfitsio's error messages)
// then sees one task only, and what each task prints reaches the terminal in
// task order, whatever order they end in.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kora::interchange {

// Runs task(i) for each i below `count` in a forked process, at most `jobs`
// at a time, and returns each one's exit status. What a task writes to
// standard output and standard error is held until it ends, then passed on in
// order of i (its standard error first). A task that cannot be started, or
// that ends by a signal, counts as status 1 and `failed(i, why)` is printed
// on standard error in its place.
std::vector<int> runInWorkers(
    std::size_t count, int jobs, const std::function<int(std::size_t)>& task,
    const std::function<std::string(std::size_t, const std::string&)>& failed);

// The processors this process may run on (at least 1).
int processorCount();

}  // namespace kora::interchange
