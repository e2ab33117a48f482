// Every frame read from the bus goes to every WebSocket client as a binary
// message: timestamp, then id, both little-endian, then the data bytes.
#ifdef __linux__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "Mirroring.h"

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

  inject(kMarkerId);
  EXPECT_TRUE(receives(stays1, kMarkerId));
  EXPECT_TRUE(receives(stays2, kMarkerId));
  EXPECT_TRUE(hostReceives(kMarkerId));
}

#ifdef __linux__
size_t heapInUse() { return mallinfo2().uordblks; }

// The most the kernel may buffer for one connection's sending side.
size_t kernelSendBufferLimit() {
  std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
  size_t least = 0, initial = 0, most = 4 << 20;
  limits >> least >> initial >> most;
  return most;
}
#endif

// A client that stops reading would otherwise have every frame queued for it
// for as long as it stays connected.
TEST_F(FrameMirror, StalledClientCostsBoundedMemoryAndCatchesUpWhenItReadsAgain) {
#ifndef __linux__
  GTEST_SKIP() << "measures the heap with glibc's mallinfo2 and reads the kernel's buffer limit from /proc";
#else
  // The stalled connection's kernel buffers take the first frames (18 bytes
  // each on the wire); the frames after that queue in the server.
  const size_t floodFrames = kernelSendBufferLimit() / 18 + 100000;
  // Unbounded, each of those 100000 would cost the server about 200 bytes of
  // heap; bounded, the stalled client costs a few hundred kilobytes at most.
  constexpr size_t kAllowedGrowth = 8 << 20;

  WsClient healthy;
  WsClient stalled(7244, 4096);
  ASSERT_TRUE(healthy.connect());
  ASSERT_TRUE(stalled.connect());
  ASSERT_TRUE(awaitMirroring({&healthy, &stalled}));
  stalled.pauseReading();

  size_t healthyReceived = 0;
  const size_t heapBefore = heapInUse();
  size_t heapPeak = heapBefore;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  flood([&] {
    healthyReceived += healthy.takeMessages().size();
    heapPeak = std::max(heapPeak, heapInUse());
    return healthyReceived >= floodFrames || std::chrono::steady_clock::now() > deadline;
  });
  ASSERT_GE(healthyReceived, floodFrames) << "the healthy client stopped receiving";

  EXPECT_LT(heapPeak - heapBefore, kAllowedGrowth);
  inject(kMarkerId);
  EXPECT_TRUE(receives(healthy, kMarkerId));
  EXPECT_TRUE(hostReceives(kMarkerId));

  stalled.resumeReading();
  // Frames are skipped until what was queued has drained, so the stalled
  // client gets a frame again only a little after it reads again.
  bool caughtUp = false;
  for (int attempt = 0; attempt < 600 && !caughtUp; ++attempt) {
    inject(kMarkerId);
    caughtUp = receives(stalled, kMarkerId, 50ms);
  }
  EXPECT_TRUE(caughtUp);
  // It missed frames while it was stalled: the skipping did happen.
  EXPECT_LT(stalled.messages().size(), healthyReceived);
#endif
}

}  // namespace
}  // namespace orlix::test
