// orlix-bridge: OrlixCore on a Linux CAN interface, so that the web console and
// orlix-flash reach a real bus (a USB adapter, a CAN hat, vcan) on port 7244.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "OrlixCore.h"
#include "ExitStatus.h"
#include "PortCheck.h"
#include "PortHolder.h"
#include "StopSignals.h"
#include "ToolMain.h"
#include "UsageError.h"
#include "WireProtocol.h"
#include "hal/socketcan/SocketCAN.h"

namespace {

constexpr char kProgram[] = "orlix-bridge";
constexpr uint16_t kPort = orlix::wire::kPort;
constexpr int kFailure = orlix::tools::kExitFailure;

using orlix::tools::UsageError;

struct Options {
  std::string interfaceName;
  bool help = false;
};

std::string helpText() {
  return R"(orlix-bridge - run OrlixCore on a Linux CAN interface

Usage: orlix-bridge [OPTION]... INTERFACE

Starts the library on the SocketCAN interface INTERFACE (can0 for the first
adapter, vcan0 for a virtual bus) the way a robot program does. The web
console, orlix-flash and any WebSocket or HTTP client reach it on port 7244:
they see the frames of manufacturer 14 on the bus, send frames onto it and
update devices' firmware. One status line per second shows the frames taken
from the interface, its error frames and the bus state. Stops on Ctrl-C or
SIGTERM with exit status 0.

The interface must exist and be up; a real adapter needs its bit rate first:
  sudo ip link set can0 type can bitrate 1000000
  sudo ip link set can0 up

Options:
  -h, --help    print this help and exit

Exit status: 0 stopped by Ctrl-C or SIGTERM; 1 the interface cannot be used
or port 7244 is taken; 2 usage error; 128+N stopped by another signal N.

Examples:
  orlix-bridge can0                      serve the bus of the first adapter
  orlix-bridge vcan0                     serve a virtual bus
  orlix-flash 0x020E0001 firmware.bin    then, in another terminal, update a device
)";
}

Options parseOptions(int argc, char* argv[]) {
  Options options;
  CLI::App app{kProgram};
  // The help text is our own.
  app.set_help_flag();
  app.add_flag("-h,--help", options.help);
  app.add_option("interface", options.interfaceName);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  if (!options.help && options.interfaceName.empty()) {
    throw UsageError("give one INTERFACE, for example can0");
  }
  return options;
}

SocketCAN_Status busStatus() {
  SocketCAN_Status status{};
  int32_t ignored = 0;
  SocketCAN_GetStatus(&status, &ignored);
  return status;
}

std::string statusLine(const SocketCAN_Status& now, const SocketCAN_Status& before) {
  if (now.open == 0) return fmt::format("{}: interface unavailable", now.interfaceName);
  std::string line = fmt::format("{}: {} frames/s taken, {} sent, {} error frames, bus {}",
                                 now.interfaceName, now.framesReceived - before.framesReceived,
                                 now.framesSent - before.framesSent,
                                 now.errorFrames - before.errorFrames,
                                 SocketCAN_BusStateName(now.busState));
  if (now.txErrorCounter != 0 || now.rxErrorCounter != 0) {
    line += fmt::format(" (tx/rx error counters {}/{})", now.txErrorCounter, now.rxErrorCounter);
  }
  if (const uint64_t drops = now.kernelDrops - before.kernelDrops; drops != 0) {
    line += fmt::format(", {} dropped by the kernel", drops);
  }
  return line;
}

int serve(const Options& options, orlix::tools::StopSignals& signals) {
  // The library runs on the first bus (bus 0 on the 2027 line).
  if (!SocketCAN_Start(options.interfaceName.c_str())) {
    // The HAL named the reason on standard error.
    fmt::print(stderr, "{}: CAN interface '{}' cannot be used\n", kProgram, options.interfaceName);
    return kFailure;
  }
  const auto portTaken = [] {
    return orlix::tools::portInUse(kProgram, kPort, "run the bridge where the port is free");
  };
  if (orlix::bridge::someoneListensOn(kPort)) {
    fmt::print(stderr, "{}\n", portTaken());
    return kFailure;
  }
  if (const int32_t status = OrlixCore_InitServer(); status != 0) {
    fmt::print(stderr, "{}: OrlixCore_InitServer failed with status {}\n", kProgram, status);
    return kFailure;
  }
  // The library starts without its bridge when it cannot listen (another
  // program took the port meanwhile); then nothing listens but that program,
  // or nothing at all.
  if (!orlix::bridge::someoneListensOn(kPort)) {
    OrlixCore_StopServer();
    fmt::print(stderr, "{}\n", portTaken());
    return kFailure;
  }
  const int32_t version = OrlixCore_GetVersion();
  fmt::print("{}: OrlixCore {}.{}.{} serving on port {}; CAN interface {}\n", kProgram,
             version >> 16, (version >> 8) & 0xFF, version & 0xFF, kPort, options.interfaceName);

  using Clock = std::chrono::steady_clock;
  auto nextReport = Clock::now() + std::chrono::seconds(1);
  SocketCAN_Status reported = busStatus();
  int exitStatus = orlix::tools::kExitSuccess;
  for (;;) {
    if (const int signal = signals.waitUntil(nextReport); signal != 0) {
      exitStatus = orlix::tools::StopSignals::isNormalStop(signal) ? orlix::tools::kExitSuccess
                                                                   : orlix::tools::exitForSignal(signal);
      break;
    }
    const SocketCAN_Status now = busStatus();
    fmt::print("{}\n", statusLine(now, reported));
    reported = now;
    nextReport += std::chrono::seconds(1);
  }
  OrlixCore_StopServer();
  return exitStatus;
}

}  // namespace

int main(int argc, char* argv[]) {
  return orlix::tools::toolMain(kProgram, helpText(), argc, argv, parseOptions, serve);
}
