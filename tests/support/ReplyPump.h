#pragma once
// Test helper: hands every manufacturer-14 frame on the simulated bus to one
// update session, as the library's bus reader does for the sessions of its
// registry, so that a session can be driven without starting the library.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "HalLink.h"
#include "OrlixCore.h"
#include "ServerSideOTA.h"

namespace orlix::test {

class ReplyPump {
 public:
  // Hands one frame to the session (deliver may be called any number of times).
  using Deliver = std::function<void(const OrlixCore_CANMessage&)>;
  // Stands between the bus and the session, on the pump's thread: by default
  // each frame is delivered once, as it came.
  using Relay = std::function<void(const OrlixCore_CANMessage&, const Deliver&)>;

  // The pump looks for new frames every pollPeriod: the default spares the
  // processor, a shorter one answers an update's commands sooner.
  explicit ReplyPump(driver::ota::OTAFlasher& session, Relay relay = nullptr,
                     std::chrono::microseconds pollPeriod = std::chrono::microseconds(500))
      : session_(session), relay_(std::move(relay)), pollPeriod_(pollPeriod) {
    stream_.open(wire::kStreamFilterId, wire::kStreamFilterMask, kDepth);
    thread_ = std::thread([this] { pump(); });
  }
  ~ReplyPump() {
    running_ = false;
    thread_.join();
    stream_.close();
  }
  ReplyPump(const ReplyPump&) = delete;
  ReplyPump& operator=(const ReplyPump&) = delete;

  // Waits until count frames in all have been handed to the session; false
  // when the wait ran out.
  bool waitForwarded(size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return pumped_.wait_for(lock, timeout, [&] { return forwarded_ >= count; });
  }

  // Waits until the pump has found the bus empty in a look that began after
  // this call: every frame on the bus before it has then been handed on.
  void waitUntilDrained() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The first empty look may have begun before the call.
    const uint64_t wanted = emptyLooks_ + 2;
    pumped_.wait(lock, [&] { return emptyLooks_ >= wanted; });
  }

 private:
  static constexpr uint32_t kDepth = 24;

  void pump() {
    driver::hal::ReceivedFrame messages[kDepth];
    while (running_) {
      const auto read = stream_.read(messages, kDepth);
      for (uint32_t i = 0; read.ok && i < read.kept; ++i) {
        OrlixCore_CANMessage frame{};
        frame.messageID = messages[i].messageID;
        frame.dataSize = messages[i].dataSize;
        frame.timestamp = messages[i].timeStampMs;
        std::copy(messages[i].data, messages[i].data + 8, frame.data);
        if (relay_) {
          relay_(frame, [this](const OrlixCore_CANMessage& relayed) { forward(relayed); });
        } else {
          forward(frame);
        }
      }
      if (read.halFrames == 0) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++emptyLooks_;
        }
        pumped_.notify_all();
      }
      std::this_thread::sleep_for(pollPeriod_);
    }
  }

  void forward(const OrlixCore_CANMessage& frame) {
    session_.handleMessage(frame);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++forwarded_;
    }
    pumped_.notify_all();
  }

  driver::ota::OTAFlasher& session_;
  const Relay relay_;
  const std::chrono::microseconds pollPeriod_;
  driver::hal::StreamSession stream_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::condition_variable pumped_;
  size_t forwarded_ = 0;
  uint64_t emptyLooks_ = 0;
  std::thread thread_;
};

}  // namespace orlix::test
