// The bounded frame queue on its own: drop-oldest pushes, the three takes,
// interrupt, reset and clear, and takers on several threads.
#include "queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <ostream>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "BlockingCall.h"
#include "OrlixCore.h"

namespace {

using orlix::driver::misc::queue;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits that must not return are given this long; only a broken queue gets near it.
constexpr auto kLongWait = 60s;
constexpr int32_t kLongWaitMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(kLongWait).count();

OrlixCore_CANMessage record(uint32_t id) {
  OrlixCore_CANMessage message{};
  message.messageID = id;
  return message;
}

// Takes everything queued, oldest first, without waiting.
std::vector<uint32_t> drain(queue<OrlixCore_CANMessage>& q) {
  std::vector<uint32_t> ids;
  OrlixCore_CANMessage out{};
  while (q.pop(out, 0) == 0) ids.push_back(out.messageID);
  return ids;
}

// A take on a thread of its own; the queue must outlive it.
using Take = orlix::test::BlockingCall<int32_t>;

// ---------------------------------------------------------------------------
// Pushes

struct DropCase {
  size_t capacity;
  uint32_t pushes;
};

void PrintTo(const DropCase& c, std::ostream* os) {
  *os << "capacity" << c.capacity << "_pushes" << c.pushes;
}

class QueueDropOldest : public ::testing::TestWithParam<DropCase> {};

// Records 1..pushes go in; the queue keeps at most capacity + 1, the newest.
TEST_P(QueueDropOldest, KeepsTheNewestCapacityPlusOne) {
  const auto [capacity, pushes] = GetParam();
  queue<OrlixCore_CANMessage> q(capacity);
  for (uint32_t id = 1; id <= pushes; ++id) {
    EXPECT_EQ(q.overpush(record(id)), id <= capacity + 1) << "push " << id;
  }
  const uint32_t kept = std::min<uint32_t>(pushes, static_cast<uint32_t>(capacity) + 1);
  std::vector<uint32_t> expected;
  for (uint32_t id = pushes - kept + 1; id <= pushes; ++id) expected.push_back(id);
  EXPECT_EQ(drain(q), expected);
}

INSTANTIATE_TEST_SUITE_P(Capacities, QueueDropOldest,
                         ::testing::Values(DropCase{96, 200},  // host queue: 104th..200th stay
                                           DropCase{20, 21},   // response queue just full
                                           DropCase{20, 22},   // first record dropped
                                           DropCase{0, 3}));

TEST(Queue, BlockpopTakesTheOldestAfterOverflow) {
  queue<OrlixCore_CANMessage> q(96);
  for (uint32_t id = 1; id <= 200; ++id) q.overpush(record(id));
  OrlixCore_CANMessage out{};
  ASSERT_EQ(q.blockpop(out), 0);
  EXPECT_EQ(out.messageID, 104u);
}

TEST(Queue, RecordsAreCopiedWhole) {
  queue<OrlixCore_CANMessage> q(4);
  OrlixCore_CANMessage in{0x0A0E1234, 0, 8, {0, 0}, 0x80000001ULL, {1, 2, 3, 4, 5, 6, 7, 8}};
  q.overpush(in);
  in.data[0] = 99;  // the queue holds its own copy
  OrlixCore_CANMessage out{};
  ASSERT_EQ(q.blockpop(out), 0);
  EXPECT_EQ(out.messageID, 0x0A0E1234u);
  EXPECT_EQ(out.dataSize, 8);
  EXPECT_EQ(out.timestamp, 0x80000001ULL);
  EXPECT_EQ(out.data[0], 1);
  EXPECT_EQ(out.data[7], 8);
}

// ---------------------------------------------------------------------------
// Takes

class QueuePopTimeout : public ::testing::TestWithParam<int32_t> {};

TEST_P(QueuePopTimeout, NeverSleepsWithoutATimeOut) {
  queue<OrlixCore_CANMessage> q(20);
  OrlixCore_CANMessage out{};
  const auto start = Clock::now();
  EXPECT_EQ(q.pop(out, GetParam()), -2);
  EXPECT_LT(Clock::now() - start, 5s);
}

INSTANTIATE_TEST_SUITE_P(ZeroOrLess, QueuePopTimeout, ::testing::Values(0, -1, INT32_MIN));

TEST(Queue, PopTimesOutOnAnEmptyQueueNoEarlierThanAsked) {
  queue<OrlixCore_CANMessage> q(20);
  OrlixCore_CANMessage out{};
  const auto start = Clock::now();
  EXPECT_EQ(q.pop(out, 100), -2);
  EXPECT_GE(Clock::now() - start, 100ms);
}

TEST(Queue, PushDuringATimedWaitIsReturned) {
  queue<OrlixCore_CANMessage> q(20);
  OrlixCore_CANMessage out{};
  Take take([&] { return q.pop(out, kLongWaitMs); });
  EXPECT_TRUE(take.waitUntilBlocked());
  q.overpush(record(7));
  ASSERT_EQ(take.waitFor(kLongWait / 2), std::future_status::ready) << "pop missed the push";
  EXPECT_EQ(take.get(), 0);
  EXPECT_EQ(out.messageID, 7u);
}

TEST(Queue, BlockpopWaitsForAPush) {
  queue<OrlixCore_CANMessage> q(20);
  OrlixCore_CANMessage out{};
  Take take([&] { return q.blockpop(out); });
  EXPECT_TRUE(take.waitUntilBlocked());
  q.overpush(record(5));
  ASSERT_EQ(take.waitFor(kLongWait), std::future_status::ready);
  EXPECT_EQ(take.get(), 0);
  EXPECT_EQ(out.messageID, 5u);
}

TEST(Queue, BlockpopMultipleTakesWhatIsQueuedWithoutWaitingForMore) {
  queue<OrlixCore_CANMessage> q(20);
  q.overpush(record(1));
  q.overpush(record(2));
  OrlixCore_CANMessage out[5]{};
  size_t taken = 99;
  EXPECT_EQ(q.blockpop_multiple(out, 5, taken), 0);
  ASSERT_EQ(taken, 2u);
  EXPECT_EQ(out[0].messageID, 1u);
  EXPECT_EQ(out[1].messageID, 2u);
  EXPECT_TRUE(drain(q).empty());
}

TEST(Queue, BlockpopMultipleStopsAtN) {
  queue<OrlixCore_CANMessage> q(20);
  for (uint32_t id = 1; id <= 4; ++id) q.overpush(record(id));
  OrlixCore_CANMessage out[2]{};
  size_t taken = 0;
  EXPECT_EQ(q.blockpop_multiple(out, 2, taken), 0);
  ASSERT_EQ(taken, 2u);
  EXPECT_EQ(out[1].messageID, 2u);
  EXPECT_EQ(drain(q), (std::vector<uint32_t>{3, 4}));
}

// With n 0 the take still waits for a record, then leaves it queued.
TEST(Queue, BlockpopMultipleOfNoneWaitsButTakesNothing) {
  queue<OrlixCore_CANMessage> q(20);
  size_t taken = 99;
  Take take([&] { return q.blockpop_multiple(nullptr, 0, taken); });
  EXPECT_TRUE(take.waitUntilBlocked());
  q.overpush(record(3));
  ASSERT_EQ(take.waitFor(kLongWait), std::future_status::ready);
  EXPECT_EQ(take.get(), 0);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(drain(q), (std::vector<uint32_t>{3}));
}

// ---------------------------------------------------------------------------
// Interrupt, reset and clear

struct TakeCase {
  const char* name;
  std::function<int32_t(queue<OrlixCore_CANMessage>&)> take;
};

void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }

