// The simulator's checksum, its command line, and its answers to a command
// line it cannot use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crc32.h"
#include "Options.h"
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
TEST(CommandLine, HelpPrintsUsageOptionsAndExamplesAndSucceeds) {
  orlix::test::SimProcess sim({"--help"});
  const auto status = sim.waitForExit(std::chrono::seconds(60));
  EXPECT_EQ(orlix::test::describeExit(status), "exited with 0");
  const std::string out = sim.out();
  for (const char* text : {"Usage: orlix-sim", "--device=PROTOCOL:NUMBER", "--rate=HZ",
                           "--time=SECONDS", "--quiet", "Examples:"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(sim.err(), "");
}

TEST(CommandLine, AnUnusableCommandLineFailsWithAMessageOnStandardError) {
  orlix::test::SimProcess sim({"--rate", "0"});
  const auto status = sim.waitForExit(std::chrono::seconds(60));
  EXPECT_EQ(orlix::test::describeExit(status), "exited with 1");
  EXPECT_NE(sim.err().find("orlix-sim: invalid rate '0'"), std::string::npos) << sim.err();
  EXPECT_EQ(sim.out(), "");
}
#endif

}  // namespace
