// orlix-flash as a user runs it, against orlix-sim and its simulated devices:
// its exit status, what it prints, and what the devices end up holding.
#include <fmt/format.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Crc32.h"
#include "RawConnection.h"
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

// A web server on a loopback port of its own that answers each request, once
// it has read all of it, with what answer gives, and closes the connection.
class LoopbackServer {
 public:
  using Answer = std::function<std::string(const std::string& request)>;

  explicit LoopbackServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string port() const { return std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) {
        if (stopping_) return;
        continue;
      }
      const std::string reply = answer_(readRequest(connection));
      send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(connection);
    }
  }

  // The head, then as many bytes as its Content-Length says.
  static std::string readRequest(int connection) {
    std::string request;
    char buffer[65536];
    size_t headEnd = std::string::npos;
    size_t bodyLength = 0;
    for (;;) {
      if (headEnd != std::string::npos && request.size() >= headEnd + 4 + bodyLength) return request;
      const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return request;
      request.append(buffer, static_cast<size_t>(n));
      if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
        const size_t field = request.find("Content-Length: ");
        if (field != std::string::npos && field < headEnd) bodyLength = std::stoul(request.substr(field + 16));
      }
    }
  }

  Answer answer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Stands between orlix-flash and the library (the simulator on port 7244) and
// passes each request on, except: the start of the refused device goes to
// bus 1, which the library refuses with its own 400 "-_-"; the start of the
// held device waits until release(), so that the test can act while that
// start is unanswered.
class LibraryProxy {
 public:
  LibraryProxy(uint32_t refused, uint32_t held)
      : refusedStart_(startLine(refused)), heldStart_(startLine(held)),
        server_([this](const std::string& request) { return passOn(request); }) {}
  // Lets a held start go on, so that the server's thread can end.
  ~LibraryProxy() { release(); }
  LibraryProxy(const LibraryProxy&) = delete;
  LibraryProxy& operator=(const LibraryProxy&) = delete;

  std::string port() const { return server_.port(); }

  bool waitUntilHolding(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return holding_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Whether a start of the device came through.
  bool sawStartOf(uint32_t device) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.find(startLine(device)) != std::string::npos;
  }

 private:
  static std::string startLine(uint32_t device) {
    return fmt::format("POST /ota/0/{}/start ", device);
  }

  std::string passOn(std::string request) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      seen_ += request.substr(0, request.find("\r\n") + 2);
      if (request.rfind(heldStart_, 0) == 0) {
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      }
    }
    if (request.rfind(refusedStart_, 0) == 0) {
      const std::string bus0 = "POST /ota/0/";
      request.replace(0, bus0.size(), "POST /ota/1/");
    }
    orlix::test::RawConnection library;
    library.sendAll(request);
    return library.receiveAll();
  }

  const std::string refusedStart_;
  const std::string heldStart_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  std::string seen_;  // the request lines, in order
  LoopbackServer server_;  // last: its thread ends before the members it uses
};

// Whether the process has taken every signal sent to it (none left pending),
// within timeout.
bool signalsTaken(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    int clearSets = 0;  // of the thread's and the process's pending sets
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
      if (line.find_first_not_of("0 \t", 7) == std::string::npos) ++clearSets;
    }
    if (clearSets == 2) return true;
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// The socket inodes a process has open.
std::set<std::string> socketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (fds == nullptr) return inodes;
  while (const dirent* fd = readdir(fds)) {
    char target[64];
    const ssize_t n = readlink((dir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string text(target, static_cast<size_t>(n));
    if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
  }
  closedir(fds);
  return inodes;
}

// Whether the process has a TCP connection to port 7244 open (a request under way).
bool talksToTheLibrary(pid_t pid) {
  const std::set<std::string> inodes = socketInodes(pid);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (remote.size() > 5 && remote.compare(remote.size() - 5, 5, ":1C4C") == 0 && inodes.count(inode)) {
        return true;
      }
    }
  }
  return false;
}

