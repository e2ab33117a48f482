#include "ReplayReport.h"

#include <fmt/format.h>

namespace orlix::sim {

namespace {

std::string unplayableText(const RecordingSummary& summary) {
  if (summary.unplayable == 0) return {};
  return fmt::format(" ({} remote or error frames passed over)", summary.unplayable);
}

}  // namespace

std::string replayStartText(const std::string& path, const RecordingSummary& summary, double speed,
                            bool loop) {
  return fmt::format("replaying {}: {} frames over {:.3f} s at {:g}x{}{}", path, summary.frames,
                     static_cast<double>(summary.lastMicros - summary.firstMicros) / 1e6, speed,
                     loop ? ", looped" : "", unplayableText(summary));
}

std::string replayProgressText(const RecordingSummary& summary, const Replay::Progress& progress) {
  if (progress.ended) return fmt::format("replay over, {} frames", summary.frames);
  std::string text =
      fmt::format("replay {}/{} frames ({}%)", progress.framesSent, summary.frames,
                  progress.framesSent * 100 / summary.frames);
  if (progress.passesDone > 0) text += fmt::format(", pass {}", progress.passesDone + 1);
  return text;
}

std::string replayEndText(const std::string& path, const RecordingSummary& summary) {
  return fmt::format("replay of {} over: {} frames", path, summary.frames);
}

}  // namespace orlix::sim
