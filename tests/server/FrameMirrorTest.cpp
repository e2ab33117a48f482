// Every frame read from the bus goes to every WebSocket client as a binary
// message: timestamp, then id, both little-endian, then the data bytes.
#ifdef __linux__
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "MemoryFigures.h"
#include "Mirroring.h"
#include "WireProtocol.h"

namespace orlix::test {
namespace {

using Bytes = WsClient::Bytes;

class FrameMirror : public StartedLibrary {};

TEST_F(FrameMirror, MessageIsTimestampIdAndData) {
  struct Case {
    const char* name;
    uint32_t id;
    uint32_t timestamp;
    Bytes data;
    Bytes expected;
  };
  const Case cases[] = {
      {"no data: 8 bytes", 0x0A0E1234, 0x01020304, {},
       {0x04, 0x03, 0x02, 0x01, 0x34, 0x12, 0x0E, 0x0A}},
      {"three data bytes", 0x0A0E1234, 0x01020304, {0xC0, 0xFF, 0xEE},
       {0x04, 0x03, 0x02, 0x01, 0x34, 0x12, 0x0E, 0x0A, 0xC0, 0xFF, 0xEE}},
      {"eight data bytes: 16 bytes", 0x1F0EFFFF, 0xFFFFFFFE, {1, 2, 3, 4, 5, 6, 7, 8},
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0E, 0x1F, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  WsClient first, second;
  ASSERT_TRUE(first.connect());
  ASSERT_TRUE(second.connect());
  ASSERT_TRUE(awaitMirroring({&first, &second}));

  for (const Case& c : cases) inject(c.id, c.data, c.timestamp);

  for (WsClient* client : {&first, &second}) {
    ASSERT_TRUE(client->waitForMessages(std::size(cases)));
    const auto received = client->messages();
    ASSERT_EQ(received.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(received[i], cases[i].expected) << cases[i].name;
    }
  }
}

// The frames of each read are framed once, together, and every client is sent
// the same bytes. A burst of every data size, several reads long, reaches each
// of three clients as one message per frame, whole, in bus order and byte for
// byte: no client gets another frame's bytes or a message framed for another
// size.
TEST_F(FrameMirror, BurstReachesEveryClientWholeInOrderByteForByte) {
  constexpr uint32_t kBurst = 90;  // ten rounds of data sizes 0 to 8
  std::vector<Bytes> expected;
  WsClient first, second, third;
  for (WsClient* client : {&first, &second, &third}) ASSERT_TRUE(client->connect());
  ASSERT_TRUE(awaitMirroring({&first, &second, &third}));

  for (uint32_t n = 0; n < kBurst; ++n) {
    Bytes data;
    for (uint32_t i = 0; i < n % 9; ++i) data.push_back(static_cast<uint8_t>(n * 9 + i));
    const uint32_t id = kManufacturer14 | n;
    inject(id, data, 0xA0000000 | n);
    Bytes message{static_cast<uint8_t>(n), 0, 0, 0xA0, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                  static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
    message.insert(message.end(), data.begin(), data.end());
    expected.push_back(message);
  }

  for (WsClient* client : {&first, &second, &third}) {
    ASSERT_TRUE(client->waitForMessages(kBurst));
    EXPECT_EQ(client->messages(), expected);
  }
}

// Puts frames with 8 data bytes (16-byte mirror messages) on the bus, a
// read's worth at a time, until done() says so.
template <typename Done>
void flood(Done done) {
  const Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
  while (!done()) {
    for (int i = 0; i < 24; ++i) inject(kFrameId, data);
    std::this_thread::sleep_for(500us);
  }
}

// A client whose backlog passed the limit skips frames until what was queued
// for it has drained: markers go out until the client gets one again.
bool catchesUp(WsClient& client) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    inject(kMarkerId);
    if (receives(client, kMarkerId, 50ms)) return true;
  }
  return false;
}

TEST_F(FrameMirror, ClientLeavingDuringMirrorDoesNotDisturbTheOthers) {
  WsClient stays1, leaves1, stays2, leaves2;
  for (WsClient* client : {&stays1, &leaves1, &stays2, &leaves2}) ASSERT_TRUE(client->connect());
  ASSERT_TRUE(awaitMirroring({&stays1, &leaves1, &stays2, &leaves2}));

  std::atomic<bool> flooding{true};
  std::thread bus([&] { flood([&] { return !flooding; }); });
  ASSERT_TRUE(stays1.waitForMessages(200));
  leaves1.drop();
  leaves2.close();
  ASSERT_TRUE(leaves1.waitForEnd());
  ASSERT_TRUE(leaves2.waitForEnd());
  stays1.takeMessages();
  stays2.takeMessages();
  EXPECT_TRUE(stays1.waitForMessages(500));
  EXPECT_TRUE(stays2.waitForMessages(500));
  flooding = false;
  bus.join();

  // Where the flood outpaces the clients' reading (a slow machine), they may
  // be over the backlog limit as it ends.
  EXPECT_TRUE(catchesUp(stays1));
  EXPECT_TRUE(catchesUp(stays2));
  EXPECT_TRUE(hostReceives(kMarkerId));
}

#ifdef __linux__
// The process's resident memory: the heap, and what was mapped on the side.
size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, residentPages = 0;
  statm >> pages >> residentPages;
  return residentPages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The server's end of the connection from clientPort as the kernel lists it.
struct ServerEnd {
  size_t bytesInKernel;  // written by the server, not yet taken by the client
  unsigned long inode;   // of its socket
};

std::optional<ServerEnd> serverEnd(uint16_t clientPort) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts;
      unsigned long inode = 0;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeouts >> inode;
      const auto port = [](const std::string& address) {
        return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
      };
      if (port(local) == wire::kPort && port(remote) == clientPort) {
        return ServerEnd{std::stoul(queues.substr(0, queues.find(':')), nullptr, 16), inode};
      }
    }
  }
  return std::nullopt;
}

