// Measures what one outgoing frame mirror message costs on the heap while it
// waits in a connection's send queue, for the payload sizes the bus reader
// sends (8 to 16 bytes). The server's backlog limit counts this cost, so the
// number printed here is what its per-message overhead constant is set from.
//
// The mirror builds one prepared message per frame and queues it on every
// client. A stalled client may end up its only holder, once the others have
// sent it: then each message in its queue costs the whole message ("sole
// holder"), which is what the limit must count. While others still hold it,
// the queue entry alone is the client's share ("shared").
//
// A raw TCP peer with a tiny receive buffer completes the WebSocket handshake
// and then never reads: once the kernel buffers are full, every further send
// stays in the connection's queue, and the heap growth per send is the cost.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KestrixServer.h"

namespace {

using orlix::driver::connection_hdl;
using orlix::driver::endpoint_type;

constexpr size_t kMeasuredSends = 20000;
// Measurements of one row before the program gives up on a peer that does not stall.
constexpr int kAttempts = 20;

// A WebSocket peer that shakes hands and then stalls.
int connectStalledPeer(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int receiveBuffer = 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  const std::string handshake =
      "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  send(fd, handshake.data(), handshake.size(), MSG_NOSIGNAL);
  std::string response;
  char byte;
  while (response.find("\r\n\r\n") == std::string::npos && recv(fd, &byte, 1, 0) == 1) {
    response += byte;
  }
  return fd;
}

size_t heapInUse() { return mallinfo2().uordblks; }

// Sends until the connection's queue keeps what it is given.
void fillKernelBuffers(const endpoint_type::connection_ptr& con, const std::vector<uint8_t>& payload) {
  while (con->get_buffered_amount() == 0) {
    for (int i = 0; i < 1000; ++i) con->send(payload.data(), payload.size(), websocketpp::frame::opcode::binary);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Heap bytes per message queued on the stalled connection, or nothing when
// the kernel took some of the messages while they were counted (its send
// buffer can still grow), so that the queue does not hold them all.
std::optional<double> heapPerMessage(const endpoint_type::connection_ptr& con,
                                     const std::vector<uint8_t>& payload, bool shared) {
  fillKernelBuffers(con, payload);
  orlix::driver::MirrorFrames frame;
  frame.add(payload.data(), payload.size());
  const auto held = frame.prepared();
  const size_t queuedBefore = con->get_buffered_amount();
  const size_t heapBefore = heapInUse();
  for (size_t i = 0; i < kMeasuredSends; ++i) con->send(shared ? held : frame.prepared());
  const size_t heapAfter = heapInUse();
  if (con->get_buffered_amount() - queuedBefore != kMeasuredSends * held->get_payload().size()) {
    return std::nullopt;
  }
  return static_cast<double>(heapAfter - heapBefore) / kMeasuredSends;
}

}  // namespace

int main() {
  endpoint_type server;
  server.clear_access_channels(websocketpp::log::alevel::all);
  server.clear_error_channels(websocketpp::log::elevel::all);
  server.init_asio();
  std::promise<connection_hdl> opened;
  server.set_open_handler([&](connection_hdl hdl) { opened.set_value(hdl); });
  server.listen(asio::ip::tcp::v4(), 0);
  server.start_accept();
  asio::error_code ec;
  const uint16_t port = server.get_local_endpoint(ec).port();
  std::thread loop([&] { server.run(); });

  const int peer = connectStalledPeer(port);
  auto con = server.get_con_from_hdl(opened.get_future().get());

  std::printf("%-12s %-14s %14s %16s\n", "queued as", "payload bytes", "heap per msg", "besides payload");
  bool measured = true;
  for (const bool shared : {false, true}) {
    for (size_t size : {8, 12, 16}) {
      const std::vector<uint8_t> payload(size, 0x5A);
      std::optional<double> perMessage;
      for (int attempt = 0; attempt < kAttempts && !perMessage; ++attempt) {
        perMessage = heapPerMessage(con, payload, shared);
      }
      if (!perMessage) {
        std::printf("the queue drained while measuring, %d times; the peer is not stalled\n", kAttempts);
        measured = false;
        break;
      }
      std::printf("%-12s %-14zu %14.1f %16.1f\n", shared ? "shared" : "sole holder", size, *perMessage,
                  *perMessage - static_cast<double>(size));
    }
    if (!measured) break;
  }

  close(peer);
  server.stop();
  loop.join();
  return measured ? 0 : 1;
}
