#include "simdevices/V2Device.h"

#include <algorithm>

namespace orlix::sim {

namespace {

// Reply index: byte 0 of a reply frame.
constexpr uint8_t kReplyVersion = 0;
constexpr uint8_t kReplyStat = 1;
constexpr uint8_t kReplyDfuStatus = 7;
constexpr uint8_t kReplyAck = 16;
constexpr uint8_t kReplyNack = 17;
constexpr uint8_t kReplyTell = 22;

constexpr uint8_t kProtocolVersion = 2;

// Acknowledge codes.
constexpr uint8_t kAckUploadReady = 1;
constexpr uint8_t kAckChunkVerified = 2;
constexpr uint8_t kAckChunkCommitted = 3;
constexpr uint8_t kAckChunkCleared = 4;

// Negative acknowledge codes.
constexpr uint8_t kNackInvalidArgument = 0;
constexpr uint8_t kNackInvalidFileIndex = 1;
constexpr uint8_t kNackOperationAborted = 2;
constexpr uint8_t kNackAccessDenied = 4;
constexpr uint8_t kNackChunkCrcMismatch = 16;
constexpr uint8_t kNackChunkCommitFailure = 17;
constexpr uint8_t kNackChunkBufferOverrun = 18;
constexpr uint8_t kNackIncompleteData = 46;

// SystemControl codes.
constexpr uint8_t kSysctlReboot = 0xF5;
constexpr uint8_t kSysctlRebootToDfu = 0xF8;

constexpr uint16_t kFirmwareSlot = 0;
constexpr uint8_t kFrameSize = 8;

// Slot flag bits of a stat reply.
constexpr uint8_t kFlagExists = 0x01;
constexpr uint8_t kFlagWriteable = 0x04;
constexpr uint8_t kFlagExecutable = 0x08;
constexpr uint8_t kFlagDfuWriteable = 0x80;

// CRC-32/MPEG-2 one bit at a time, as a small firmware computes it.
uint32_t crc32Mpeg2(const std::string& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : data) {
    crc ^= static_cast<uint32_t>(static_cast<uint8_t>(c)) << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
  }
  return crc;
}

}  // namespace

V2Device::V2Device(uint32_t canId, V2SlotFlags slot, uint32_t chunkSize)
    : SimDevice(canId), slot_(slot), chunkSize_(chunkSize), uploadAck_(kAckUploadReady) {}

void V2Device::refuseChunkCrc(int chunks) {
  std::lock_guard<std::mutex> lock(mutex_);
  crcRefusalsLeft_ = chunks;
}

void V2Device::refuse(Command command, uint8_t code, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusals_[command] = Refusal{code, times};
}

void V2Device::answerUploadWith(uint8_t ackCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  uploadAck_ = ackCode;
}

void V2Device::silenceFrom(Command command) {
  std::lock_guard<std::mutex> lock(mutex_);
  silenceArmed_ = true;
  silenceFrom_ = command;
}

void V2Device::neverEnterDfu() {
  std::lock_guard<std::mutex> lock(mutex_);
  neverDfu_ = true;
}

void V2Device::lockSlotInDfu() {
  std::lock_guard<std::mutex> lock(mutex_);
  lockedInDfu_ = true;
}

void V2Device::answerTwice(Command command) {
  std::lock_guard<std::mutex> lock(mutex_);
  answeredTwice_.insert(command);
}

std::string V2Device::image() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return image_;
}

int V2Device::completedUpdates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return completedUpdates_;
}

bool V2Device::inDfuMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dfuMode_;
}

size_t V2Device::bytesReceiving() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploadOpen_ ? staged_.size() + chunk_.size() : 0;
}

int32_t V2Device::onCommand(const uint8_t* data, uint8_t size) {
  // Version-2 commands are always 8 bytes; anything else (a version-1
  // command, say) is not meant for this firmware.
  if (size != kFrameSize) return 0;
  const auto command = static_cast<Command>(data[0]);
  if (silenceArmed_ && command == silenceFrom_) silent_ = true;
  if (silent_) return 0;

  auto refusal = refusals_.find(command);
  if (refusal != refusals_.end() && refusal->second.timesLeft > 0) {
    if (refusal->second.timesLeft != kEveryTime) --refusal->second.timesLeft;
    refuseWith(refusal->second.code);
    return 0;
  }
  handle(command, data);
  if (answeredTwice_.count(command) != 0) handle(command, data);
  return 0;
}

int32_t V2Device::onData(const uint8_t* data, uint8_t size) {
  if (silent_ || !uploadOpen_) return 0;
  verdict_ = Verdict::Unchecked;
  justCommitted_ = false;
  if (chunk_.size() + size > chunkSize_) {
    overrun_ = true;
    return 0;
  }
  chunk_.append(reinterpret_cast<const char*>(data), size);
  return 0;
}

