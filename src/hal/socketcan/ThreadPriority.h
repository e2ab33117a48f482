#pragma once
// The scheduling class and priority of the calling thread, as both HAL lines
// ask for them.
#include <cstdint>

namespace orlix::socketcan {

// realTime: SCHED_FIFO at priority (held within the range Linux allows);
// otherwise the normal class. Returns 0 or the errno of the refusal (without
// CAP_SYS_NICE or an rtprio limit the thread keeps its priority).
int setCurrentThreadPriority(bool realTime, int32_t priority);

}  // namespace orlix::socketcan
