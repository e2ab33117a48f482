// The update session of one device: image, worker thread, reply filter, the
// version check and the command channel; and update protocol version 1.
#include "ServerSideOTA.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "Diagnostics.h"
#include "HalLink.h"
#include "TransmitRetry.h"
#include "UpdateWaits.h"

namespace orlix::driver::ota {

using misc::print;

namespace {

constexpr int32_t kVersionReplyTimeoutMs = updateWaitMs(1000);

// What the reply readers return instead of a device status.
constexpr uint8_t kInterrupted = 254;
constexpr uint8_t kTimedOut = 255;

// Version-1 commands (byte 0 of a one-byte command frame).
constexpr uint8_t kV1Start = 1;
constexpr uint8_t kV1Advance = 2;  // image complete, then commit, then reboot
constexpr uint8_t kV1Cancel = 3;
constexpr uint8_t kV1Query = 4;

// Version-1 device statuses (byte 0 of a status frame).
constexpr uint8_t kV1Ack = 2;
constexpr uint8_t kV1Error = 3;
constexpr uint8_t kV1RunningNewFirmware = 1;
constexpr uint8_t kV1RunningNewFirmwareAlt = 16;

constexpr int32_t kV1CommandTimeoutMs = updateWaitMs(100);
constexpr int32_t kV1DataTimeoutMs = updateWaitMs(100);
constexpr int32_t kV1QueryTimeoutMs = updateWaitMs(200);
constexpr int kV1QueryAttempts = 25;
constexpr int32_t kV1AdvanceTimeoutMs = updateWaitMs(5000);
constexpr int32_t kV1RebootWaitMs = updateWaitMs(1000);
constexpr int kV1RebootWaits = 10;
// How long the reply id must stay silent after a version-1 answer before the
// procedure sends its first command.
constexpr int32_t kV1SettleMs = updateWaitMs(50);

// A version-1 device whose byte count no longer matches what was sent.
void reportHeldBytes(uint32_t held, uint32_t sent) {
  print(stderr, "[orlix-kestrix] Device holds {} image bytes where {} were sent, aborting.\n",
        held, sent);
}

}  // namespace

OTAFlasher::OTAFlasher(uint8_t bus, uint32_t canId) : bus(bus), canId(canId) {}

OTAFlasher::~OTAFlasher() { abortOTA(); }

void OTAFlasher::handleMessage(const OrlixCore_CANMessage& frame) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!running) return;
  const uint32_t apiIndex = frame.messageID >> wire::kApiIndexShift;
  if ((apiIndex & wire::kReplyApiIndexCompareMask) != wire::kReplyApiIndex) return;
  if (frame.bus != bus) return;
  if ((frame.messageID & wire::kReplyDeviceMask) != canId) return;
  responses.overpush(frame);
}

void OTAFlasher::setRunning(bool value) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  running = value;
  if (value) interrupted = false;
}

void OTAFlasher::startOTA(std::string newImage) {
  // Before taking the lock: the abort joins the previous worker, which takes
  // the lock on its way out.
  abortOTA();
  std::lock_guard<std::recursive_mutex> guard(lock);
  imageSize = static_cast<uint32_t>(newImage.size());
  image = std::make_unique<std::string>(std::move(newImage));
  written = 0;
  speed = 0.0;
  pctProgress = 0.0;
  running = true;
  interrupted = false;
  state = OTAState::Running;
  try {
    worker = std::thread(&OTAFlasher::run, this);
  } catch (const std::system_error& e) {
    // The system refused the thread: no update runs, and the next start may try again.
    print(stderr, "[orlix-kestrix] Could not start the update thread: {}\n", e.what());
    running = false;
    image.reset();
    state = OTAState::Failed;
    throw;
  }
}

bool OTAFlasher::interruptUpdate() {
  interrupted = true;
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!running) return false;
  sendOTACommandV1(kV1Cancel);
  responses.interrupt();
  running = false;
  return true;
}

