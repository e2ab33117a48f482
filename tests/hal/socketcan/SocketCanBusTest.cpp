// The backend over a stand-in interface: what the HAL calls do with the
// frames, errors and failures an interface gives them. Where the WPILib lines
// differ, a test states both lines' expectations.
#include <gtest/gtest.h>
#include <linux/can/error.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "DiagnosticsFile.h"
#include "FakeLink.h"
#include "LineExpectations.h"
#include "SocketCanBus.h"
#include "StatusCodes.h"
#include "WaitFor.h"

namespace orlix::socketcan {
namespace {

namespace line = orlix::test::line;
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

  // A classic frame of two bytes, received at timeStampUs.
  void arrive(canid_t kernelId, uint8_t first, uint64_t timeStampUs, uint32_t dropCount = 0) {
    ReceivedFrame received{};
    received.frame.can_id = kernelId;
    received.frame.len = 2;
    received.frame.data[0] = first;
    received.frame.data[1] = 0xEE;
    received.timeStampUs = timeStampUs;
    received.kernelDropCount = dropCount;
    queue(received);
  }

  void arrive(const canfd_frame& frame) {
    ReceivedFrame received{};
    received.frame = frame;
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
  bench.arrive(0x020E0045 | CAN_EFF_FLAG, 1, 1'000'250);
  bench.arrive(0x02050045 | CAN_EFF_FLAG, 2, 1'001'000);  // another manufacturer
  bench.arrive(0x020E0001 | CAN_EFF_FLAG, 3, 1'002'999);
  bench.arrive(0x045, 4, 1'003'000);  // an 11-bit id

  SessionFrame out[24];
  uint32_t read = 0;
  ASSERT_EQ(bench.bus().readSession(orlix, out, 24, &read), 0);
  ASSERT_EQ(read, 2u);
  EXPECT_EQ(out[0].messageID, 0x020E0045u);
  // Milliseconds on the 2024 line, microseconds of the same clock on 2027.
  EXPECT_EQ(out[0].timeStamp, line::onLine<uint64_t>(1'000, 1'000'250));
  EXPECT_EQ(out[0].flags, 0);
  EXPECT_EQ(out[0].dataSize, 2);
  EXPECT_EQ(out[0].data[0], 1);
  EXPECT_EQ(out[0].data[1], 0xEE);
  EXPECT_EQ(out[1].messageID, 0x020E0001u);
  EXPECT_EQ(out[1].timeStamp, line::onLine<uint64_t>(1'002, 1'002'999));

  ASSERT_EQ(bench.bus().readSession(exact, out, 24, &read), 0);
  ASSERT_EQ(read, 1u);
  EXPECT_EQ(out[0].data[0], 1);
  EXPECT_EQ(bench.status().framesReceived, 4u);
}

TEST(SocketCanBus, FullSessionDropsWhatItsLineDropsAndCountsIt) {
  Bench bench;
  uint32_t handle = 0;
  ASSERT_EQ(bench.bus().openSession(&handle, 0, 0, 3), 0);
  for (uint8_t i = 0; i < 10; ++i) bench.arrive(0x100 | CAN_EFF_FLAG, i, i);
  SessionFrame out[24];
  uint32_t read = 0;
  // 2024 keeps the newest three; 2027 keeps the three it held, drops the new
  // ones, and its next read hands them out with the overrun warning +44050.
  ASSERT_EQ(bench.bus().readSession(handle, out, 24, &read), line::kSessionOverrun);
  ASSERT_EQ(read, 3u);
  EXPECT_EQ(out[0].data[0], line::onLine(7, 0));
  EXPECT_EQ(out[2].data[0], line::onLine(9, 2));
  EXPECT_EQ(bench.status().sessionDrops, 7u);
  EXPECT_EQ(line::kSessionOverrun, line::onLine(0, 44050));
  // Reported once: the next read is plain.
  bench.arrive(0x100 | CAN_EFF_FLAG, 10, 10);
  ASSERT_EQ(bench.bus().readSession(handle, out, 24, &read), 0);
  ASSERT_EQ(read, 1u);
  EXPECT_EQ(out[0].data[0], 10);
}

TEST(SocketCanBus, FdFrameIsCarriedWholeOnTheLineThatHasThem) {
  Bench bench;
  uint32_t handle = 0;
  ASSERT_EQ(bench.bus().openSession(&handle, 0, 0, 24), 0);
  canfd_frame fd{};
  fd.can_id = 0x020E0045 | CAN_EFF_FLAG;
  fd.flags = CANFD_FDF | CANFD_BRS;
  fd.len = 64;
  for (int i = 0; i < 64; ++i) fd.data[i] = static_cast<uint8_t>(0xC0 + i);
  bench.arrive(fd);
  bench.arrive(0x020E0046 | CAN_EFF_FLAG, 1, 0);
  SessionFrame out[24];
  uint32_t read = 0;
  ASSERT_EQ(bench.bus().readSession(handle, out, 24, &read), 0);
  // 2027: all 64 bytes, flagged FD (0x2) with bit rate switch (0x1). 2024 has
  // no room for it: it is not handed on, and never cut to 8 bytes.
  ASSERT_EQ(read, line::onLine(1u, 2u));
  if (line::k2027) {
    EXPECT_EQ(out[0].messageID, 0x020E0045u);
    EXPECT_EQ(out[0].flags, 0x3);
    ASSERT_EQ(out[0].dataSize, 64);
    EXPECT_EQ(out[0].data[63], 0xC0 + 63);
  }
  EXPECT_EQ(out[read - 1].messageID, 0x020E0046u);
  EXPECT_EQ(out[read - 1].flags, 0);

  // An FD frame goes out as one on 2027; on 2024 more than 8 bytes are refused.
  ASSERT_TRUE(bench.bus().start());
  EXPECT_EQ(bench.bus().send(0x020E0285, fd.data, 64, 0x3, 0), line::onLine(line::kInvalidBuffer, 0));
  EXPECT_EQ(bench.bus().send(0x020E0285, fd.data, 65, 0x3, 0), line::kInvalidBuffer);
  std::lock_guard<std::mutex> lock(bench.interface().mutex);
  ASSERT_EQ(bench.interface().sent.size(), line::onLine<size_t>(0, 1));
  if (line::k2027) {
    const canfd_frame& sent = bench.interface().sent[0];
    EXPECT_EQ(sent.flags, CANFD_FDF | CANFD_BRS);
    EXPECT_EQ(sent.len, 64);
    EXPECT_EQ(sent.data[63], 0xC0 + 63);
  }
}

TEST(SocketCanBus, ErrorFramesAreCountedNotDelivered) {
  Bench bench;
  uint32_t handle = 0;
  ASSERT_EQ(bench.bus().openSession(&handle, 0, 0, 24), 0);
  bench.arriveError(CAN_ERR_BUSOFF);
  bench.arrive(0x100 | CAN_EFF_FLAG, 1, 5);
  SessionFrame out[24];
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
  EXPECT_EQ(bench.bus().send(0x020E0285, data, 8, 0, 0), 0);
  {
    std::lock_guard<std::mutex> lock(bench.interface().mutex);
    ASSERT_EQ(bench.interface().sent.size(), 1u);
    EXPECT_EQ(bench.interface().sent[0].can_id, 0x020E0285u | CAN_EFF_FLAG);
    EXPECT_EQ(bench.interface().sent[0].flags, 0);
    EXPECT_EQ(bench.interface().sent[0].len, 8);
    EXPECT_EQ(bench.interface().sent[0].data[7], 8);
  }
  struct Case {
    int error;
    int32_t status;
  };
  // A full queue: -35007 on the 2024 line; the positive warnings +44086
  // (ENOBUFS) and +44088 (EAGAIN) on 2027.
  const Case cases[] = {{ENOBUFS, line::onLine(-35007, 44086)},
                        {EAGAIN, line::onLine(-35007, 44088)},
                        {EINVAL, line::kSendFailed}};
  for (const Case c : cases) {
    SCOPED_TRACE(c.error);
    bench.interface().sendError = c.error;
    EXPECT_EQ(bench.bus().send(0x020E0285, data, 8, 0, 0), c.status);
  }
  bench.interface().sendError = 0;
  EXPECT_EQ(bench.bus().send(0x020E0285, data, 9, 0, 0), line::kInvalidBuffer);
  EXPECT_EQ(bench.bus().send(0x020E0285, nullptr, 1, 0, 0), line::kInvalidBuffer);
  EXPECT_EQ(bench.bus().send(0x020E0285, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(bench.status().framesSent, 2u);
}

TEST(SocketCanBus, MissingInterfaceIsNamedOnceAndFailsUntilItAppears) {
  Bench bench;
  bench.interface().openFailure = "CAN interface 'vcan7' not found";
  EXPECT_FALSE(bench.bus().start());
  uint32_t handle = 0;
  // The library retries the open every 100 ms; the message is not repeated.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(bench.bus().openSession(&handle, 0, 0, 24), line::kNotOnline);
    std::this_thread::sleep_for(SocketCanBus::kReopenInterval);
  }
  EXPECT_EQ(bench.bus().send(0x100, nullptr, 0, 0, 0), line::kNotOnline);
  SocketCAN_Status status{};
  EXPECT_EQ(bench.bus().status(&status), line::kNotOnline);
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
  SessionFrame out[24];
  uint32_t read = 0;
  // The read that meets the failure reports it; the session stays open.
  EXPECT_EQ(bench.bus().readSession(handle, out, 24, &read), line::kNotOnline);
  EXPECT_EQ(read, 0u);
  EXPECT_NE(bench.printed().find("CAN interface 'vcan7' failed: Network is down"),
            std::string::npos);
  ASSERT_TRUE(orlix::test::waitFor([&] {
    return bench.bus().readSession(handle, out, 24, &read) == 0 && read == 1;
  }));
  EXPECT_EQ(out[0].data[0], 1);
  EXPECT_EQ(bench.bus().readSession(handle + 1, out, 24, &read), line::kInvalidHandle);
}

TEST(SocketCanBus, RepeatedFrameGoesOutUntilStopped) {
  Bench bench;
  ASSERT_TRUE(bench.bus().start());
  const uint8_t data[1] = {0x42};
  auto sentCount = [&] {
    std::lock_guard<std::mutex> lock(bench.interface().mutex);
    return bench.interface().sent.size();
  };
  ASSERT_EQ(bench.bus().send(0x020E0100, data, 1, 0, 5), 0);
  EXPECT_GE(sentCount(), 1u);  // the first copy goes out at once
  ASSERT_TRUE(orlix::test::waitFor([&] { return sentCount() >= 4; }));
  ASSERT_EQ(bench.bus().send(0x020E0100, nullptr, 0, 0, HAL_CAN_SEND_PERIOD_STOP_REPEATING), 0);
  const size_t stoppedAt = sentCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sentCount(), stoppedAt);
  std::lock_guard<std::mutex> lock(bench.interface().mutex);
  for (const canfd_frame& frame : bench.interface().sent) {
    EXPECT_EQ(frame.can_id, 0x020E0100u | CAN_EFF_FLAG);
    EXPECT_EQ(frame.data[0], 0x42);
  }
}

}  // namespace
}  // namespace orlix::socketcan
