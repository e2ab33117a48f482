// Fuzz target: one firmware update against a device whose replies the fuzzer
// bends. A simulated device of protocol version 1 or 2 answers truthfully, with
// faults of its own switched on by the input; between it and the update
// session the input delays replies, repeats them, cuts them short and slips in
// frames of its own (from the device's reply id or from other ids, of any
// length and content, but never a positive answer the device did not give).
//
// Every update must end in a final state within the protocol's waits, and may
// report success only when the device holds exactly the image.
//
// Replies are never held back beyond the protocol's waits and only one per
// update is cut short, so one input runs in milliseconds. This target links a
// copy of the library whose longer update waits and pauses are shortened (see
// CMakeLists.txt); none is shortened below 10 ms.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FuzzCheck.h"
#include "ReplyPump.h"
#include "ServerSideOTA.h"
#include "TestImage.h"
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

// Stands between the device and the session, steered by the rest of the input.
class BentReplies {
 public:
  explicit BentReplies(FuzzedDataProvider& input) : input_(input) {}

  void relay(const OrlixCore_CANMessage& reply, const orlix::test::ReplyPump::Deliver& deliver) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (input_.remaining_bytes() == 0) return deliver(reply);
    switch (input_.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:  // late, well within any wait
        std::this_thread::sleep_for(
            std::chrono::microseconds(input_.ConsumeIntegralInRange<int>(0, 3000)));
        return deliver(reply);
      case 1:  // twice
        deliver(reply);
        return deliver(reply);
      case 2:  // cut short, once per update
        if (!cut_) {
          cut_ = true;
          OrlixCore_CANMessage shorter = reply;
          shorter.dataSize = input_.ConsumeIntegralInRange<uint8_t>(0, 7);
          return deliver(shorter);
        }
        return deliver(reply);
      case 3:  // another frame first
        deliver(stray());
        return deliver(reply);
      default:
        return deliver(reply);
    }
  }

 private:
  OrlixCore_CANMessage stray() {
    OrlixCore_CANMessage frame{};
    const bool fromDevice = input_.ConsumeBool();
    frame.messageID = fromDevice ? kReplyId : input_.PickValueInArray(kOtherIds);
    frame.dataSize = input_.ConsumeIntegralInRange<uint8_t>(0, 8);
    for (auto& byte : frame.data) byte = input_.ConsumeIntegral<uint8_t>();
    // The device's own id never carries an answer it did not give: only a
    // refusal (version 1 error, version 2 negative acknowledge) or nonsense.
    if (fromDevice && isPositiveKind(frame.data[0])) frame.data[0] = frame.data[0] % 2 ? 3 : 17;
    return frame;
  }

  std::mutex mutex_;
  FuzzedDataProvider& input_;
  bool cut_ = false;
};

std::unique_ptr<V1Device> makeV1Device(FuzzedDataProvider& input) {
  auto device = std::make_unique<Attached<V1Device>>(kCanId);
  if (input.ConsumeBool()) device->refuseDataFrame(input.ConsumeIntegralInRange<unsigned>(0, 40));
  // What the rebooted firmware reports: success (1 or 16), or an error state.
  // An acknowledge would read as the old firmware still running, for the
  // whole reboot wait.
  if (input.ConsumeBool()) {
    const uint8_t status = input.ConsumeIntegral<uint8_t>();
    const bool waitsOn = status == V1Device::kAcknowledged || status >= 254;
    device->reportAfterReboot(waitsOn ? V1Device::kError : status);
  }
  return device;
}

std::unique_ptr<V2Device> makeV2Device(FuzzedDataProvider& input) {
  V2SlotFlags slot;
  slot.exists = input.ConsumeIntegralInRange<int>(0, 7) != 0;
  slot.executable = input.ConsumeIntegralInRange<int>(0, 7) != 0;
  slot.writeable = input.ConsumeBool();
  slot.dfuWriteable = input.ConsumeIntegralInRange<int>(0, 3) != 0;
  const uint32_t chunkSize = input.ConsumeIntegralInRange<uint32_t>(0, 300);
  auto device = std::make_unique<Attached<V2Device>>(kCanId, slot, chunkSize);

  const int faults = input.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < faults; ++i) {
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
      case 0:
        device->refuseChunkCrc(input.ConsumeIntegralInRange<int>(1, 4));
        break;
      case 1: {
        static constexpr V2Device::Command kRefusable[] = {
            V2Device::Command::Stat,        V2Device::Command::Upload,
            V2Device::Command::DfuStatus,   V2Device::Command::VerifyChunk,
            V2Device::Command::CommitChunk, V2Device::Command::ClearChunk,
            V2Device::Command::Finish,      V2Device::Command::Cancel};
        // A bounded number of times: a device that refuses to clear with
        // code 16 for ever is asked again for ever, as documented.
        device->refuse(input.PickValueInArray(kRefusable), input.ConsumeIntegral<uint8_t>(),
                       input.ConsumeIntegralInRange<int>(1, 3));
        break;
      }
      case 2:
        device->answerUploadWith(input.ConsumeIntegral<uint8_t>());
        break;
      case 3:
        device->neverEnterDfu();
        break;
      default:
        device->lockSlotInDfu();
        break;
    }
  }
  return device;
}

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
  const bool version2 = input.ConsumeBool();
  std::unique_ptr<V1Device> v1;
  std::unique_ptr<V2Device> v2;
  if (version2) {
    v2 = makeV2Device(input);
  } else {
    v1 = makeV1Device(input);
  }
  const std::string image =
      input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(1, kMaxImageSize));

  BentReplies bent(input);
  OTAFlasher session(0, kCanId);
  {
    orlix::test::ReplyPump pump(session, [&bent](const OrlixCore_CANMessage& reply,
                                                 const orlix::test::ReplyPump::Deliver& deliver) {
      bent.relay(reply, deliver);
    }, kPumpPollPeriod);
    session.startOTA(image);
    const OTAState state = awaitEnd(session);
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
  }
  return 0;
}
