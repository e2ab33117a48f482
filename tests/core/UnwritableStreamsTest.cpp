// The library prints on the standard streams; a stream that cannot be written
// must not take down the library or the host.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "FrameInjection.h"
#include "OrlixCore.h"

namespace {

using orlix::test::inject;
using orlix::test::kManufacturer14;

// Points a standard stream at another file while it lives, at the descriptor
// level, so that everything the library prints follows it.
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

struct StreamCase {
  const char* name;
  const char* path;
  int flags;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class UnwritableStreams : public ::testing::TestWithParam<StreamCase> {};

// Covers every message of a start and a stop: the retry, the start and the stop message.
TEST_P(UnwritableStreams, StartAndStopStillWork) {
  int32_t started = 0;
  int32_t taken = 0;
  int32_t stopped = 0;
  OrlixCore_CANMessage record{};
  {
    StreamRedirect err(stderr, GetParam().path, GetParam().flags);
    StreamRedirect out(stdout, GetParam().path, GetParam().flags);
    SimCAN_FailNextOpens(2);
    started = OrlixCore_InitServer();
    inject(kManufacturer14 | 3);
    taken = OrlixCore_WaitForCANMessage(&record);
    stopped = OrlixCore_StopServer();
  }
  EXPECT_EQ(started, 0);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(record.messageID, kManufacturer14 | 3);
  EXPECT_EQ(stopped, 0);
}

const StreamCase kStreamCases[] = {
#ifdef __linux__
    // Linux only has a device on which every write fails for want of space.
    {"full", "/dev/full", O_WRONLY},
#endif
#ifdef _WIN32
    {"closed", "NUL", O_RDONLY},
#else
    // a descriptor open for reading only: every write fails
    {"closed", "/dev/null", O_RDONLY},
#endif
};

INSTANTIATE_TEST_SUITE_P(Streams, UnwritableStreams, ::testing::ValuesIn(kStreamCases));

}  // namespace
