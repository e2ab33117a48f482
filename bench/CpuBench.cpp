// CPU of a started library on the paced simulated bus at 1 Mbit/s: idle, and
// with the bus full of frames the library takes in; beside the floor that
// polling the bus every 500 µs sets (one wake-up and one empty read).
//
// Starts the library on port 7244; run it inside a private network namespace
// when others use that port:
//   unshare -n sh -c 'ip link set lo up && ./cpu_bench [--json FILE] [--seconds N]'
#include <fcntl.h>
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "BenchTable.h"
#include "OrlixCore.h"
#include "ThreadCpu.h"
#include "hal/CAN.h"
#include "hal/SimCAN.h"
#include "simdevices/BackgroundTraffic.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orlix::bench::BenchTable;

constexpr uint32_t kBitrate = 1000000;
constexpr auto kPollPeriod = 500us;
// Device type 2, manufacturer 14, devices 0x30 to 0x37: frames the library takes.
constexpr uint32_t kOwnManufacturerId = 0x020E0030;

struct Usage {
  double coreShare;      // CPU time over wall time
  double wakeUpsPerSecond;
};

double threadCpuSeconds() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return used.tv_sec + used.tv_nsec / 1e9;
}

// The floor: a thread that does nothing but what polling needs.
Usage pollingFloor(std::chrono::seconds length) {
  uint32_t session = 0;
  int32_t status = 0;
  HAL_CAN_OpenStreamSession(&session, 0x000E0000, 0x00FF0000, 24, &status);
  HAL_CANStreamMessage messages[24];
  const double cpuBefore = threadCpuSeconds();
  const uint64_t switchesBefore = orlix::bench::switchesOf("/proc/thread-self");
  const auto start = Clock::now();
  auto nextPoll = start;
  while (Clock::now() - start < length) {
    uint32_t count = 0;
    HAL_CAN_ReadStreamSession(session, messages, 24, &count, &status);
    nextPoll += kPollPeriod;
    std::this_thread::sleep_until(nextPoll);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const Usage usage{(threadCpuSeconds() - cpuBefore) / wall,
                    (orlix::bench::switchesOf("/proc/thread-self") - switchesBefore) / wall};
  HAL_CAN_CloseStreamSession(session);
  return usage;
}

Usage libraryUsage(std::chrono::seconds length) {
  const uint64_t cpuBefore = orlix::bench::libraryCpuNanoseconds();
  const uint64_t switchesBefore = orlix::bench::librarySwitches();
  const auto start = Clock::now();
  std::this_thread::sleep_for(length);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return Usage{(orlix::bench::libraryCpuNanoseconds() - cpuBefore) / 1e9 / wall,
               (orlix::bench::librarySwitches() - switchesBefore) / wall};
}

std::string percent(double share) { return fmt::format("{:.2f}", 100 * share); }
std::string rate(double perSecond) { return fmt::format("{:.0f}", perSecond); }

}  // namespace

int main(int argc, char* argv[]) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::chrono::seconds length = 10s;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--seconds") length = std::chrono::seconds(std::atoi(argv[i + 1]));
  }

  SimCAN_SetBitrate(kBitrate);
  const Usage floor = pollingFloor(length);

  const int savedErr = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  OrlixCore_InitServer();
  std::this_thread::sleep_for(1s);  // the start's own work is over
  const Usage idle = libraryUsage(length);
  Usage full{};
  double busLoad = 0;
  {
    orlix::sim::BackgroundTraffic traffic(100, kBitrate, kOwnManufacturerId);
    std::this_thread::sleep_for(1s);
    SimCAN_BusStats before{};
    SimCAN_GetBusStats(&before);
    const auto start = Clock::now();
    full = libraryUsage(length);
    SimCAN_BusStats after{};
    SimCAN_GetBusStats(&after);
    busLoad = (after.busyNanoseconds - before.busyNanoseconds) / 1e9 /
              std::chrono::duration<double>(Clock::now() - start).count();
  }
  OrlixCore_StopServer();
  dup2(savedErr, 2);

  BenchTable table({"what", "cpu_pct_of_core", "wakeups_per_s", "bus_load_pct"});
  table.add({"floor: 500us sleep + empty read", percent(floor.coreShare), rate(floor.wakeUpsPerSecond), "0"});
  table.add({"library started, idle bus", percent(idle.coreShare), rate(idle.wakeUpsPerSecond), "0"});
  table.add({"library started, full bus", percent(full.coreShare), rate(full.wakeUpsPerSecond),
             fmt::format("{:.1f}", 100 * busLoad)});
  fmt::print("CPU of the library on the paced bus at {} bit/s, {} s per row\n\n", kBitrate, length.count());
  table.print();
  if (!orlix::bench::writeJson(orlix::bench::jsonPath(argc, argv), table)) {
    fmt::print("cannot write the JSON file\n");
    return 1;
  }
  return 0;
}
