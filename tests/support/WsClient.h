#pragma once
// Test helper: a WebSocket client of the bridge server with its own event-loop
// thread. It keeps every message it receives, can send binary and text
// messages, reports how the server closed it, and can stop reading to play a
// stalled peer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace orlix::test {

class WsClient {
 public:
  using Bytes = std::vector<uint8_t>;

  // receiveBufferBytes > 0 caps the socket's kernel receive buffer, so that a
  // paused client stalls the server after a few kilobytes instead of megabytes.
  // path is the request target of the handshake.
  explicit WsClient(uint16_t port = 7244, int receiveBufferBytes = 0, std::string path = "/")
      : port_(port), receiveBufferBytes_(receiveBufferBytes), path_(std::move(path)) {
    endpoint_.clear_access_channels(websocketpp::log::alevel::all);
    endpoint_.clear_error_channels(websocketpp::log::elevel::all);
    endpoint_.init_asio();
    endpoint_.start_perpetual();
    loop_ = std::thread([this] { endpoint_.run(); });
  }

  // Leaves without a close handshake: the sockets close with the endpoint.
  ~WsClient() {
    endpoint_.stop_perpetual();
    endpoint_.stop();
    loop_.join();
  }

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

  bool sendBinary(const Bytes& payload) {
    return !connection_->send(payload.data(), payload.size(), websocketpp::frame::opcode::binary);
  }
  bool sendText(const std::string& payload) {
    return !connection_->send(payload, websocketpp::frame::opcode::text);
  }

  // A paused client reads nothing more: its kernel buffers fill up, and then
  // the server's queue for it does.
  void pauseReading() { connection_->pause_reading(); }
  void resumeReading() { connection_->resume_reading(); }

  // Starts a normal close handshake (status 1000), on the client's own event
  // loop: websocketpp's connection reads its state there without the lock a
  // close from another thread takes.
  void close() {
    auto con = connection_;
    asio::post(endpoint_.get_io_service(), [con] {
      std::error_code ignored;
      con->close(websocketpp::close::status::normal, "", ignored);
    });
  }

  // Ends the connection at once, without a close handshake.
  void drop() {
    auto con = connection_;
    asio::post(endpoint_.get_io_service(), [con] {
      std::error_code ignored;
      con->get_socket().close(ignored);
    });
  }

  // The client's own port of the connection; 0 when it has none.
  uint16_t localPort() const {
    std::error_code ec;
    const auto endpoint = connection_->get_socket().local_endpoint(ec);
    return ec ? 0 : endpoint.port();
  }

  // A header of the server's handshake response.
  std::string handshakeHeader(const std::string& name) const {
    return connection_->get_response_header(name);
  }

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
  using Client = websocketpp::client<websocketpp::config::asio_client>;

  bool startConnecting() {
    std::error_code ec;
    auto con = endpoint_.get_connection("ws://127.0.0.1:" + std::to_string(port_) + path_, ec);
    if (ec) return false;
    con->set_open_handler([this](websocketpp::connection_hdl) { update([this] { open_ = true; }); });
    con->set_fail_handler([this](websocketpp::connection_hdl) { update([this] { ended_ = true; }); });
    con->set_close_handler([this](websocketpp::connection_hdl hdl) { onClose(hdl); });
    con->set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr msg) {
      const std::string& payload = msg->get_payload();
      const auto arrival = std::chrono::steady_clock::now();
      update([&] {
        messages_.emplace_back(payload.begin(), payload.end());
        arrivals_.push_back(arrival);
      });
    });
    if (receiveBufferBytes_ > 0) {
      con->set_tcp_pre_init_handler([this](websocketpp::connection_hdl hdl) {
        std::error_code ignored;
        endpoint_.get_con_from_hdl(hdl)->get_socket().set_option(
            asio::socket_base::receive_buffer_size(receiveBufferBytes_), ignored);
      });
    }
    connection_ = con;
    endpoint_.connect(con);
    return true;
  }

  void onClose(websocketpp::connection_hdl hdl) {
    auto con = endpoint_.get_con_from_hdl(hdl);
    update([&] {
      closeCode_ = con->get_remote_close_code();
      closeReason_ = con->get_remote_close_reason();
      ended_ = true;
    });
  }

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
  Client endpoint_;
  Client::connection_ptr connection_;
  std::thread loop_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> messages_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  bool open_ = false;
  bool ended_ = false;
  uint16_t closeCode_ = websocketpp::close::status::no_status;
  std::string closeReason_;
};

}  // namespace orlix::test
