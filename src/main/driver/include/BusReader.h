#pragma once
// The bus reader: reads the HAL stream of every frame of manufacturer 14 and
// hands each read to its consumers, in this order: the frame mirror (the
// bridge's WebSocket clients), the update session of each frame's device, and
// the host queue.
//
// Threads: can_poller runs on the bus reader thread (can_thread), once per
// start of the library; waitForStart on the starting host thread; rearm on
// the host thread before a start.
// Locks: start_mutex with start_condition guards started. The consumers take
// their own locks (the mirror the client mutex, then the outbox mutex; the
// registry its mutex, then a session's; the host queue its own), one at a
// time: the reader never holds two of them at once and holds none of its own
// while it calls them. frame and losses are this thread's alone.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "HalLink.h"
#include "OrlixCore.h"
#include "ReadLosses.h"
#include "UpdateRegistry.h"
#include "queue.h"

namespace orlix::driver {

class BusReader {
 public:
  // Where the frames of each read go first: the bridge's clients.
  class Mirror {
   public:
    // The frames of one read, in the order the HAL delivered them (count may
    // be 0). Runs on the bus reader thread.
    virtual void mirrorRead(const hal::ReceivedFrame* frames, uint32_t count) = 0;

   protected:
    ~Mirror() = default;
  };

  // The reader reads while running is set; the consumers outlive it.
  BusReader(const std::atomic<bool>& running, Mirror& mirror, UpdateRegistry& sessions,
            misc::queue<OrlixCore_CANMessage>& hostQueue);

  // Thread body: opens the stream session (retrying until the bus is online),
  // reports the start, then reads until running is cleared.
  void can_poller();
  // Blocks until the reader has opened its stream session.
  void waitForStart();
  // Makes a reader that has ended ready to start again.
  void rearm();

  // How many frames the stream session holds between two reads.
  static constexpr size_t kStreamDepth = 2000;

 private:
  void deliver(const hal::ReceivedFrame& received);

  const std::atomic<bool>& running;
  Mirror& mirror;
  UpdateRegistry& sessions;
  misc::queue<OrlixCore_CANMessage>& host_queue;

  std::mutex start_mutex;
  std::condition_variable start_condition;
  std::atomic<bool> started{false};
  // The record each frame is filled into before the sessions and the host
  // queue copy it.
  OrlixCore_CANMessage frame{};
  ReadLosses losses;
};

}  // namespace orlix::driver
