/*
 * The loopback HAL's line-independent half (LoopbackBus.h) and the controls
 * of LoopbackHal.h that every line shares.
 */
#include "LoopbackBus.h"

#include <pthread.h>
#include <string.h>

enum { kSendCapacity = 256 };
/* The handle of the one session; 0 is never a valid handle. */
enum { kSessionHandle = 1 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
  int open;
  uint32_t messageID, messageIDMask, depth;
  enum LoopbackBus_WhenFull whenFull;
  struct LoopbackBus_Frame held[LoopbackHal_kSessionCapacity]; /* a ring: count frames from first */
  uint32_t first, count;
  int overran;    /* new frames were dropped since the last read that said so */
  int readsPaused;
  int32_t overrunReports;
} session;
static struct {
  struct LoopbackHal_Send kept[kSendCapacity];
  int32_t count;
  int queueFull;
} sends;

uint32_t LoopbackBus_Open(uint32_t messageID, uint32_t messageIDMask, uint32_t maxMessages,
                          enum LoopbackBus_WhenFull whenFull) {
  uint32_t handle = 0;
  pthread_mutex_lock(&lock);
  if (!session.open && maxMessages > 0) {
    session.open = 1;
    session.messageID = messageID;
    session.messageIDMask = messageIDMask;
    session.depth = maxMessages < LoopbackHal_kSessionCapacity ? maxMessages : LoopbackHal_kSessionCapacity;
    session.whenFull = whenFull;
    session.first = session.count = 0;
    session.overran = 0;
    handle = kSessionHandle;
  }
  pthread_mutex_unlock(&lock);
  return handle;
}

void LoopbackBus_Close(uint32_t handle) {
  pthread_mutex_lock(&lock);
  if (handle == kSessionHandle) session.open = 0;
  pthread_mutex_unlock(&lock);
}

int LoopbackBus_Read(uint32_t handle, uint32_t max, LoopbackBus_Deliver deliver, void* messages, uint32_t* read,
                     int* overran) {
  int valid;
  pthread_mutex_lock(&lock);
  *read = 0;
  *overran = 0;
  valid = session.open && handle == kSessionHandle;
  if (valid && !session.readsPaused) {
    while (*read < max && session.count > 0) {
      deliver(&session.held[session.first], messages, (*read)++);
      session.first = (session.first + 1) % LoopbackHal_kSessionCapacity;
      --session.count;
    }
    *overran = session.overran;
    if (session.overran) ++session.overrunReports;
    session.overran = 0;
  }
  pthread_mutex_unlock(&lock);
  return valid;
}

int32_t LoopbackBus_Inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize, uint64_t timeUs, int32_t flags) {
  struct LoopbackBus_Frame received;
  const struct LoopbackBus_Frame* frame = &received;
  int32_t offer = LoopbackHal_kRefused;
  memset(&received, 0, sizeof received);
  received.messageID = messageID;
  received.timeUs = timeUs;
  received.flags = flags;
  if (dataSize > 0) memcpy(received.data, data, dataSize);
  received.dataSize = dataSize;
  pthread_mutex_lock(&lock);
  if (session.open &&
      (frame->messageID & session.messageIDMask) == (session.messageID & session.messageIDMask)) {
    offer = LoopbackHal_kHeld;
    if (session.count == session.depth) {
      if (session.whenFull == LoopbackBus_kDropNew) {
        session.overran = 1;
        offer = LoopbackHal_kDroppedFull;
      } else {
        session.first = (session.first + 1) % LoopbackHal_kSessionCapacity;
        --session.count;
        offer = LoopbackHal_kHeldDroppedOldest;
      }
    }
    if (offer != LoopbackHal_kDroppedFull) {
      session.held[(session.first + session.count) % LoopbackHal_kSessionCapacity] = *frame;
      ++session.count;
    }
  }
  pthread_mutex_unlock(&lock);
  return offer;
}

int32_t LoopbackBus_Send(int32_t busId, uint32_t messageID, int32_t flags, const uint8_t* data, uint8_t dataSize,
                         int32_t periodMs, int32_t queueFullStatus) {
  int32_t status = 0;
  pthread_mutex_lock(&lock);
  if (sends.queueFull) {
    status = queueFullStatus;
  } else {
    if (sends.count < kSendCapacity) {
      struct LoopbackHal_Send* send = &sends.kept[sends.count];
      memset(send, 0, sizeof *send);
      send->busId = busId;
      send->messageID = messageID;
      send->flags = flags;
      if (dataSize > 0) memcpy(send->data, data, dataSize);
      send->dataSize = dataSize;
      send->periodMs = periodMs;
    }
    ++sends.count;
  }
  pthread_mutex_unlock(&lock);
  return status;
}

void LoopbackBus_SetSendQueueFull(int32_t full) {
  pthread_mutex_lock(&lock);
  sends.queueFull = full != 0;
  pthread_mutex_unlock(&lock);
}

int32_t LoopbackHal_GetSends(struct LoopbackHal_Send* copies, int32_t capacity) {
  int32_t i, count;
  pthread_mutex_lock(&lock);
  count = sends.count;
  for (i = 0; i < capacity && i < count && i < kSendCapacity; ++i) copies[i] = sends.kept[i];
  pthread_mutex_unlock(&lock);
  return count;
}

void LoopbackHal_PauseReads(int32_t paused) {
  pthread_mutex_lock(&lock);
  session.readsPaused = paused != 0;
  pthread_mutex_unlock(&lock);
}

int32_t LoopbackHal_GetOverrunReports(void) {
  int32_t reports;
  pthread_mutex_lock(&lock);
  reports = session.overrunReports;
  pthread_mutex_unlock(&lock);
  return reports;
}
