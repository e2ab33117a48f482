// A start whose update thread the system refuses: the reply says so, the port
// keeps serving, and a later start updates the device.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "StartedLibrary.h"
#include "TestImage.h"
#include "UpdateClient.h"
#include "simdevices/V2Device.h"

namespace {

std::atomic<bool> refuseThreads{false};

}  // namespace

// Every thread of this program, the library's included, is created here: the
// definition in the program comes before the C library's. While refused, the
// system says it has no resources for another thread, as it does when a
// process has reached its limit.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*body)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (refuseThreads) return EAGAIN;
  return create(thread, attributes, body, argument);
}

namespace orlix::test {
namespace {

constexpr uint32_t kDevice = 0x0A0E0006;

class RefusedThreads {
 public:
  RefusedThreads() { refuseThreads = true; }
  ~RefusedThreads() { refuseThreads = false; }
};

using ThreadRefusal = StartedLibrary;

TEST_F(ThreadRefusal, StartWithoutAThreadAnswers503AndALaterStartUpdates) {
  sim::Attached<sim::V2Device> device(kDevice);
  const std::string image = imageOf(256);
  for (const bool whileRunning : {false, true}) {
    SCOPED_TRACE(whileRunning ? "while an update runs" : "with no update running");
    if (whileRunning) {
      device.silenceFrom(sim::V2Device::Command::Version);
      ASSERT_EQ(startUpdate(kDevice, image).body, ":3c");
    }
    HttpReply refused;
    {
      RefusedThreads refusal;
      refused = startUpdate(kDevice, image);
    }
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("access-control-allow-origin"), "*");
    EXPECT_EQ(refused.header("access-control-allow-methods"), "POST, GET, OPTIONS");
    // The port still serves, and the session runs no update.
    EXPECT_EQ(updateStatus(kDevice).state, kFailed);
  }
  EXPECT_EQ(device.completedUpdates(), 0);
}

TEST_F(ThreadRefusal, AStartAfterARefusalUpdatesTheDevice) {
  sim::Attached<sim::V2Device> device(kDevice);
  const std::string image = imageOf(256);
  {
    RefusedThreads refusal;
    EXPECT_EQ(startUpdate(kDevice, image).status, 503);
  }
  EXPECT_EQ(runUpdate(kDevice, image).state, kSucceeded);
  EXPECT_EQ(device.image(), image);
  EXPECT_EQ(device.completedUpdates(), 1);
}

}  // namespace
}  // namespace orlix::test