// The kernel would let the server's send buffer grow as far as the host's
// tcp_wmem allows, and hold that many frames for the stalled client before
// any queue in the server. Pinned small, its share is the same on every host.
bool pinServerSendBuffer(uint16_t clientPort, int bytes) {
  const auto end = serverEnd(clientPort);
  if (!end) return false;
  const std::string socketName = "socket:[" + std::to_string(end->inode) + "]";
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool pinned = false;
  while (const dirent* entry = readdir(fds)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[64] = {};
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && socketName == target) {
      const int fd = std::atoi(entry->d_name);
      pinned = setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
    }
  }
  closedir(fds);
  return pinned;
}
#endif

// Floods the bus until the healthy client has taken `frames` more messages,
// calling eachRound() between reads' worth. False when it took nothing for
// half a minute: the server stopped serving it. (A slow machine only makes the
// flood take longer.)
template <typename EachRound>
bool floodUntilReceived(WsClient& healthy, size_t frames, EachRound eachRound) {
  size_t received = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  flood([&] {
    eachRound();
    const size_t taken = healthy.takeMessages().size();
    if (taken > 0) lastProgress = std::chrono::steady_clock::now();
    received += taken;
    return received >= frames || std::chrono::steady_clock::now() - lastProgress > 30s;
  });
  return received >= frames;
}

// A client that stops reading would otherwise have every frame queued for it
// for as long as it stays connected.
TEST_F(FrameMirror, StalledClientCostsBoundedMemoryAndCatchesUpWhenItReadsAgain) {
#ifndef __linux__
  GTEST_SKIP() << "reads the process's memory and the kernel's sockets from /proc";
#else
  // The server's send buffer is pinned to 16 KiB and the stalled client's
  // receive buffer to 4 KiB; the kernel books each at twice that, so the
  // kernel holds under 40 KiB of the stalled client's 18-byte messages: fewer
  // than this many. Once the healthy client has taken these, every frame
  // offered to the stalled one since waits in the server or is skipped.
  constexpr size_t kFramesTheKernelCanHold = 4000;
  // Held in the server without a bound, these would cost it about 200 bytes
  // each (12 MB); bounded, the stalled client costs about its backlog limit of
  // a megabyte.
  constexpr size_t kFramesAfterTheKernelIsFull = 60000;
  constexpr size_t kAllowedGrowth = 4 << 20;

  WsClient healthy;
  WsClient stalled(wire::kPort, 4096);
  ASSERT_TRUE(healthy.connect());
  ASSERT_TRUE(stalled.connect());
  ASSERT_TRUE(awaitMirroring({&healthy, &stalled}));
  stalled.pauseReading();
  ASSERT_TRUE(pinServerSendBuffer(stalled.localPort(), 16384))
      << "the server's end of the stalled connection was not found in /proc";

  ASSERT_TRUE(floodUntilReceived(healthy, kFramesTheKernelCanHold, [] {}))
      << "the healthy client stopped receiving";
  const size_t residentBefore = residentBytes();
  size_t residentPeak = residentBefore;
  ASSERT_TRUE(floodUntilReceived(healthy, kFramesAfterTheKernelIsFull, [&] {
    residentPeak = std::max(residentPeak, residentBytes());
  })) << "the healthy client stopped receiving";

  inject(kMarkerId);
  EXPECT_TRUE(receives(healthy, kMarkerId));
  EXPECT_TRUE(hostReceives(kMarkerId));

  stalled.resumeReading();
  // The stalled client gets a frame again only a little after it reads again.
  EXPECT_TRUE(catchesUp(stalled));
  // It missed frames while it was stalled: the skipping did happen.
  EXPECT_LT(stalled.messages().size(), kFramesTheKernelCanHold + kFramesAfterTheKernelIsFull);

  if (!kMemoryFiguresAreTheProgramsOwn) {
    GTEST_SKIP() << "memory bound unchecked: under a sanitizer the memory figures are not the "
                    "program's own";
  }
  EXPECT_LT(residentPeak - residentBefore, kAllowedGrowth);
#endif
}

}  // namespace
}  // namespace orlix::test
