// The simulator's checksum, its command line, and its answers to a command
// line it cannot use.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Crc32.h"
#include "Options.h"
#include "UpdateTracker.h"
#ifndef _WIN32
#include "SimProcess.h"
#endif

namespace {

using orlix::sim::Options;
using orlix::sim::parseOptions;
using orlix::sim::UsageError;

Options parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orlix-sim");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parseOptions(static_cast<int>(args.size()), argv.data());
}

TEST(Crc32, MatchesTheStandardCheckValues) {
  // The check value of CRC-32 as zlib and gzip compute it.
  EXPECT_EQ(orlix::sim::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(orlix::sim::crc32(""), 0u);
  EXPECT_EQ(orlix::sim::crc32(std::string(1, '\0')), 0xD202EF8Du);
}

TEST(Options, DefaultsAreTheTwoDevicesRunningUntilStopped) {
  const Options options = parse({});
  ASSERT_EQ(options.devices.size(), 2u);
  EXPECT_EQ(options.devices[0].protocol, 2);
  EXPECT_EQ(options.devices[0].canId(), 0x020E0001u);
  EXPECT_EQ(options.devices[1].protocol, 1);
  EXPECT_EQ(options.devices[1].canId(), 0x020E0002u);
  EXPECT_FALSE(options.runSeconds.has_value());
  EXPECT_FALSE(options.quiet);
}

TEST(Options, ADeviceReplacesTheOneWithItsNumberOrIsAdded) {
  const Options options = parse({"-d", "1:1", "--device=2:0x3f", "--device", "1:63"});
  ASSERT_EQ(options.devices.size(), 3u);
  EXPECT_EQ(options.devices[0].protocol, 1);
  EXPECT_EQ(options.devices[0].canId(), 0x020E0001u);
  EXPECT_EQ(options.devices[1].canId(), 0x020E0002u);
  EXPECT_EQ(options.devices[2].protocol, 1);
  EXPECT_EQ(options.devices[2].canId(), 0x020E003Fu);
}

TEST(Options, RateTimeAndQuietAreTaken) {
  const Options options = parse({"-r", "200", "--time=2.5", "-q"});
  EXPECT_EQ(options.rateHz, 200.0);
  ASSERT_TRUE(options.runSeconds.has_value());
  EXPECT_EQ(*options.runSeconds, 2.5);
  EXPECT_TRUE(options.quiet);
}

// A recording stands for the bus: only the devices given join it.
TEST(Options, AReplayTakesTheDevicesGivenOnly) {
  const Options plain = parse({"--replay", "robot.log"});
  ASSERT_TRUE(plain.replayFile.has_value());
  EXPECT_EQ(*plain.replayFile, "robot.log");
  EXPECT_TRUE(plain.devices.empty());
  EXPECT_EQ(plain.replaySpeed, 1.0);
  EXPECT_FALSE(plain.replayLoop);

  const Options options = parse({"-d", "1:5", "--replay=robot.log", "--speed", "0.5", "--loop"});
  ASSERT_EQ(options.devices.size(), 1u);
  EXPECT_EQ(options.devices[0].canId(), 0x020E0005u);
  EXPECT_EQ(options.replaySpeed, 0.5);
  EXPECT_TRUE(options.replayLoop);
}

TEST(Options, ValuesOutOfRangeOrMalformedAreRefused) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-d", "3:1"},
                                                                                    {"-d", "0:1"},
                                                                                    {"-d", "2:64"},
                                                                                    {"-d", "2:-1"},
                                                                                    {"-d", "2"},
                                                                                    {"-d", "2:1x"},
                                                                                    {"-r", "0"},
                                                                                    {"-r", "1001"},
                                                                                    {"-r", "fast"},
                                                                                    {"-t", "0"},
                                                                                    {"-t", "-3"},
                                                                                    {"-t", "nan"},
                                                                                    {"-d"},
                                                                                    {"--bogus"},
                                                                                    {"-x"},
                                                                                    {"extra"},
                                                                                    {"--speed", "2"},
                                                                                    {"--loop"},
                                                                                    {"--replay", "a.log", "--speed", "0"},
                                                                                    {"--replay", "a.log", "--speed", "1001"},
                                                                                    {"--replay"}}) {
    EXPECT_THROW(parse(args), UsageError) << args[0] << (args.size() > 1 ? " " + args[1] : "");
  }
}

