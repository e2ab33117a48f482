// Update protocol version 2: frames, exchanges and the chunked upload.
#include "ServerSideOTA.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "ByteOrder.h"
#include "Diagnostics.h"
#include "HalLink.h"
#include "UpdateWaits.h"

namespace {

// Entry i: nibble i in the top four bits of a zero register, shifted through
// four MSB-first steps of the polynomial 0x04C11DB7.
constexpr uint32_t crc32_mpeg2_table[16] = {
    0x00000000, 0x04C11DB7, 0x09823B6E, 0x0D4326D9, 0x130476DC, 0x17C56B6B,
    0x1A864DB2, 0x1E475005, 0x2608EDB8, 0x22C9F00F, 0x2F8AD6D6, 0x2B4BCB61,
    0x350C9B64, 0x31CD86D3, 0x3C8EA00A, 0x384FBDBD,
};

}  // namespace

uint32_t crc32_mpeg2(uint32_t crc, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    crc = (crc << 4) ^ crc32_mpeg2_table[crc >> 28];
    crc = (crc << 4) ^ crc32_mpeg2_table[crc >> 28];
  }
  return crc;
}

namespace orlix::driver::ota {

using misc::print;
using Clock = std::chrono::steady_clock;

namespace {

// Results of recvOTADataV2 besides 0.
constexpr int32_t kReplyInterrupted = 254;
constexpr int32_t kReplyTimedOut = 255;

constexpr uint16_t kFirmwareSlot = 0;
constexpr int32_t kCancelReplyTimeoutMs = updateWaitMs(100);
constexpr int32_t kReplyTimeoutMs = updateWaitMs(1000);
constexpr int32_t kFinishReplyTimeoutMs = updateWaitMs(5000);
constexpr auto kDfuRebootPause = updatePause(std::chrono::milliseconds(500));
constexpr auto kRebootPause = updatePause(std::chrono::milliseconds(500));
// Lets the device take in the last data frame before it is asked for the CRC.
constexpr auto kChunkSettlePause = updatePause(std::chrono::milliseconds(1));

constexpr int32_t kVerifyAttempts = 100;
constexpr int32_t kVerifyWaitMs = updateWaitMs(10);
constexpr int32_t kChunkCommandWaitMs = updateWaitMs(50);
constexpr int32_t kCommitTries = 500;
constexpr int32_t kClearTries = 200;
constexpr auto kClearPatience = std::chrono::milliseconds(kClearTries * kChunkCommandWaitMs);

constexpr int kTellAttempts = 5;
constexpr int32_t kTellWaitMs = updateWaitMs(1000);
constexpr int32_t kTellDrainWaitMs = updateWaitMs(10);
constexpr uint32_t kTellFailed = 0xFFFFFFFF;

constexpr uint32_t kCrcPreset = 0xFFFFFFFF;
// The device's chunk size is taken with this bit cleared.
constexpr uint32_t kChunkSizeIgnoredBit = 0x8;
constexpr uint32_t kMinHalvedChunkSize = 8;

// Data frames carry no position: the device places each one right after the
// previous one, whole. A chunk that ends inside a frame would put the frame's
// zero fill into the middle of the device's image, so chunks are kept to whole
// frames; only the image's last frame carries fill.
constexpr uint32_t wholeFrames(uint32_t size) { return size & ~uint32_t{7}; }
constexpr int32_t kFailuresBeforeHalving = 2;
constexpr int32_t kMaxFailuresAtMinimum = 20;
constexpr int32_t kCommitsBeforeGrowth = 4;

// A device refuses with this code when the chunk's CRC did not match, and
// when it could not discard the chunk yet.
constexpr int32_t kCrcMismatch = -static_cast<int32_t>(v2::Nack::ChunkCrcMismatch);
// A refusal with code 0 cannot be told from success once negated; it is
// reported as the unknown payload-layer error instead.
constexpr int32_t kNackZero = -static_cast<int32_t>(v2::Nack::UnknownPayloadError);

constexpr uint8_t index_of(v2::Reply reply) { return static_cast<uint8_t>(reply); }

void sendSlotCommand(OTAFlasher& session, v2::Ctrl ctrl, uint16_t slot) {
  const uint8_t frame[8] = {static_cast<uint8_t>(ctrl), static_cast<uint8_t>(slot & 0xFF),
                            static_cast<uint8_t>(slot >> 8), 0, 0, 0, 0, 0};
  session.sendOTAToDeviceV2(frame);
}

// Sends frame and waits for the expected acknowledge, sending it again after
// every wait that brought no reply or an unrelated one.
int32_t exchange(OTAFlasher& session, const uint8_t frame[8], v2::Ack expected, int32_t attempts,
                 int32_t waitMs) {
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    session.sendOTAToDeviceV2(frame);
    uint8_t reply[8] = {};
    const int32_t received = session.recvOTADataV2(reply, waitMs);
    if (received == kReplyInterrupted) return v2::kExchangeInterrupted;
    if (received != 0) continue;
    if (reply[0] == index_of(v2::Reply::Ack) && reply[1] == static_cast<uint8_t>(expected)) {
      return static_cast<int32_t>(expected);
    }
    if (reply[0] == index_of(v2::Reply::Nack)) {
      return reply[1] == 0 ? kNackZero : -static_cast<int32_t>(reply[1]);
    }
  }
  return v2::kExchangeTimedOut;
}

// Waits for a reply of the given kind. A missing reply (time-out or abort)
// fails without a message; a reply of another kind is printed.
bool awaitReply(OTAFlasher& session, v2::Reply expected, uint8_t reply[8], int32_t timeoutMs) {
  if (session.recvOTADataV2(reply, timeoutMs) != 0) return false;
  if (reply[0] == index_of(expected)) return true;
  handle_nack(reply[0], reply[1]);
  return false;
}

bool awaitStat(OTAFlasher& session, SlotStat& stat) {
  uint8_t reply[8] = {};
  if (!awaitReply(session, v2::Reply::Stat, reply, kReplyTimeoutMs)) return false;
  stat = decode_stat(reply);
  return true;
}

// Restarts the device into DFU mode and checks that the slot can be written there.
bool enterDfuMode(OTAFlasher& session) {
  print(stdout, "[orlix-kestrix] Rebooting device to DFU mode\n");
  session.sendSysctlCommandV2(v2::Sysctl::RebootToDfu);
  std::this_thread::sleep_for(kDfuRebootPause);

  print(stdout, "[orlix-kestrix] Check device is in DFU mode\n");
  session.sendOTACommandV2(v2::Ctrl::DfuStatus);
  uint8_t reply[8] = {};
  if (!awaitReply(session, v2::Reply::DfuStatus, reply, kReplyTimeoutMs)) return false;
  if ((reply[1] & 0x01) == 0) {
    print(stderr, "[orlix-kestrix] Device did not switch to DFU mode!\n");
    return false;
  }

  print(stdout, "[orlix-kestrix] Ensure firmware is writeable\n");
  session.sendStatCommandV2(kFirmwareSlot);
  SlotStat stat{};
  if (!awaitStat(session, stat)) return false;
  if (!stat.writeable) {
    print(stderr, "[orlix-kestrix] Firmware slot is not writeable despite being in DFU mode!\n");
    return false;
  }
  return true;
}

// Makes sure the firmware slot holds a runnable image and can be written,
// switching the device to DFU mode when only that mode allows writing.
bool prepareSlot(OTAFlasher& session) {
  session.sendStatCommandV2(kFirmwareSlot);
  print(stdout, "[orlix-kestrix] Stat firmware upload slot.\n");
  SlotStat stat{};
  if (!awaitStat(session, stat)) return false;
  if (!(stat.executable && stat.exists)) {
    print(stderr, "[orlix-kestrix] Firmware is not executable or does not exist!!!\n");
    return false;
  }
  if (stat.writeable) return true;
  if (!stat.dfuWriteable) {
    print(stderr, "[orlix-kestrix] Firmware slot is not writeable!\n");
    return false;
  }
  return enterDfuMode(session);
}

// Opens the upload. Returns the chunk size to use, or 0 when the upload could
// not be opened.
uint32_t openUpload(OTAFlasher& session) {
  print(stdout, "[orlix-kestrix] Start new OTAv2 upload.\n");
  session.sendUploadCommandV2(kFirmwareSlot);
  uint8_t reply[8] = {};
  if (!awaitReply(session, v2::Reply::Ack, reply, kReplyTimeoutMs)) return 0;
  if (reply[1] != static_cast<uint8_t>(v2::Ack::UploadReady)) {
    print(stderr, "[orlix-kestrix] Recieved wrong ack code {}\n", static_cast<unsigned>(reply[1]));
    return 0;
  }
  const uint32_t chunkSize = wholeFrames(wire::readLe32(reply + 2) & ~kChunkSizeIgnoredBit);
  if (chunkSize == 0) {
    // Chunks of no bytes would never move through the image.
    print(stderr, "[orlix-kestrix] Device reported chunk size 0, aborting.\n");
    return 0;
  }
  print(stdout, "[orlix-kestrix] Using chunksize {}\n", chunkSize);
  return chunkSize;
}

// A frame the HAL keeps refusing is given up: the chunk's CRC check then fails
// and the chunk is sent again.
void sendDataFrame(uint8_t bus, uint32_t dataId, const uint8_t frame[8],
                   const std::atomic<bool>& interrupted) {
  const int32_t status = sendFrameWithRetries(bus, dataId, frame, 8, interrupted);
  if (status != 0 && !hal::sendMayBeRetried(status)) {
    print(stdout, "HAL_CAN_SendMessage failed with code {}\n", status);
  }
}

// Sends n bytes as 8-byte data frames, the last one filled up with zeros, and
// returns the CRC over the frames exactly as sent. An interrupted update sends
// no more frames; the chunk check that follows sees the interruption.
uint32_t sendChunkData(uint8_t bus, uint32_t dataId, const uint8_t* chunk, uint32_t n,
                       const std::atomic<bool>& interrupted) {
  uint32_t crc = kCrcPreset;
  for (uint32_t position = 0; position < n && !interrupted; position += 8) {
    uint8_t frame[8] = {};
    std::memcpy(frame, chunk + position, std::min<uint32_t>(8, n - position));
    crc = crc32_mpeg2(crc, frame, sizeof frame);
    sendDataFrame(bus, dataId, frame, interrupted);
  }
  return crc;
}

// Discards the device's copy of a failed chunk. A device that refuses with
// code 16 has not let go of the chunk yet and is asked again, for as long as
// one exchange may wait for its answer in all; a device that never lets go
// fails the upload.
bool clearChunk(OTAFlasher& session) {
  const Clock::time_point deadline = Clock::now() + kClearPatience;
  int32_t cleared;
  do {
    cleared = session.sendChunkCommandV2(v2::Ctrl::ClearChunk, v2::Ack::ChunkCleared, kClearTries);
  } while (cleared == kCrcMismatch && Clock::now() < deadline);
  if (cleared >= 0) return true;
  print(stdout, "[orlix-kestrix] Can't clear chunk and get a consistent state, aborting.\n");
  handle_error(cleared);
  return false;
}

}  // namespace

