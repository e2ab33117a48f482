#pragma once
// Reading the image file to send.
#include <cstddef>
#include <string>

namespace orlix::flash {

// The library takes request bodies, and so images, up to 1 MiB.
constexpr size_t kMaxImageSize = 1048576;

// The whole file. Throws UsageError when it cannot be read, is empty, or is
// larger than kMaxImageSize; a larger file is not read to its end.
std::string readImage(const std::string& path);

}  // namespace orlix::flash
