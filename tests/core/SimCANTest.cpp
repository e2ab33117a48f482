// The simulated HAL's bus: send hooks, stream sessions and the control calls
// that the other tests build on.
#include "hal/simulation/SimCAN.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "LineExpectations.h"
#include "SendRecorder.h"

namespace {

using namespace std::chrono_literals;
using orlix::test::SendRecorder;
namespace line = orlix::test::line;
using line::Frame;

constexpr uint32_t kManufacturer14 = 0x000E0000;
constexpr uint32_t kManufacturerMask = 0x00FF0000;

int32_t send(uint32_t id, const uint8_t* data, uint8_t size) { return line::send(id, data, size); }

struct Session {
  explicit Session(uint32_t depth, uint32_t id = kManufacturer14, uint32_t mask = kManufacturerMask)
      : handle(line::openSession(id, mask, depth, &status)) {}
  ~Session() { line::closeSession(handle); }

  std::vector<Frame> read(int32_t expectedStatus = 0) {
    Frame frames[32]{};
    uint32_t count = 0;
    EXPECT_EQ(line::readSession(handle, frames, 32, &count), expectedStatus);
    return {frames, frames + count};
  }

  int32_t status = 0;
  uint32_t handle = 0;
};

std::vector<uint32_t> ids(const std::vector<Frame>& messages) {
  std::vector<uint32_t> result;
  for (const auto& message : messages) result.push_back(message.messageID);
  return result;
}

// ---------------------------------------------------------------------------
// Send hooks

// A hook that notes its turn in a shared log and answers with a fixed status.
struct LoggingHook {
  LoggingHook(std::vector<int>& log, int name, int32_t status)
      : log(log), name(name), status(status), handle(SimCAN_AddSendHook(&onSend, this)) {}
  ~LoggingHook() { SimCAN_RemoveSendHook(handle); }

  static int32_t onSend(void* context, uint32_t, const uint8_t*, uint8_t, int32_t) {
    auto* self = static_cast<LoggingHook*>(context);
    self->log.push_back(self->name);
    return self->status;
  }

  std::vector<int>& log;
  const int name;
  const int32_t status;
  const int32_t handle;
};

struct HookOrderCase {
  int32_t statuses[3];
  int32_t expected;
};

void PrintTo(const HookOrderCase& c, std::ostream* os) {
  *os << "hooks" << c.statuses[0] << "_" << c.statuses[1] << "_" << c.statuses[2];
}

class SimCANHooks : public ::testing::TestWithParam<HookOrderCase> {};

TEST_P(SimCANHooks, RunInOrderAndTheFirstRefusalIsReported) {
  std::vector<int> log;
  LoggingHook first(log, 1, GetParam().statuses[0]);
  LoggingHook second(log, 2, GetParam().statuses[1]);
  LoggingHook third(log, 3, GetParam().statuses[2]);
  const uint8_t data[2] = {1, 2};
  EXPECT_EQ(send(0x123, data, 2), GetParam().expected);
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3})) << "every hook sees every frame, in order";
}

INSTANTIATE_TEST_SUITE_P(Statuses, SimCANHooks,
                         ::testing::Values(HookOrderCase{{0, 0, 0}, 0},
                                           HookOrderCase{{0, -7, -9}, -7},
                                           HookOrderCase{{-3, 0, -9}, -3}));

TEST(SimCAN, HooksSeeTheFrameAsSent) {
  SendRecorder recorder;
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(line::send(0x0A0E1234, data, 8, 20), 0);
  const auto frames = recorder.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, 0x0A0E1234u);
  EXPECT_EQ(frames[0].data, std::vector<uint8_t>(data, data + 8));
  EXPECT_EQ(frames[0].periodMs, 20);
}

struct BadBufferCase {
  bool nullData;
  uint8_t size;
};

void PrintTo(const BadBufferCase& c, std::ostream* os) {
  *os << (c.nullData ? "null" : "data") << "_size" << int{c.size};
}

class SimCANBadBuffer : public ::testing::TestWithParam<BadBufferCase> {};

