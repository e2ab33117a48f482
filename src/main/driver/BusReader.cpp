// The bus reader: the HAL stream of manufacturer 14, read and handed on.
#include "BusReader.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "Diagnostics.h"
#include "PauseGrid.h"
#include "WireProtocol.h"

namespace orlix::driver {

using misc::print;

namespace {

// The stream session's depth (BusReader::kStreamDepth) holds 250 ms of a
// 1 Mbit/s bus full of 8-byte frames (about 7,600 frames/s), and still 130 ms
// of the shortest frames (about 15,000 frames/s). A pause of the reader (a
// loaded machine, a slow client) that the session cannot hold loses frames
// before anyone sees them (the oldest on the 2024 line, the newest on 2027). The robot HAL takes the depth as a 32-bit
// count and names no maximum; a held frame is a stream message of 20 bytes on
// the 2024 line (40 kB in all) and of 80 on the 2027 line, whose frames may
// carry 64 bytes (160 kB).

// Frames taken per read. A read that fills the batch may have left frames in
// the session, and the reader reads again at once.
constexpr uint32_t kReadBatch = 24;
constexpr auto kOpenRetryDelay = std::chrono::milliseconds(100);
constexpr auto kPollPeriod = std::chrono::microseconds(500);

// The HAL's receive time of a frame in milliseconds, as the host receives it.
uint64_t retimestamp_netcomm_time(uint64_t timestamp) { return timestamp; }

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
  hal::raiseReaderPriority();

  hal::StreamSession session;
  int32_t status = session.open(wire::kStreamFilterId, wire::kStreamFilterMask, kStreamDepth);
  bool reported = false;
  while (status != 0) {
    if (!reported) {
      print(stderr, "[OrlixCore] Failed to open stream session, retrying until bus comes online...\n");
      reported = true;
    }
    std::this_thread::sleep_for(kOpenRetryDelay);
    status = session.open(wire::kStreamFilterId, wire::kStreamFilterMask, kStreamDepth);
  }
  {
    std::lock_guard<std::mutex> lock(start_mutex);
    started = true;
  }
  start_condition.notify_all();

  static_assert(kReadBatch <= hal::kMaxFramesPerRead, "a read hands out at most this many");
  hal::ReceivedFrame frames[kReadBatch] = {};
  PauseGrid polls(kPollPeriod);
  while (running) {
    const hal::StreamSession::Read read = session.read(frames, kReadBatch);
    if (read.ok) {
      mirror.mirrorRead(frames, read.kept);
      for (uint32_t i = 0; i < read.kept; ++i) deliver(frames[i]);
    }
    losses.note(read);
    // The session is drained before the reader sleeps, so frames that piled
    // up during a pause leave it at the reader's full speed.
    if (read.ok && read.halFrames == kReadBatch) continue;
    polls.pause();
  }
  session.close();
}

// One frame to the session of its device and to the host.
void BusReader::deliver(const hal::ReceivedFrame& received) {
  // The record is reused, and the link hands out the bytes past a frame's
  // data as zeros: no byte of the last frame stays behind.
  std::memcpy(frame.data, received.data, sizeof frame.data);
  frame.dataSize = received.dataSize;
  frame.timestamp = retimestamp_netcomm_time(received.timeStampMs);
  frame.messageID = received.messageID;
  frame.bus = 0;
  sessions.offer(frame);
  host_queue.overpush(frame);
}

}  // namespace orlix::driver
