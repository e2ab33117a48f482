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
  report += fmt::format("written  {} bytes ({:.1f}%)\n", status.written, status.pctProgress);
  // The record holds the rate of the last step sent: while the update runs
  // that is its rate now; once it ended it is no mean of the update, which
  // the record cannot give (the updating orlix-flash printed it).
  if (status.state == UpdateState::Running) {
    report += fmt::format("rate     {} (last measured)\n", rateText(status.speed));
  }
  return report;
}

}  // namespace orlix::flash
