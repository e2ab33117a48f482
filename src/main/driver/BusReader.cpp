// The bus reader: the HAL stream of manufacturer 14, read and handed on.
#include "BusReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Diagnostics.h"
#include "PauseGrid.h"
#include "WireProtocol.h"
#include "hal/Threads.h"

namespace orlix::driver {

using misc::print;

namespace {

// The stream session's depth (BusReader::kStreamDepth) holds 250 ms of a
// 1 Mbit/s bus full of 8-byte frames (about 7,600 frames/s), and still 130 ms
// of the shortest frames (about 15,000 frames/s). A pause of the reader (a
// loaded machine, a slow client) that the session cannot hold loses the oldest
// frames before anyone sees them. The robot HAL takes the depth as a 32-bit
// count and names no maximum; a held frame is a 20-byte stream message, so the
// depth costs it 40 kB.

// Frames taken per read. A read that fills the batch may have left frames in
// the session, and the reader reads again at once.
constexpr uint32_t kReadBatch = 24;
constexpr auto kOpenRetryDelay = std::chrono::milliseconds(100);
constexpr auto kPollPeriod = std::chrono::microseconds(500);

// The HAL's 32-bit receive time of a frame, as the host receives it.
uint64_t retimestamp_netcomm_time(uint32_t timestamp) { return timestamp; }

}  // namespace

BusReader::BusReader(const std::atomic<bool>& running, Mirror& mirror, UpdateRegistry& sessions,
                     misc::queue<OrlixCore_CANMessage>& hostQueue)
    : running(running), mirror(mirror), sessions(sessions), host_queue(hostQueue) {}

void BusReader::rearm() { started = false; }

void BusReader::waitForStart() {
  std::unique_lock<std::mutex> lock(start_mutex);
  start_condition.wait(lock, [this] { return started.load(); });
}

void BusReader::can_poller() {
  int32_t status = 0;
  HAL_SetCurrentThreadPriority(1, 30, &status);

  uint32_t session = 0;
  status = 0;
  HAL_CAN_OpenStreamSession(&session, wire::kStreamFilterId, wire::kStreamFilterMask, kStreamDepth,
                            &status);
  bool reported = false;
  while (status != 0) {
    if (!reported) {
      print(stderr, "[OrlixCore] Failed to open stream session, retrying until bus comes online...\n");
      reported = true;
    }
    std::this_thread::sleep_for(kOpenRetryDelay);
    status = 0;
    HAL_CAN_OpenStreamSession(&session, wire::kStreamFilterId, wire::kStreamFilterMask, kStreamDepth,
                              &status);
  }
  {
    std::lock_guard<std::mutex> lock(start_mutex);
    started = true;
  }
  start_condition.notify_all();

  HAL_CANStreamMessage messages[kReadBatch] = {};
  PauseGrid polls(kPollPeriod);
  while (running) {
    uint32_t count = 0;
    status = 0;
    HAL_CAN_ReadStreamSession(session, messages, kReadBatch, &count, &status);
    if (status == 0) {
      const uint32_t taken = std::min(count, kReadBatch);
      mirror.mirrorRead(messages, taken);
      for (uint32_t i = 0; i < taken; ++i) deliver(messages[i]);
    }
    // The session is drained before the reader sleeps, so frames that piled
    // up during a pause leave it at the reader's full speed.
    if (status == 0 && count == kReadBatch) continue;
    polls.pause();
  }
  HAL_CAN_CloseStreamSession(session);
}

// One frame to the session of its device and to the host.
void BusReader::deliver(const HAL_CANStreamMessage& message) {
  const uint8_t size = frameDataSize(message);
  std::memcpy(frame.data, message.data, size);
  // The record is reused: bytes past this frame's data would be the last one's.
  std::memset(frame.data + size, 0, sizeof frame.data - size);
  frame.dataSize = size;
  frame.timestamp = retimestamp_netcomm_time(message.timeStamp);
  frame.messageID = message.messageID;
  frame.bus = 0;
  sessions.offer(frame);
  host_queue.overpush(frame);
}

}  // namespace orlix::driver
