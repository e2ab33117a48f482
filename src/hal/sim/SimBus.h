#pragma once
// The simulated bus behind the HAL's CAN calls and the SimCAN control API.
#include <stdint.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "PacedWire.h"
#include "hal/simulation/SimCAN.h"

namespace orlix::sim {

// A frame a stream session holds, as the bus received it; the HAL entry
// points of each line (CAN2024.cpp, CAN2027.cpp) hand it out in their form.
struct SessionFrame {
  uint32_t messageID;
  SimCAN_Time timeStamp;
  uint8_t dataSize;
  uint8_t data[SIMCAN_MAX_DATA_SIZE];
};

class SimBus {
 public:
  static SimBus& instance();
  SimBus();

  int32_t send(uint32_t messageID, const uint8_t* data, uint8_t dataSize, int32_t periodMs);
  int32_t openSession(uint32_t* handle, uint32_t messageID, uint32_t mask, uint32_t maxMessages);
  void closeSession(uint32_t handle);
  // 0, or on 2027 the overrun warning when the session dropped frames since
  // the last read (the frames read are valid either way).
  int32_t readSession(uint32_t handle, SessionFrame* frames, uint32_t maxRead, uint32_t* read);

  int32_t addHook(SimCAN_SendHook hook, void* context);
  void removeHook(int32_t handle);
  int32_t inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize, SimCAN_Time timeStamp);
  void failNextOpens(int32_t count);
  int32_t openSessionCount();
  uint64_t streamReadCount();
  void reset();

  PacedWire& wire() { return wire_; }

 private:
  struct Hook {
    int32_t handle;
    SimCAN_SendHook fn;
    void* context;
    bool removed = false;
    int running = 0;  // calls in progress, on any thread
  };
  struct Session {
    uint32_t messageID;
    uint32_t mask;
    size_t depth;
    std::deque<SessionFrame> frames;
    bool overrun = false;  // dropped a frame since the last read
  };

  void removeHookLocked(std::unique_lock<std::mutex>& lock, std::shared_ptr<Hook> hook);
  int32_t runHooks(uint32_t messageID, const uint8_t* data, uint8_t dataSize, int32_t periodMs);
  int32_t deliverToSessions(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                            SimCAN_Time timeStamp);
  static WireFrame wireFrame(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                             int32_t periodMs, bool fromLibrary);

  std::mutex hooksMutex_;
  std::condition_variable hookDone_;
  std::vector<std::shared_ptr<Hook>> hooks_;
  int32_t nextHook_ = 1;

  std::mutex sessionsMutex_;
  std::map<uint32_t, Session> sessions_;
  uint32_t nextSession_ = 1;
  int32_t failOpens_ = 0;
  uint64_t reads_ = 0;

  // Declared last: its thread may deliver into everything above.
  PacedWire wire_;
};

}  // namespace orlix::sim