// SimProcess starts programs with posix_spawn; on Windows, CTest runs the same
// command lines itself (OrlixSim.CommandLine.*).
#ifndef _WIN32
TEST(CommandLine, HelpPrintsOneUsageBlockOptionsExitsAndExamplesAndSucceeds) {
  orlix::test::SimProcess sim({"--help"});
  const auto status = sim.waitForExit(std::chrono::seconds(60));
  EXPECT_EQ(orlix::test::describeExit(status), "exited with 0");
  const std::string out = sim.out();
  for (const char* text : {"Usage: orlix-sim", "--device=PROTOCOL:NUMBER", "--rate=HZ",
                           "--time=SECONDS", "--quiet", "--verbose", "--log=FILE",
                           "2 usage error", "Examples:"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(out.find("Usage:"), out.rfind("Usage:")) << out;
  EXPECT_EQ(sim.err(), "");
}

// A usage error exits with 2, as orlix-flash's do, with a message that starts
// with the program's name: the parser's own messages too.
TEST(CommandLine, AnUnusableCommandLineExits2WithANamedMessageOnStandardError) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--rate", "0"}, "orlix-sim: invalid rate '0'"},
      {{"--frobnicate"}, "orlix-sim: unknown option '--frobnicate'"},
      {{"--rate"}, "orlix-sim: --rate needs a value"},
      {{"--log"}, "orlix-sim: --log needs a value"},
      {{"--replay"}, "orlix-sim: --replay needs a value"},
      // Not a file called -q.
      {{"--replay", "-q"}, "orlix-sim: --replay needs a value"},
      {{"-q", "-t"}, "orlix-sim: -t needs a value"},
      {{"-q", "-v"}, "orlix-sim: --quiet and --verbose exclude each other"},
      {{"--time=1", "--time"}, "orlix-sim: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    orlix::test::SimProcess sim(c.args);
    const auto status = sim.waitForExit(std::chrono::seconds(60));
    EXPECT_EQ(orlix::test::describeExit(status), "exited with 2");
    EXPECT_EQ(sim.err().rfind(c.message, 0), 0u) << sim.err();
    EXPECT_NE(sim.err().find("Try 'orlix-sim --help' for more information."), std::string::npos);
    EXPECT_EQ(sim.out(), "");
  }
}
#endif

// The library's lines as it prints them for one update, and what the
// simulator makes of them.
using orlix::sim::UpdateTracker;

struct TrackedLines {
  std::vector<std::string> outcomes;
  size_t progressLines = 0;
  std::string statusAtTheEnd;
};

TrackedLines track(const std::vector<std::string>& lines) {
  UpdateTracker tracker;
  TrackedLines tracked;
  // The lines come 100 ms apart.
  auto now = UpdateTracker::Clock::time_point{} + std::chrono::seconds(1);
  for (const auto& line : lines) {
    const UpdateTracker::Reading reading = tracker.read(line, now);
    tracked.progressLines += reading.progress ? 1 : 0;
    tracked.outcomes.insert(tracked.outcomes.end(), reading.outcomes.begin(), reading.outcomes.end());
    now += std::chrono::milliseconds(100);
  }
  tracked.statusAtTheEnd = tracker.statusText(now);
  return tracked;
}

const std::string kBegin1 = "[orlix-kestrix] Begin OTA fw update for devtype 2 devid 1";
const std::string kBegin9 = "[orlix-kestrix] Begin OTA fw update for devtype 2 devid 9";
const std::string kAborted = "[orlix-kestrix] OTA aborted due to received error response or interrupt.";

TEST(UpdateTracker, EndsAnUpdateOnOneLineNamingItsDeviceWithTheMeanRateOrTheReason) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> outcomes;
    size_t progressLines;
  } cases[] = {
      {"protocol 2 succeeds",
       {kBegin1, "[orlix-kestrix] Check OTA protocol version...",
        "[orlix-kestrix] Uploaded 1024/2048 bytes (0.00%) (9000.00 bytes/s)",
        "[orlix-kestrix] Uploaded 2048/2048 bytes (50.00%) (9000.00 bytes/s)",
        "[orlix-kestrix] Firmware uploaded finished."},
       // 2048 bytes from the begin line to the last, 0.4 s: 5120 bytes/s.
       {"0x020E0001 update succeeded: 2048 bytes in 0.4 s, 5.0 KiB/s"},
       2},
      {"protocol 1 succeeds",
       {kBegin1, "[orlix-kestrix] Uploaded 1016/1024 bytes (99.22%) (800.00 bytes/s)",
        "[orlix-kestrix] Rebooted firmware reports update success."},
       // The whole image, though the last progress line came before its last frame.
       {"0x020E0001 update succeeded: 1024 bytes in 0.2 s, 5.0 KiB/s"},
       1},
      {"an absent device: the reason comes before the end line",
       {kBegin9, "[orlix-kestrix] Check OTA protocol version...",
        "[orlix-kestrix] Could not fetch OTA version from device. Is it connected?", kAborted},
       {"0x020E0009 update failed: 0 bytes sent in 0.3 s, 0.0 KiB/s: Could not fetch OTA version "
        "from device. Is it connected?"},
       0},
      {"aborted halfway: the last reason before the end line",
       {kBegin1, "[orlix-kestrix] Uploaded 1024/4096 bytes (0.00%) (800.00 bytes/s)",
        "[orlix-kestrix] failed to upload fw[1024..2048], retrying...",
        "[orlix-kestrix] OTA interrupted!", kAborted},
       {"0x020E0001 update failed: 1024 of 4096 bytes sent in 0.4 s, 2.5 KiB/s: OTA interrupted!"},
       1},
      {"the device's firmware reports an error",
       {kBegin1, "[orlix-kestrix] Rebooted firmware reports error state 3."},
       {"0x020E0001 update failed: 0 bytes sent in 0.1 s, 0.0 KiB/s: Rebooted firmware reports "
        "error state 3."},
       0},
      {"lines of no update and other programs' lines",
       {"[orlix-kestrix] Orlix Kestrix v2024.3.0 has started on port 7244.", "Uploaded 1/2 bytes",
        kAborted},
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackedLines tracked = track(c.lines);
    EXPECT_EQ(tracked.outcomes, c.outcomes);
    EXPECT_EQ(tracked.progressLines, c.progressLines);
  }
}