TEST_P(SimCANBadBuffer, IsRefusedBeforeAnyHook) {
  SendRecorder recorder;
  const uint8_t data[255] = {};
  EXPECT_EQ(send(0x123, GetParam().nullData ? nullptr : data, GetParam().size),
            line::kInvalidBuffer);
  EXPECT_TRUE(recorder.frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Buffers, SimCANBadBuffer,
                         ::testing::Values(BadBufferCase{false, 9}, BadBufferCase{false, 255},
                                           BadBufferCase{true, 1}, BadBufferCase{true, 8}));

TEST(SimCAN, EmptyFrameWithoutDataIsSent) {
  SendRecorder recorder;
  EXPECT_EQ(send(0x123, nullptr, 0), 0);
  EXPECT_EQ(recorder.frames().size(), 1u);
}

// A hook that blocks inside its call until the test lets it go.
struct BlockingHook {
  BlockingHook() : handle(SimCAN_AddSendHook(&onSend, this)) {}

  static int32_t onSend(void* context, uint32_t, const uint8_t*, uint8_t, int32_t) {
    auto* self = static_cast<BlockingHook*>(context);
    std::unique_lock<std::mutex> lock(self->mutex);
    ++self->calls;
    self->changed.notify_all();
    self->changed.wait(lock, [self] { return self->released; });
    return 0;
  }

  bool waitForCall() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 30s, [this] { return calls > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool released = false;
  const int32_t handle;
};

TEST(SimCAN, RemoveSendHookWaitsForARunningCall) {
  BlockingHook hook;
  auto sender = std::async(std::launch::async, [] { return send(0x123, nullptr, 0); });
  ASSERT_TRUE(hook.waitForCall());

  auto remover = std::async(std::launch::async, [&] { SimCAN_RemoveSendHook(hook.handle); });
  EXPECT_EQ(remover.wait_for(100ms), std::future_status::timeout)
      << "removal returned while the hook was still running";
  hook.release();
  EXPECT_EQ(remover.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(sender.wait_for(30s), std::future_status::ready);

  send(0x124, nullptr, 0);
  std::lock_guard<std::mutex> lock(hook.mutex);
  EXPECT_EQ(hook.calls, 1) << "a removed hook was called";
}

// A hook that removes itself on its first call.
struct SelfRemovingHook {
  SelfRemovingHook() : handle(SimCAN_AddSendHook(&onSend, this)) {}
  static int32_t onSend(void* context, uint32_t, const uint8_t*, uint8_t, int32_t) {
    auto* self = static_cast<SelfRemovingHook*>(context);
    ++self->calls;
    SimCAN_RemoveSendHook(self->handle);
    return 0;
  }
  int calls = 0;
  const int32_t handle;
};

TEST(SimCAN, HookRemovingItselfDoesNotDeadlock) {
  SelfRemovingHook hook;
  SendRecorder laterHook;
  auto sender = std::async(std::launch::async, [] { return send(0x123, nullptr, 0); });
  ASSERT_EQ(sender.wait_for(30s), std::future_status::ready) << "the send deadlocked";
  EXPECT_EQ(sender.get(), 0);
  EXPECT_EQ(laterHook.frames().size(), 1u) << "the hooks after it still run";
  send(0x124, nullptr, 0);
  EXPECT_EQ(hook.calls, 1);
}

TEST(SimCAN, ResetRemovesEveryHookAndBufferedFrame) {
  SendRecorder recorder(-5);
  Session session(4);
  SimCAN_Inject(kManufacturer14, nullptr, 0, 0);
  SimCAN_Reset();
  EXPECT_EQ(send(0x123, nullptr, 0), 0);
  EXPECT_TRUE(recorder.frames().empty());
  EXPECT_TRUE(session.read().empty());
  EXPECT_EQ(SimCAN_OpenSessionCount(), 1) << "sessions stay open";
}

// ---------------------------------------------------------------------------
// Stream sessions

TEST(SimCAN, InjectReachesOnlySessionsWhoseFilterMatches) {
  Session manufacturer14(24);
  Session exact(24, 0x0A0E1234, 0x1FFFFFFF);
  const uint8_t data[3] = {7, 8, 9};
  EXPECT_EQ(SimCAN_Inject(0x0A0E1234, data, 3, 0x80000001), 2);
  EXPECT_EQ(SimCAN_Inject(0x0A0F1234, data, 3, 5), 0) << "another manufacturer";
  EXPECT_EQ(SimCAN_Inject(0x020E0001, data, 3, 6), 1);

  const auto frames = manufacturer14.read();
  EXPECT_EQ(ids(frames), (std::vector<uint32_t>{0x0A0E1234, 0x020E0001}));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].timeStamp, 0x80000001u) << "in the HAL's own units";
  EXPECT_EQ(frames[0].dataSize, 3);
  EXPECT_EQ(frames[0].data[2], 9);
  EXPECT_EQ(ids(exact.read()), (std::vector<uint32_t>{0x0A0E1234}));
  EXPECT_TRUE(manufacturer14.read().empty()) << "a read takes the frames out";
}

// A full session drops its oldest frame on the 2024 line; on the 2027 line it
// drops the arriving one and its next read (only that one) reports the overrun.
TEST(SimCAN, AFullSessionDropsFramesAsItsLineDoes) {
  Session session(3);
  for (uint32_t n = 1; n <= 5; ++n) SimCAN_Inject(kManufacturer14 | n, nullptr, 0, n);
  const uint32_t first = line::onLine(3u, 1u);
  EXPECT_EQ(ids(session.read(line::kSessionOverrun)),
            (std::vector<uint32_t>{kManufacturer14 | first, kManufacturer14 | (first + 1),
                                   kManufacturer14 | (first + 2)}));
  SimCAN_Inject(kManufacturer14 | 6, nullptr, 0, 6);
  EXPECT_EQ(ids(session.read()), (std::vector<uint32_t>{kManufacturer14 | 6}));
}

// The 2024 line's frames carry 8 bytes at most; the 2027 line's may be CAN FD
// frames of up to 64, which arrive whole.
TEST(SimCAN, InjectKeepsWhatTheLineCarries) {
  Session session(4);
  uint8_t data[70];
  for (uint8_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i + 1);
  SimCAN_Inject(kManufacturer14, data, 12, 0);
  SimCAN_Inject(kManufacturer14, data, 70, 0);
  const auto frames = session.read();
  ASSERT_EQ(frames.size(), 2u);
  const uint8_t twelve = line::onLine(8, 12);
  EXPECT_EQ(frames[0].dataSize, twelve);
  EXPECT_EQ(frames[0].data[twelve - 1], twelve);
  const uint8_t most = line::onLine(8, 64);
  EXPECT_EQ(frames[1].dataSize, most);
  EXPECT_EQ(frames[1].data[most - 1], most);
}

TEST(SimCAN, FailNextOpensFailsThatManyOpens) {
  SimCAN_FailNextOpens(2);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Session failed(24);
    EXPECT_EQ(failed.status, line::kNotOnline) << "attempt " << attempt;
    EXPECT_EQ(SimCAN_OpenSessionCount(), 0);
  }
  {
    Session opened(24);
    EXPECT_EQ(opened.status, 0);
    EXPECT_EQ(SimCAN_OpenSessionCount(), 1);
  }
  EXPECT_EQ(SimCAN_OpenSessionCount(), 0) << "closing ends the session";
}

