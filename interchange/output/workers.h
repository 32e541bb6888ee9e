#pragma once
// Many tasks of one run through a few worker processes, forked once, that
// take the tasks in turn. A library that keeps state for the whole process
// (cfitsio's error messages) then sees one task at a time, and what each task
// prints reaches the terminal in task order, whatever order they end in.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kora::interchange {

// Runs task(i) for each i below `count` in `jobs` forked worker processes
// (fewer when there are fewer tasks), and returns each one's exit status. A
// worker runs one task after another, so a task must leave nothing behind in
// the process that would change the next one's bytes. What a task writes to
// standard output and standard error is held until it ends, then passed on in
// order of i (its standard error first). A task that cannot be started, or
// whose worker ends by a signal, counts as status 1 and `failed(i, why)` is
// printed on standard error in its place; a new worker takes the tasks left.
std::vector<int> runInWorkers(
    std::size_t count, int jobs, const std::function<int(std::size_t)>& task,
    const std::function<std::string(std::size_t, const std::string&)>& failed);

// The processors this process may run on (at least 1).
int processorCount();

}  // namespace kora::interchange
