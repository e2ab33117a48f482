#pragma once
// Test fixture: the library started on a clean simulated bus for one test
// case, and what tests ask of a running library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "OrlixCore.h"
#include "hal/simulation/SimCAN.h"

namespace orlix::test {

// OrlixCore_StopServer's result. A stop that never returns ends the test
// program with a failure: its threads could not be cleaned up anyway.
inline int32_t stopLibrary(std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto stopped = std::make_shared<std::promise<int32_t>>();
  auto result = stopped->get_future();
  std::thread([stopped] { stopped->set_value(OrlixCore_StopServer()); }).detach();
  if (result.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "OrlixCore_StopServer did not return within " << timeout.count() << " s";
    std::_Exit(1);
  }
  return result.get();
}

// Whether the host takes a frame with this id within the time-out. The taking
// thread outlives a time-out until the library stops.
inline bool hostReceives(uint32_t id,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto found = std::make_shared<std::promise<bool>>();
  auto result = found->get_future();
  std::thread([id, found] {
    OrlixCore_CANMessage message{};
    while (OrlixCore_WaitForCANMessage(&message) == 0) {
      if (message.messageID == id) return found->set_value(true);
    }
    found->set_value(false);
  }).detach();
  return result.wait_for(timeout) == std::future_status::ready && result.get();
}

// Waits until the bus reader has handled every frame injected before the call:
// two reads completed after it mean the frames were taken and then pushed on.
inline bool waitForBusReader(std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const uint64_t target = SimCAN_StreamReadCount() + 2;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (SimCAN_StreamReadCount() < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The start returns once the port serves, so a test may use it at once.
class StartedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    SimCAN_Reset();
    ASSERT_EQ(OrlixCore_InitServer(), 0);
  }
  void TearDown() override { stopLibrary(); }
};

}  // namespace orlix::test
