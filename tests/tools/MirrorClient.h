#pragma once
// Test helper: a WebSocket client on port 7244 that keeps every frame mirror
// message it receives.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace orlix::test {

struct MirroredFrame {
  uint32_t timestamp;
  uint32_t id;
  std::vector<uint8_t> data;
};

class MirrorClient {
 public:
  explicit MirrorClient(const std::string& uri = "ws://127.0.0.1:7244/") {
    client_.clear_access_channels(websocketpp::log::alevel::all);
    client_.clear_error_channels(websocketpp::log::elevel::all);
    client_.init_asio();
    client_.set_open_handler([this](websocketpp::connection_hdl hdl) {
      std::lock_guard<std::mutex> lock(mutex_);
      connection_ = hdl;
      open_ = true;
      changed_.notify_all();
    });
    client_.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr msg) {
      onMessage(msg->get_opcode(), msg->get_payload());
    });
    websocketpp::lib::error_code ec;
    auto con = client_.get_connection(uri, ec);
    if (!ec) client_.connect(con);
    loop_ = std::thread([this] { client_.run(); });
  }

  ~MirrorClient() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      websocketpp::lib::error_code ec;
      if (open_) client_.close(connection_, websocketpp::close::status::normal, "", ec);
    }
    // The loop ends with the connection: at once when the server has gone,
    // after the close handshake or its time-out otherwise.
    loop_.join();
  }

  MirrorClient(const MirrorClient&) = delete;
  MirrorClient& operator=(const MirrorClient&) = delete;

  bool waitOpen(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_; });
  }

  // Waits until some received frame satisfies wanted; false when the time ran out.
  bool waitForFrame(const std::function<bool(const MirroredFrame&)>& wanted,
                    std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t checked = 0;
    return changed_.wait_for(lock, timeout, [&] {
      for (; checked < frames_.size(); ++checked) {
        if (wanted(frames_[checked])) return true;
      }
      return false;
    });
  }

  std::vector<MirroredFrame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

  // Messages that were not binary or not 8 to 16 bytes long.
  size_t malformed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return malformed_;
  }

 private:
  using Client = websocketpp::client<websocketpp::config::asio_client>;

  static uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
      value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
    return value;
  }

  void onMessage(websocketpp::frame::opcode::value opcode, const std::string& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (opcode != websocketpp::frame::opcode::binary || payload.size() < 8 || payload.size() > 16) {
      ++malformed_;
    } else {
      frames_.push_back(MirroredFrame{le32(payload, 0), le32(payload, 4),
                                      std::vector<uint8_t>(payload.begin() + 8, payload.end())});
    }
    changed_.notify_all();
  }

  Client client_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  websocketpp::connection_hdl connection_;
  bool open_ = false;
  std::vector<MirroredFrame> frames_;
  size_t malformed_ = 0;
  std::thread loop_;
};

}  // namespace orlix::test
