#pragma once
/*
 * Control of the simulated CAN bus, for tests, simulated devices and the
 * simulator program. Every function is safe to call from any thread at any time.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Status of a send whose data pointer or data size is invalid (size above 8, or null data). */
#define SIMCAN_STATUS_INVALID_BUFFER (-44086)
/** Status of a send that a device could not take right now; the sender may try again. */
#define SIMCAN_STATUS_TX_FULL (-35007)
/** Status of an open while the simulated bus is not online (see SimCAN_FailNextOpens). */
#define SIMCAN_STATUS_NOT_ONLINE (-35005)
/** Status of a read from a stream session that is not open. */
#define SIMCAN_STATUS_INVALID_HANDLE (-1098)

/**
 * Called for every frame sent with HAL_CAN_SendMessage, on the sending thread,
 * with no lock of the bus held (it may send or inject frames itself).
 * Returns the status the send reports: 0 accepted, negative refused.
 */
typedef int32_t (*SimCAN_SendHook)(void* context, uint32_t messageID,
                                   const uint8_t* data, uint8_t dataSize, int32_t periodMs);

/**
 * Registers a send hook. Hooks run in the order they were added; a send
 * reports the first non-zero hook result, or 0. Returns a handle > 0.
 */
int32_t SimCAN_AddSendHook(SimCAN_SendHook hook, void* context);

/**
 * Unregisters a send hook. Returns once no call of it is running any more
 * (calls on the removing thread itself excepted). Unknown handles are ignored.
 */
void SimCAN_RemoveSendHook(int32_t handle);

/**
 * A frame arrives from the bus: every open stream session whose filter matches
 * buffers it, dropping its oldest frame when full. timeStamp: milliseconds, as
 * the stream message carries it (see SimCAN_GetTimeStamp). dataSize: 0 to 8
 * (larger is cut to 8). Returns how many sessions took the frame.
 */
int32_t SimCAN_Inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize, uint32_t timeStamp);

/** The next count calls of HAL_CAN_OpenStreamSession fail: the bus is not online yet. */
void SimCAN_FailNextOpens(int32_t count);

/** Number of stream sessions open right now. */
int32_t SimCAN_OpenSessionCount(void);

/**
 * Number of completed HAL_CAN_ReadStreamSession calls, on any session. A read
 * takes the buffered frames and counts itself in one step, so once a single
 * polling reader that reads its whole buffer each time has completed two reads
 * after a frame was injected, it has taken that frame and finished handling it.
 */
uint64_t SimCAN_StreamReadCount(void);

/** The bus clock: milliseconds of a monotonic clock, cut to 32 bits, as the real HAL stamps frames. */
uint32_t SimCAN_GetTimeStamp(void);

/**
 * Returns the bus to its first state: removes every send hook (waiting as
 * SimCAN_RemoveSendHook does), drops pending open failures and every frame the
 * stream sessions buffer. Open sessions stay open.
 */
void SimCAN_Reset(void);

#ifdef __cplusplus
}  // extern "C"
#endif
