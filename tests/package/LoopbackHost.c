/*
 * A robot program's native side on the loopback HAL (loopback/LoopbackHal.h),
 * which is compiled against a WPILib line's own headers: the packaged library
 * runs through the same HAL calls it makes on the robot. Starts the library,
 * offers it frames of manufacturer 14 and of others as the bus would, takes
 * what reaches the host, sends one frame, and stops the library. Prints what
 * it saw, one line per step; exit status 1 on the first thing that went wrong.
 */
#include <OrlixCore.h>
#include <LoopbackHal.h>

#include <stdio.h>
#include <string.h>

struct Frame {
  uint32_t messageID;
  uint8_t data[8];
  uint8_t dataSize;
  uint32_t timeStamp;
  int reachesHost; /* manufacturer 14 (bits 16 to 23 of the id) */
};

/* In bus order. Frames of other manufacturers sit between the library's, so
 * one that got through would show up out of turn. */
static const struct Frame kFrames[] = {
    {0x020E0241u, {0x11, 0x22, 0x33}, 3, 1000u, 1},
    {0x02040241u, {0x44}, 1, 1001u, 0},                                          /* manufacturer 4 */
    {0x020E0281u, {1, 2, 3, 4, 5, 6, 7, 8}, 8, 1002u, 1},
    {0x020F0241u, {0x55, 0x66}, 2, 1003u, 0},                                    /* manufacturer 15 */
    {0x020D0241u, {0}, 0, 1004u, 0},                                             /* manufacturer 13 */
    {0x1F0E003Fu, {0}, 0, 1005u, 1},                                             /* no data, every other field full */
    {0x000E0000u, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}, 8, 0xFFFFFFFFu, 1},      /* the last 32-bit time */
};
#define FRAME_COUNT (sizeof kFrames / sizeof kFrames[0])

static int fail(const char* what) {
  fprintf(stderr, "FAILED: %s\n", what);
  return 1;
}

static void printFrame(const char* what, uint32_t messageID, const uint8_t* data, uint8_t dataSize) {
  printf("%s %08X [%u]", what, (unsigned)messageID, (unsigned)dataSize);
  for (uint8_t i = 0; i < dataSize; ++i) printf(" %02X", data[i]);
}

int main(void) {
  static const uint8_t sent[4] = {0xA0, 0xB1, 0xC2, 0xD3};
  const uint32_t sentID = 0x020E0281u;
  const int32_t version = OrlixCore_GetVersion();
  int32_t result;

  result = OrlixCore_InitServer();
  printf("OrlixCore %d.%d.%d started: %d\n", version >> 16, (version >> 8) & 0xFF, version & 0xFF, result);
  if (result != 0) return fail("OrlixCore_InitServer");

  for (size_t i = 0; i < FRAME_COUNT; ++i) {
    const struct Frame* frame = &kFrames[i];
    const int32_t held = LoopbackHal_Inject(frame->messageID, frame->data, frame->dataSize, frame->timeStamp);
    if (held != frame->reachesHost) {
      printFrame("the library's stream session", frame->messageID, frame->data, frame->dataSize);
      printf(" %s\n", held ? "took a frame of another manufacturer" : "refused a frame of manufacturer 14");
      return fail("the stream session's filter");
    }
  }
  for (size_t i = 0; i < FRAME_COUNT; ++i) {
    const struct Frame* frame = &kFrames[i];
    OrlixCore_CANMessage message;
    if (!frame->reachesHost) {
      printFrame("not delivered:", frame->messageID, frame->data, frame->dataSize);
      printf(" (manufacturer %u)\n", (unsigned)(frame->messageID >> 16 & 0xFF));
      continue;
    }
    if (OrlixCore_WaitForCANMessage(&message) != 0) return fail("OrlixCore_WaitForCANMessage");
    printFrame("host received", message.messageID, message.data, message.dataSize);
    printf(" bus %u at %llu ms\n", (unsigned)message.bus, (unsigned long long)message.timestamp);
    if (message.messageID != frame->messageID || message.bus != 0 || message.dataSize != frame->dataSize ||
        memcmp(message.data, frame->data, frame->dataSize) != 0 || message.timestamp != frame->timeStamp)
      return fail("the host received another frame than the bus delivered next");
  }

  result = OrlixCore_EnqueueCANMessage(0, sentID, sent, sizeof sent);
  if (result != 0) return fail("OrlixCore_EnqueueCANMessage");
  struct LoopbackHal_Send sends[16];
  const int32_t sendCount = LoopbackHal_GetSends(sends, 16);
  int matches = 0;
  for (int32_t i = 0; i < sendCount && i < 16; ++i) {
    if (sends[i].messageID != sentID) continue;
    ++matches;
    printFrame("HAL sent", sends[i].messageID, sends[i].data, sends[i].dataSize);
    printf(" period %d ms\n", (int)sends[i].periodMs);
    if (sends[i].periodMs != 0 || sends[i].dataSize != sizeof sent || memcmp(sends[i].data, sent, sizeof sent) != 0)
      return fail("the HAL was given another frame than OrlixCore_EnqueueCANMessage was");
  }
  if (matches != 1) return fail("the HAL was not given the enqueued frame exactly once");

  result = OrlixCore_StopServer();
  printf("stopped: %d\n", result);
  if (result != 0) return fail("OrlixCore_StopServer");
  return 0;
}
