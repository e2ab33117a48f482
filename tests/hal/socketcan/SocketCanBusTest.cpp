// The backend over a stand-in interface: what the HAL calls do with the
// frames, errors and failures an interface gives them.
#include <gtest/gtest.h>
#include <linux/can/error.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "DiagnosticsFile.h"
#include "FakeLink.h"
#include "SocketCanBus.h"
#include "StatusCodes.h"
#include "WaitFor.h"

namespace orlix::socketcan {
namespace {

using test::DiagnosticsFile;
using test::FakeInterface;
using test::FakeLink;

// The bus with its interface and what it prints.
class Bench {
 public:
  Bench() : interface_(std::make_shared<FakeInterface>()) {
    bus_ = std::make_unique<SocketCanBus>(std::make_unique<FakeLink>(interface_), "vcan7",
                                          diagnostics_.file());
  }

  SocketCanBus& bus() { return *bus_; }
  FakeInterface& interface() { return *interface_; }
  std::string printed() const { return diagnostics_.text(); }

  void arrive(canid_t kernelId, uint8_t first, uint32_t timeStamp, uint32_t dropCount = 0) {
    ReceivedFrame received{};
    received.frame.can_id = kernelId;
    received.frame.len = 2;
    received.frame.data[0] = first;
    received.frame.data[1] = 0xEE;
    received.timeStampMs = timeStamp;
    received.kernelDropCount = dropCount;
    queue(received);
  }

  void arriveError(canid_t errorClass) {
    ReceivedFrame received{};
    received.frame.can_id = CAN_ERR_FLAG | errorClass;
    received.frame.len = CAN_ERR_DLC;
    queue(received);
  }

  SocketCAN_Status status() {
    SocketCAN_Status s{};
    bus_->status(&s);
    return s;
  }

 private:
  void queue(const ReceivedFrame& received) {
    std::lock_guard<std::mutex> lock(interface_->mutex);
    interface_->incoming.push_back(received);
  }

