#include "WsClient.h"

#include <system_error>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace orlix::test {

using Client = websocketpp::client<websocketpp::config::asio_client>;
static_assert(WsClient::kNoCloseStatus == websocketpp::close::status::no_status);

struct WsClient::Transport {
  Client endpoint;
  Client::connection_ptr connection;
  std::thread loop;

  Transport() {
    endpoint.clear_access_channels(websocketpp::log::alevel::all);
    endpoint.clear_error_channels(websocketpp::log::elevel::all);
    endpoint.init_asio();
    endpoint.start_perpetual();
    loop = std::thread([this] { endpoint.run(); });
  }

  ~Transport() {
    endpoint.stop_perpetual();
    endpoint.stop();
    loop.join();
  }
};

WsClient::WsClient(uint16_t port, int receiveBufferBytes, std::string path)
    : port_(port),
      receiveBufferBytes_(receiveBufferBytes),
      path_(std::move(path)),
      transport_(std::make_unique<Transport>()) {}

WsClient::~WsClient() = default;

bool WsClient::startConnecting() {
  Client& endpoint = transport_->endpoint;
  std::error_code ec;
  auto con = endpoint.get_connection("ws://127.0.0.1:" + std::to_string(port_) + path_, ec);
  if (ec) return false;
  con->set_open_handler([this](websocketpp::connection_hdl) { update([this] { open_ = true; }); });
  con->set_fail_handler([this](websocketpp::connection_hdl) { update([this] { ended_ = true; }); });
  con->set_close_handler([this, &endpoint](websocketpp::connection_hdl hdl) {
    auto closed = endpoint.get_con_from_hdl(hdl);
    update([&] {
      closeCode_ = closed->get_remote_close_code();
      closeReason_ = closed->get_remote_close_reason();
      ended_ = true;
    });
  });
  con->set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr msg) {
    const std::string& payload = msg->get_payload();
    const auto arrival = std::chrono::steady_clock::now();
    update([&] {
      messages_.emplace_back(payload.begin(), payload.end());
      arrivals_.push_back(arrival);
    });
  });
  if (receiveBufferBytes_ > 0) {
    con->set_tcp_pre_init_handler([this, &endpoint](websocketpp::connection_hdl hdl) {
      std::error_code ignored;
      endpoint.get_con_from_hdl(hdl)->get_socket().set_option(
          asio::socket_base::receive_buffer_size(receiveBufferBytes_), ignored);
    });
  }
  transport_->connection = con;
  endpoint.connect(con);
  return true;
}

bool WsClient::sendBinary(const Bytes& payload) {
  return !transport_->connection->send(payload.data(), payload.size(),
                                       websocketpp::frame::opcode::binary);
}

bool WsClient::sendText(const std::string& payload) {
  return !transport_->connection->send(payload, websocketpp::frame::opcode::text);
}

void WsClient::pauseReading() { transport_->connection->pause_reading(); }
void WsClient::resumeReading() { transport_->connection->resume_reading(); }

void WsClient::close() {
  auto con = transport_->connection;
  asio::post(transport_->endpoint.get_io_service(), [con] {
    std::error_code ignored;
    con->close(websocketpp::close::status::normal, "", ignored);
  });
}

void WsClient::drop() {
  auto con = transport_->connection;
  asio::post(transport_->endpoint.get_io_service(), [con] {
    std::error_code ignored;
    con->get_socket().close(ignored);
  });
}

uint16_t WsClient::localPort() const {
  std::error_code ec;
  const auto endpoint = transport_->connection->get_socket().local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

std::string WsClient::handshakeHeader(const std::string& name) const {
  return transport_->connection->get_response_header(name);
}

}  // namespace orlix::test
