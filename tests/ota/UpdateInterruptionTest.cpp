// Updates that are cut short: an abort while the bus refuses every frame, the
// library's stop in the middle of an update, and a new start while an update
// runs, with a device whose replies to the replaced update come late.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LineExpectations.h"
#include "SendRecorder.h"
#include "StartedLibrary.h"
#include "TestImage.h"
#include "UpdateClient.h"
#include "WaitFor.h"
#include "hal/simulation/SimCAN.h"
#include "simdevices/V1Device.h"
#include "simdevices/V2Device.h"
#include "WireProtocol.h"

namespace orlix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Frame = std::vector<uint8_t>;

constexpr uint32_t kV1Device = 0x020E0007;  // device type 2, device 7
constexpr uint32_t kV2Device = 0x0A0E0009;  // device type 10, device 9
constexpr uint32_t replyIdOf(uint32_t device) { return device | 0x240; }

// A send hook for the lifetime of the object; onSend runs on the sending thread.
class SendHook {
 public:
  explicit SendHook(std::function<int32_t(uint32_t id, const Frame& data)> onSend)
      : onSend_(std::move(onSend)), handle_(SimCAN_AddSendHook(&call, this)) {}
  ~SendHook() { SimCAN_RemoveSendHook(handle_); }
  SendHook(const SendHook&) = delete;
  SendHook& operator=(const SendHook&) = delete;

 private:
  static int32_t call(void* context, uint32_t id, const uint8_t* data, uint8_t size, int32_t) {
    return static_cast<SendHook*>(context)->onSend_(id, Frame(data, data + size));
  }
  const std::function<int32_t(uint32_t, const Frame&)> onSend_;
  const int32_t handle_;
};

// Data frames take a while to go out, so that an update of a few hundred
// KiB is still running when a test cuts it short.
SendHook slowDataFrames(uint32_t device) {
  return SendHook([device](uint32_t id, const Frame&) {
    if (id == wire::dataIdOf(device)) std::this_thread::sleep_for(100us);
    return 0;
  });
}

size_t framesTo(const SendRecorder& recorder, uint32_t id) {
  size_t count = 0;
  for (const auto& frame : recorder.frames()) count += frame.id == id;
  return count;
}

// Starts an update of a few hundred KiB and waits until its data frames flow.
void startLongUpdate(uint32_t canId, const SendRecorder& recorder) {
  EXPECT_EQ(startUpdate(canId, imageOf(512 * 1024)).body, ":3c");
  ASSERT_TRUE(waitFor([&] { return framesTo(recorder, wire::dataIdOf(canId)) >= 64; }));
  ASSERT_EQ(updateStatus(canId).state, kRunning);
}

using UpdateInterruption = StartedLibrary;

// The cable is pulled in the middle of a chunk: from then on the HAL refuses
// every frame as if its transmit buffer stayed full. An abort stops the data
// frames at once instead of waiting while each remaining frame of the chunk is
// tried a hundred times.
TEST_F(UpdateInterruption, AbortDuringABusOffEndsTheSendingAtOnce) {
  constexpr uint32_t kChunkSize = 4096;
  sim::Attached<sim::V2Device> device(kV2Device, sim::V2SlotFlags{}, kChunkSize);
  std::mutex mutex;
  std::condition_variable changed;
  size_t dataFrames = 0;
  size_t refused = 0;
  size_t refusedAfterCancel = 0;
  bool cancelSeen = false;
  SendHook busOff([&](uint32_t id, const Frame& data) -> int32_t {
    std::lock_guard<std::mutex> lock(mutex);
    if (id == wire::dataIdOf(kV2Device)) ++dataFrames;
    // Half way into the second chunk.
    if (dataFrames <= kChunkSize / 8 * 3 / 2) return 0;
    ++refused;
    if (cancelSeen) ++refusedAfterCancel;
    if (id == wire::commandIdOf(kV2Device) && data == Frame{3}) cancelSeen = true;
    changed.notify_all();
    return orlix::test::line::kTxFull;
  });

  EXPECT_EQ(startUpdate(kV2Device, imageOf(64 * 1024)).body, ":3c");
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return refused >= 20; }));
  }
  const auto abortStart = Clock::now();
  EXPECT_EQ(abortUpdate(kV2Device).body, ">w<");
  const auto abortTook = Clock::now() - abortStart;
  std::printf("abort during the bus-off took %.1f ms, HTTP round trip included\n",
              std::chrono::duration<double, std::milli>(abortTook).count());

  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(cancelSeen);
  // The try under way when the abort came may finish; nothing follows it.
  EXPECT_LE(refusedAfterCancel, 1u);
  EXPECT_EQ(updateStatus(kV2Device).state, kAborted);
}

// A version-1 device whose start command finds the transmit buffer full for
// the first 5 ms after it is first sent, as when another update on the bus
// keeps the buffer busy, and for at least its first two tries: a sender held
// off the processor for those 5 ms still meets a refusal when it tries again.
class StartRefusedBriefly : public sim::V1Device {
 public:
  using V1Device::V1Device;

