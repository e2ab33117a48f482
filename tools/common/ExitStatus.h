#pragma once
// The exit statuses every tool shares (docs/tools.md, "Conventions of the
// tools"); a tool adds its own above these, as orlix-flash does for a library
// it cannot reach.
namespace orlix::tools {

// The job is done (or a tool that runs until stopped was stopped by Ctrl-C or
// SIGTERM, its normal stop).
constexpr int kExitSuccess = 0;
// The job failed.
constexpr int kExitFailure = 1;
// A bad option or argument; nothing was done.
constexpr int kExitUsage = 2;

// Stopped by a signal: 128 plus its number, as a shell reports it.
constexpr int exitForSignal(int signal) { return 128 + signal; }

}  // namespace orlix::tools
