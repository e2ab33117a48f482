#pragma once
/*
 * Control of the simulated CAN bus, for tests, simulated devices and the
 * simulator program. Every function is safe to call from any thread at any time.
 *
 * The bus is instant by default: a sent frame reaches the send hooks, and an
 * injected frame the stream sessions, within the call. Once a bit rate is set
 * (SimCAN_SetBitrate) the bus is paced: frames of both kinds wait for one
 * simulated wire, are carried one at a time for their bit time, and are
 * delivered when their transmission ends. The paced bus can also be taken off
 * (SimCAN_SetBusOff) and made to lose frames (SimCAN_SetFrameLoss).
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The bus speaks the HAL of the WPILib line it is built for
 * (ORLIX_WPILIB_YEAR, 2024 unless defined):
 *
 *   2024: one bus; frames of 0 to 8 bytes; receive times in milliseconds cut
 *         to 32 bits; a full stream session drops its oldest frame.
 *   2027: bus id 0 is the simulated bus, 1 to 24 are buses with nothing on
 *         them (not online), others out of range; frames of up to 64 bytes
 *         (CAN FD) arrive from other nodes; receive times in microseconds; a
 *         full stream session drops the frame that arrives and its next read
 *         reports the overrun.
 *
 * Statuses, as the robot's HAL of that line writes them (2024: hal/Errors.h;
 * 2027: wpi/hal/CAN.h and wpi/hal/Errors.h): a send with an invalid data
 * pointer or size gets the invalid-buffer code (2024 HAL_ERR_CAN_INVALID_BUFFER,
 * 2027 HAL_ERR_CANSessionMux_InvalidBuffer); a send that could not be taken
 * right now (a device refused it on the instant bus, or the library's transmit
 * queue is full on the paced bus) gets the full-queue code (2024
 * HAL_ERR_CAN_TX_FULL, 2027 the warning HAL_WARN_CANSessionMux_TxQueueFull)
 * and may be tried again; an open while the bus is not online (see
 * SimCAN_FailNextOpens) gets the not-online code (2024 HAL_ERR_CAN_NOT_ONLINE,
 * 2027 HAL_ERR_CANSessionMux_NotInitialized); a read from a session that is
 * not open gets the invalid-handle code (2024 HAL_ERR_CAN_INVALID_HANDLE,
 * 2027 HAL_HANDLE_ERROR); on 2027 a bus id above 24 gets
 * HAL_PARAMETER_OUT_OF_RANGE.
 */

#if defined(ORLIX_WPILIB_YEAR) && ORLIX_WPILIB_YEAR == 2027
/** A receive time as the HAL stamps frames: microseconds of a steady clock. */
typedef uint64_t SimCAN_Time;
/** SimCAN_Time units in a millisecond. */
#define SIMCAN_TIME_TICKS_PER_MS 1000
/** The most data bytes a frame from another node may carry. */
#define SIMCAN_MAX_DATA_SIZE 64
#else
/** A receive time as the HAL stamps frames: milliseconds of a steady clock, cut to 32 bits. */
typedef uint32_t SimCAN_Time;
#define SIMCAN_TIME_TICKS_PER_MS 1
#define SIMCAN_MAX_DATA_SIZE 8
#endif

/**
 * Called for every frame sent with HAL_CAN_SendMessage, with no lock of the bus
 * held (it may send or inject frames itself). On the instant bus it runs on the
 * sending thread, and the send reports its result: 0 accepted, else the status
 * the send reports (the full-queue code: try again).
 * On the paced bus it runs on the bus's own thread when the frame's
 * transmission ends (a lost frame reaches no hook), and its result is ignored:
 * the send has long returned.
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
 * buffers it; a full session drops its oldest frame (2024) or this one (2027).
 * timeStamp: as the stream message carries it (see SimCAN_GetTimeStamp).
 * dataSize: 0 to SIMCAN_MAX_DATA_SIZE (larger is cut to it); on 2027 a frame
 * of more than 8 bytes is a CAN FD frame. Returns how many sessions took the
 * frame.
 *
 * On the paced bus the frame waits for the wire instead and the call returns 0;
 * the sessions take it when its transmission ends, stamped with the bus clock
 * of that moment (timeStamp is not used). While the bus is off the frame is
 * dropped: no other node can reach the library, and so is a frame of more
 * than 8 bytes, since the paced wire carries classic frames. Injected frames wait in a
 * queue of SIMCAN_INJECT_QUEUE_DEPTH frames, as other nodes' transmit buffers
 * fill when more is offered than the wire carries; a frame that finds it full
 * is dropped and counted as refused.
 */
