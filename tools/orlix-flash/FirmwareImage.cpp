#include "FirmwareImage.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "UsageError.h"

namespace orlix::flash {

using tools::UsageError;

std::string readImage(const std::string& path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw UsageError(fmt::format("cannot read image '{}': {}", path, std::strerror(errno)));
  // One byte past the limit tells a file that is too large.
  std::string image(kMaxImageSize + 1, '\0');
  const size_t size = std::fread(image.data(), 1, image.size(), file.get());
  if (std::ferror(file.get())) {
    throw UsageError(fmt::format("cannot read image '{}': {}", path, std::strerror(errno)));
  }
  if (size > kMaxImageSize) {
    throw UsageError(fmt::format("image '{}' is larger than {} bytes (1 MiB), the most the library takes",
                                 path, kMaxImageSize));
  }
  if (size == 0) throw UsageError(fmt::format("image '{}' is empty", path));
  image.resize(size);
  return image;
}

}  // namespace orlix::flash
