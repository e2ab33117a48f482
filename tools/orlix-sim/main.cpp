// orlix-sim: OrlixCore on a simulated CAN bus, hosted the way a robot program
// hosts it, with simulated devices that can be watched and updated on port 7244.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BusTraffic.h"
#include "Crc32.h"
#include "ExitStatus.h"
#include "Host.h"
#include "LibraryOutput.h"
#include "LibraryView.h"
#include "Options.h"
#include "OrlixCore.h"
#include "Recording.h"
#include "Replay.h"
#include "ReplayReport.h"
#include "PortHolder.h"
#include "SimulatedDevice.h"
#include "StatusFrame.h"
#include "StopSignals.h"
#include "ToolMain.h"
#include "WireProtocol.h"
#include "hal/simulation/SimCAN.h"
#include "simdevices/BackgroundTraffic.h"

namespace {

using orlix::sim::Host;
using orlix::sim::LibraryView;
using orlix::sim::SimulatedDevice;
using Clock = std::chrono::steady_clock;

constexpr char kProgram[] = "orlix-sim";
// Every run loses the same frames for the same traffic.
constexpr uint32_t kLossSeed = 1;
// The library prints its start line before its start returns; this only
// bounds the wait for the reader that passes it on.
constexpr auto kStartLineWait = std::chrono::seconds(30);

using orlix::tools::exitForSignal;
using orlix::tools::kExitFailure;
using orlix::tools::kExitSuccess;

// Where the simulator's own lines go: the terminal it was started from.
struct Terminal {
  std::FILE* out;
  std::FILE* err;
};

std::string versionText() {
  const int32_t version = OrlixCore_GetVersion();
  return fmt::format("{}.{}.{}", version >> 16, (version >> 8) & 0xFF, version & 0xFF);
}

std::string busSpeed(uint32_t bitrate) {
  if (bitrate == 0) return "instant bus";
  return bitrate % 1000000 == 0 ? fmt::format("{} Mbit/s bus", bitrate / 1000000)
                                : fmt::format("{} kbit/s bus", bitrate / 1000.0);
}

std::string startLine(const std::vector<std::unique_ptr<SimulatedDevice>>& devices,
                      uint32_t bitrate) {
  std::string line = fmt::format("{}: OrlixCore {} serving on port {}; {}; devices:", kProgram,
                                 versionText(), orlix::wire::kPort, busSpeed(bitrate));
  if (devices.empty()) line += " none";
  for (const auto& device : devices) {
    const uint32_t id = device->config().canId();
    line += fmt::format(" 0x{:08X} ({}) protocol {}{}", id, id, device->config().protocol,
                        &device == &devices.back() ? "" : ",");
  }
  return line;
}

// What the device shows of an update in progress, else what its last update
// left. A device may not show all of an update in progress, so "no update yet"
// rather than "idle".
std::string deviceState(const SimulatedDevice& device) {
  std::string state = fmt::format("0x{:08X} ", device.config().canId());
  if (const std::string activity = device.activity(); !activity.empty()) {
    state += activity;
  } else if (const unsigned updates = device.updates(); updates != 0) {
    const std::string image = device.image();
    state += fmt::format("updated {}x, {} bytes, crc32 0x{:08X}", updates, image.size(),
                         orlix::sim::crc32(image));
  } else {
    state += "no update yet";
  }
  return state;
}

// The share of the last second the wire was busy, and the frames it lost.
std::string busText(const SimCAN_BusStats& now, const SimCAN_BusStats& before, double seconds) {
  std::string text = fmt::format(
      "bus {:.1f}% busy", 100.0 * (now.busyNanoseconds - before.busyNanoseconds) / 1e9 / seconds);
  if (const uint64_t lost = now.framesLost - before.framesLost; lost != 0) {
    text += fmt::format(", {} frames lost on the bus", lost);
  }
  return text;
}

std::string statusLine(const Host::Counts& now, const Host::Counts& before,
                       const std::string& bus,
                       const std::vector<std::unique_ptr<SimulatedDevice>>& devices,
                       const std::string& updates) {
  std::string line = fmt::format("{} frames/s", now.frames - before.frames);
  if (const uint64_t lost = now.lostStatusFrames - before.lostStatusFrames; lost != 0) {
    line += fmt::format(", {} status frames lost", lost);
  }
  if (!bus.empty()) line += " | " + bus;
  for (const auto& device : devices) line += " | " + deviceState(*device);
  if (!updates.empty()) line += " | " + updates;
  return line;
}

// A replay in progress and what its recording holds.
struct ReplayRun {
  orlix::sim::RecordingSummary summary;
  std::optional<orlix::sim::Replay> replay;
  bool endReported = false;
};

// Prints a status line every second until a stop signal arrives or the run
// time is over. Returns the exit status.
int reportUntilStopped(orlix::tools::StopSignals& signals, const Host& host,
                       const std::vector<std::unique_ptr<SimulatedDevice>>& devices,
                       const orlix::sim::Options& options, ReplayRun& replay,
                       LibraryView& view, const Terminal& terminal) {
  const auto start = Clock::now();
  const auto end = options.runSeconds
                       ? start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(*options.runSeconds))
                       : Clock::time_point::max();
  auto nextReport = start + std::chrono::seconds(1);
  Host::Counts reported = host.counts();
  SimCAN_BusStats busReported{};
  SimCAN_GetBusStats(&busReported);
  auto reportedAt = Clock::now();
  for (;;) {
    if (const int signal = signals.waitUntil(std::min(nextReport, end)); signal != 0) {
      return orlix::tools::StopSignals::isNormalStop(signal) ? kExitSuccess : exitForSignal(signal);
    }
    if (Clock::now() >= end) return kExitSuccess;
    std::string replayState;
    if (replay.replay) {
      const orlix::sim::Replay::Progress progress = replay.replay->progress();
      if (const std::string error = replay.replay->error(); !error.empty()) {
        fmt::print(terminal.err, "{}: {}\n", kProgram, error);
        return kExitFailure;
      }
      if (progress.ended && !replay.endReported && !options.quiet) {
        fmt::print(terminal.out, "{}: {}\n", kProgram,
                   orlix::sim::replayEndText(*options.replayFile, replay.summary));
      }
      replay.endReported = progress.ended;
      replayState = orlix::sim::replayProgressText(replay.summary, progress);
    }
    const Host::Counts counts = host.counts();
    SimCAN_BusStats bus{};
    SimCAN_GetBusStats(&bus);
    const auto now = Clock::now();
    const std::string busState =
        options.bitrate == 0
            ? std::string()
            : busText(bus, busReported, std::chrono::duration<double>(now - reportedAt).count());
    const std::string updates = view.statusText();
    if (!options.quiet) {
      fmt::print(terminal.out, "{}{}\n", statusLine(counts, reported, busState, devices, updates),
                 replayState.empty() ? "" : " | " + replayState);
    }
    reported = counts;
    busReported = bus;
    reportedAt = now;
    nextReport += std::chrono::seconds(1);
  }
}

