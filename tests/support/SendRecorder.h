#pragma once
// Test helper: records every frame sent on the simulated bus while it lives.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hal/simulation/SimCAN.h"

namespace orlix::test {

struct SentFrame {
  uint32_t id;
  std::vector<uint8_t> data;
  int32_t periodMs;
};

class SendRecorder {
 public:
  // status: what every recorded send reports back to the sender.
  explicit SendRecorder(int32_t status = 0)
      : status_(status), hook_(SimCAN_AddSendHook(&SendRecorder::onSend, this)) {}
  ~SendRecorder() { SimCAN_RemoveSendHook(hook_); }
  SendRecorder(const SendRecorder&) = delete;
  SendRecorder& operator=(const SendRecorder&) = delete;

  std::vector<SentFrame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

  // Waits until at least count frames were sent; false when the wait ran out.
  bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return sent_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
  }

 private:
  static int32_t onSend(void* context, uint32_t id, const uint8_t* data, uint8_t size,
                        int32_t periodMs) {
    auto* self = static_cast<SendRecorder*>(context);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->frames_.push_back({id, std::vector<uint8_t>(data, data + size), periodMs});
    }
    self->sent_.notify_all();
    return self->status_;
  }

  mutable std::mutex mutex_;
  std::condition_variable sent_;
  std::vector<SentFrame> frames_;
  const int32_t status_;
  const int32_t hook_;
};

}  // namespace orlix::test
