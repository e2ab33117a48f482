#pragma once
// Whether the memory figures a test reads (resident memory, mallinfo2) are the
// program's own. Under a sanitizer they are not: the address sanitizer keeps
// freed blocks in quarantine, both sanitizers map shadow memory as the program
// touches more, and their allocators report nothing to mallinfo2. Tests that
// bound memory then check only what does not depend on those figures.

namespace orlix::test {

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
