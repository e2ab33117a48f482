// Frames the host sends: the single and the batch enqueue calls on the simulated bus.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "LineExpectations.h"
#include "OrlixCore.h"
#include "SendRecorder.h"
#include "StartedLibrary.h"

namespace {

using orlix::test::SendRecorder;
using orlix::test::StartedLibrary;

// Refuses the n-th frame sent while it lives with the given status.
class RefuseNth {
 public:
  RefuseNth(int n, int32_t status) : n_(n), status_(status), hook_(SimCAN_AddSendHook(&onSend, this)) {}
  ~RefuseNth() { SimCAN_RemoveSendHook(hook_); }

 private:
  static int32_t onSend(void* context, uint32_t, const uint8_t*, uint8_t, int32_t) {
    auto* self = static_cast<RefuseNth*>(context);
    return ++self->seen_ == self->n_ ? self->status_ : 0;
  }
  const int n_;
  const int32_t status_;
  int seen_ = 0;
  const int32_t hook_;
};

std::vector<uint32_t> ids(const SendRecorder& recorder) {
  std::vector<uint32_t> result;
  for (const auto& frame : recorder.frames()) result.push_back(frame.id);
  return result;
}

OrlixCore_CANMessage record(uint32_t id, uint8_t bus = 0) {
  OrlixCore_CANMessage message{};
  message.messageID = id;
  message.bus = bus;
  message.dataSize = 2;
  message.data[0] = static_cast<uint8_t>(id);
  message.data[1] = 0xAB;
  message.timestamp = 0xFFFFFFFFFFFFFFFFULL;  // never read when sending
  return message;
}

using SendTest = StartedLibrary;

TEST_F(SendTest, EnqueueSendsTheFrameOnce) {
  SendRecorder recorder;
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(OrlixCore_EnqueueCANMessage(0, 0x0A0E1234, data, 8), 0);
  const auto frames = recorder.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, 0x0A0E1234u);
  EXPECT_EQ(frames[0].data, std::vector<uint8_t>(data, data + 8));
  EXPECT_EQ(frames[0].periodMs, 0) << "sent once, not repeated";
}

class SendOtherBus : public StartedLibrary, public ::testing::WithParamInterface<int> {};

TEST_P(SendOtherBus, IsRefusedAndNothingSent) {
  SendRecorder recorder;
  const uint8_t data[1] = {1};
  EXPECT_EQ(OrlixCore_EnqueueCANMessage(static_cast<uint8_t>(GetParam()), 0x0A0E1234, data, 1), -1);
  EXPECT_TRUE(recorder.frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Buses, SendOtherBus, ::testing::Values(1, 255));

struct HalStatusCase {
  int32_t deviceStatus;  // what the device on the bus answers
  uint8_t dataSize;
  int32_t expected;
};

void PrintTo(const HalStatusCase& c, std::ostream* os) {
  *os << "device" << c.deviceStatus << "_size" << int{c.dataSize};
}

class SendHalStatus : public StartedLibrary, public ::testing::WithParamInterface<HalStatusCase> {};

TEST_P(SendHalStatus, ComesBackUnchanged) {
  SendRecorder device(GetParam().deviceStatus);
  const uint8_t data[16] = {};
  EXPECT_EQ(OrlixCore_EnqueueCANMessage(0, 0x0A0E1234, data, GetParam().dataSize),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Statuses, SendHalStatus,
                         ::testing::Values(HalStatusCase{orlix::test::line::kTxFull, 2, orlix::test::line::kTxFull},
                                           HalStatusCase{-1234, 0, -1234},
                                           // a classic frame carries 8 bytes at most
                                           HalStatusCase{0, 9, orlix::test::line::kInvalidBuffer}));

TEST_F(SendTest, BatchStopsAtTheFirstRefusedFrame) {
  SendRecorder recorder;
  RefuseNth refuseThird(3, orlix::test::line::kTxFull);
  const OrlixCore_CANMessage batch[5] = {record(1), record(2), record(3), record(4), record(5)};
  size_t sent = 99;
  EXPECT_EQ(OrlixCore_BatchEnqueueCANMessages(batch, 5, &sent), orlix::test::line::kTxFull);
  EXPECT_EQ(sent, 2u);
  EXPECT_EQ(ids(recorder), (std::vector<uint32_t>{1, 2, 3})) << "frames 4 and 5 must not be sent";
}

// Unlike the single send, the batch reads neither bus nor timestamp.
TEST_F(SendTest, BatchSendsEveryRecordWhateverItsBus) {
  SendRecorder recorder;
  const OrlixCore_CANMessage batch[3] = {record(1), record(2, 1), record(3, 7)};
  size_t sent = 99;
  EXPECT_EQ(OrlixCore_BatchEnqueueCANMessages(batch, 3, &sent), 0);
  EXPECT_EQ(sent, 3u);
  const auto frames = recorder.frames();
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].id, i + 1);
    EXPECT_EQ(frames[i].data, (std::vector<uint8_t>{static_cast<uint8_t>(i + 1), 0xAB}));
    EXPECT_EQ(frames[i].periodMs, 0);
  }
}

TEST_F(SendTest, BatchOfNoneSendsNothing) {
  SendRecorder recorder;
  size_t sent = 99;
  EXPECT_EQ(OrlixCore_BatchEnqueueCANMessages(nullptr, 0, &sent), 0);
  EXPECT_EQ(sent, 0u);
  EXPECT_TRUE(recorder.frames().empty());
}

TEST(SendWithoutStart, EnqueueWorksBeforeTheLibraryStarts) {
  SendRecorder recorder;
  const OrlixCore_CANMessage batch[1] = {record(2)};
  size_t sent = 0;
  EXPECT_EQ(OrlixCore_EnqueueCANMessage(0, 1, nullptr, 0), 0);
  EXPECT_EQ(OrlixCore_BatchEnqueueCANMessages(batch, 1, &sent), 0);
  EXPECT_EQ(ids(recorder), (std::vector<uint32_t>{1, 2}));
}

}  // namespace
