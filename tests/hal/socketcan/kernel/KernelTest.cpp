// The SocketCAN backend on a real kernel CAN stack: vcan0 up (with room for
// CAN FD frames), vcan1 created but down (the test machine of
// scripts/test-socketcan makes both). A second raw socket plays the other
// devices on the bus. Where the WPILib lines differ, a test states both.
#include <gtest/gtest.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DiagnosticsFile.h"
#include "LineExpectations.h"
#include "ReceiveClock.h"
#include "SocketCanBus.h"
#include "StatusCodes.h"
#include "WaitFor.h"
#include "hal/socketcan/RawCanSocket.h"

namespace orlix::socketcan {
namespace {

namespace line = orlix::test::line;

constexpr char kInterface[] = "vcan0";

// A bus on vcan0 and a peer socket on the same interface.
class OnVcan : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<SocketCanBus>(std::make_unique<RawCanSocket>(), kInterface,
                                          diagnostics_.file());
    ASSERT_TRUE(bus_->start()) << diagnostics_.text();
    ASSERT_EQ(peer_.open(kInterface), "");
  }

  void peerSends(canid_t id, std::vector<uint8_t> data) {
    canfd_frame frame{};
    frame.can_id = id;
    frame.len = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.data);
    ASSERT_EQ(peer_.send(frame), 0);
  }

  // Reads the session until count frames came, or a generous limit passed.
  std::vector<SessionFrame> readUntil(uint32_t handle, size_t count) {
    std::vector<SessionFrame> frames;
    orlix::test::waitFor(
        [&] {
          SessionFrame batch[24];
          uint32_t read = 0;
          EXPECT_EQ(bus_->readSession(handle, batch, 24, &read), 0);
          frames.insert(frames.end(), batch, batch + read);
          return frames.size() >= count;
        },
        std::chrono::seconds(10));
    return frames;
  }

  test::DiagnosticsFile diagnostics_;
  std::unique_ptr<SocketCanBus> bus_;
  RawCanSocket peer_;
};

TEST_F(OnVcan, SendsReachThePeerWithSocketCanIdFlags) {
  struct Case {
    uint32_t halId;
    canid_t wireId;
  };
  const Case cases[] = {
      {0x020E0285, 0x020E0285 | CAN_EFF_FLAG},
      {0x123 | HAL_CAN_IS_FRAME_11BIT, 0x123},
      {0x020E0001 | HAL_CAN_IS_FRAME_REMOTE, 0x020E0001 | CAN_EFF_FLAG | CAN_RTR_FLAG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "hal id 0x" << c.halId);
    const uint8_t data[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(bus_->send(c.halId, data, 8, 0, 0), 0);
    ReceivedFrame received{};
    ASSERT_TRUE(peer_.waitReadable(5000));
    ASSERT_EQ(peer_.receive(received), 0);
    EXPECT_EQ(received.frame.can_id, c.wireId);
    EXPECT_EQ(received.frame.len, 8);
    EXPECT_EQ(received.frame.data[7], 7);
  }
}

TEST_F(OnVcan, PeerFramesReachSessionsButOwnFramesDoNot) {
  uint32_t handle = 0;
  ASSERT_EQ(bus_->openSession(&handle, 0, 0, 24), 0);
  const uint8_t own[1] = {0xAA};
  ASSERT_EQ(bus_->send(0x020E0001, own, 1, 0, 0), 0);
  peerSends(0x020E0045 | CAN_EFF_FLAG, {1, 2, 3});
  peerSends(0x045, {4});
  const auto frames = readUntil(handle, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].messageID, 0x020E0045u);
  EXPECT_EQ(frames[0].dataSize, 3);
  EXPECT_EQ(frames[0].data[2], 3);
  EXPECT_EQ(frames[1].messageID, 0x045u | HAL_CAN_IS_FRAME_11BIT);
}

TEST_F(OnVcan, SessionsFilterByIdAndMask) {
  struct Session {
    uint32_t id, mask;
    std::vector<uint32_t> expected;
    uint32_t handle = 0;
  };
  std::vector<Session> sessions = {
      {0x000E0000, 0x00FF0000, {0x020E0045, 0x1F0E0000}},  // the library's filter
      {0x020E0045, 0x1FFFFFFF, {0x020E0045}},              // one id
      {0x00000040, 0x000000C0, {0x020E0045, 0x02050041}},  // bits 6 and 7: 01
      {0, 0, {0x020E0045, 0x02050041, 0x1F0E0000, 0x0000000F}},
  };
  for (auto& s : sessions) ASSERT_EQ(bus_->openSession(&s.handle, s.id, s.mask, 24), 0);
  for (const canid_t id : {0x020E0045u, 0x02050041u, 0x1F0E0000u, 0x0000000Fu}) {
    peerSends(id | CAN_EFF_FLAG, {});
  }
  // The last frame every session passes marks the end of the traffic.
  const auto all = readUntil(sessions.back().handle, 4);
  ASSERT_EQ(all.size(), 4u);
  for (const auto& s : sessions) {
    SCOPED_TRACE(testing::Message() << std::hex << "session 0x" << s.id << " mask 0x" << s.mask);
    std::vector<uint32_t> got;
    const auto frames = &s == &sessions.back() ? all : readUntil(s.handle, s.expected.size());
    for (const auto& f : frames) got.push_back(f.messageID);
    EXPECT_EQ(got, s.expected);
  }
}

