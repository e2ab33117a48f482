// How a version-2 update ends when the device refuses, falls silent or is not
// in a state to be written: what is printed, and that nothing more is sent.
#include <gtest/gtest.h>

#include <functional>

#include "UpdateFixture.h"
#include "simdevices/V2Device.h"

namespace orlix::test::v2 {
namespace {

using sim::Attached;
using sim::V2Device;
using sim::V2SlotFlags;
using Command = V2Device::Command;

constexpr V2SlotFlags kWriteable{true, true, true, false};
constexpr V2SlotFlags kDfuOnly{true, true, false, true};

struct FailureCase {
  const char* name;
  V2SlotFlags slot;
  uint32_t chunkSize;
  std::function<void(V2Device&)> fault;
  // How standard output ends (the last step the update began), and what
  // standard error shows before the closing line every failure prints.
  const char* out;
  const char* err;
  // The last command the library sent: it sends nothing on its way out.
  uint8_t lastCommand;
};

void none(V2Device&) {}

// The last step each failure began, as standard output shows it.
const char kStat[] = "[orlix-kestrix] Stat firmware upload slot.\n";
const char kDfuCheck[] = "[orlix-kestrix] Check device is in DFU mode\n";
const char kStart[] = "[orlix-kestrix] Start new OTAv2 upload.\n";
const char kChunks[] = "[orlix-kestrix] Using chunksize 64\n";

TEST_F(V2Update, FailuresEndTheUpdateWithTheirMessage) {
  const FailureCase cases[] = {
      {"slot not executable", {true, false, true, true}, 64, none, kStat,
       "[orlix-kestrix] Firmware is not executable or does not exist!!!\n", 1},
      {"slot does not exist", {false, true, true, true}, 64, none, kStat,
       "[orlix-kestrix] Firmware is not executable or does not exist!!!\n", 1},
      {"slot writeable nowhere", {true, true, false, false}, 64, none, kStat,
       "[orlix-kestrix] Firmware slot is not writeable!\n", 1},
      {"stat refused", kWriteable, 64, [](V2Device& d) { d.refuse(Command::Stat, 3); }, kStat,
       "[orlix-kestrix] Received NAck with error code Device busy (3)\n", 1},
      {"DFU status refused", kDfuOnly, 64, [](V2Device& d) { d.refuse(Command::DfuStatus, 4); },
       kDfuCheck,
       "[orlix-kestrix] Received NAck with error code Access denied (4)\n", 7},
      {"device stays out of DFU mode", kDfuOnly, 64, [](V2Device& d) { d.neverEnterDfu(); },
       kDfuCheck,
       "[orlix-kestrix] Device did not switch to DFU mode!\n", 7},
      {"slot locked in DFU mode", kDfuOnly, 64, [](V2Device& d) { d.lockSlotInDfu(); },
       "[orlix-kestrix] Ensure firmware is writeable\n",
       "[orlix-kestrix] Firmware slot is not writeable despite being in DFU mode!\n", 1},
      {"upload acknowledged with code 3", kWriteable, 64,
       [](V2Device& d) { d.answerUploadWith(3); }, kStart,
       "[orlix-kestrix] Recieved wrong ack code 3\n", 2},
      {"upload refused", kWriteable, 64, [](V2Device& d) { d.refuse(Command::Upload, 35); }, kStart,
       "[orlix-kestrix] Received NAck with error code Firmware file is not for this device (35)\n", 2},
      {"chunk size 0", kWriteable, 0, none, kStart,
       "[orlix-kestrix] Device reported chunk size 0, aborting.\n", 2},
      {"chunk size 8, which is 0 without bit 3", kWriteable, 8, none, kStart,
       "[orlix-kestrix] Device reported chunk size 0, aborting.\n", 2},
      {"verify refused with another code", kWriteable, 64,
       [](V2Device& d) { d.refuse(Command::VerifyChunk, 42); }, kChunks,
       "[orlix-kestrix] Received NAck with error code Block data invalid (42)\n", 19},
      {"silent from the verify on", kWriteable, 64,
       [](V2Device& d) { d.silenceFrom(Command::VerifyChunk); }, kChunks,
       "[orlix-kestrix] OTA timed out!\n", 19},
      {"commit refused", kWriteable, 64, [](V2Device& d) { d.refuse(Command::CommitChunk, 17); },
       "[orlix-kestrix] Commit failure!\n",
       "[orlix-kestrix] Received NAck with error code Chunk commit failure (17)\n", 23},
      {"clear refused with another code", kWriteable, 64,
       [](V2Device& d) {
         d.refuseChunkCrc(1);
         d.refuse(Command::ClearChunk, 4);
       },
       "[orlix-kestrix] Can't clear chunk and get a consistent state, aborting.\n",
       "[orlix-kestrix] Received NAck with error code Access denied (4)\n", 24},
      // Code 16 to a clear says the device still holds the chunk: it is asked
      // again, for about 10 s, and not for ever.
      {"clear refused with code 16 every time", kWriteable, 64,
       [](V2Device& d) {
         d.refuseChunkCrc(1);
         d.refuse(Command::ClearChunk, 16);
       },
       "[orlix-kestrix] Can't clear chunk and get a consistent state, aborting.\n",
       "[orlix-kestrix] Received NAck with error code Chunk CRC mismatch (16)\n", 24},
      // The start of its last line tells how long the transfer took.
      {"finish refused", kWriteable, 64, [](V2Device& d) { d.refuse(Command::Finish, 45); },
       " s). Telling device it's done.\n",
       "[orlix-kestrix] Received NAck with error code Final verification failure (45)\n", 20},
      {"silent from the upload on", kWriteable, 64,
       [](V2Device& d) { d.silenceFrom(Command::Upload); }, kStart, "", 2},  // no reason given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attached<V2Device> device(kCanId, c.slot, c.chunkSize);
    c.fault(device);
    SendRecorder recorder;
    CapturedOutput output;

    EXPECT_EQ(runUpdate(kCanId, imageOf(100)).state, kFailed);
    const Printed printed = output.take();

    EXPECT_TRUE(endsWith(printed.out, c.out)) << printed.out;
    EXPECT_EQ(printed.err, std::string(c.err) +
                               "[orlix-kestrix] OTA aborted due to received error response or "
                               "interrupt.\n");
    const auto commands = framesTo(recorder, kCommandId);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back()[0], c.lastCommand);
    EXPECT_EQ(device.completedUpdates(), 0);
  }
}

}  // namespace
}  // namespace orlix::test::v2
