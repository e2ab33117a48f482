#pragma once
// CPU time and wake-ups of this process's threads, read from the kernel
// (Linux), leaving out the threads that only simulate the bus around the
// library.
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace orlix::bench {

// Calls visit(directory, thread id) for every thread of the process except
// the simulated wire ("simcan-wire"), the background traffic ("bus-load"),
// a benchmark's host ("bench-host") and the calling thread.
template <typename Visit>
void forEachLibraryThread(Visit visit) {
  const std::string self = std::to_string(gettid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string tid = entry.path().filename();
    if (tid == self) continue;
    std::ifstream commFile(entry.path() / "comm");
    std::string name;
    std::getline(commFile, name);
    if (name == "simcan-wire" || name == "bus-load" || name == "bench-host") continue;
    visit(entry.path(), std::stoi(tid));
  }
}

// Context switches of one thread (its /proc directory): every sleep that
// ends is one, and so is every time it is taken off a core.
inline uint64_t switchesOf(const std::filesystem::path& thread) {
  std::ifstream status(thread / "status");
  uint64_t total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.find("ctxt_switches:") != std::string::npos) {
      total += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

inline uint64_t librarySwitches() {
  uint64_t total = 0;
  forEachLibraryThread([&](const std::filesystem::path& thread, int) { total += switchesOf(thread); });
  return total;
}

// Nanoseconds of CPU (user and system) the library's threads have used.
inline uint64_t libraryCpuNanoseconds() {
  uint64_t total = 0;
  forEachLibraryThread([&](const std::filesystem::path&, int tid) {
    // The kernel's CPU clock of one thread of this process: the thread id,
    // inverted and shifted, with the per-thread and scheduler-clock bits.
    const auto clock = static_cast<clockid_t>((~static_cast<clockid_t>(tid) << 3) | 6);
    timespec used{};
    if (clock_gettime(clock, &used) != 0) return;  // the thread has just ended
    total += static_cast<uint64_t>(used.tv_sec) * 1000000000ull + static_cast<uint64_t>(used.tv_nsec);
  });
  return total;
}

}  // namespace orlix::bench
