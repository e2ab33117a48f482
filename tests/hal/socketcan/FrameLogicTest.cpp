// The backend's logic that needs no kernel: ids, stream sessions, error
// frames, send statuses, receive times and repeats.
#include <gtest/gtest.h>
#include <linux/can/error.h>

#include <cerrno>
#include <vector>

#include "BusHealth.h"
#include "ReceiveClock.h"
#include "RepeatSchedule.h"
#include "StatusCodes.h"
#include "StreamSessions.h"
#include "hal/socketcan/FrameIds.h"

namespace orlix::socketcan {
namespace {

HAL_CANStreamMessage message(uint32_t id, uint8_t first = 0) {
  HAL_CANStreamMessage m{};
  m.messageID = id;
  m.dataSize = 1;
  m.data[0] = first;
  return m;
}

TEST(FrameIds, HalIdsAndKernelIdsMapBothWays) {
  struct Case {
    uint32_t halId;
    canid_t kernelId;
  };
  const Case cases[] = {
      {0x020E0045, 0x020E0045 | CAN_EFF_FLAG},                    // a device's 29-bit id
      {0x1FFFFFFF, 0x1FFFFFFF | CAN_EFF_FLAG},                    // the largest 29-bit id
      {0x00000000, CAN_EFF_FLAG},                                 // id 0 is still extended
      {0x123 | HAL_CAN_IS_FRAME_11BIT, 0x123},                    // standard id
      {0x7FF | HAL_CAN_IS_FRAME_11BIT | HAL_CAN_IS_FRAME_REMOTE,  // standard remote frame
       0x7FF | CAN_RTR_FLAG},
      {0x0E0001 | HAL_CAN_IS_FRAME_REMOTE, 0x0E0001 | CAN_EFF_FLAG | CAN_RTR_FLAG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "hal id 0x" << c.halId);
    const uint8_t data[3] = {1, 2, 3};
    const can_frame frame = kernelFrame(c.halId, data, 3);
    EXPECT_EQ(frame.can_id, c.kernelId);
    EXPECT_EQ(frame.len, 3);
    EXPECT_EQ(frame.data[2], 3);
    EXPECT_EQ(halMessageId(c.kernelId), c.halId);
  }
}

TEST(FrameIds, BitsAboveAnIdAreNotSent) {
  // Bit 29 of a HAL id is no flag: it must not turn into the kernel's error flag.
  EXPECT_EQ(kernelFrame(0x3FFFFFFF, nullptr, 0).can_id, 0x1FFFFFFF | CAN_EFF_FLAG);
  EXPECT_EQ(kernelFrame(0xFFFF | HAL_CAN_IS_FRAME_11BIT, nullptr, 0).can_id, 0x7FFu);
}

TEST(StreamSessions, FilterPassesIdsThatMatchUnderTheMask) {
  struct Case {
    uint32_t sessionId, mask, frameId;
    bool passes;
  };
  const Case cases[] = {
      {0x000E0000, 0x00FF0000, 0x020E0045, true},   // manufacturer 14
      {0x000E0000, 0x00FF0000, 0x02050045, false},  // manufacturer 5
      {0x000E0000, 0x00FF0000, 0x000E0000, true},
      {0x000E0000, 0x00FF0000, 0x1F0EFFFF, true},   // other fields are free
      {0x000E0000, 0x00FF0000, 0x000F0000, false},
      {0x12345678, 0, 0x0, true},                   // mask 0 passes everything
      {0x020E0045, 0x1FFFFFFF, 0x020E0045, true},   // exact match
      {0x020E0045, 0x1FFFFFFF, 0x020E0046, false},
      {0xFF0E0000, 0x00FF0000, 0x000E0000, true},   // bits outside the mask in the session id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "session 0x" << c.sessionId << " mask 0x"
                                    << c.mask << " frame 0x" << c.frameId);
    StreamSessions sessions;
    const uint32_t handle = sessions.open(c.sessionId, c.mask, 4);
    ASSERT_NE(handle, 0u);
    sessions.deliver(message(c.frameId));
    HAL_CANStreamMessage out[4];
    EXPECT_EQ(sessions.read(handle, out, 4), c.passes ? 1u : 0u);
  }
}

TEST(StreamSessions, FullSessionDropsItsOldestAndReadsOldestFirst) {
  StreamSessions sessions;
  const uint32_t small = sessions.open(0, 0, 3);
  const uint32_t large = sessions.open(0, 0, 10);
  size_t dropped = 0;
  for (uint8_t i = 0; i < 5; ++i) dropped += sessions.deliver(message(0x100, i));
  EXPECT_EQ(dropped, 2u);  // the small session dropped frames 0 and 1

  HAL_CANStreamMessage out[10];
  ASSERT_EQ(sessions.read(small, out, 2), 2u);
  EXPECT_EQ(out[0].data[0], 2);
  EXPECT_EQ(out[1].data[0], 3);
  ASSERT_EQ(sessions.read(small, out, 10), 1u);
  EXPECT_EQ(out[0].data[0], 4);
  EXPECT_EQ(sessions.read(small, out, 10), 0u);

  ASSERT_EQ(sessions.read(large, out, 10), 5u);
  for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(out[i].data[0], i);
}

TEST(StreamSessions, RefusesWhatItCannotHold) {
  StreamSessions sessions;
  EXPECT_EQ(sessions.open(0, 0, 0), 0u);
  EXPECT_EQ(sessions.open(0, 0, StreamSessions::kMaxDepth + 1), 0u);
  std::vector<uint32_t> handles;
  for (size_t i = 0; i < StreamSessions::kMaxSessions; ++i) {
    handles.push_back(sessions.open(0, 0, 1));
    ASSERT_NE(handles.back(), 0u);
  }
  EXPECT_EQ(sessions.open(0, 0, 1), 0u);
  sessions.close(handles.front());
  const uint32_t reopened = sessions.open(0, 0, 1);
  EXPECT_NE(reopened, 0u);
  for (size_t i = 1; i < handles.size(); ++i) EXPECT_NE(reopened, handles[i]);
  // A closed handle reads nothing and unknown handles are ignored.
  HAL_CANStreamMessage out[1];
  sessions.deliver(message(1));
  EXPECT_EQ(sessions.read(handles.front(), out, 1), 0u);
  sessions.close(0xDEAD);
}

can_frame errorFrame(canid_t errorClass, uint8_t controller = 0, uint8_t tx = 0, uint8_t rx = 0) {
  can_frame frame{};
  frame.can_id = CAN_ERR_FLAG | errorClass;
  frame.len = CAN_ERR_DLC;
  frame.data[1] = controller;
  frame.data[6] = tx;
  frame.data[7] = rx;
  return frame;
}

TEST(BusHealth, ErrorFramesMoveTheStateAndCarryCounters) {
  struct Step {
    const char* what;
    can_frame frame;
    SocketCAN_BusState state;
    uint8_t tx, rx;
    uint64_t busOffs;
  };
  const Step steps[] = {
      {"lost arbitration only", errorFrame(CAN_ERR_LOSTARB), SocketCAN_ErrorActive, 0, 0, 0},
      {"rx warning with counters",
       errorFrame(CAN_ERR_CRTL | CAN_ERR_CNT, CAN_ERR_CRTL_RX_WARNING, 10, 97),
       SocketCAN_ErrorWarning, 10, 97, 0},
      {"overflow keeps the state", errorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW),
       SocketCAN_ErrorWarning, 10, 97, 0},
      {"tx passive", errorFrame(CAN_ERR_CRTL | CAN_ERR_CNT, CAN_ERR_CRTL_TX_PASSIVE, 130, 97),
       SocketCAN_ErrorPassive, 130, 97, 0},
      {"passive beats warning in one frame",
       errorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_TX_WARNING | CAN_ERR_CRTL_RX_PASSIVE),
       SocketCAN_ErrorPassive, 130, 97, 0},
      {"bus-off", errorFrame(CAN_ERR_BUSOFF | CAN_ERR_CNT, 0, 255, 0), SocketCAN_BusOff, 255, 0, 1},
      {"restarted", errorFrame(CAN_ERR_RESTARTED), SocketCAN_ErrorActive, 255, 0, 1},
      {"back to active", errorFrame(CAN_ERR_CRTL | CAN_ERR_CNT, CAN_ERR_CRTL_ACTIVE, 0, 0),
       SocketCAN_ErrorActive, 0, 0, 1},
      {"bus-off again", errorFrame(CAN_ERR_BUSOFF), SocketCAN_BusOff, 0, 0, 2},
  };
  BusHealth health;
  uint64_t frames = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    health.take(step.frame);
    EXPECT_EQ(health.errorFrames(), ++frames);
    EXPECT_EQ(health.state(), step.state);
    EXPECT_EQ(health.txErrorCounter(), step.tx);
    EXPECT_EQ(health.rxErrorCounter(), step.rx);
    EXPECT_EQ(health.busOffCount(), step.busOffs);
  }
}