// Stops the process (SIGSTOP) at a moment when no request of it is under way:
// between its polls, as a library restart would find it. Tries again, a few
// milliseconds later, while one is.
bool stopBetweenRequests(SimProcess& process) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    process.signal(SIGSTOP);
    // SIGSTOP takes effect before the process runs again; its state shows it.
    for (int wait = 0; wait < 1000; ++wait) {
      std::ifstream stat("/proc/" + std::to_string(process.pid()) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const size_t name = text.rfind(')');
      if (name != std::string::npos && text.size() > name + 2 && text[name + 2] == 'T') break;
      std::this_thread::sleep_for(1ms);
    }
    if (!talksToTheLibrary(process.pid())) return true;
    process.signal(SIGCONT);
    std::this_thread::sleep_for(5ms);
  }
  return false;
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

  // Its status tells no other rate than the mean the follower printed.
  const FlashRun status = flash({"--status", "2"});
  EXPECT_EQ(status.exit, "exited with 0") << status.err;
  EXPECT_NE(status.out.find("state    aborted (3)\n"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("rate"), std::string::npos) << status.out;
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

// orlix-flash leaves no update running that it does not follow: what it
// started is aborted when Ctrl-C stops it (however many devices, and while its
// first start is still unanswered, when no later start goes out) and when the
// library refuses a later start (exit 1, with the refusal).
TEST_F(OrlixFlash, LeavesNoUpdateRunningWhenStoppedOrRefusedMidway) {
  using orlix::test::kAborted;
  using orlix::test::kIdle;
  const std::string image = writeImage("largest", imageOf(1048576));
  constexpr uint32_t kNone = 0;
  const struct {
    const char* name;
    std::vector<uint32_t> devices;  // updated in this order, each with the image
    uint32_t held;      // the proxy holds this device's start; Ctrl-C comes meanwhile
    bool interrupt;     // Ctrl-C once every device's bytes flow
    uint32_t refused;   // the library refuses this device's start
    const char* exit;
    const char* says;   // on standard error
    std::vector<std::pair<uint32_t, int>> states;  // the library's state of each device afterwards
  } cases[] = {
      {"Ctrl-C while several update", {0x020E0001, 0x020E0002}, kNone, true, kNone,
       "exited with 130", "stopped by signal 2; the updates it started are aborted",
       {{0x020E0001, kAborted}, {0x020E0002, kAborted}}},
      {"Ctrl-C before the first start is answered", {0x020E0001, 0x020E0002}, 0x020E0001, false,
       kNone, "exited with 130", "stopped by signal 2; the updates it started are aborted",
       {{0x020E0001, kAborted}, {0x020E0002, kIdle}}},
      {"a later start refused", {0x020E0001, 0x020E0002, 0x020E0003}, kNone, false, 0x020E0003,
       "exited with 1",
       "did not start the update of 0x020E0003: HTTP 400 '-_-'",
       {{0x020E0001, kAborted}, {0x020E0002, kAborted}, {0x020E0003, kIdle}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh library for each case: no state left from the one before.
    sim_.reset();
    SetUp();
    LibraryProxy proxy(c.refused, c.held);
    std::vector<std::string> args{"--host", "127.0.0.1", "--port", proxy.port()};
    for (const uint32_t device : c.devices) args.push_back(fmt::format("{}={}", device, image));
    SimProcess flasher(ORLIX_FLASH_PATH, args);
    if (c.held != kNone) {
      ASSERT_TRUE(proxy.waitUntilHolding(60s)) << flasher.out() << flasher.err();
      flasher.signal(SIGINT);
      ASSERT_TRUE(signalsTaken(flasher.pid(), 60s));
      proxy.release();
    }
    if (c.interrupt) {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      const auto flowing = [&] {
        for (const uint32_t device : c.devices) {
          if (orlix::test::updateStatus(device).written == 0) return false;
        }
        return true;
      };
      while (!flowing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(flowing()) << flasher.out() << flasher.err();
      flasher.signal(SIGINT);
    }
    EXPECT_EQ(describeExit(flasher.waitForExit(120s)), c.exit) << flasher.out() << flasher.err();
    EXPECT_NE(flasher.err().find(c.says), std::string::npos) << flasher.err();
    for (const auto& [device, state] : c.states) {
      EXPECT_EQ(orlix::test::updateStatus(device).state, state) << fmt::format("0x{:08X}", device);
      // A device never started was never asked for.
      if (state == kIdle && device != c.refused) {
        EXPECT_FALSE(proxy.sawStartOf(device)) << fmt::format("0x{:08X}", device);
      }
    }
  }
}

// The library goes away while orlix-flash follows an update: killed, nothing
// answers (exit 3, as when it was never there); restarted, the new library
// knows nothing of the update (exit 1: the update did not succeed).
TEST_F(OrlixFlash, TheLibraryKilledMidUpdateGivesExit3AndItsAddress) {
  const auto follower = startLongUpdate();
  sim_->signal(SIGKILL);
  EXPECT_EQ(describeExit(sim_->waitForExit(60s)), "killed by signal 9");
  EXPECT_EQ(describeExit(follower->waitForExit(60s)), "exited with 3") << follower->out();
  EXPECT_NE(follower->err().find("orlix-flash: cannot reach the library at localhost:7244: "),
            std::string::npos)
      << follower->err();
}

TEST_F(OrlixFlash, TheLibraryRestartedMidUpdateGivesExit1AndSaysItNoLongerKnowsTheUpdate) {
  const auto follower = startLongUpdate();
  ASSERT_TRUE(stopBetweenRequests(*follower));
  sim_->signal(SIGKILL);
  EXPECT_EQ(describeExit(sim_->waitForExit(60s)), "killed by signal 9");
  SetUp();
  follower->signal(SIGCONT);
  EXPECT_EQ(describeExit(follower->waitForExit(60s)), "exited with 1") << follower->err();
  EXPECT_NE(follower->out().find("0x020E0002 idle: "), std::string::npos) << follower->out();
  EXPECT_NE(follower->out().find("; the library no longer knows this update"), std::string::npos)
      << follower->out();
}

// Another web server at the address is not taken for a library that failed
// an update: exit 3, as for no library at all, with the address.
TEST(OrlixFlashNotALibrary, AnotherWebServerGivesExit3AndNamesTheAddress) {
  const std::string image = writeImage("other-server", imageOf(4096));
  const auto reply = [](const char* status, const std::string& body) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html\r\nContent-Length: {}\r\n"
                       "Connection: close\r\n\r\n{}",
                       status, body.size(), body);
  };
  const struct {
    const char* name;
    std::string reply;
  } servers[] = {
      {"404", reply("404 Not Found", "Not Found")},
      {"a page for every path", reply("200 OK", "<html><p>router</p></html>")},
  };
  for (const auto& server : servers) {
    LoopbackServer other([&](const std::string&) { return server.reply; });
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"1", image},
             {"--status", "1"},
             {"--abort", "1"},
         }) {
      SCOPED_TRACE(fmt::format("{}: {}", server.name, args[0]));
      std::vector<std::string> all{"--host", "127.0.0.1", "--port", other.port()};
      all.insert(all.end(), args.begin(), args.end());
      const FlashRun run = flash(all);
      EXPECT_EQ(run.exit, "exited with 3") << run.err;
      EXPECT_EQ(run.err.rfind(fmt::format("orlix-flash: not an OrlixCore bridge at 127.0.0.1:{}: ",
                                          other.port()),
                              0),
                0u)
          << run.err;
    }
  }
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
    // Every message names the program, the parser's too.
    EXPECT_EQ(run.err.rfind("orlix-flash: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Try 'orlix-flash --help' for more information."), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
}

TEST(OrlixFlashUsage, HelpTellsTheFormsOfDevicesTheExitsAndExamples) {
  const FlashRun run = flash({"--help"});
  EXPECT_EQ(run.exit, "exited with 0");
  for (const char* text : {"DEVICE=IMAGE", "TYPE:NUMBER", "--status DEVICE", "--abort DEVICE",
                           "2 usage error", "3 the library cannot be", "not an OrlixCore bridge",
                           "Examples:"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
  // One usage block.
  EXPECT_EQ(run.out.find("Usage:"), run.out.rfind("Usage:")) << run.out;
}

}  // namespace
