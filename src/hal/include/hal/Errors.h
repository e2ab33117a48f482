#pragma once
/*
 * Robot HAL: the status codes a backend writes to a call's int32_t* status.
 * 0 is success and is never written; every failure is negative. A backend
 * returns these codes for these conditions, so callers (the library's bounded
 * retry above all) behave the same on every bus.
 */

#define ORLIX_OWN_HAL_HEADERS 1 /* this project's header, not the platform's: see hal/Types.h */

/**
 * A frame was not taken for sending at this moment: the transmit buffer or
 * queue is full. The caller may send the same frame again a little later.
 */
#define HAL_ERR_CAN_TX_FULL (-35007)
/** The CAN bus is not available: the controller or interface is missing, down or off the bus. */
#define HAL_ERR_CAN_NOT_ONLINE (-35005)
/** A send's data pointer or data size is invalid (size above 8, or null data with a size). */
#define HAL_ERR_CAN_INVALID_BUFFER (-44086)
/** A stream session handle that is not open. */
#define HAL_ERR_CAN_INVALID_HANDLE (-1098)
/** A stream session cannot be opened: a depth of 0 or above the backend's limit, or too many open. */
#define HAL_ERR_CAN_SESSION_REFUSED (-44088)
/** The bus refused a frame for a reason that sending it again will not mend. */
#define HAL_ERR_CAN_SEND_FAILED (-44089)
