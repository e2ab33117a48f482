#pragma once
/*
 * Robot HAL: thread priorities.
 */
#include <stdint.h>

#include "hal/Types.h"

#define ORLIX_OWN_HAL_HEADERS 1 /* this project's header, not the platform's: see hal/Types.h */

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Sets the calling thread's priority. realTime: true for the real-time class;
 * priority: 1 (lowest) to 99 (highest) in the real-time class. Returns true on
 * success; on failure writes a negative code to *status. The simulated
 * backend changes nothing and returns true.
 */
HAL_Bool HAL_SetCurrentThreadPriority(HAL_Bool realTime, int32_t priority, int32_t* status);

#ifdef __cplusplus
}  // extern "C"
#endif
