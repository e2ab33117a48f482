#pragma once
// Shared ground of the end-to-end update tests: the running library, a
// simulated version-2 device, updates started and watched over HTTP, and the
// lines the update printed.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "OrlixCore.h"
#include "SendRecorder.h"

namespace orlix::test::v2 {

using Bytes = std::vector<uint8_t>;

// Device type 10, device number 5.
constexpr uint32_t kCanId = 0x0A0E0005;
constexpr uint32_t kCommandId = kCanId | 0x280;
constexpr uint32_t kDataId = kCanId | 0x200;

struct Status {
  int state = -1;
  uint64_t written = 0;
  double pctProgress = 0;
};

inline std::string sessionPath(const std::string& verb) {
  return "/ota/0/" + std::to_string(kCanId) + "/" + verb;
}

inline Status status() {
  const std::string body = http("GET", sessionPath("status")).body;
  Status parsed;
  std::smatch match;
  if (std::regex_search(body, match, std::regex(R"("state": (\d+))"))) parsed.state = std::stoi(match[1]);
  if (std::regex_search(body, match, std::regex(R"("written": (\d+))"))) parsed.written = std::stoull(match[1]);
  if (std::regex_search(body, match, std::regex(R"("pctProgress": ([0-9.e+-]+))"))) {
    parsed.pctProgress = std::stod(match[1]);
  }
  return parsed;
}

inline void startUpdate(const std::string& image) {
  EXPECT_EQ(http("POST", sessionPath("start"), image).body, ":3c");
}

// Waits, generously, until the update has left state Running (1).
inline Status waitForEnd() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  Status current = status();
  while (current.state == 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    current = status();
  }
  return current;
}

inline Status runUpdate(const std::string& image) {
  startUpdate(image);
  return waitForEnd();
}

// Bytes that differ from frame to frame, so that misplaced data shows.
inline std::string imageOf(size_t size) {
  std::string image(size, '\0');
  uint32_t state = 0x2545F491;
  for (auto& byte : image) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return image;
}

// The device keeps whole data frames: the image with the zeros that fill its last frame.
inline std::string padToFrames(std::string image) {
  image.resize((image.size() + 7) / 8 * 8, '\0');
  return image;
}

// Whether the device holds exactly the image, told by size and first
// difference rather than by a dump of both.
inline testing::AssertionResult holdsImage(const std::string& held, const std::string& image) {
  const std::string expected = padToFrames(image);
  if (held == expected) return testing::AssertionSuccess();
  size_t same = 0;
  while (same < held.size() && same < expected.size() && held[same] == expected[same]) ++same;
  return testing::AssertionFailure() << "the device holds " << held.size() << " bytes, expected "
                                     << expected.size() << "; first difference at byte " << same;
}

// Frames sent to one CAN id, in order. Repeats of a frame right after itself
// are folded into one: a reply that is slow to arrive makes the library ask
// again, which is no difference to these tests.
inline std::vector<Bytes> framesTo(const SendRecorder& recorder, uint32_t id) {
  std::vector<Bytes> frames;
  for (const auto& frame : recorder.frames()) {
    if (frame.id != id) continue;
    if (frames.empty() || frames.back() != frame.data) frames.push_back(frame.data);
  }
  return frames;
}

inline size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// What was printed on the two standard streams while it lived.
class Transcript {
 public:
  Transcript() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~Transcript() { take(); }
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // Ends the capture; later calls return the same text.
  void take() {
    if (taken_) return;
    taken_ = true;
    err = testing::internal::GetCapturedStderr();
    out = testing::internal::GetCapturedStdout();
  }

  std::string out;
  std::string err;

 private:
  bool taken_ = false;
};

class V2Update : public testing::Test {
 protected:
  // The start returns once the bus is read; the server may take a moment
  // longer to listen.
  void SetUp() override {
    ASSERT_EQ(OrlixCore_InitServer(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (http("GET", "/").status == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void TearDown() override { OrlixCore_StopServer(); }
};

}  // namespace orlix::test::v2
