// The 2024 line's start-up and thread calls of the simulated backend.
#include "hal/HAL.h"

extern "C" {

HAL_Bool HAL_Initialize(int32_t /*timeout*/, int32_t /*mode*/) { return 1; }

HAL_Bool HAL_SetCurrentThreadPriority(HAL_Bool /*realTime*/, int32_t /*priority*/,
                                      int32_t* /*status*/) {
  // A laptop has no real-time class to give; the simulation runs at normal priority.
  return 1;
}

}  // extern "C"
