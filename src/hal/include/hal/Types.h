#pragma once
#include <stdint.h>

/*
 * Every header of this folder defines ORLIX_OWN_HAL_HEADERS. The platform's
 * HAL headers have the same names with other contents (WPILib's hal/Errors.h
 * names -35007 HAL_CAN_BUFFER_OVERRUN); a build for the platform checks the
 * mark is absent, a build on the backends here that it is present.
 */
#define ORLIX_OWN_HAL_HEADERS 1

/** Boolean of the HAL's C interface: 0 false, anything else true. */
typedef int32_t HAL_Bool;
