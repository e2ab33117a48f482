#include "Progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "DeviceId.h"

namespace orlix::flash {

namespace {

constexpr int kMinBarWidth = 10;
constexpr int kMaxBarWidth = 40;

double percentOf(const UpdateView& view) {
  return view.imageSize == 0 ? 0.0 : 100.0 * static_cast<double>(view.status.written) /
                                         static_cast<double>(view.imageSize);
}

// "m:ss left" at the last measured rate; "--:-- left" before there is one.
std::string timeLeft(const UpdateView& view) {
  const uint64_t left = view.imageSize - std::min(view.status.written, view.imageSize);
  if (view.status.speed <= 0.0) return "--:-- left";
  const long seconds = std::lround(static_cast<double>(left) / view.status.speed);
  return fmt::format("{}:{:02} left", seconds / 60, seconds % 60);
}

std::string details(const UpdateView& view, const char* separator) {
  return fmt::format("{1}{0}{2}{0}{3}", separator, rateText(view.status.speed), timeLeft(view),
                     phaseOf(view));
}

}  // namespace

std::string phaseOf(const UpdateView& view) {
  if (view.status.written == 0) return "starting";
  return view.status.written < view.imageSize ? "sending" : "finishing";
}

std::string barLine(const UpdateView& view, int columns) {
  const std::string counts = fmt::format("{:5.1f}%  {}/{} B", percentOf(view), view.status.written,
                                         view.imageSize);
  const std::string rest = details(view, "  ");
  const int text = static_cast<int>(deviceName(view.canId).size() + counts.size() + rest.size()) + 7;
  const int width = std::clamp(columns - text, kMinBarWidth, kMaxBarWidth);
  const int filled = static_cast<int>(percentOf(view) * width / 100.0);
  return fmt::format("{} [{}{}]  {}  {}", deviceName(view.canId), std::string(filled, '#'),
                     std::string(width - filled, '-'), counts, rest);
}

std::string progressLine(const UpdateView& view) {
  return fmt::format("{}: {:.1f}%, {} of {} bytes, {}", deviceName(view.canId), percentOf(view),
                     view.status.written, view.imageSize, details(view, ", "));
}

std::string outcomeLine(const UpdateView& view) {
  const double seconds = view.elapsedSeconds;
  const uint64_t sent = view.succeeded() ? view.imageSize : view.status.written;
  const double meanRate = seconds > 0 ? static_cast<double>(sent) / seconds : 0.0;
  if (view.succeeded()) {
    return fmt::format("{} succeeded: {} bytes in {:.1f} s, {}", deviceName(view.canId),
                       view.imageSize, seconds, rateText(meanRate));
  }
  std::string line = fmt::format("{} {}: {} of {} bytes sent in {:.1f} s, {}", deviceName(view.canId),
                                 stateName(view.status.state), view.status.written, view.imageSize,
                                 seconds, rateText(meanRate));
  if (view.status.state == UpdateState::Failed) line += "; the library's output tells why";
  if (view.status.state == UpdateState::Idle) line += "; the library no longer knows this update";
  return line;
}

}  // namespace orlix::flash
