// orlix-sim as a user runs it: a process that serves port 7244, mirrors the
// frames of its simulated devices, updates them over HTTP and stops on a signal.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Crc32.h"
#include "HttpClient.h"
#include "MirrorMessage.h"
#include "SimProcess.h"
#include "TestImage.h"
#include "UpdateClient.h"
#include "WsClient.h"

namespace {

using namespace std::chrono_literals;
using orlix::test::decodeMirror;
using orlix::test::describeExit;
using orlix::test::http;
using orlix::test::imageOf;
using orlix::test::kSucceeded;
using orlix::wire::readLe32;
using orlix::test::MirroredFrame;
using orlix::test::SimProcess;
using orlix::test::startUpdate;
using orlix::test::waitForUpdateEnd;
using orlix::test::WsClient;

// The default devices: number 1 speaks update protocol 2, number 2 protocol 1.
constexpr uint32_t kDevice1 = 0x020E0001;
constexpr uint32_t kDevice2 = 0x020E0002;
constexpr uint32_t kStatusApi = 0x140;

// Long enough never to end a test early; ends the program should a test fail to.
const std::string kSafetyRunTime = "300";

std::vector<MirroredFrame> framesOf(const WsClient& client) {
  std::vector<MirroredFrame> frames;
  for (const auto& message : client.messages()) frames.push_back(decodeMirror(message));
  return frames;
}

// The status frame as the README documents it, decoded independently of the program.
struct StatusFrame {
  uint32_t imageCrc;
  unsigned updates;
  unsigned sequence;
  unsigned protocol;
};

bool isStatusOf(const MirroredFrame& frame, uint32_t device) {
  return frame.id == (device | kStatusApi) && frame.data.size() == 8;
}

StatusFrame decode(const MirroredFrame& frame) {
  const auto& d = frame.data;
  return StatusFrame{readLe32(d.data()), d[4], d[5] | unsigned{d[6]} << 8, d[7]};
}

// Waits until a status frame of the device satisfies wanted.
template <typename Wanted>
bool waitForStatus(WsClient& client, uint32_t device, Wanted wanted, std::chrono::seconds timeout) {
  return client.waitForMessage(
      [&](const WsClient::Bytes& message) {
        const MirroredFrame frame = decodeMirror(message);
        return isStatusOf(frame, device) && wanted(decode(frame));
      },
      timeout);
}

size_t countStatus(const std::vector<MirroredFrame>& frames, uint32_t device) {
  size_t count = 0;
  for (const auto& frame : frames) count += isStatusOf(frame, device) ? 1 : 0;
  return count;
}

template <typename Predicate>
bool eventually(std::chrono::seconds timeout, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class OrlixSim : public ::testing::Test {
 protected:
  // Starts the program and waits for its start line and for the port to
  // answer (the listener may open a moment after the start line).
  void start(std::vector<std::string> args) {
    args.insert(args.end(), {"--time", kSafetyRunTime});
    sim_ = std::make_unique<SimProcess>(args);
    ASSERT_TRUE(sim_->started());
    ASSERT_TRUE(sim_->waitForOutput("port 7244", 60s)) << sim_->out() << sim_->err();
    ASSERT_TRUE(eventually(60s, [] {
      const auto page = http("GET", "/");
      return page.status == 200 && page.body.find("<html") != std::string::npos;
    })) << sim_->err();
  }

  void expectStopsCleanlyOn(int signal) {
    sim_->signal(signal);
    EXPECT_EQ(describeExit(sim_->waitForExit(60s)), "exited with 0") << sim_->err();
  }

  // The device's status frames, as mirrored, and the program's status lines
  // come to report the image after one update.
  void expectReportsImage(WsClient& client, uint32_t device, unsigned protocol,
                          const std::string& image) {
    const uint32_t crc = orlix::sim::crc32(image);
    EXPECT_TRUE(waitForStatus(
        client, device,
        [&](const StatusFrame& status) {
          return status.updates == 1 && status.imageCrc == crc && status.protocol == protocol;
        },
        30s))
        << "last status: " << lastStatusText(client, device) << ", image crc32 " << std::hex << crc;
    EXPECT_TRUE(sim_->waitForOutput(
        fmt::format("0x{:08X} updated 1x, {} bytes, crc32 0x{:08X}", device, image.size(), crc),
        30s))
        << sim_->out();
  }

  static std::string lastStatusText(const WsClient& client, uint32_t device) {
    const auto frames = framesOf(client);
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      if (!isStatusOf(*it, device)) continue;
      const StatusFrame status = decode(*it);
      return fmt::format("crc32 {:08x}, {} updates, protocol {}", status.imageCrc, status.updates,
                         status.protocol);
    }
    return "none";
  }

  std::unique_ptr<SimProcess> sim_;
};

TEST_F(OrlixSim, ServesMirrorsUpdatesAndStopsOnSigint) {
  start({});
  EXPECT_NE(sim_->out().find("0x020E0001 (34471937) protocol 2"), std::string::npos) << sim_->out();
  EXPECT_NE(sim_->out().find("0x020E0002 (34471938) protocol 1"), std::string::npos) << sim_->out();

  WsClient client;
  ASSERT_TRUE(client.connect(30s));
  // The device of manufacturer 5 sends as often as each device sends its
  // status, so twenty status frames of each show that the filter kept it out.
  ASSERT_TRUE(eventually(60s, [&] {
    const auto frames = framesOf(client);
    return countStatus(frames, kDevice1) >= 20 && countStatus(frames, kDevice2) >= 20;
  }));
  for (const auto& frame : framesOf(client)) {
    EXPECT_EQ((frame.id >> 16) & 0xFF, 14u) << std::hex << frame.id;
  }

  const std::string image = imageOf(5000);
  EXPECT_EQ(startUpdate(kDevice1, image).body, ":3c");
  EXPECT_EQ(waitForUpdateEnd(kDevice1, 120s).state, kSucceeded);
  expectReportsImage(client, kDevice1, 2, image);

  expectStopsCleanlyOn(SIGINT);
  EXPECT_TRUE(client.waitForEnd(30s));
  EXPECT_EQ(client.closeCode(), 1001);
  EXPECT_EQ(client.closeReason(), "Server Shutdown.");
}

TEST_F(OrlixSim, DevicesGivenOnTheCommandLineReplaceOrJoinTheDefaults) {
  start({"--device", "1:1", "--device", "2:7", "--rate", "20"});
  WsClient client;
  ASSERT_TRUE(client.connect(30s));
  struct Expected {
    uint32_t device;
    unsigned protocol;
  };
  for (const Expected expected :
       {Expected{kDevice1, 1}, Expected{kDevice2, 1}, Expected{0x020E0007, 2}}) {
    EXPECT_TRUE(waitForStatus(
        client, expected.device,
        [&](const StatusFrame& status) { return status.protocol == expected.protocol; }, 30s))
        << std::hex << expected.device
        << " last status: " << lastStatusText(client, expected.device);
  }

  // Device 1 now speaks protocol 1 and is updated as such.
  const std::string image = imageOf(2048);
  EXPECT_EQ(startUpdate(kDevice1, image).body, ":3c");
  EXPECT_EQ(waitForUpdateEnd(kDevice1, 120s).state, kSucceeded);
  expectReportsImage(client, kDevice1, 1, image);

  expectStopsCleanlyOn(SIGTERM);
}

TEST_F(OrlixSim, StatusFramesThatNeverReachTheHostAreCounted) {
  // The bus loses one frame in ten, so the host sees gaps in the status
  // frames' sequence numbers and the status line counts them.
  start({"--rate", "100", "--loss", "100000"});
  EXPECT_TRUE(sim_->waitForOutput("status frames lost", 60s)) << sim_->out();
  expectStopsCleanlyOn(SIGINT);
}

TEST_F(OrlixSim, StopsByItselfAfterItsRunTime) {
  SimProcess sim({"--time", "1", "--quiet"});
  EXPECT_EQ(describeExit(sim.waitForExit(60s)), "exited with 0") << sim.err();
  EXPECT_EQ(sim.out(), "");
}

TEST_F(OrlixSim, ASignalOtherThanTheNormalStopShowsInTheExitStatus) {
  start({});
  sim_->signal(SIGHUP);
  EXPECT_EQ(describeExit(sim_->waitForExit(60s)), "exited with 129") << sim_->err();
  EXPECT_NE(sim_->err().find("has stopped successfully"), std::string::npos) << sim_->err();
}

}  // namespace
