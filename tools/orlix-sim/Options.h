#pragma once
// The simulator's command line.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orlix::sim {

// One simulated device: the firmware-update protocol it speaks and its device
// number, which gives its CAN id.
struct DeviceConfig {
  int protocol;
  uint32_t number;

  // Device type 2, manufacturer 14, the device number in bits 0-5.
  uint32_t canId() const { return 0x020E0000u | number; }
};

struct Options {
  std::vector<DeviceConfig> devices;
  double rateHz = 50.0;
  std::optional<double> runSeconds;  // empty: run until stopped
  uint32_t bitrate = 1000000;  // 0: the instant bus
  double busLoadPercent = 0.0;
  uint32_t lossPpm = 0;
  bool quiet = false;
  bool verbose = false;  // every library line as it comes
  std::string logPath;   // empty: no log file
  bool help = false;
};

// A command line that cannot be used; what() tells the user why.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses argv. Throws UsageError.
Options parseOptions(int argc, char* argv[]);

// The --help text.
std::string helpText();

}  // namespace orlix::sim
