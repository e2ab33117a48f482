// orlix-flash as a user runs it, against orlix-sim and its simulated devices:
// its exit status, what it prints, and what the devices end up holding.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Crc32.h"
#include "SimProcess.h"
#include "TestImage.h"
#include "UpdateClient.h"

namespace {

using namespace std::chrono_literals;
using orlix::test::describeExit;
using orlix::test::imageOf;
using orlix::test::SimProcess;

// Long enough never to end a test early; ends the program should a test fail to.
const std::string kSafetyRunTime = "300";
// A port nothing listens on: a request sent there is refused.
const std::string kClosedPort = "9";

std::string writeImage(const std::string& name, const std::string& image) {
  const std::string path = ::testing::TempDir() + "/orlix-flash-test-" + name;
  std::ofstream(path, std::ios::binary) << image;
  return path;
}

struct FlashRun {
  std::string exit;
  std::string out;
  std::string err;
};

// Runs orlix-flash to its end.
FlashRun flash(const std::vector<std::string>& args) {
  SimProcess process(ORLIX_FLASH_PATH, args);
  const std::string exit = describeExit(process.waitForExit(180s));
  return FlashRun{exit, process.out(), process.err()};
}

// What the simulator prints of a device once it holds the image from one update.
std::string holds(uint32_t device, const std::string& image) {
  return fmt::format("0x{:08X} updated 1x, {} bytes, crc32 0x{:08X}", device, image.size(),
                     orlix::sim::crc32(image));
}

class OrlixFlash : public ::testing::Test {
 protected:
  // The simulator with its default devices: number 1 speaks update protocol 2,
  // number 2 protocol 1; no device has number 9.
  void SetUp() override {
    sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--time", kSafetyRunTime});
    ASSERT_TRUE(sim_->started());
    ASSERT_TRUE(sim_->waitForOutput("port 7244", 60s)) << sim_->out() << sim_->err();
  }

  // Waits until a line the simulator prints from now on contains text.
  bool simPrintsFromNow(const std::string& text, std::chrono::seconds timeout) {
    const size_t from = sim_->out().size();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (sim_->out().find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // Starts orlix-flash on a protocol-1 device with an image that takes it
  // most of a minute, and waits until its bytes flow.
  std::unique_ptr<SimProcess> startLongUpdate() {
    auto follower = std::make_unique<SimProcess>(
        ORLIX_FLASH_PATH,
        std::vector<std::string>{"2", writeImage("long", imageOf(512 * 1024))});
    EXPECT_TRUE(follower->waitForOutput("sending", 60s)) << follower->out() << follower->err();
    return follower;
  }

  std::unique_ptr<SimProcess> sim_;
};

TEST_F(OrlixFlash, UpdatesADeviceOfEachProtocolWhichThenHoldsTheImage) {
  const struct {
    const char* device;
    uint32_t canId;
    size_t size;
  } cases[] = {
      {"1", 0x020E0001, 300 * 1024 + 3},  // protocol 2; a last frame that is not full
      {"0x020E0002", 0x020E0002, 24 * 1024},  // protocol 1, some 12 KiB/s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const std::string image = imageOf(c.size);
    const FlashRun run = flash({c.device, writeImage(c.device, image)});
    EXPECT_EQ(run.exit, "exited with 0") << run.err;
    EXPECT_NE(run.out.find(fmt::format("0x{:08X} succeeded: {} bytes in ", c.canId, c.size)),
              std::string::npos)
        << run.out;
    // A device keeps whole 8-byte frames: the image it holds has the last frame's filler.
    std::string held = image;
    held.resize((image.size() + 7) / 8 * 8, '\0');
    EXPECT_TRUE(simPrintsFromNow(holds(c.canId, held), 30s)) << sim_->out();

    const FlashRun status = flash({"--status", c.device});
    EXPECT_EQ(status.exit, "exited with 0") << status.err;
    EXPECT_NE(status.out.find("state    succeeded (4)"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(fmt::format("written  {} bytes (100.0%)", c.size)), std::string::npos)
        << status.out;
  }
}

TEST_F(OrlixFlash, UpdatesSeveralDevicesAtOnceAndExits1WhenOneFails) {
  const std::string first = imageOf(64 * 1024);
  const std::string second = imageOf(16 * 1024);
  const FlashRun run = flash({"1=" + writeImage("first", first), "2=" + writeImage("second", second),
                         "9=" + writeImage("absent", second)});
  EXPECT_EQ(run.exit, "exited with 1") << run.err;
  for (const std::string line : {
           "0x020E0001 succeeded: 65536 bytes in ",
           "0x020E0002 succeeded: 16384 bytes in ",
           "0x020E0009 failed: 0 of 16384 bytes sent in ",
           "3 updates: 2 succeeded, 1 failed\n",
       }) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << " not in:\n" << run.out;
  }
  EXPECT_TRUE(simPrintsFromNow(holds(0x020E0001, first), 30s)) << sim_->out();
  EXPECT_TRUE(simPrintsFromNow(holds(0x020E0002, second), 30s)) << sim_->out();
}

TEST_F(OrlixFlash, AnAbortFromAnotherTerminalEndsTheFollowerWithExit1) {
  const auto follower = startLongUpdate();
  const FlashRun abort = flash({"--abort", "2"});
  EXPECT_EQ(abort.exit, "exited with 0") << abort.err;
  EXPECT_EQ(abort.out, "0x020E0002: aborted\n");
  EXPECT_EQ(describeExit(follower->waitForExit(60s)), "exited with 1") << follower->err();
  EXPECT_NE(follower->out().find("0x020E0002 aborted: "), std::string::npos) << follower->out();
}

TEST_F(OrlixFlash, CtrlCAbortsTheDevicesUpdateThenExits130) {
  const auto follower = startLongUpdate();
  follower->signal(SIGINT);
  EXPECT_EQ(describeExit(follower->waitForExit(60s)), "exited with 130") << follower->err();
  EXPECT_NE(follower->out().find("0x020E0002 aborted: "), std::string::npos) << follower->out();
  EXPECT_NE(follower->err().find("stopped by signal 2"), std::string::npos) << follower->err();

  EXPECT_EQ(orlix::test::updateStatus(0x020E0002).state, orlix::test::kAborted);
  // The device was told: it drops the part it held.
  EXPECT_TRUE(simPrintsFromNow("0x020E0002 no update yet", 30s)) << sim_->out();
}

TEST(OrlixFlashUnreachable, ExitsWith3AndNamesTheAddress) {
  const std::string image = writeImage("unsent", imageOf(1024));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"1", image},
           {"--status", "1"},
           {"--abort", "1"},
       }) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> all{"--host", "127.0.0.1", "--port", kClosedPort};
    all.insert(all.end(), args.begin(), args.end());
    const FlashRun run = flash(all);
    EXPECT_EQ(run.exit, "exited with 3");
    EXPECT_NE(run.err.find("orlix-flash: cannot reach the library at 127.0.0.1:9: "),
              std::string::npos)
        << run.err;
  }
}

