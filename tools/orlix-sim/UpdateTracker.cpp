#include "UpdateTracker.h"

#include <fmt/format.h>

#include <cinttypes>
#include <cstdio>

#include "RateText.h"
#include "WireProtocol.h"

namespace orlix::sim {

namespace {

using orlix::tools::rateText;

constexpr char kPrefix[] = "[orlix-kestrix] ";

// The library's line without its prefix, or nothing when it has none.
std::optional<std::string> message(const std::string& line) {
  const std::string prefix = kPrefix;
  if (line.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return line.substr(prefix.size());
}

bool startsWith(const std::string& text, const char* start) {
  return text.rfind(start, 0) == 0;
}

// Lines that end an update, as the library prints them.
bool endsInSuccess(const std::string& text) {
  return text == "Rebooted firmware reports update success." ||
         text == "Firmware uploaded finished.";
}
bool endsInFailure(const std::string& text) {
  return text == "OTA aborted due to received error response or interrupt." ||
         startsWith(text, "Rebooted firmware reports error state ");
}

// Phase lines of a running update: neither progress nor a reason for a failure.
bool isPhase(const std::string& text) {
  for (const char* phase :
       {"Check OTA protocol version", "Rebooting device to DFU mode", "Check device is in DFU",
        "Ensure firmware is writeable", "Stat firmware upload slot", "Start new OTA",
        "Using chunksize", "FW successfully transmitted", "Telling device to commit",
        "Commit successful", "Cancel last OTA operation", "Begin OTA fw update"}) {
    if (startsWith(text, phase)) return true;
  }
  return false;
}

}  // namespace

UpdateTracker::UpdateTracker(CompletedUpdates completedUpdates)
    : completedUpdates_(std::move(completedUpdates)) {}

std::map<uint32_t, UpdateTracker::Update>::iterator UpdateTracker::endedOne(bool succeeded) {
  auto found = running_.end();
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    const std::optional<unsigned> now = completedUpdates_ ? completedUpdates_(it->first) : std::nullopt;
    const bool pointsHere = succeeded ? (now && it->second.completedAtBegin && *now > *it->second.completedAtBegin)
                                      : !it->second.completedAtBegin;
    if (!pointsHere) continue;
    if (found != running_.end()) return running_.end();
    found = it;
  }
  return found;
}

UpdateTracker::Update* UpdateTracker::soleUpdate() {
  return running_.size() == 1 ? &running_.begin()->second : nullptr;
}

UpdateTracker::Reading UpdateTracker::read(const std::string& line, Clock::time_point now) {
  Reading reading;
  const auto text = message(line);
  if (!text) return reading;

  unsigned type = 0, number = 0;
  if (std::sscanf(text->c_str(), "Begin OTA fw update for devtype %u devid %u", &type, &number) == 2) {
    // A new start for a device replaces its running update.
    const uint32_t canId = wire::deviceBaseId(type, number);
    Update update;
    update.begun = now;
    update.reportedAt = now;
    if (completedUpdates_) update.completedAtBegin = completedUpdates_(canId);
    running_[canId] = update;
    return reading;
  }
  uint64_t bytes = 0, size = 0;
  if (std::sscanf(text->c_str(), "Uploaded %" SCNu64 "/%" SCNu64 " bytes", &bytes, &size) == 2) {
    reading.progress = true;
    if (Update* update = soleUpdate()) {
      update->bytes = bytes;
      update->size = size;
    }
    return reading;
  }
  const bool succeeded = endsInSuccess(*text);
  if (succeeded || endsInFailure(*text)) {
    if (running_.empty()) return reading;
    if (running_.size() > 1) {
      pending_.push_back(PendingEnd{succeeded, *text,
                                    succeeded || lastReason_.empty() ? *text : lastReason_, now});
      reading.outcomes = settle(now);
      return reading;
    }
    const auto sole = running_.begin();
    const std::string reason = sole->second.reason.empty() ? *text : sole->second.reason;
    reading.outcomes.push_back(end(sole->first, sole->second, succeeded, now, reason));
    running_.erase(sole);
    return reading;
  }
  if (!isPhase(*text)) {
    lastReason_ = *text;
    if (Update* update = soleUpdate()) update->reason = *text;
  }
  return reading;
}

std::vector<std::string> UpdateTracker::settle(Clock::time_point now) {
  constexpr auto kDeviceShowsItWithin = std::chrono::seconds(5);
  std::vector<std::string> outcomes;
  for (auto pending = pending_.begin(); pending != pending_.end();) {
    if (const auto ended = endedOne(pending->succeeded); ended != running_.end()) {
      outcomes.push_back(end(ended->first, ended->second, pending->succeeded, pending->at, pending->reason));
      running_.erase(ended);
    } else if (now - pending->at >= kDeviceShowsItWithin) {
      std::string devices;
      for (const auto& [canId, update] : running_) {
        devices += fmt::format("{}0x{:08X}", devices.empty() ? "" : ", ", canId);
      }
      outcomes.push_back(fmt::format("an update {} (one of {}): {}",
                                     pending->succeeded ? "succeeded" : "failed", devices, pending->text));
    } else {
      ++pending;
      continue;
    }
    pending = pending_.erase(pending);
  }
  return outcomes;
}

std::string UpdateTracker::end(uint32_t canId, const Update& update, bool succeeded,
                               Clock::time_point now, const std::string& reason) const {
  const double seconds = std::chrono::duration<double>(now - update.begun).count();
  // The mean over the whole update, as orlix-flash reports it.
  const double meanRate = seconds > 0 ? static_cast<double>(update.bytes) / seconds : 0.0;
  if (succeeded) {
    // Its progress lines were not told apart from another update's.
    if (update.size == 0) return fmt::format("0x{:08X} update succeeded in {:.1f} s", canId, seconds);
    // A success sent the whole image; the last progress line may come before its last bytes.
    const double wholeRate = seconds > 0 ? static_cast<double>(update.size) / seconds : 0.0;
    return fmt::format("0x{:08X} update succeeded: {} bytes in {:.1f} s, {}", canId, update.size,
                       seconds, rateText(wholeRate));
  }
  // The image's size shows in the progress lines only, which a short update never reaches.
  const std::string sent = update.size == 0 ? fmt::format("{} bytes", update.bytes)
                                            : fmt::format("{} of {} bytes", update.bytes, update.size);
  return fmt::format("0x{:08X} update failed: {} sent in {:.1f} s, {}: {}", canId, sent, seconds,
                     rateText(meanRate), reason);
}

std::string UpdateTracker::statusText(Clock::time_point now) {
  std::string text;
  for (auto& [canId, update] : running_) {
    const double seconds = std::chrono::duration<double>(now - update.reportedAt).count();
    const double rate =
        seconds > 0 ? static_cast<double>(update.bytes - update.reportedBytes) / seconds : 0.0;
    // Progress lines are told to an update only while it runs alone.
    const char* phase = update.size == 0 && running_.size() > 1 ? "running"
                        : update.bytes == 0 ? "starting"
                        : update.bytes < update.size ? "sending"
                                                     : "finishing";
    if (!text.empty()) text += " | ";
    text += fmt::format("update 0x{:08X} {}", canId, phase);
    if (update.size != 0) {
      text += fmt::format(" {}/{} bytes, {}", update.bytes, update.size, rateText(rate));
    }
    update.reportedBytes = update.bytes;
    update.reportedAt = now;
  }
  return text;
}

}  // namespace orlix::sim
