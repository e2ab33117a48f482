#pragma once
/*
 * Robot HAL: start-up. Every backend (src/hal/<backend>/) implements these
 * headers with the same calls as the robot's HAL.
 */
#include <stdint.h>

#include "hal/Types.h"

#define ORLIX_OWN_HAL_HEADERS 1 /* this project's header, not the platform's: see hal/Types.h */

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Brings up the HAL. timeout: milliseconds to wait for the robot runtime;
 * mode: start-up mode, 0 for the default. Returns true when the HAL is ready.
 * The simulated backend is always ready.
 */
HAL_Bool HAL_Initialize(int32_t timeout, int32_t mode);

#ifdef __cplusplus
}  // extern "C"
#endif
