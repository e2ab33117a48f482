// Version-2 exchanges against a device whose answers each test scripts. The
// replies travel as a device's would: injected on the simulated bus, read from
// a CAN stream session, then handed to the update session.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CapturedOutput.h"
#include "FrameInjection.h"
#include "ReplyPump.h"
#include "ServerSideOTA.h"
#include "WireProtocol.h"
#include "hal/simulation/SimCAN.h"

namespace {

using orlix::driver::ota::OTAFlasher;
using orlix::driver::ota::v2::Ack;
using orlix::driver::ota::v2::Ctrl;
using Frame = std::vector<uint8_t>;
// The frames a device sends back for one command; none is silence.
using Answer = std::vector<Frame>;

constexpr uint32_t kCanId = 0x0A0E0005;
constexpr uint32_t kCommandId = orlix::wire::commandIdOf(kCanId);
constexpr uint32_t kReplyId = kCanId | 0x240;

Frame ack(uint8_t code) { return {16, code, 0, 0, 0, 0, 0, 0}; }
Frame nack(uint8_t code) { return {17, code, 0, 0, 0, 0, 0, 0}; }
Frame tell(uint32_t value) {
  return {22, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24), 0, 0, 0};
}

// The device answers, stamped with the bus time.
void reply(const Frame& frame) {
  orlix::test::inject(kReplyId, frame,
                      static_cast<uint32_t>(SimCAN_GetTimeStamp() / SIMCAN_TIME_TICKS_PER_MS));
}

// Answers the n-th command frame with the n-th scripted answer; silent once
// the script has run out. Records every command frame.
class ScriptedDevice {
 public:
  explicit ScriptedDevice(std::vector<Answer> script = {})
      : script_(std::move(script)), hook_(SimCAN_AddSendHook(&ScriptedDevice::onSend, this)) {}
  ~ScriptedDevice() { SimCAN_RemoveSendHook(hook_); }
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;

  std::vector<Frame> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

 private:
  static int32_t onSend(void* context, uint32_t id, const uint8_t* data, uint8_t size, int32_t) {
    auto* self = static_cast<ScriptedDevice*>(context);
    if (id != kCommandId) return 0;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->commands_.emplace_back(data, data + size);
    if (self->next_ < self->script_.size()) {
      for (const auto& frame : self->script_[self->next_]) reply(frame);
      ++self->next_;
    }
    return 0;
  }

  mutable std::mutex mutex_;
  const std::vector<Answer> script_;
  size_t next_ = 0;
  std::vector<Frame> commands_;
  const int32_t hook_;
};

// A session whose exchanges are driven one by one, without an update's thread.
class DrivenSession : public OTAFlasher {
 public:
  using OTAFlasher::OTAFlasher;
  using OTAFlasher::setRunning;
};

// The session is driven on its own, outside the server's registry: a pump
// hands it every frame of manufacturer 14 on the bus, as the bus reader does.
class V2Exchanges : public testing::Test {
 protected:
  void SetUp() override { session.setRunning(true); }
  void TearDown() override { session.setRunning(false); }

  DrivenSession session{0, kCanId};
  orlix::test::ReplyPump pump{session};  // declared last: stops before the session goes
};

using Exchange = std::function<int32_t(OTAFlasher&)>;

int32_t verify(OTAFlasher& session) { return session.sendVerifyChunkCommandV2(0x11223344); }
int32_t commit(OTAFlasher& session) {
  return session.sendChunkCommandV2(Ctrl::CommitChunk, Ack::ChunkCommitted, 500);
}
int32_t clear(OTAFlasher& session) {
  return session.sendChunkCommandV2(Ctrl::ClearChunk, Ack::ChunkCleared, 200);
}

