// The SocketCAN backend's HAL calls on a real kernel CAN stack, as a robot
// program makes them, with can-utils' cansend as the other devices. The test
// machine of scripts/test-socketcan runs it with the first bus named vcan0 by
// its variable (ORLIX_CAN_INTERFACE on the 2024 line, ORLIX_CAN_INTERFACE_0
// on 2027) and, on 2027, bus 1 named vcan1, which is down.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DiagnosticsFile.h"
#include "LineExpectations.h"
#include "WaitFor.h"

namespace {

namespace line = orlix::test::line;

// The steady clock's time in the line's units.
uint64_t nowTicks() {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<uint64_t>(us) * line::kTicksPerMs / 1000;
}

void cansend(const std::string& frame) {
  ASSERT_EQ(std::system(("cansend vcan0 " + frame).c_str()), 0) << frame;
}

// Reads the session until a frame with id `last` came, or a generous limit passed.
std::vector<line::Frame> readUntil(uint32_t handle, uint32_t last, int32_t* firstStatus) {
  std::vector<line::Frame> frames;
  *firstStatus = 1;  // no read yet
  orlix::test::waitFor(
      [&] {
        line::Frame batch[16];
        uint32_t count = 0;
        const int32_t status = line::readSession(handle, batch, 16, &count);
        if (*firstStatus == 1 && count != 0) *firstStatus = status;
        frames.insert(frames.end(), batch, batch + count);
        return !frames.empty() && frames.back().messageID == last;
      },
      std::chrono::seconds(10));
  return frames;
}

TEST(HalOnVcan, FirstBusCarriesFramesWithTheLinesTimesAndFrames) {
  int32_t status = 0;
  const uint32_t handle = line::openSession(0x000E0000, 0x00FF0000, 16, &status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(handle, 0u);
  const uint64_t before = nowTicks();
  cansend("020E0045#0102030405");
  // A CAN FD frame of 64 bytes with bit rate switch.
  std::string fd = "020E0047##1";
  for (int i = 0; i < 64; ++i) fd += "5A";
  cansend(fd);
  cansend("020E0046#AA");
  const uint64_t after = nowTicks();
  int32_t readStatus = 0;
  const auto frames = readUntil(handle, 0x020E0046, &readStatus);
  EXPECT_EQ(readStatus, 0);
  // 2024: the FD frame never reaches the line that has no room for it;
  // 2027: it arrives whole.
  ASSERT_EQ(frames.size(), line::onLine<size_t>(2, 3));
  EXPECT_EQ(frames[0].messageID, 0x020E0045u);
  EXPECT_EQ(frames[0].dataSize, 5);
  EXPECT_EQ(frames[0].data[4], 5);
  if (line::k2027) {
    EXPECT_EQ(frames[1].messageID, 0x020E0047u);
    ASSERT_EQ(frames[1].dataSize, 64);
    EXPECT_EQ(frames[1].data[63], 0x5A);
  }
  // Milliseconds on 2024, microseconds on 2027, of the steady clock; cansend
  // runs as a process of its own, so its frames fall between before and after.
  for (const line::Frame& frame : frames) {
    EXPECT_GE(frame.timeStamp + line::kTicksPerMs, before);
    EXPECT_LE(frame.timeStamp, after + line::kTicksPerMs);
  }
  line::closeSession(handle);
}

TEST(HalOnVcan, FullSessionDropsWhatItsLineDrops) {
  int32_t status = 0;
  const uint32_t handle = line::openSession(0x020E0050, 0x1FFFFFFF, 2, &status);
  ASSERT_EQ(status, 0);
  for (int i = 0; i < 5; ++i) cansend("020E0050#0" + std::to_string(i));
  // A frame the session does not pass waits behind them on the socket; once a
  // second session has it, the five were taken.
  const uint32_t marker = line::openSession(0x020E0051, 0x1FFFFFFF, 2, &status);
  ASSERT_EQ(status, 0);
  cansend("020E0051#FF");
  int32_t markerStatus = 0;
  ASSERT_EQ(readUntil(marker, 0x020E0051, &markerStatus).size(), 1u);
  line::Frame out[8];
  uint32_t count = 0;
  // 2024 keeps the newest two; 2027 the first two, reporting +44050 once.
  EXPECT_EQ(line::readSession(handle, out, 8, &count), line::kSessionOverrun);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(out[0].data[0], line::onLine(3, 0));
  EXPECT_EQ(out[1].data[0], line::onLine(4, 1));
  EXPECT_EQ(line::readSession(handle, out, 8, &count), 0);
  EXPECT_EQ(count, 0u);
  line::closeSession(handle);
  line::closeSession(marker);
}

#if ORLIX_WPILIB_YEAR == 2027
// What the backend prints on standard error while a block runs.
class StandardError {
 public:
  StandardError() : saved_(::dup(2)) {
    std::fflush(stderr);
    ::dup2(::fileno(printed_.file()), 2);
  }
  ~StandardError() { restore(); }
  std::string text() {
    restore();
    return printed_.text();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  orlix::socketcan::test::DiagnosticsFile printed_;
  int saved_;
};

TEST(HalOnVcan, BusIdsRunOnTheirInterfaces) {
  struct Case {
    int32_t busId;
    int32_t status;
    const char* printed;  // what the backend says about the bus's interface
  };
  const Case cases[] = {
      {0, 0, nullptr},                                                          // vcan0 by its variable
      {1, -44089, "CAN interface 'vcan1' is down"},                             // vcan1 by its variable
      {2, -44089, "CAN interface 'can_s2' not found (see 'ip link show'; ORLIX_CAN_INTERFACE_2 names another)"},
      {5, -44089, "CAN interface 'can_d0' not found"},
      {24, -44089, "CAN interface 'can_d19' not found"},
      {25, -1028, nullptr},  // no such bus
      {-1, -1028, nullptr},
  };
  std::vector<HAL_CANStreamHandle> open;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busId);
    StandardError printed;
    int32_t status = 0;
    const HAL_CANStreamHandle handle = HAL_CAN_OpenStreamSession(c.busId, 0, 0, 4, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(handle != 0, c.status == 0);
    if (handle != 0) open.push_back(handle);
    HAL_CANMessage message{};
    message.dataSize = 1;
    status = 0;
    HAL_CAN_SendMessage(c.busId, 0x020E0290, &message, 0, &status);
    EXPECT_EQ(status, c.status);
    const std::string text = printed.text();
    if (c.printed != nullptr) {
      EXPECT_NE(text.find(c.printed), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, "");
    }
  }
  // A stream handle names its bus: bus 0's session reads, an unknown one is refused.
  ASSERT_EQ(open.size(), 1u);
  HAL_CANStreamMessage messages[4];
  uint32_t count = 0;
  int32_t status = 0;
  HAL_CAN_ReadStreamSession(open[0], messages, 4, &count, &status);
  EXPECT_EQ(status, 0);
  status = 0;
  HAL_CAN_ReadStreamSession(open[0] + 1, messages, 4, &count, &status);
  EXPECT_EQ(status, line::kInvalidHandle);
  HAL_CAN_CloseStreamSession(open[0]);
}
#endif

}  // namespace
