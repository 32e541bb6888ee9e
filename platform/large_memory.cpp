/*
 * Hands out large zeroed buffers in a way fixed at build time: on Linux private mappings aligned
 * to 2 MiB, otherwise, or with KORA_CHECKED_HEAP, blocks of the C heap.
 */
#include "platform/large_memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__) && !defined(KORA_CHECKED_HEAP)
#define KORA_HUGE_PAGES 1
#include <sys/mman.h>
#endif

namespace kora::platform {

#if defined(KORA_HUGE_PAGES)
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whole huge pages: 3 MiB becomes 4 MiB, 4 MiB stays.
std::size_t roundedUp(std::size_t size) {
  return (size + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* reserveLarge(std::size_t size) {
  // The upper bound also keeps the sums below from overflowing.
  if (size == 0 || size > (std::size_t{1} << 40))
    return nullptr;
  // A mapping a huge page longer than needed, cut to the aligned part.
  const std::size_t length = roundedUp(size);
  void* const mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  // A mapping starting 0.5 MiB past a boundary loses 1.5 MiB at its head and 0.5 MiB at its tail.
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start)
    ::munmap(mapped, aligned - start);
  const std::uintptr_t tail = aligned + length;
  if (start + length + kHugePage > tail)
    ::munmap(reinterpret_cast<void*>(tail), start + length + kHugePage - tail);
  // Only advice: without huge pages the memory is as good.
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// What stays mapped is the rounded length, so `size` is rounded again; a smaller one could leave
// pages mapped.
void releaseLarge(void* memory, std::size_t size) {
  if (memory != nullptr)
    ::munmap(memory, roundedUp(size));
}
#else
void* reserveLarge(std::size_t size) {
  return size == 0 ? nullptr : std::calloc(size, 1);
}

void releaseLarge(void* memory, std::size_t) {
  std::free(memory);
}
#endif

}  // namespace kora::platform
