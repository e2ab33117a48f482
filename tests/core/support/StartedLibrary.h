#pragma once
// Test fixture: the library started on the simulated bus for one test case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "OrlixCore.h"
#include "hal/SimCAN.h"

namespace orlix::test {

// Frames of manufacturer 14, the only ones the library reads.
constexpr uint32_t kManufacturer14 = 0x000E0000;

// Puts a frame on the simulated bus, as a device would.
inline void inject(uint32_t id, const uint8_t* data = nullptr, uint8_t size = 0,
                   uint32_t timeStamp = 0) {
  SimCAN_Inject(id, data, size, timeStamp);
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

class StartedLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OrlixCore_InitServer(), 0); }
  void TearDown() override { OrlixCore_StopServer(); }
};

}  // namespace orlix::test