TEST_F(OnVcan, TimestampIsTheKernelsReceiveTimeNotTheReadTime) {
  uint32_t handle = 0;
  ASSERT_EQ(bus_->openSession(&handle, 0, 0, 24), 0);
  // The line's units: milliseconds on 2024, microseconds on 2027.
  const uint64_t before = halTimeStamp(monotonicNowUs());
  peerSends(0x020E0045 | CAN_EFF_FLAG, {1});
  const uint64_t sent = halTimeStamp(monotonicNowUs());
  // The frame waits on the socket while the reader sleeps.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint64_t readAt = halTimeStamp(monotonicNowUs());
  const auto frames = readUntil(handle, 1);
  ASSERT_EQ(frames.size(), 1u);
  // Rounding of two clocks: one millisecond either way.
  const uint64_t slack = line::kTicksPerMs;
  EXPECT_GE(frames[0].timeStamp + slack, before);
  EXPECT_LE(frames[0].timeStamp, sent + slack);
  EXPECT_LT(frames[0].timeStamp + 250 * line::kTicksPerMs, readAt);
}

TEST_F(OnVcan, FullSessionDropsWhatItsLineDrops) {
  uint32_t handle = 0;
  ASSERT_EQ(bus_->openSession(&handle, 0, 0, 5), 0);
  for (uint8_t i = 0; i < 20; ++i) peerSends(0x020E0045 | CAN_EFF_FLAG, {i});
  // Every frame is taken from the socket before the session is read.
  ASSERT_TRUE(orlix::test::waitFor([&] {
    SocketCAN_Status status{};
    bus_->status(&status);
    return status.framesReceived == 20;
  }));
  SessionFrame out[24];
  uint32_t read = 0;
  // 2024 keeps the newest five; 2027 the first five, with +44050 on this read.
  ASSERT_EQ(bus_->readSession(handle, out, 24, &read), line::kSessionOverrun);
  ASSERT_EQ(read, 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(out[i].data[0], line::onLine(15u, 0u) + i);
  SocketCAN_Status status{};
  bus_->status(&status);
  EXPECT_EQ(status.sessionDrops, 15u);
}

// A socket of its own with CAN FD frames switched on, whichever line the
// backend speaks, to put an FD frame on vcan0.
class FdPeer {
 public:
  FdPeer() {
    fd_ = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    const int on = 1;
    ::setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on);
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(if_nametoindex(kInterface));
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ~FdPeer() { ::close(fd_); }
  bool send(const canfd_frame& frame) {
    return ::send(fd_, &frame, CANFD_MTU, 0) == static_cast<ssize_t>(CANFD_MTU);
  }

 private:
  int fd_;
};

TEST_F(OnVcan, FdFramesCrossTheKernelWholeOnTheLineThatHasThem) {
  uint32_t handle = 0;
  ASSERT_EQ(bus_->openSession(&handle, 0, 0, 24), 0);
  canfd_frame fd{};
  fd.can_id = 0x020E0045 | CAN_EFF_FLAG;
  fd.flags = CANFD_BRS;
  fd.len = 64;
  for (int i = 0; i < 64; ++i) fd.data[i] = static_cast<uint8_t>(i);
  FdPeer fdPeer;
  ASSERT_TRUE(fdPeer.send(fd)) << "vcan0 needs MTU 72 for CAN FD frames";
  peerSends(0x020E0046 | CAN_EFF_FLAG, {7});
  // The classic frame behind it marks the end of the traffic. On 2024 the
  // backend's socket takes no FD frames; on 2027 the frame arrives whole.
  const auto frames = readUntil(handle, line::onLine<size_t>(1, 2));
  ASSERT_EQ(frames.size(), line::onLine<size_t>(1, 2));
  if (line::k2027) {
    EXPECT_EQ(frames[0].messageID, 0x020E0045u);
    EXPECT_EQ(frames[0].flags, 0x3);  // HAL_CAN_FD_DATALENGTH | HAL_CAN_FD_BITRATESWITCH
    ASSERT_EQ(frames[0].dataSize, 64);
    EXPECT_EQ(frames[0].data[63], 63);
  }
  EXPECT_EQ(frames.back().messageID, 0x020E0046u);

  // The backend's own FD frame reaches the peer on 2027; 2024 refuses 64 bytes.
  ReceivedFrame received{};
  while (peer_.receive(received) == 0) {
  }
  EXPECT_EQ(bus_->send(0x020E0285, fd.data, 64, 0x3, 0), line::onLine(line::kInvalidBuffer, 0));
  if (line::k2027) {
    ASSERT_TRUE(peer_.waitReadable(5000));
    ASSERT_EQ(peer_.receive(received), 0);
    EXPECT_EQ(received.frame.can_id, 0x020E0285u | CAN_EFF_FLAG);
    EXPECT_TRUE(isFdFrame(received.frame));
    EXPECT_EQ(received.frame.flags & CANFD_BRS, CANFD_BRS);
    EXPECT_EQ(received.frame.len, 64);
    EXPECT_EQ(received.frame.data[63], 63);
  }
}

TEST_F(OnVcan, InjectedBusOffErrorFrameIsCountedAndNotDelivered) {
  uint32_t handle = 0;
  ASSERT_EQ(bus_->openSession(&handle, 0, 0, 24), 0);
  canfd_frame error{};
  error.can_id = CAN_ERR_FLAG | CAN_ERR_BUSOFF | CAN_ERR_CNT;
  error.len = CAN_ERR_DLC;
  error.data[6] = 255;
  error.data[7] = 12;
  ASSERT_EQ(peer_.send(error), 0);
  peerSends(0x020E0045 | CAN_EFF_FLAG, {1});
  const auto frames = readUntil(handle, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].messageID, 0x020E0045u);
  SocketCAN_Status status{};
  ASSERT_EQ(bus_->status(&status), 0);
  EXPECT_EQ(status.errorFrames, 1u);
  EXPECT_EQ(status.busOffCount, 1u);
  EXPECT_EQ(status.busState, SocketCAN_BusOff);
  EXPECT_EQ(status.txErrorCounter, 255);
  EXPECT_EQ(status.rxErrorCounter, 12);
  EXPECT_EQ(status.framesReceived, 1u);
}

