#pragma once
// A transfer rate as every tool prints it, so that the same rate reads the
// same in every view.
#include <string>

namespace orlix::tools {

// "48.1 KiB/s", or "1.2 MiB/s" from 1 MiB/s on.
std::string rateText(double bytesPerSecond);

}  // namespace orlix::tools
