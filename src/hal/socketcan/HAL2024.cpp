// The 2024 line's start-up and thread calls of the SocketCAN backend.
#include "BusTable.h"
#include "ThreadPriority.h"
#include "hal/HAL.h"

extern "C" {

HAL_Bool HAL_Initialize(int32_t /*timeout*/, int32_t /*mode*/) {
  // A missing or down interface is reported on standard error; the stream
  // session the library opens next fails until the interface is there.
  return orlix::socketcan::BusTable::instance().bus(0)->start() ? 1 : 0;
}

HAL_Bool HAL_SetCurrentThreadPriority(HAL_Bool realTime, int32_t priority, int32_t* status) {
  const int error = orlix::socketcan::setCurrentThreadPriority(realTime != 0, priority);
  if (error != 0) {
    if (status != nullptr) *status = -error;
    return 0;
  }
  return 1;
}

}  // extern "C"
