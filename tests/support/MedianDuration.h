#pragma once
// Test helper: how long a step usually takes, as the median of several runs,
// so that a run or two stalled by a busy machine do not decide the result
// while a step that always waits shows in every run.
#include <algorithm>
#include <chrono>
#include <vector>

namespace orlix::test {

// Runs prepare, then the timed step, runs times; only the step is timed.
template <typename Prepare, typename Step>
std::chrono::steady_clock::duration medianDuration(int runs, Prepare prepare, Step step) {
  std::vector<std::chrono::steady_clock::duration> durations;
  for (int run = 0; run < runs; ++run) {
    prepare();
    const auto begin = std::chrono::steady_clock::now();
    step();
    durations.push_back(std::chrono::steady_clock::now() - begin);
  }
  const auto middle = durations.begin() + durations.size() / 2;
  std::nth_element(durations.begin(), middle, durations.end());
  return *middle;
}

}  // namespace orlix::test
