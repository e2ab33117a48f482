#include "Options.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace orlix::sim {

namespace {

constexpr double kMaxRateHz = 1000.0;
constexpr double kMinReplaySpeed = 0.01;
constexpr double kMaxReplaySpeed = 1000.0;
constexpr uint32_t kMaxDeviceNumber = wire::kDeviceNumberMask;
// The bit rates of classic CAN.
constexpr unsigned long kMinBitrate = 10000;
constexpr unsigned long kMaxBitrate = 1000000;

const std::vector<DeviceConfig> kDefaultDevices = {{2, 1}, {1, 2}};

// The whole of text as a finite number, or nothing.
std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The whole of text as a non-negative integer (decimal, or hex with 0x), or nothing.
std::optional<unsigned long> parseInteger(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

// A device with a number already in the list takes that device's place.
void addOrReplace(std::vector<DeviceConfig>& devices, const DeviceConfig& device) {
  auto same = std::find_if(devices.begin(), devices.end(),
                           [&](const DeviceConfig& d) { return d.number == device.number; });
  if (same != devices.end()) {
    *same = device;
  } else {
    devices.push_back(device);
  }
}

// The value of a numeric option, as a finite number within [min, max], or
// the option's own message.
double numberInRange(const std::string& text, double min, double max, const char* what) {
  const auto value = parseNumber(text);
  if (!value || *value < min || *value > max) throw UsageError(fmt::format(what, text));
  return *value;
}

// The options CLI11 could not place: an unknown option, or a word that is no option.
void refuseLeftovers(const std::vector<std::string>& leftovers) {
  if (leftovers.empty()) return;
  const std::string& first = leftovers.front();
  throw UsageError(fmt::format(first.size() > 1 && first[0] == '-' ? "unknown option '{}'"
                                                                  : "unexpected argument '{}'",
                               first));
}

}  // namespace

DeviceConfig parseDevice(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    throw UsageError(fmt::format("invalid device '{}': expected PROTOCOL:NUMBER", text));
  }
  const auto protocol = parseInteger(text.substr(0, colon));
  if (!protocol || (*protocol != 1 && *protocol != 2)) {
    throw UsageError(fmt::format("invalid device '{}': protocol must be 1 or 2", text));
  }
  const auto number = parseInteger(text.substr(colon + 1));
  if (!number || *number > kMaxDeviceNumber) {
    throw UsageError(
        fmt::format("invalid device '{}': number must be 0 to {}", text, kMaxDeviceNumber));
  }
  return DeviceConfig{static_cast<int>(*protocol), static_cast<uint32_t>(*number)};
}

// An option that takes a value, given as a word of its own (not NAME=VALUE)
// and followed by nothing or by another option, misses its value; its name is
// the one to report. Taken as the value, "--replay -q" would open a file
// called -q.
void refuseMissingValues(const CLI::App& app, int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return;
    // Only an option's bare name misses its value: "-r5" and "--rate=5" carry it.
    const CLI::Option* option = app.get_option_no_throw(word);
    if (option == nullptr || option->get_items_expected_max() == 0) continue;
    const bool followedByOption = i + 1 < argc && argv[i + 1][0] == '-' && argv[i + 1][1] != '\0';
    if (i + 1 == argc || followedByOption) {
      throw UsageError(fmt::format("{} needs a value", word));
    }
    ++i;
  }
}

