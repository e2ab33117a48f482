#pragma once
// What the simulator makes of the library's lines: every line goes to the log
// file when there is one; on the terminal, progress lines fold into the status
// line unless verbose, an update's end shows as one line naming its device, and
// the other lines pass through. Lines are held back until the start is
// settled, so that a start without the network bridge ends in one clear line.
//
// Threads: line() is called by LibraryOutput's two readers; statusText() and
// the start calls by the main thread. One mutex guards everything here and is
// held while a line is written out.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LibraryOutput.h"
#include "UpdateTracker.h"

namespace orlix::sim {

class LibraryView {
 public:
  struct Settings {
    std::FILE* out;  // the terminal's standard output
    std::FILE* err;  // and standard error
    bool verbose = false;
    std::string logPath;  // empty: no log file
    UpdateTracker::CompletedUpdates completedUpdates;  // what the simulated devices show
  };
  // Throws std::runtime_error when the log file cannot be opened.
  explicit LibraryView(const Settings& settings);

  void line(Stream stream, const std::string& text);

  // How the library's start went, as its start line tells.
  struct Start {
    bool serving = false;
    std::string listenError;  // why the bridge did not start
  };
  // Waits for the start line; nothing when none came within timeout.
  std::optional<Start> waitForStart(std::chrono::seconds timeout);
  // Shows the lines held back and lets the next lines through. Until then
  // they are held, and dropped at the end (the log keeps them).
  void releaseHeld();

  // The running updates, for the status line; empty when none runs. Prints
  // the ends of updates that the devices have shown since.
  std::string statusText();

 private:
  void show(Stream stream, const std::string& text);
  void readStart(const std::string& text);

  Settings settings_;
  std::ofstream log_;
  std::mutex mutex_;
  std::condition_variable started_;
  std::optional<Start> start_;
  bool holding_ = true;
  std::vector<std::pair<Stream, std::string>> held_;
  UpdateTracker tracker_;
};

}  // namespace orlix::sim