TEST_F(V2Exchanges, RepliesThatAnswerSomethingElseCostAnAttempt) {
  const struct {
    const char* name;
    Exchange exchange;
    std::vector<Answer> script;
    int32_t result;
  } cases[] = {
      {"commit: wrong ack code, then the right one", commit, {{ack(4)}, {ack(3)}}, 3},
      {"verify: two silences", verify, {{}, {}, {ack(2)}}, 2},
      {"verify: a stat reply, then an upload ack", verify,
       {{{1, 0, 0, 0x0D, 0, 0, 0, 0}}, {ack(1)}, {ack(2)}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDevice device(c.script);
    EXPECT_EQ(c.exchange(session), c.result);
    // The right answer only comes to the last scripted command, and every
    // attempt sends the very same frame again.
    const auto commands = device.commands();
    ASSERT_GE(commands.size(), c.script.size());
    for (const auto& command : commands) EXPECT_EQ(command, commands.front());
  }
}

TEST_F(V2Exchanges, RefusalsReturnTheNegatedCode) {
  const struct {
    const char* name;
    Exchange exchange;
    uint8_t code;
    int32_t result;
  } cases[] = {
      {"verify refused with 16", verify, 16, -16},
      {"verify refused with 0", verify, 0, -32},
      {"commit refused with 0", commit, 0, -32},
      {"commit refused with 17", commit, 17, -17},
      {"clear refused with 46", clear, 46, -46},
      {"clear refused with 253", clear, 253, -253},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDevice device({{nack(c.code)}});
    EXPECT_EQ(c.exchange(session), c.result);
  }
}

TEST_F(V2Exchanges, ShortRepliesAreDropped) {
  const struct {
    const char* name;
    std::vector<Frame> replies;
    int32_t result;
    Frame out;
  } cases[] = {
      {"short, then full", {{16, 2, 0, 0, 0}, {22, 1, 2, 3, 4, 5, 6, 7}}, 0, {22, 1, 2, 3, 4, 5, 6, 7}},
      {"short only", {{16, 2, 0, 0, 0, 0, 0}}, 255, Frame(8, 0xEE)},
  };
  size_t injected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& frame : c.replies) reply(frame);
    injected += c.replies.size();
    ASSERT_TRUE(pump.waitForwarded(injected));
    Frame out(8, 0xEE);
    EXPECT_EQ(session.recvOTADataV2(out.data(), 300), c.result);
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(V2Exchanges, TellDrainsOneReplyPerRequestSent) {
  // Queued before the exchange starts, so the drain finds them whatever the
  // machine's speed: the acknowledge costs the first request, the value
  // answers the second, and two late answers follow.
  const std::vector<Frame> queued = {ack(1), tell(0xA1B2C3D4), tell(1), tell(2), tell(3)};
  for (const auto& frame : queued) reply(frame);
  ASSERT_TRUE(pump.waitForwarded(queued.size()));
  ScriptedDevice device;

  EXPECT_EQ(session.handleTellV2(), 0xA1B2C3D4u);

  EXPECT_EQ(device.commands(), (std::vector<Frame>(2, Frame{22, 0, 0, 0, 0, 0, 0, 0})));
  Frame left(8);
  ASSERT_EQ(session.recvOTADataV2(left.data(), 1000), 0);
  EXPECT_EQ(left, tell(3));
  EXPECT_EQ(session.recvOTADataV2(left.data(), 50), 255);
}

TEST_F(V2Exchanges, TellFailuresArePrinted) {
  const struct {
    const char* name;
    std::vector<Answer> script;
    size_t requests;
    std::string line;
  } cases[] = {
      {"refused", {{nack(3)}}, 1, "[orlix-kestrix] Received NAck with error code Device busy (3)\n"},
      {"another reply", {{{7, 1, 0, 0, 0, 0, 0, 0}}}, 1,
       "[orlix-kestrix] Unexpected message index 7!\n"},
      {"acknowledges only", {{ack(1)}, {ack(1)}, {ack(1)}, {ack(1)}, {ack(1)}}, 5,
       "[orlix-kestrix] OTA timed out waiting on packet recv!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDevice device(c.script);
    orlix::test::CapturedOutput output;
    const uint32_t told = session.handleTellV2();
    const std::string printed = output.take().err;
    EXPECT_EQ(told, 0xFFFFFFFFu);
    EXPECT_EQ(printed, c.line);
    EXPECT_EQ(device.commands().size(), c.requests);
  }
}

}  // namespace
