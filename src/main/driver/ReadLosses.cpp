#include "ReadLosses.h"

#include "Diagnostics.h"

namespace orlix::driver {

void ReadLosses::note(const hal::StreamSession::Read& read, Clock::time_point now) {
  if (read.ok && (read.overrun || read.skippedLong != 0)) {
    if (read.overrun) ++overruns_;
    skippedLong_ += read.skippedLong;
    unreported_ = true;
  }
  if (!unreported_ || (reportedOnce_ && now - lastReport_ < kReportInterval)) return;
  misc::print(stderr,
              "[OrlixCore] CAN stream losses: {} session overruns (frames were dropped), "
              "{} CAN FD frames over 8 bytes skipped\n",
              overruns_, skippedLong_);
  unreported_ = false;
  reportedOnce_ = true;
  lastReport_ = now;
}

}  // namespace orlix::driver
