/*
 * A robot program's native side, built as a robot build builds it: against the
 * header from the headers zip and the library from a platform zip. It runs on
 * the simulated HAL, which stands in for the platform's HAL under its name,
 * takes a frame the bus delivers, sends one, and stops the library.
 * Prints "exchanged frames with OrlixCore YEAR.MAJOR.MINOR"; exit status 1 on
 * the first thing that went wrong.
 */
#include <OrlixCore.h>
#include <hal/simulation/SimCAN.h>

#include <stdio.h>
#include <string.h>

/* A device's reply (manufacturer 14, API index 9) and a command to it (API index 10). */
#define RECEIVED_ID 0x020E0241u
#define SENT_ID 0x020E0281u

struct SentFrame {
  int count;
  uint8_t data[8];
  uint8_t dataSize;
};

/* On the instant bus the hook runs on the sending thread, within the send. */
static int32_t recordSend(void* context, uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                          int32_t periodMs) {
  struct SentFrame* sent = context;
  (void)periodMs;
  if (messageID == SENT_ID && dataSize <= sizeof sent->data) {
    memcpy(sent->data, data, dataSize);
    sent->dataSize = dataSize;
    ++sent->count;
  }
  return 0;
}

static int fail(const char* what) {
  fprintf(stderr, "FAILED: %s\n", what);
  return 1;
}

int main(void) {
  static const uint8_t received[3] = {0x11, 0x22, 0x33};
  static const uint8_t sent[4] = {0xA0, 0xB1, 0xC2, 0xD3};
  struct SentFrame record = {0, {0}, 0};
  OrlixCore_CANMessage message;
  const int32_t version = OrlixCore_GetVersion();

  if (OrlixCore_InitServer() != 0) return fail("OrlixCore_InitServer");
  const int32_t hook = SimCAN_AddSendHook(recordSend, &record);
  if (SimCAN_Inject(RECEIVED_ID, received, sizeof received, SimCAN_GetTimeStamp()) != 1)
    return fail("the library's stream session did not take the injected frame");
  if (OrlixCore_WaitForCANMessage(&message) != 0) return fail("OrlixCore_WaitForCANMessage");
  if (message.messageID != RECEIVED_ID || message.dataSize != sizeof received ||
      memcmp(message.data, received, sizeof received) != 0)
    return fail("the received record differs from the injected frame");
  if (OrlixCore_EnqueueCANMessage(0, SENT_ID, sent, sizeof sent) != 0) return fail("OrlixCore_EnqueueCANMessage");
  SimCAN_RemoveSendHook(hook);
  if (record.count != 1 || record.dataSize != sizeof sent || memcmp(record.data, sent, sizeof sent) != 0)
    return fail("the bus did not carry the sent frame once as it was given");
  if (OrlixCore_StopServer() != 0) return fail("OrlixCore_StopServer");
  printf("exchanged frames with OrlixCore %d.%d.%d\n", version >> 16, (version >> 8) & 0xFF, version & 0xFF);
  return 0;
}