TEST(SimCAN, ReadOfAClosedSessionFails) {
  uint32_t handle = 0;
  {
    Session session(4);
    handle = session.handle;
  }
  Frame frames[4];
  uint32_t count = 0;
  EXPECT_EQ(line::readSession(handle, frames, 4, &count), line::kInvalidHandle);
}

TEST(SimCAN, StreamReadCountCountsEveryRead) {
  Session session(4);
  const uint64_t before = SimCAN_StreamReadCount();
  session.read();
  session.read();
  EXPECT_EQ(SimCAN_StreamReadCount(), before + 2);
}

}  // namespace

// ---------------------------------------------------------------------------
// The paced bus

class SimCANPaced : public ::testing::Test {
 protected:
  void SetUp() override { SimCAN_Reset(); }
  void TearDown() override { SimCAN_Reset(); }

  static SimCAN_BusStats stats() {
    SimCAN_BusStats result{};
    SimCAN_GetBusStats(&result);
    return result;
  }
};

TEST(SimCAN, FrameBitsCountIdFieldsAndInterframeSpace) {
  EXPECT_EQ(SimCAN_FrameBits(0), 67u);
  EXPECT_EQ(SimCAN_FrameBits(8), 131u);
  EXPECT_EQ(SimCAN_FrameBits(12), 131u) << "data beyond 8 bytes is cut";
}

