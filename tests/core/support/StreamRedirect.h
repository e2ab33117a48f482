#pragma once
// Test helper: points a standard stream at another file while it lives, at the
// descriptor level, so that everything the library prints follows it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace orlix::test {

class StreamRedirect {
 public:
  // Writes to stream go to path, opened with flags, until destruction.
  StreamRedirect(std::FILE* stream, const char* path, int flags)
      : stream_(stream), fd_(fileno(stream)), saved_(dup(fd_)) {
    std::fflush(stream_);
    const int target = open(path, flags, 0600);
    dup2(target, fd_);
    close(target);
  }
  ~StreamRedirect() {
    std::fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    std::clearerr(stream_);  // failed writes while redirected must not mark the stream for good
  }
  StreamRedirect(const StreamRedirect&) = delete;
  StreamRedirect& operator=(const StreamRedirect&) = delete;

 private:
  std::FILE* const stream_;
  const int fd_;
  const int saved_;
};

// Collects what is written to a stream while it lives.
class StreamCapture {
 public:
  explicit StreamCapture(std::FILE* stream)
      : path_(makePath()), redirect_(stream, path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC) {}
  ~StreamCapture() { unlink(path_.c_str()); }

  // Everything written so far.
  std::string text() const {
    std::string result;
    if (std::FILE* file = std::fopen(path_.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) result.append(buffer, n);
      std::fclose(file);
    }
    return result;
  }

 private:
  static std::string makePath() {
    char path[] = "/tmp/orlix-capture-XXXXXX";
    close(mkstemp(path));
    return path;
  }

  const std::string path_;
  StreamRedirect redirect_;
};

}  // namespace orlix::test
