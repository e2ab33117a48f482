#pragma once
// A command line a tool cannot use; what() tells the user why. The tool exits
// with kExitUsage (ExitStatus.h) and a hint to its --help.
#include <stdexcept>

namespace orlix::tools {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace orlix::tools