Options parseOptions(int argc, char* argv[]) {
  Options options;
  options.devices = kDefaultDevices;

  std::vector<std::string> devices;
  std::string rate, time, bitrate, busLoad, loss, replay, speed;
  CLI::App app{"orlix-sim"};
  // The help text is our own; so are the messages for leftovers.
  app.set_help_flag();
  app.allow_extras();
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("-d,--device", devices);
  app.add_option("-r,--rate", rate)->multi_option_policy(last);
  app.add_option("-t,--time", time)->multi_option_policy(last);
  app.add_option("--bitrate", bitrate)->multi_option_policy(last);
  app.add_option("--bus-load", busLoad)->multi_option_policy(last);
  app.add_option("--loss", loss)->multi_option_policy(last);
  app.add_option("--replay", replay)->multi_option_policy(last);
  app.add_option("--speed", speed)->multi_option_policy(last);
  app.add_flag("--loop", options.replayLoop);
  app.add_flag("-q,--quiet", options.quiet);
  app.add_flag("-v,--verbose", options.verbose);
  app.add_option("--log", options.logPath)->multi_option_policy(last);
  app.add_flag("-h,--help", options.help);
  refuseMissingValues(app, argc, argv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ArgumentMismatch&) {
    throw UsageError("an option needs a value");
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  refuseLeftovers(app.remaining());

  if (!replay.empty()) {
    options.replayFile = replay;
    options.devices.clear();
  } else if (!speed.empty() || options.replayLoop) {
    throw UsageError("--speed and --loop go with --replay FILE");
  }
  if (!speed.empty()) {
    options.replaySpeed = numberInRange(speed, kMinReplaySpeed, kMaxReplaySpeed,
                                        "invalid speed '{}': must be 0.01 to 1000");
  }
  for (const auto& device : devices) addOrReplace(options.devices, parseDevice(device));
  if (!rate.empty()) {
    options.rateHz = numberInRange(rate, 1.0, kMaxRateHz,
                                   "invalid rate '{}': must be 1 to 1000 frames per second");
  }
  if (!time.empty()) {
    const auto seconds = parseNumber(time);
    if (!seconds || *seconds <= 0.0) {
      throw UsageError(fmt::format("invalid time '{}': must be a positive number of seconds", time));
    }
    options.runSeconds = *seconds;
  }
  if (!bitrate.empty()) {
    const auto bits = parseInteger(bitrate);
    if (!bits || (*bits != 0 && (*bits < kMinBitrate || *bits > kMaxBitrate))) {
      throw UsageError(fmt::format("invalid bit rate '{}': must be 0 or {} to {} bits per second",
                                   bitrate, kMinBitrate, kMaxBitrate));
    }
    options.bitrate = static_cast<uint32_t>(*bits);
  }
  if (!busLoad.empty()) {
    options.busLoadPercent =
        numberInRange(busLoad, 0.0, 100.0, "invalid bus load '{}': must be 0 to 100 percent");
  }
  if (!loss.empty()) {
    const auto ppm = parseInteger(loss);
    if (!ppm || *ppm > 1000000) {
      throw UsageError(fmt::format("invalid loss '{}': must be 0 to 1000000 parts per million", loss));
    }
    options.lossPpm = static_cast<uint32_t>(*ppm);
  }
  if (options.quiet && options.verbose) throw UsageError("--quiet and --verbose exclude each other");
  if (options.bitrate == 0 && (options.busLoadPercent > 0 || options.lossPpm > 0)) {
    throw UsageError("--bus-load and --loss need a paced bus: a bit rate above 0");
  }
  return options;
}

std::string helpText() {
  return R"(orlix-sim - run OrlixCore on a simulated CAN bus with simulated devices

Usage: orlix-sim [OPTION]...

Loads libOrlixCore.so the way a robot program does: starts it, takes every
frame it receives, and stops it on Ctrl-C or SIGTERM. WebSocket and HTTP
clients reach the library on port 7244, where they can watch the frames and
update the devices' firmware. When another program holds port 7244 the
simulator says which and exits with status 1.

Each simulated device sends a status frame from its CAN id with API index 5
(id | 0x140) at the given rate. A device of manufacturer 5 sends at the same
rate; the library never receives its frames. One status line per second
shows the frames the host took, the bus load, what each device holds and
how each running update goes (its bytes and rate). The library's own lines
pass through, except its progress lines (one per KiB sent), which fold into
the status line; an update's end shows as one line naming its device, with
the reason when it failed.

The bus runs at 1 Mbit/s as a robot's does: every frame takes its time on
the wire (131 bits for 8 data bytes) and frames queue up for it, so updates
take as long as on a robot.

A replayed log holds one frame a line, as candump -l, python-can's logger
(.log) and the web console's Export write them:
  (1700000000.123456) can0 020E0141#0011223344556677
Other formats convert with python-can: python3 -m can.logconvert in.blf out.log

Options:
  -d, --device=PROTOCOL:NUMBER  simulate a device that speaks firmware-update
                                protocol PROTOCOL (1 or 2), device number
                                NUMBER (0-63), CAN id 0x020E0000 + NUMBER;
                                it replaces a device with the same number.
                                May be given more than once.
                                Default devices: 2:1 and 1:2
  -r, --rate=HZ                 status frames per second of each device,
                                1 to 1000 (default 50)
  -t, --time=SECONDS            stop by itself after SECONDS
                                (default: run until Ctrl-C or SIGTERM)
      --bitrate=BPS             bus speed in bits per second, 10000 to 1000000
                                (default 1000000); 0: an instant bus that
                                carries every frame at once
      --bus-load=PERCENT        add frames of another manufacturer that keep
                                the bus busy PERCENT of the time (default 0)
      --loss=PPM                lose each frame on the bus with a chance of
                                PPM parts per million (default 0)
      --replay=FILE             put the frames of a candump log on the bus at
                                their recorded spacing, from any manufacturer,
                                as other nodes send them; only the devices
                                given with --device are simulated then
      --speed=X                 replay X times as fast, 0.01 to 1000
                                (default 1)
      --loop                    start the replay again after its last frame
  -q, --quiet                   print no start line and no status lines
  -v, --verbose                 print every line of the library as it comes,
                                its progress lines too
      --log=FILE                append every line the library prints to FILE
  -h, --help                    print this help and exit

Exit status: 0 stopped by Ctrl-C, SIGTERM or its run time; 1 the library or
its port 7244 could not be had; 2 usage error; 128+N stopped by signal N.

Examples:
  orlix-sim                     default devices, run until Ctrl-C
  orlix-sim -t 60               stop after one minute
  orlix-sim -d 1:1              a protocol-1 device in place of device 1
  orlix-sim -d 2:5 -r 200       a third device; 200 status frames/s each
  orlix-sim --bus-load 50       a bus half full of other devices' frames
  orlix-sim --log sim.log       keep all the library printed in sim.log
  orlix-sim --replay robot.log --loop
                                a recording from the robot, over and over
)";
}

}  // namespace orlix::sim
