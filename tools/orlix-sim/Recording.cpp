#include "Recording.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace orlix::sim {

Recording::Recording(std::string path) : path_(std::move(path)), file_(path_, std::ios::binary) {
  if (!file_) throw RecordingError(fmt::format("{}: cannot open: {}", path_, std::strerror(errno)));
}

std::optional<tools::LoggedFrame> Recording::next() {
  std::string line;
  while (std::getline(file_, line)) {
    ++lineNumber_;
    if (tools::isBlankLine(line)) continue;
    tools::ParsedLine parsed = tools::parseCandumpLine(line);
    if (!parsed.ok()) {
      throw RecordingError(fmt::format("{}:{}: expected {}", path_, lineNumber_, parsed.expected));
    }
    return parsed.frame;
  }
  if (file_.bad()) throw RecordingError(fmt::format("{}: cannot read: {}", path_, std::strerror(errno)));
  return std::nullopt;
}

void Recording::rewind() {
  file_.clear();
  file_.seekg(0);
  lineNumber_ = 0;
}

RecordingSummary summarize(const std::string& path) {
  Recording recording(path);
  RecordingSummary summary;
  while (const auto frame = recording.next()) {
    if (frame->kind != tools::LoggedFrame::Kind::Data) {
      ++summary.unplayable;
      continue;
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
