#pragma once
/*
 * Robot HAL of WPILib's 2027 line: thread priorities.
 */

// The project's own picture of the header, not WPILib's (HalHeaderOrigin2027.cpp).
#define ORLIX_OWN_HAL_HEADERS 1
#include <stdint.h>

#include "wpi/hal/Types.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Sets the calling thread's priority: 0 is the normal (not real-time) class,
 * 1 (lowest) to 99 (highest) the real-time class. Returns 0 on success, else
 * a negative code.
 */
HAL_Status HAL_SetCurrentThreadPriority(int32_t priority);

#ifdef __cplusplus
}  // extern "C"
#endif
