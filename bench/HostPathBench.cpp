// Frames from the simulated bus to the host: the library started as a robot
// program starts it, a paced injector on the bus, and a host thread taking
// frames with the batch wait. For each rate it prints the frames lost, those
// out of order, and the latency from the bus to the host.
//
//   host_path_bench [SECONDS] [RATE]...    (default: 10 s at 1000 7600 20000 frames/s)
//
// Opens port 7244: run it in a private network namespace when others use it:
//   unshare -n sh -c 'ip link set lo up && build/host_path_bench'
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "HostTaker.h"
#include "OrlixCore.h"
#include "PacedInjection.h"

int main(int argc, char** argv) {
  using namespace orlix::bench;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  std::vector<double> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::atof(argv[i]));
  if (rates.empty()) rates = {1000, 7600, 20000};
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: host_path_bench [SECONDS] [RATE]...\n");
    return 1;
  }

  if (OrlixCore_InitServer() != 0) return 1;
  std::printf("%-9s %8s %9s %6s %6s %9s %9s %9s %9s\n", "frames/s", "seconds", "sent", "lost",
              "order", "p50 us", "p99 us", "p99.9 us", "max us");
  for (double rate : rates) {
    const auto count = static_cast<uint64_t>(rate * seconds);
    HostTaker host(count);
    injectPaced(rate, count);
    // Frames still on their way arrive well within this; the end marker follows them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    injectEndOfRun();
    DeliveryStats& stats = host.finish();
    std::printf("%-9.0f %8.0f %9llu %6llu %6llu %9.0f %9.0f %9.0f %9.0f\n", rate, seconds,
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(stats.lost()),
                static_cast<unsigned long long>(stats.outOfOrder()), stats.percentileUs(0.5),
                stats.percentileUs(0.99), stats.percentileUs(0.999), stats.maxUs());
    std::fflush(stdout);
  }
  OrlixCore_StopServer();
  return 0;
}
