#include "ReplayReport.h"

#include <fmt/format.h>

namespace orlix::sim {

namespace {

// "1 frame", "2 frames".
std::string framesText(uint64_t frames) {
  return fmt::format("{} frame{}", frames, frames == 1 ? "" : "s");
}

std::string unplayableText(const RecordingSummary& summary) {
  if (summary.unplayable == 0) return {};
  return fmt::format(" ({} remote or error frame{} passed over)", summary.unplayable,
                     summary.unplayable == 1 ? "" : "s");
}

}  // namespace

std::string replayStartText(const std::string& path, const RecordingSummary& summary, double speed,
                            bool loop) {
  return fmt::format("replaying {}: {} over {:.3f} s at {:g}x{}{}", path, framesText(summary.frames),
                     static_cast<double>(summary.lastMicros - summary.firstMicros) / 1e6, speed,
                     loop ? ", looped" : "", unplayableText(summary));
}

std::string replayProgressText(const RecordingSummary& summary, const Replay::Progress& progress) {
  if (progress.ended) return fmt::format("replay over, {}", framesText(summary.frames));
  std::string text =
      fmt::format("replay {}/{} ({}%)", progress.framesSent, framesText(summary.frames),
                  progress.framesSent * 100 / summary.frames);
  if (progress.passesDone > 0) text += fmt::format(", pass {}", progress.passesDone + 1);
  return text;
}

std::string replayEndText(const std::string& path, const RecordingSummary& summary) {
  return fmt::format("replay of {} over: {}", path, framesText(summary.frames));
}

}  // namespace orlix::sim
