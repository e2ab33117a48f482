// A client that sends faster than its frames go onto the bus is held back by
// TCP once enough of its messages wait, instead of growing the program's
// memory; every one of its frames still reaches the bus, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "MemoryFigures.h"
#include "RawConnection.h"
#include "StartedLibrary.h"
#include "hal/simulation/SimCAN.h"

namespace orlix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSendId = 0x00510001;  // not manufacturer 14: never mirrored back
constexpr uint64_t kRequests = 1000000;
// Every this many requests, one that is too short to send follows.
constexpr uint64_t kInvalidEvery = 1000;

// The peak resident memory of this process since the last reset, in KiB.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One masked binary WebSocket message as a client sends it (mask key 0).
void appendMessage(std::string& out, const std::string& payload) {
  out += '\x82';
  out += static_cast<char>(0x80 | payload.size());
  out.append(4, '\0');
  out += payload;
}

// Takes a while per frame, as a HAL whose transmit queue is busy does, and
// checks that the frames come in the order they were sent.
struct SlowBus {
  static int32_t onSend(void* context, uint32_t id, const uint8_t* data, uint8_t size, int32_t) {
    auto* self = static_cast<SlowBus*>(context);
    const auto until = Clock::now() + 2us;
    while (Clock::now() < until) {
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

  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> outOfOrder{0};
  std::atomic<uint64_t> unexpected{0};
};

using InboundFlow = StartedLibrary;

TEST_F(InboundFlow, AFastSenderIsHeldBackAndLosesNothing) {
  SlowBus bus;
  const int32_t hook = SimCAN_AddSendHook(&SlowBus::onSend, &bus);
  RawConnection client;
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.sendAll(
      "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  ASSERT_EQ(client.receiveHead().rfind("HTTP/1.1 101", 0), 0u);

  resetPeakResident();
  const long before = peakResidentKiB();
  const auto start = Clock::now();
  std::string batch;
  for (uint64_t n = 0; n < kRequests; ++n) {
    std::string payload(12, '\0');
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<char>(kSendId >> (8 * i));
    for (int i = 0; i < 8; ++i) payload[4 + i] = static_cast<char>(n >> (8 * i));
    appendMessage(batch, payload);
    if (n % kInvalidEvery == 0) appendMessage(batch, "\x01\x02\x03");
    if (batch.size() >= 64 * 1024 || n + 1 == kRequests) {
      ASSERT_TRUE(client.sendAll(batch)) << "the server closed the connection after " << n;
      batch.clear();
    }
  }
  const auto deadline = Clock::now() + 100s;
  while (bus.count < kRequests && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long grownKiB = peakResidentKiB() - before;
  SimCAN_RemoveSendHook(hook);
  std::printf("%llu requests in %.1f s; peak resident memory grew by %ld KiB\n",
              static_cast<unsigned long long>(bus.count.load()), seconds, grownKiB);

  EXPECT_EQ(bus.count, kRequests);
  EXPECT_EQ(bus.outOfOrder, 0u);
  EXPECT_EQ(bus.unexpected, 0u);
  // Unbounded, the waiting messages cost a few hundred bytes each: well over
  // 100 MiB for a million.
  if (kMemoryFiguresAreTheProgramsOwn) {
    EXPECT_LT(grownKiB, 32 * 1024);
  }
}

}  // namespace
}  // namespace orlix::test
