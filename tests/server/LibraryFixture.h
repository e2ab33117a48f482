#pragma once
// Shared by the bridge-server tests: starting and stopping the library, frames
// arriving from the simulated bus, and what the host and the clients see.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "OrlixCore.h"
#include "RawConnection.h"
#include "WsClient.h"
#include "hal/SimCAN.h"

namespace orlix::test {

using namespace std::chrono_literals;

// Ids of manufacturer 14, the only frames the library reads.
constexpr uint32_t kFrameId = 0x020E0401;
constexpr uint32_t kProbeId = 0x020E0402;
constexpr uint32_t kMarkerId = 0x020E0403;

inline void injectFrame(uint32_t id, const std::vector<uint8_t>& data = {}, uint32_t timestamp = 0) {
  SimCAN_Inject(id, data.data(), static_cast<uint8_t>(data.size()), timestamp);
}

// The id field of a frame mirror message (bytes 4-7, little-endian).
inline uint32_t mirroredId(const WsClient::Bytes& message) {
  if (message.size() < 8) return 0;
  return static_cast<uint32_t>(message[4]) | static_cast<uint32_t>(message[5]) << 8 |
         static_cast<uint32_t>(message[6]) << 16 | static_cast<uint32_t>(message[7]) << 24;
}

inline bool receives(WsClient& client, uint32_t id, std::chrono::milliseconds timeout = 10s) {
  return client.waitForMessage([id](const WsClient::Bytes& m) { return mirroredId(m) == id; },
                               timeout);
}

// A client is mirrored to once the command worker has added it, which may be
// a little after its handshake finished: probe frames go out until every
// client has one. The clients' kept messages are cleared afterwards.
inline bool awaitMirroring(std::initializer_list<WsClient*> clients, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (WsClient* client : clients) {
    while (!receives(*client, kProbeId, 20ms)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      injectFrame(kProbeId);
    }
  }
  for (WsClient* client : clients) client->takeMessages();
  return true;
}

// Whether the host takes a frame with this id within the time-out. The taking
// thread outlives a time-out until the library stops.
inline bool hostReceives(uint32_t id, std::chrono::milliseconds timeout = 10s) {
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

// OrlixCore_InitServer returns once the bus reader runs; the network thread
// may take a moment longer to listen.
inline bool awaitListening(std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!RawConnection().connected()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// OrlixCore_StopServer's result. A stop that never returns ends the test
// program with a failure: its threads could not be cleaned up anyway.
inline int32_t stopLibrary(std::chrono::seconds timeout = 60s) {
  auto stopped = std::make_shared<std::promise<int32_t>>();
  auto result = stopped->get_future();
  std::thread([stopped] { stopped->set_value(OrlixCore_StopServer()); }).detach();
  if (result.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "OrlixCore_StopServer did not return within " << timeout.count() << " s";
    std::_Exit(1);
  }
  return result.get();
}

// A test with the library started on a clean simulated bus.
class StartedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    SimCAN_Reset();
    ASSERT_EQ(OrlixCore_InitServer(), 0);
    ASSERT_TRUE(awaitListening());
  }
  void TearDown() override { stopLibrary(); }
};

}  // namespace orlix::test
