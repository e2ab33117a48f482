#pragma once
// Test helper: drives firmware updates through the library's HTTP interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "HttpClient.h"
#include "WireProtocol.h"

namespace orlix::test {

// Session states as the status record numbers them.
enum UpdateState : int {
  kIdle = static_cast<int>(wire::UpdateState::Idle),
  kRunning = static_cast<int>(wire::UpdateState::Running),
  kFailed = static_cast<int>(wire::UpdateState::Failed),
  kAborted = static_cast<int>(wire::UpdateState::Aborted),
  kSucceeded = static_cast<int>(wire::UpdateState::Succeeded),
};

struct UpdateStatus {
  int state = -1;  // stays -1 when the body could not be read
  uint64_t written = 0;
  double pctProgress = 0;
  double speed = 0;
};

// The session of a device on bus 0.
inline std::string updatePath(uint32_t id, const char* verb) { return wire::updatePath(0, id, verb); }

inline HttpReply startUpdate(uint32_t id, const std::string& image) {
  return http("POST", updatePath(id, wire::kStartVerb), image);
}

inline HttpReply abortUpdate(uint32_t id) { return http("POST", updatePath(id, wire::kAbortVerb)); }

inline UpdateStatus updateStatus(uint32_t id) {
  const auto record = wire::parseStatus(http("GET", updatePath(id, wire::kStatusVerb)).body);
  if (!record) return UpdateStatus{};
  return UpdateStatus{static_cast<int>(record->state), record->written, record->pctProgress,
                      record->speed};
}

// Polls until the update has ended (failed, aborted or succeeded), for at
// most limit; returns the last status read.
inline UpdateStatus waitForUpdateEnd(uint32_t id,
                                     std::chrono::seconds limit = std::chrono::seconds(90)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  UpdateStatus status = updateStatus(id);
  while (status.state < kFailed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = updateStatus(id);
  }
  return status;
}

// Starts an update, which the library must accept, and waits for its end.
inline UpdateStatus runUpdate(uint32_t id, const std::string& image) {
  EXPECT_EQ(startUpdate(id, image).body, ":3c");
  return waitForUpdateEnd(id);
}

}  // namespace orlix::test
