#include "Progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "DeviceId.h"

namespace orlix::flash {

namespace {

constexpr int kMinBarWidth = 10;
constexpr int kMaxBarWidth = 40;
// Byte counts take 7 digits: images are at most 1048576 bytes.

double percentOf(const UpdateView& view) {
  return view.imageSize == 0 ? 0.0 : 100.0 * static_cast<double>(view.status.written) /
                                         static_cast<double>(view.imageSize);
}

// "m:ss left" at the last measured rate; "--:-- left" before there is one.
std::string timeLeft(const UpdateView& view) {
  const uint64_t left = view.imageSize - std::min(uint64_t{view.status.written}, view.imageSize);
  if (view.status.speed <= 0.0) return "--:-- left";
  const long seconds = std::lround(static_cast<double>(left) / view.status.speed);
  return fmt::format("{}:{:02} left", seconds / 60, seconds % 60);
}

}  // namespace

std::string phaseOf(const UpdateView& view) {
  if (view.status.written == 0) return "starting";
  return view.status.written < view.imageSize ? "sending" : "finishing";
}

std::string barLine(const UpdateView& view, int columns) {
  // Fields of fixed width, so that the bars of several updates line up.
  const std::string text = fmt::format("{:5.1f}%  {:>7}/{:<7} B  {:>12}  {:>10}  {:9}",
                                       percentOf(view), view.status.written, view.imageSize,
                                       rateText(view.status.speed), timeLeft(view), phaseOf(view));
  const int other = static_cast<int>(deviceName(view.canId).size() + text.size()) + 5;
  const int width = std::clamp(columns - other, kMinBarWidth, kMaxBarWidth);
  const int filled = static_cast<int>(percentOf(view) * width / 100.0);
  return fmt::format("{} [{}{}]  {}", deviceName(view.canId), std::string(filled, '#'),
                     std::string(width - filled, '-'), text);
}

std::string progressLine(const UpdateView& view) {
  return fmt::format("{}: {:.1f}%, {} of {} bytes, {}, {}, {}", deviceName(view.canId),
                     percentOf(view), view.status.written, view.imageSize,
                     rateText(view.status.speed), timeLeft(view), phaseOf(view));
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
