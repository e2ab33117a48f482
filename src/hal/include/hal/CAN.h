#pragma once
/*
 * Robot HAL: CAN bus. Frames go out with HAL_CAN_SendMessage; received frames
 * are read through stream sessions, each with its own id/mask filter and buffer.
 *
 * Every call that can fail ends with int32_t* status: the caller sets it to 0,
 * the call writes a negative code only on failure.
 */
#include <stdint.h>

#include "hal/Errors.h"

#define ORLIX_OWN_HAL_HEADERS 1 /* this project's header, not the platform's: see hal/Types.h */

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Flags in the top bits of a message id. Without them an id is a 29-bit
 * extended id. Received frames carry the same flags.
 */
#define HAL_CAN_IS_FRAME_REMOTE 0x80000000u /**< a remote (request) frame */
#define HAL_CAN_IS_FRAME_11BIT 0x40000000u  /**< an 11-bit standard id in the low bits */

/** Repeat periods of HAL_CAN_SendMessage besides a positive period in milliseconds. */
#define HAL_CAN_SEND_PERIOD_NO_REPEAT 0        /**< send once */
#define HAL_CAN_SEND_PERIOD_STOP_REPEATING (-1) /**< stop repeating this id; send nothing */

/** One received frame as a stream session hands it out: 20 bytes. */
struct HAL_CANStreamMessage {
  uint32_t messageID; /**< CAN id, 29-bit extended id in the low bits */
  uint32_t timeStamp; /**< receive time: milliseconds of a monotonic clock, cut to 32 bits */
  uint8_t data[8];    /**< data bytes; only the first dataSize mean anything */
  uint8_t dataSize;   /**< 0 to 8 */
};

/**
 * Sends one frame. messageID: CAN id; data: dataSize bytes (0 to 8);
 * periodMs: 0 sends once, a positive period sends it now and repeats it
 * every periodMs milliseconds (a later call for the same id replaces it),
 * HAL_CAN_SEND_PERIOD_STOP_REPEATING stops the repeats of that id.
 * Status HAL_ERR_CAN_TX_FULL (hal/Errors.h): the transmit buffer is full right
 * now, try again.
 */
void HAL_CAN_SendMessage(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                         int32_t periodMs, int32_t* status);

/**
 * Opens a stream session that buffers every received frame whose id, masked
 * with messageIDMask, equals messageID masked the same way; it keeps the newest
 * maxMessages frames. On success writes the session handle to *sessionHandle.
 */
void HAL_CAN_OpenStreamSession(uint32_t* sessionHandle, uint32_t messageID,
                               uint32_t messageIDMask, uint32_t maxMessages, int32_t* status);

/** Closes a stream session; its buffered frames are dropped. Unknown handles are ignored. */
void HAL_CAN_CloseStreamSession(uint32_t sessionHandle);

/**
 * Moves up to messagesToRead buffered frames, oldest first, into messages and
 * writes their number to *messagesRead.
 */
void HAL_CAN_ReadStreamSession(uint32_t sessionHandle, struct HAL_CANStreamMessage* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status);

#ifdef __cplusplus
}  // extern "C"
#endif