const TakeCase kTakes[] = {
    {"blockpop",
     [](queue<OrlixCore_CANMessage>& q) {
       OrlixCore_CANMessage out{};
       return q.blockpop(out);
     }},
    {"blockpop_multiple",
     [](queue<OrlixCore_CANMessage>& q) {
       OrlixCore_CANMessage out[4]{};
       size_t taken = 99;
       const int32_t result = q.blockpop_multiple(out, 4, taken);
       EXPECT_EQ(taken, 0u);
       return result;
     }},
    {"pop",
     [](queue<OrlixCore_CANMessage>& q) {
       OrlixCore_CANMessage out{};
       return q.pop(out, kLongWaitMs);
     }},
};

class QueueInterrupt : public ::testing::TestWithParam<TakeCase> {};

TEST_P(QueueInterrupt, ReleasesEveryWaiter) {
  queue<OrlixCore_CANMessage> q(20);
  std::deque<Take> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { return GetParam().take(q); });
  for (auto& waiter : waiters) EXPECT_TRUE(waiter.waitUntilBlocked());
  q.interrupt();
  for (auto& waiter : waiters) {
    ASSERT_EQ(waiter.waitFor(kLongWait / 2), std::future_status::ready) << "waiter not released";
    EXPECT_EQ(waiter.get(), -1);
  }
}

