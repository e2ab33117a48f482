// orlix-simdev: the simulated firmware-update devices on a real CAN interface,
// as a process of their own, so that an update crosses the kernel's CAN stack
// (or a real bus) on its way from the library to the device.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Crc32.h"
#include "ExitStatus.h"
#include "Options.h"
#include "StopSignals.h"
#include "ToolMain.h"
#include "UsageError.h"
#include "hal/socketcan/FrameIds.h"
#include "hal/socketcan/RawCanSocket.h"
#include "simdevices/V1Device.h"
#include "simdevices/V2Device.h"

namespace {

using orlix::sim::DeviceConfig;
using orlix::tools::UsageError;
using orlix::socketcan::RawCanSocket;

constexpr char kProgram[] = "orlix-simdev";
constexpr int kFailure = orlix::tools::kExitFailure;
// How long the frame thread waits for a frame before it looks for a stop.
constexpr int kPollMs = 100;
// A full transmit queue (a real adapter on a busy bus) is tried again this often.
constexpr int kSendAttempts = 100;
constexpr auto kSendRetryPause = std::chrono::milliseconds(1);

struct Options {
  std::string interfaceName;
  std::vector<DeviceConfig> devices;
  std::string saveDirectory;
  bool help = false;
};

std::string helpText() {
  return R"(orlix-simdev - simulated firmware-update devices on a SocketCAN interface

Usage: orlix-simdev [OPTION]... INTERFACE

Runs the simulator's protocol-1 and protocol-2 devices on a Linux CAN
interface (can0, vcan0, ...) in a process of their own: each answers the
update commands and data frames sent to its CAN id and keeps the image of
its last update. Run the library on the same interface (orlix-bridge) and
update the devices with orlix-flash. A line is printed when a device
completes an update. Stops on Ctrl-C or SIGTERM.

Options:
  -d, --device=PROTOCOL:NUMBER  a device that speaks update protocol PROTOCOL
                                (1 or 2) with device number NUMBER (0-63),
                                CAN id 0x020E0000 + NUMBER. May be given more
                                than once. Default: 2:1 and 1:2
  -s, --save=DIRECTORY          write each updated image to
                                DIRECTORY/<CAN id in hex>.bin
  -h, --help                    print this help and exit

Examples:
  orlix-simdev vcan0                  devices 2:1 and 1:2 on vcan0
  orlix-simdev -d 1:5 -d 2:6 can0     two devices on a real bus
  orlix-simdev -s /tmp/images vcan0   keep every updated image
)";
}

Options parseOptions(int argc, char* argv[]) {
  Options options;
  std::vector<std::string> devices;
  CLI::App app{kProgram};
  // The help text is our own.
  app.set_help_flag();
  app.add_flag("-h,--help", options.help);
  // One value per -d, so that INTERFACE after it stays the interface.
  app.add_option("-d,--device", devices)->allow_extra_args(false);
  app.add_option("-s,--save", options.saveDirectory);
  app.add_option("interface", options.interfaceName);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  if (options.help) return options;
  if (options.interfaceName.empty()) throw UsageError("give one INTERFACE, for example vcan0");
  for (const auto& device : devices) options.devices.push_back(orlix::sim::parseDevice(device));
  if (options.devices.empty()) options.devices = {{2, 1}, {1, 2}};
  return options;
}

// One device with what the program reads of it.
struct Device {
  DeviceConfig config;
  std::unique_ptr<orlix::sim::SimDevice> device;
  std::function<std::string()> image;
  std::function<unsigned()> updates;
  unsigned reported = 0;
};

template <typename Kind>
Device makeDevice(const DeviceConfig& config) {
  auto device = std::make_unique<Kind>(config.canId());
  Kind* kind = device.get();
  return Device{config, std::move(device), [kind] { return kind->image(); },
                [kind] { return static_cast<unsigned>(kind->completedUpdates()); }, 0};
}

