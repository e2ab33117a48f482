#pragma once
// Polls a condition until it holds or a generous limit passes; the limit only
// keeps a broken run from hanging, it is never what a test measures.
#include <chrono>
#include <functional>
#include <thread>

namespace orlix::test {

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orlix::test
