// Fuzz target: one firmware update against a device whose replies the fuzzer
// bends. A simulated device of protocol version 1 or 2 answers truthfully, with
// faults of its own switched on by the input; between it and the update
// session the input delays replies, repeats them, cuts them short and slips in
// frames of its own (from the device's reply id or from other ids, of any
// length and content, but never a positive answer the device did not give).
//
// Every update must end in a final state within the protocol's waits, and may
// report success only when the device holds exactly the image. An update the
// input did not ask to go wrong must succeed: no fault of the device switched
// on, no reply cut short and no frame of the fuzzer's own on the device's
// reply id (late, doubled replies and frames of other ids are all an updater
// must cope with), unless this machine held a thread up long enough for a
// reply to miss its wait.
//
// With ORLIX_FUZZ_STORY set in the environment, each input also prints what
// it amounts to, one line per decision read from it, so that the corpus test
// can check that each committed input still means what its name says.
//
// Replies are never held back beyond the protocol's waits and only one per
// update is cut short, so one input runs in milliseconds. This target links a
// copy of the library whose longer update waits and pauses are shortened (see
// CMakeLists.txt); none is shortened below 10 ms.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "FuzzCheck.h"
#include "ReplyPump.h"
#include "ServerSideOTA.h"
#include "TestImage.h"
#include "UpdateWaits.h"
#include "hal/simulation/SimCAN.h"
#include "simdevices/V1Device.h"
#include "simdevices/V2Device.h"

namespace {

using orlix::driver::ota::OTAFlasher;
using orlix::driver::ota::OTAState;
using orlix::sim::Attached;
using orlix::sim::V1Device;
using orlix::sim::V2Device;
using orlix::sim::V2SlotFlags;

// Device type 10, device number 5, and a neighbour on the same bus.
constexpr uint32_t kCanId = 0x0A0E0005;
constexpr uint32_t kReplyId = kCanId | 0x240;
constexpr uint32_t kOtherIds[] = {0x0A0E0006 | 0x240, kCanId | 0x140, kCanId | 0x280,
                                  0x0A050005 | 0x240};

// The longest an update may take here: the longest documented exchange (a
// commit's 500 tries of 50 ms) with room for the one reply cut short and the
// pauses around reboots. Anything longer is a hang.
constexpr auto kUpdateBound = std::chrono::seconds(40);
constexpr size_t kMaxImageSize = 256;
// Every command waits for the pump to bring its reply: a short poll keeps an
// update of a few dozen exchanges within milliseconds.
constexpr auto kPumpPollPeriod = std::chrono::microseconds(50);

// First bytes of replies that carry a positive answer or data in either
// protocol: version, stat, v1 acknowledge, DFU status, v2 acknowledge, tell,
// and the statuses a rebooted version-1 firmware reports.
bool isPositiveKind(uint8_t kind) {
  switch (kind) {
    case 0: case 1: case 2: case 7: case 16: case 22:
      return true;
    default:
      return false;
  }
}

// What one input asked for: its decisions in the order they were read, and
// whether any of them may rightly make the update fail. The lines are only
// written when ORLIX_FUZZ_STORY asks for them.
class Story {
 public:
  Story() : told_(std::getenv("ORLIX_FUZZ_STORY") != nullptr) {}

  // A decision that leaves a sound updater able to succeed.
  template <typename... Args>
  void tell(fmt::format_string<Args...> text, Args&&... args) {
    if (told_) add(fmt::format(text, std::forward<Args>(args)...));
  }
  // A decision that lets the update fail: a fault, a reply cut short, a
  // frame on the reply id the device did not send.
  template <typename... Args>
  void fault(fmt::format_string<Args...> text, Args&&... args) {
    faulty_ = true;
    if (told_) add("fault: " + fmt::format(text, std::forward<Args>(args)...));
  }
  bool faulty() const { return faulty_; }
  void print() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_) fmt::print(stderr, "story: {}\n", line);
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }

  const bool told_;
  std::atomic<bool> faulty_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Stands between the device and the session, steered by the rest of the input.
