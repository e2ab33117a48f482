#pragma once
/*
 * The half of the loopback HAL that is the same on every WPILib line: one
 * stream session with the platform's id/mask filter, the record of sends, and
 * the controls of LoopbackHal.h that do not depend on the line. Each line's
 * LoopbackHal.c converts its HAL's types to these and back. One lock guards
 * everything here; no call holds it on return.
 */
#include <stdint.h>

#include "LoopbackHal.h"

enum { LoopbackBus_kMaxData = 64 };

/** A frame as the session holds it, in the widest form of any line. */
struct LoopbackBus_Frame {
  uint32_t messageID;
  uint64_t timeUs;
  int32_t flags;
  uint8_t dataSize;
  uint8_t data[LoopbackBus_kMaxData];
};

/** What a full session does with a new frame. */
enum LoopbackBus_WhenFull { LoopbackBus_kDropOldest, LoopbackBus_kDropNew };

/** Opens the one session and returns its handle; 0 (never a valid handle)
 * when one is open already or maxMessages is 0. */
uint32_t LoopbackBus_Open(uint32_t messageID, uint32_t messageIDMask, uint32_t maxMessages,
                          enum LoopbackBus_WhenFull whenFull);
/** Closes the session of this handle; nothing happens for another handle. */
void LoopbackBus_Close(uint32_t handle);
/** Writes frame as the index-th of the line's HAL messages. */
typedef void (*LoopbackBus_Deliver)(const struct LoopbackBus_Frame* frame, void* messages, uint32_t index);
/**
 * Hands up to max held frames, oldest first, to deliver and sets *read to how
 * many. *overran says whether the session dropped new frames since the last
 * read that said so. Returns 0 (nothing read) when handle is not the open
 * session's.
 */
int LoopbackBus_Read(uint32_t handle, uint32_t max, LoopbackBus_Deliver deliver, void* messages, uint32_t* read,
                     int* overran);
/**
 * Offers a received frame of 0 to LoopbackBus_kMaxData bytes with these flags
 * to the session (LoopbackHal_Inject; never LoopbackHal_kNotCarried: which
 * frames a line carries, its own file says).
 */
int32_t LoopbackBus_Inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize, uint64_t timeUs, int32_t flags);
/**
 * Records a send of 0 to 8 bytes; returns 0 when recorded, queueFullStatus
 * when the transmit queue is full (LoopbackHal_SetSendQueueFull).
 */
int32_t LoopbackBus_Send(int32_t busId, uint32_t messageID, int32_t flags, const uint8_t* data, uint8_t dataSize,
                         int32_t periodMs, int32_t queueFullStatus);
/** Sets whether the transmit queue is full. */
void LoopbackBus_SetSendQueueFull(int32_t full);
