// Firmware updates of both protocols on the paced bus at 1 Mbit/s, with the
// faults of a real bus: lost frames, a pulled cable, and traffic of other
// devices. The tests look at how updates end, never at how fast they run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "OrlixCore.h"
#include "StartedLibrary.h"
#include "TestImage.h"
#include "UpdateClient.h"
#include "WaitFor.h"
#include "hal/simulation/SimCAN.h"
#include "simdevices/BackgroundTraffic.h"
#include "simdevices/V1Device.h"
#include "simdevices/V2Device.h"
#include "WireProtocol.h"

namespace orlix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBitrate = 1000000;
constexpr uint32_t kDevice = 0x020E0007;  // device type 2, manufacturer 14, device 7

// A simulated device of either protocol, seen the same way by the tests.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::string image() const = 0;
  virtual size_t bytesReceiving() const = 0;
};

class V1 : public Device {
 public:
  std::string image() const override { return device_.image(); }
  size_t bytesReceiving() const override { return device_.bytesReceiving(); }

 private:
  sim::Attached<sim::V1Device> device_{kDevice};
};

class V2 : public Device {
 public:
  std::string image() const override { return device_.image(); }
  size_t bytesReceiving() const override { return device_.bytesReceiving(); }

 private:
  sim::Attached<sim::V2Device> device_{kDevice, sim::V2SlotFlags{}, 1024u};
};

struct Protocol {
  int version;
  size_t imageSize;
  // The longest an update can take to give up once the bus is gone, from the
  // protocol's own time-outs and retries.
  //  1: a data frame's status is awaited 100 ms, then 25 queries 200 ms each.
  //  2: the longest exchange: a commit, 500 tries of 50 ms, each send retried
  //     100 times 100 µs apart while the transmit queue is full.
  std::chrono::milliseconds giveUpBound;
  std::function<std::unique_ptr<Device>()> makeDevice;
};

void PrintTo(const Protocol& protocol, std::ostream* out) { *out << "protocol " << protocol.version; }

const Protocol kProtocols[] = {
    {1, 4096, 100ms + 25 * 200ms, [] { return std::make_unique<V1>(); }},
    {2, 16384, 500 * (50ms + 10ms), [] { return std::make_unique<V2>(); }},
};

// A device keeps whole eight-byte frames; these images are whole frames already.
testing::AssertionResult holdsImage(const Device& device, const std::string& image) {
  const std::string held = device.image();
  if (held == image) return testing::AssertionSuccess();
  size_t same = 0;
  while (same < held.size() && same < image.size() && held[same] == image[same]) ++same;
  return testing::AssertionFailure() << "the device holds " << held.size() << " bytes, expected "
                                     << image.size() << "; first difference at byte " << same;
}

// Threads of this process right now.
size_t threadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// Waits until the wire has carried nothing for a while: the frames that
// queued up while the bus was off, and the answers to them, are through.
void waitForQuietBus() {
  SimCAN_BusStats before{};
  SimCAN_GetBusStats(&before);
  for (int round = 0; round < 100; ++round) {
    std::this_thread::sleep_for(100ms);
    SimCAN_BusStats now{};
    SimCAN_GetBusStats(&now);
    if (now.busyNanoseconds == before.busyNanoseconds) return;
    before = now;
  }
}

class PacedBusUpdate : public StartedLibrary, public testing::WithParamInterface<Protocol> {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    SimCAN_SetBitrate(kBitrate);
    device_ = GetParam().makeDevice();
    image_ = imageOf(GetParam().imageSize);
  }
  void TearDown() override {
    StartedLibrary::TearDown();
    device_.reset();
    SimCAN_Reset();
  }

  std::unique_ptr<Device> device_;
  std::string image_;
};

// Both protocols resend what went missing in the image transfer: a data
// frame, its answer, a chunk check. Their other steps (version query, start,
// finish) are single exchanges that end the update when a frame is lost, so
// the loss lasts from the first data frame the device holds to the last
// kilobyte of the image.
TEST_P(PacedBusUpdate, LostFramesDuringTheTransferAreResent) {
  ASSERT_EQ(startUpdate(kDevice, image_).body, ":3c");
  ASSERT_TRUE(waitFor([&] { return device_->bytesReceiving() > 0; }));
  SimCAN_SetFrameLoss(10000, 2024);
  const bool reachedLastKilobyte =
      waitFor([&] { return device_->bytesReceiving() >= image_.size() - 1024; });
  SimCAN_SetFrameLoss(0, 0);
  ASSERT_TRUE(reachedLastKilobyte);

  EXPECT_EQ(waitForUpdateEnd(kDevice).state, kSucceeded);
  EXPECT_TRUE(holdsImage(*device_, image_));
  SimCAN_BusStats stats{};
  SimCAN_GetBusStats(&stats);
  EXPECT_GT(stats.framesLost, 0u) << "the loss never hit the update";
}