struct PacingCase {
  uint8_t dataSize;
  uint32_t bitrate;
  int frames;
};

void PrintTo(const PacingCase& c, std::ostream* os) {
  *os << c.frames << "x" << int{c.dataSize} << "bytes_at_" << c.bitrate;
}

class SimCANPacing : public SimCANPaced, public ::testing::WithParamInterface<PacingCase> {};

// Only a lower bound is checked: a loaded machine may deliver late, never early.
TEST_P(SimCANPacing, FramesArriveNoSoonerThanTheirBitTimeAndOnTheBusThread) {
  const PacingCase c = GetParam();
  SimCAN_SetBitrate(c.bitrate);
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  std::vector<std::thread::id> threads;
  struct Context {
    std::mutex& mutex;
    std::vector<std::chrono::steady_clock::time_point>& arrivals;
    std::vector<std::thread::id>& threads;
  } context{mutex, arrivals, threads};
  const int32_t hook = SimCAN_AddSendHook(
      [](void* raw, uint32_t, const uint8_t*, uint8_t, int32_t) -> int32_t {
        auto* context = static_cast<Context*>(raw);
        std::lock_guard<std::mutex> lock(context->mutex);
        context->arrivals.push_back(std::chrono::steady_clock::now());
        context->threads.push_back(std::this_thread::get_id());
        return -1;  // ignored: the send has returned long ago
      },
      &context);
  SendRecorder recorder;

  const uint8_t data[8] = {};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < c.frames; ++i) EXPECT_EQ(send(0x123, data, c.dataSize), 0);
  ASSERT_TRUE(recorder.waitFor(c.frames, 30s));
  SimCAN_RemoveSendHook(hook);

  const auto bitTime = std::chrono::nanoseconds(1000000000ull * SimCAN_FrameBits(c.dataSize) / c.bitrate);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(arrivals.size(), static_cast<size_t>(c.frames));
  for (int i = 0; i < c.frames; ++i) {
    EXPECT_GE(arrivals[i] - start, (i + 1) * bitTime) << "frame " << i;
    EXPECT_NE(threads[i], std::this_thread::get_id()) << "frame " << i;
  }
  EXPECT_EQ(stats().framesCarried, static_cast<uint64_t>(c.frames));
  EXPECT_EQ(stats().busyNanoseconds, static_cast<uint64_t>(c.frames * bitTime.count()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SimCANPacing,
                         ::testing::Values(PacingCase{8, 100000, 10}, PacingCase{0, 100000, 10},
                                           PacingCase{8, 1000000, 30}));

TEST_F(SimCANPaced, InjectedFramesAreStampedWhenTheirTransmissionEnds) {
  SimCAN_SetBitrate(10000);  // 13.1 ms for eight bytes
  Session session(4);
  const uint8_t data[8] = {};
  const SimCAN_Time before = SimCAN_GetTimeStamp();
  EXPECT_EQ(SimCAN_Inject(kManufacturer14 | 1, data, 8, 5), 0) << "the frame waits for the wire";
  std::vector<Frame> frames;
  for (int i = 0; i < 3000 && frames.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    frames = session.read();
  }
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_GE(frames[0].timeStamp - before, 13 * line::kTicksPerMs);
}

// The ids in the order they held the wire, when the library's three frames and
// four other nodes' frames are all queued while the first of them holds the
// wire; nothing when queuing them took longer than that first frame.
std::optional<std::vector<uint32_t>> wireOrder(uint32_t bitrate) {
  SimCAN_Reset();
  SimCAN_SetBitrate(bitrate);
  Session session(8);
  std::mutex mutex;
  std::vector<std::pair<uint64_t, uint32_t>> arrivals;  // bus clock, id
  struct Context {
    std::mutex& mutex;
    std::vector<std::pair<uint64_t, uint32_t>>& arrivals;
  } context{mutex, arrivals};
  const int32_t hook = SimCAN_AddSendHook(
      [](void* raw, uint32_t id, const uint8_t*, uint8_t, int32_t) -> int32_t {
        auto* context = static_cast<Context*>(raw);
        std::lock_guard<std::mutex> lock(context->mutex);
        context->arrivals.emplace_back(SimCAN_GetTimeStamp(), id);
        return 0;
      },
      &context);

  const uint8_t data[8] = {};
  const auto firstSent = std::chrono::steady_clock::now();
  EXPECT_EQ(send(kManufacturer14 | 0x050, data, 8), 0);  // on the wire at once
  EXPECT_EQ(send(kManufacturer14 | 0x400, nullptr, 0), 0);
  EXPECT_EQ(send(kManufacturer14 | 0x010, nullptr, 0), 0);
  for (const uint32_t id : {0x300u, 0x100u, 0x200u, 0x100u}) {
    SimCAN_Inject(kManufacturer14 | id, nullptr, 0, 0);
  }
  // The first frame cannot have left the wire before it had been on it this long.
  const bool queuedInTime = std::chrono::steady_clock::now() - firstSent <
                            std::chrono::nanoseconds(1000000000ull * SimCAN_FrameBits(8) / bitrate);
  std::vector<Frame> injected;
  for (int i = 0; i < 6000 && injected.size() < 4; ++i) {
    std::this_thread::sleep_for(10ms);
    for (const auto& frame : session.read()) injected.push_back(frame);
  }
  for (int i = 0; i < 6000; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (arrivals.size() >= 3) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  SimCAN_RemoveSendHook(hook);
  if (!queuedInTime) return std::nullopt;

  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& frame : injected) arrivals.emplace_back(frame.timeStamp, frame.messageID);
  std::stable_sort(arrivals.begin(), arrivals.end());
  std::vector<uint32_t> order;
  for (const auto& arrival : arrivals) order.push_back(arrival.second & ~kManufacturer14);
  return order;
}

// At 200 bit/s a frame holds the wire for a third of a second or more, long
// enough for the frames after it to be waiting together when it ends. A
// machine too busy to queue them in that time tries again at a lower bitrate.
TEST_F(SimCANPaced, WaitingFramesGoLowestIdFirstAndTheLibrarysInTheOrderSent) {
  std::optional<std::vector<uint32_t>> order;
  uint32_t bitrate = 200;
  for (; !order && bitrate >= 25; bitrate /= 2) order = wireOrder(bitrate);
  ASSERT_TRUE(order) << "seven frames were never queued within one frame's time, down to 25 bit/s";
  EXPECT_EQ(*order, (std::vector<uint32_t>{0x050, 0x100, 0x100, 0x200, 0x300, 0x400, 0x010}));
}

TEST_F(SimCANPaced, AFullTransmitQueueRefusesSendsUntilTheBusIsBack) {
  SimCAN_SetBitrate(1000000);
  SimCAN_SetTxQueueDepth(3);
  SendRecorder recorder;
  Session session(4);
  SimCAN_SetBusOff(1);
  for (uint8_t n = 0; n < 3; ++n) EXPECT_EQ(send(0x102 - n, &n, 1), 0) << int{n};
  EXPECT_EQ(send(0x020, nullptr, 0), line::kTxFull);
  EXPECT_EQ(send(0x021, nullptr, 0), line::kTxFull);
  SimCAN_Inject(kManufacturer14 | 1, nullptr, 0, 0);  // no other node reaches the library
  EXPECT_EQ(stats().framesRefused, 2u);
  EXPECT_EQ(stats().framesCarried, 0u);

  SimCAN_SetBusOff(0);
  ASSERT_TRUE(recorder.waitFor(3, 30s));
  EXPECT_EQ(send(0x202, nullptr, 0), 0) << "the queue has room again";
  ASSERT_TRUE(recorder.waitFor(4, 30s));
  std::vector<uint32_t> order;
  for (const auto& frame : recorder.frames()) order.push_back(frame.id);
  EXPECT_EQ(order, (std::vector<uint32_t>{0x102, 0x101, 0x100, 0x202})) << "in the order sent";
  SimCAN_Inject(kManufacturer14 | 2, nullptr, 0, 0);
  std::vector<Frame> frames;
  for (int i = 0; i < 3000 && frames.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    frames = session.read();
  }
  EXPECT_EQ(ids(frames), (std::vector<uint32_t>{kManufacturer14 | 2}));
}

// Which of 200 sends a loss of 30 % lets through.
std::vector<bool> deliveredUnderLoss(uint32_t seed) {
  SimCAN_Reset();
  SimCAN_SetBitrate(1000000);
  SimCAN_SetTxQueueDepth(256);
  SimCAN_SetFrameLoss(300000, seed);
  SendRecorder recorder;
  SimCAN_SetBusOff(1);
  for (int n = 0; n < 200; ++n) {
    const uint8_t data[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    EXPECT_EQ(send(0x100, data, 2), 0);
  }
  SimCAN_SetBusOff(0);
  SimCAN_BusStats done{};
  for (int i = 0; i < 3000 && done.framesCarried + done.framesLost < 200; ++i) {
    std::this_thread::sleep_for(10ms);
    SimCAN_GetBusStats(&done);
  }
  EXPECT_EQ(done.framesCarried + done.framesLost, 200u);
  std::vector<bool> delivered(200, false);
  for (const auto& frame : recorder.frames()) delivered[frame.data[0] | frame.data[1] << 8] = true;
  EXPECT_EQ(static_cast<uint64_t>(std::count(delivered.begin(), delivered.end(), true)),
            done.framesCarried);
  return delivered;
}

TEST_F(SimCANPaced, FrameLossIsTheSameForTheSameSeed) {
  const auto first = deliveredUnderLoss(7);
  const auto lost = std::count(first.begin(), first.end(), false);
  EXPECT_GT(lost, 20);
  EXPECT_LT(lost, 100);
  EXPECT_EQ(deliveredUnderLoss(7), first);
  EXPECT_NE(deliveredUnderLoss(8), first);
}

TEST_F(SimCANPaced, InjectedFramesCanBeLostToo) {
  SimCAN_SetBitrate(1000000);
  SimCAN_SetFrameLoss(1000000, 1);
  Session session(4);
  SimCAN_Inject(kManufacturer14 | 1, nullptr, 0, 0);
  for (int i = 0; i < 3000 && stats().framesLost == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stats().framesLost, 1u);
  EXPECT_TRUE(session.read().empty());
}

TEST_F(SimCANPaced, ResetMakesTheBusInstantAgain) {
  SimCAN_SetBitrate(10000);
  SimCAN_SetBusOff(1);
  EXPECT_EQ(send(0x100, nullptr, 0), 0);
  SimCAN_Reset();
  SendRecorder recorder(-5);
  Session session(4);
  EXPECT_EQ(send(0x101, nullptr, 0), -5) << "the hook answers within the send";
  EXPECT_EQ(SimCAN_Inject(kManufacturer14, nullptr, 0, 9), 1);
  EXPECT_EQ(recorder.frames().size(), 1u) << "the frame queued before the reset is gone";
  EXPECT_EQ(stats().framesCarried, 0u);
}
