#include "RateText.h"

#include <fmt/format.h>

namespace orlix::tools {

std::string rateText(double bytesPerSecond) {
  if (bytesPerSecond >= 1024.0 * 1024.0) return fmt::format("{:.1f} MiB/s", bytesPerSecond / 1048576.0);
  return fmt::format("{:.1f} KiB/s", bytesPerSecond / 1024.0);
}

}  // namespace orlix::tools
