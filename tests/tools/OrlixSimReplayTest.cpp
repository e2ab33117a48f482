// orlix-sim --replay as a user runs it: a recording goes onto the simulated
// bus, and a WebSocket client of the library records it again. The frames of
// manufacturer 14 come back complete and in order, at their recorded spacing;
// a log with a bad line is refused at once with the file, line and what was
// expected there.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "MirrorMessage.h"
#include "SimProcess.h"
#include "WsClient.h"

namespace {

using namespace std::chrono_literals;
using orlix::test::decodeMirror;
using orlix::test::describeExit;
using orlix::test::MirroredFrame;
using orlix::test::SimProcess;
using orlix::test::WsClient;

// A frame as the recording holds it.
struct Recorded {
  int64_t micros;
  uint32_t id;
  std::vector<uint8_t> data;
};

bool reachesLibrary(uint32_t id) { return ((id >> 16) & 0xFF) == 14; }

// Frames of three devices of manufacturer 14, of another manufacturer and with
// 11-bit ids, at spacings of 1 to 12 ms that vary from frame to frame. Each
// data frame carries its index in bytes 0-1, so a pass can be found in a
// recording of a looped replay.
std::vector<Recorded> makeRecording(size_t count) {
  const uint32_t ids[] = {0x020E0141, 0x020E0142, 0x02050141, 0x020E0541, 0x123};
  const int spacingMs[] = {1, 4, 2, 12, 3, 7, 1, 5};
  std::vector<Recorded> frames;
  int64_t micros = 1700000000000000;  // a candump log's wall-clock seconds
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> data = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    for (size_t b = 0; b < i % 7; ++b) data.push_back(static_cast<uint8_t>(0xA0 + b));
    frames.push_back(Recorded{micros, ids[i % 5], data});
    micros += spacingMs[i % 8] * 1000;
  }
  return frames;
}

