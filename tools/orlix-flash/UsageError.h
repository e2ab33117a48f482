#pragma once
// A command line orlix-flash cannot use; what() tells the user why.
#include <stdexcept>

namespace orlix::flash {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace orlix::flash
