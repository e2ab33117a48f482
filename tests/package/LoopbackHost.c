/*
 * A robot program's native side on the loopback HAL (loopback/LoopbackHal.h),
 * which is compiled against a WPILib line's own headers: the packaged library
 * runs through the same HAL calls it makes on the robot. Starts the library,
 * offers it frames of manufacturer 14 and of others as the bus would (a CAN FD
 * frame too, where the line carries one), lets the session overflow while
 * the reader stalls, takes what reaches the host, sends a frame into a full
 * and then a free transmit queue, and stops the library. The same program for
 * every line: where the lines' HALs differ, the loopback says what it did.
 * Prints what it saw, one line per step; exit status 1 on the first thing
 * that went wrong.
 */
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#include <OrlixCore.h>
#include <LoopbackHal.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

struct Frame {
  uint32_t messageID;
  uint8_t data[12];
  uint8_t dataSize;
  uint64_t timeUs; /* the HAL's receive time; the host gets timeUs / 1000 ms */
};

/* In bus order. Frames of other manufacturers sit between the library's, so
 * one that got through would show up out of turn. */
static const struct Frame kFrames[] = {
    {0x020E0241u, {0x11, 0x22, 0x33}, 3, 1000999u},
    {0x02040241u, {0x44}, 1, 1001000u},                                         /* manufacturer 4 */
    {0x020E0281u, {1, 2, 3, 4, 5, 6, 7, 8}, 8, 1002000u},
    {0x020F0241u, {0x55, 0x66}, 2, 1003000u},                                   /* manufacturer 15 */
    {0x020E02C1u, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 12, 1003500u},       /* CAN FD, 12 bytes */
    {0x020D0241u, {0}, 0, 1004000u},                                            /* manufacturer 13 */
    {0x1F0E003Fu, {0}, 0, 1005000u},                                            /* no data, every other field full */
    /* The last millisecond a 32-bit count holds, in microseconds: a time cut
     * to 32 bits before the division would come out as 4294967 ms. */
    {0x000E0000u, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}, 8, 4294967295999u},
};
#define FRAME_COUNT (sizeof kFrames / sizeof kFrames[0])
/* Frames offered beyond the first that finds the session full. */
enum { kOverflow = 3 };
enum { kClassicMaxData = 8 };
/* The library lost frames on the way (an FD frame skipped, an overrun). */
static int lossesSeen;

static int fail(const char* what) {
  fprintf(stderr, "FAILED: %s\n", what);
  return 1;
}

static void printFrame(const char* what, uint32_t messageID, const uint8_t* data, uint8_t dataSize) {
  printf("%s %08X [%u]", what, (unsigned)messageID, (unsigned)dataSize);
  for (uint8_t i = 0; i < dataSize; ++i) printf(" %02X", data[i]);
}

/* Takes the next frame the host receives and checks it is frame. */
static int receive(const struct Frame* frame, int print) {
  OrlixCore_CANMessage message;
  if (OrlixCore_WaitForCANMessage(&message) != 0) return fail("OrlixCore_WaitForCANMessage");
  if (print) {
    printFrame("host received", message.messageID, message.data, message.dataSize);
    printf(" bus %u at %llu ms\n", (unsigned)message.bus, (unsigned long long)message.timestamp);
  }
  if (message.messageID != frame->messageID || message.bus != 0 || message.dataSize != frame->dataSize ||
      memcmp(message.data, frame->data, frame->dataSize) != 0 || message.timestamp != frame->timeUs / 1000) {
    printFrame("host received", message.messageID, message.data, message.dataSize);
    printf(" at %llu ms\n", (unsigned long long)message.timestamp);
    return fail("the host received another frame than the bus delivered next");
  }
  return 0;
}

/* The frames the session held, in order, reach the host; the others do not. */
static int checkDelivery(void) {
  const struct Frame* held[FRAME_COUNT];
  size_t heldCount = 0;
  for (size_t i = 0; i < FRAME_COUNT; ++i) {
    const struct Frame* frame = &kFrames[i];
    const int manufacturer14 = (frame->messageID >> 16 & 0xFF) == 14;
    const int32_t offer = LoopbackHal_Inject(frame->messageID, frame->data, frame->dataSize, frame->timeUs);
    if (offer == LoopbackHal_kNotCarried) {
      printFrame("not offered:", frame->messageID, frame->data, frame->dataSize);
      printf(" (this line's HAL carries no frame over %d bytes)\n", kClassicMaxData);
      continue;
    }
    if ((offer == LoopbackHal_kHeld) != manufacturer14) {
      printFrame("the library's stream session", frame->messageID, frame->data, frame->dataSize);
      printf(" %s\n", manufacturer14 ? "refused a frame of manufacturer 14" : "took a frame of another manufacturer");
      return fail("the stream session's filter");
    }
    if (!manufacturer14) {
      printFrame("not delivered:", frame->messageID, frame->data, frame->dataSize);
      printf(" (manufacturer %u)\n", (unsigned)(frame->messageID >> 16 & 0xFF));
    } else if (frame->dataSize > kClassicMaxData) {
      printFrame("not delivered:", frame->messageID, frame->data, frame->dataSize);
      printf(" (CAN FD, over %d bytes)\n", kClassicMaxData);
      lossesSeen = 1;
    } else {
      held[heldCount++] = frame;
    }
  }
  for (size_t i = 0; i < heldCount; ++i)
    if (receive(held[i], 1) != 0) return 1;
  return 0;
}

/* With the reader stalled, the session fills and overflows as the line's HAL
 * does (dropping new frames or its oldest); once the reader goes on, the host
 * receives exactly the frames the session kept, in order, and a HAL that
 * dropped new frames reported it to one read. */