SlotStat decode_stat(const uint8_t* reply) {
  const uint8_t flags = reply[3];
  SlotStat stat{};
  stat.index = reply[0];
  stat.info16 = static_cast<uint16_t>(reply[1] | reply[2] << 8);
  stat.exists = flags & 0x01;
  stat.flag1 = flags & 0x02;
  stat.writeable = flags & 0x04;
  stat.executable = flags & 0x08;
  stat.flagsHigh = static_cast<uint8_t>(flags >> 4);
  stat.dfuWriteable = flags & 0x80;
  stat.info24 = static_cast<uint32_t>(reply[5]) | static_cast<uint32_t>(reply[6]) << 8 |
                static_cast<uint32_t>(reply[7]) << 16;
  return stat;
}

void OTAFlasher::sendStatCommandV2(uint16_t slot) { sendSlotCommand(*this, v2::Ctrl::Stat, slot); }

void OTAFlasher::sendUploadCommandV2(uint16_t slot) {
  sendSlotCommand(*this, v2::Ctrl::Upload, slot);
}

void OTAFlasher::sendSysctlCommandV2(v2::Sysctl code) {
  const uint8_t frame[8] = {static_cast<uint8_t>(v2::Ctrl::SystemControl),
                            static_cast<uint8_t>(code), 0, 0, 0, 0, 0, 0};
  sendOTAToDeviceV2(frame);
}