int32_t SimCAN_Inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize, SimCAN_Time timeStamp);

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

/** The bus clock, in SimCAN_Time units of a monotonic clock, as the real HAL stamps frames. */
SimCAN_Time SimCAN_GetTimeStamp(void);

/**
 * Returns the bus to its first state: removes every send hook (waiting as
 * SimCAN_RemoveSendHook does), drops pending open failures and every frame the
 * stream sessions buffer. Open sessions stay open. The bus becomes instant
 * again, with the default transmit queue depth, no faults, none of the frames
 * that waited for the wire, and statistics from zero.
 */
void SimCAN_Reset(void);

/** Transmit queue depth of the library on the paced bus, unless set otherwise. */
#define SIMCAN_DEFAULT_TX_QUEUE_DEPTH 32
/** Injected frames that may wait for the paced wire at once. */
#define SIMCAN_INJECT_QUEUE_DEPTH 1024

/**
 * Paces the bus at this many bits per second; 0 makes it instant again (frames
 * still waiting for the wire are then delivered at once). On the paced bus
 * one wire carries every frame, sent or injected: a frame occupies it for
 * SimCAN_FrameBits(dataSize) bit times, and among the frames waiting when the
 * wire becomes free the lowest id wins, as CAN arbitration does (equal ids go
 * in the order they came). The library's frames leave its transmit queue in
 * the order they were sent: its oldest waiting frame contends with the
 * injected frames. Send hooks and stream sessions get a frame when its
 * transmission ends, on the bus's own thread.
 */
void SimCAN_SetBitrate(uint32_t bitsPerSecond);

/**
 * Bits a frame with dataSize data bytes (0 to 8) occupies on the paced wire:
 * 67 + 8 x dataSize, for an extended id without stuff bits, with the
 * interframe space. 131 for eight bytes: 7,633 frames a second at 1 Mbit/s.
 */
uint32_t SimCAN_FrameBits(uint8_t dataSize);

/**
 * The library's transmit queue on the paced bus: HAL_CAN_SendMessage puts a
 * frame in it and returns at once; the frame leaves it when its transmission
 * ends. A send that finds `frames` frames (at least 1) in it reports
 * the full-queue code and its frame is not sent. Sends never block.
 * The depth is SIMCAN_DEFAULT_TX_QUEUE_DEPTH until set.
 */
void SimCAN_SetTxQueueDepth(uint32_t frames);

/**
 * Non-zero: the paced bus is off, as when its cable is pulled. Nothing is
 * transmitted (a frame on the wire breaks off and waits again); the library's
 * frames stay queued, so its queue fills and later sends report
 * the full-queue code; injected frames are dropped. 0: the bus is back and
 * the queued frames go out.
 */
void SimCAN_SetBusOff(int32_t off);

/**
 * On the paced bus each frame, sent or injected, is lost with this probability
 * (parts per million, up to 1,000,000): it occupies the wire but reaches no
 * hook and no session. The same seed loses the same frames of the same
 * sequence of transmissions. 0 parts per million loses none.
 */
void SimCAN_SetFrameLoss(uint32_t partsPerMillion, uint32_t seed);

/** What the paced bus has done since it was last reset. */
typedef struct SimCAN_BusStats {
  uint64_t framesCarried;   /* transmitted and delivered */
  uint64_t framesLost;      /* transmitted and lost (SimCAN_SetFrameLoss) */
  uint64_t framesRefused;   /* sends refused with the full-queue code, injections dropped
                               because SIMCAN_INJECT_QUEUE_DEPTH frames waited */
  uint64_t busyNanoseconds; /* time the wire carried frames, lost ones included */
} SimCAN_BusStats;

/**
 * Copies the statistics to *stats. The bus load over an interval is the change
 * of busyNanoseconds divided by the interval's length.
 */
void SimCAN_GetBusStats(SimCAN_BusStats* stats);

#ifdef __cplusplus
}  // extern "C"
#endif
