// Frames the host receives: the bus reader's records and the two wait calls.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <future>
#include <ostream>
#include <thread>
#include <vector>

#include "CapturedOutput.h"
#include "FrameInjection.h"
#include "KestrixServer.h"
#include "LineExpectations.h"
#include "OrlixCore.h"
#include "StartedLibrary.h"

namespace {

using namespace std::chrono_literals;
using orlix::driver::KestrixServer;
using orlix::test::inject;
using orlix::test::kManufacturer14;
using orlix::test::StartedLibrary;
using orlix::test::waitForBusReader;

using ReceiveTest = StartedLibrary;

OrlixCore_CANMessage receive() {
  OrlixCore_CANMessage message{};
  EXPECT_EQ(OrlixCore_WaitForCANMessage(&message), 0);
  return message;
}

struct FrameCase {
  uint32_t id;
  std::vector<uint8_t> data;
  uint32_t timeStamp;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << std::hex << "id" << c.id << "_size" << c.data.size() << "_stamp" << c.timeStamp;
}

class ReceivedRecord : public StartedLibrary, public ::testing::WithParamInterface<FrameCase> {};

// The record carries the frame as the HAL reported it, on bus 0, with the
// 32-bit stamp widened without sign extension.
TEST_P(ReceivedRecord, CarriesTheFrame) {
  const FrameCase& frame = GetParam();
  inject(frame.id, frame.data, frame.timeStamp);
  const OrlixCore_CANMessage record = receive();
  EXPECT_EQ(record.messageID, frame.id);
  EXPECT_EQ(record.bus, 0);
  EXPECT_EQ(record.timestamp, uint64_t{frame.timeStamp});
  ASSERT_EQ(record.dataSize, frame.data.size());
  EXPECT_EQ(std::vector<uint8_t>(record.data, record.data + record.dataSize), frame.data);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReceivedRecord,
    ::testing::Values(FrameCase{0x0A0E1234, {1, 2, 3, 4, 5, 6, 7, 8}, 0x80000001},
                      FrameCase{0x020E0001, {}, 0xFFFFFFFF}, FrameCase{kManufacturer14, {9, 8, 7}, 0},
                      FrameCase{0x1F0EFFFF, {0x55}, 0x7FFFFFFF}));

// The bytes past a frame's data are zero, whatever the frame before it held:
// a reader that looks at data byte 0 of a frame without data sees no other
// frame's byte there.
TEST_F(ReceiveTest, BytesPastTheDataAreZero) {
  const std::vector<uint8_t> full{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
  for (const std::vector<uint8_t>& shorter :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{0x11, 0x22}, std::vector<uint8_t>(7, 0x33)}) {
    SCOPED_TRACE(shorter.size());
    inject(kManufacturer14 | 1, full);
    inject(kManufacturer14 | 2, shorter);
    EXPECT_EQ(receive().dataSize, 8);
    const OrlixCore_CANMessage record = receive();
    ASSERT_EQ(record.dataSize, shorter.size());
    std::vector<uint8_t> expected = shorter;
    expected.resize(8, 0);
    EXPECT_EQ(std::vector<uint8_t>(record.data, record.data + 8), expected);
  }
}

// A frame of more than 8 bytes (CAN FD) never reaches the host cut to 8: the
// 2027 line's reader skips it and shows the count on standard error; the
// 2024 line's bus carries 8 bytes at most and cuts it itself.
TEST_F(ReceiveTest, LongFramesAreSkippedAndShownNotCut) {
  namespace line = orlix::test::line;
  orlix::test::CapturedOutput output;
  inject(kManufacturer14 | 1, std::vector<uint8_t>(12, 0xAB));
  inject(kManufacturer14 | 2, {1, 2});
  if (!line::k2027) {
    EXPECT_EQ(receive().dataSize, 8);
  }
  EXPECT_EQ(receive().messageID, kManufacturer14 | 2);
  // The reader counts a read's losses before its next read: once a later
  // frame arrived, the line about the first read has been printed.
  inject(kManufacturer14 | 3);
  EXPECT_EQ(receive().messageID, kManufacturer14 | 3);
  const std::string err = output.take().err;
  const std::string shown = "0 session overruns (frames were dropped), 1 CAN FD frames over 8 bytes skipped";
  EXPECT_EQ(err.find(shown) != std::string::npos, line::k2027) << err;
}

TEST_F(ReceiveTest, FramesOfOtherManufacturersAreNeverDelivered) {
  for (uint32_t id : {0x0A0F1234u, 0x0A0D1234u, 0x0A001234u, 0x0A1E1234u, 0x0A8E1234u}) inject(id);
  inject(kManufacturer14 | 1);
  inject(0x0AFF1234);
  inject(kManufacturer14 | 2);
  EXPECT_EQ(receive().messageID, kManufacturer14 | 1);
  EXPECT_EQ(receive().messageID, kManufacturer14 | 2);
}

TEST_F(ReceiveTest, FramesArriveInBusOrder) {
  for (uint32_t n = 1; n <= 20; ++n) inject(kManufacturer14 | n);
  for (uint32_t n = 1; n <= 20; ++n) EXPECT_EQ(receive().messageID, kManufacturer14 | n);
}

// Frames that piled up in the stream session (the reader was held up, the bus
// is busy) are taken in several reads before the reader sleeps again: a burst
// of many reads' worth reaches the host whole, in bus order, each record intact.
TEST_F(ReceiveTest, BurstOfSeveralReadsReachesTheHostWholeAndInOrder) {
  // Four reads' worth, as much as the host queue keeps (97) with no taker;
  // a session that held only one read's worth would lose three quarters.
  constexpr uint32_t kBurst = 96;
  for (uint32_t n = 0; n < kBurst; ++n) {
    inject(kManufacturer14 | n, {static_cast<uint8_t>(n), static_cast<uint8_t>(~n)}, 1000 + n);
  }
  for (uint32_t n = 0; n < kBurst; ++n) {
    const OrlixCore_CANMessage record = receive();
    ASSERT_EQ(record.messageID, kManufacturer14 | n) << "frames before this one were lost";
    EXPECT_EQ(record.timestamp, 1000u + n);
    ASSERT_EQ(record.dataSize, 2);
    EXPECT_EQ(record.data[0], static_cast<uint8_t>(n));
    EXPECT_EQ(record.data[1], static_cast<uint8_t>(~n));
  }
}

// Both wait calls block until the bus reader delivers a frame.
struct WaitCase {
  const char* name;
  std::function<uint32_t()> take;  // the id taken
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

const WaitCase kWaits[] = {
    {"single", [] { return receive().messageID; }},
    {"batch",
     [] {
       OrlixCore_CANMessage records[4]{};
       size_t received = 0;
       EXPECT_EQ(OrlixCore_BatchWaitForCANMessages(records, 4, &received), 0);
       EXPECT_EQ(received, 1u);
       return records[0].messageID;
     }},
};

class WaitForFrame : public StartedLibrary, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitForFrame, ReturnsOnceAFrameArrives) {
  auto waiter = std::async(std::launch::async, GetParam().take);
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout) << "returned with nothing queued";
  inject(kManufacturer14 | 5);
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), kManufacturer14 | 5);
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitForFrame, ::testing::ValuesIn(kWaits));

