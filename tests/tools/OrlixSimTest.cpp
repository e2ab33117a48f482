// orlix-sim as a user runs it: a process that serves port 7244, mirrors the
// frames of its simulated devices, updates them over HTTP and stops on a signal.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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
using orlix::test::kFailed;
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

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
  size_t count = 0;
  for (const auto& line : lines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// A socket of this test listening on 127.0.0.1:7244, as any other program's might.
class PortListener {
 public:
  PortListener() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(7244);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Gets past the connections of the simulator before that linger on the
    // port; it never lets two sockets listen there.
    const int on = 1;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    listening_ = socket_ >= 0 &&
                 bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(socket_, 4) == 0;
  }
  ~PortListener() {
    if (socket_ >= 0) close(socket_);
  }
  PortListener(const PortListener&) = delete;
  PortListener& operator=(const PortListener&) = delete;
  bool listening() const { return listening_; }

 private:
  int socket_;
  bool listening_ = false;
};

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

// The name the system shows for a process. Under a user-mode emulator (the
// ARM suites run under QEMU, named in ORLIX_TEST_EMULATOR) every program shows
// as the emulator: the name of its program file, cut to the 15 characters the
// kernel keeps. Natively it is the program's own.
static std::string shownName(const std::string& programName) {
#ifdef ORLIX_TEST_EMULATOR
  (void)programName;
  std::string emulator = ORLIX_TEST_EMULATOR;
  emulator = emulator.substr(0, emulator.find(' '));
  emulator = emulator.substr(emulator.rfind('/') + 1);
  return emulator.substr(0, 15);
#else
  return programName;
#endif
}

// A simulator that cannot have the port serves nobody: it says who holds the
// port, never that it serves, and exits with 1.
TEST_F(OrlixSim, ExitsWith1NamingTheProgramThatHoldsThePort) {
  start({});
  {
    SimProcess second({"--time", kSafetyRunTime});
    EXPECT_EQ(describeExit(second.waitForExit(60s)), "exited with 1") << second.out();
    EXPECT_EQ(second.err(), fmt::format("orlix-sim: port 7244 is in use by {} (pid {}); "
                                        "stop it, or run orlix-sim in a network namespace of its "
                                        "own (unshare -rn sh -c 'ip link set lo up && orlix-sim')\n",
                                        shownName("orlix-sim"), sim_->pid()));
    EXPECT_EQ(second.out().find("serving"), std::string::npos) << second.out();
  }
  expectStopsCleanlyOn(SIGINT);

  // The port held by a program other than a simulator: this test.
  PortListener held;
  ASSERT_TRUE(held.listening());
  SimProcess third({"--time", kSafetyRunTime});
  EXPECT_EQ(describeExit(third.waitForExit(60s)), "exited with 1") << third.out();
  EXPECT_NE(third.err().find(fmt::format("port 7244 is in use by {} (pid {})",
                                         shownName("orlix_sim_test"), getpid())),
            std::string::npos)
      << third.err();
  EXPECT_EQ(third.out(), "");
}

// Through an update of 512 KiB the terminal gets a status line a second and
// the update's phases, not the library's line per KiB sent; the log gets
// every line. -v shows the progress lines too.
TEST_F(OrlixSim, TheTerminalStaysReadableThroughAnUpdateAndTheLogKeepsEveryLine) {
  const struct {
    const char* flag;
    size_t imageSize;
    bool progressShown;
  } cases[] = {
      {nullptr, 512 * 1024, false},
      {"-v", 16 * 1024, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag ? c.flag : "default");
    const std::string log = ::testing::TempDir() + "/orlix-sim-test.log";
    std::remove(log.c_str());
    std::vector<std::string> args{"--log", log};
    if (c.flag) args.push_back(c.flag);
    start(args);
    const size_t outBefore = sim_->out().size();
    const size_t errBefore = sim_->err().size();
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(startUpdate(kDevice1, imageOf(c.imageSize)).body, ":3c");
    EXPECT_EQ(waitForUpdateEnd(kDevice1, 300s).state, kSucceeded);
    const std::string outcome =
        fmt::format("orlix-sim: 0x020E0001 update succeeded: {} bytes in ", c.imageSize);
    EXPECT_TRUE(sim_->waitForOutput(outcome, 30s)) << sim_->out();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const auto shown = linesOf(sim_->out().substr(outBefore) + sim_->err().substr(errBefore));
    expectStopsCleanlyOn(SIGINT);

    const size_t progressLines = c.imageSize / 1024;
    if (c.progressShown) {
      EXPECT_GE(countContaining(shown, "] Uploaded "), progressLines);
    } else {
      EXPECT_EQ(countContaining(shown, "] Uploaded "), 0u);
      // A status line a second, the update's dozen phase lines and its outcome.
      EXPECT_LT(static_cast<double>(shown.size()), 3.0 * seconds + 20)
          << seconds << " s:\n" << fmt::format("{}", fmt::join(shown, "\n"));
    }
    EXPECT_EQ(countContaining(shown, outcome), 1u);

    std::ifstream in(log);
    std::stringstream logText;
    logText << in.rdbuf();
    const auto logged = linesOf(logText.str());
    EXPECT_GE(countContaining(logged, "] Uploaded "), progressLines);
    // Every library line the terminal showed, from the start line to the stop line.
    const auto all = linesOf(sim_->out() + sim_->err());
    for (const auto& line : all) {
      if (line.rfind("[orlix-kestrix] ", 0) != 0) continue;
      EXPECT_EQ(countContaining(logged, line), countContaining(all, line)) << line;
    }
    EXPECT_EQ(countContaining(logged, "has started on port 7244."), 1u);
    EXPECT_EQ(countContaining(logged, "has stopped successfully."), 1u);
    // The simulator's own lines are not the library's.
    EXPECT_EQ(countContaining(logged, "orlix-sim"), 0u);
  }
}

TEST_F(OrlixSim, AFailedUpdateEndsInOneLineNamingTheDeviceAndTheReason) {
  start({});
  constexpr uint32_t kAbsentDevice = 0x020E0009;
  EXPECT_EQ(startUpdate(kAbsentDevice, imageOf(1024)).body, ":3c");
  EXPECT_EQ(waitForUpdateEnd(kAbsentDevice, 120s).state, kFailed);
  EXPECT_TRUE(sim_->waitForOutput("Is it connected?\n", 30s)) << sim_->out();
  const auto lines = linesOf(sim_->out());
  EXPECT_EQ(countContaining(lines, "orlix-sim: 0x020E0009 update failed: 0 bytes sent in "), 1u)
      << sim_->out();
  for (const auto& line : lines) {
    if (line.rfind("orlix-sim: 0x020E0009", 0) != 0) continue;
    EXPECT_NE(line.find(", 0.0 KiB/s: Could not fetch OTA version from device. Is it connected?"),
              std::string::npos)
        << line;
  }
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