// Three updates at once, as `orlix-flash 1=a 2=b 9=c` starts them: the lines
// do not tell whose end is whose; the simulated devices do.
TEST(UpdateTracker, EndsAmongSeveralUpdatesAreToldToTheDeviceTheDevicesPointAt) {
  std::map<uint32_t, unsigned> completed{{0x020E0001, 0}, {0x020E0002, 0}};  // 9 is not simulated
  UpdateTracker tracker([&](uint32_t canId) -> std::optional<unsigned> {
    const auto found = completed.find(canId);
    if (found == completed.end()) return std::nullopt;
    return found->second;
  });
  auto now = UpdateTracker::Clock::time_point{} + std::chrono::seconds(1);
  const auto read = [&](const std::string& line) {
    now += std::chrono::seconds(1);
    return tracker.read(line, now).outcomes;
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(read(kBegin1), Lines{});
  EXPECT_EQ(read("[orlix-kestrix] Begin OTA fw update for devtype 2 devid 2"), Lines{});
  EXPECT_EQ(read(kBegin9), Lines{});
  EXPECT_EQ(tracker.statusText(now),
            "update 0x020E0001 running | update 0x020E0002 running | update 0x020E0009 running");
  EXPECT_EQ(read("[orlix-kestrix] Could not fetch OTA version from device. Is it connected?"), Lines{});
  EXPECT_EQ(read(kAborted), (Lines{"0x020E0009 update failed: 0 bytes sent in 2.0 s, 0.0 KiB/s: "
                                   "Could not fetch OTA version from device. Is it connected?"}));
  // Both simulated devices could have finished; device 2 shows it did, a
  // moment after the line.
  EXPECT_EQ(read("[orlix-kestrix] Rebooted firmware reports update success."), Lines{});
  completed[0x020E0002] = 1;
  EXPECT_EQ(tracker.settle(now), (Lines{"0x020E0002 update succeeded in 4.0 s"}));
  // Device 1 alone is left: its lines are its own again.
  EXPECT_EQ(read("[orlix-kestrix] Uploaded 1024/1024 bytes (0.00%) (1.00 bytes/s)"), Lines{});
  EXPECT_EQ(read("[orlix-kestrix] Firmware uploaded finished."),
            (Lines{"0x020E0001 update succeeded: 1024 bytes in 7.0 s, 0.1 KiB/s"}));
  EXPECT_EQ(tracker.statusText(now), "");

  // Without the devices' word, an end among several is told to none.
  UpdateTracker blind;
  blind.read(kBegin1, now);
  blind.read(kBegin9, now);
  EXPECT_EQ(blind.read(kAborted, now).outcomes, Lines{});
  EXPECT_EQ(blind.settle(now + std::chrono::seconds(4)), Lines{});
  EXPECT_EQ(blind.settle(now + std::chrono::seconds(5)),
            Lines{"an update failed (one of 0x020E0001, 0x020E0009): OTA aborted due to received "
                  "error response or interrupt."});
}

TEST(UpdateTracker, ARunningUpdateShowsItsPhaseBytesAndRateInTheStatusLine) {
  EXPECT_EQ(track({kBegin9}).statusAtTheEnd, "update 0x020E0009 starting");
  // 1024 bytes in the 0.2 s since the begin line.
  EXPECT_EQ(track({kBegin1, "[orlix-kestrix] Uploaded 1024/4096 bytes (0.00%) (1.00 bytes/s)"})
                .statusAtTheEnd,
            "update 0x020E0001 sending 1024/4096 bytes, 5.0 KiB/s");
  EXPECT_EQ(track({kBegin1, "[orlix-kestrix] Uploaded 4096/4096 bytes (75.00%) (1.00 bytes/s)"})
                .statusAtTheEnd,
            "update 0x020E0001 finishing 4096/4096 bytes, 20.0 KiB/s");
  EXPECT_EQ(track({kBegin1, "[orlix-kestrix] Firmware uploaded finished."}).statusAtTheEnd, "");
}

}  // namespace