TEST_F(ReceiveTest, BatchWaitTakesWhatIsQueuedOldestFirstWithoutWaitingForMore) {
  for (uint32_t n = 1; n <= 3; ++n) inject(kManufacturer14 | n);
  ASSERT_TRUE(waitForBusReader());
  OrlixCore_CANMessage records[10]{};
  size_t received = 99;
  EXPECT_EQ(OrlixCore_BatchWaitForCANMessages(records, 10, &received), 0);
  ASSERT_EQ(received, 3u);
  for (uint32_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(records[n - 1].messageID, kManufacturer14 | n);
    EXPECT_EQ(records[n - 1].bus, 0);
  }
}

// With no taker the host queue keeps the newest frames, one more than its
// capacity; the reader goes on.
TEST_F(ReceiveTest, HostQueueKeepsTheNewestFramesWhenNobodyTakes) {
  constexpr uint32_t kHeld = 97;
  constexpr uint32_t kBurst = 20;  // within one read, so two reads take it all
  constexpr uint32_t kFrames = (kHeld / kBurst + 5) * kBurst;
  for (uint32_t first = 1; first <= kFrames; first += kBurst) {
    for (uint32_t n = first; n < first + kBurst; ++n) inject(kManufacturer14 | n);
    ASSERT_TRUE(waitForBusReader());
  }
  std::vector<OrlixCore_CANMessage> records(kFrames);
  size_t received = 0;
  ASSERT_EQ(OrlixCore_BatchWaitForCANMessages(records.data(), records.size(), &received), 0);
  ASSERT_EQ(received, kHeld);
  EXPECT_EQ(records.front().messageID, kManufacturer14 | (kFrames - kHeld + 1));
  EXPECT_EQ(records[kHeld - 1].messageID, kManufacturer14 | kFrames);
}

TEST_F(ReceiveTest, BatchWaitOfNoneLeavesTheRecordQueued) {
  inject(kManufacturer14 | 4);
  size_t received = 99;
  EXPECT_EQ(OrlixCore_BatchWaitForCANMessages(nullptr, 0, &received), 0);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(receive().messageID, kManufacturer14 | 4);
}

}  // namespace
