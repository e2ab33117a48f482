// Update protocol version 1 end to end: images go through the HTTP interface
// and the running library to a simulated version-1 device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CapturedOutput.h"
#include "SendRecorder.h"
#include "StartedLibrary.h"
#include "TestImage.h"
#include "UpdateClient.h"
#include "simdevices/V1Device.h"
#include "WireProtocol.h"

namespace orlix::test {
namespace {

using namespace std::chrono_literals;
using sim::Attached;
using sim::V1Device;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDevice = 0x020E0003;  // device type 2, manufacturer 14, device 3
constexpr uint32_t kCommandId = orlix::wire::commandIdOf(kDevice);
constexpr uint32_t kDataId = orlix::wire::dataIdOf(kDevice);

const char kFailedStep[] =
    "[orlix-kestrix] OTA aborted due to received error response or interrupt.\n";

// What a version-1 device holds after receiving image: whole eight-byte
// frames, the last one filled up with what the frame before it carried there
// (zeros when there was none).
std::string heldAfterTransfer(const std::string& image) {
  std::string held = image;
  while (held.size() % 8 != 0) held.push_back(held.size() >= 8 ? held[held.size() - 8] : '\0');
  return held;
}

size_t countSent(const SendRecorder& sent, uint32_t id,
                 const std::vector<uint8_t>* data = nullptr) {
  const auto frames = sent.frames();
  return std::count_if(frames.begin(), frames.end(), [&](const SentFrame& frame) {
    return frame.id == id && (data == nullptr || frame.data == *data);
  });
}

const std::vector<uint8_t> kQuery{4};
const std::vector<uint8_t> kCancel{3};

class V1Upload : public StartedLibrary {
 protected:
  // After whatever ended the last update, a healthy device takes the next one.
  static void expectReadyForNewStart() {
    Attached<V1Device> device(kDevice);
    const std::string image = imageOf(100);
    EXPECT_EQ(runUpdate(kDevice, image).state, kSucceeded);
    EXPECT_EQ(device.image(), heldAfterTransfer(image));
  }
};

class V1UploadOfSize : public V1Upload, public ::testing::WithParamInterface<size_t> {};

TEST_P(V1UploadOfSize, ImageArrivesByteForByte) {
  Attached<V1Device> device(kDevice);
  SendRecorder sent;
  const std::string image = imageOf(GetParam());
  const std::string held = heldAfterTransfer(image);

  const UpdateStatus status = runUpdate(kDevice, image);
  EXPECT_EQ(status.state, kSucceeded);
  EXPECT_EQ(status.written, held.size());
  EXPECT_LT(status.pctProgress, 100.0);
  EXPECT_EQ(device.image(), held);
  EXPECT_EQ(device.completedUpdates(), 1u);
  EXPECT_EQ(countSent(sent, kDataId), held.size() / 8);
  // The version query, cancel, start, then three advances: transfer done,
  // commit, reboot. No query: nothing went missing.
  std::vector<std::vector<uint8_t>> commands;
  for (const SentFrame& frame : sent.frames()) {
    if (frame.id == kCommandId) commands.push_back(frame.data);
  }
  EXPECT_EQ(commands, (std::vector<std::vector<uint8_t>>{
                          {0, 0, 0, 0, 0, 0, 0, 0}, {3}, {1}, {2}, {2}, {2}}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, V1UploadOfSize, ::testing::Values(0, 5, 13, 2048, 5003));

TEST_F(V1Upload, PrintsEachPhaseAndTheProgressOfEveryKibibyte) {
  const struct {
    size_t size;
    std::string progress;  // speeds written as <speed>
  } cases[] = {
      {0, ""},
      {13, "[orlix-kestrix] Uploaded 8/13 bytes (0.00%) (<speed> bytes/s)\n"},
      {1024, "[orlix-kestrix] Uploaded 8/1024 bytes (0.00%) (<speed> bytes/s)\n"},
      {2048,
       "[orlix-kestrix] Uploaded 8/2048 bytes (0.00%) (<speed> bytes/s)\n"
       "[orlix-kestrix] Uploaded 1032/2048 bytes (50.00%) (<speed> bytes/s)\n"},
  };
  Attached<V1Device> device(kDevice);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    CapturedOutput output;
    EXPECT_EQ(runUpdate(kDevice, imageOf(c.size)).state, kSucceeded);
    const std::string out = output.take().out;

    if (c.size == 0) {
      EXPECT_NE(out.find("(total time: 0 s)"), std::string::npos) << out;
    }
    std::string normalised =
        std::regex_replace(out, std::regex(R"(\(\d+\.\d\d bytes/s\))"), "(<speed> bytes/s)");
    normalised =
        std::regex_replace(normalised, std::regex(R"(total time: \d+ s)"), "total time: <t> s");
    EXPECT_EQ(normalised,
              "[orlix-kestrix] Begin OTA fw update for devtype 2 devid 3\n"
              "[orlix-kestrix] Check OTA protocol version...\n"
              "[orlix-kestrix] Cancel last OTA operation.\n"
              "[orlix-kestrix] Start new OTA operation.\n" +
                  c.progress +
                  "[orlix-kestrix] FW successfully transmitted (total time: <t> s). Telling device "
                  "it's done.\n"
                  "[orlix-kestrix] Telling device to commit OTA update.\n"
                  "[orlix-kestrix] Commit successful, telling device to reboot.\n"
                  "[orlix-kestrix] Rebooted firmware reports update success.\n");
  }
}

struct Outcome {
  const char* name;
  std::function<void(V1Device&)> fault;
  UpdateState state;
  std::string message;  // printed on either stream
  size_t dataFrames;    // of an image of eight frames
  size_t queries;
  std::chrono::milliseconds atLeast;
};

void PrintTo(const Outcome& outcome, std::ostream* os) { *os << outcome.name; }

class V1UploadOutcome : public V1Upload, public ::testing::WithParamInterface<Outcome> {};

TEST_P(V1UploadOutcome, EndsInItsStateWithinItsTimeLimits) {
  const Outcome& c = GetParam();
  const std::string image = imageOf(64);
  {
    Attached<V1Device> device(kDevice);
    c.fault(device);
    SendRecorder sent;
    CapturedOutput output;
    const auto start = Clock::now();
    const UpdateStatus status = runUpdate(kDevice, image);
    const auto elapsed = Clock::now() - start;
    const Printed printed = output.take();

    EXPECT_EQ(status.state, c.state);
    EXPECT_NE((printed.out + printed.err).find(c.message), std::string::npos)
        << printed.out << printed.err;
    EXPECT_EQ(countSent(sent, kDataId), c.dataFrames);
    EXPECT_EQ(countSent(sent, kCommandId, &kQuery), c.queries);
    EXPECT_GE(elapsed, c.atLeast);
    EXPECT_LE(elapsed, c.atLeast + 60s);
    if (c.state == kSucceeded) {
      EXPECT_EQ(device.image(), image);
    }
  }
  expectReadyForNewStart();
}

const std::string kRebootSuccess = "[orlix-kestrix] Rebooted firmware reports update success.\n";

INSTANTIATE_TEST_SUITE_P(
    Devices, V1UploadOutcome,
    ::testing::Values(
        Outcome{"RebootedFirmwareReports1", [](V1Device&) {}, kSucceeded, kRebootSuccess, 8, 0,
                0ms},
        Outcome{"RebootedFirmwareReports16", [](V1Device& d) { d.reportAfterReboot(16); },
                kSucceeded, kRebootSuccess, 8, 0, 0ms},
        Outcome{"RebootedFirmwareReportsAnError", [](V1Device& d) { d.reportAfterReboot(5); },
                kFailed, "[orlix-kestrix] Rebooted firmware reports error state 5.\n", 8, 0, 0ms},
        Outcome{"DeviceOnlyKeepsAcknowledging", [](V1Device& d) { d.keepAcknowledgingReboot(); },
                kFailed, "[orlix-kestrix] Rebooted firmware reports error state 2.\n", 8, 0, 0ms},
        Outcome{"DataFrameRefused", [](V1Device& d) { d.refuseDataFrame(2); }, kFailed,
                std::string("[orlix-kestrix] OTA error received in response to fw xmit :(\n") +
                    kFailedStep,
                3, 0, 0ms},
        // The query finds the device without the frame, which is sent again;
        // after the transfer a second query finds the whole image there.
        Outcome{"DataFrameLost", [](V1Device& d) { d.loseDataFrame(3); }, kSucceeded,
                kRebootSuccess, 9, 2, 100ms},
        // The query finds the frame on the device; the transfer moves on.
        Outcome{"DataFrameStatusLost", [](V1Device& d) { d.loseDataReply(3); }, kSucceeded,
                kRebootSuccess, 8, 2, 100ms},
        // 100 ms for the frame's status, then 25 queries of 200 ms each.
        Outcome{
            "DeviceFallsSilent", [](V1Device& d) { d.fallSilentAtDataFrame(2); }, kFailed,
            std::string("[orlix-kestrix] OTA full timeout after 25 query attempts, aborting.\n") +
                kFailedStep,
            3, 25, 5000ms}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return info.param.name; });

TEST_F(V1Upload, AbortMidTransferInterruptsAndCancels) {
  {
    Attached<V1Device> device(kDevice);
    SendRecorder sent;
    CapturedOutput output;
    ASSERT_EQ(startUpdate(kDevice, imageOf(32 * 1024)).body, ":3c");
    const auto deadline = Clock::now() + 60s;
    while (updateStatus(kDevice).written < 512 && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(updateStatus(kDevice).written, 512u);
    EXPECT_EQ(abortUpdate(kDevice).body, ">w<");
    const Printed printed = output.take();

    const UpdateStatus status = updateStatus(kDevice);
    EXPECT_EQ(status.state, kAborted);
    EXPECT_LT(status.written, 32u * 1024);
    EXPECT_NE(printed.err.find(std::string("[orlix-kestrix] OTA interrupted!\n") + kFailedStep),
              std::string::npos)
        << printed.err;
    EXPECT_EQ(countSent(sent, kCommandId, &kCancel), 2u);  // the update's own, then the abort's
    EXPECT_EQ(device.bytesReceiving(), 0u);
    EXPECT_EQ(device.completedUpdates(), 0u);
  }
  expectReadyForNewStart();
}

}  // namespace
}  // namespace orlix::test
