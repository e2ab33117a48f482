#include "Recording.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace orlix::sim {

namespace {

// Added to the message of a first line that holds no frame.
constexpr char kOtherFormatHint[] =
    "; a log of another format (ASC, BLF, CSV) converts with python-can: "
    "python3 -m can.logconvert in.blf out.log";

}  // namespace

Recording::Recording(std::string path) : path_(std::move(path)), file_(path_, std::ios::binary) {
  // C++ libraries differ on a folder (an empty file, a read error, a refused
  // open): it is refused by what it is, in the same words everywhere.
  struct stat status {};
  if (stat(path_.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    throw RecordingError(fmt::format("{}: cannot read: {}", path_, std::strerror(EISDIR)));
  }
  if (!file_) throw RecordingError(fmt::format("{}: cannot open: {}", path_, std::strerror(errno)));
}

std::optional<tools::LoggedFrame> Recording::next() {
  std::string line;
  while (std::getline(file_, line)) {
    ++lineNumber_;
    if (tools::isBlankLine(line)) continue;
    tools::ParsedLine parsed = tools::parseCandumpLine(line);
    if (!parsed.ok()) {
      // A file of another format fails on its first line.
      const char* otherFormat = framesRead_ == 0 ? kOtherFormatHint : "";
      throw RecordingError(
          fmt::format("{}:{}: expected {}{}", path_, lineNumber_, parsed.expected, otherFormat));
    }
    ++framesRead_;
    return parsed.frame;
  }
  if (file_.bad()) throw RecordingError(fmt::format("{}: cannot read: {}", path_, std::strerror(errno)));
  return std::nullopt;
}

void Recording::rewind() {
  file_.clear();
  file_.seekg(0);
  lineNumber_ = 0;
  framesRead_ = 0;
}

RecordingSummary summarize(const std::string& path) {
  Recording recording(path);
  RecordingSummary summary;
  while (const auto frame = recording.next()) {
    if (frame->kind != tools::LoggedFrame::Kind::Data) {
      ++summary.unplayable;
      continue;
    }
    if (summary.frames > 0 && frame->timestampMicros < summary.lastMicros) {
      throw RecordingError(fmt::format(
          "{}:{}: time {:.6f} is before the {:.6f} of the frame above it; a replay needs its "
          "frames in time order", path, recording.line(), frame->timestampMicros / 1e6,
          summary.lastMicros / 1e6));
    }
    if (summary.frames++ == 0) summary.firstMicros = frame->timestampMicros;
    summary.lastMicros = frame->timestampMicros;
  }
  if (summary.frames == 0) {
    throw RecordingError(fmt::format("{}: expected at least one data frame, found none", path));
  }
  return summary;
}

}  // namespace orlix::sim