// The one line that tells why the library does not serve, and what to do.
std::string cannotServe(const std::string& listenError) {
  if (listenError.find("in use") != std::string::npos) {
    return orlix::tools::portInUse(
        kProgram, orlix::wire::kPort,
        fmt::format("run {} in a network namespace of its own (unshare -rn sh -c 'ip link set lo up && {}')",
                    kProgram, kProgram));
  }
  return fmt::format("{}: the library cannot serve port {}: {}", kProgram, orlix::wire::kPort, listenError);
}

int simulate(const orlix::sim::Options& options, orlix::tools::StopSignals& signals,
             const std::vector<std::unique_ptr<SimulatedDevice>>& devices, LibraryView& view,
             const Terminal& terminal) {
  // A recording with a bad line is refused before the library starts.
  ReplayRun replay;
  if (options.replayFile) replay.summary = orlix::sim::summarize(*options.replayFile);
  std::vector<uint32_t> statusIds;
  for (const auto& device : devices) statusIds.push_back(orlix::sim::statusId(device->config().canId()));
  Host host(statusIds);
  // The library starts without its network bridge when it cannot have the
  // port: a simulator nobody can reach must not look as if it served.
  const auto start = view.waitForStart(kStartLineWait);
  if (!start) throw std::runtime_error("the library printed no start line");
  if (!start->serving) {
    fmt::print(terminal.err, "{}\n", cannotServe(start->listenError));
    return kExitFailure;
  }
  view.releaseHeld();
  // A replay stands for the whole bus: the other manufacturer's device sends
  // only beside simulated devices.
  std::optional<orlix::sim::BusTraffic> traffic;
  if (!devices.empty()) traffic.emplace(devices, options.rateHz);
  std::optional<orlix::sim::BackgroundTraffic> load;
  if (options.busLoadPercent > 0) load.emplace(options.busLoadPercent, options.bitrate);
  if (!options.quiet) fmt::print(terminal.out, "{}\n", startLine(devices, options.bitrate));
  if (options.replayFile) {
    if (!options.quiet) {
      fmt::print(terminal.out, "{}: {}\n", kProgram,
                 orlix::sim::replayStartText(*options.replayFile, replay.summary,
                                             options.replaySpeed, options.replayLoop));
    }
    replay.replay.emplace(*options.replayFile, replay.summary, options.replaySpeed,
                          options.replayLoop, options.bitrate);
  }
  return reportUntilStopped(signals, host, devices, options, replay, view, terminal);
}

// Runs the simulator with the library's lines taken over by the view; they
// are all passed on by the time it returns.
int run(const orlix::sim::Options& options, orlix::tools::StopSignals& signals) {
  SimCAN_SetBitrate(options.bitrate);
  SimCAN_SetFrameLoss(options.lossPpm, kLossSeed);
  // The devices and the view outlive the readers of output.
  std::vector<std::unique_ptr<SimulatedDevice>> devices;
  for (const auto& config : options.devices) devices.push_back(orlix::sim::makeDevice(config));
  const auto completedUpdates = [&devices](uint32_t canId) -> std::optional<unsigned> {
    for (const auto& device : devices) {
      if (device->config().canId() == canId) return device->updates();
    }
    return std::nullopt;
  };
  std::optional<LibraryView> view;
  orlix::sim::LibraryOutput output;
  const Terminal terminal{output.terminalOut(), output.terminalErr()};
  view.emplace(LibraryView::Settings{terminal.out, terminal.err, options.verbose, options.logPath,
                                     completedUpdates});
  output.readLines([&view](orlix::sim::Stream stream, const std::string& line) { view->line(stream, line); });
  return simulate(options, signals, devices, *view, terminal);
}

}  // namespace

int main(int argc, char* argv[]) {
  return orlix::tools::toolMain(kProgram, orlix::sim::helpText(), argc, argv,
                                orlix::sim::parseOptions, run);
}
