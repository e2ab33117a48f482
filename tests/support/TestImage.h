#pragma once
// Test helper: a firmware image to send in an update.
#include <cstdint>
#include <string>

namespace orlix::test {

// Deterministic bytes that differ from byte to byte and from frame to frame,
// so that a misplaced or lost byte shows.
inline std::string imageOf(size_t size) {
  std::string image(size, '\0');
  uint32_t state = 0x2545F491;
  for (auto& byte : image) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return image;
}

// A device keeps whole data frames: the image with the zeros that fill its last frame.
inline std::string padToFrames(std::string image) {
  image.resize((image.size() + 7) / 8 * 8, '\0');
  return image;
}

}  // namespace orlix::test
