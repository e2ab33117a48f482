#pragma once
/*
 * Robot HAL of WPILib's 2027 line: start-up. Every backend built for this
 * line (src/hal/<backend>/) implements these headers with the same calls as
 * the controller's HAL.
 */

// The project's own picture of the header, not WPILib's (HalHeaderOrigin2027.cpp).
#define ORLIX_OWN_HAL_HEADERS 1
#include <stdint.h>

#include "wpi/hal/Types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Brings up the HAL. Returns true when it is ready. */
HAL_Bool HAL_Initialize(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#include "wpi/hal/CAN.h"
#include "wpi/hal/Errors.h"
#include "wpi/hal/Threads.h"
