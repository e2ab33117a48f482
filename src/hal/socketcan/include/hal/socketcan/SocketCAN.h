#pragma once
/*
 * SocketCAN backend: what the HAL's CAN calls see of the Linux CAN interface
 * they run on. The interface is named by the environment variable
 * ORLIX_CAN_INTERFACE (default "can0") when the HAL starts.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The interface's error state, as its error frames last told it. */
enum SocketCAN_BusState {
  SocketCAN_ErrorActive = 0,  /**< normal operation, or no error frame seen yet */
  SocketCAN_ErrorWarning = 1, /**< an error counter reached 96 */
  SocketCAN_ErrorPassive = 2, /**< an error counter reached 128 */
  SocketCAN_BusOff = 3,       /**< the controller left the bus; it needs a restart */
};

/** Counters since the HAL started; every count is of frames unless it says otherwise. */
struct SocketCAN_Status {
  char interfaceName[16]; /**< the interface in use, NUL-terminated */
  int32_t open;           /**< 1 while a socket is bound to the interface, else 0 */
  int32_t busState;       /**< a SocketCAN_BusState */
  uint64_t framesReceived; /**< data frames taken from the socket */
  uint64_t framesSent;     /**< frames the kernel accepted for sending, repeats included */
  uint64_t errorFrames;    /**< error frames received */
  uint64_t busOffCount;    /**< error frames that reported bus-off */
  uint64_t kernelDrops;    /**< frames the kernel dropped because the socket's buffer was full */
  uint64_t sessionDrops;   /**< frames a full stream session dropped (its oldest) */
  uint8_t txErrorCounter; /**< transmit error counter from the last error frame that carried it */
  uint8_t rxErrorCounter; /**< receive error counter from the last error frame that carried it */
};

/**
 * Takes the frames waiting on the socket into the stream sessions, then fills
 * *status. Status HAL_ERR_CAN_NOT_ONLINE (hal/Errors.h) when no socket is open;
 * *status still names the interface and holds the counters.
 */
void SocketCAN_GetStatus(struct SocketCAN_Status* out, int32_t* status);

/** A short name of a SocketCAN_BusState: "error-active", "error-warning", "error-passive", "bus-off". */
const char* SocketCAN_BusStateName(int32_t busState);

#ifdef __cplusplus
}  // extern "C"
#endif
