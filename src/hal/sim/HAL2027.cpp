// The 2027 line's start-up and thread calls of the simulated backend.
#include "wpi/hal/HAL.h"

extern "C" {

HAL_Bool HAL_Initialize(void) { return 1; }

HAL_Status HAL_SetCurrentThreadPriority(int32_t /*priority*/) {
  // A laptop has no real-time class to give; the simulation runs at normal priority.
  return 0;
}

}  // extern "C"
