// Version-2 updates end to end: HTTP start and status, the running library
// and a simulated version-2 device.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <utility>
#include <vector>

#include "UpdateFixture.h"
#include "hal/simulation/SimCAN.h"
#include "simdevices/V2Device.h"

namespace orlix::test::v2 {
namespace {

using sim::Attached;
using sim::V2Device;
using sim::V2SlotFlags;

constexpr V2SlotFlags kWriteable{true, true, true, false};
constexpr V2SlotFlags kDfuOnly{true, true, false, true};

// The ends of the committed chunks, from the progress lines.
std::vector<uint64_t> committedEnds(const std::string& out) {
  std::vector<uint64_t> ends;
  const std::regex progress(R"(Uploaded (\d+)/\d+ bytes)");
  for (std::sregex_iterator it(out.begin(), out.end(), progress), end; it != end; ++it) {
    ends.push_back(std::stoull((*it)[1]));
  }
  return ends;
}

TEST_F(V2Update, ImageArrivesByteForByte) {
  Attached<V2Device> device(kCanId, kWriteable, 1024);
  const std::string image = imageOf(5003);

  const UpdateStatus end = runUpdate(kCanId, image);

  EXPECT_EQ(end.state, kSucceeded);
  EXPECT_EQ(end.written, image.size());
  EXPECT_DOUBLE_EQ(end.pctProgress, 100.0);
  EXPECT_TRUE(holdsImage(device.image(), image));
  EXPECT_EQ(device.completedUpdates(), 1);
  EXPECT_EQ(device.bytesReceiving(), 0u) << "the finish closed the upload";
}

// A device that never answers the finish still holds every committed chunk.
TEST_F(V2Update, DeviceCountsTheBytesOfTheOpenUpload) {
  Attached<V2Device> device(kCanId, kWriteable, 32);
  device.silenceFrom(V2Device::Command::Finish);
  const std::string image = imageOf(100);

  EXPECT_EQ(runUpdate(kCanId, image).state, kFailed);
  EXPECT_EQ(device.bytesReceiving(), padToFrames(image).size());
  EXPECT_EQ(device.completedUpdates(), 0);
}

TEST_F(V2Update, TwentyBytesInSixteenByteChunks) {
  Attached<V2Device> device(kCanId, kWriteable, 16);
  SendRecorder recorder;
  const std::string image = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10"
                            "\x11\x12\x13\x14";
  CapturedOutput output;

  const UpdateStatus end = runUpdate(kCanId, image);
  const Printed printed = output.take();

  EXPECT_EQ(end.state, kSucceeded);
  EXPECT_EQ(framesTo(recorder, kDataId),
            (std::vector<Bytes>{{1, 2, 3, 4, 5, 6, 7, 8},
                                {9, 10, 11, 12, 13, 14, 15, 16},
                                {17, 18, 19, 20, 0, 0, 0, 0}}));
  // CRC-32/MPEG-2 of bytes 1..16: 0xF2551AD5; of 17..20 and four zeros: 0xDFBEB786.
  EXPECT_EQ(framesTo(recorder, kCommandId),
            (std::vector<Bytes>{{0, 0, 0, 0, 0, 0, 0, 0},
                                {21, 0, 0, 0, 0, 0, 0, 0},
                                {1, 0, 0, 0, 0, 0, 0, 0},
                                {2, 0, 0, 0, 0, 0, 0, 0},
                                {19, 0xD5, 0x1A, 0x55, 0xF2, 0, 0, 0},
                                {23, 0, 0, 0, 0, 0, 0, 0},
                                {19, 0x86, 0xB7, 0xBE, 0xDF, 0, 0, 0},
                                {23, 0, 0, 0, 0, 0, 0, 0},
                                {20, 0, 0, 0, 0, 0, 0, 0},
                                {4, 0xF5, 0, 0, 0, 0, 0, 0}}));

  const std::string ours = printed.out.substr(printed.out.find("[orlix-kestrix] Cancel"));
  EXPECT_TRUE(std::regex_match(
      ours, std::regex(R"(\[orlix-kestrix\] Cancel last OTA operation\.
\[orlix-kestrix\] Stat firmware upload slot\.
\[orlix-kestrix\] Start new OTAv2 upload\.
\[orlix-kestrix\] Using chunksize 16
\[orlix-kestrix\] Uploaded 16/20 bytes \(80\.00%\) \(\d+\.\d\d bytes/s\)
\[orlix-kestrix\] Uploaded 20/20 bytes \(100\.00%\) \(\d+\.\d\d bytes/s\)
\[orlix-kestrix\] FW successfully transmitted \(total time: \d+ s\)\. Telling device it's done\.
\[orlix-kestrix\] Commit successful, telling device to reboot\.
\[orlix-kestrix\] Firmware uploaded finished\.
)")))
      << ours;
  EXPECT_EQ(printed.err, "");
  EXPECT_TRUE(holdsImage(device.image(), image));
}

TEST_F(V2Update, SlotFlagsChooseWhetherToRestartIntoDfuMode) {
  const struct {
    const char* name;
    V2SlotFlags slot;
    bool viaDfu;
  } cases[] = {
      {"writeable", kWriteable, false},
      {"writeable, also in DFU mode", {true, true, true, true}, false},
      {"writeable only in DFU mode", kDfuOnly, true},
  };
  const Bytes rebootToDfu = {4, 0xF8, 0, 0, 0, 0, 0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached<V2Device> device(kCanId, c.slot, 64);
    SendRecorder recorder;
    CapturedOutput output;
    const std::string image = imageOf(200);

    EXPECT_EQ(runUpdate(kCanId, image).state, kSucceeded);
    const Printed printed = output.take();

    const auto commands = framesTo(recorder, kCommandId);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), rebootToDfu), c.viaDfu ? 1 : 0);
    const bool printedDfuSteps =
        printed.out.find("[orlix-kestrix] Rebooting device to DFU mode\n"
                         "[orlix-kestrix] Check device is in DFU mode\n"
                         "[orlix-kestrix] Ensure firmware is writeable\n") != std::string::npos;
    EXPECT_EQ(printedDfuSteps, c.viaDfu);
    EXPECT_TRUE(holdsImage(device.image(), image));
    EXPECT_FALSE(device.inDfuMode()) << "the final reboot leaves DFU mode";
  }
}

TEST_F(V2Update, ChunkSizeTakesTheDeviceValueWithoutBitThree) {
  const struct {
    uint32_t reported;
    const char* line;
    size_t imageSize;
    std::vector<uint64_t> ends;
  } cases[] = {
      {0x0408, "[orlix-kestrix] Using chunksize 1024\n", 3000, {1024, 2048, 3000}},
      {24, "[orlix-kestrix] Using chunksize 16\n", 40, {16, 32, 40}},
      {16, "[orlix-kestrix] Using chunksize 16\n", 40, {16, 32, 40}},
      // A size that ends inside a data frame would leave zero fill mid-image.
      {20, "[orlix-kestrix] Using chunksize 16\n", 40, {16, 32, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    Attached<V2Device> device(kCanId, kWriteable, c.reported);
    CapturedOutput output;
    const std::string image = imageOf(c.imageSize);

    EXPECT_EQ(runUpdate(kCanId, image).state, kSucceeded);
    const Printed printed = output.take();

    EXPECT_NE(printed.out.find(c.line), std::string::npos);
    EXPECT_EQ(committedEnds(printed.out), c.ends);
    EXPECT_TRUE(holdsImage(device.image(), image));
  }
}

// A refused chunk checksum is tried once more, then the chunk is halved, but
// never to a size that ends inside a data frame; commits grow it back.
TEST_F(V2Update, CrcFailuresHalveTheChunkInWholeFramesAndCommitsGrowItBack) {
  const struct {
    const char* name;
    uint32_t chunkSize;
    unsigned refusals;
    size_t imageSize;
    std::vector<std::pair<const char*, size_t>> failures;  // each line, how often
    std::vector<uint64_t> ends;
  } cases[] = {
      {"32 halves to 16; four commits grow it back", 32, 2, 160,
       {{"[orlix-kestrix] failed to upload fw[0..32], retrying...\n", 2}},
       {16, 32, 48, 64, 96, 128, 160}},
      {"48 halves to 24, then to 12, which would end inside a frame: 8 instead", 48, 4, 100,
       {{"[orlix-kestrix] failed to upload fw[0..48], retrying...\n", 2},
        {"[orlix-kestrix] failed to upload fw[0..24], retrying...\n", 2}},
       {8, 16, 24, 32, 48, 64, 80, 96, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached<V2Device> device(kCanId, kWriteable, c.chunkSize);
    device.refuseChunkCrc(c.refusals);
    CapturedOutput output;
    const std::string image = imageOf(c.imageSize);

    EXPECT_EQ(runUpdate(kCanId, image).state, kSucceeded);
    const Printed printed = output.take();

    size_t failures = 0;
    for (const auto& [line, times] : c.failures) {
      EXPECT_EQ(count(printed.out, line), times) << line;
      failures += times;
    }
    EXPECT_EQ(count(printed.out, "failed to upload"), failures);
    EXPECT_EQ(committedEnds(printed.out), c.ends);
    EXPECT_TRUE(holdsImage(device.image(), image));
  }
}

TEST_F(V2Update, ClearRefusedWithCrcMismatchIsAskedAgain) {
  Attached<V2Device> device(kCanId, kWriteable, 64);
  device.refuseChunkCrc(1);
  device.refuse(V2Device::Command::ClearChunk, 16, 3);
  SendRecorder recorder;
  const std::string image = imageOf(100);

  EXPECT_EQ(runUpdate(kCanId, image).state, kSucceeded);

  size_t clears = 0;
  for (const auto& frame : recorder.frames()) clears += frame.id == kCommandId && frame.data[0] == 24;
  EXPECT_GE(clears, 4u);
  EXPECT_TRUE(holdsImage(device.image(), image));
}

// A device slow to answer a commit is asked again and answers twice. Its second
// answer has the very form of its answer to the finish, whose code the update
// does not examine, and must not be taken for it.
TEST_F(V2Update, ASecondAnswerToTheLastCommitIsNotTakenForTheFinishAnswer) {
  for (const bool finishRefused : {false, true}) {
    SCOPED_TRACE(finishRefused ? "finish refused" : "finish acknowledged");
    Attached<V2Device> device(kCanId, kWriteable, 64);
    device.answerTwice(V2Device::Command::CommitChunk);
    if (finishRefused) device.refuse(V2Device::Command::Finish, 45);
    const std::string image = imageOf(100);

    EXPECT_EQ(runUpdate(kCanId, image).state, finishRefused ? kFailed : kSucceeded);
    EXPECT_EQ(device.completedUpdates(), finishRefused ? 0 : 1);
    if (!finishRefused) {
      EXPECT_TRUE(holdsImage(device.image(), image));
    }
  }
}

TEST_F(V2Update, GivesUpAfterTwentyOneFailuresAtTheSmallestChunk) {
  Attached<V2Device> device(kCanId, kWriteable, 16);
  device.refuseChunkCrc(V2Device::kEveryTime);
  SendRecorder recorder;
  CapturedOutput output;

  EXPECT_EQ(runUpdate(kCanId, imageOf(100)).state, kFailed);
  const Printed printed = output.take();

  EXPECT_EQ(count(printed.out, "[orlix-kestrix] failed to upload fw[0..16], retrying...\n"), 2u);
  EXPECT_EQ(count(printed.out, "[orlix-kestrix] failed to upload fw[0..8], retrying...\n"), 21u);
  EXPECT_NE(printed.out.find("[orlix-kestrix] OTA is unable to make progress, aborting.\n"),
            std::string::npos);
  // The last failure is not cleared any more: the run ends at the verify.
  EXPECT_EQ(framesTo(recorder, kCommandId).back()[0], 19);
  EXPECT_EQ(device.completedUpdates(), 0);
}

TEST_F(V2Update, EmptyImageGoesStraightToFinish) {
  Attached<V2Device> device(kCanId, kWriteable, 1024);
  SendRecorder recorder;
  CapturedOutput output;

  const UpdateStatus end = runUpdate(kCanId, "");
  const Printed printed = output.take();

  EXPECT_EQ(end.state, kSucceeded);
  EXPECT_EQ(end.written, 0u);
  EXPECT_TRUE(framesTo(recorder, kDataId).empty());
  const auto commands = framesTo(recorder, kCommandId);
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[commands.size() - 3], (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(commands[commands.size() - 2], (Bytes{20, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_NE(printed.out.find("(total time: 0 s)"), std::string::npos);
  EXPECT_EQ(device.completedUpdates(), 1);
  EXPECT_EQ(device.image(), "");
}

// Holds the first data frame on the bus until the version-1 cancel command of
// an abort has gone out, so that the abort lands in the middle of a chunk.
class HoldFirstDataFrameUntilCancel {
 public:
  HoldFirstDataFrameUntilCancel() : hook_(SimCAN_AddSendHook(&onSend, this)) {}
  ~HoldFirstDataFrameUntilCancel() { SimCAN_RemoveSendHook(hook_); }

  bool waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
  }

 private:
  static int32_t onSend(void* context, uint32_t id, const uint8_t* data, uint8_t size, int32_t) {
    auto* self = static_cast<HoldFirstDataFrameUntilCancel*>(context);
    std::unique_lock<std::mutex> lock(self->mutex_);
    if (id == kCommandId && size == 1 && data[0] == 3) {
      self->cancelled_ = true;
      self->changed_.notify_all();
    } else if (id == kDataId && !self->held_) {
      self->held_ = true;
      self->changed_.notify_all();
      self->changed_.wait_for(lock, std::chrono::seconds(30), [&] { return self->cancelled_; });
    }
    return 0;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool cancelled_ = false;
  const int32_t hook_;
};

TEST_F(V2Update, AbortDuringTheDataFramesEndsTheRunInterrupted) {
  Attached<V2Device> device(kCanId, kWriteable, 1024);
  HoldFirstDataFrameUntilCancel hold;
  CapturedOutput output;

  EXPECT_EQ(startUpdate(kCanId, imageOf(100)).body, ":3c");
  ASSERT_TRUE(hold.waitUntilHeld());
  EXPECT_EQ(abortUpdate(kCanId).body, ">w<");
  const UpdateStatus end = updateStatus(kCanId);
  const Printed printed = output.take();

  EXPECT_EQ(end.state, kAborted);
  EXPECT_NE(printed.err.find("[orlix-kestrix] OTA interrupted!\n"
                             "[orlix-kestrix] OTA aborted due to received error response or "
                             "interrupt.\n"),
            std::string::npos)
      << printed.err;
  EXPECT_EQ(device.completedUpdates(), 0);
}

}  // namespace
}  // namespace orlix::test::v2
