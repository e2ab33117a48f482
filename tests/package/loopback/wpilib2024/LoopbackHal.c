/*
 * A loopback robot HAL for WPILib's 2024 line: the HAL calls the library
 * makes, compiled against WPILib's own 2024 headers and built as libwpiHal.so,
 * so a packaged library runs on it as it runs on the robot. One stream session
 * with the platform's id/mask filter; each send recorded; frames come in
 * through LoopbackHal_Inject (../LoopbackHal.h). One lock guards everything.
 */
#include <pthread.h>
#include <string.h>

#include "LoopbackHal.h"
#include "hal/CAN.h"
#include "hal/Errors.h"
#include "hal/HALBase.h"
#include "hal/Threads.h"

enum { kSessionCapacity = 256, kSendCapacity = 256 };
/* The handle of the one session; 0 is never a valid handle. */
enum { kSessionHandle = 1 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
  int open;
  uint32_t messageID, messageIDMask, depth;
  struct HAL_CANStreamMessage held[kSessionCapacity]; /* a ring: count frames from first */
  uint32_t first, count;
} session;
static struct LoopbackHal_Send sends[kSendCapacity];
static int32_t sendCount;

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
  if (dataSize > 8 || (data == NULL && dataSize > 0)) {
    *status = HAL_ERR_CANSessionMux_InvalidBuffer;
    return;
  }
  pthread_mutex_lock(&lock);
  if (sendCount < kSendCapacity) {
    struct LoopbackHal_Send* send = &sends[sendCount];
    send->messageID = messageID;
    if (dataSize > 0) memcpy(send->data, data, dataSize);
    send->dataSize = dataSize;
    send->periodMs = periodMs;
  }
  ++sendCount;
  pthread_mutex_unlock(&lock);
}

void HAL_CAN_OpenStreamSession(uint32_t* sessionHandle, uint32_t messageID, uint32_t messageIDMask,
                               uint32_t maxMessages, int32_t* status) {
  pthread_mutex_lock(&lock);
  if (session.open || maxMessages == 0) {
    *status = HAL_ERR_CANSessionMux_NotAllowed;
  } else {
    session.open = 1;
    session.messageID = messageID;
    session.messageIDMask = messageIDMask;
    session.depth = maxMessages < kSessionCapacity ? maxMessages : kSessionCapacity;
    session.first = session.count = 0;
    *sessionHandle = kSessionHandle;
  }
  pthread_mutex_unlock(&lock);
}

void HAL_CAN_CloseStreamSession(uint32_t sessionHandle) {
  pthread_mutex_lock(&lock);
  if (sessionHandle == kSessionHandle) session.open = 0;
  pthread_mutex_unlock(&lock);
}

void HAL_CAN_ReadStreamSession(uint32_t sessionHandle, struct HAL_CANStreamMessage* messages,
                               uint32_t messagesToRead, uint32_t* messagesRead, int32_t* status) {
  pthread_mutex_lock(&lock);
  *messagesRead = 0;
  if (sessionHandle != kSessionHandle || !session.open) {
    *status = HAL_HANDLE_ERROR;
  } else {
    while (*messagesRead < messagesToRead && session.count > 0) {
      messages[(*messagesRead)++] = session.held[session.first];
      session.first = (session.first + 1) % kSessionCapacity;
      --session.count;
    }
  }
  pthread_mutex_unlock(&lock);
}

int32_t LoopbackHal_Inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize, uint32_t timeStamp) {
  struct HAL_CANStreamMessage message;
  int32_t held = 0;
  if (dataSize > 8) return 0;
  memset(&message, 0, sizeof message);
  message.messageID = messageID;
  message.timeStamp = timeStamp;
  if (dataSize > 0) memcpy(message.data, data, dataSize);
  message.dataSize = dataSize;
  pthread_mutex_lock(&lock);
  if (session.open && (messageID & session.messageIDMask) == (session.messageID & session.messageIDMask)) {
    if (session.count == session.depth) {
      session.first = (session.first + 1) % kSessionCapacity;
      --session.count;
    }
    session.held[(session.first + session.count) % kSessionCapacity] = message;
    ++session.count;
    held = 1;
  }
  pthread_mutex_unlock(&lock);
  return held;
}

int32_t LoopbackHal_GetSends(struct LoopbackHal_Send* copies, int32_t capacity) {
  int32_t i, count;
  pthread_mutex_lock(&lock);
  count = sendCount;
  for (i = 0; i < capacity && i < count && i < kSendCapacity; ++i) copies[i] = sends[i];
  pthread_mutex_unlock(&lock);
  return count;
}