void OTAFlasher::endAborted() {
  if (worker.joinable()) worker.join();
  image.reset();
  responses.reset();
  std::lock_guard<std::recursive_mutex> guard(lock);
  state = OTAState::Aborted;
}

void OTAFlasher::abortOTA() {
  interruptUpdate();
  endAborted();
}

void OTAFlasher::abortIfRunning() {
  if (interruptUpdate()) {
    endAborted();
  } else if (worker.joinable()) {
    // The update has ended on its own; its thread may still be on its way out.
    worker.join();
  }
}

OTAStatus OTAFlasher::statusOTA() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return OTAStatus{state, written, pctProgress, speed};
}

void OTAFlasher::run() {
  print(stdout, "[orlix-kestrix] Begin OTA fw update for devtype {} devid {}\n",
        wire::deviceTypeOf(canId), canId & wire::kDeviceNumberMask);
  {
    // Frames left over from earlier go. An abort that came before this thread
    // got here has already interrupted the queue: clearing that mark would
    // leave the abort waiting out the whole version check.
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (running) responses.reset();
  }
  print(stdout, "[orlix-kestrix] Check OTA protocol version...\n");
  const int32_t version = checkVersion();
  int32_t result = -1;
  if (version == 1) {
    result = otaV1Upload();
  } else if (version == 2) {
    result = otaV2Upload();
  } else if (version == -1) {
    print(stderr, "[orlix-kestrix] Could not fetch OTA version from device. Is it connected?\n");
  } else {
    print(stderr, "[orlix-kestrix] OTA version check failed: recv: version {} is not supported!\n",
          version);
  }
  if (result >= 0) return;

  std::lock_guard<std::recursive_mutex> guard(lock);
  print(stderr, "[orlix-kestrix] OTA aborted due to received error response or interrupt.\n");
  running = false;
  image.reset();
  if (state != OTAState::Aborted) state = OTAState::Failed;
}

int32_t OTAFlasher::checkVersion() {
  sendOTACommandV2(v2::Ctrl::Version);
  for (;;) {
    OrlixCore_CANMessage reply;
    if (responses.pop(reply, kVersionReplyTimeoutMs) != 0) return -1;
    if (reply.dataSize < 5) continue;
    const uint8_t kind = reply.data[0];
    if (kind == 0) return reply.data[1];
    // A version-1 device answers the query with its status frame: status 2, index 0.
    if (kind == kV1Ack && wire::readLe32(reply.data + 1) == 0) {
      // A version-1 status frame carries nothing that ties it to what it
      // answers, and the acknowledgement of an earlier cancel or start has the
      // very form of the version answer: what the device still owed a
      // replaced update goes before the first command.
      settleReplies(kV1SettleMs);
      return 1;
    }
    // Anything else answers an earlier command: a device may still acknowledge
    // what an update replaced by this one sent (its last data frame, its chunk
    // check, the abort's cancel) after the queue was cleared.
  }
}

// Where a late or repeated reply would read as the answer to the next
// command: the device answers in order, so everything it still owed comes
// before that command's answer. Whatever arrives until the reply id falls
// silent is dropped, and the next command then gets its own reply.
void OTAFlasher::settleReplies(int32_t quietMs) {
  OrlixCore_CANMessage reply;
  while (responses.pop(reply, quietMs) == 0) {
  }
}

void OTAFlasher::sendOTACommandV1(uint8_t command) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // One try always: an abort's own cancel is sent once the update is
  // interrupted, and must not hold the abort up while the bus is off.
  if (hal::sendMayBeRetried(OrlixCore_EnqueueCANMessage(bus, commandId(), &command, 1))) {
    sendFrameWithRetries(bus, commandId(), &command, 1, interrupted);
  }
}

int32_t sendFrameWithRetries(uint8_t bus, uint32_t id, const uint8_t* data, uint8_t size,
                             const std::atomic<bool>& interrupted) {
  if (interrupted) return hal::kSendQueueFull;
  return sendWhileQueueFull([&] { return OrlixCore_EnqueueCANMessage(bus, id, data, size); },
                            [&] { return interrupted.load(); });
}

