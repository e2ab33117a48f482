#pragma once
// Test helper: a TCP connection to 127.0.0.1:port, driven by hand.
#include <cstdint>
#include <string>

#include "Sockets.h"
#include "WireProtocol.h"

namespace orlix::test {

class RawConnection {
 public:
  // A receive that gets nothing for 30 s gives up.
  explicit RawConnection(uint16_t port = wire::kPort) : fd_(openTcpSocket(AF_INET)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setReceiveTimeout(fd_, 30);
    connected_ = fd_ != kNoSocket && connectTo(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~RawConnection() {
    if (fd_ != kNoSocket) closeSocket(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // False when the connection ended before every byte was sent.
  bool sendAll(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n = send(fd_, bytes.data() + sent, bytes.size() - sent, kNoSignalOnClosedPeer);
      if (n < 0 && interruptedBySignal()) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Sends nothing more: the peer reads the end of the stream.
  void endSending() { orlix::test::endSending(fd_); }
  // Up to count bytes: fewer when the peer closed or nothing came in time.
  std::string receive(size_t count) {
    std::string bytes;
    char byte;
    while (bytes.size() < count && receiveSome(&byte, 1) == 1) bytes += byte;
    return bytes;
  }
  std::string receiveHead() {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      const std::string byte = receive(1);
      if (byte.empty()) break;
      head += byte;
    }
    return head;
  }
  // Everything until the peer closes, or until nothing comes in time.
  std::string receiveAll() {
    std::string bytes;
    char buffer[4096];
    long n;
    while ((n = receiveSome(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
  }

 private:
  // One recv: the bytes it got, 0 when the peer closed, below 0 on an error
  // or when nothing came in time.
  long receiveSome(char* buffer, size_t size) {
    for (;;) {
      const auto n = recv(fd_, buffer, static_cast<int>(size), 0);
      if (n >= 0 || !interruptedBySignal()) return static_cast<long>(n);
    }
  }

  const SocketHandle fd_;
  bool connected_ = false;
};

}  // namespace orlix::test