void reportUpdate(Device& device, const std::string& saveDirectory) {
  const unsigned updates = device.updates();
  if (updates == device.reported) return;
  device.reported = updates;
  const std::string image = device.image();
  const uint32_t id = device.config.canId();
  std::string saved;
  if (!saveDirectory.empty()) {
    const std::string path = fmt::format("{}/{:08X}.bin", saveDirectory, id);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(image.data(), static_cast<std::streamsize>(image.size()));
    saved = file ? ", saved to " + path : ", could not be saved to " + path;
  }
  fmt::print("{}: 0x{:08X} protocol {} updated: {} bytes, crc32 0x{:08X}{}\n", kProgram, id,
             device.config.protocol, image.size(), orlix::sim::crc32(image), saved);
}

// Takes frames from the interface and hands them to every device until stop is set.
void serve(RawCanSocket& socket, std::vector<Device>& devices, const std::string& saveDirectory,
           const std::atomic<bool>& stop, std::atomic<int>& failure) {
  orlix::socketcan::ReceivedFrame received{};
  while (!stop) {
    if (!socket.waitReadable(kPollMs)) continue;
    for (;;) {
      const int result = socket.receive(received);
      if (result == EAGAIN) break;
      if (result != 0) {
        fmt::print(stderr, "{}: receiving failed: {}\n", kProgram, std::strerror(result));
        failure = result;
        return;
      }
      const canfd_frame& frame = received.frame;
      // The devices speak classic CAN only.
      if ((frame.can_id & (CAN_ERR_FLAG | CAN_RTR_FLAG)) != 0 ||
          orlix::socketcan::isFdFrame(frame)) {
        continue;
      }
      const uint32_t id = orlix::socketcan::halMessageId(frame.can_id);
      for (Device& device : devices) {
        device.device->take(id, frame.data, frame.len);
        reportUpdate(device, saveDirectory);
      }
    }
  }
}

int run(const Options& options, orlix::tools::StopSignals& signals) {
  RawCanSocket socket;
  if (const std::string problem = socket.open(options.interfaceName); !problem.empty()) {
    fmt::print(stderr, "{}: {}\n", kProgram, problem);
    return kFailure;
  }
  std::vector<Device> devices;
  for (const DeviceConfig& config : options.devices) {
    devices.push_back(config.protocol == 1 ? makeDevice<orlix::sim::V1Device>(config)
                                           : makeDevice<orlix::sim::V2Device>(config));
    devices.back().device->sendTo([&socket](uint32_t id, const uint8_t* data, uint8_t size) {
      const canfd_frame frame = orlix::socketcan::kernelFrame(id, data, size);
      for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        const int error = socket.send(frame);
        if (error == 0) return;
        if (error != ENOBUFS && error != EAGAIN) {
          fmt::print(stderr, "{}: sending a reply failed: {}\n", kProgram, std::strerror(error));
          return;
        }
        std::this_thread::sleep_for(kSendRetryPause);
      }
      fmt::print(stderr, "{}: a reply found the transmit queue full; it was not sent\n", kProgram);
    });
  }
  std::string line = fmt::format("{}: devices on {}:", kProgram, options.interfaceName);
  for (const Device& device : devices) {
    line += fmt::format(" 0x{:08X} protocol {}{}", device.config.canId(), device.config.protocol,
                        &device == &devices.back() ? "" : ",");
  }
  fmt::print("{}\n", line);

  std::atomic<bool> stop{false};
  std::atomic<int> failure{0};
  std::thread frames([&] { serve(socket, devices, options.saveDirectory, stop, failure); });
  int status = orlix::tools::kExitSuccess;
  while (failure == 0) {
    const int signal =
        signals.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs));
    if (signal != 0) {
      status = orlix::tools::StopSignals::isNormalStop(signal) ? orlix::tools::kExitSuccess
                                                               : orlix::tools::exitForSignal(signal);
      break;
    }
  }
  stop = true;
  frames.join();
  return failure != 0 ? kFailure : status;
}

}  // namespace

int main(int argc, char* argv[]) {
  return orlix::tools::toolMain(kProgram, helpText(), argc, argv, parseOptions, run);
}
