#pragma once
/*
 * Robot HAL of WPILib's 2027 line: CAN buses. Frames go out with
 * HAL_CAN_SendMessage; received frames are read through stream sessions, each
 * with its own id/mask filter and buffer.
 *
 * Buses are numbered: on the controller bus ids 0 to 4 are its system buses
 * (interfaces can_s0 to can_s4) and 5 to 24 further buses (can_d0 to
 * can_d19). Frames may be CAN FD frames of up to 64 data bytes.
 *
 * Every call that can fail ends with int32_t* status: the caller sets it to 0
 * and the call writes a code when something is to be reported. Negative codes
 * are failures; positive ones are warnings, after which the call's results
 * (a read's frames) are still valid.
 */

// The project's own picture of the header, not WPILib's (HalHeaderOrigin2027.cpp).
#define ORLIX_OWN_HAL_HEADERS 1
#include <stdint.h>

#include "wpi/hal/Errors.h"
#include "wpi/hal/Types.h"

/**
 * Flags in the top bits of a message id. Without them an id is a 29-bit
 * extended id. Received frames carry the same flags. (The 2024 line had the
 * two bits the other way round.)
 */
#define HAL_CAN_IS_FRAME_REMOTE 0x40000000 /**< a remote (request) frame */
#define HAL_CAN_IS_FRAME_11BIT 0x80000000  /**< an 11-bit standard id in the low bits */

/** Repeat periods of HAL_CAN_SendMessage besides a positive period in milliseconds. */
#define HAL_CAN_SEND_PERIOD_NO_REPEAT 0
#define HAL_CAN_SEND_PERIOD_STOP_REPEATING -1

/** Flags of a HAL_CANMessage; 0 is a classic CAN frame of 0 to 8 bytes. */
#define HAL_CAN_FD_BITRATESWITCH 0x1 /**< an FD frame sent with the faster data bit rate */
#define HAL_CAN_FD_DATALENGTH 0x2    /**< an FD frame: dataSize may be up to 64 */

/** A send's data is invalid (a size the frame cannot carry). */
#define HAL_ERR_CANSessionMux_InvalidBuffer -44086
/** Warning: the interface's transmit queue is full (often a bus with nobody on it); try again. */
#define HAL_WARN_CANSessionMux_TxQueueFull 44086
/** Warning: the socket's send buffer is full; try again. */
#define HAL_WARN_CANSessionMux_SocketBufferFull 44088
/** The bus refused a frame. */
#define HAL_ERR_CANSessionMux_NotAllowed -44088
/** The bus's interface is missing or down. */
#define HAL_ERR_CANSessionMux_NotInitialized -44089
/**
 * Warning of a stream read: the session was full and dropped frames that
 * arrived (the newest); the frames it held are in this read.
 */
#define HAL_ERR_CANSessionMux_SessionOverrun 44050

/** A frame's content: flags, size and data bytes. */
struct HAL_CANMessage {
  int32_t flags;     /**< HAL_CAN_FD_... flags; 0 for a classic frame */
  uint8_t dataSize;  /**< 0 to 8, up to 64 for an FD frame */
  uint8_t data[64];  /**< data bytes; only the first dataSize mean anything */
};

/** A received frame with its time. */
struct HAL_CANReceiveMessage {
  uint64_t timeStamp;            /**< receive time: microseconds of a steady clock */
  struct HAL_CANMessage message; /**< the frame */
};

/** One received frame as a stream session hands it out. */
struct HAL_CANStreamMessage {
  uint32_t messageId;                   /**< CAN id, 29-bit extended id in the low bits */
  struct HAL_CANReceiveMessage message; /**< time and frame */
};

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Sends one frame on bus busId. messageId: CAN id; message: flags, size and
 * data; periodMs: 0 sends once, a positive period sends it now and repeats it
 * every periodMs milliseconds (a later call for the same id replaces it),
 * HAL_CAN_SEND_PERIOD_STOP_REPEATING stops the repeats of that id.
 * Status HAL_WARN_CANSessionMux_TxQueueFull or
 * HAL_WARN_CANSessionMux_SocketBufferFull: not sent right now, try again;
 * HAL_PARAMETER_OUT_OF_RANGE: no such bus.
 */
void HAL_CAN_SendMessage(int32_t busId, uint32_t messageId, const struct HAL_CANMessage* message,
                         int32_t periodMs, int32_t* status);

/**
 * Opens a stream session on bus busId that buffers every received frame whose
 * id, masked with messageIDMask, equals messageId masked the same way. It holds
 * up to maxMessages frames; once full, it drops newly arriving frames and its
 * next read reports HAL_ERR_CANSessionMux_SessionOverrun. Returns the handle,
 * 0 on failure.
 */
HAL_CANStreamHandle HAL_CAN_OpenStreamSession(int32_t busId, uint32_t messageId,
                                              uint32_t messageIDMask, uint32_t maxMessages,
                                              int32_t* status);

/** Closes a stream session; its buffered frames are dropped. Unknown handles are ignored. */
void HAL_CAN_CloseStreamSession(HAL_CANStreamHandle sessionHandle);

/**
 * Moves up to messagesToRead buffered frames, oldest first, into messages and
 * writes their number to *messagesRead. Status
 * HAL_ERR_CANSessionMux_SessionOverrun (positive) still hands out frames.
 */
void HAL_CAN_ReadStreamSession(HAL_CANStreamHandle sessionHandle,
                               struct HAL_CANStreamMessage* messages, uint32_t messagesToRead,
                               uint32_t* messagesRead, int32_t* status);

#ifdef __cplusplus
}  // extern "C"
#endif
