#pragma once
// What orlix-flash shows of one update: a bar for a terminal, a plain line for
// a pipe or a log, and the last line with the outcome.
#include <cstdint>
#include <string>

#include "UpdateStatus.h"

namespace orlix::flash {

// One update as last seen.
struct UpdateView {
  uint32_t canId = 0;
  uint64_t imageSize = 0;
  UpdateStatus status;      // the last status read; state Running until one is read
  double elapsedSeconds = 0;  // since the start request was sent
  bool ended() const { return status.state != UpdateState::Running; }
  bool succeeded() const { return status.state == UpdateState::Succeeded; }
};

// What the library is doing, as far as the status tells: "starting" while no
// byte is sent (the device is asked for its update protocol and prepared),
// "sending", then "finishing" once every byte is sent (the device checks and
// keeps the image).
std::string phaseOf(const UpdateView& view);

// "0x020E0001 [#####-----]  50.6%  265216/524288 B  500.9 KiB/s  0:01 left  sending",
// its bar sized so that the line fits in columns.
std::string barLine(const UpdateView& view, int columns);

// "0x020E0001: 50.6%, 265216 of 524288 bytes, 500.9 KiB/s, 0:01 left, sending"
std::string progressLine(const UpdateView& view);

// "0x020E0001 succeeded: 524288 bytes in 1.0 s, 512.0 KiB/s" or
// "0x020E0002 aborted: 26936 of 524288 bytes sent in 2.1 s, 12.5 KiB/s".
std::string outcomeLine(const UpdateView& view);

}  // namespace orlix::flash