class BentReplies {
 public:
  BentReplies(FuzzedDataProvider& input, Story& story, bool version2)
      : input_(input), story_(story), version2_(version2) {}

  // The longest a reply took from the device to the updater, in milliseconds.
  uint32_t longestLagMs() const { return longestLagMs_; }

  void relay(const OrlixCore_CANMessage& reply, const orlix::test::ReplyPump::Deliver& pass) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each reply handed on is timed from the moment the device sent it (the
    // bus stamps it in milliseconds).
    const auto deliver = [this, &reply, &pass](const OrlixCore_CANMessage& frame) {
      const uint32_t lag = SimCAN_GetTimeStamp() - reply.timestamp;
      if (lag > longestLagMs_) longestLagMs_ = lag;
      pass(frame);
    };
    if (input_.remaining_bytes() == 0) {
      story_.tell("reply of kind {}", reply.data[0]);
      return deliver(reply);
    }
    switch (input_.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: {  // late, well within any wait
        const int micros = input_.ConsumeIntegralInRange<int>(0, 3000);
        story_.tell("reply of kind {} {} us late", reply.data[0], micros);
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
        return deliver(reply);
      }
      case 1:  // twice
        if (version2_ && answersAWaitedStep(reply.data[0])) {
          story_.fault("reply of kind {} twice, which the next step takes for its answer",
                       reply.data[0]);
        } else {
          story_.tell("reply of kind {} twice", reply.data[0]);
        }
        deliver(reply);
        return deliver(reply);
      case 2:  // cut short, once per update
        if (!cut_) {
          cut_ = true;
          OrlixCore_CANMessage shorter = reply;
          shorter.dataSize = input_.ConsumeIntegralInRange<uint8_t>(0, 7);
          story_.fault("reply of kind {} cut to {} bytes", reply.data[0], shorter.dataSize);
          return deliver(shorter);
        }
        return deliver(reply);
      case 3:  // another frame first
        pass(stray(reply));
        return deliver(reply);
      default:
        story_.tell("reply of kind {}", reply.data[0]);
        return deliver(reply);
    }
  }

 private:
  OrlixCore_CANMessage stray(const OrlixCore_CANMessage& before) {
    OrlixCore_CANMessage frame{};
    const bool fromDevice = input_.ConsumeBool();
    frame.messageID = fromDevice ? kReplyId : input_.PickValueInArray(kOtherIds);
    frame.dataSize = input_.ConsumeIntegralInRange<uint8_t>(0, 8);
    for (auto& byte : frame.data) byte = input_.ConsumeIntegral<uint8_t>();
    // The device's own id never carries an answer it did not give: only a
    // refusal (version 1 error, version 2 negative acknowledge) or nonsense.
    if (fromDevice && isPositiveKind(frame.data[0])) frame.data[0] = frame.data[0] % 2 ? 3 : 17;
    if (fromDevice) {
      story_.fault("frame of kind {} on the reply id before a reply of kind {}", frame.data[0],
                   before.data[0]);
    } else {
      story_.tell("frame of kind {} on {:08x} before a reply of kind {}", frame.data[0],
                  frame.messageID, before.data[0]);
    }
    return frame;
  }

  // Version 2 waits for the stat and DFU-status replies and takes whatever
  // comes next for the answer to the following step (the stat, the upload):
  // a second copy of one of them fails that step, as the procedure says.
  static bool answersAWaitedStep(uint8_t kind) { return kind == 1 || kind == 7; }

  std::mutex mutex_;
  FuzzedDataProvider& input_;
  Story& story_;
  const bool version2_;
  bool cut_ = false;
  std::atomic<uint32_t> longestLagMs_{0};
};

