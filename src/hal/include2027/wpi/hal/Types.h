#pragma once
/*
 * Robot HAL of WPILib's 2027 line: the basic types of its C interface.
 */

// The project's own picture of the header, not WPILib's (HalHeaderOrigin2027.cpp).
#define ORLIX_OWN_HAL_HEADERS 1
#include <stdint.h>

/** Boolean of the HAL's C interface: 0 false, anything else true. */
typedef int32_t HAL_Bool;

/** A status a call returns instead of writing it through a pointer: 0 is success. */
typedef int32_t HAL_Status;

/** A stream session's handle. 0 is never a valid handle. */
typedef int32_t HAL_CANStreamHandle;
