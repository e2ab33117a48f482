// The update session of one device: image, worker thread, reply filter, the
// version check and the command channel; and update protocol version 1.
#include "ServerSideOTA.h"

#include <chrono>
#include <cstring>

#include "Diagnostics.h"

namespace orlix::driver::ota {

using misc::print;

namespace {

// HAL status: the transmit buffer is full right now; the send may be retried.
constexpr int32_t kTransmitBufferFull = -35007;
constexpr int kTransmitTries = 100;
constexpr auto kTransmitRetryDelay = std::chrono::microseconds(100);

constexpr uint32_t kApiIndexReply = 9;
constexpr int32_t kVersionReplyTimeoutMs = 1000;

}  // namespace

OTAFlasher::OTAFlasher(uint8_t bus, uint32_t canId) : bus(bus), canId(canId) {}

OTAFlasher::~OTAFlasher() { abortOTA(); }

void OTAFlasher::handleMessage(const OrlixCore_CANMessage& frame) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!running) return;
  if (((frame.messageID >> 6) & 0x1F) != kApiIndexReply) return;
  if (frame.bus != bus) return;
  if ((frame.messageID & 0x1FFF003F) != canId) return;
  responses.overpush(frame);
}

void OTAFlasher::setRunning(bool value) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  running = value;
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
  state = OTAState::Running;
  worker = std::thread(&OTAFlasher::run, this);
}

void OTAFlasher::abortOTA() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (running) {
      sendOTACommandV1(3);
      responses.interrupt();
      running = false;
    }
  }
  if (worker.joinable()) worker.join();
  image.reset();
  responses.reset();
  std::lock_guard<std::recursive_mutex> guard(lock);
  state = OTAState::Aborted;
}

OTAStatus OTAFlasher::statusOTA() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return OTAStatus{state, written, pctProgress, speed};
}

void OTAFlasher::run() {
  print(stdout, "[orlix-kestrix] Begin OTA fw update for devtype {} devid {}\n",
        (canId >> 24) & 0x1F, canId & 0x3F);
  responses.reset();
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
    const uint32_t index = static_cast<uint32_t>(reply.data[1]) | reply.data[2] << 8 |
                           reply.data[3] << 16 | static_cast<uint32_t>(reply.data[4]) << 24;
    return kind == 2 && index == 0 ? 1 : -1;
  }
}

void OTAFlasher::sendOTACommandV1(uint8_t command) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  OrlixCore_EnqueueCANMessage(bus, commandId(), &command, 1);
}

int32_t OTAFlasher::sendOTAToDeviceV2(const uint8_t data[8]) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  int32_t status = kTransmitBufferFull;
  for (int attempt = 0; attempt < kTransmitTries; ++attempt) {
    status = OrlixCore_EnqueueCANMessage(bus, commandId(), data, 8);
    if (status != kTransmitBufferFull || attempt + 1 == kTransmitTries) break;
    std::this_thread::sleep_for(kTransmitRetryDelay);
  }
  return status;
}

void OTAFlasher::sendOTACommandV2(v2::Ctrl control) {
  const uint8_t frame[8] = {static_cast<uint8_t>(control), 0, 0, 0, 0, 0, 0, 0};
  sendOTAToDeviceV2(frame);
}

// ---------------------------------------------------------------------------
// Update protocol version 1

int32_t OTAFlasher::otaV1Upload() {
  // Written by the version-1 work.
  return -1;
}

uint8_t OTAFlasher::recvOTAStatus(int32_t) { return 255; }

uint8_t OTAFlasher::recvOTADataV1(uint32_t&, int32_t) { return 255; }

}  // namespace orlix::driver::ota
