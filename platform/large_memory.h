#pragma once
// Memory for the few large buffers (a picture's pixels, the spectrum's lines):
// zeroed, and in huge pages where the system offers them. On some machines
// the first touch of a page costs more than filling it; a huge page is
// mapped once for 512 small ones.
#include <cstddef>

// KORA_CHECKED_HEAP: built under AddressSanitizer, whose own heap then
// serves the large buffers too, so that a write past one is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define KORA_CHECKED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORA_CHECKED_HEAP 1
#endif
#endif

namespace kora::platform {

// `size` bytes, zero, or null when there is no memory for them.
void* reserveLarge(std::size_t size);
// Gives back what reserveLarge gave for the same `size`; null is ignored.
void releaseLarge(void* memory, std::size_t size);

}  // namespace kora::platform
