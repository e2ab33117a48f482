#pragma once
// Takes over the process's standard output and standard error, where the
// library prints its diagnostics, and hands every line printed there to a
// callback; the simulator itself prints to the terminal it started with.
//
// Threads: one reader per stream calls the callback, so the callback must be
// safe to call from two threads at once. The destructor gives the streams back
// and waits until both readers have handed over the last line.
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace orlix::sim {

enum class Stream { Out, Err };

class LibraryOutput {
 public:
  // line comes without its line end.
  using LineHandler = std::function<void(Stream stream, const std::string& line)>;

  // Puts pipes in place of the standard streams; what is printed there waits
  // in them until readLines. Throws std::system_error naming the failing call.
  LibraryOutput();
  // Gives the streams back, once the readers have handed over every line.
  ~LibraryOutput();
  LibraryOutput(const LibraryOutput&) = delete;
  LibraryOutput& operator=(const LibraryOutput&) = delete;

  // Hands every line printed from now on, and those waiting, to handler.
  void readLines(LineHandler handler);

  // The standard output and error the process started with.
  std::FILE* terminalOut() const { return terminalOut_; }
  std::FILE* terminalErr() const { return terminalErr_; }

 private:
  void read(int fd, Stream stream);

  LineHandler handler_;
  int pipeOut_ = -1;  // the read ends
  int pipeErr_ = -1;
  int savedOut_ = -1;
  int savedErr_ = -1;
  std::FILE* terminalOut_ = nullptr;
  std::FILE* terminalErr_ = nullptr;
  std::thread outReader_;
  std::thread errReader_;
};

}  // namespace orlix::sim
