// The backend's logic that needs no kernel: ids, stream sessions, error
// frames, send statuses, receive times, repeats and which interface each bus
// runs on. Where the WPILib lines differ, a case states both lines' values.
#include <gtest/gtest.h>
#include <linux/can/error.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "BusHealth.h"
#include "DiagnosticsFile.h"
#include "BusInterfaces.h"
#include "BusTable.h"
#include "LineExpectations.h"
#include "ReceiveClock.h"
#include "RepeatSchedule.h"
#include "StatusCodes.h"
#include "StreamSessions.h"
#include "hal/socketcan/FrameIds.h"

namespace orlix::socketcan {
namespace {

namespace line = orlix::test::line;

SessionFrame message(uint32_t id, uint8_t first = 0) {
  SessionFrame m{};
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
    const canfd_frame frame = kernelFrame(c.halId, data, 3);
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

TEST(FrameIds, LinesPutTheElevenBitAndRemoteFlagsInTheirOwnBits) {
  // The 2027 line swapped the two bits.
  const uint32_t elevenBit = line::onLine<uint32_t>(0x40000000, 0x80000000);
  const uint32_t remote = line::onLine<uint32_t>(0x80000000, 0x40000000);
  EXPECT_EQ(kernelFrame(0x123 | elevenBit, nullptr, 0).can_id, 0x123u);
  EXPECT_EQ(kernelFrame(0x123 | remote, nullptr, 0).can_id, 0x123u | CAN_EFF_FLAG | CAN_RTR_FLAG);
  EXPECT_EQ(halMessageId(0x123), 0x123u | elevenBit);
  EXPECT_EQ(halMessageId(0x123 | CAN_EFF_FLAG | CAN_RTR_FLAG), 0x123u | remote);
}

TEST(FrameIds, FdFramesOnTheLineThatHasThem) {
  // HAL_CAN_FD_DATALENGTH 0x2 and HAL_CAN_FD_BITRATESWITCH 0x1 on 2027; the
  // 2024 line has no content flags, so every frame is a classic one.
  const int32_t fd = line::onLine<int32_t>(0, 0x2);
  const int32_t fdWithBrs = line::onLine<int32_t>(0, 0x3);
  uint8_t data[64];
  for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i);
  const canfd_frame sent = kernelFrame(0x020E0045, data, line::k2027 ? 64 : 8, 0x3);
  EXPECT_EQ(isFdFrame(sent), line::k2027);
  EXPECT_EQ((sent.flags & CANFD_BRS) != 0, line::k2027);
  EXPECT_EQ(sent.len, line::k2027 ? 64 : 8);
  EXPECT_EQ(sent.data[sent.len - 1], sent.len - 1);
  EXPECT_EQ(halFrameFlags(sent), fdWithBrs);

  canfd_frame received{};
  received.flags = CANFD_FDF;
  EXPECT_EQ(halFrameFlags(received), fd);
  EXPECT_EQ(halFrameFlags(kernelFrame(0x1, data, 8)), 0);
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
    SessionFrame out[4];
    bool overrun = false;
    EXPECT_EQ(sessions.read(handle, out, 4, &overrun), c.passes ? 1u : 0u);
  }
}

TEST(StreamSessions, FullSessionDropsWhatItsLineDropsAndReadsOldestFirst) {
  StreamSessions sessions;
  const uint32_t small = sessions.open(0, 0, 3);
  const uint32_t large = sessions.open(0, 0, 10);
  size_t dropped = 0;
  for (uint8_t i = 0; i < 5; ++i) dropped += sessions.deliver(message(0x100, i));
  EXPECT_EQ(dropped, 2u);
  // 2024: the small session dropped frames 0 and 1, its oldest; 2027: frames
  // 3 and 4 as they came, and its next read tells so.
  const uint8_t kept[3] = {line::onLine<uint8_t>(2, 0), line::onLine<uint8_t>(3, 1),
                           line::onLine<uint8_t>(4, 2)};

  SessionFrame out[10];
  bool overrun = false;
  ASSERT_EQ(sessions.read(small, out, 2, &overrun), 2u);
  EXPECT_EQ(out[0].data[0], kept[0]);
  EXPECT_EQ(out[1].data[0], kept[1]);
  EXPECT_EQ(overrun, line::k2027);
  ASSERT_EQ(sessions.read(small, out, 10, &overrun), 1u);
  EXPECT_EQ(out[0].data[0], kept[2]);
  EXPECT_FALSE(overrun);  // told once
  EXPECT_EQ(sessions.read(small, out, 10, &overrun), 0u);

  ASSERT_EQ(sessions.read(large, out, 10, &overrun), 5u);
  EXPECT_FALSE(overrun);
  for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(out[i].data[0], i);
}

TEST(StreamSessions, HandlesStayWithinTheirRange) {
  StreamSessions sessions(3);
  const uint32_t first = sessions.open(0, 0, 1);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(sessions.open(0, 0, 1), 2u);
  EXPECT_EQ(sessions.open(0, 0, 1), 3u);
  sessions.close(first);
  // Past the last handle: round to the first one free.
  EXPECT_EQ(sessions.open(0, 0, 1), 1u);
  sessions.close(2);
  EXPECT_EQ(sessions.open(0, 0, 1), 2u);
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
  SessionFrame out[1];
  bool overrun = false;
  sessions.deliver(message(1));
  EXPECT_EQ(sessions.read(handles.front(), out, 1, &overrun), 0u);
  sessions.close(0xDEAD);
}

canfd_frame errorFrame(canid_t errorClass, uint8_t controller = 0, uint8_t tx = 0, uint8_t rx = 0) {
  canfd_frame frame{};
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
    canfd_frame frame;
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
  canfd_frame frame = errorFrame(CAN_ERR_CRTL | CAN_ERR_CNT | CAN_ERR_BUSOFF,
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
    bool retry;
  };
  // A full queue is -35007 on the 2024 line; +44086 (ENOBUFS) and +44088
  // (EAGAIN) on 2027, never -35007.
  const Case cases[] = {
      {ENOBUFS, line::kTxFull, true},         {EAGAIN, line::kSocketBufferFull, true},
      {ENETDOWN, line::kNotOnline, false},    {ENODEV, line::kNotOnline, false},
      {ENXIO, line::kNotOnline, false},       {EINVAL, line::kSendFailed, false},
      {EPERM, line::kSendFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(sendStatus(c.error), c.status);
    EXPECT_EQ(queueWasFull(sendStatus(c.error)), c.retry);
  }
  EXPECT_EQ(line::kTxFull, line::onLine(-35007, 44086));
  EXPECT_EQ(line::kSocketBufferFull, line::onLine(-35007, 44088));
}

TEST(ReceiveClock, KernelTimeBecomesMonotonicTimeInTheLinesUnits) {
  struct Case {
    const char* what;
    int64_t received, nowReal, nowMono;
    uint64_t expectedUs;
  };
  const Case cases[] = {
      {"just now", 1'700'000'000'000'000, 1'700'000'000'000'000, 5'000'000, 5'000'000},
      {"250 ms ago", 1'700'000'000'000'000, 1'700'000'000'250'000, 5'000'000, 4'750'000},
      {"clock set back: age 0", 1'700'000'000'500'000, 1'700'000'000'000'000, 5'000'000, 5'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(monotonicReceiveUs(c.received, c.nowReal, c.nowMono), c.expectedUs);
  }
  struct Stamp {
    uint64_t us;
    uint64_t on2024, on2027;
  };
  const Stamp stamps[] = {
      {5'000'999, 5'000, 5'000'999},  // milliseconds round down
      // Past 2^32 ms: 2024's 32-bit milliseconds wrap, 2027's microseconds do not.
      {(uint64_t{1} << 32) * 1000 + 7'123, 7, (uint64_t{1} << 32) * 1000 + 7'123},
  };
  for (const Stamp& s : stamps) {
    SCOPED_TRACE(s.us);
    EXPECT_EQ(halTimeStamp(s.us), line::onLine(s.on2024, s.on2027));
  }
  // Both count the steady clock.
  EXPECT_LE(monotonicNowUs(), monotonicNowUs());
}

TEST(BusInterfaces, BusIdsNameTheControllersInterfaces) {
  const std::map<int32_t, std::string> cases = {
      {0, "can_s0"}, {4, "can_s4"}, {5, "can_d0"}, {6, "can_d1"}, {24, "can_d19"},
      {-1, ""},      {25, ""},      {1000, ""},
  };
  for (const auto& [busId, name] : cases) {
    SCOPED_TRACE(busId);
    EXPECT_EQ(controllerInterface(busId), name);
  }
}

TEST(BusInterfaces, EachBusHasItsVariableThatNamesAnotherInterface) {
  struct Case {
    int32_t busId;
    BusNaming on2024, on2027;
  };
  const Case cases[] = {
      {0, {"ORLIX_CAN_INTERFACE", "can0"}, {"ORLIX_CAN_INTERFACE_0", "can_s0"}},
      {3, {}, {"ORLIX_CAN_INTERFACE_3", "can_s3"}},
      {24, {}, {"ORLIX_CAN_INTERFACE_24", "can_d19"}},
  };
  const std::map<std::string, const char*> environment = {
      {line::onLine<std::string>("ORLIX_CAN_INTERFACE", "ORLIX_CAN_INTERFACE_0"), "can0"},
      {"ORLIX_CAN_INTERFACE_3", ""},  // set but empty: the default
  };
  const auto lookup = [&](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second;
  };
  for (const Case& c : cases) {
    if (c.busId >= halline::kBusCount) continue;  // the 2024 line has bus 0 only
    SCOPED_TRACE(c.busId);
    const BusNaming expected = line::k2027 ? c.on2027 : c.on2024;
    const BusNaming naming = busNaming(c.busId);
    EXPECT_EQ(naming.variable, expected.variable);
    EXPECT_EQ(naming.defaultInterface, expected.defaultInterface);
    // A bench machine's can0 serves the first bus.
    EXPECT_EQ(busInterface(naming, lookup), c.busId == 0 ? "can0" : expected.defaultInterface);
  }
}

TEST(BusTable, MakesEachBusOnFirstUseAndRefusesIdsOutOfRange) {
  std::vector<int32_t> made;
  test::DiagnosticsFile diagnostics;
  BusTable table(halline::kBusCount, [&](int32_t busId) {
    made.push_back(busId);
    return std::make_unique<SocketCanBus>(nullptr, controllerInterface(busId), diagnostics.file());
  });
  EXPECT_EQ(table.bus(-1), nullptr);
  EXPECT_EQ(table.bus(halline::kBusCount), nullptr);
  EXPECT_TRUE(made.empty());
  SocketCanBus* last = table.bus(halline::kBusCount - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(table.bus(halline::kBusCount - 1), last);
  EXPECT_EQ(made, std::vector<int32_t>{halline::kBusCount - 1});

  // A stream handle leads back to its bus and session, and is a positive
  // int32_t on the 2027 line.
  const uint32_t handle = BusTable::streamHandle(halline::kBusCount - 1, BusTable::kLastSessionHandle);
  if (line::k2027) {
    EXPECT_LE(handle, uint32_t{INT32_MAX});
  }
  uint32_t session = 0;
  EXPECT_EQ(table.streamBus(handle, &session), last);
  EXPECT_EQ(session, BusTable::kLastSessionHandle);
}

TEST(RepeatSchedule, RepeatsEachIdOnItsPeriodUntilStopped) {
  using namespace std::chrono;
  const RepeatSchedule::Clock::time_point t0{};
  RepeatSchedule schedule;
  EXPECT_EQ(schedule.nextDue(), RepeatSchedule::Clock::time_point::max());
  canfd_frame a{}, b{};
  a.can_id = 1;
  b.can_id = 2;
  schedule.repeat(1, a, milliseconds(10), t0);
  schedule.repeat(2, b, milliseconds(25), t0);
  EXPECT_EQ(schedule.nextDue(), t0 + milliseconds(10));
  EXPECT_TRUE(schedule.takeDue(t0 + milliseconds(9)).empty());

  std::vector<canid_t> sent;
  for (int ms = 10; ms <= 50; ms += 5) {
    for (const canfd_frame& f : schedule.takeDue(t0 + milliseconds(ms))) sent.push_back(f.can_id);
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
