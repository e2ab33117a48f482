#include "Options.h"

#include <fmt/format.h>
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace orlix::sim {

namespace {

constexpr double kMaxRateHz = 1000.0;
constexpr uint32_t kMaxDeviceNumber = 63;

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

}  // namespace

Options parseOptions(int argc, char* argv[]) {
  static const option longOptions[] = {
      {"device", required_argument, nullptr, 'd'}, {"rate", required_argument, nullptr, 'r'},
      {"time", required_argument, nullptr, 't'},   {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0}};

  Options options;
  options.devices = kDefaultDevices;
  opterr = 0;  // the messages below name the problem better
  optind = 0;  // 0, not 1: also forgets a half-read cluster of short options
  int opt;
  while ((opt = getopt_long(argc, argv, ":d:r:t:qh", longOptions, nullptr)) != -1) {
    switch (opt) {
      case 'd':
        addOrReplace(options.devices, parseDevice(optarg));
        break;
      case 'r': {
        const auto rate = parseNumber(optarg);
        if (!rate || *rate < 1.0 || *rate > kMaxRateHz) {
          throw UsageError(fmt::format("invalid rate '{}': must be 1 to {} frames per second",
                                       optarg, kMaxRateHz));
        }
        options.rateHz = *rate;
        break;
      }
      case 't': {
        const auto seconds = parseNumber(optarg);
        if (!seconds || *seconds <= 0.0) {
          throw UsageError(
              fmt::format("invalid time '{}': must be a positive number of seconds", optarg));
        }
        options.runSeconds = *seconds;
        break;
      }
      case 'q':
        options.quiet = true;
        break;
      case 'h':
        options.help = true;
        break;
      case ':':
        throw UsageError(fmt::format("option '{}' needs a value", argv[optind - 1]));
      default:  // optopt names an unknown short option; a long one is the word just read
        throw UsageError(fmt::format(
            "unknown option '{}'",
            optopt != 0 ? std::string{'-', static_cast<char>(optopt)} : argv[optind - 1]));
    }
  }
  if (optind < argc) throw UsageError(fmt::format("unexpected argument '{}'", argv[optind]));
  return options;
}

std::string helpText() {
  return R"(orlix-sim - run OrlixCore on a simulated CAN bus with simulated devices

Usage: orlix-sim [OPTION]...

Loads libOrlixCore.so the way a robot program does: starts it, takes every
frame it receives, and stops it on Ctrl-C or SIGTERM. WebSocket and HTTP
clients reach the library on port 7244, where they can watch the frames and
update the devices' firmware.

Each simulated device sends a status frame from its CAN id with API index 5
(id | 0x140) at the given rate. A device of manufacturer 5 sends at the same
rate; the library never receives its frames. One status line per second
shows the frames the host took and what each device holds.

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
  -q, --quiet                   print no start line and no status lines
  -h, --help                    print this help and exit

Examples:
  orlix-sim                     default devices, run until Ctrl-C
  orlix-sim -t 60               stop after one minute
  orlix-sim -d 1:1              a protocol-1 device in place of device 1
  orlix-sim -d 2:5 -r 200       a third device; 200 status frames/s each
)";
}

}  // namespace orlix::sim
