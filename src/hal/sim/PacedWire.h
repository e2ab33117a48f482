#pragma once
// The simulated CAN wire of the paced bus: frames wait for it, win it by
// arbitration, occupy it for their bit time, and are handed on when their
// transmission ends. One thread of its own carries the frames.
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "hal/simulation/SimCAN.h"

namespace orlix::sim {

struct WireFrame {
  uint32_t messageID;
  uint8_t data[8];
  uint8_t dataSize;
  int32_t periodMs;
  bool fromLibrary;  // sent with HAL_CAN_SendMessage, else injected
};

class PacedWire {
 public:
  using Clock = std::chrono::steady_clock;
  using Delivery = std::function<void(const WireFrame&)>;

  static constexpr uint32_t kDefaultTxQueueDepth = SIMCAN_DEFAULT_TX_QUEUE_DEPTH;
  static constexpr uint32_t kInjectQueueDepth = SIMCAN_INJECT_QUEUE_DEPTH;

  // deliver runs on the wire's thread, with no lock of the wire held.
  explicit PacedWire(Delivery deliver);

  // 0: no pacing; the bus delivers frames itself, and frames still waiting go at once.
  void setBitrate(uint32_t bitsPerSecond);
  uint32_t bitrate();
  void setTxQueueDepth(uint32_t depth);
  void setBusOff(bool off);
  void setFrameLoss(uint32_t partsPerMillion, uint32_t seed);

  // A frame of the library: 0, or the full-queue code (HalLine.h) when its queue is full.
  int32_t send(const WireFrame& frame);
  // A frame of another node; dropped while the bus is off, or when
  // kInjectQueueDepth injected frames wait already.
  void inject(const WireFrame& frame);

  SimCAN_BusStats stats();
  // Back to an instant, fault-free bus with default depth: waiting frames and
  // the frame on the wire are dropped, the statistics start again.
  void reset();

  // Bits a frame occupies on the wire: extended id, unstuffed, interframe space included.
  static uint32_t frameBits(uint8_t dataSize) { return 67u + 8u * dataSize; }

 private:
  struct Waiting {
    WireFrame frame;
    uint64_t sequence;  // ties between equal ids go to the earlier frame
    Clock::time_point queuedAt;
  };

  void startThreadLocked();
  void run();
  // The frame that wins the wire at `start`: lowest id among those queued by
  // then, where the library's queue offers only its oldest frame.
  size_t arbitrate(Clock::time_point start) const;
  bool lose();

  const Delivery deliver_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool threadStarted_ = false;
  uint64_t generation_ = 0;  // counts resets; a frame on the wire across one is dropped

  uint32_t bitrate_ = 0;
  uint32_t txQueueDepth_ = kDefaultTxQueueDepth;
  bool busOff_ = false;
  uint32_t lossPpm_ = 0;
  std::mt19937 lossRandom_;

  std::vector<Waiting> waiting_;
  uint64_t nextSequence_ = 0;
  uint32_t libraryQueued_ = 0;  // library frames waiting or on the wire
  uint32_t injectedQueued_ = 0;  // injected frames waiting
  Clock::time_point wireFreeAt_{};
  SimCAN_BusStats stats_{};
};

}  // namespace orlix::sim
