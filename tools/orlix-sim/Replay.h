#pragma once
// Replay of a recording: the data frames of a candump log go onto the
// simulated bus as other nodes' frames, at their recorded spacing scaled by a
// speed factor, whatever their manufacturer, so the library filters and
// timestamps them as on a robot. Remote and error frames are passed over.
//
// Frames keep their recorded order on the paced bus: a frame goes to the wire
// only once the one before it has begun its transmission. Two frames waiting
// for the wire at once would be ordered by arbitration (the lower id first),
// as happens when the replay wakes late and has several frames to send; then
// they go out at the wire's pace instead.
//
// Threads: one thread of its own reads the log and injects the frames; the
// progress counters are atomics any thread may read, and the mutex guards
// only the stop flag and the error text.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Recording.h"

namespace orlix::sim {

class Replay {
 public:
  struct Progress {
    uint64_t framesSent;   // in the current pass through the log
    uint64_t passesDone;   // complete passes
    bool ended;            // the last pass is over, or the log could not be read
  };

  // Starts replaying at once. summary is what summarize() found in the file;
  // speed > 0 (2: twice as fast); loop: start again after the last frame;
  // bitrate: the simulated bus's, 0 for the instant bus. Throws
  // RecordingError when the file cannot be opened.
  Replay(const std::string& path, const RecordingSummary& summary, double speed, bool loop,
         uint32_t bitrate);
  // Stops replaying and waits for the thread.
  ~Replay();
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  Progress progress() const;
  // Why the replay ended early (the file changed under it); empty otherwise.
  std::string error() const;

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  void play();
  // Waits until the moment; false when asked to stop first.
  bool waitUntil(Clock::time_point moment);
  Clock::duration scaled(int64_t micros) const;
  // Puts the frame on the bus no earlier than `moment`, and after the previous
  // frame began its transmission; false when asked to stop first.
  bool send(const tools::LoggedFrame& frame, Clock::time_point moment);

  Recording recording_;
  const RecordingSummary summary_;
  const double speed_;
  const bool loop_;
  const uint32_t bitrate_;
  // When the previous frame began and its transmission ends, as late as the
  // wire can have them: the wire times frames from their queueing, and its
  // free moment, both at most the moments taken here.
  Clock::time_point previousStart_{};
  Clock::time_point wireFreeAt_{};
  std::atomic<uint64_t> framesSent_{0};
  std::atomic<uint64_t> passesDone_{0};
  std::atomic<bool> ended_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace orlix::sim
