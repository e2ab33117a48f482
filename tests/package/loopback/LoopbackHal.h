#pragma once
/*
 * Control of the loopback robot HAL (libwpiHal.so built from
 * loopback/wpilibYEAR/LoopbackHal.c against that WPILib line's own headers):
 * frames go in as if the bus had received them, and every frame the library
 * sent is recorded. The same calls for every WPILib line, so one host program
 * checks the library on each. All calls are thread-safe; none blocks for long.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One frame the library handed to the HAL's send call. */
struct LoopbackHal_Send {
  uint32_t messageID; /**< CAN id as given */
  uint8_t data[8];    /**< the first dataSize bytes as given */
  uint8_t dataSize;   /**< 0 to 8 */
  int32_t periodMs;   /**< repeat period as given: 0 sends once */
};

/**
 * Offers a received frame to the open stream session, stamped timeStamp
 * (milliseconds, the HAL's 32-bit receive time). The session holds it when its
 * id/mask filter takes messageID and drops its oldest frame when full.
 * Returns 1 when held, 0 when no session is open or its filter refuses the id.
 */
int32_t LoopbackHal_Inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize, uint32_t timeStamp);

/**
 * Copies the first recorded sends, oldest first, into sends (at most capacity)
 * and returns how many sends were recorded in all (at most the loopback's own
 * limit of 256; later ones are counted but not kept).
 */
int32_t LoopbackHal_GetSends(struct LoopbackHal_Send* sends, int32_t capacity);

#ifdef __cplusplus
}  // extern "C"
#endif
