#pragma once
// The SocketCAN backend behind the HAL's CAN calls on one bus: one socket on
// one interface, the stream sessions fed from it, the error state its error
// frames tell, and the frames it repeats. It speaks the HAL line of the build
// in line-neutral terms (HalLine.h); the line's entry points turn its frames
// and statuses into the line's calls (CAN2024.cpp, CAN2027.cpp), and the
// buses of a process are in BusTable.
//
// Threads and locks. The HAL calls arrive on any thread, several at once; each
// takes mutex_, which guards every field below it. Frames are taken from the
// socket only inside a call (a read, an open or a status), never in the
// background: between calls the socket's own buffer holds them, and the kernel
// counts what it has to drop. The repeat thread, started by the first send
// with a period, sends the repeated frames; it takes mutex_ for each round and
// waits on repeatWake_ in between. Nothing else is locked while mutex_ is held.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BusHealth.h"
#include "hal/socketcan/FrameLink.h"
#include "RepeatSchedule.h"
#include "StreamSessions.h"
#include "hal/socketcan/SocketCAN.h"

namespace orlix::socketcan {

class SocketCanBus {
 public:
  using Clock = std::chrono::steady_clock;

  // After the interface failed, a call tries to open it again at most this often.
  static constexpr std::chrono::milliseconds kReopenInterval{100};
  // The most frames one call takes from the socket, so that a flood cannot
  // hold a read for long; the rest wait for the next call.
  static constexpr int kMaxFramesPerDrain = 4096;

  // diagnostics: where the messages about the interface go (standard error
  // for the HAL). lastSessionHandle: the largest stream session handle to give.
  SocketCanBus(std::unique_ptr<FrameLink> link, std::string interfaceName, std::FILE* diagnostics,
               uint32_t lastSessionHandle = UINT32_MAX);
  ~SocketCanBus();
  SocketCanBus(const SocketCanBus&) = delete;
  SocketCanBus& operator=(const SocketCanBus&) = delete;

  // Opens the interface unless it is open. Returns whether it is.
  bool start();

  // The HAL's calls, with the line's statuses. flags: the line's content
  // flags (FrameIds.h), 0 for a classic frame.
  int32_t send(uint32_t messageID, const uint8_t* data, uint8_t dataSize, int32_t flags,
               int32_t periodMs);
  int32_t openSession(uint32_t* handle, uint32_t messageID, uint32_t mask, uint32_t depth);
  void closeSession(uint32_t handle);
  // 0, or on the 2027 line the overrun warning when the session dropped
  // arriving frames since the last read (its frames are valid either way).
  int32_t readSession(uint32_t handle, SessionFrame* frames, uint32_t maxRead, uint32_t* read);
  int32_t status(SocketCAN_Status* out);

 private:
  bool ensureOpenLocked();
  void reportLocked(const std::string& problem);
  void drainLocked();
  void takeLocked(const ReceivedFrame& received);
  void failLocked(int error);
  int32_t sendLocked(const canfd_frame& frame);
  void startRepeatingLocked();
  void repeatLoop();

  const std::string interfaceName_;
  std::FILE* const diagnostics_;

  std::mutex mutex_;
  std::unique_ptr<FrameLink> link_;
  std::string lastProblem_;  // the last message printed about the interface; empty: none
  Clock::time_point nextOpenAttempt_{};
  StreamSessions sessions_;
  BusHealth health_;
  uint64_t framesReceived_ = 0;
  uint64_t framesSent_ = 0;
  uint64_t kernelDrops_ = 0;
  uint32_t kernelDropCount_ = 0;  // the socket's own count as last seen
  uint64_t sessionDrops_ = 0;
  RepeatSchedule repeats_;
  bool stopping_ = false;
  std::condition_variable repeatWake_;
  std::thread repeatThread_;
};

}  // namespace orlix::socketcan
