#pragma once
/*
 * Robot HAL of WPILib's 2027 line: the general status codes its CAN calls
 * write. The CAN-specific codes are in wpi/hal/CAN.h. 0 is success and is
 * never written.
 */

// The project's own picture of the header, not WPILib's (HalHeaderOrigin2027.cpp).
#define ORLIX_OWN_HAL_HEADERS 1

/** No more of a resource: a stream session cannot be opened (too many open, or its depth). */
#define HAL_NO_AVAILABLE_RESOURCES (-1004)
/** A bus id outside 0 to 24 (the controller's five system and twenty other buses). */
#define HAL_PARAMETER_OUT_OF_RANGE (-1028)
/** A stream session handle that is not open. */
#define HAL_HANDLE_ERROR (-1098)
