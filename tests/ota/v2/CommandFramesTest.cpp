// The bytes of every version-2 command frame, and what an unanswered
// exchange sends. No device answers here: the session is not running.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "SendRecorder.h"
#include "ServerSideOTA.h"
#include "WireProtocol.h"

namespace {

using orlix::driver::ota::OTAFlasher;
using orlix::driver::ota::v2::Ack;
using orlix::driver::ota::v2::Ctrl;
using orlix::driver::ota::v2::Sysctl;
using orlix::test::SendRecorder;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCanId = 0x0A0E0005;
constexpr uint32_t kCommandId = orlix::wire::commandIdOf(kCanId);

struct FrameCase {
  const char* name;
  std::function<void(OTAFlasher&)> send;
  Bytes frame;
};

TEST(V2CommandFrames, CarryTheirFieldsLittleEndian) {
  const FrameCase cases[] = {
      {"Version", [](OTAFlasher& s) { s.sendOTACommandV2(Ctrl::Version); }, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"Stat", [](OTAFlasher& s) { s.sendStatCommandV2(0x0102); }, {0x01, 0x02, 0x01, 0, 0, 0, 0, 0}},
      {"Upload", [](OTAFlasher& s) { s.sendUploadCommandV2(0xA0B0); }, {0x02, 0xB0, 0xA0, 0, 0, 0, 0, 0}},
      {"RebootToDfu", [](OTAFlasher& s) { s.sendSysctlCommandV2(Sysctl::RebootToDfu); },
       {0x04, 0xF8, 0, 0, 0, 0, 0, 0}},
      {"Reboot", [](OTAFlasher& s) { s.sendSysctlCommandV2(Sysctl::Reboot); },
       {0x04, 0xF5, 0, 0, 0, 0, 0, 0}},
      {"DfuStatus", [](OTAFlasher& s) { s.sendOTACommandV2(Ctrl::DfuStatus); }, {7, 0, 0, 0, 0, 0, 0, 0}},
      {"Finish", [](OTAFlasher& s) { s.sendOTACommandV2(Ctrl::Finish); }, {20, 0, 0, 0, 0, 0, 0, 0}},
      {"Cancel", [](OTAFlasher& s) { s.sendOTACommandV2(Ctrl::Cancel); }, {21, 0, 0, 0, 0, 0, 0, 0}},
      {"Tell", [](OTAFlasher& s) { s.sendOTACommandV2(Ctrl::Tell); }, {22, 0, 0, 0, 0, 0, 0, 0}},
      {"VerifyChunk", [](OTAFlasher& s) { s.sendVerifyChunkCommandV2(0x11223344); },
       {0x13, 0x44, 0x33, 0x22, 0x11, 0, 0, 0}},
      {"CommitChunk",
       [](OTAFlasher& s) { s.sendChunkCommandV2(Ctrl::CommitChunk, Ack::ChunkCommitted, 1); },
       {23, 0, 0, 0, 0, 0, 0, 0}},
      {"ClearChunk",
       [](OTAFlasher& s) { s.sendChunkCommandV2(Ctrl::ClearChunk, Ack::ChunkCleared, 1); },
       {24, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OTAFlasher session(0, kCanId);
    SendRecorder recorder;
    c.send(session);
    const auto frames = recorder.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].id, kCommandId);
    EXPECT_EQ(frames[0].data, c.frame);
  }
}

TEST(V2CommandFrames, UnansweredExchangesSpendEveryAttemptOnTheSameFrame) {
  const struct {
    const char* name;
    std::function<int32_t(OTAFlasher&)> exchange;
    size_t attempts;
    Bytes frame;
  } cases[] = {
      {"VerifyChunk", [](OTAFlasher& s) { return s.sendVerifyChunkCommandV2(0xCAFEF00D); }, 100,
       {19, 0x0D, 0xF0, 0xFE, 0xCA, 0, 0, 0}},
      {"CommitChunk",
       [](OTAFlasher& s) { return s.sendChunkCommandV2(Ctrl::CommitChunk, Ack::ChunkCommitted, 3); },
       3, {23, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OTAFlasher session(0, kCanId);
    SendRecorder recorder;
    EXPECT_EQ(c.exchange(session), -255);
    const auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), c.attempts);
    for (const auto& frame : frames) EXPECT_EQ(frame.data, c.frame);
  }
}

TEST(V2CommandFrames, ExchangeWithoutTriesSendsNothing) {
  for (const int32_t tries : {0, -1}) {
    OTAFlasher session(0, kCanId);
    SendRecorder recorder;
    EXPECT_EQ(session.sendChunkCommandV2(Ctrl::ClearChunk, Ack::ChunkCleared, tries), -255);
    EXPECT_TRUE(recorder.frames().empty()) << "tries " << tries;
  }
}

}  // namespace
