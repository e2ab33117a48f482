#pragma once
// The status record of a device's update, as the library's HTTP interface
// sends it, and its readable forms.
#include <cstdint>
#include <optional>
#include <string>

#include "RateText.h"

namespace orlix::flash {

// The session states, numbered as the record numbers them.
enum class UpdateState : int { Idle = 0, Running = 1, Failed = 2, Aborted = 3, Succeeded = 4 };

struct UpdateStatus {
  UpdateState state = UpdateState::Idle;
  uint64_t written = 0;      // image bytes sent
  double pctProgress = 0.0;  // share of the image sent, in percent
  double speed = 0.0;        // last measured rate, bytes per second
};

// Reads {"state": 1, "written": 265216, "pctProgress": 50.5, "speed": 512899.8};
// nothing when the text is not such a record or the state is unknown.
std::optional<UpdateStatus> parseStatus(const std::string& body);

// "running", "succeeded", ...
std::string stateName(UpdateState state);

// The record as --status prints it, one field a line.
std::string statusReport(uint32_t canId, const UpdateStatus& status);

using orlix::tools::rateText;

}  // namespace orlix::flash