TEST_P(PacedBusUpdate, PulledCableEndsTheUpdateAndABusBackTakesTheNext) {
  const size_t threadsBefore = threadCount();
  ASSERT_EQ(startUpdate(kDevice, image_).body, ":3c");
  ASSERT_TRUE(waitFor([&] { return device_->bytesReceiving() >= image_.size() / 4; }));

  SimCAN_SetBusOff(1);
  const auto pulled = Clock::now();
  // Three times the protocol's bound: a loaded machine stretches every wait.
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(3 * GetParam().giveUpBound) + 10s;
  const UpdateStatus ended = waitForUpdateEnd(kDevice, limit);
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pulled);
  EXPECT_EQ(ended.state, kFailed) << "after " << tookMs.count() << " ms";
  EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; }, 10s))
      << threadCount() << " threads, " << threadsBefore << " before the update";
  if (GetParam().version == 2) {
    // Protocol 2 sends whole chunks without waiting, so its frames fill the
    // transmit queue; protocol 1 waits for every frame's status.
    SimCAN_BusStats stats{};
    SimCAN_GetBusStats(&stats);
    EXPECT_GT(stats.framesRefused, 0u) << "the library's transmit queue never filled";
  }

  SimCAN_SetBusOff(0);
  waitForQuietBus();
  if (GetParam().version == 1) {
    // A version-1 device answers the version query with its status frame and
    // counts as version 1 only while it holds no image bytes; the failed
    // update left it holding some. The host cancels that update first, as
    // the device's own tools do.
    const uint8_t cancel = 3;
    ASSERT_EQ(OrlixCore_EnqueueCANMessage(0, orlix::wire::commandIdOf(kDevice), &cancel, 1), 0);
    waitForQuietBus();
  }
  EXPECT_EQ(runUpdate(kDevice, image_).state, kSucceeded);
  EXPECT_TRUE(holdsImage(*device_, image_));
}

TEST_P(PacedBusUpdate, SucceedsBesideHalfABusOfOtherTraffic) {
  sim::BackgroundTraffic traffic(50, kBitrate);
  EXPECT_EQ(runUpdate(kDevice, image_).state, kSucceeded);
  EXPECT_TRUE(holdsImage(*device_, image_));
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, PacedBusUpdate, testing::ValuesIn(kProtocols),
                         [](const auto& info) { return "Protocol" + std::to_string(info.param.version); });

// A version-2 update keeps the transmit queue full: it retries each frame
// the HAL refuses. A version-1 update of another device beside it must get
// its commands and data frames out as well, or its cancel and start go
// unanswered and it fails at once.
class PacedBusUpdates : public StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    SimCAN_SetBitrate(kBitrate);
  }
  void TearDown() override {
    StartedLibrary::TearDown();
    SimCAN_Reset();
  }
};

TEST_F(PacedBusUpdates, AVersion1UpdateSucceedsBesideAVersion2UpdateThatFillsTheQueue) {
  constexpr uint32_t kV2Device = 0x020E0009;
  V1 v1;
  sim::Attached<sim::V2Device> v2(kV2Device, sim::V2SlotFlags{}, 4096u);
  EXPECT_EQ(startUpdate(kV2Device, imageOf(256 * 1024)).body, ":3c");
  ASSERT_TRUE(waitFor([&] { return v2.bytesReceiving() > 4096; }));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string small = imageOf(512 + 8 * round);
    EXPECT_EQ(runUpdate(kDevice, small).state, kSucceeded);
    EXPECT_TRUE(holdsImage(v1, small));
  }
  EXPECT_EQ(updateStatus(kV2Device).state, kRunning) << "the version-2 update ended early";
  EXPECT_EQ(abortUpdate(kV2Device).body, ">w<");
}

}  // namespace
}  // namespace orlix::test