  size_t refusals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
  }

 protected:
  int32_t onCommand(const uint8_t* data, uint8_t size) override {
    if (size == 1 && data[0] == 1) {
      const Clock::time_point now = Clock::now();
      if (!firstRefusal_) firstRefusal_ = now;
      if (now - *firstRefusal_ < 5ms || refusals_ < 2) {
        ++refusals_;
        return orlix::test::line::kTxFull;
      }
    }
    return V1Device::onCommand(data, size);
  }

 private:
  std::optional<Clock::time_point> firstRefusal_;
  size_t refusals_ = 0;
};

// A refused command is retried over about ten milliseconds, so it goes out
// and the update carries on. (Where a sleep of under a millisecond returns at
// once, a hundred quick tries would give the command up at once.)
TEST_F(UpdateInterruption, ACommandRefusedForAFewMillisecondsStillGoesOut) {
  sim::Attached<StartRefusedBriefly> device(kV1Device);
  const std::string image = imageOf(64);
  EXPECT_EQ(runUpdate(kV1Device, image).state, kSucceeded);
  EXPECT_EQ(device.image(), image);
  EXPECT_GT(device.refusals(), 1u);
}

struct DeviceCase {
  const char* name;
  uint32_t canId;
  // Puts the device on the bus for the lifetime of the returned object, and
  // tells the image it holds from its last finished update.
  std::function<std::shared_ptr<void>(std::function<std::string()>& image)> attach;
  // Replies to the replaced update that reach the library after the new
  // update asked for the version: the acknowledgement of the last data
  // frame or chunk, or of the abort's cancel.
  std::vector<Frame> lateReplies;
};

template <typename Device>
std::shared_ptr<void> attachDevice(uint32_t canId, std::function<std::string()>& image) {
  auto device = std::make_shared<sim::Attached<Device>>(canId);
  image = [device] { return device->image(); };
  return device;
}

const DeviceCase kDevices[] = {
    {"version 1",
     kV1Device,
     [](std::function<std::string()>& image) { return attachDevice<sim::V1Device>(kV1Device, image); },
     {{2, 0x00, 0x20, 0x00, 0x00}, {2, 0x08, 0x20, 0x00, 0x00}, {3, 0x08, 0x20, 0x00, 0x00}}},
    {"version 2",
     kV2Device,
     [](std::function<std::string()>& image) { return attachDevice<sim::V2Device>(kV2Device, image); },
     {{16, 2, 0, 0, 0, 0, 0, 0}, {16, 3, 0, 0, 0, 0, 0, 0}, {17, 2, 0, 0, 0, 0, 0, 0}}},
};

// Stopping the library stops its updates: once the stop has returned no
// update frame goes out, the update reads Aborted after a restart, and the
// restarted library updates the device again.
TEST_F(UpdateInterruption, StopEndsRunningUpdatesAndARestartUpdatesAgain) {
  for (const DeviceCase& c : kDevices) {
    SCOPED_TRACE(c.name);
    std::function<std::string()> heldImage;
    const auto device = c.attach(heldImage);
    const SendHook slow = slowDataFrames(c.canId);
    SendRecorder recorder;

    ASSERT_NO_FATAL_FAILURE(startLongUpdate(c.canId, recorder));

    ASSERT_EQ(stopLibrary(), 0);
    const size_t sentBeforeTheStopReturned = recorder.frames().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder.frames().size(), sentBeforeTheStopReturned);

    ASSERT_EQ(OrlixCore_InitServer(), 0);
    EXPECT_EQ(updateStatus(c.canId).state, kAborted);
    const std::string image = imageOf(200);  // whole frames: the device holds it as sent
    EXPECT_EQ(runUpdate(c.canId, image).state, kSucceeded);
    EXPECT_EQ(heldImage(), image);
  }
}

// A start while an update runs aborts it and starts afresh. The device may
// still answer what the replaced update sent after the new update has asked
// for the version; the version check waits for its answer instead of taking
// the first reply that comes, and a version-1 update's first command gets its
// own reply, not one of those.
TEST_F(UpdateInterruption, StartWhileRunningSkipsLateRepliesToTheReplacedUpdate) {
  for (const DeviceCase& c : kDevices) {
    SCOPED_TRACE(c.name);
    // Added before the device, so the late replies come before its answer.
    std::atomic<bool> armed{false};
    const SendHook lateReplies([&](uint32_t id, const Frame& data) {
      if (id == wire::commandIdOf(c.canId) && data == Frame(8, 0) && armed.exchange(false)) {
        for (const Frame& reply : c.lateReplies) {
          SimCAN_Inject(replyIdOf(c.canId), reply.data(), static_cast<uint8_t>(reply.size()), 0);
        }
      }
      return 0;
    });
    std::function<std::string()> heldImage;
    const auto device = c.attach(heldImage);
    const SendHook slow = slowDataFrames(c.canId);
    SendRecorder recorder;

    ASSERT_NO_FATAL_FAILURE(startLongUpdate(c.canId, recorder));

    armed = true;
    const std::string image = imageOf(96);  // whole frames
    EXPECT_EQ(runUpdate(c.canId, image).state, kSucceeded);
    EXPECT_FALSE(armed) << "the new update never asked for the version";
    EXPECT_EQ(heldImage(), image);
  }
}

}  // namespace
}  // namespace orlix::test
