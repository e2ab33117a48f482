#pragma once
/*
 * Control of the loopback robot HAL (libwpiHal.so built from
 * loopback/wpilibYEAR/LoopbackHal.c and loopback/LoopbackBus.c against that
 * WPILib line's own headers): frames go in as if the bus had received them,
 * and every frame the library sent is recorded. The same calls for every
 * WPILib line, so one host program checks the library on each; where the
 * lines' HALs differ, the calls say what the loopback did. All calls are
 * thread-safe; none blocks for long.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The most frames the stream session holds, whatever depth the library asks
 * for: fewer than the library's host queue, so that a full session drains
 * into a host that reads slowly without the host queue losing any. */
enum { LoopbackHal_kSessionCapacity = 64 };

/** One frame the library handed to the HAL's send call. */
struct LoopbackHal_Send {
  int32_t busId;      /**< bus as given (the 2024 line has one bus, recorded as 0) */
  uint32_t messageID; /**< CAN id as given */
  int32_t flags;      /**< frame flags as given: 0 is a classic frame (the 2024 line has none: 0) */
  uint8_t data[8];    /**< the first dataSize bytes as given */
  uint8_t dataSize;   /**< 0 to 8 */
  int32_t periodMs;   /**< repeat period as given: 0 sends once */
};

/** What the loopback did with an offered frame. */
enum LoopbackHal_Offer {
  LoopbackHal_kNotCarried = -1,        /**< this line's HAL carries no such frame (more than 8 bytes on 2024) */
  LoopbackHal_kRefused = 0,            /**< no session is open, or its id/mask filter refuses the id */
  LoopbackHal_kHeld = 1,               /**< the session holds it */
  LoopbackHal_kHeldDroppedOldest = 2,  /**< the session was full: it dropped its oldest frame and holds this one */
  LoopbackHal_kDroppedFull = 3,        /**< the session was full and dropped this new frame; its next read reports the overrun */
};

/**
 * Offers a received frame of 0 to 64 bytes to the open stream session,
 * received at timeUs (microseconds of the HAL's clock; the 2024 HAL stamps
 * milliseconds, timeUs / 1000 cut to its 32-bit field). A frame of more than
 * 8 bytes is a CAN FD frame. Returns what the loopback did (LoopbackHal_Offer).
 */
int32_t LoopbackHal_Inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize, uint64_t timeUs);

/**
 * Copies the first recorded sends, oldest first, into sends (at most capacity)
 * and returns how many sends were recorded in all (at most the loopback's own
 * limit of 256; later ones are counted but not kept).
 */
int32_t LoopbackHal_GetSends(struct LoopbackHal_Send* sends, int32_t capacity);

/**
 * With full nonzero, the transmit queue is full from now on: each send fails
 * with the line's status for it and is not recorded; with 0 sends go through
 * again. Returns that status (-35007 on 2024, +44086 on 2027).
 */
int32_t LoopbackHal_SetSendQueueFull(int32_t full);

/**
 * With paused nonzero, reads of the session hand out no frames (status 0), as
 * if the reader had stalled; frames pile up in the session. 0 resumes them.
 */
void LoopbackHal_PauseReads(int32_t paused);

/** How many reads reported that the session had dropped frames (+44050 on
 * 2027; the 2024 HAL drops its oldest frames without a word: always 0). */
int32_t LoopbackHal_GetOverrunReports(void);

#ifdef __cplusplus
}  // extern "C"
#endif