  std::shared_ptr<FakeInterface> interface_;
  DiagnosticsFile diagnostics_;
  // Declared last: it prints to diagnostics_ until it is gone.
  std::unique_ptr<SocketCanBus> bus_;
};

TEST(SocketCanBus, FramesReachTheSessionsThatPassThem) {
  Bench bench;
  ASSERT_TRUE(bench.bus().start());
  uint32_t orlix = 0, exact = 0;
  ASSERT_EQ(bench.bus().openSession(&orlix, 0x000E0000, 0x00FF0000, 24), 0);
  ASSERT_EQ(bench.bus().openSession(&exact, 0x020E0045, 0x1FFFFFFF, 24), 0);
  bench.arrive(0x020E0045 | CAN_EFF_FLAG, 1, 1000);
  bench.arrive(0x02050045 | CAN_EFF_FLAG, 2, 1001);  // another manufacturer
  bench.arrive(0x020E0001 | CAN_EFF_FLAG, 3, 1002);
  bench.arrive(0x045, 4, 1003);  // an 11-bit id

  HAL_CANStreamMessage out[24];
  uint32_t read = 0;
  ASSERT_EQ(bench.bus().readSession(orlix, out, 24, &read), 0);
  ASSERT_EQ(read, 2u);
  EXPECT_EQ(out[0].messageID, 0x020E0045u);
  EXPECT_EQ(out[0].timeStamp, 1000u);
  EXPECT_EQ(out[0].dataSize, 2);
  EXPECT_EQ(out[0].data[0], 1);
  EXPECT_EQ(out[0].data[1], 0xEE);
  EXPECT_EQ(out[1].messageID, 0x020E0001u);
  EXPECT_EQ(out[1].timeStamp, 1002u);

  ASSERT_EQ(bench.bus().readSession(exact, out, 24, &read), 0);
  ASSERT_EQ(read, 1u);
  EXPECT_EQ(out[0].data[0], 1);
  EXPECT_EQ(bench.status().framesReceived, 4u);
}

TEST(SocketCanBus, DepthKeepsTheNewestAndCountsTheDropped) {
  Bench bench;
  uint32_t handle = 0;
  ASSERT_EQ(bench.bus().openSession(&handle, 0, 0, 3), 0);
  for (uint8_t i = 0; i < 10; ++i) bench.arrive(0x100 | CAN_EFF_FLAG, i, i);
  HAL_CANStreamMessage out[24];
  uint32_t read = 0;
  ASSERT_EQ(bench.bus().readSession(handle, out, 24, &read), 0);
  ASSERT_EQ(read, 3u);
  EXPECT_EQ(out[0].data[0], 7);
  EXPECT_EQ(out[2].data[0], 9);
  EXPECT_EQ(bench.status().sessionDrops, 7u);
}

TEST(SocketCanBus, ErrorFramesAreCountedNotDelivered) {
  Bench bench;
  uint32_t handle = 0;
  ASSERT_EQ(bench.bus().openSession(&handle, 0, 0, 24), 0);
  bench.arriveError(CAN_ERR_BUSOFF);
  bench.arrive(0x100 | CAN_EFF_FLAG, 1, 5);
  HAL_CANStreamMessage out[24];
  uint32_t read = 0;
  ASSERT_EQ(bench.bus().readSession(handle, out, 24, &read), 0);
  EXPECT_EQ(read, 1u);
  const SocketCAN_Status status = bench.status();
  EXPECT_EQ(status.errorFrames, 1u);
  EXPECT_EQ(status.busOffCount, 1u);
  EXPECT_EQ(status.busState, SocketCAN_BusOff);
  EXPECT_EQ(status.framesReceived, 1u);
}

TEST(SocketCanBus, KernelDropsAreCountedAcrossTheCountersWrap) {
  Bench bench;
  ASSERT_TRUE(bench.bus().start());
  bench.arrive(0x100 | CAN_EFF_FLAG, 0, 0, 0);
  bench.arrive(0x100 | CAN_EFF_FLAG, 0, 0, 5);
  EXPECT_EQ(bench.status().kernelDrops, 5u);
  bench.arrive(0x100 | CAN_EFF_FLAG, 0, 0, 0xFFFFFFFE);
  bench.arrive(0x100 | CAN_EFF_FLAG, 0, 0, 3);  // wrapped: 5 more
  EXPECT_EQ(bench.status().kernelDrops, uint64_t{5} + (0xFFFFFFFEu - 5u) + 5u);
}

TEST(SocketCanBus, SendsMapIdsAndReportAFullQueueForRetry) {
  Bench bench;
  ASSERT_TRUE(bench.bus().start());
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(bench.bus().send(0x020E0285, data, 8, 0), 0);
  {
    std::lock_guard<std::mutex> lock(bench.interface().mutex);
    ASSERT_EQ(bench.interface().sent.size(), 1u);
    EXPECT_EQ(bench.interface().sent[0].can_id, 0x020E0285u | CAN_EFF_FLAG);
    EXPECT_EQ(bench.interface().sent[0].len, 8);
    EXPECT_EQ(bench.interface().sent[0].data[7], 8);
  }
  struct Case {
    int error;
    int32_t status;
  };
  for (const Case c : {Case{ENOBUFS, -35007}, Case{EAGAIN, -35007}, Case{EINVAL, HAL_ERR_CAN_SEND_FAILED}}) {
    SCOPED_TRACE(c.error);
    bench.interface().sendError = c.error;
    EXPECT_EQ(bench.bus().send(0x020E0285, data, 8, 0), c.status);
  }
  bench.interface().sendError = 0;
  EXPECT_EQ(bench.bus().send(0x020E0285, data, 9, 0), HAL_ERR_CAN_INVALID_BUFFER);
  EXPECT_EQ(bench.bus().send(0x020E0285, nullptr, 1, 0), HAL_ERR_CAN_INVALID_BUFFER);
  EXPECT_EQ(bench.bus().send(0x020E0285, nullptr, 0, 0), 0);
  EXPECT_EQ(bench.status().framesSent, 2u);
}

TEST(SocketCanBus, MissingInterfaceIsNamedOnceAndFailsUntilItAppears) {
  Bench bench;
  bench.interface().openFailure = "CAN interface 'vcan7' not found";
  EXPECT_FALSE(bench.bus().start());
  uint32_t handle = 0;
  // The library retries the open every 100 ms; the message is not repeated.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(bench.bus().openSession(&handle, 0, 0, 24), HAL_ERR_CAN_NOT_ONLINE);
    std::this_thread::sleep_for(SocketCanBus::kReopenInterval);
  }
  EXPECT_EQ(bench.bus().send(0x100, nullptr, 0, 0), HAL_ERR_CAN_NOT_ONLINE);
  SocketCAN_Status status{};
  EXPECT_EQ(bench.bus().status(&status), HAL_ERR_CAN_NOT_ONLINE);
  EXPECT_EQ(status.open, 0);
  EXPECT_STREQ(status.interfaceName, "vcan7");
  EXPECT_EQ(bench.printed(), "[orlix-socketcan] CAN interface 'vcan7' not found\n");

