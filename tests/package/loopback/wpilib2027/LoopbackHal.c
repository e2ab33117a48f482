/*
 * A loopback robot HAL for WPILib's 2027 line: the HAL calls the library
 * makes, compiled against WPILib's own 2027 headers and built as libwpiHal.so
 * with ../LoopbackBus.c, so a packaged library runs on it as it runs on the
 * controller. The controller's behaviour: bus ids 0 to 24 (others give
 * HAL_PARAMETER_OUT_OF_RANGE), frames of up to 64 bytes (CAN FD), times in
 * microseconds (64 bits), a full stream session drops new frames and its
 * next read returns what it holds with the positive warning +44050, a full
 * transmit queue reports the positive warning +44086.
 */
#include <string.h>

#include "LoopbackBus.h"
#include "LoopbackHal.h"
#include "wpi/hal/CAN.h"
#include "wpi/hal/Errors.h"
#include "wpi/hal/HAL.h"
#include "wpi/hal/Threads.h"

/* can_s0 to can_s4, then can_d0 to can_d19. */
enum { kLastBus = 24 };
enum { kClassicMaxData = 8 };

static int validBus(int32_t busId) { return busId >= 0 && busId <= kLastBus; }

HAL_Bool HAL_Initialize(void) { return 1; }

HAL_Status HAL_SetCurrentThreadPriority(int32_t priority) {
  (void)priority;
  return 0;
}

void HAL_CAN_SendMessage(int32_t busId, uint32_t messageId, const struct HAL_CANMessage* message,
                         int32_t periodMs, int32_t* status) {
  if (!validBus(busId)) {
    *status = HAL_PARAMETER_OUT_OF_RANGE;
    return;
  }
  if (message == NULL || message->dataSize > LoopbackBus_kMaxData) {
    *status = HAL_ERR_CANSessionMux_InvalidBuffer;
    return;
  }
  /* The record keeps classic frames: a longer one is recorded with 8 bytes
   * and its flags, which the host's check refuses. */
  const uint8_t kept = message->dataSize < kClassicMaxData ? message->dataSize : kClassicMaxData;
  const int32_t sent = LoopbackBus_Send(busId, messageId, message->flags, message->data, kept, periodMs,
                                        HAL_WARN_CANSessionMux_TxQueueFull);
  if (sent != 0) *status = sent;
}

HAL_CANStreamHandle HAL_CAN_OpenStreamSession(int32_t busId, uint32_t messageId, uint32_t messageIDMask,
                                              uint32_t maxMessages, int32_t* status) {
  if (!validBus(busId)) {
    *status = HAL_PARAMETER_OUT_OF_RANGE;
    return 0;
  }
  const uint32_t handle = LoopbackBus_Open(messageId, messageIDMask, maxMessages, LoopbackBus_kDropNew);
  if (handle == 0) *status = HAL_ERR_CANSessionMux_NotAllowed;
  return (HAL_CANStreamHandle)handle;
}

void HAL_CAN_CloseStreamSession(HAL_CANStreamHandle sessionHandle) { LoopbackBus_Close((uint32_t)sessionHandle); }

static void toMessage(const struct LoopbackBus_Frame* frame, void* messages, uint32_t index) {
  struct HAL_CANStreamMessage* message = (struct HAL_CANStreamMessage*)messages + index;
  memset(message, 0, sizeof *message);
  message->messageId = frame->messageID;
  message->message.timeStamp = frame->timeUs;
  message->message.message.flags = frame->flags;
  message->message.message.dataSize = frame->dataSize;
  memcpy(message->message.message.data, frame->data, frame->dataSize);
}

void HAL_CAN_ReadStreamSession(HAL_CANStreamHandle sessionHandle, struct HAL_CANStreamMessage* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  int overran;
  if (!LoopbackBus_Read((uint32_t)sessionHandle, messagesToRead, toMessage, messages, messagesRead, &overran)) {
    *status = HAL_HANDLE_ERROR;
  } else if (overran) {
    /* The first read after the session dropped new frames reports it, frames or none. */
    *status = HAL_ERR_CANSessionMux_SessionOverrun;
  }
}

int32_t LoopbackHal_Inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize, uint64_t timeUs) {
  if (dataSize > LoopbackBus_kMaxData) return LoopbackHal_kNotCarried;
  /* A frame longer than a classic one travels as CAN FD at the faster data rate. */
  const int32_t flags = dataSize > kClassicMaxData ? HAL_CAN_FD_DATALENGTH | HAL_CAN_FD_BITRATESWITCH : 0;
  return LoopbackBus_Inject(messageID, data, dataSize, timeUs, flags);
}

int32_t LoopbackHal_SetSendQueueFull(int32_t full) {
  LoopbackBus_SetSendQueueFull(full);
  return HAL_WARN_CANSessionMux_TxQueueFull;
}
