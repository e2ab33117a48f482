#include "LibraryOutput.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fdopen _fdopen
#else
#include <unistd.h>
#endif

namespace orlix::sim {

namespace {

[[noreturn]] void fail(const char* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

void makePipe(int fds[2]) {
#ifdef _WIN32
  if (_pipe(fds, 65536, _O_BINARY) != 0) fail("_pipe");
#else
  if (pipe(fds) != 0) fail("pipe");
#endif
}

long readSome(int fd, char* buffer, unsigned size) {
#ifdef _WIN32
  return _read(fd, buffer, size);
#else
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
#endif
}

// fd takes over the place of target (1 or 2); its own number is closed.
void moveOnto(int fd, int target) {
  if (dup2(fd, target) < 0) fail("dup2");
  close(fd);
}

}  // namespace

LibraryOutput::LibraryOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
  savedOut_ = dup(1);
  savedErr_ = dup(2);
  if (savedOut_ < 0 || savedErr_ < 0) fail("dup");
  terminalOut_ = fdopen(dup(savedOut_), "w");
  terminalErr_ = fdopen(dup(savedErr_), "w");
  if (terminalOut_ == nullptr || terminalErr_ == nullptr) fail("fdopen");
  // A status line reaches a pipe or a log file as it is printed.
  std::setvbuf(terminalOut_, nullptr, _IOLBF, 1024);
  std::setvbuf(terminalErr_, nullptr, _IONBF, 0);
  int out[2];
  int err[2];
  makePipe(out);
  makePipe(err);
  moveOnto(out[1], 1);
  moveOnto(err[1], 2);
  // The library flushes after each line; so does this process's own stdout.
  std::setvbuf(stdout, nullptr, _IOLBF, 1024);
  pipeOut_ = out[0];
  pipeErr_ = err[0];
}

void LibraryOutput::readLines(LineHandler handler) {
  handler_ = std::move(handler);
  outReader_ = std::thread([this] { read(pipeOut_, Stream::Out); });
  errReader_ = std::thread([this] { read(pipeErr_, Stream::Err); });
}

LibraryOutput::~LibraryOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
  // Putting the terminal back in place closes the pipes' last write ends: the
  // readers take what is left and end.
  dup2(savedOut_, 1);
  dup2(savedErr_, 2);
  if (outReader_.joinable()) {
    outReader_.join();
    errReader_.join();
  } else {
    close(pipeOut_);
    close(pipeErr_);
  }
  close(savedOut_);
  close(savedErr_);
  std::fclose(terminalOut_);
  std::fclose(terminalErr_);
}

void LibraryOutput::read(int fd, Stream stream) {
  std::string pending;
  char buffer[4096];
  long n;
  while ((n = readSome(fd, buffer, sizeof buffer)) > 0) {
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      handler_(stream, pending.substr(start, end - start));
    }
    pending.erase(0, start);
  }
  // A last line without its line end is a line too.
  if (!pending.empty()) handler_(stream, pending);
  close(fd);
}

}  // namespace orlix::sim
