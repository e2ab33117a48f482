#include "UpdateStatus.h"

#include <fmt/format.h>

#include "DeviceId.h"

namespace orlix::flash {

std::string stateName(UpdateState state) {
  switch (state) {
    case UpdateState::Idle: return "idle";
    case UpdateState::Running: return "running";
    case UpdateState::Failed: return "failed";
    case UpdateState::Aborted: return "aborted";
    case UpdateState::Succeeded: return "succeeded";
  }
  return fmt::format("state {}", static_cast<int>(state));
}

std::string statusReport(uint32_t canId, const UpdateStatus& status) {
  std::string report = fmt::format("device   {} ({})\nstate    {} ({})\n", deviceName(canId), canId,
                                   stateName(status.state), static_cast<int>(status.state));
  if (status.state == UpdateState::Idle && status.written == 0) {
    return report + "         no update since the library started\n";
  }
  return report + fmt::format("written  {} bytes ({:.1f}%)\nrate     {} (last measured)\n",
                              status.written, status.pctProgress, rateText(status.speed));
}

std::string rateText(double bytesPerSecond) {
  if (bytesPerSecond >= 1024.0 * 1024.0) return fmt::format("{:.1f} MiB/s", bytesPerSecond / 1048576.0);
  return fmt::format("{:.1f} KiB/s", bytesPerSecond / 1024.0);
}

}  // namespace orlix::flash
