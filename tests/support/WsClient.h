#pragma once
// Test helper: a WebSocket client of the bridge server with its own event-loop
// thread. It keeps every message it receives, can send binary and text
// messages, reports how the server closed it, and can stop reading to play a
// stalled peer. The websocketpp client behind it lives in WsClient.cpp, so it
// is compiled once (library OrlixTestWsClient) rather than in every test.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "WireProtocol.h"

namespace orlix::test {

class WsClient {
 public:
  using Bytes = std::vector<uint8_t>;
  // The close code when the server's close frame carried none.
  static constexpr uint16_t kNoCloseStatus = 1005;

  // receiveBufferBytes > 0 caps the socket's kernel receive buffer, so that a
  // paused client stalls the server after a few kilobytes instead of megabytes.
  // path is the request target of the handshake.
  explicit WsClient(uint16_t port = wire::kPort, int receiveBufferBytes = 0, std::string path = "/");
  // Leaves without a close handshake: the sockets close with the endpoint.
  ~WsClient();

  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Connects to ws://127.0.0.1:<port><path> and waits for the handshake to finish;
  // false when it failed or did not finish in time.
  bool connect(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (!startConnecting()) return false;
    waitUntil([this] { return open_ || ended_; }, timeout);
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

  bool sendBinary(const Bytes& payload);
  bool sendText(const std::string& payload);

  // A paused client reads nothing more: its kernel buffers fill up, and then
  // the server's queue for it does.
  void pauseReading();
  void resumeReading();

  // Starts a normal close handshake (status 1000), on the client's own event
  // loop: websocketpp's connection reads its state there without the lock a
  // close from another thread takes.
  void close();

  // Ends the connection at once, without a close handshake.
  void drop();

  // The client's own port of the connection; 0 when it has none.
  uint16_t localPort() const;

  // A header of the server's handshake response.
  std::string handshakeHeader(const std::string& name) const;

  std::vector<Bytes> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // When each kept message arrived, on the monotonic clock, in the same order.
  std::vector<std::chrono::steady_clock::time_point> arrivals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }
  // Hands over the messages received so far and forgets them.
  std::vector<Bytes> takeMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.clear();
    return std::exchange(messages_, {});
  }

  bool waitForMessages(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return waitUntil([&] { return messages_.size() >= count; }, timeout);
  }
  // Waits until a kept message matches; each message is looked at once.
  bool waitForMessage(const std::function<bool(const Bytes&)>& match,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    size_t checked = 0;
    return waitUntil(
        [&] {
          for (; checked < messages_.size(); ++checked) {
            if (match(messages_[checked])) return true;
          }
          return false;
        },
        timeout);
  }

  // Waits until the connection has ended, by a close handshake or otherwise.
  bool waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return waitUntil([this] { return ended_; }, timeout);
  }
  // What the server's close frame said; 1005 (no status) when it sent none.
  uint16_t closeCode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closeCode_;
  }
  std::string closeReason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closeReason_;
  }

 private:
  // The websocketpp endpoint, its connection and its event-loop thread.
  struct Transport;

  bool startConnecting();

  template <typename Change>
  void update(Change change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  template <typename Condition>
  bool waitUntil(Condition condition, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, condition);
  }

  const uint16_t port_;
  const int receiveBufferBytes_;
  const std::string path_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> messages_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  bool open_ = false;
  bool ended_ = false;
  uint16_t closeCode_ = kNoCloseStatus;
  std::string closeReason_;

  // Last: its thread calls back into the members above, so it is destroyed
  // (and its thread joined) first.
  std::unique_ptr<Transport> transport_;
};

}  // namespace orlix::test
