#pragma once
/*
 * OrlixCore: the exported C interface of the library.
 *
 * Results are signed 32-bit codes: 0 success; -1 wrong state or refused
 * request; other negative values are HAL statuses passed through.
 */
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(ORLIXCORE_BUILDING)
#    define ORLIXCORE_API __declspec(dllexport)
#  else
#    define ORLIXCORE_API __declspec(dllimport)
#  endif
#else
#  define ORLIXCORE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One CAN frame: 24 bytes, 4-byte aligned (the 64-bit timestamp at offset 8 is
 * not 8-byte aligned as a rule). Java reads and writes records at exactly these
 * offsets, in native byte order. #pragma pack is honoured by MSVC, GCC and Clang.
 */
#pragma pack(push, 4)
typedef struct OrlixCore_CANMessage {
  uint32_t messageID;  /**< CAN id, as the HAL reports and takes it */
  uint8_t bus;         /**< bus number; 0 in received records */
  uint8_t dataSize;    /**< valid bytes in data, 0 to 8 */
  uint8_t reserved[2]; /**< unused */
  uint64_t timestamp;  /**< receive time: the HAL's 32-bit timestamp, widened; unused when sending */
  uint8_t data[8];     /**< data bytes; those at dataSize and above mean nothing */
} OrlixCore_CANMessage;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(OrlixCore_CANMessage) == 24, "frame record is a 24-byte binary interface");
static_assert(alignof(OrlixCore_CANMessage) == 4, "frame record is 4-byte aligned");
// The same offsets on every architecture, 32-bit ARM included, where a 64-bit
// field would otherwise be placed at its own 8-byte alignment.
static_assert(offsetof(OrlixCore_CANMessage, messageID) == 0, "messageID at offset 0");
static_assert(offsetof(OrlixCore_CANMessage, bus) == 4, "bus at offset 4");
static_assert(offsetof(OrlixCore_CANMessage, dataSize) == 5, "dataSize at offset 5");
static_assert(offsetof(OrlixCore_CANMessage, timestamp) == 8, "timestamp at offset 8");
static_assert(offsetof(OrlixCore_CANMessage, data) == 16, "data at offset 16");
#endif

/**
 * Starts the library: the command worker, the network server on port 7244 and
 * the bus reader. Blocks until the bus reader has opened its CAN stream.
 * Returns 0 when started, -1 when already started.
 */
ORLIXCORE_API int32_t OrlixCore_InitServer(void);

/**
 * Stops the library: wakes every waiting caller (they get -1), closes every
 * WebSocket client and joins the threads. Returns 0 when stopped, -1 when not started.
 */
ORLIXCORE_API int32_t OrlixCore_StopServer(void);

/**
 * Sends one frame once. bus: must be 0; data: dataSize bytes (the HAL checks the size).
 * Returns -1 for another bus (nothing sent), otherwise the HAL status (0 sent).
 * Works whether or not the library is started.
 */
ORLIXCORE_API int32_t OrlixCore_EnqueueCANMessage(uint8_t bus, uint32_t messageID,
                                                  const uint8_t* data, uint8_t dataSize);

/**
 * Sends count records in order (their bus and timestamp are not read), stopping
 * at the first frame the HAL refuses. *sent: frames that went out.
 * Returns 0 when all went out, otherwise the first non-zero HAL status.
 */
ORLIXCORE_API int32_t OrlixCore_BatchEnqueueCANMessages(const OrlixCore_CANMessage* messages,
                                                        size_t count, size_t* sent);

/**
 * Waits, without time-out, for one received frame and copies it to *message.
 * Returns 0 when a record was taken, -1 when the library is stopping or stopped.
 */
ORLIXCORE_API int32_t OrlixCore_WaitForCANMessage(OrlixCore_CANMessage* message);

/**
 * Waits, without time-out, until at least one frame is queued, then takes up to
 * count of them, oldest first, without waiting for more. *received: records taken
 * (0 when count is 0). Returns 0, or -1 when the library is stopping or stopped.
 */
ORLIXCORE_API int32_t OrlixCore_BatchWaitForCANMessages(OrlixCore_CANMessage* messages,
                                                        size_t count, size_t* received);

/** The library version: 0x07E80300, year 2024 in bits 16-31, major 3, minor 0. */
ORLIXCORE_API int32_t OrlixCore_GetVersion(void);

#ifdef __cplusplus
}  // extern "C"
#endif
