// CPU of a started library on the paced simulated bus at 1 Mbit/s: idle, and
// with the bus full of frames the library takes in, before and after a
// thousand firmware updates have come and gone; beside the floor that polling
// the bus every 500 µs sets (one wake-up and one empty read).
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
#include <utility>

#include "BenchTable.h"
#include "HalLink.h"
#include "HttpClient.h"
#include "OrlixCore.h"
#include "ThreadCpu.h"
#include "WireProtocol.h"
#include "hal/simulation/SimCAN.h"
#include "simdevices/BackgroundTraffic.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orlix::bench::BenchTable;

constexpr uint32_t kBitrate = 1000000;
constexpr auto kPollPeriod = 500us;
// Device type 2, manufacturer 14, devices 0x30 to 0x37: frames the library takes.
constexpr uint32_t kOwnManufacturerId = 0x020E0030;
constexpr int kEndedUpdates = 1000;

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
  orlix::driver::hal::StreamSession session;
  session.open(orlix::wire::kStreamFilterId, orlix::wire::kStreamFilterMask, 24);
  orlix::driver::hal::ReceivedFrame messages[24];
  const double cpuBefore = threadCpuSeconds();
  const uint64_t switchesBefore = orlix::bench::switchesOf("/proc/thread-self");
  const auto start = Clock::now();
  auto nextPoll = start;
  while (Clock::now() - start < length) {
    session.read(messages, 24);
    nextPoll += kPollPeriod;
    std::this_thread::sleep_until(nextPoll);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const Usage usage{(threadCpuSeconds() - cpuBefore) / wall,
                    (orlix::bench::switchesOf("/proc/thread-self") - switchesBefore) / wall};
  session.close();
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

// An update session stays registered for its device after the update has
// ended. Leaves `count` of them: updates of devices that are not on the bus
// (device types 3 and up, none of them a sender of the bus traffic), each of
// which fails once its version query times out.
void leaveEndedUpdateSessions(int count) {
  const std::string image(64, '\0');
  std::string lastStatus;
  for (int i = 0; i < count; ++i) {
    const uint32_t device = orlix::wire::deviceBaseId(uint32_t{3} + static_cast<uint32_t>(i) / 64,
                                                      static_cast<uint32_t>(i) % 64);
    const std::string path = "/ota/0/" + std::to_string(device) + "/";
    orlix::test::http("POST", path + "start", image);
    lastStatus = path + "status";
  }
  while (orlix::test::http("GET", lastStatus).body.find("\"state\": 2") == std::string::npos) {
    std::this_thread::sleep_for(100ms);
  }
}

// The library's CPU and the bus load while a full bus of frames arrives.
std::pair<Usage, double> fullBusUsage(std::chrono::seconds length) {
  orlix::sim::BackgroundTraffic traffic(100, kBitrate, kOwnManufacturerId);
  std::this_thread::sleep_for(1s);
  SimCAN_BusStats before{};
  SimCAN_GetBusStats(&before);
  const auto start = Clock::now();
  const Usage usage = libraryUsage(length);
  SimCAN_BusStats after{};
  SimCAN_GetBusStats(&after);
  const double busLoad = (after.busyNanoseconds - before.busyNanoseconds) / 1e9 /
                         std::chrono::duration<double>(Clock::now() - start).count();
  return {usage, busLoad};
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

  // The library's messages (an update's steps among them) would mix with the table.
  const int savedOut = dup(1);
  const int savedErr = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  dup2(null, 2);
  OrlixCore_InitServer();
  std::this_thread::sleep_for(1s);  // the start's own work is over
  const Usage idle = libraryUsage(length);
  const auto [full, busLoad] = fullBusUsage(length);
  leaveEndedUpdateSessions(kEndedUpdates);
  const auto [afterUpdates, busLoadAfterUpdates] = fullBusUsage(length);
  OrlixCore_StopServer();
  dup2(savedOut, 1);
  dup2(savedErr, 2);

  BenchTable table({"what", "cpu_pct_of_core", "wakeups_per_s", "bus_load_pct"});
  table.add({"floor: 500us sleep + empty read", percent(floor.coreShare), rate(floor.wakeUpsPerSecond), "0"});
  table.add({"library started, idle bus", percent(idle.coreShare), rate(idle.wakeUpsPerSecond), "0"});
  table.add({"library started, full bus", percent(full.coreShare), rate(full.wakeUpsPerSecond),
             fmt::format("{:.1f}", 100 * busLoad)});
  table.add({fmt::format("full bus, {} ended updates", kEndedUpdates), percent(afterUpdates.coreShare),
             rate(afterUpdates.wakeUpsPerSecond), fmt::format("{:.1f}", 100 * busLoadAfterUpdates)});
  fmt::print("CPU of the library on the paced bus at {} bit/s, {} s per row\n\n", kBitrate, length.count());
  table.print();
  if (!orlix::bench::writeJson(orlix::bench::jsonPath(argc, argv), table)) {
    fmt::print("cannot write the JSON file\n");
    return 1;
  }
  return 0;
}