int32_t OTAFlasher::sendVerifyChunkCommandV2(uint32_t crc) {
  const uint8_t frame[8] = {static_cast<uint8_t>(v2::Ctrl::VerifyChunk),
                            static_cast<uint8_t>(crc),
                            static_cast<uint8_t>(crc >> 8),
                            static_cast<uint8_t>(crc >> 16),
                            static_cast<uint8_t>(crc >> 24),
                            0, 0, 0};
  return exchange(*this, frame, v2::Ack::ChunkVerified, kVerifyAttempts, kVerifyWaitMs);
}

int32_t OTAFlasher::sendChunkCommandV2(v2::Ctrl ctrl, v2::Ack expected, int32_t tries) {
  const uint8_t frame[8] = {static_cast<uint8_t>(ctrl), 0, 0, 0, 0, 0, 0, 0};
  return exchange(*this, frame, expected, tries, kChunkCommandWaitMs);
}

int32_t OTAFlasher::recvOTADataV2(uint8_t out[8], int32_t timeoutMs) {
  for (;;) {
    OrlixCore_CANMessage frame;
    const int32_t popped = responses.pop(frame, timeoutMs);
    if (popped == -1) return kReplyInterrupted;
    if (popped != 0) return kReplyTimedOut;
    if (frame.dataSize < 8) continue;
    std::memcpy(out, frame.data, 8);
    return 0;
  }
}

