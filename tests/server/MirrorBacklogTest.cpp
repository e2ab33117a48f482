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
#include <fstream>
#include <thread>
#include <vector>

#include "MemoryFigures.h"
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

// The most bytes of a stalled connection the kernel may hold before anything
// queues in the server: the server's send buffer grows as far as tcp_wmem's
// largest size allows and the client's receive buffer is 4 KiB, each booked at
// twice its size. Where /proc does not tell, 64 MiB.
size_t kernelShareBytes() {
  std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
  size_t least = 0, initial = 0, most = 0;
  if (wmem >> least >> initial >> most) return 2 * most + 2 * 4096;
  return size_t{64} << 20;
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
    // Far more than the limit takes, and on until the client's queue shows:
    // the kernel's socket buffers take their share first, and they grow with
    // the connection to megabytes, more on some runs and hosts than on
    // others. At most twice the messages that fill the kernel's share and
    // then the queue, however large this host lets the buffers grow. The
    // pauses let the event loop hand what it can to the kernel.
    constexpr size_t kRounds = 200;
    constexpr size_t kMessagesPerRound = 1000;
    const size_t fillingMessages = kernelShareBytes() / (size + 2) + kTooLittle / size;
    const size_t mostRounds = std::max(kRounds, 2 * fillingMessages / kMessagesPerRound + 1);
    for (size_t round = 0;
         round < kRounds || (heapPeak - heapBefore < kTooLittle && round < mostRounds); ++round) {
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
