/*
 * The HAL functions of WPILib's 2024 line the library calls, for linking
 * only, defined against the platform's own declarations: a library is linked
 * against this file's build and loads the platform's real HAL of the same name
 * at run time. Should the stub itself ever be loaded, every call fails.
 */
#include "hal/CAN.h"
#include "hal/HALBase.h"
#include "hal/Threads.h"

/* A status no HAL call of the platform reports: nothing here works. */
enum { kStubStatus = -1 };

HAL_Bool HAL_Initialize(int32_t timeout, int32_t mode) {
  (void)timeout;
  (void)mode;
  return 0;
}

HAL_Bool HAL_SetCurrentThreadPriority(HAL_Bool realTime, int32_t priority, int32_t* status) {
  (void)realTime;
  (void)priority;
  *status = kStubStatus;
  return 0;
}

void HAL_CAN_SendMessage(uint32_t messageID, const uint8_t* data, uint8_t dataSize, int32_t periodMs,
                         int32_t* status) {
  (void)messageID;
  (void)data;
  (void)dataSize;
  (void)periodMs;
  *status = kStubStatus;
}

void HAL_CAN_OpenStreamSession(uint32_t* sessionHandle, uint32_t messageID, uint32_t messageIDMask,
                               uint32_t maxMessages, int32_t* status) {
  (void)sessionHandle;
  (void)messageID;
  (void)messageIDMask;
  (void)maxMessages;
  *status = kStubStatus;
}

void HAL_CAN_CloseStreamSession(uint32_t sessionHandle) { (void)sessionHandle; }

void HAL_CAN_ReadStreamSession(uint32_t sessionHandle, struct HAL_CANStreamMessage* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  (void)sessionHandle;
  (void)messages;
  (void)messagesToRead;
  *messagesRead = 0;
  *status = kStubStatus;
}
