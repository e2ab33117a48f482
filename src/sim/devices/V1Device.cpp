#include "simdevices/V1Device.h"

namespace orlix::sim {

namespace {

// Commands: byte 0 of a one-byte command frame.
constexpr uint8_t kStart = 1;
constexpr uint8_t kAdvance = 2;
constexpr uint8_t kCancel = 3;

}  // namespace

V1Device::V1Device(uint32_t canId) : SimDevice(canId) {}

void V1Device::refuseDataFrame(unsigned frame) {
  std::lock_guard<std::mutex> guard(mutex_);
  refused_.insert(frame);
}

void V1Device::loseDataFrame(unsigned frame) {
  std::lock_guard<std::mutex> guard(mutex_);
  lost_.insert(frame);
}

void V1Device::loseDataReply(unsigned frame) {
  std::lock_guard<std::mutex> guard(mutex_);
  lostReplies_.insert(frame);
}

void V1Device::fallSilentAtDataFrame(unsigned frame) {
  std::lock_guard<std::mutex> guard(mutex_);
  silentFrom_ = frame;
}

void V1Device::reportAfterReboot(uint8_t status) {
  std::lock_guard<std::mutex> guard(mutex_);
  rebootStatus_ = status;
}

void V1Device::keepAcknowledgingReboot() {
  std::lock_guard<std::mutex> guard(mutex_);
  staysInOldFirmware_ = true;
}

std::string V1Device::image() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return image_;
}

unsigned V1Device::completedUpdates() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return completed_;
}

size_t V1Device::bytesReceiving() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return phase_ == Phase::Idle ? 0 : receiving_.size();
}

int32_t V1Device::onCommand(const uint8_t* data, uint8_t size) {
  if (silent_) return 0;
  // The status query, and anything that is not a one-byte command (the
  // version query of newer hosts among them), only asks for the status frame.
  const uint8_t command = size == 1 ? data[0] : 0;
  switch (command) {
    case kStart:
      phase_ = Phase::Receiving;
      receiving_.clear();
      dataFrames_ = 0;
      answer(kAcknowledged);
      break;
    case kAdvance:
      advance();
      break;
    case kCancel:
      dropUpdate();
      answer(kAcknowledged);
      break;
    default:
      answer(kAcknowledged);
      break;
  }
  return 0;
}

int32_t V1Device::onData(const uint8_t* data, uint8_t size) {
  if (silent_) return 0;
  if (phase_ != Phase::Receiving) {
    answer(kError);
    return 0;
  }
  const unsigned frame = dataFrames_++;
  if (frame >= silentFrom_) {
    silent_ = true;
    return 0;
  }
  if (lost_.count(frame) != 0) return 0;
  if (refused_.count(frame) != 0) {
    answer(kError);
    dropUpdate();
    return 0;
  }
  receiving_.append(reinterpret_cast<const char*>(data), size);
  if (lostReplies_.count(frame) == 0) answer(kAcknowledged);
  return 0;
}

void V1Device::advance() {
  switch (phase_) {
    case Phase::Idle:
      answer(kError);
      break;
    case Phase::Receiving:
      phase_ = Phase::Complete;
      answer(kAcknowledged);
      break;
    case Phase::Complete:
      image_ = receiving_;
      phase_ = Phase::Committed;
      answer(kAcknowledged);
      break;
    case Phase::Committed:
      reboot();
      break;
  }
}

void V1Device::reboot() {
  if (staysInOldFirmware_) {
    for (int i = 0; i < kStuckAcknowledgements; ++i) answer(kAcknowledged);
    return;
  }
  // The old firmware acknowledges the command; the new one then reports.
  answer(kAcknowledged);
  dropUpdate();
  if (rebootStatus_ == kRebootedOk || rebootStatus_ == kRebootedOkAlt) ++completed_;
  answer(rebootStatus_);
}

void V1Device::dropUpdate() {
  phase_ = Phase::Idle;
  receiving_.clear();
}

void V1Device::answer(uint8_t status) {
  const auto index = static_cast<uint32_t>(receiving_.size());
  const uint8_t frame[8] = {status,
                            static_cast<uint8_t>(index),
                            static_cast<uint8_t>(index >> 8),
                            static_cast<uint8_t>(index >> 16),
                            static_cast<uint8_t>(index >> 24),
                            0,
                            0,
                            0};
  reply(frame, sizeof frame);
}

}  // namespace orlix::sim
