#pragma once
// A fuzz target's check: a failed one prints what went wrong and aborts, which
// libFuzzer reports as a crash and keeps the input that caused it.
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                       \
  do {                                                                   \
    if (!(condition)) {                                                  \
      fmt::print(stderr, "check failed: {}: ", #condition);              \
      fmt::print(stderr, __VA_ARGS__);                                   \
      fmt::print(stderr, "\n");                                          \
      std::fflush(stderr);                                               \
      std::abort();                                                      \
    }                                                                    \
  } while (false)
