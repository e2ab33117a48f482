#pragma once
// A candump log on disk, read one frame at a time, and what a first pass
// through it finds. A line that holds no frame is an error that names the file,
// the line and what was expected there: "trace.log:7: expected '#' after the CAN id".
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "CandumpLine.h"

namespace orlix::sim {

// A recording that cannot be read; what() is the whole message.
struct RecordingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Recording {
 public:
  // Throws RecordingError when the file cannot be opened.
  explicit Recording(std::string path);

  // The next frame, or nothing at the end of the file; blank lines are passed
  // over. Throws RecordingError for a line that holds no frame, or when the
  // file cannot be read.
  std::optional<tools::LoggedFrame> next();
  // Back to the first line.
  void rewind();

  const std::string& path() const { return path_; }
  // The line of the frame next() returned last.
  uint64_t line() const { return lineNumber_; }

 private:
  std::string path_;
  std::ifstream file_;
  uint64_t lineNumber_ = 0;
  uint64_t framesRead_ = 0;  // since the file's start
};

// What a replay needs to know before it starts.
struct RecordingSummary {
  uint64_t frames = 0;     // data frames, which go on the bus
  uint64_t unplayable = 0; // remote and error frames, which the simulated bus does not carry
  int64_t firstMicros = 0; // timestamps of the first and last data frame
  int64_t lastMicros = 0;
};

// Reads the whole recording once. Throws RecordingError, also for a frame
// whose time is before the one of the frame above it: a replay puts each
// frame on the bus at its time, and a log whose time goes back has no order
// to replay.
RecordingSummary summarize(const std::string& path);

}  // namespace orlix::sim