int32_t OTAFlasher::sendOTAToDeviceV2(const uint8_t data[8]) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return sendFrameWithRetries(bus, commandId(), data, 8, interrupted);
}

void OTAFlasher::sendOTACommandV2(v2::Ctrl control) {
  const uint8_t frame[8] = {static_cast<uint8_t>(control), 0, 0, 0, 0, 0, 0, 0};
  sendOTAToDeviceV2(frame);
}

// ---------------------------------------------------------------------------
// Update protocol version 1

int32_t OTAFlasher::otaV1Upload() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastAccepted = start;

  print(stdout, "[orlix-kestrix] Cancel last OTA operation.\n");
  sendOTACommandV1(kV1Cancel);
  if (recvOTAStatus(kV1CommandTimeoutMs) != kV1Ack) return -1;

  print(stdout, "[orlix-kestrix] Start new OTA operation.\n");
  sendOTACommandV1(kV1Start);
  if (recvOTAStatus(kV1CommandTimeoutMs) != kV1Ack) return -1;

  // Reused from frame to frame without clearing: the last frame's filler is
  // what the frame before it carried at those positions.
  uint8_t block[8] = {};
  // Whether a data frame's status went missing. Every later decision then
  // rests on statuses that carry nothing tying them to what they answer.
  bool recovered = false;
  while (written < imageSize) {
    const uint32_t count = std::min<uint32_t>(sizeof block, imageSize - written);
    std::memcpy(block, image->data() + written, count);

    for (;;) {
      // An interrupted update sends no more data frames.
      uint8_t status = kInterrupted;
      if (!interrupted) {
        sendFrameWithRetries(bus, dataId(), block, sizeof block, interrupted);
        status = recvOTAStatus(kV1DataTimeoutMs);
      }
      if (status == kV1Error) {
        print(stderr, "[orlix-kestrix] OTA error received in response to fw xmit :(\n");
        return -1;
      }
      if (status == kInterrupted) {
        print(stderr, "[orlix-kestrix] OTA interrupted!\n");
        return -1;
      }
      if (status != kTimedOut) break;
      recovered = true;
      const MissingFrame missing = queryMissingFrame();
      if (missing == MissingFrame::Failed) return -1;
      if (missing == MissingFrame::Arrived) break;
    }

    const Clock::time_point now = Clock::now();
    double frameSpeed;
    double progress;
    const uint32_t sentBefore = written;
    {
      std::lock_guard<std::recursive_mutex> guard(lock);
      speed = sizeof block / std::chrono::duration<double>(now - lastAccepted).count();
      // The share before this frame, in single precision.
      pctProgress = static_cast<float>(sentBefore) * 100.0f / static_cast<float>(imageSize);
      written += sizeof block;
      frameSpeed = speed;
      progress = pctProgress;
    }
    lastAccepted = now;
    if ((sentBefore & 0x3FF) == 0) {
      print(stdout, "[orlix-kestrix] Uploaded {}/{} bytes ({:.2f}%) ({:.2f} bytes/s)\n",
            sentBefore + sizeof block, imageSize, progress, frameSpeed);
    }
  }

  // A transfer in which every frame was answered in turn needs no check; after
  // a recovery the device is asked what it holds before anything is committed.
  if (recovered && !deviceHoldsWhatWasSent()) return -1;

  print(stdout,
        "[orlix-kestrix] FW successfully transmitted (total time: {} s). Telling device it's "
        "done.\n",
        std::chrono::duration_cast<std::chrono::seconds>(lastAccepted - start).count());
  sendOTACommandV1(kV1Advance);
  if (recvOTAStatus(kV1AdvanceTimeoutMs) != kV1Ack) return -1;

  print(stdout, "[orlix-kestrix] Telling device to commit OTA update.\n");
  sendOTACommandV1(kV1Advance);
  if (recvOTAStatus(kV1AdvanceTimeoutMs) != kV1Ack) return -1;

  print(stdout, "[orlix-kestrix] Commit successful, telling device to reboot.\n");
  sendOTACommandV1(kV1Advance);
  // The old firmware may still acknowledge the reboot command; the first other
  // status comes from the rebooted firmware.
  uint8_t rebooted = kTimedOut;
  for (int wait = 0; wait < kV1RebootWaits; ++wait) {
    rebooted = recvOTAStatus(kV1RebootWaitMs);
    if (rebooted != kTimedOut && rebooted != kV1Ack) break;
  }

  std::lock_guard<std::recursive_mutex> guard(lock);
  running = false;
  if (rebooted == kV1RunningNewFirmware || rebooted == kV1RunningNewFirmwareAlt) {
    state = OTAState::Succeeded;
    print(stdout, "[orlix-kestrix] Rebooted firmware reports update success.\n");
  } else {
    state = OTAState::Failed;
    print(stderr, "[orlix-kestrix] Rebooted firmware reports error state {}.\n", rebooted);
  }
  responses.reset();
  image.reset();
  return 0;
}

