// Starting and stopping the library: results, messages, the bus reader's
// stream session, waiters at stop, and starting again in the same process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "BlockingCall.h"
#include "CapturedOutput.h"
#include "FrameInjection.h"
#include "HttpClient.h"
#include "OrlixCore.h"
#include "StartedLibrary.h"

namespace {

using namespace std::chrono_literals;
using orlix::test::CapturedOutput;
using orlix::test::inject;
using orlix::test::kManufacturer14;
using orlix::test::waitForBusReader;
// A host thread's wait for frames.
using Wait = orlix::test::BlockingCall<int32_t>;

const std::string kRetryMessage =
    "[OrlixCore] Failed to open stream session, retrying until bus comes online...\n";
const std::string kStartMessage = "[orlix-kestrix] Orlix Kestrix v2024.3.0 has started on port 7244.\n";
const std::string kStopMessage =
    "[orlix-kestrix] Robot code shutting down, Orlix Kestrix has stopped successfully.\n";

// Stops the library when a test ends, whatever it left behind.
class Lifecycle : public ::testing::Test {
 protected:
  void TearDown() override { OrlixCore_StopServer(); }
};

TEST_F(Lifecycle, VersionIs2024_3_0) { EXPECT_EQ(OrlixCore_GetVersion(), 132645632); }

class StartMessages : public Lifecycle, public ::testing::WithParamInterface<int> {};

// While the bus is offline the reader retries every 100 ms and says so once;
// the start message follows only after the session opened.
TEST_P(StartMessages, RetryOnceThenStartAfterTheSessionOpened) {
  const int failedOpens = GetParam();
  SimCAN_FailNextOpens(failedOpens);
  const auto begin = std::chrono::steady_clock::now();
  CapturedOutput output;
  const int32_t started = OrlixCore_InitServer();
  const std::string printed = output.take().err;
  ASSERT_EQ(started, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, failedOpens * 100ms);
  EXPECT_EQ(SimCAN_OpenSessionCount(), 1) << "returned before the session opened";
  EXPECT_EQ(printed, (failedOpens > 0 ? kRetryMessage : "") + kStartMessage);
}

INSTANTIATE_TEST_SUITE_P(FailedOpens, StartMessages, ::testing::Values(0, 1, 4));

TEST_F(Lifecycle, SecondStartIsRefusedAndStartsNothing) {
  ASSERT_EQ(OrlixCore_InitServer(), 0);
  CapturedOutput output;
  const int32_t second = OrlixCore_InitServer();
  const std::string printed = output.take().err;
  EXPECT_EQ(second, -1);
  EXPECT_EQ(SimCAN_OpenSessionCount(), 1);
  EXPECT_EQ(printed, "");
}

TEST_F(Lifecycle, StopBeforeStartIsRefusedSilently) {
  CapturedOutput output;
  const int32_t stopped = OrlixCore_StopServer();
  const std::string printed = output.take().err;
  EXPECT_EQ(stopped, -1);
  EXPECT_EQ(printed, "");
}

TEST_F(Lifecycle, StopClosesTheReaderSessionAndSaysSo) {
  ASSERT_EQ(OrlixCore_InitServer(), 0);
  CapturedOutput output;
  const int32_t stopped = OrlixCore_StopServer();
  const std::string printed = output.take().err;
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(printed, kStopMessage);
  EXPECT_EQ(SimCAN_OpenSessionCount(), 0);
  EXPECT_EQ(OrlixCore_StopServer(), -1) << "stopped twice";
}

TEST_F(Lifecycle, StopReleasesEveryWaiter) {
  ASSERT_EQ(OrlixCore_InitServer(), 0);
  std::deque<Wait> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([] {
      OrlixCore_CANMessage record{};
      return OrlixCore_WaitForCANMessage(&record);
    });
    waiters.emplace_back([] {
      OrlixCore_CANMessage records[4]{};
      size_t received = 99;
      const int32_t result = OrlixCore_BatchWaitForCANMessages(records, 4, &received);
      EXPECT_EQ(received, 0u);
      return result;
    });
  }
  for (auto& waiter : waiters) EXPECT_TRUE(waiter.waitUntilBlocked());
  ASSERT_EQ(OrlixCore_StopServer(), 0);
  for (auto& waiter : waiters) {
    ASSERT_EQ(waiter.waitFor(30s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), -1);
  }
}

// Records still queued at the stop are not handed out any more.
TEST_F(Lifecycle, WaitsAfterTheStopFailAtOnce) {
  ASSERT_EQ(OrlixCore_InitServer(), 0);
  inject(kManufacturer14 | 1);
  ASSERT_TRUE(waitForBusReader());
  ASSERT_EQ(OrlixCore_StopServer(), 0);

  OrlixCore_CANMessage records[4]{};
  size_t received = 99;
  EXPECT_EQ(OrlixCore_WaitForCANMessage(records), -1);
  EXPECT_EQ(OrlixCore_BatchWaitForCANMessages(records, 4, &received), -1);
  EXPECT_EQ(received, 0u);
}

// The reader finishes its current read and ends; the stop does not hang on a
// busy bus or on a host queue that nobody empties.
TEST_F(Lifecycle, StopWhileFramesFlow) {
  ASSERT_EQ(OrlixCore_InitServer(), 0);
  std::atomic<bool> flowing{true};
  std::thread bus([&] {
    for (uint32_t n = 0; flowing; ++n) {
      inject(kManufacturer14 | (n & 0xFFFF));
      if (n % 16 == 0) std::this_thread::sleep_for(100us);
    }
  });
  std::this_thread::sleep_for(100ms);
  auto stop = std::async(std::launch::async, OrlixCore_StopServer);
  const auto stopped = stop.wait_for(30s);
  flowing = false;
  bus.join();
  ASSERT_EQ(stopped, std::future_status::ready) << "the stop hung";
  EXPECT_EQ(stop.get(), 0);
  EXPECT_EQ(SimCAN_OpenSessionCount(), 0);
}

// A host thread may start waiting before the library has been started.
TEST_F(Lifecycle, WaiterFromBeforeTheStartGetsTheFirstFrame) {
  orlix::test::BlockingCall<uint32_t> waiter([] {
    OrlixCore_CANMessage record{};
    EXPECT_EQ(OrlixCore_WaitForCANMessage(&record), 0);
    return record.messageID;
  });
  EXPECT_TRUE(waiter.waitUntilBlocked());
  ASSERT_EQ(OrlixCore_InitServer(), 0);
  inject(kManufacturer14 | 9);
  ASSERT_EQ(waiter.waitFor(30s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), kManufacturer14 | 9);
}

// Each start after a stop is a fresh library: frames reach the host again,
// records left from before the stop are gone, and the port serves again.
TEST_F(Lifecycle, RestartGivesAWorkingLibraryEachTime) {
  for (uint32_t cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_EQ(OrlixCore_InitServer(), 0);
    EXPECT_EQ(SimCAN_OpenSessionCount(), 1);
    inject(kManufacturer14 | cycle);
    OrlixCore_CANMessage record{};
    ASSERT_EQ(OrlixCore_WaitForCANMessage(&record), 0);
    EXPECT_EQ(record.messageID, kManufacturer14 | cycle);
    EXPECT_EQ(orlix::test::http("GET", "/").status, 200);

    inject(kManufacturer14 | 0x100 | cycle);  // left queued at the stop
    ASSERT_TRUE(waitForBusReader());
    ASSERT_EQ(OrlixCore_StopServer(), 0);
    EXPECT_EQ(SimCAN_OpenSessionCount(), 0);
  }
}

}  // namespace
