// The library as the server of the WebSocket latency benchmark: started the
// way a robot program starts it, with a host thread taking every frame, and a
// paced injector on the simulated bus. Driven by ws_path_bench over its
// standard streams:
//
//   orlix_mirror_server RATE FRAMES
//
// Prints "ready" once the port serves; injects FRAMES stamped frames at RATE
// frames/s when a line arrives on standard input; then prints what the host
// received (LOST OUT_OF_ORDER P50 P99 P99.9 MAX, microseconds) and the CPU
// seconds of the library's own threads meanwhile (not the injector's, which
// stands in for the bus, nor the host's), and stops the library when standard
// input ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "HostTaker.h"
#include "OrlixCore.h"
#include "PacedInjection.h"
#include "ThreadCpu.h"

int main(int argc, char** argv) {
  using namespace orlix::bench;
  if (argc != 3) {
    std::fprintf(stderr, "usage: orlix_mirror_server RATE FRAMES\n");
    return 1;
  }
  const double rate = std::atof(argv[1]);
  const uint64_t frames = std::strtoull(argv[2], nullptr, 10);
  if (OrlixCore_InitServer() != 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  if (std::getline(std::cin, line)) {
    const uint64_t libraryCpuBefore = libraryCpuNanoseconds();
    HostTaker host(frames);
    injectPaced(rate, frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    injectEndOfRun();
    DeliveryStats& stats = host.finish();
    const double libraryCpu = static_cast<double>(libraryCpuNanoseconds() - libraryCpuBefore) / 1e9;
    std::printf("%llu %llu %.0f %.0f %.0f %.0f %.3f\n", static_cast<unsigned long long>(stats.lost()),
                static_cast<unsigned long long>(stats.outOfOrder()), stats.percentileUs(0.5),
                stats.percentileUs(0.99), stats.percentileUs(0.999), stats.maxUs(), libraryCpu);
    std::fflush(stdout);
    while (std::getline(std::cin, line)) {
    }
  }
  OrlixCore_StopServer();
  return 0;
}