TEST_F(OnVcan, RepeatedFrameGoesOutOnItsPeriodUntilStopped) {
  const uint8_t data[1] = {0x42};
  ASSERT_EQ(bus_->send(0x020E0100, data, 1, 0, 20), 0);
  int seen = 0;
  ReceivedFrame received{};
  while (seen < 5 && peer_.waitReadable(5000)) {
    ASSERT_EQ(peer_.receive(received), 0);
    EXPECT_EQ(received.frame.can_id, 0x020E0100u | CAN_EFF_FLAG);
    ++seen;
  }
  EXPECT_EQ(seen, 5);
  ASSERT_EQ(bus_->send(0x020E0100, nullptr, 0, 0, HAL_CAN_SEND_PERIOD_STOP_REPEATING), 0);
  while (peer_.receive(received) == 0) {
  }
  // Ten periods without a repeat.
  EXPECT_FALSE(peer_.waitReadable(200));
}

struct Unusable {
  const char* interfaceName;
  const char* message;
};

TEST(UnusableInterface, IsNamedAndFailsWithoutHarm) {
  const Unusable cases[] = {
      {"nosuch0", "[orlix-socketcan] CAN interface 'nosuch0' not found"},
      {"vcan1", "[orlix-socketcan] CAN interface 'vcan1' is down"},
  };
  for (const Unusable& c : cases) {
    SCOPED_TRACE(c.interfaceName);
    test::DiagnosticsFile diagnostics;
    {
      SocketCanBus bus(std::make_unique<RawCanSocket>(), c.interfaceName, diagnostics.file());
      EXPECT_FALSE(bus.start());
      uint32_t handle = 0;
      EXPECT_EQ(bus.openSession(&handle, 0, 0, 24), line::kNotOnline);
      EXPECT_EQ(bus.send(0x020E0001, nullptr, 0, 0, 0), line::kNotOnline);
      SocketCAN_Status status{};
      EXPECT_EQ(bus.status(&status), line::kNotOnline);
      EXPECT_EQ(status.open, 0);
    }
    const std::string printed = diagnostics.text();
    EXPECT_EQ(printed.rfind(c.message, 0), 0u) << printed;
    // Printed once, however often it was met: one line.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
  }
}

}  // namespace
}  // namespace orlix::socketcan
