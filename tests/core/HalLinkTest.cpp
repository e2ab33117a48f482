// The library's HAL link on the line the build is for, driven on the simulated
// bus, and the count and report of what its reads lose. Each expectation that
// differs by line is written for both lines, side by side.
#include "HalLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CapturedOutput.h"
#include "LineExpectations.h"
#include "ReadLosses.h"
#include "SendRecorder.h"
#include "WireProtocol.h"
#include "hal/simulation/SimCAN.h"

namespace {

namespace hal = orlix::driver::hal;
namespace line = orlix::test::line;
using orlix::test::SendRecorder;

constexpr uint32_t kManufacturer14 = orlix::wire::kStreamFilterId;

class HalLink : public ::testing::Test {
 protected:
  void SetUp() override { SimCAN_Reset(); }
  void TearDown() override {
    session.close();
    SimCAN_Reset();
  }

  hal::StreamSession::Read read() { return session.read(frames, hal::kMaxFramesPerRead); }

  hal::StreamSession session;
  hal::ReceivedFrame frames[hal::kMaxFramesPerRead]{};
};

TEST_F(HalLink, SendsAClassicFrameAndReturnsTheStatusUnchanged) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    SendRecorder recorder;
    EXPECT_EQ(hal::send(0x0A0E1234, data, 8), 0);
    const auto sent = recorder.frames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0x0A0E1234u);
    EXPECT_EQ(sent[0].data, std::vector<uint8_t>(data, data + 8));
    EXPECT_EQ(sent[0].periodMs, 0) << "sent once";
  }
  for (const int32_t status : {line::kTxFull, line::kSocketBufferFull, -1234, 5}) {
    SendRecorder refusing(status);
    EXPECT_EQ(hal::send(0x0A0E1234, data, 1), status);
  }
  SendRecorder recorder;
  EXPECT_EQ(hal::send(0x0A0E1234, data, 9), line::kInvalidBuffer) << "more than a classic frame";
  EXPECT_EQ(hal::send(0x0A0E1234, nullptr, 1), line::kInvalidBuffer) << "a size without data";
  EXPECT_EQ(hal::send(0x0A0E1234, nullptr, 0), 0) << "no data";
  EXPECT_EQ(recorder.frames().size(), 1u);
}

// Both full-queue warnings of the controller are worth a retry; -35007 is the
// 2024 line's, which the controller never produces.
TEST_F(HalLink, RetriesOnlyWhatTheLineCallsAFullQueue) {
  struct Case {
    int32_t status;
    bool retried;
  } cases[] = {{-35007, !line::k2027}, {44086, line::k2027}, {44088, line::k2027},
               {0, false},          {-44086, false},        {44050, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(hal::sendMayBeRetried(c.status), c.retried) << c.status;
  }
  EXPECT_EQ(hal::kSendQueueFull, line::kTxFull);
  EXPECT_TRUE(hal::sendMayBeRetried(hal::kSendQueueFull));
}

TEST_F(HalLink, ReadsFramesWithMillisecondTimes) {
  ASSERT_EQ(session.open(kManufacturer14, 0x00FF0000, 8), 0);
  ASSERT_TRUE(session.isOpen());
  // A time past 32 bits of milliseconds on the 2027 line: no cut before the division.
  const uint64_t halTime = line::onLine<uint64_t>(0xFFFFFFFE, 5'000'000'123'456);
  const uint64_t expectedMs = line::onLine<uint64_t>(0xFFFFFFFE, 5'000'000'123);
  const uint8_t data[3] = {7, 8, 9};
  SimCAN_Inject(kManufacturer14 | 1, data, 3, static_cast<SimCAN_Time>(halTime));
  SimCAN_Inject(kManufacturer14 | 2, nullptr, 0, static_cast<SimCAN_Time>(1999));
  const auto result = read();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.halFrames, 2u);
  ASSERT_EQ(result.kept, 2u);
  EXPECT_EQ(frames[0].messageID, kManufacturer14 | 1);
  EXPECT_EQ(frames[0].timeStampMs, expectedMs);
  EXPECT_EQ(std::vector<uint8_t>(frames[0].data, frames[0].data + frames[0].dataSize),
            std::vector<uint8_t>(data, data + 3));
  EXPECT_EQ(frames[0].data[3], 0) << "bytes past the data are zero";
  EXPECT_EQ(frames[1].timeStampMs, line::onLine<uint64_t>(1999, 1)) << "rounded down";
}

// The 2027 controller keeps a full session's oldest frames and says so on the
// next read, which still delivers them; the 2024 HAL keeps the newest, silently.
TEST_F(HalLink, AnOverrunIsAWarningWhoseFramesAreDelivered) {
  ASSERT_EQ(session.open(kManufacturer14, 0x00FF0000, 3), 0);
  for (uint32_t n = 1; n <= 5; ++n) SimCAN_Inject(kManufacturer14 | n, nullptr, 0, 0);
  const auto result = read();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.overrun, line::k2027);
  EXPECT_EQ(result.status, line::kSessionOverrun);
  ASSERT_EQ(result.kept, 3u);
  EXPECT_EQ(frames[0].messageID, kManufacturer14 | line::onLine(3u, 1u));
  EXPECT_FALSE(read().overrun) << "reported once";
}

