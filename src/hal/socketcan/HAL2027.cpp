// The 2027 line's start-up and thread calls of the SocketCAN backend.
#include "BusTable.h"
#include "ThreadPriority.h"
#include "wpi/hal/HAL.h"

extern "C" {

HAL_Bool HAL_Initialize(void) {
  // Opens bus 0, the bus the library uses; the other buses open on their
  // first use. A missing or down interface is reported on standard error.
  return orlix::socketcan::BusTable::instance().bus(0)->start() ? 1 : 0;
}

HAL_Status HAL_SetCurrentThreadPriority(int32_t priority) {
  // 0 is the normal class; 1 to 99 are real-time priorities.
  return -orlix::socketcan::setCurrentThreadPriority(priority > 0, priority);
}

}  // extern "C"
