// The update session on its own: the reply filter, the version check, abort
// and restart, and the command channel, against devices on the simulated bus.
// The library is not started; a ReplyPump plays its bus reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "CapturedOutput.h"
#include "LineExpectations.h"
#include "MedianDuration.h"
#include "ReplyPump.h"
#include "SendRecorder.h"
#include "ServerSideOTA.h"
#include "TestImage.h"
#include "hal/simulation/SimCAN.h"
#include "SilentDevice.h"
#include "simdevices/V1Device.h"
#include "VersionDevice.h"
#include "WireProtocol.h"

namespace orlix::driver::ota {
namespace {

using namespace std::chrono_literals;
using sim::Attached;
using test::CapturedOutput;
using test::endsWith;
using test::SendRecorder;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDevice = 0x020E0005;  // device type 2, manufacturer 14, device 5
constexpr uint32_t kCommandId = orlix::wire::commandIdOf(kDevice);
constexpr uint32_t kReplyId = kDevice | 0x240;
const std::vector<uint8_t> kVersionQuery(8, 0);
const std::vector<uint8_t> kCancel{3};

const char kNoVersion[] =
    "[orlix-kestrix] Could not fetch OTA version from device. Is it connected?\n";
const char kFailedStep[] =
    "[orlix-kestrix] OTA aborted due to received error response or interrupt.\n";

std::string unsupported(int version) {
  return "[orlix-kestrix] OTA version check failed: recv: version " + std::to_string(version) +
         " is not supported!\n";
}

class UpdateSession : public ::testing::Test {
 protected:
  // Polls until the update is no longer running, for at most limit.
  OTAStatus waitForEnd(std::chrono::seconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    OTAStatus status = session.statusOTA();
    while (status.state == OTAState::Running && Clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
      status = session.statusOTA();
    }
    return status;
  }

  OTAFlasher session{0, kDevice};
  test::ReplyPump pump{session};  // declared last: stops before the session goes
};

// Hands frames to the session the moment it sends its version query, as if
// they had come from the bus, with any CAN id and any bus number.
class AnswerVersionQuery {
 public:
  AnswerVersionQuery(OTAFlasher& session, std::vector<OrlixCore_CANMessage> frames)
      : session_(session), frames_(std::move(frames)), hook_(SimCAN_AddSendHook(&onSend, this)) {}
  ~AnswerVersionQuery() { SimCAN_RemoveSendHook(hook_); }

 private:
  static int32_t onSend(void* context, uint32_t id, const uint8_t* data, uint8_t size, int32_t) {
    auto* self = static_cast<AnswerVersionQuery*>(context);
    if (id == kCommandId && std::vector<uint8_t>(data, data + size) == kVersionQuery) {
      for (const auto& frame : self->frames_) self->session_.handleMessage(frame);
    }
    return 0;
  }

