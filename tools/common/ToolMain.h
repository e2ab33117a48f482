#pragma once
// What main() does around the work of every tool: status lines reach a pipe
// as they are printed, --help prints the help, a usage error exits 2 with a
// hint, any other failure exits 1, and every message starts with the
// program's name. The stop signals are taken before any thread starts.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>

#include "ExitStatus.h"
#include "StopSignals.h"
#include "UsageError.h"

namespace orlix::tools {

// parse(argc, argv) gives the options (with a help flag) or throws UsageError;
// run(options, signals) does the work and gives the exit status.
template <typename Parse, typename Run>
int toolMain(const char* program, const std::string& help, int argc, char* argv[], Parse parse,
             Run run) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    const auto options = parse(argc, argv);
    if (options.help) {
      fmt::print("{}", help);
      return kExitSuccess;
    }
    StopSignals signals;
    return run(options, signals);
  } catch (const UsageError& e) {
    fmt::print(stderr, "{}: {}\nTry '{} --help' for more information.\n", program, e.what(),
               program);
    return kExitUsage;
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}: {}\n", program, e.what());
    return kExitFailure;
  }
}

}  // namespace orlix::tools
