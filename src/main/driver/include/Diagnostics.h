#pragma once
// Diagnostics: single lines on standard output or standard error.
#include <cstdio>
#include <utility>

#include <fmt/format.h>

namespace orlix::driver::misc {

// Prints one formatted message. A stream that cannot be written (closed, full)
// must never take a library thread down, so every failure is swallowed.
template <typename... Args>
void print(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    fmt::print(stream, format, std::forward<Args>(args)...);
    std::fflush(stream);
  } catch (...) {
  }
}

}  // namespace orlix::driver::misc