void V2Device::handle(Command command, const uint8_t* data) {
  switch (command) {
    case Command::Version: return answer({kReplyVersion, kProtocolVersion});
    case Command::Stat: return onStat(wire::readLe16(data + 1));
    case Command::Upload: return onUpload(wire::readLe16(data + 1));
    case Command::SystemControl: return onSystemControl(data[1]);
    case Command::DfuStatus: return answer({kReplyDfuStatus, static_cast<uint8_t>(dfuMode_)});
    case Command::VerifyChunk: return onVerifyChunk(wire::readLe32(data + 1));
    case Command::CommitChunk: return onCommitChunk();
    case Command::ClearChunk: return onClearChunk();
    case Command::Finish: return onFinish();
    case Command::Cancel: return onCancel();
    case Command::Tell: {
      const auto size = static_cast<uint32_t>(staged_.size());
      return answer({kReplyTell, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                     static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)});
    }
  }
  refuseWith(kNackInvalidArgument);
}

void V2Device::onStat(uint16_t slot) {
  if (slot != kFirmwareSlot) return refuseWith(kNackInvalidFileIndex);
  uint8_t flags = 0;
  if (slot_.exists) flags |= kFlagExists;
  if (slotWriteableNow()) flags |= kFlagWriteable;
  if (slot_.executable) flags |= kFlagExecutable;
  if (slot_.dfuWriteable) flags |= kFlagDfuWriteable;
  // Bytes 5-7: the size of the installed image.
  const auto size = static_cast<uint32_t>(image_.size());
  answer({kReplyStat, 0, 0, flags, 0, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
          static_cast<uint8_t>(size >> 16)});
}

void V2Device::onUpload(uint16_t slot) {
  if (slot != kFirmwareSlot) return refuseWith(kNackInvalidFileIndex);
  if (!slotWriteableNow()) return refuseWith(kNackAccessDenied);
  dropUpload();
  uploadOpen_ = true;
  answer({kReplyAck, uploadAck_, static_cast<uint8_t>(chunkSize_),
          static_cast<uint8_t>(chunkSize_ >> 8), static_cast<uint8_t>(chunkSize_ >> 16),
          static_cast<uint8_t>(chunkSize_ >> 24)});
}

void V2Device::onSystemControl(uint8_t code) {
  // A restart ends whatever upload was open; no reply, the device is gone
  // for a moment.
  if (code == kSysctlReboot) {
    if (finished_) ++completedUpdates_;
    dfuMode_ = false;
    dropUpload();
  } else if (code == kSysctlRebootToDfu) {
    dfuMode_ = !neverDfu_;
    dropUpload();
  } else {
    refuseWith(kNackInvalidArgument);
  }
}

void V2Device::onVerifyChunk(uint32_t crc) {
  if (!uploadOpen_) return refuseWith(kNackOperationAborted);
  // A repeated question about the same buffer gets the same answer.
  if (verdict_ == Verdict::Unchecked) {
    if (overrun_) {
      refusedWith_ = kNackChunkBufferOverrun;
    } else if (crcRefusalsLeft_ > 0) {
      --crcRefusalsLeft_;
      refusedWith_ = kNackChunkCrcMismatch;
    } else if (crc != crc32Mpeg2(chunk_)) {
      refusedWith_ = kNackChunkCrcMismatch;
    } else {
      verdict_ = Verdict::Verified;
    }
    if (verdict_ == Verdict::Unchecked) verdict_ = Verdict::Refused;
  }
  if (verdict_ == Verdict::Verified) return acknowledge(kAckChunkVerified);
  refuseWith(refusedWith_);
}

void V2Device::onCommitChunk() {
  if (!uploadOpen_) return refuseWith(kNackOperationAborted);
  if (justCommitted_) return acknowledge(kAckChunkCommitted);
  if (verdict_ != Verdict::Verified) return refuseWith(kNackChunkCommitFailure);
  staged_ += chunk_;
  discardChunk();
  justCommitted_ = true;
  acknowledge(kAckChunkCommitted);
}

void V2Device::onClearChunk() {
  if (!uploadOpen_) return refuseWith(kNackOperationAborted);
  discardChunk();
  acknowledge(kAckChunkCleared);
}

void V2Device::onFinish() {
  if (!uploadOpen_) return refuseWith(kNackOperationAborted);
  if (!chunk_.empty()) return refuseWith(kNackIncompleteData);
  image_ = staged_;
  dropUpload();
  finished_ = true;
  // The code of this acknowledge carries no meaning; the image is committed.
  acknowledge(kAckChunkCommitted);
}

void V2Device::onCancel() {
  // The updater does not wait for an answer to a cancel, so none is given.
  dropUpload();
}

bool V2Device::slotWriteableNow() const {
  if (!dfuMode_) return slot_.writeable;
  return !lockedInDfu_ && (slot_.writeable || slot_.dfuWriteable);
}

void V2Device::dropUpload() {
  uploadOpen_ = false;
  finished_ = false;
  staged_.clear();
  discardChunk();
}

void V2Device::discardChunk() {
  chunk_.clear();
  overrun_ = false;
  verdict_ = Verdict::Unchecked;
  justCommitted_ = false;
}

void V2Device::answer(std::initializer_list<uint8_t> bytes) {
  uint8_t frame[kFrameSize] = {};
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kFrameSize), frame);
  reply(frame, kFrameSize);
}

void V2Device::acknowledge(uint8_t code) { answer({kReplyAck, code}); }

void V2Device::refuseWith(uint8_t code) { answer({kReplyNack, code}); }

}  // namespace orlix::sim