// A frame of more than 8 bytes is never handed on cut to 8: the 2027 line
// skips and counts it; the 2024 line has no such frames (its bus cuts them).
TEST_F(HalLink, LongFramesAreSkippedNotCut) {
  ASSERT_EQ(session.open(kManufacturer14, 0x00FF0000, 8), 0);
  uint8_t data[64];
  for (uint8_t i = 0; i < 64; ++i) data[i] = i;
  SimCAN_Inject(kManufacturer14 | 1, data, 12, 0);
  SimCAN_Inject(kManufacturer14 | 2, data, 8, 0);
  SimCAN_Inject(kManufacturer14 | 3, data, 64, 0);
  const auto result = read();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.halFrames, 3u);
  EXPECT_EQ(result.skippedLong, line::onLine(0u, 2u));
  ASSERT_EQ(result.kept, line::onLine(3u, 1u));
  for (uint32_t i = 0; i < result.kept; ++i) EXPECT_EQ(frames[i].dataSize, 8) << i;
  EXPECT_EQ(frames[0].messageID, kManufacturer14 | line::onLine(1u, 2u));
}

TEST_F(HalLink, AReadOfASessionNotOpenFails) {
  const auto result = read();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, line::kInvalidHandle);
  EXPECT_EQ(result.kept, 0u);
}

// ---------------------------------------------------------------------------
// Counting and reporting what reads lose

hal::StreamSession::Read lossy(bool overrun, uint32_t skipped) {
  return {true, overrun ? 44050 : 0, 4, 4 - skipped, overrun, skipped};
}

TEST(ReadLosses, CountsEveryLossAndReportsAtMostOnceASecond) {
  using namespace std::chrono_literals;
  orlix::driver::ReadLosses losses;
  const auto start = orlix::driver::ReadLosses::Clock::time_point{} + 1h;
  orlix::test::CapturedOutput output;
  losses.note(lossy(false, 0), start);                      // nothing lost, nothing said
  losses.note(lossy(true, 0), start + 10ms);                // first loss: reported at once
  losses.note(lossy(true, 1), start + 500ms);               // held back
  losses.note({false, -1098, 0, 0, false, 0}, start + 900ms);  // a failed read loses nothing
  losses.note(lossy(false, 2), start + 1009ms);             // still within the second
  losses.note(lossy(false, 0), start + 1010ms);             // the second is over: the totals
  losses.note(lossy(false, 0), start + 5s);                 // nothing new
  const std::string err = output.take().err;
  EXPECT_EQ(losses.overruns(), 2u);
  EXPECT_EQ(losses.skippedLong(), 3u);
  EXPECT_EQ(err,
            "[OrlixCore] CAN stream losses: 1 session overruns (frames were dropped), "
            "0 CAN FD frames over 8 bytes skipped\n"
            "[OrlixCore] CAN stream losses: 2 session overruns (frames were dropped), "
            "3 CAN FD frames over 8 bytes skipped\n");
}

}  // namespace
