#pragma once
// The status record of a device's update, as the library's HTTP interface
// sends it, and its readable forms.
#include <cstdint>
#include <string>

#include "RateText.h"
#include "WireProtocol.h"

namespace orlix::flash {

using UpdateState = wire::UpdateState;
using UpdateStatus = wire::StatusRecord;
// Reads {"state": 1, "written": 265216, "pctProgress": 50.5, "speed": 512899.8}.
using wire::parseStatus;

// "running", "succeeded", ...
std::string stateName(UpdateState state);

// The record as --status prints it, one field a line.
std::string statusReport(uint32_t canId, const UpdateStatus& status);

using orlix::tools::rateText;

}  // namespace orlix::flash