// Every command line here is refused before a request goes out: a request to
// the closed port would end with exit status 3.
TEST(OrlixFlashUsage, RefusesABadCommandLineWithExit2BeforeSendingAnything) {
  const std::string image = writeImage("usage", imageOf(1024));
  const std::string tooLarge = writeImage("too-large", imageOf(1048576 + 1));
  const struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{}, "nothing to do"},
      {{"1"}, "'1' is not DEVICE=IMAGE"},
      {{"1", image, "2"}, "'1' is not DEVICE=IMAGE"},
      {{"1=" + image, "2", image}, "'2' is not DEVICE=IMAGE"},
      {{"64", image}, "device '64' is neither"},
      {{"0x00050001", image}, "has manufacturer 5"},
      {{"1=" + image, "2:64=" + image}, "device '2:64' is not TYPE:NUMBER"},
      {{"1=" + image, "0x020E0001=" + image}, "device 0x020E0001 is given twice"},
      {{"1", image + ".missing"}, "cannot read image"},
      {{"1", tooLarge}, "larger than 1048576 bytes (1 MiB)"},
      {{"1=" + image, "2=" + tooLarge}, "larger than 1048576 bytes"},
      {{"--status", "64"}, "device '64' is neither"},
      {{"--abort", "0x020E0141"}, "did you mean 0x020E0001?"},
      {{"--status", "1", "--abort", "1"}, "only one of them"},
      {{"--status", "1", "1", image}, "only one of them"},
      {{"--status"}, "--status: 1 required DEVICE missing"},
      {{"--port", "70000", "1", image}, "--port: Value 70000 not in range 1 to 65535"},
      {{"--port", "x", "1", image}, "--port"},
      {{"--host", "a/b", "1", image}, "'a/b' is not a host name or address"},
      {{"--frobnicate"}, "frobnicate"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--port", kClosedPort};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const FlashRun run = flash(args);
    EXPECT_EQ(run.exit, "exited with 2") << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(OrlixFlashUsage, HelpTellsTheFormsOfDevicesTheExitsAndExamples) {
  const FlashRun run = flash({"--help"});
  EXPECT_EQ(run.exit, "exited with 0");
  for (const char* text : {"DEVICE=IMAGE", "TYPE:NUMBER", "--status DEVICE", "--abort DEVICE",
                           "3 the library cannot be reached", "Examples:"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
