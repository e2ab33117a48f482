#pragma once
// The simulator's command line.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "UsageError.h"
#include "WireProtocol.h"

namespace orlix::sim {

// One simulated device: the firmware-update protocol it speaks and its device
// number, which gives its CAN id.
struct DeviceConfig {
  int protocol;
  uint32_t number;

  // Device type 2, manufacturer 14, the device number in bits 0-5.
  uint32_t canId() const { return wire::deviceBaseId(2, number); }
};

struct Options {
  std::vector<DeviceConfig> devices;
  double rateHz = 50.0;
  std::optional<double> runSeconds;  // empty: run until stopped
  uint32_t bitrate = 1000000;  // 0: the instant bus
  double busLoadPercent = 0.0;
  uint32_t lossPpm = 0;
  // A candump log whose frames go onto the bus; with one, only the devices
  // given with --device are simulated.
  std::optional<std::string> replayFile;
  double replaySpeed = 1.0;
  bool replayLoop = false;
  bool quiet = false;
  bool verbose = false;  // every library line as it comes
  std::string logPath;   // empty: no log file
  bool help = false;
};

using tools::UsageError;

// PROTOCOL:NUMBER, as -d takes it. Throws UsageError.
DeviceConfig parseDevice(const std::string& text);

// Parses argv. Throws UsageError.
Options parseOptions(int argc, char* argv[]);

// The --help text.
std::string helpText();

}  // namespace orlix::sim
