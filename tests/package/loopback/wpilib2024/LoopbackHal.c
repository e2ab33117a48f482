/*
 * A loopback robot HAL for WPILib's 2024 line: the HAL calls the library
 * makes, compiled against WPILib's own 2024 headers and built as libwpiHal.so
 * with ../LoopbackBus.c, so a packaged library runs on it as it runs on the
 * robot. The roboRIO's behaviour: one bus, 8-byte frames, times in
 * milliseconds (32 bits), a full stream session drops its oldest frame
 * without a word, a full transmit buffer reports HAL_CAN_BUFFER_OVERRUN.
 */
#include <string.h>

#include "LoopbackBus.h"
#include "LoopbackHal.h"
#include "hal/CAN.h"
#include "hal/Errors.h"
#include "hal/HALBase.h"
#include "hal/Threads.h"

enum { kMaxData = 8, kMicrosecondsPerMillisecond = 1000 };

HAL_Bool HAL_Initialize(int32_t timeout, int32_t mode) {
  (void)timeout;
  (void)mode;
  return 1;
}

HAL_Bool HAL_SetCurrentThreadPriority(HAL_Bool realTime, int32_t priority, int32_t* status) {
  (void)realTime;
  (void)priority;
  (void)status;
  return 1;
}

void HAL_CAN_SendMessage(uint32_t messageID, const uint8_t* data, uint8_t dataSize, int32_t periodMs,
                         int32_t* status) {
  if (dataSize > kMaxData || (data == NULL && dataSize > 0)) {
    *status = HAL_ERR_CANSessionMux_InvalidBuffer;
    return;
  }
  const int32_t sent = LoopbackBus_Send(0, messageID, 0, data, dataSize, periodMs, HAL_CAN_BUFFER_OVERRUN);
  if (sent != 0) *status = sent;
}

void HAL_CAN_OpenStreamSession(uint32_t* sessionHandle, uint32_t messageID, uint32_t messageIDMask,
                               uint32_t maxMessages, int32_t* status) {
  const uint32_t handle = LoopbackBus_Open(messageID, messageIDMask, maxMessages, LoopbackBus_kDropOldest);
  if (handle != 0) {
    *sessionHandle = handle;
  } else {
    *status = HAL_ERR_CANSessionMux_NotAllowed;
  }
}

void HAL_CAN_CloseStreamSession(uint32_t sessionHandle) { LoopbackBus_Close(sessionHandle); }

static void toMessage(const struct LoopbackBus_Frame* frame, void* messages, uint32_t index) {
  struct HAL_CANStreamMessage* message = (struct HAL_CANStreamMessage*)messages + index;
  memset(message, 0, sizeof *message);
  message->messageID = frame->messageID;
  message->timeStamp = (uint32_t)(frame->timeUs / kMicrosecondsPerMillisecond);
  memcpy(message->data, frame->data, frame->dataSize);
  message->dataSize = frame->dataSize;
}

void HAL_CAN_ReadStreamSession(uint32_t sessionHandle, struct HAL_CANStreamMessage* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  int overran; /* never: this HAL's session drops its oldest frames */
  if (!LoopbackBus_Read(sessionHandle, messagesToRead, toMessage, messages, messagesRead, &overran))
    *status = HAL_HANDLE_ERROR;
}

int32_t LoopbackHal_Inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize, uint64_t timeUs) {
  if (dataSize > kMaxData) return LoopbackHal_kNotCarried;
  return LoopbackBus_Inject(messageID, data, dataSize, timeUs, 0);
}

int32_t LoopbackHal_SetSendQueueFull(int32_t full) {
  LoopbackBus_SetSendQueueFull(full);
  return HAL_CAN_BUFFER_OVERRUN;
}
