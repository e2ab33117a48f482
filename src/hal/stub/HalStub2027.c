/*
 * The HAL functions of WPILib's 2027 line the library calls, for linking
 * only, defined against the platform's own declarations: a library is linked
 * against this file's build and loads the platform's real HAL of the same name
 * at run time. Should the stub itself ever be loaded, every call fails.
 */
#include "wpi/hal/CAN.h"
#include "wpi/hal/HAL.h"
#include "wpi/hal/Threads.h"

/* A status no HAL call of the platform reports: nothing here works. */
enum { kStubStatus = -1 };

HAL_Bool HAL_Initialize(void) { return 0; }

HAL_Status HAL_SetCurrentThreadPriority(int32_t priority) {
  (void)priority;
  return kStubStatus;
}

void HAL_CAN_SendMessage(int32_t busId, uint32_t messageId, const struct HAL_CANMessage* message,
                         int32_t periodMs, int32_t* status) {
  (void)busId;
  (void)messageId;
  (void)message;
  (void)periodMs;
  *status = kStubStatus;
}

HAL_CANStreamHandle HAL_CAN_OpenStreamSession(int32_t busId, uint32_t messageId, uint32_t messageIDMask,
                                              uint32_t maxMessages, int32_t* status) {
  (void)busId;
  (void)messageId;
  (void)messageIDMask;
  (void)maxMessages;
  *status = kStubStatus;
  return 0;
}

void HAL_CAN_CloseStreamSession(HAL_CANStreamHandle sessionHandle) { (void)sessionHandle; }

void HAL_CAN_ReadStreamSession(HAL_CANStreamHandle sessionHandle, struct HAL_CANStreamMessage* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  (void)sessionHandle;
  (void)messages;
  (void)messagesToRead;
  *messagesRead = 0;
  *status = kStubStatus;
}