uint32_t OTAFlasher::handleTellV2() {
  int requests = 0;
  for (int attempt = 0; attempt < kTellAttempts; ++attempt) {
    sendOTACommandV2(v2::Ctrl::Tell);
    ++requests;
    uint8_t reply[8] = {};
    const int32_t received = recvOTADataV2(reply, kTellWaitMs);
    if (received == kReplyInterrupted) {
      handle_error(v2::kExchangeInterrupted);
      return kTellFailed;
    }
    if (received != 0 || reply[0] == index_of(v2::Reply::Ack)) continue;
    if (reply[0] == index_of(v2::Reply::Nack)) {
      handle_nack(reply[0], reply[1]);
      return kTellFailed;
    }
    if (reply[0] == index_of(v2::Reply::Tell)) {
      const uint32_t told = wire::readLe32(reply + 1);
      // Each request sent may still be answered; those late answers must not
      // meet the next exchange.
      for (int i = 0; i < requests; ++i) {
        uint8_t late[8];
        recvOTADataV2(late, kTellDrainWaitMs);
      }
      return told;
    }
    print(stderr, "[orlix-kestrix] Unexpected message index {}!\n", static_cast<unsigned>(reply[0]));
    return kTellFailed;
  }
  print(stderr, "[orlix-kestrix] OTA timed out waiting on packet recv!\n");
  return kTellFailed;
}