static int checkOverflow(void) {
  struct Frame burst[LoopbackHal_kSessionCapacity + kOverflow];
  int kept[LoopbackHal_kSessionCapacity + kOverflow];
  int offered = 0, overflowed = 0, droppedNew = 0;
  const int32_t reportsBefore = LoopbackHal_GetOverrunReports();
  LoopbackHal_PauseReads(1);
  while (offered < (int)(sizeof burst / sizeof burst[0]) && overflowed < kOverflow) {
    struct Frame* frame = &burst[offered];
    frame->messageID = 0x020E0400u | (uint32_t)offered;
    frame->dataSize = 2;
    frame->data[0] = (uint8_t)offered;
    frame->data[1] = (uint8_t)(offered >> 8);
    frame->timeUs = 2000000u + 1000u * (uint64_t)offered;
    const int32_t offer = LoopbackHal_Inject(frame->messageID, frame->data, frame->dataSize, frame->timeUs);
    kept[offered] = offer == LoopbackHal_kHeld || offer == LoopbackHal_kHeldDroppedOldest;
    if (offer == LoopbackHal_kHeldDroppedOldest) {
      for (int i = 0; i < offered; ++i)
        if (kept[i]) {
          kept[i] = 0;
          break;
        }
    }
    if (offer == LoopbackHal_kDroppedFull) droppedNew = 1;
    if (offer == LoopbackHal_kHeldDroppedOldest || offer == LoopbackHal_kDroppedFull) ++overflowed;
    else if (offer != LoopbackHal_kHeld) return fail("the session refused a frame of manufacturer 14");
    ++offered;
  }
  LoopbackHal_PauseReads(0);
  if (overflowed != kOverflow) return fail("the session never filled");
  int keptCount = 0, first = -1, last = -1;
  for (int i = 0; i < offered; ++i) {
    if (!kept[i]) continue;
    if (receive(&burst[i], 0) != 0) return 1;
    if (first < 0) first = i;
    last = i;
    ++keptCount;
  }
  /* Nothing the session dropped follows: the next frame is the marker. */
  static const struct Frame marker = {0x020E07FFu, {0x7F}, 1, 3000000u};
  if (LoopbackHal_Inject(marker.messageID, marker.data, marker.dataSize, marker.timeUs) != LoopbackHal_kHeld)
    return fail("the session refused the frame after the overflow");
  if (receive(&marker, 0) != 0) return 1;
  const int32_t reports = LoopbackHal_GetOverrunReports() - reportsBefore;
  printf("stalled reader: %d frames offered, the session kept %d (%s, frames %d to %d), all reached the host in order; "
         "overruns reported: %d\n",
         offered, keptCount, droppedNew ? "dropped new ones" : "dropped its oldest", first, last, (int)reports);
  if (reports != droppedNew) return fail("the overrun was not reported to exactly one read");
  lossesSeen |= droppedNew;
  return 0;
}

/* A frame sent into a full transmit queue gets the HAL's status back and is
 * not sent; into a free one it reaches the HAL once, classic, on bus 0, not
 * repeated. */
static int checkSend(void) {
  static const uint8_t sent[4] = {0xA0, 0xB1, 0xC2, 0xD3};
  const uint32_t sentID = 0x020E0281u;
  const int32_t queueFull = LoopbackHal_SetSendQueueFull(1);
  const int32_t refused = OrlixCore_EnqueueCANMessage(0, sentID, sent, sizeof sent);
  LoopbackHal_SetSendQueueFull(0);
  printf("send into a full queue: %d\n", (int)refused);
  if (refused != queueFull) return fail("OrlixCore_EnqueueCANMessage did not return the HAL's status unchanged");
  if (OrlixCore_EnqueueCANMessage(0, sentID, sent, sizeof sent) != 0) return fail("OrlixCore_EnqueueCANMessage");
  struct LoopbackHal_Send sends[16];
  const int32_t sendCount = LoopbackHal_GetSends(sends, 16);
  int matches = 0;
  for (int32_t i = 0; i < sendCount && i < 16; ++i) {
    if (sends[i].messageID != sentID) continue;
    ++matches;
    printFrame("HAL sent", sends[i].messageID, sends[i].data, sends[i].dataSize);
    printf(" bus %d flags %d period %d ms\n", (int)sends[i].busId, (int)sends[i].flags, (int)sends[i].periodMs);
    if (sends[i].busId != 0 || sends[i].flags != 0 || sends[i].periodMs != 0 || sends[i].dataSize != sizeof sent ||
        memcmp(sends[i].data, sent, sizeof sent) != 0)
      return fail("the HAL was given another frame than OrlixCore_EnqueueCANMessage was");
  }
  if (matches != 1) return fail("the HAL was not given the enqueued frame exactly once");
  return 0;
}

int main(void) {
  const int32_t version = OrlixCore_GetVersion();
  int32_t result = OrlixCore_InitServer();
  printf("OrlixCore %d.%d.%d started: %d\n", version >> 16, (version >> 8) & 0xFF, version & 0xFF, result);
  if (result != 0) return fail("OrlixCore_InitServer");
  if (checkDelivery() != 0 || checkOverflow() != 0 || checkSend() != 0) return 1;
  /* The library reports stream losses at most once a second: the report of
   * the later losses above is due after that. */
  const struct timespec reportInterval = {1, 200000000};
  if (lossesSeen) nanosleep(&reportInterval, NULL);
  result = OrlixCore_StopServer();
  printf("stopped: %d\n", result);
  if (result != 0) return fail("OrlixCore_StopServer");
  return 0;
}
