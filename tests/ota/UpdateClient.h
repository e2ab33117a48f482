#pragma once
// Test helper: drives firmware updates through the library's HTTP interface.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "HttpClient.h"

namespace orlix::test {

// Session states as the status record numbers them.
enum UpdateState : unsigned { kIdle = 0, kRunning = 1, kFailed = 2, kAborted = 3, kSucceeded = 4 };

struct UpdateStatus {
  unsigned state = ~0u;  // stays ~0u when the body could not be read
  unsigned written = 0;
  double pctProgress = 0;
  double speed = 0;
};

// The library starts listening on its own thread after OrlixCore_InitServer
// returns; waits until the port answers, for at most limit.
inline bool waitForHttp(std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (http("GET", "/").status == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::string updatePath(uint32_t id, const char* verb) {
  return "/ota/0/" + std::to_string(id) + verb;
}

inline HttpReply startUpdate(uint32_t id, const std::string& image) {
  return http("POST", updatePath(id, "/start"), image);
}

inline HttpReply abortUpdate(uint32_t id) { return http("POST", updatePath(id, "/abort")); }

inline UpdateStatus updateStatus(uint32_t id) {
  const std::string body = http("GET", updatePath(id, "/status")).body;
  UpdateStatus status;
  std::sscanf(body.c_str(),
              "{\"state\": %u, \"written\": %u, \"pctProgress\": %lf, \"speed\": %lf}",
              &status.state, &status.written, &status.pctProgress, &status.speed);
  return status;
}

// Polls until the update is no longer running, for at most limit.
inline UpdateStatus waitForUpdateEnd(uint32_t id,
                                     std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  UpdateStatus status = updateStatus(id);
  while (status.state == kRunning && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = updateStatus(id);
  }
  return status;
}

}  // namespace orlix::test
