// The program's large blocks of memory (a spectrum's columns, a megabyte and
// more each) come from platform::reserveLarge, in huge pages where the system
// offers them: on machines where the first touch of a page costs more than
// filling it, a long spectrum's columns cost more in page faults than the
// whole of its reading, dividing and writing. Smaller blocks are malloc's as
// ever, and what is freed is kept for the next input rather than given back
// and faulted in again. Linked into a program, this replaces its operator new
// and delete.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/large_memory.h"

// Under AddressSanitizer its own operator new stays, to check every block.
#if !defined(KORA_CHECKED_HEAP)

namespace {

constexpr std::size_t kLarge = std::size_t{1} << 20;

// The large blocks given out and their sizes: few at a time (a spectrum's
// columns); when the table is full a block comes from malloc instead. Every
// block given lies within [lowest, highest), so that the release of any
// other, the many small ones, costs two comparisons.
struct Given {
  void* block = nullptr;
  std::size_t size = 0;
};
constexpr std::size_t kMostGiven = 64;
Given given[kMostGiven];
std::mutex givenMutex;
std::atomic<std::uintptr_t> lowest{UINTPTR_MAX}, highest{0};

void* reserve(std::size_t size) {
  const std::lock_guard lock(givenMutex);
  for (Given& g : given) {
    if (g.block == nullptr) {
      void* const block = kora::platform::reserveLarge(size);
      if (block == nullptr)
        return nullptr;
      g = {block, size};
      const auto at = reinterpret_cast<std::uintptr_t>(block);
      if (at < lowest.load(std::memory_order_relaxed))
        lowest.store(at, std::memory_order_relaxed);
      if (at + size > highest.load(std::memory_order_relaxed))
        highest.store(at + size, std::memory_order_relaxed);
      return block;
    }
  }
  return nullptr;
}

// Whether `block` was one of ours (then it is released).
bool release(void* block) {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  if (at < lowest.load(std::memory_order_relaxed) || at >= highest.load(std::memory_order_relaxed))
    return false;
  const std::lock_guard lock(givenMutex);
  for (Given& g : given) {
    if (g.block == block) {
      kora::platform::releaseLarge(block, g.size);
      g.block = nullptr;
      return true;
    }
  }
  return false;
}

// malloc keeps up to 32 MB freed at the top of its heap, and maps only
// blocks of a megabyte and more on their own (none of them through new).
const bool kHeapKept = [] {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLarge));
  ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
  return true;
}();

}  // namespace

void* operator new(std::size_t size) {
  if (size >= kLarge) {
    if (void* block = reserve(size))
      return block;
  }
  if (void* block = std::malloc(size == 0 ? 1 : size))
    return block;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
  return ::operator new(size);
}

void operator delete(void* block) noexcept {
  if (block != nullptr && !release(block))
    std::free(block);
}

void operator delete[](void* block) noexcept {
  ::operator delete(block);
}

void operator delete(void* block, std::size_t) noexcept {
  ::operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept {
  ::operator delete(block);
}

#endif
