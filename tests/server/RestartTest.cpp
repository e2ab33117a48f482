// A stopped library starts again fully working, as often as the host likes.
#include <sched.h>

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

// The stop may come before the network thread has even begun. The library's
// threads inherit this thread's CPU affinity; sharing one CPU, they may run in
// an order other than the one they were started in.
TEST(Restart, StopRightAfterStartEndsEveryTime) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t oneCpu;
  CPU_ZERO(&oneCpu);
  CPU_SET(sched_getcpu(), &oneCpu);
  ASSERT_EQ(sched_setaffinity(0, sizeof oneCpu, &oneCpu), 0);

  SimCAN_Reset();
  for (int cycle = 1; cycle <= 200; ++cycle) {
    SCOPED_TRACE("start " + std::to_string(cycle));
    ASSERT_EQ(OrlixCore_InitServer(), 0);
    ASSERT_EQ(stopLibrary(), 0);
  }
  sched_setaffinity(0, sizeof before, &before);
}

}  // namespace
}  // namespace orlix::test
