#include "LibraryView.h"

#include <fmt/format.h>

#include <stdexcept>

namespace orlix::sim {

namespace {

constexpr char kProgram[] = "orlix-sim";
constexpr char kServing[] = "has started on port 7244.";
constexpr char kNoBridge[] = "has started without its network bridge: port 7244: ";

}  // namespace

LibraryView::LibraryView(const Settings& settings)
    : settings_(settings), tracker_(settings.completedUpdates) {
  if (settings_.logPath.empty()) return;
  log_.open(settings_.logPath, std::ios::out | std::ios::app);
  if (!log_) throw std::runtime_error(fmt::format("cannot open log file '{}'", settings_.logPath));
}

void LibraryView::line(Stream stream, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (log_.is_open()) log_ << text << '\n' << std::flush;
  if (!start_) readStart(text);
  const UpdateTracker::Reading reading = tracker_.read(text, UpdateTracker::Clock::now());
  if (!reading.progress || settings_.verbose) {
    if (holding_) {
      held_.emplace_back(stream, text);
    } else {
      show(stream, text);
    }
  }
  for (const auto& outcome : reading.outcomes) fmt::print(settings_.out, "{}: {}\n", kProgram, outcome);
}

void LibraryView::show(Stream stream, const std::string& text) {
  std::FILE* to = stream == Stream::Out ? settings_.out : settings_.err;
  fmt::print(to, "{}\n", text);
  std::fflush(to);
}

void LibraryView::readStart(const std::string& text) {
  if (text.find(kServing) != std::string::npos) {
    start_ = Start{true, {}};
  } else if (const size_t at = text.find(kNoBridge); at != std::string::npos) {
    start_ = Start{false, text.substr(at + sizeof kNoBridge - 1)};
  } else {
    return;
  }
  started_.notify_all();
}

std::optional<LibraryView::Start> LibraryView::waitForStart(std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  started_.wait_for(lock, timeout, [&] { return start_.has_value(); });
  return start_;
}

void LibraryView::releaseHeld() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [stream, text] : held_) show(stream, text);
  held_.clear();
  holding_ = false;
}

std::string LibraryView::statusText() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = UpdateTracker::Clock::now();
  for (const auto& outcome : tracker_.settle(now)) fmt::print(settings_.out, "{}: {}\n", kProgram, outcome);
  return tracker_.statusText(now);
}

}  // namespace orlix::sim
