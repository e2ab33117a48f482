#pragma once
// Test helper: the few socket calls the tests make by hand, in one form for
// POSIX systems and Windows.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orlix::test {

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
// Windows has no SIGPIPE to suppress.
constexpr int kNoSignalOnClosedPeer = 0;

// A TCP socket of the given address family; Winsock is started on first use.
inline SocketHandle openTcpSocket(int family) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? socket(family, SOCK_STREAM, 0) : kNoSocket;
}
inline void closeSocket(SocketHandle socket) { closesocket(socket); }
inline void endSending(SocketHandle socket) { shutdown(socket, SD_SEND); }
inline void setReceiveTimeout(SocketHandle socket, int seconds) {
  const DWORD milliseconds = static_cast<DWORD>(seconds) * 1000;
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
             sizeof milliseconds);
}
// Windows binds over connections that linger on a port by itself; there the
// option would let a second socket listen on a port in use.
inline void allowBindOverLingeringConnections(SocketHandle) {}
// Winsock calls are not ended early by signals.
inline bool interruptedBySignal() { return false; }
inline bool connectTo(SocketHandle socket, const sockaddr* address, int length) {
  return connect(socket, address, length) == 0;
}
#else
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
#ifdef MSG_NOSIGNAL
constexpr int kNoSignalOnClosedPeer = MSG_NOSIGNAL;
#else
constexpr int kNoSignalOnClosedPeer = 0;  // the socket itself is told instead, see below
#endif

inline SocketHandle openTcpSocket(int family) {
  const SocketHandle handle = socket(family, SOCK_STREAM, 0);
#ifdef SO_NOSIGPIPE
  // macOS has no MSG_NOSIGNAL: a send to a closed peer raises no SIGPIPE with this option.
  const int noSignal = 1;
  setsockopt(handle, SOL_SOCKET, SO_NOSIGPIPE, &noSignal, sizeof noSignal);
#endif
  return handle;
}
inline void closeSocket(SocketHandle socket) { close(socket); }
inline void endSending(SocketHandle socket) { shutdown(socket, SHUT_WR); }
inline void setReceiveTimeout(SocketHandle socket, int seconds) {
  const timeval timeout{seconds, 0};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}
// Address reuse only gets past connections of earlier tests that linger on
// the port; it never lets a second socket listen there.
inline void allowBindOverLingeringConnections(SocketHandle socket) {
  const int reuse = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
}
// A blocking call that a signal ended early (a fuzzer's timer, say) is
// repeated: it says nothing about the peer.
inline bool interruptedBySignal() { return errno == EINTR; }
// A connect a signal interrupts goes on in the background; its outcome is
// waited for instead of being taken as a failure.
inline bool connectTo(SocketHandle socket, const sockaddr* address, socklen_t length) {
  if (connect(socket, address, length) == 0) return true;
  if (!interruptedBySignal()) return false;
  pollfd pending{socket, POLLOUT, 0};
  int ready;
  while ((ready = poll(&pending, 1, -1)) < 0 && interruptedBySignal()) {
  }
  int error = 0;
  socklen_t size = sizeof error;
  return ready == 1 && getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}
#endif

}  // namespace orlix::test
