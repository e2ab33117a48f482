#include "Replay.h"

#include <algorithm>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "hal/simulation/SimCAN.h"

namespace orlix::sim {

namespace {

// Between the last frame of a pass and the first of the next: the log's mean
// spacing, or this when the log holds one frame only or all its frames share
// one time.
constexpr int64_t kSingleFramePassMicros = 100000;
// A frame queued this long after the previous one began its transmission
// cannot contend with it for the wire.
constexpr std::chrono::microseconds kAfterStart{1};

}  // namespace

Replay::Replay(const std::string& path, const RecordingSummary& summary, double speed, bool loop,
               uint32_t bitrate)
    : recording_(path), summary_(summary), speed_(speed), loop_(loop), bitrate_(bitrate) {
  thread_ = std::thread([this] { run(); });
}

Replay::~Replay() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  thread_.join();
}

Replay::Progress Replay::progress() const {
  return Progress{framesSent_.load(), passesDone_.load(), ended_.load()};
}

std::string Replay::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

Replay::Clock::duration Replay::scaled(int64_t micros) const {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::micro>(static_cast<double>(micros) / speed_));
}

bool Replay::waitUntil(Clock::time_point moment) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !stopRequested_.wait_until(lock, moment, [this] { return stopping_; });
}

void Replay::run() {
#ifdef __linux__
  // Frames may be a millisecond apart: the default timer slack of 50 µs would
  // be a twentieth of that on every wake-up.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  try {
    play();
  } catch (const RecordingError& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = e.what();
  }
  ended_ = true;
}

void Replay::play() {
  const int64_t span = summary_.lastMicros - summary_.firstMicros;
  // A log whose frames all share one time lasts no time: its passes are
  // spaced as a single frame's, not sent back to back.
  const int64_t gap = summary_.frames > 1 && span > 0
                          ? span / static_cast<int64_t>(summary_.frames - 1)
                          : kSingleFramePassMicros;
  // Each frame goes at its own moment from the pass's start, so a late wake-up
  // delays one frame, not all that follow.
  Clock::time_point passStart = Clock::now();
  for (;;) {
    while (const auto frame = recording_.next()) {
      if (frame->kind != tools::LoggedFrame::Kind::Data) continue;
      if (!send(*frame, passStart + scaled(frame->timestampMicros - summary_.firstMicros))) return;
      ++framesSent_;
    }
    ++passesDone_;
    if (!loop_) return;
    recording_.rewind();
    framesSent_ = 0;
    passStart += scaled(span + gap);
  }
}

bool Replay::send(const tools::LoggedFrame& frame, Clock::time_point moment) {
  if (!waitUntil(std::max(moment, previousStart_ + kAfterStart))) return false;
  SimCAN_Inject(frame.id, frame.data.data(), frame.size, SimCAN_GetTimeStamp());
  if (bitrate_ != 0) {
    previousStart_ = std::max(Clock::now(), wireFreeAt_);
    wireFreeAt_ = previousStart_ + std::chrono::nanoseconds(uint64_t{SimCAN_FrameBits(frame.size)} *
                                                           1000000000u / bitrate_);
  }
  return true;
}

}  // namespace orlix::sim
