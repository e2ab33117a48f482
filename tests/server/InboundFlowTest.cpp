// A client that sends faster than its frames go onto the bus is held back by
// TCP once enough of its messages wait, instead of growing the program's
// memory; every one of its frames still reaches the bus, in order.
//
// The bus is closed by a gate while the client writes, so the backlog builds
// however fast or slow this machine runs; it opens once the client is held
// back (or has written everything, which a server without a bound lets it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "MemoryFigures.h"
#include "RawConnection.h"
#include "SendBuffer.h"
#include "StartedLibrary.h"
#include "hal/simulation/SimCAN.h"

namespace orlix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSendId = 0x00510001;  // not manufacturer 14: never mirrored back
// Kept without a bound, the waiting messages cost a few hundred bytes each:
// this many would take well over 100 MiB.
constexpr uint64_t kRequests = 500000;
// Every this many requests, one that is too short to send follows.
constexpr uint64_t kInvalidEvery = 1000;
// One request on the wire: a masked binary message of 12 bytes.
constexpr uint64_t kRequestBytes = 2 + 4 + 12;
// The client counts as held back when it gets nothing written for this long.
constexpr auto kHeldBack = 2s;
// Frames that stop coming for this long while some are missing are lost.
constexpr auto kPatience = 30s;

// The peak resident memory of this process since the last reset, in KiB; -1
// where /proc cannot tell (another system, or no peak reset).
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool resetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5" << std::flush;
  return static_cast<bool>(clear);
}

// One masked binary WebSocket message as a client sends it (mask key 0).
void appendMessage(std::string& out, const std::string& payload) {
  out += '\x82';
  out += static_cast<char>(0x80 | payload.size());
  out.append(4, '\0');
  out += payload;
}

// A bus that takes no frame while its gate is closed (the sender waits in the
// HAL, as it would behind a busy transmit queue), and checks that the frames
// come in the order they were sent. It is the bus's send hook for its
// lifetime; leaving, it lets a held sender go first, so that a test ending
// early leaves no sender waiting and no hook behind.
struct GatedBus {
  GatedBus() : hook(SimCAN_AddSendHook(&GatedBus::onSend, this)) {}
  ~GatedBus() {
    openGate();
    SimCAN_RemoveSendHook(hook);
  }
  GatedBus(const GatedBus&) = delete;
  GatedBus& operator=(const GatedBus&) = delete;

  static int32_t onSend(void* context, uint32_t id, const uint8_t* data, uint8_t size, int32_t) {
    auto* self = static_cast<GatedBus*>(context);
    {
      std::unique_lock<std::mutex> lock(self->mutex);
      self->opened.wait(lock, [self] { return self->open; });
    }
    if (id != kSendId || size != 8) {
      ++self->unexpected;
      return 0;
    }
    uint64_t sequence = 0;
    for (int i = 7; i >= 0; --i) sequence = sequence << 8 | data[i];
    if (sequence != self->received) ++self->outOfOrder;
    self->received = sequence + 1;
    ++self->count;
    return 0;
  }

  void openGate() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    opened.notify_all();
  }

  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> outOfOrder{0};
  std::atomic<uint64_t> unexpected{0};
  const int32_t hook;
};

// Waits while `progress` keeps changing, until it reaches `target` or stands
// still for `still`. Returns the last value seen.
template <typename Read>
uint64_t waitWhileMoving(Read progress, uint64_t target, Clock::duration still) {
  uint64_t last = progress();
  auto lastChange = Clock::now();
  while (last < target && Clock::now() - lastChange < still) {
    std::this_thread::sleep_for(10ms);
    const uint64_t now = progress();
    if (now != last) {
      last = now;
      lastChange = Clock::now();
    }
  }
  return last;
}

using InboundFlow = StartedLibrary;

TEST_F(InboundFlow, AFastSenderIsHeldBackAndLosesNothing) {
  GatedBus bus;
  RawConnection client;
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.sendAll(
      "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  ASSERT_EQ(client.receiveHead().rfind("HTTP/1.1 101", 0), 0u);

  const bool peakWasReset = resetPeakResident();
  const long before = peakResidentKiB();
  const auto start = Clock::now();
  std::atomic<uint64_t> written{0};  // requests the client got written
  std::atomic<bool> closedEarly{false};
  std::thread writer([&] {
    std::string batch;
    for (uint64_t n = 0; n < kRequests; ++n) {
      std::string payload(12, '\0');
      for (int i = 0; i < 4; ++i) payload[i] = static_cast<char>(kSendId >> (8 * i));
      for (int i = 0; i < 8; ++i) payload[4 + i] = static_cast<char>(n >> (8 * i));
      appendMessage(batch, payload);
      if (n % kInvalidEvery == 0) appendMessage(batch, "\x01\x02\x03");
      if (batch.size() >= 16 * 1024 || n + 1 == kRequests) {
        if (!client.sendAll(batch)) {
          closedEarly = true;
          return;
        }
        batch.clear();
        written = n + 1;
      }
    }
  });

  const uint64_t heldAt = waitWhileMoving([&] { return written.load(); }, kRequests, kHeldBack);
  const long grownKiB = peakResidentKiB() - before;
  bus.openGate();
  waitWhileMoving([&] { return bus.count.load(); }, kRequests, kPatience);
  writer.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("held back after %llu of %llu requests; %llu reached the bus in %.1f s; "
              "peak resident memory grew by %ld KiB\n",
              static_cast<unsigned long long>(heldAt), static_cast<unsigned long long>(kRequests),
              static_cast<unsigned long long>(bus.count.load()), seconds, grownKiB);

  EXPECT_FALSE(closedEarly) << "the server closed the connection";
  // Everything written while the bus was closed means nothing held the client
  // back. Here the kernel's buffers take about 220,000 requests (the client's
  // send buffer grows to tcp_wmem's largest, 4 MiB) before the client waits;
  // where /proc does not tell, that usual 4 MiB is assumed.
  if (kRequests * kRequestBytes > 2 * largestSendBufferBytes(uint64_t{4} << 20)) {
    EXPECT_LT(heldAt, kRequests) << "the client wrote every request while the bus took none";
  } else {
    ADD_FAILURE() << "this host's send buffers take all " << kRequests
                  << " requests: send more for the test to mean anything";
  }
  EXPECT_EQ(bus.count, kRequests);
  EXPECT_EQ(bus.outOfOrder, 0u);
  EXPECT_EQ(bus.unexpected, 0u);
  if (!kMemoryFiguresAreTheProgramsOwn) {
    GTEST_SKIP() << "memory bound unchecked: under a sanitizer the memory figures are not the "
                    "program's own";
  }
  if (!peakWasReset || before < 0) {
    GTEST_SKIP() << "memory bound unchecked: this system has no /proc/self/status peak to "
                    "read and reset";
  }
  EXPECT_LT(grownKiB, 32 * 1024);
}

}  // namespace
}  // namespace orlix::test