  bench.interface().openFailure.clear();
  ASSERT_TRUE(orlix::test::waitFor(
      [&] { return bench.bus().openSession(&handle, 0, 0, 24) == 0; }));
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(bench.printed(),
            "[orlix-socketcan] CAN interface 'vcan7' not found\n"
            "[orlix-socketcan] CAN interface 'vcan7' is up again\n");
}

TEST(SocketCanBus, InterfaceThatFailsWhileReadingIsOpenedAgain) {
  Bench bench;
  uint32_t handle = 0;
  ASSERT_EQ(bench.bus().openSession(&handle, 0, 0, 24), 0);
  bench.arrive(0x100 | CAN_EFF_FLAG, 1, 1);
  bench.interface().receiveError = ENETDOWN;
  HAL_CANStreamMessage out[24];
  uint32_t read = 0;
  // The read that meets the failure reports it; the session stays open.
  EXPECT_EQ(bench.bus().readSession(handle, out, 24, &read), HAL_ERR_CAN_NOT_ONLINE);
  EXPECT_EQ(read, 0u);
  EXPECT_NE(bench.printed().find("CAN interface 'vcan7' failed: Network is down"),
            std::string::npos);
  ASSERT_TRUE(orlix::test::waitFor([&] {
    return bench.bus().readSession(handle, out, 24, &read) == 0 && read == 1;
  }));
  EXPECT_EQ(out[0].data[0], 1);
  EXPECT_EQ(bench.bus().readSession(handle + 1, out, 24, &read), HAL_ERR_CAN_INVALID_HANDLE);
}

TEST(SocketCanBus, RepeatedFrameGoesOutUntilStopped) {
  Bench bench;
  ASSERT_TRUE(bench.bus().start());
  const uint8_t data[1] = {0x42};
  auto sentCount = [&] {
    std::lock_guard<std::mutex> lock(bench.interface().mutex);
    return bench.interface().sent.size();
  };
  ASSERT_EQ(bench.bus().send(0x020E0100, data, 1, 5), 0);
  EXPECT_GE(sentCount(), 1u);  // the first copy goes out at once
  ASSERT_TRUE(orlix::test::waitFor([&] { return sentCount() >= 4; }));
  ASSERT_EQ(bench.bus().send(0x020E0100, nullptr, 0, HAL_CAN_SEND_PERIOD_STOP_REPEATING), 0);
  const size_t stoppedAt = sentCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sentCount(), stoppedAt);
  std::lock_guard<std::mutex> lock(bench.interface().mutex);
  for (const can_frame& frame : bench.interface().sent) {
    EXPECT_EQ(frame.can_id, 0x020E0100u | CAN_EFF_FLAG);
    EXPECT_EQ(frame.data[0], 0x42);
  }
}

}  // namespace
}  // namespace orlix::socketcan