TEST(BusHealth, ShortErrorFrameTellsOnlyItsClass) {
  // A program may put a short error frame on a virtual bus; its data bytes
  // are not there to read.
  can_frame frame = errorFrame(CAN_ERR_CRTL | CAN_ERR_CNT | CAN_ERR_BUSOFF,
                               CAN_ERR_CRTL_TX_PASSIVE, 200, 200);
  frame.len = 2;
  BusHealth health;
  health.take(frame);
  EXPECT_EQ(health.state(), SocketCAN_BusOff);
  EXPECT_EQ(health.txErrorCounter(), 0);
}

TEST(StatusCodes, SendErrorsMapToStatuses) {
  struct Case {
    int error;
    int32_t status;
  };
  const Case cases[] = {
      {ENOBUFS, HAL_ERR_CAN_TX_FULL}, {EAGAIN, HAL_ERR_CAN_TX_FULL},
      {ENETDOWN, HAL_ERR_CAN_NOT_ONLINE}, {ENODEV, HAL_ERR_CAN_NOT_ONLINE},
      {ENXIO, HAL_ERR_CAN_NOT_ONLINE}, {EINVAL, HAL_ERR_CAN_SEND_FAILED}, {EPERM, HAL_ERR_CAN_SEND_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(sendStatus(c.error), c.status);
  }
}

TEST(ReceiveClock, KernelTimeBecomesMonotonicMilliseconds) {
  struct Case {
    const char* what;
    int64_t received, nowReal, nowMono;
    uint32_t expected;
  };
  const Case cases[] = {
      {"just now", 1'700'000'000'000'000, 1'700'000'000'000'000, 5'000'000, 5'000},
      {"250 ms ago", 1'700'000'000'000'000, 1'700'000'000'250'000, 5'000'000, 4'750},
      {"rounds down", 1'700'000'000'000'000, 1'700'000'000'000'400, 5'000'999, 5'000},
      {"clock set back: age 0", 1'700'000'000'500'000, 1'700'000'000'000'000, 5'000'000, 5'000},
      {"cut to 32 bits", 0, 0, (int64_t{1} << 32) * 1000 + 7'000, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(monotonicReceiveMs(c.received, c.nowReal, c.nowMono), c.expected);
  }
}

TEST(RepeatSchedule, RepeatsEachIdOnItsPeriodUntilStopped) {
  using namespace std::chrono;
  const RepeatSchedule::Clock::time_point t0{};
  RepeatSchedule schedule;
  EXPECT_EQ(schedule.nextDue(), RepeatSchedule::Clock::time_point::max());
  can_frame a{}, b{};
  a.can_id = 1;
  b.can_id = 2;
  schedule.repeat(1, a, milliseconds(10), t0);
  schedule.repeat(2, b, milliseconds(25), t0);
  EXPECT_EQ(schedule.nextDue(), t0 + milliseconds(10));
  EXPECT_TRUE(schedule.takeDue(t0 + milliseconds(9)).empty());

  std::vector<canid_t> sent;
  for (int ms = 10; ms <= 50; ms += 5) {
    for (const can_frame& f : schedule.takeDue(t0 + milliseconds(ms))) sent.push_back(f.can_id);
  }
  // a at 10, 20, 30, 40, 50; b at 25, 50.
  EXPECT_EQ(sent, (std::vector<canid_t>{1, 1, 2, 1, 1, 1, 2}));

  // A sender held up for 100 ms sends one copy, not ten.
  EXPECT_EQ(schedule.takeDue(t0 + milliseconds(150)).size(), 2u);
  EXPECT_EQ(schedule.nextDue(), t0 + milliseconds(160));

  // A new period for an id replaces the old one; a stop ends it.
  schedule.repeat(1, a, milliseconds(100), t0 + milliseconds(150));
  schedule.stop(2);
  EXPECT_TRUE(schedule.takeDue(t0 + milliseconds(200)).empty());
  EXPECT_EQ(schedule.takeDue(t0 + milliseconds(250)).size(), 1u);
  schedule.stop(1);
  EXPECT_TRUE(schedule.empty());
}

}  // namespace
}  // namespace orlix::socketcan
