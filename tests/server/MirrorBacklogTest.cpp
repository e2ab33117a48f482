// What the frame mirror may hold for a client that stopped reading. Each frame
// is one message queued on every client, so a stalled client can end up the
// last holder of every message it has queued; the backlog limit must count
// each of them whole, or the stalled client holds far more than the limit.
//
// A server object of its own (on port 7245, with its command worker and event
// loop but no bus reader) is fed with mirror calls directly, so that nothing
// but the stalled client's queue makes the heap grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "MemoryFigures.h"
#include "SendBuffer.h"
#include "KestrixServer.h"
#include "WsClient.h"

namespace orlix::test {
namespace {

using namespace std::chrono_literals;
using driver::KestrixServer;

constexpr uint16_t kPrivatePort = 7245;

class PrivateServer {
 public:
  PrivateServer() {
    worker_ = std::thread([this] { server_.process_messages(); });
    loop_ = std::thread([this] { server_.run(kPrivatePort); });
    server_.waitForListener();
  }
  ~PrivateServer() {
    server_.stop();
    worker_.join();
    loop_.join();
  }
  void mirror(const std::vector<uint8_t>& message) {
    driver::MirrorFrames frames;
    frames.add(message.data(), message.size());
    server_.room().mirror(frames.prepared());
  }

 private:
  KestrixServer server_;
  std::thread worker_;
  std::thread loop_;
};

// The most payload of a stalled connection the kernel may hold before
// anything queues in the server: the server's send buffer books at most
// tcp_wmem's largest size (each byte booked with its overhead, so it holds
// less payload than that) and the client's receive buffer of 4 KiB is booked
// at twice its size. Where /proc does not tell, 32 MiB.
size_t kernelShareBytes() {
  constexpr uint64_t kUnknown = uint64_t{32} << 20;
  return static_cast<size_t>(largestSendBufferBytes(kUnknown) + 2 * 4096);
}

// The messages held for a stalled client: its queue up to the limit, and the
// batch whose write the client no longer takes, which was the whole queue when
// it began. The slack covers the write's buffer list and the event loop's own.
TEST(MirrorBacklog, StalledClientHoldsAtMostTwiceTheLimitAndAFairShareOfIt) {
  if (!kMemoryFiguresAreTheProgramsOwn) GTEST_SKIP() << "a sanitizer's allocator reports no heap figures";
  constexpr size_t kLimit = driver::BridgeRoom::kClientBacklogLimit;
  constexpr size_t kSlack = 32 * 1024;
  // Held by a client that is cut off long before its limit.
  constexpr size_t kTooLittle = kLimit / 4;
  for (size_t size : {8, 12, 16}) {
    SCOPED_TRACE("mirror messages of " + std::to_string(size) + " bytes");
    PrivateServer server;
    WsClient stalled(kPrivatePort, 4096);
    ASSERT_TRUE(stalled.connect());
    const std::vector<uint8_t> message(size, 0x5A);
    // Mirrored to once the command worker has added it.
    for (int attempt = 0; !stalled.waitForMessages(1, 20ms); ++attempt) {
      ASSERT_LT(attempt, 500) << "the client is never mirrored to";
      server.mirror(message);
    }
    stalled.pauseReading();

    const size_t heapBefore = heapInUse();
    size_t heapPeak = heapBefore;
    // Enough messages that a queue without a limit would hold more than the
    // bound: first what the kernel's socket buffers may take (they grow with
    // the connection to megabytes, more on some runs and hosts than on
    // others), then the bound's worth counted at the payload alone, which a
    // queued message always costs at least. Sending stops early only once the
    // bound is passed. The pauses let the event loop hand what it can to the
    // kernel.
    constexpr size_t kMessagesPerRound = 1000;
    const size_t enough = kernelShareBytes() / (size + 2) + (2 * kLimit + kSlack) / size + 1;
    for (size_t sent = 0; sent < enough && heapPeak - heapBefore <= 2 * kLimit + kSlack;
         sent += kMessagesPerRound) {
      for (size_t i = 0; i < kMessagesPerRound; ++i) server.mirror(message);
      heapPeak = std::max(heapPeak, heapInUse());
      std::this_thread::sleep_for(1ms);
    }
    const size_t held = heapPeak - heapBefore;
    EXPECT_LE(held, 2 * kLimit + kSlack);
    EXPECT_GE(held, kTooLittle) << "the client was cut off long before its limit";
  }
}

}  // namespace
}  // namespace orlix::test