std::unique_ptr<V1Device> makeV1Device(FuzzedDataProvider& input, Story& story) {
  story.tell("version 1");
  auto device = std::make_unique<Attached<V1Device>>(kCanId);
  if (input.ConsumeBool()) {
    const unsigned frame = input.ConsumeIntegralInRange<unsigned>(0, 40);
    device->refuseDataFrame(frame);
    story.fault("the device refuses data frame {}", frame);
  }
  // What the rebooted firmware reports: success (1 or 16), or an error state.
  // An acknowledge would read as the old firmware still running, for the
  // whole reboot wait.
  if (input.ConsumeBool()) {
    const uint8_t status = input.ConsumeIntegral<uint8_t>();
    const bool waitsOn = status == V1Device::kAcknowledged || status >= 254;
    const uint8_t reported = waitsOn ? V1Device::kError : status;
    device->reportAfterReboot(reported);
    if (reported == V1Device::kRebootedOk || reported == V1Device::kRebootedOkAlt) {
      story.tell("the rebooted device reports status {}", reported);
    } else {
      story.fault("the rebooted device reports status {}", reported);
    }
  }
  return device;
}

std::unique_ptr<V2Device> makeV2Device(FuzzedDataProvider& input, Story& story) {
  story.tell("version 2");
  V2SlotFlags slot;
  slot.exists = input.ConsumeIntegralInRange<int>(0, 7) != 0;
  slot.executable = input.ConsumeIntegralInRange<int>(0, 7) != 0;
  slot.writeable = input.ConsumeBool();
  slot.dfuWriteable = input.ConsumeIntegralInRange<int>(0, 3) != 0;
  if (slot.exists && slot.executable && (slot.writeable || slot.dfuWriteable)) {
    story.tell("slot: writeable {}, in DFU mode {}", slot.writeable, slot.dfuWriteable);
  } else {
    story.fault("slot: exists {}, executable {}, writeable {}, in DFU mode {}", slot.exists,
                slot.executable, slot.writeable, slot.dfuWriteable);
  }
  const uint32_t chunkSize = input.ConsumeIntegralInRange<uint32_t>(0, 300);
  // The updater ignores bit 3 of the chunk size and sends whole frames of 8
  // bytes: below 16 no frame is left.
  if (chunkSize < 16) {
    story.fault("chunk size {}", chunkSize);
  } else {
    story.tell("chunk size {}", chunkSize);
  }
  auto device = std::make_unique<Attached<V2Device>>(kCanId, slot, chunkSize);

  const int faults = input.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < faults; ++i) {
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: {
        const int chunks = input.ConsumeIntegralInRange<int>(1, 4);
        device->refuseChunkCrc(chunks);
        story.fault("the device fails the CRC of {} chunks", chunks);
        break;
      }
      case 1: {
        static constexpr V2Device::Command kRefusable[] = {
            V2Device::Command::Stat,        V2Device::Command::Upload,
            V2Device::Command::DfuStatus,   V2Device::Command::VerifyChunk,
            V2Device::Command::CommitChunk, V2Device::Command::ClearChunk,
            V2Device::Command::Finish,      V2Device::Command::Cancel};
        // A bounded number of times: a device that refuses to clear with
        // code 16 for ever is asked again for ever, as documented.
        const V2Device::Command command = input.PickValueInArray(kRefusable);
        const uint8_t code = input.ConsumeIntegral<uint8_t>();
        const int times = input.ConsumeIntegralInRange<int>(1, 3);
        device->refuse(command, code, times);
        story.fault("the device refuses command {} with code {}, {} times",
                    static_cast<int>(command), code, times);
        break;
      }
      case 2: {
        const uint8_t code = input.ConsumeIntegral<uint8_t>();
        device->answerUploadWith(code);
        story.fault("the device answers upload with code {}", code);
        break;
      }
      case 3:
        device->neverEnterDfu();
        story.fault("the device never enters DFU mode");
        break;
      default:
        device->lockSlotInDfu();
        story.fault("the device locks its slot in DFU mode");
        break;
    }
  }
  return device;
}