  OTAFlasher& session_;
  const std::vector<OrlixCore_CANMessage> frames_;
  const int32_t hook_;
};

OrlixCore_CANMessage versionReply(uint32_t id, uint8_t bus, uint8_t version) {
  OrlixCore_CANMessage frame{};
  frame.messageID = id;
  frame.bus = bus;
  frame.dataSize = 8;
  frame.data[1] = version;
  return frame;
}

TEST_F(UpdateSession, KeepsOnlyReplyFramesOfItsOwnDevice) {
  // The frame under test says version 3; a frame that surely passes follows
  // with version 4. The version the check reports tells which came through.
  const struct {
    const char* name;
    uint32_t id;
    uint8_t bus;
    bool kept;
  } cases[] = {
      {"reply id", kReplyId, 0, true},
      {"reply id, bits 11-15 set", kReplyId | 0xF800, 0, true},
      {"reply id, bits 29-31 set", kReplyId | 0xE0000000, 0, true},
      {"another device number", 0x020E0006 | 0x240, 0, false},
      {"another device type", 0x030E0005 | 0x240, 0, false},
      {"another manufacturer", 0x020F0005 | 0x240, 0, false},
      {"API index 8, the data id", kDevice | 0x200, 0, false},
      {"API index 10, the command id", kCommandId, 0, false},
      {"another bus", kReplyId, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerVersionQuery answer(session,
                              {versionReply(c.id, c.bus, 3), versionReply(kReplyId, 0, 4)});
    CapturedOutput output;
    session.startOTA("image");
    EXPECT_EQ(waitForEnd().state, OTAState::Failed);
    EXPECT_EQ(output.take().err, unsupported(c.kept ? 3 : 4) + kFailedStep);
  }
}

TEST_F(UpdateSession, VersionCheckReadsTheDevicesReply) {
  using Frames = std::vector<sim::VersionDevice::Frame>;
  const struct {
    const char* name;
    Frames replies;
    std::string message;  // printed on one of the two streams
  } cases[] = {
      {"version 3", {{0, 3, 0, 0, 0, 0, 0, 0}}, unsupported(3)},
      {"version 0", {{0, 0, 0, 0, 0, 0, 0, 0}}, unsupported(0)},
      {"short replies are skipped", {{0, 1}, {2, 0, 0, 0}, {0, 3, 0, 0, 0}}, unsupported(3)},
      {"status frame with an index", {{2, 0, 1, 0, 0, 0, 0, 0}}, kNoVersion},
      {"status frame with another status", {{3, 0, 0, 0, 0}}, kNoVersion},
      // Status 2 with index 0 is a version-1 device; this one then answers nothing.
      {"version-1 status frame", {{2, 0, 0, 0, 0}}, "[orlix-kestrix] Cancel last OTA operation.\n"},
      // A version-2 device that answers nothing after the version never
      // succeeds; the missing reply to its first step is not reported.
      {"version 2", {{0, 2, 0, 0, 0, 0, 0, 0}}, "[orlix-kestrix] Stat firmware upload slot.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached<sim::VersionDevice> device(kDevice, c.replies);
    CapturedOutput output;
    session.startOTA("image");
    EXPECT_EQ(waitForEnd().state, OTAState::Failed);
    const auto printed = output.take();
    EXPECT_EQ(device.queries(), 1u);
    EXPECT_EQ(printed.out.rfind("[orlix-kestrix] Begin OTA fw update for devtype 2 devid 5\n"
                                "[orlix-kestrix] Check OTA protocol version...\n",
                                0),
              0u)
        << printed.out;
    EXPECT_NE((printed.out + printed.err).find(c.message), std::string::npos)
        << printed.out << printed.err;
    EXPECT_TRUE(endsWith(printed.err, kFailedStep)) << printed.err;
  }
}

TEST_F(UpdateSession, SilentDeviceFailsAfterTheVersionWait) {
  Attached<sim::SilentDevice> device(kDevice);
  CapturedOutput output;
  const auto start = Clock::now();
  session.startOTA("image");
  const OTAStatus status = waitForEnd();
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(status.state, OTAState::Failed);
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LE(elapsed, 10s);
  EXPECT_EQ(output.take().err, std::string(kNoVersion) + kFailedStep);
}

TEST_F(UpdateSession, AbortDuringAnUpdateSendsTheCancelCommand) {
  Attached<sim::SilentDevice> device(kDevice);
  SendRecorder sent;
  session.startOTA("image");
  ASSERT_TRUE(sent.waitFor(1));  // waiting for the version reply now
  session.abortOTA();

  EXPECT_EQ(session.statusOTA().state, OTAState::Aborted);
  const auto frames = sent.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].id, kCommandId);
  EXPECT_EQ(frames[0].data, kVersionQuery);
  EXPECT_EQ(frames[1].id, kCommandId);
  EXPECT_EQ(frames[1].data, kCancel);
}

TEST_F(UpdateSession, AbortWithoutAnUpdateSendsNothing) {
  SendRecorder sent;
  session.abortOTA();
  EXPECT_EQ(session.statusOTA().state, OTAState::Aborted);

  {
    Attached<sim::VersionDevice> device(kDevice, 3);
    session.startOTA("image");
    ASSERT_EQ(waitForEnd().state, OTAState::Failed);
  }
  const size_t sentByTheUpdate = sent.frames().size();
  session.abortOTA();
  EXPECT_EQ(session.statusOTA().state, OTAState::Aborted);
  EXPECT_EQ(sent.frames().size(), sentByTheUpdate);
}

TEST_F(UpdateSession, AbortRightAfterStartDoesNotWaitOutTheVersionCheck) {
  Attached<sim::SilentDevice> device(kDevice);
  const auto usual = test::medianDuration(
      5, [&] { session.startOTA("image"); },
      [&] {
        session.abortOTA();
        EXPECT_EQ(session.statusOTA().state, OTAState::Aborted);
      });
  // The version check alone would wait 1000 ms for a reply, each time.
  EXPECT_LT(usual, 1000ms);
}

TEST_F(UpdateSession, StartWhileRunningAbortsAndStartsAfresh) {
  Attached<sim::V1Device> device(kDevice);
  device.fallSilentAtDataFrame(3);
  SendRecorder sent;
  session.startOTA(std::string(64, 'a'));
  const auto deadline = Clock::now() + 30s;
  while (session.statusOTA().written < 24 && Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(session.statusOTA().written, 24u);
  const size_t before = sent.frames().size();

  session.startOTA(std::string(64, 'b'));
  const OTAStatus status = session.statusOTA();
  EXPECT_EQ(status.state, OTAState::Running);
  EXPECT_EQ(status.written, 0u);
  EXPECT_EQ(status.pctProgress, 0.0);
  EXPECT_EQ(status.speed, 0.0);

  // The old update was cancelled before the new one asked for the version.
  // The new one may have asked already when the start returns, and the old
  // one may have sent status queries before it was cancelled.
  constexpr size_t kNotSent = std::numeric_limits<size_t>::max();
  const auto firstSent = [&](const std::vector<uint8_t>& data) {
    const auto frames = sent.frames();
    for (size_t i = before; i < frames.size(); ++i) {
      if (frames[i].data == data) return i;
    }
    return kNotSent;
  };
  const auto askDeadline = Clock::now() + 30s;
  while (firstSent(kVersionQuery) == kNotSent && Clock::now() < askDeadline) {
    std::this_thread::sleep_for(1ms);
  }
  const size_t asked = firstSent(kVersionQuery);
  ASSERT_NE(asked, kNotSent) << "the new update never asked for the version";
  EXPECT_LT(firstSent(kCancel), asked);
  EXPECT_EQ(waitForEnd().state, OTAState::Failed);  // the device stays silent
}

TEST_F(UpdateSession, CommandSendRetriesOnlyAFullTransmitBuffer) {
  const struct {
    int32_t halStatus;
    size_t tries;
  } cases[] = {{orlix::test::line::kTxFull, 100},
               {orlix::test::line::kSocketBufferFull, 100},
               {0, 1},
               {-1234, 1}};
  const uint8_t command[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.halStatus);
    SendRecorder sent(c.halStatus);
    EXPECT_EQ(session.sendOTAToDeviceV2(command), c.halStatus);
    const auto frames = sent.frames();
    ASSERT_EQ(frames.size(), c.tries);
    for (const auto& frame : frames) {
      EXPECT_EQ(frame.id, kCommandId);
      EXPECT_EQ(frame.data, std::vector<uint8_t>(command, command + 8));
    }
  }
}

}  // namespace
}  // namespace orlix::driver::ota