// The device answers in order and, during an update, its byte count only
// grows: whatever it still owed (the status of a frame that came late, the
// answer to an earlier query) comes before the answer to this query and
// carries a count no higher. So the answers are read until the reply id falls
// silent and the highest count stands. A count that does not yet show the last
// frame sent may be such an earlier status, so the silence awaited then is
// that of a whole query wait: the answer that tells otherwise would come
// within it.
bool OTAFlasher::queryHeldBytes(uint32_t& held) {
  settleReplies(kV1SettleMs);
  for (int attempt = 0; attempt < kV1QueryAttempts; ++attempt) {
    sendOTACommandV1(kV1Query);
    uint32_t index = 0;
    uint8_t status = recvOTADataV1(index, kV1QueryTimeoutMs);
    if (status == kV1Error || status == kInterrupted) return false;
    if (status != kV1Ack) continue;
    held = index;
    for (;;) {
      const int32_t quietMs = held <= written ? kV1QueryTimeoutMs : kV1SettleMs;
      status = recvOTADataV1(index, quietMs);
      if (status == kTimedOut) return true;
      if (status == kV1Error || status == kInterrupted) return false;
      if (status == kV1Ack) held = std::max(held, index);
    }
  }
  print(stderr, "[orlix-kestrix] OTA full timeout after {} query attempts, aborting.\n",
        kV1QueryAttempts);
  return false;
}

// The status of a data frame went missing: the device's byte count tells
// whether the frame arrived. Any count but those two means the device's image
// no longer matches what was sent (a frame taken twice, or one it lacks), and
// going on would commit a corrupt image.
OTAFlasher::MissingFrame OTAFlasher::queryMissingFrame() {
  uint32_t held = 0;
  if (!queryHeldBytes(held)) return MissingFrame::Failed;
  if (held == written) return MissingFrame::Resend;
  if (held == written + 8) return MissingFrame::Arrived;
  reportHeldBytes(held, written + 8);
  return MissingFrame::Failed;
}

bool OTAFlasher::deviceHoldsWhatWasSent() {
  uint32_t held = 0;
  if (!queryHeldBytes(held)) return false;
  if (held == written) return true;
  reportHeldBytes(held, written);
  return false;
}

uint8_t OTAFlasher::recvOTAStatus(int32_t timeoutMs) {
  OrlixCore_CANMessage reply;
  const int32_t result = responses.pop(reply, timeoutMs);
  if (result == -1) return kInterrupted;
  if (result == -2) return kTimedOut;
  return reply.data[0];
}

uint8_t OTAFlasher::recvOTADataV1(uint32_t& index, int32_t timeoutMs) {
  for (;;) {
    OrlixCore_CANMessage reply;
    const int32_t result = responses.pop(reply, timeoutMs);
    if (result == -1) return kInterrupted;
    if (result == -2) return kTimedOut;
    if (reply.dataSize < 5) continue;  // carries no index
    index = wire::readLe32(reply.data + 1);
    return reply.data[0];
  }
}

}  // namespace orlix::driver::ota