// The longest a reply may take from the device to the updater, the late
// replies the input asks for included, for a failed update to say something
// about the updater: half the shortest reply wait of this target's shortened
// library. A busy machine can hold the pump's thread up for longer.
constexpr uint32_t kLongestHarmlessLagMs = orlix::driver::ota::kShortestShortenedWaitMs / 2;

// How many updates had to succeed, and how many of those a busy machine
// excused, printed when the fuzzer exits: a run whose every update was excused
// checked nothing of the kind.
struct CleanUpdates {
  std::atomic<unsigned long> required{0};
  std::atomic<unsigned long> excused{0};
  CleanUpdates() {
    std::atexit([] {
      fmt::print(stderr, "updates that had to succeed: {}; excused, as a reply took the "
                 "busy machine too long: {}\n", counts().required.load(), counts().excused.load());
    });
  }
  static CleanUpdates& counts() {
    static CleanUpdates instance;
    return instance;
  }
};

OTAState awaitEnd(OTAFlasher& session) {
  const auto deadline = std::chrono::steady_clock::now() + kUpdateBound;
  OTAState state = session.statusOTA().state;
  while (state == OTAState::Running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    state = session.statusOTA().state;
  }
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  SimCAN_Reset();
  Story story;
  const bool version2 = input.ConsumeBool();
  std::unique_ptr<V1Device> v1;
  std::unique_ptr<V2Device> v2;
  if (version2) {
    v2 = makeV2Device(input, story);
  } else {
    v1 = makeV1Device(input, story);
  }
  const std::string image =
      input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(1, kMaxImageSize));
  story.tell("an image of {} bytes", image.size());

  BentReplies bent(input, story, version2);
  OTAFlasher session(0, kCanId);
  {
    orlix::test::ReplyPump pump(session, [&bent](const OrlixCore_CANMessage& reply,
                                                 const orlix::test::ReplyPump::Deliver& deliver) {
      bent.relay(reply, deliver);
    }, kPumpPollPeriod);
    session.startOTA(image);
    const OTAState state = awaitEnd(session);
    story.tell("the update ended {}", orlix::wire::kUpdateStateNames[static_cast<int>(state)]);
    // A reply the pump was too busy to hand on in time is timed too.
    pump.waitUntilDrained();
    const uint32_t lagMs = bent.longestLagMs();
    const bool machineKeptUp = lagMs < kLongestHarmlessLagMs;
    if (!machineKeptUp) story.tell("a reply reached the updater {} ms after the device sent it", lagMs);
    CleanUpdates& clean = CleanUpdates::counts();
    if (!story.faulty()) ++(machineKeptUp ? clean.required : clean.excused);
    story.print();
    FUZZ_CHECK(state != OTAState::Running, "a version-{} update of {} bytes still runs after {} s",
               version2 ? 2 : 1, image.size(), kUpdateBound.count());
    FUZZ_CHECK(state == OTAState::Succeeded || state == OTAState::Failed,
               "the update ended in state {}", static_cast<int>(state));
    if (state == OTAState::Succeeded) {
      const std::string held = version2 ? v2->image() : v1->image();
      // Whole frames; the filler of the last one is whatever the updater sent.
      FUZZ_CHECK(held.size() == orlix::test::padToFrames(image).size() &&
                     held.compare(0, image.size(), image) == 0,
                 "success reported, but the version-{} device holds {} bytes of an image of {}",
                 version2 ? 2 : 1, held.size(), image.size());
    }
    FUZZ_CHECK(state == OTAState::Succeeded || story.faulty() || !machineKeptUp,
               "a version-{} update of {} bytes failed, although nothing asked it to",
               version2 ? 2 : 1, image.size());
  }
  return 0;
}
