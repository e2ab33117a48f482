#include "ThreadPriority.h"

#include <pthread.h>
#include <sched.h>

namespace orlix::socketcan {

int setCurrentThreadPriority(bool realTime, int32_t priority) {
  sched_param param{};
  int policy = SCHED_OTHER;
  if (realTime) {
    policy = SCHED_FIFO;
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    param.sched_priority = priority < lowest ? lowest : priority > highest ? highest : priority;
  }
  return pthread_setschedparam(pthread_self(), policy, &param);
}

}  // namespace orlix::socketcan