// Records pushed after an interrupt are kept, yet every take fails at once.
TEST_P(QueueInterrupt, LaterTakesFailEvenWithRecordsQueued) {
  queue<OrlixCore_CANMessage> q(20);
  q.interrupt();
  q.overpush(record(1));
  EXPECT_EQ(GetParam().take(q), -1);
}

INSTANTIATE_TEST_SUITE_P(Takes, QueueInterrupt, ::testing::ValuesIn(kTakes));

TEST(Queue, ResetEmptiesAnInterruptedQueueAndWaitsBlockAgain) {
  queue<OrlixCore_CANMessage> q(20);
  q.overpush(record(1));
  q.interrupt();
  q.reset();
  OrlixCore_CANMessage out{};
  EXPECT_EQ(q.pop(out, 30), -2) << "still interrupted, or the record survived";
  q.overpush(record(2));
  EXPECT_EQ(q.blockpop(out), 0);
  EXPECT_EQ(out.messageID, 2u);
}

TEST(Queue, ClearEmptiesButKeepsTheInterrupt) {
  queue<OrlixCore_CANMessage> q(20);
  q.overpush(record(1));
  q.clear();
  EXPECT_TRUE(drain(q).empty());

  q.interrupt();
  q.clear();
  OrlixCore_CANMessage out{};
  EXPECT_EQ(q.pop(out, 0), -1);
}

// ---------------------------------------------------------------------------
// Several threads

// Every record pushed by several producers reaches exactly one of several takers.
TEST(Queue, EachRecordGoesToExactlyOneTaker) {
  constexpr uint32_t kProducers = 3;
  constexpr uint32_t kPerProducer = 2000;
  queue<OrlixCore_CANMessage> q(kProducers * kPerProducer);  // large enough to drop nothing

  std::vector<std::future<std::vector<uint32_t>>> takers;
  for (int i = 0; i < 3; ++i) {
    takers.push_back(std::async(std::launch::async, [&q, i] {
      std::vector<uint32_t> ids;
      OrlixCore_CANMessage out[8];
      size_t taken = 0;
      while (q.blockpop_multiple(out, i == 0 ? 8 : 1, taken) == 0) {
        for (size_t k = 0; k < taken; ++k) ids.push_back(out[k].messageID);
      }
      return ids;
    }));
  }
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (uint32_t k = 0; k < kPerProducer; ++k) q.overpush(record(p * kPerProducer + k));
    });
  }
  for (auto& producer : producers) producer.join();
  // Whatever the takers have not reached yet is taken here, then they are released.
  OrlixCore_CANMessage leftover{};
  std::vector<uint32_t> stolen;
  while (q.pop(leftover, 0) == 0) stolen.push_back(leftover.messageID);
  q.interrupt();

  std::multiset<uint32_t> seen(stolen.begin(), stolen.end());
  for (auto& taker : takers) {
    const auto ids = taker.get();
    seen.insert(ids.begin(), ids.end());
  }
  ASSERT_EQ(seen.size(), kProducers * kPerProducer);
  EXPECT_EQ(std::set<uint32_t>(seen.begin(), seen.end()).size(), seen.size()) << "a record taken twice";
}

}  // namespace