int32_t OTAFlasher::otaV2Upload() {
  const Clock::time_point start = Clock::now();

  sendOTACommandV2(v2::Ctrl::Cancel);
  print(stdout, "[orlix-kestrix] Cancel last OTA operation.\n");
  uint8_t reply[8] = {};
  // Whatever the device says to the cancel is of no interest.
  recvOTADataV2(reply, kCancelReplyTimeoutMs);

  if (!prepareSlot(*this)) return -1;
  const uint32_t maxChunkSize = openUpload(*this);
  if (maxChunkSize == 0) return -1;

  Clock::time_point lastCommit = start;
  if (!sendImageV2(maxChunkSize, lastCommit)) return -1;

  print(stdout,
        "[orlix-kestrix] FW successfully transmitted (total time: {} s). Telling device it's "
        "done.\n",
        std::chrono::duration_cast<std::chrono::seconds>(lastCommit - start).count());
  // The device acknowledges the finished image with any code, so an
  // acknowledge still owed to an earlier command would be taken for it: a
  // commit asked for again because its answer was slow is answered twice.
  settleReplies(kChunkCommandWaitMs);
  sendOTACommandV2(v2::Ctrl::Finish);
  if (!awaitReply(*this, v2::Reply::Ack, reply, kFinishReplyTimeoutMs)) return -1;

  print(stdout, "[orlix-kestrix] Commit successful, telling device to reboot.\n");
  std::this_thread::sleep_for(kRebootPause);
  sendSysctlCommandV2(v2::Sysctl::Reboot);

  std::lock_guard<std::recursive_mutex> guard(lock);
  running = false;
  state = OTAState::Succeeded;
  print(stdout, "[orlix-kestrix] Firmware uploaded finished.\n");
  responses.reset();
  image.reset();
  return 0;
}

bool OTAFlasher::sendImageV2(uint32_t maxChunkSize, Clock::time_point& lastCommit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(image->data());
  uint64_t offset = 0;
  uint32_t chunkSize = maxChunkSize;
  int32_t failures = 0;
  int32_t successes = 0;
  Clock::time_point intervalStart = lastCommit;

  while (offset < imageSize) {
    const uint64_t end = std::min<uint64_t>(offset + chunkSize, imageSize);
    const auto n = static_cast<uint32_t>(end - offset);
    const uint32_t crc = sendChunkData(bus, dataId(), bytes + offset, n, interrupted);
    std::this_thread::sleep_for(kChunkSettlePause);
    // Replies left over from earlier exchanges would be taken for the verdict.
    responses.clear();
    uint32_t nextChunkSize = chunkSize;

    const int32_t verified = sendVerifyChunkCommandV2(crc);
    if (verified >= 0) {
      const int32_t committed =
          sendChunkCommandV2(v2::Ctrl::CommitChunk, v2::Ack::ChunkCommitted, kCommitTries);
      if (committed < 0) {
        print(stdout, "[orlix-kestrix] Commit failure!\n");
        handle_error(committed);
        return false;
      }
      failures = 0;
      if (++successes == kCommitsBeforeGrowth) {
        nextChunkSize = static_cast<uint32_t>(
            std::min<uint64_t>(2 * static_cast<uint64_t>(chunkSize), maxChunkSize));
        successes = 0;
      }

      lastCommit = Clock::now();
      const double seconds = std::chrono::duration<double>(lastCommit - intervalStart).count();
      const double chunkSpeed = n / seconds;
      const float percent = static_cast<float>(end) * 100.0f / static_cast<float>(imageSize);
      {
        std::lock_guard<std::recursive_mutex> guard(lock);
        written = static_cast<uint32_t>(end);
        speed = chunkSpeed;
        pctProgress = percent;
      }
      print(stdout, "[orlix-kestrix] Uploaded {}/{} bytes ({:.2f}%) ({:.2f} bytes/s)\n", end,
            imageSize, static_cast<double>(percent), chunkSpeed);
      intervalStart = lastCommit;

      offset += chunkSize;
      chunkSize = nextChunkSize;
    } else if (verified == kCrcMismatch) {
      print(stdout, "[orlix-kestrix] failed to upload fw[{}..{}], retrying...\n", offset, end);
      ++failures;
      successes = 0;
      if (failures >= kFailuresBeforeHalving) {
        if (chunkSize > kMinHalvedChunkSize) {
          chunkSize = wholeFrames(chunkSize / 2);
          failures = 0;
        } else if (failures > kMaxFailuresAtMinimum) {
          print(stdout, "[orlix-kestrix] OTA is unable to make progress, aborting.\n");
          return false;
        }
      }
      if (!clearChunk(*this)) return false;
    } else {
      handle_error(verified);
      return false;
    }
  }
  return true;
}

}  // namespace orlix::driver::ota
