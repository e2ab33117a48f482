// A stopped library starts again fully working, as often as the host likes.
#ifdef _WIN32
// The tests' sockets need winsock2.h, which must come before windows.h.
#include <winsock2.h>
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

#include <string>

#include "Mirroring.h"
#include "SendRecorder.h"

namespace orlix::test {
namespace {

TEST(Restart, EveryStartServesClientsTheBusAndTheHost) {
  SimCAN_Reset();
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE("start " + std::to_string(cycle));
    ASSERT_EQ(OrlixCore_InitServer(), 0);
    WsClient client;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(awaitMirroring({&client}));

    inject(kMarkerId);
    EXPECT_TRUE(receives(client, kMarkerId));
    EXPECT_TRUE(hostReceives(kMarkerId));
    SendRecorder bus;
    ASSERT_TRUE(client.sendBinary({0x01, 0x04, 0x0E, 0x02, 0x42}));
    EXPECT_TRUE(bus.waitFor(1));

    ASSERT_EQ(stopLibrary(), 0);
    ASSERT_TRUE(client.waitForEnd());
    EXPECT_EQ(client.closeCode(), 1001);
  }
}

// Keeps the threads started while it lives on the CPU the calling thread runs on.
class PinnedToOneCpu {
 public:
#ifdef _WIN32
  // Windows threads take the process's affinity, not their creator's.
  PinnedToOneCpu() {
    DWORD_PTR system = 0;
    pinned_ = GetProcessAffinityMask(GetCurrentProcess(), &before_, &system) &&
              SetProcessAffinityMask(GetCurrentProcess(), DWORD_PTR{1} << GetCurrentProcessorNumber());
  }
  ~PinnedToOneCpu() { SetProcessAffinityMask(GetCurrentProcess(), before_); }
#elif defined(__linux__)
  PinnedToOneCpu() {
    cpu_set_t oneCpu;
    CPU_ZERO(&oneCpu);
    CPU_SET(sched_getcpu(), &oneCpu);
    pinned_ = sched_getaffinity(0, sizeof before_, &before_) == 0 &&
              sched_setaffinity(0, sizeof oneCpu, &oneCpu) == 0;
  }
  ~PinnedToOneCpu() { sched_setaffinity(0, sizeof before_, &before_); }
#else
  // macOS cannot pin threads to a CPU; the threads then run where they may.
  PinnedToOneCpu() = default;
#endif
  PinnedToOneCpu(const PinnedToOneCpu&) = delete;
  PinnedToOneCpu& operator=(const PinnedToOneCpu&) = delete;

  bool pinned() const { return pinned_; }

 private:
#ifdef _WIN32
  DWORD_PTR before_ = 0;
#elif defined(__linux__)
  cpu_set_t before_;
#endif
  bool pinned_ = false;
};

// The stop may come before the network thread has even begun. The library's
// threads inherit this thread's CPU affinity; sharing one CPU, they may run in
// an order other than the one they were started in.
TEST(Restart, StopRightAfterStartEndsEveryTime) {
  PinnedToOneCpu oneCpu;
#if defined(_WIN32) || defined(__linux__)
  ASSERT_TRUE(oneCpu.pinned());
#endif

  SimCAN_Reset();
  for (int cycle = 1; cycle <= 200; ++cycle) {
    SCOPED_TRACE("start " + std::to_string(cycle));
    ASSERT_EQ(OrlixCore_InitServer(), 0);
    ASSERT_EQ(stopLibrary(), 0);
  }
}

}  // namespace
}  // namespace orlix::test
