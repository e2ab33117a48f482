#pragma once
// Whether the memory figures a test reads (resident memory, the heap in use) are the
// program's own. Under a sanitizer they are not: the address sanitizer keeps
// freed blocks in quarantine, both sanitizers map shadow memory as the program
// touches more, and their allocators report nothing to the heap's figures. Tests that
// bound memory then check only what does not depend on those figures.
#include <cstddef>

#ifdef _WIN32
// The tests' sockets need winsock2.h, which must come before windows.h.
#include <winsock2.h>
#include <windows.h>

#include <vector>
#elif defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

namespace orlix::test {

// The bytes the program holds in heap blocks in use.
inline size_t heapInUse() {
#ifdef _WIN32
  // The C runtime allocates from one of the process's heaps; each is walked
  // while locked, so that threads allocating meanwhile leave it consistent.
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
  heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  size_t inUse = 0;
  for (const HANDLE heap : heaps) {
    if (!HeapLock(heap)) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) inUse += entry.cbData;
    }
    HeapUnlock(heap);
  }
  return inUse;
#elif defined(__APPLE__)
  malloc_statistics_t stats{};
  malloc_zone_statistics(nullptr, &stats);
  return stats.size_in_use;
#else
  return mallinfo2().uordblks;
#endif
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryFiguresAreTheProgramsOwn = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kMemoryFiguresAreTheProgramsOwn = false;
#else
inline constexpr bool kMemoryFiguresAreTheProgramsOwn = true;
#endif
#else
inline constexpr bool kMemoryFiguresAreTheProgramsOwn = true;
#endif

}  // namespace orlix::test