std::string logLine(const Recorded& frame) {
  std::string line = fmt::format("({}.{:06}) can0 {}#", frame.micros / 1000000,
                                 frame.micros % 1000000,
                                 frame.id > 0x7FF ? fmt::format("{:08X}", frame.id)
                                                  : fmt::format("{:03X}", frame.id));
  for (const uint8_t byte : frame.data) line += fmt::format("{:02X}", byte);
  return line;
}

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/orlix-replay-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDir() {
    for (const auto& file : files_) unlink(file.c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& text) {
    const std::string file = path_ + "/" + name;
    std::ofstream(file) << text;
    files_.push_back(file);
    return file;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Absolute spacing errors, in ms, of each frame after the first.
struct SpacingErrors {
  std::vector<double> ms;

  double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  double mean() const {
    double sum = 0;
    for (const double e : ms) sum += e;
    return ms.empty() ? 0 : sum / static_cast<double>(ms.size());
  }
  double median() const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
};

struct ReplayCase {
  double speed;
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << "speed " << c.speed; }

class OrlixSimReplay : public ::testing::TestWithParam<ReplayCase> {};

// Each frame's spacing is measured against the recording, on the library's
// timestamps (a millisecond clock, so each reading is off by up to 1 ms by
// itself) and on the client's arrival times (which add the bus reader's
// 500 µs polling and the network), and printed: how close it stays depends on
// how late a loaded machine wakes the replay, so the figures are a
// measurement. What the test holds is what no load explains: the pass lasts
// its recorded time at the given speed, within a factor of 2 and 3 s more (a
// replay that ignored the spacing would last no time; one that applied the
// speed the wrong way round, 16 times as long at speed 4).
TEST_P(OrlixSimReplay, ARecordingComesBackCompleteInOrderAtItsSpacing) {
  const double speed = GetParam().speed;
  const std::vector<Recorded> recording = makeRecording(400);
  std::string text;
  for (const auto& frame : recording) text += logLine(frame) + "\n";
  // Frames the simulated bus does not carry are passed over.
  text += "(1700000002.000000) can0 123#R\n(1700000002.000000) can0 20000080#0000000000000000\n";
  ScratchDir dir;
  const std::string log = dir.write("robot.log", text);

  std::vector<Recorded> expected;
  for (const auto& frame : recording) {
    if (reachesLibrary(frame.id)) expected.push_back(frame);
  }

  SimProcess sim({"--replay", log, "--loop", "--speed", fmt::format("{}", speed), "-t", "300"});
  ASSERT_TRUE(sim.waitForOutput("replaying " + log, 60s)) << sim.out() << sim.err();
  WsClient client;
  ASSERT_TRUE(client.connect(60s));

  // A whole pass after the client joined: from a first frame to the frame
  // before the next first frame.
  const auto isFirst = [&](const MirroredFrame& frame) {
    return frame.id == expected.front().id && frame.data == expected.front().data;
  };
  std::optional<size_t> start;
  std::vector<MirroredFrame> frames;
  const bool complete = client.waitForMessage(
      [&](const WsClient::Bytes& message) {
        frames.push_back(decodeMirror(message));
        if (!isFirst(frames.back())) return false;
        if (start) return true;
        start = frames.size() - 1;
        return false;
      },
      120s);
  ASSERT_TRUE(complete) << frames.size() << " frames\n" << sim.out() << sim.err();
  const auto arrivals = client.arrivals();
  ASSERT_EQ(frames.size() - 1 - *start, expected.size());

  SpacingErrors stamped, arrived;
  for (size_t i = 0; i < expected.size(); ++i) {
    const MirroredFrame& frame = frames[*start + i];
    SCOPED_TRACE(fmt::format("frame {} of the pass", i));
    ASSERT_EQ(frame.id, expected[i].id);
    ASSERT_EQ(frame.data, expected[i].data);
    if (i == 0) continue;
    const double recordedMs = static_cast<double>(expected[i].micros - expected[i - 1].micros) / 1000 / speed;
    const double stampedMs =
        static_cast<double>(static_cast<int32_t>(frame.timestamp - frames[*start + i - 1].timestamp));
    const double arrivedMs =
        std::chrono::duration<double, std::milli>(arrivals[*start + i] - arrivals[*start + i - 1]).count();
    stamped.ms.push_back(std::abs(stampedMs - recordedMs));
    arrived.ms.push_back(std::abs(arrivedMs - recordedMs));
  }
  const std::string figures = fmt::format(
      "speed {}: spacing error over {} spacings: library timestamps max {:.3f} ms, mean {:.3f} ms, "
      "median {:.3f} ms; client arrival max {:.3f} ms, mean {:.3f} ms, median {:.3f} ms",
      speed, stamped.ms.size(), stamped.max(), stamped.mean(), stamped.median(), arrived.max(),
      arrived.mean(), arrived.median());
  std::printf("%s\n", figures.c_str());
  RecordProperty("spacing", figures);
  const double passRecordedMs =
      static_cast<double>(expected.back().micros - expected.front().micros) / 1000 / speed;
  const double passStampedMs = static_cast<double>(static_cast<int32_t>(
      frames[*start + expected.size() - 1].timestamp - frames[*start].timestamp));
  EXPECT_GE(passStampedMs, passRecordedMs / 2) << figures;
  EXPECT_LE(passStampedMs, passRecordedMs * 2 + 3000) << figures;
  EXPECT_TRUE(sim.waitForOutput("| replay ", 30s)) << sim.out();

  sim.signal(SIGINT);
  EXPECT_EQ(describeExit(sim.waitForExit(60s)), "exited with 0") << sim.err();
}

INSTANTIATE_TEST_SUITE_P(Speeds, OrlixSimReplay, ::testing::Values(ReplayCase{1}, ReplayCase{4}),
                         [](const auto& info) { return fmt::format("x{}", info.param.speed); });

// A replay without --loop plays once, says so, and the simulator serves on.
TEST(OrlixSimReplayOnce, SaysWhenTheReplayIsOver) {
  ScratchDir dir;
  const std::string log =
      dir.write("short.log", "(0.000000) can0 020E0141#01\n(0.010000) can0 020E0141#02\n\n");
  SimProcess sim({"--replay", log, "-t", "300"});
  ASSERT_TRUE(sim.waitForOutput("replaying " + log + ": 2 frames over 0.010 s at 1x", 60s))
      << sim.out() << sim.err();
  EXPECT_TRUE(sim.waitForOutput("replay of " + log + " over: 2 frames", 30s)) << sim.out();
  EXPECT_TRUE(sim.waitForOutput("| replay over, 2 frames", 30s)) << sim.out();
  sim.signal(SIGINT);
  EXPECT_EQ(describeExit(sim.waitForExit(60s)), "exited with 0") << sim.err();
}

// A log that cannot be replayed ends the program at once, with exit status 1
// and the file and line at fault, before the library starts.
TEST(OrlixSimReplayRefusal, ABadLogNamesTheFileTheLineAndWhatWasExpected) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;  // after "<file>"
  };
  const Case cases[] = {
      {"bad-id.log", "(0.000000) can0 020E0141#01\n\n(0.001000) can0 20E0141#02\n",
       ":3: expected a CAN id of 3 or 8 hex digits"},
      {"truncated.log", "(0.000000) can0 020E0141#01\n(0.0010", ":2: expected ')' after the timestamp"},
      {"asc.log", "date Mon Jan 1 00:00:00 2024\nbase hex  timestamps absolute\n",
       ":1: expected '(' and a timestamp in seconds at the start of the line; a log of another "
       "format (ASC, BLF, CSV) converts with python-can: python3 -m can.logconvert in.blf out.log"},
      // The start of a BLF file as python-can writes it.
      {"trace.blf", "LOGG\x90\x01\x02", ":1: expected '(' and a timestamp in "
       "seconds at the start of the line; a log of another format (ASC, BLF, CSV) converts with "
       "python-can"},
      {"empty.log", "\n", ": expected at least one data frame, found none"},
      // Time that goes back: the replay would have no order to keep.
      {"backwards.log", "(2.000000) can0 020E0141#01\n(3.000000) can0 020E0141#02\n"
       "(1.000000) can0 020E0141#03\n", ":3: time 1.000000 is before the 3.000000 of the frame above it"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = dir.write(c.name, c.text);
    SimProcess sim({"--replay", log, "-t", "300"});
    EXPECT_EQ(describeExit(sim.waitForExit(60s)), "exited with 1");
    EXPECT_NE(sim.err().find(log + c.message), std::string::npos) << sim.err();
    EXPECT_EQ(sim.out().find("serving"), std::string::npos) << sim.out();
  }
  const struct {
    std::string path;
    std::string message;
  } unreadable[] = {
      {"/nonexistent/robot.log", "/nonexistent/robot.log: cannot open: No such file or directory"},
      {dir.path(), dir.path() + ": cannot read: Is a directory"},
  };
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.path);
    SimProcess sim({"--replay", c.path, "-t", "300"});
    EXPECT_EQ(describeExit(sim.waitForExit(60s)), "exited with 1");
    EXPECT_NE(sim.err().find(c.message), std::string::npos) << sim.err();
  }
}

// A log whose frames all share one time lasts no time; looped, its passes
// are spaced as a one-frame log's (0.1 s), not sent back to back to fill the
// bus. A busy machine makes fewer passes, never more.
TEST(OrlixSimReplayLoop, ALogThatStandsStillIsNotSentBackToBack) {
  ScratchDir dir;
  const std::string log =
      dir.write("still.log", "(5.000000) can0 020E0141#01\n(5.000000) can0 020E0141#02\n");
  SimProcess sim({"--replay", log, "--loop", "-t", "3"});
  EXPECT_EQ(describeExit(sim.waitForExit(60s)), "exited with 0") << sim.err();
  ASSERT_TRUE(sim.waitForOutput("replaying " + log + ": 2 frames over 0.000 s at 1x, looped", 1s))
      << sim.out();
  const std::string out = sim.out();
  const size_t last = out.rfind(", pass ");
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_LE(std::stoul(out.substr(last + 7)), 3 * 10 + 1) << out;
}

}  // namespace
