#pragma once
// Shared ground of the end-to-end update tests: the running library, a
// simulated version-2 device, updates started and watched over HTTP, what the
// device received and the lines the update printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedOutput.h"
#include "SendRecorder.h"
#include "StartedLibrary.h"
#include "TestImage.h"
#include "UpdateClient.h"
#include "WireProtocol.h"

namespace orlix::test::v2 {

using Bytes = std::vector<uint8_t>;

// Device type 10, device number 5.
constexpr uint32_t kCanId = 0x0A0E0005;
constexpr uint32_t kCommandId = orlix::wire::commandIdOf(kCanId);
constexpr uint32_t kDataId = orlix::wire::dataIdOf(kCanId);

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

// The library started for each test case.
using V2Update = StartedLibrary;

}  // namespace orlix::test::v2