namespace orlix::driver::ota {
namespace {

// A version-1 device's statuses carry nothing that ties them to what they
// answer. Here the status of the third data frame comes twice, so every later
// status is read one frame early, and the status of the sixth comes after the
// wait for the seventh's has run out, while the updater lets replies settle
// before its recovery query: the query must be answered by its own status,
// not by the late one, whose byte count says the seventh frame is missing
// although the device holds it.
//
// The late status is handed on once the seventh frame has been sent and the
// protocol's 100 ms wait for its status has passed. The case is reached only
// when it then comes before the query: a busy machine can miss that window,
// so a run that did not reach it is repeated, and the test fails only when
// none of a few did.
constexpr auto kV1DataWait = 100ms;
constexpr int kWindowTries = 5;

struct UnsteadyRun {
  bool reachedTheCase = false;
  OTAState state = OTAState::Running;
  std::string held;
};

UnsteadyRun runWithALateStatus(const std::string& image) {
  SimCAN_Reset();
  Attached<sim::V1Device> device(kDevice);
  SendRecorder sent;
  const uint32_t dataId = orlix::wire::dataIdOf(kDevice);
  const auto sentSoFar = [&](auto wanted) {
    size_t count = 0;
    for (const auto& frame : sent.frames()) count += wanted(frame) ? 1 : 0;
    return count;
  };
  const auto isData = [&](const test::SentFrame& frame) { return frame.id == dataId; };
  const auto isQuery = [](const test::SentFrame& frame) {
    return frame.id == kCommandId && frame.data == std::vector<uint8_t>{4};
  };
  std::atomic<bool> queriedBeforeTheLateStatus{false};
  std::atomic<bool> lateStatusDelivered{false};
  OTAFlasher session{0, kDevice};
  UnsteadyRun run;
  {
    test::ReplyPump pump(session, [&](const OrlixCore_CANMessage& status,
                                      const test::ReplyPump::Deliver& deliver) {
      const uint32_t held = wire::readLe32(status.data + 1);
      if (held == 3 * 8) deliver(status);
      if (held == 6 * 8) {
        const auto deadline = Clock::now() + 30s;
        while (sentSoFar(isData) < 7 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(kV1DataWait + 20ms);
        queriedBeforeTheLateStatus = sentSoFar(isQuery) > 0;
        lateStatusDelivered = true;
      }
      deliver(status);
    });
    session.startOTA(image);
    const auto deadline = Clock::now() + 30s;
    while (session.statusOTA().state == OTAState::Running && Clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    run.state = session.statusOTA().state;
  }
  run.reachedTheCase = lateStatusDelivered && !queriedBeforeTheLateStatus && sentSoFar(isQuery) > 0;
  run.held = device.image();
  return run;
}

TEST(V1UnsteadyReplies, AStatusStillOwedIsNotTakenForTheAnswerToTheQuery) {
  const std::string image = test::imageOf(80);
  UnsteadyRun run;
  for (int attempt = 1; attempt <= kWindowTries; ++attempt) {
    run = runWithALateStatus(image);
    if (!run.reachedTheCase) continue;
    EXPECT_EQ(run.state, OTAState::Succeeded);
    ASSERT_EQ(run.held.size(), image.size()) << "a frame the device held was sent again";
    EXPECT_EQ(run.held, image);
    return;
  }
  FAIL() << "in " << kWindowTries << " runs the late status never came between the wait for the "
         << "seventh frame's status and the recovery query; the last run ended in state "
         << static_cast<int>(run.state) << " with " << run.held.size() << " of " << image.size()
         << " bytes on the device";
}


// The statuses a version-1 device sends pass through a relay that changes
// them the way a busy bus or a faulty device would; the update must never
// commit an image other than the one sent, and must not report it as done.
struct RelayedRun {
  OTAState state = OTAState::Running;
  std::string held;      // what the device holds once the run is over
  unsigned committed = 0;
  size_t queries = 0;
  test::Printed printed;
};

RelayedRun runV1Relayed(const std::string& image, const std::function<void(sim::V1Device&)>& fault,
                        const test::ReplyPump::Relay& relay) {
  SimCAN_Reset();
  Attached<sim::V1Device> device(kDevice);
  fault(device);
  SendRecorder sent;
  RelayedRun run;
  {
    CapturedOutput output;
    OTAFlasher session{0, kDevice};
    test::ReplyPump pump(session, relay);
    session.startOTA(image);
    const auto deadline = Clock::now() + 30s;
    while (session.statusOTA().state == OTAState::Running && Clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    run.state = session.statusOTA().state;
    run.printed = output.take();
  }
  run.held = device.image();
  run.committed = device.completedUpdates();
  for (const auto& frame : sent.frames()) {
    run.queries += frame.id == kCommandId && frame.data == std::vector<uint8_t>{4} ? 1 : 0;
  }
  return run;
}

uint32_t heldCount(const OrlixCore_CANMessage& status) { return wire::readLe32(status.data + 1); }

// The status of the sixth frame (count 48) comes a second time, late, right
// before the answer to the recovery query for the seventh frame, whose own
// status (count 56) is held back until the device has answered that query.
// The late status says the seventh frame is missing; the device holds it.
TEST(V1RelayedReplies, AnOwedStatusBeforeTheQuerysAnswerDoesNotResendAFrameTheDeviceHolds) {
  const std::string image = test::imageOf(80);
  OrlixCore_CANMessage owed{};
  OrlixCore_CANMessage heldBack{};
  int seventhCount = 0;
  const RelayedRun run = runV1Relayed(
      image, [](sim::V1Device&) {},
      [&](const OrlixCore_CANMessage& status, const test::ReplyPump::Deliver& deliver) {
        if (status.dataSize >= 5 && heldCount(status) == 48) owed = status;
        if (status.dataSize >= 5 && heldCount(status) == 56 && seventhCount++ == 0) {
          heldBack = status;  // the seventh frame's status
          return;
        }
        if (status.dataSize >= 5 && heldCount(status) == 56) {  // the query's answer
          deliver(owed);
          deliver(heldBack);
        }
        deliver(status);
      });
  EXPECT_EQ(run.state, OTAState::Succeeded) << run.printed.err;
  EXPECT_EQ(run.held, image) << "a frame the device held was sent again";
  EXPECT_EQ(run.queries, 2u);  // the recovery, then the check before the commit
}

// A count the relay changes stands for a device whose image went wrong: one
// that took a frame twice, or lacks one. The update fails before the commit.
TEST(V1RelayedReplies, ADeviceHoldingOtherBytesThanWereSentIsNeverCommitted) {
  const struct {
    const char* name;
    uint32_t answered;  // the count the relay finds in the answer it changes
    int occurrence;     // which status with that count is the answer
    uint32_t told;      // the count it tells the updater instead
    std::string message;
  } cases[] = {
      // The fourth frame's status is lost; the query's answer (count 32) says 40.
      {"DuringTheRecovery", 32, 0, 40,
       "[orlix-kestrix] Device holds 40 image bytes where 32 were sent, aborting.\n"},
      // The check after the transfer (count 64, after the eighth frame's status) says 56.
      {"BeforeTheCommit", 64, 1, 56,
       "[orlix-kestrix] Device holds 56 image bytes where 64 were sent, aborting.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int seen = 0;
    const RelayedRun run = runV1Relayed(
        test::imageOf(64), [](sim::V1Device& device) { device.loseDataReply(3); },
        [&](const OrlixCore_CANMessage& status, const test::ReplyPump::Deliver& deliver) {
          OrlixCore_CANMessage relayed = status;
          if (status.dataSize >= 5 && heldCount(status) == c.answered && seen++ == c.occurrence) {
            wire::writeLe32(relayed.data + 1, c.told);
          }
          deliver(relayed);
        });
    EXPECT_EQ(run.state, OTAState::Failed);
    EXPECT_EQ(run.committed, 0u);
    EXPECT_EQ(run.held, "") << "the device committed an image";
    EXPECT_NE(run.printed.err.find(c.message), std::string::npos) << run.printed.err;
  }
}

}  // namespace
}  // namespace orlix::driver::ota
