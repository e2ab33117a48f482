#pragma once
// A CAN interface without a kernel: frames to receive are queued by the test,
// frames sent are recorded, and opening, sending and receiving fail when the
// test says so. Shared with the test through a pointer the bus does not own.
#include <linux/can.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hal/socketcan/FrameLink.h"

namespace orlix::socketcan::test {

struct FakeInterface {
  std::mutex mutex;
  std::string openFailure;  // what open() answers; empty: it opens
  int openCalls = 0;
  bool open = false;
  int sendError = 0;     // errno of every send; 0: accepted
  int receiveError = 0;  // errno of the next receive, once; 0: none
  std::deque<ReceivedFrame> incoming;
  std::vector<canfd_frame> sent;
};

class FakeLink : public FrameLink {
 public:
  explicit FakeLink(std::shared_ptr<FakeInterface> interface) : interface_(std::move(interface)) {}

  std::string open(const std::string& /*interfaceName*/) override {
    std::lock_guard<std::mutex> lock(interface_->mutex);
    ++interface_->openCalls;
    interface_->open = interface_->openFailure.empty();
    return interface_->openFailure;
  }
  bool isOpen() const override {
    std::lock_guard<std::mutex> lock(interface_->mutex);
    return interface_->open;
  }
  void close() override {
    std::lock_guard<std::mutex> lock(interface_->mutex);
    interface_->open = false;
  }
  int send(const canfd_frame& frame) override {
    std::lock_guard<std::mutex> lock(interface_->mutex);
    if (interface_->sendError != 0) return interface_->sendError;
    interface_->sent.push_back(frame);
    return 0;
  }
  int receive(ReceivedFrame& received) override {
    std::lock_guard<std::mutex> lock(interface_->mutex);
    if (const int error = interface_->receiveError; error != 0) {
      interface_->receiveError = 0;
      return error;
    }
    if (interface_->incoming.empty()) return EAGAIN;
    received = interface_->incoming.front();
    interface_->incoming.pop_front();
    return 0;
  }

 private:
  std::shared_ptr<FakeInterface> interface_;
};

}  // namespace orlix::socketcan::test
