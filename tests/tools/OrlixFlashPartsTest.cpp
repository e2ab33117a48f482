// orlix-flash's parts: the device forms it reads, the images it refuses, the
// status record it reads, and what it prints of an update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "DeviceId.h"
#include "FirmwareImage.h"
#include "Progress.h"
#include "ProgressDisplay.h"
#include "UpdateStatus.h"
#include "UsageError.h"

namespace {

using namespace orlix::flash;
using orlix::tools::UsageError;

TEST(DeviceId, ReadsEveryFormOfADeviceAndReadsBackWhatItPrints) {
  const struct {
    const char* text;
    uint32_t canId;
  } cases[] = {
      {"1", 0x020E0001},          {"0", 0x020E0000},          {"63", 0x020E003F},
      {"2:1", 0x020E0001},        {"0:0", 0x000E0000},        {"31:63", 0x1F0E003F},
      {"34471937", 0x020E0001},   {"917504", 0x000E0000},     {"0x020E0002", 0x020E0002},
      {"0X020e0002", 0x020E0002}, {"0x1F0E003F", 0x1F0E003F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDevice(c.text), c.canId);
    EXPECT_EQ(parseDevice(deviceName(c.canId)), c.canId);
  }
}

TEST(DeviceId, RefusesWhatIsNoDeviceOfManufacturer14AndSaysWhy) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"64", "neither a device number (0-63) nor a CAN id of manufacturer 14"},
      {"917503", "neither a device number"},
      {"0x00050001", "has manufacturer 5"},
      {"0x020E0141", "bits 6-15 of 0x020E0141 must be zero (did you mean 0x020E0001?)"},
      {"0x220E0001", "more than 29 bits"},
      {"0x1FFFFFFFFFFFFFFFFF", "not a hexadecimal CAN id"},
      {"32:1", "not TYPE:NUMBER"},
      {"2:64", "not TYPE:NUMBER"},
      {"2:", "not TYPE:NUMBER"},
      {"1:2:3", "not TYPE:NUMBER"},
      {"0x", "not a hexadecimal CAN id"},
      {"0x12g", "not a hexadecimal CAN id"},
      {"-1", "neither a device number, TYPE:NUMBER"},
      {"+1", "neither a device number, TYPE:NUMBER"},
      {" 1", "neither a device number, TYPE:NUMBER"},
      {"", "neither a device number, TYPE:NUMBER"},
      {"one", "neither a device number, TYPE:NUMBER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseDevice(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

TEST(FirmwareImage, ReadsAnImageUpTo1MiBAndRefusesWhatItCannotSend) {
  const std::string dir = ::testing::TempDir();
  const auto fileOf = [&](const std::string& name, size_t size) {
    const std::string path = dir + "/orlix-flash-" + name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  };
  EXPECT_EQ(readImage(fileOf("largest", kMaxImageSize)).size(), kMaxImageSize);
  EXPECT_EQ(readImage(fileOf("one-byte", 1)), "x");

  const struct {
    std::string path;
    const char* why;
  } refused[] = {
      {fileOf("too-large", kMaxImageSize + 1), "larger than 1048576 bytes (1 MiB)"},
      {fileOf("empty", 0), "is empty"},
      {dir + "/orlix-flash-missing", "No such file or directory"},
      {dir, "Is a directory"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    try {
      readImage(r.path);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(r.why), std::string::npos) << e.what();
    }
  }
}

TEST(UpdateStatus, ReadsTheRecordsTheLibrarySendsAndNothingElse) {
  const struct {
    const char* body;
    std::optional<UpdateStatus> record;  // nothing: not a record
  } cases[] = {
      {R"({"state": 0, "written": 0, "pctProgress": 0.0, "speed": 0.0})",
       UpdateStatus{UpdateState::Idle, 0, 0.0, 0.0}},
      {R"({"state": 1, "written": 265216, "pctProgress": 50.5859375, "speed": 1e-05})",
       UpdateStatus{UpdateState::Running, 265216, 50.5859375, 1e-05}},
      {R"({"state": 5, "written": 0, "pctProgress": 0, "speed": 0})", std::nullopt},
      {R"({"state": 1, "written": 10, "pctProgress": 5})", std::nullopt},
      {R"({"state": 1, "written": 10, "pctProgress": 5, "speed": 0}x)", std::nullopt},
      {"\n<html lang=\"en\">", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto parsed = parseStatus(c.body);
    ASSERT_EQ(parsed.has_value(), c.record.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->state, c.record->state);
    EXPECT_EQ(parsed->written, c.record->written);
    EXPECT_DOUBLE_EQ(parsed->pctProgress, c.record->pctProgress);
    EXPECT_DOUBLE_EQ(parsed->speed, c.record->speed);
  }
}

// The record holds the rate of the last step: --status shows it only while the
// update runs, as its rate now; an ended update's rate is the mean its
// updating command printed, which the record cannot give.
TEST(UpdateStatus, TheReportShowsTheLastMeasuredRateOnlyWhileTheUpdateRuns) {
  const struct {
    UpdateState state;
    const char* report;
  } cases[] = {
      {UpdateState::Running,
       "device   0x020E0001 (34471937)\nstate    running (1)\nwritten  26936 bytes (5.1%)\n"
       "rate     12.5 KiB/s (last measured)\n"},
      {UpdateState::Aborted,
       "device   0x020E0001 (34471937)\nstate    aborted (3)\nwritten  26936 bytes (5.1%)\n"},
      {UpdateState::Failed,
       "device   0x020E0001 (34471937)\nstate    failed (2)\nwritten  26936 bytes (5.1%)\n"},
      {UpdateState::Succeeded,
       "device   0x020E0001 (34471937)\nstate    succeeded (4)\nwritten  26936 bytes (5.1%)\n"},
  };
  for (const auto& c : cases) {
    UpdateStatus status;
    status.state = c.state;
    status.written = 26936;
    status.pctProgress = 5.1;
    status.speed = 12800;
    EXPECT_EQ(statusReport(0x020E0001, status), c.report);
  }
}

UpdateView viewOf(uint64_t written, UpdateState state = UpdateState::Running) {
  UpdateView view;
  view.canId = 0x020E0001;
  view.imageSize = 524288;
  view.status.state = state;
  view.status.written = written;
  view.status.speed = 262144;  // 256 KiB/s: the rest of the image takes whole seconds
  view.elapsedSeconds = 2.0;
  return view;
}

TEST(Progress, ABarShowsBytesPercentRateTimeLeftAndPhaseWithinTheTerminalWidth) {
  const struct {
    uint64_t written;
    std::vector<std::string> shown;
  } cases[] = {
      {0, {"  0.0%", " 0/524288 ", "256.0 KiB/s", "0:02 left", "starting"}},
      {262144, {" 50.0%", " 262144/524288 ", "256.0 KiB/s", "0:01 left", "sending"}},
      {524288, {"100.0%", " 524288/524288 ", "256.0 KiB/s", "0:00 left", "finishing"}},
  };
  for (const int columns : {100, 132}) {
    size_t barEnd = std::string::npos;
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.written << " bytes, " << columns << " columns");
      const std::string line = barLine(viewOf(c.written), columns);
      for (const auto& piece : c.shown) EXPECT_NE(line.find(piece), std::string::npos) << piece << " in " << line;
      EXPECT_LE(line.size(), static_cast<size_t>(columns)) << line;
      const size_t filled = std::count(line.begin(), line.end(), '#');
      const size_t bar = filled + std::count(line.begin(), line.end(), '-');
      EXPECT_EQ(filled, bar * c.written / 524288) << line;
      // The bars of several updates line up, whatever their sizes and progress.
      if (barEnd == std::string::npos) barEnd = line.find(']');
      EXPECT_EQ(line.find(']'), barEnd) << line;
      UpdateView small = viewOf(c.written / 64);
      small.imageSize = 8192;
      EXPECT_EQ(barLine(small, columns).find(']'), barEnd) << barLine(small, columns);
    }
  }
  UpdateView unmeasured = viewOf(0);
  unmeasured.status.speed = 0;
  EXPECT_NE(barLine(unmeasured, 100).find("--:-- left"), std::string::npos);
}

