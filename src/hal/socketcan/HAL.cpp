#include "hal/HAL.h"

#include <pthread.h>
#include <sched.h>

#include "SocketCanBus.h"

extern "C" {

HAL_Bool HAL_Initialize(int32_t /*timeout*/, int32_t /*mode*/) {
  // A missing or down interface is reported on standard error; the stream
  // session the library opens next fails until the interface is there.
  return orlix::socketcan::SocketCanBus::instance().start() ? 1 : 0;
}

HAL_Bool HAL_SetCurrentThreadPriority(HAL_Bool realTime, int32_t priority, int32_t* status) {
  sched_param param{};
  int policy = SCHED_OTHER;
  if (realTime) {
    policy = SCHED_FIFO;
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    param.sched_priority = priority < lowest ? lowest : priority > highest ? highest : priority;
  }
  // Without the right to the real-time class (no CAP_SYS_NICE, no rtprio
  // limit) the thread keeps its priority and the caller learns why.
  const int error = pthread_setschedparam(pthread_self(), policy, &param);
  if (error != 0) {
    if (status != nullptr) *status = -error;
    return 0;
  }
  return 1;
}

}  // extern "C"
