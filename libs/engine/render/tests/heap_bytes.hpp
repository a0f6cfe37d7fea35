// Bytes the process holds on its heap now, for tests that watch memory over many frames (the
// driver's shader variants and the renderer's copies live there). Under the address sanitizer,
// without the freed memory it keeps in quarantine.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace gw::engine::render {

inline std::size_t heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace gw::engine::render