TEST(Progress, TheLastLineStatesOutcomeSizeTimeAndMeanRate) {
  const struct {
    UpdateView view;
    const char* line;
  } cases[] = {
      {viewOf(524288, UpdateState::Succeeded),
       "0x020E0001 succeeded: 524288 bytes in 2.0 s, 256.0 KiB/s"},
      {viewOf(131072, UpdateState::Aborted),
       "0x020E0001 aborted: 131072 of 524288 bytes sent in 2.0 s, 64.0 KiB/s"},
      {viewOf(0, UpdateState::Failed),
       "0x020E0001 failed: 0 of 524288 bytes sent in 2.0 s, 0.0 KiB/s; the library's output tells why"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcomeLine(c.view), c.line);
}

TEST(ProgressDisplay, WithoutATerminalPrintsALinePerTenthOrPhaseAndTheOutcomeOnce) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const auto display = makeDisplay(out);
  for (const uint64_t written : {0, 0, 1024, 20000, 52428, 52429, 60000, 524288}) {
    display->show({viewOf(written)});
  }
  display->show({viewOf(524288, UpdateState::Succeeded)});
  display->show({viewOf(524288, UpdateState::Succeeded)});

  std::string text(4096, '\0');
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  EXPECT_EQ(text,
            "0x020E0001: 0.0%, 0 of 524288 bytes, 256.0 KiB/s, 0:02 left, starting\n"
            "0x020E0001: 0.2%, 1024 of 524288 bytes, 256.0 KiB/s, 0:02 left, sending\n"
            "0x020E0001: 10.0%, 52429 of 524288 bytes, 256.0 KiB/s, 0:02 left, sending\n"
            "0x020E0001: 100.0%, 524288 of 524288 bytes, 256.0 KiB/s, 0:00 left, finishing\n"
            "0x020E0001 succeeded: 524288 bytes in 2.0 s, 256.0 KiB/s\n");
}

}  // namespace
