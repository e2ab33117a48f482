// The clients of the WebSocket latency benchmark, in a process of their own:
// N WebSocket connections to one server on the loopback, all read by one
// thread with epoll, as a monitoring program would read many feeds.
//
//   ws_load_clients PORT CLIENTS FRAMES
//
// Prints "ready" once every handshake is done, then reads stamped mirror
// messages (sequence number, CAN id, send time; see StampedFrame.h) until each
// client has seen frame FRAMES-1 or nothing arrived for two seconds. Ends with
// one line of figures for ws_path_bench:
//   delivered LOST_TOTAL LOST_WORST OUT_OF_ORDER P50 P99 P99.9 MAX WORST_CLIENT_P99
// latencies in microseconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DeliveryStats.h"
#include "StampedFrame.h"

namespace {

using namespace orlix::bench;

struct Client {
  int fd = -1;
  std::string pending;  // bytes read but not yet a whole frame
  DeliveryStats stats;
  bool closed = false;
};

// Connects and completes the upgrade; bytes that followed the handshake
// response are left in pending.
bool connectClient(uint16_t port, Client& client) {
  client.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  const std::string request =
      "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (send(client.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return false;
  }
  std::string response;
  char buffer[4096];
  size_t end;
  while ((end = response.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    response.append(buffer, static_cast<size_t>(n));
  }
  if (response.compare(0, 12, "HTTP/1.1 101") != 0) return false;
  client.pending = response.substr(end + 4);
  return true;
}

// Takes every whole server frame (unmasked) out of pending.
void takeFrames(Client& client, uint64_t now) {
  size_t at = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(client.pending.data());
  while (client.pending.size() - at >= 2) {
    const uint8_t opcode = bytes[at] & 0x0F;
    uint64_t length = bytes[at + 1] & 0x7F;
    size_t header = 2;
    if (length == 126 || length == 127) {
      header += length == 126 ? 2 : 8;
      if (client.pending.size() - at < header) break;
      length = 0;
      for (size_t i = 2; i < header; ++i) length = length << 8 | bytes[at + i];
    }
    if (client.pending.size() - at < header + length) break;
    const uint8_t* payload = bytes + at + header;
    if (opcode == 0x8) client.closed = true;
    if (opcode == 0x2 && length == kStampedMirrorSize && readLe32(payload + 4) == kStampedFrameId) {
      client.stats.record(readLe32(payload), readLe64(payload + 8), now);
    }
    at += header + length;
  }
  client.pending.erase(0, at);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ws_load_clients PORT CLIENTS FRAMES\n");
    return 1;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const int count = std::atoi(argv[2]);
  const uint64_t frames = std::strtoull(argv[3], nullptr, 10);

  std::vector<Client> clients(static_cast<size_t>(count));
  const int poller = epoll_create1(0);
  for (size_t i = 0; i < clients.size(); ++i) {
    clients[i].stats = DeliveryStats(frames);
    if (!connectClient(port, clients[i])) {
      std::fprintf(stderr, "ws_load_clients: connect or handshake %zu failed\n", i);
      return 1;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    epoll_ctl(poller, EPOLL_CTL_ADD, clients[i].fd, &event);
  }
  std::printf("ready\n");
  std::fflush(stdout);

  const uint64_t quietLimitNs = 2'000'000'000;
  uint64_t lastArrival = monotonicNanoseconds();
  std::vector<epoll_event> events(clients.size());
  char buffer[65536];
  auto unfinished = [&] {
    return std::any_of(clients.begin(), clients.end(),
                       [](const Client& c) { return !c.closed && !c.stats.complete(); });
  };
  while (unfinished() && monotonicNanoseconds() - lastArrival < quietLimitNs) {
    const int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 100);
    for (int e = 0; e < ready; ++e) {
      Client& client = clients[events[e].data.u64];
      const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        client.closed = true;
        epoll_ctl(poller, EPOLL_CTL_DEL, client.fd, nullptr);
        continue;
      }
      lastArrival = monotonicNanoseconds();
      client.pending.append(buffer, static_cast<size_t>(n));
      takeFrames(client, lastArrival);
    }
  }

  DeliveryStats all;
  uint64_t lostWorst = 0;
  double worstP99 = 0;
  for (Client& client : clients) {
    lostWorst = std::max(lostWorst, client.stats.lost());
    worstP99 = std::max(worstP99, client.stats.percentileUs(0.99));
    all.merge(client.stats);
    close(client.fd);
  }
  std::printf("%llu %llu %llu %llu %.0f %.0f %.0f %.0f %.0f\n",
              static_cast<unsigned long long>(all.received()), static_cast<unsigned long long>(all.lost()),
              static_cast<unsigned long long>(lostWorst), static_cast<unsigned long long>(all.outOfOrder()),
              all.percentileUs(0.5), all.percentileUs(0.99), all.percentileUs(0.999), all.maxUs(), worstP99);
  return 0;
}
