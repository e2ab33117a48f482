#pragma once
/*
 * SocketCAN backend: what the HAL's CAN calls see of the Linux CAN interface
 * they run on. Built for the 2024 line, the HAL has one bus, on the interface
 * the environment variable ORLIX_CAN_INTERFACE names (default "can0"). Built
 * for the 2027 line, bus ids 0 to 24 run on the controller's interfaces
 * (can_s0 to can_s4, can_d0 to can_d19), and ORLIX_CAN_INTERFACE_<bus id>
 * names another one for a bus (ORLIX_CAN_INTERFACE_0=can0). A bus reads its
 * variable when it is first used. The calls below are about the first bus:
 * the 2024 line's one bus, bus 0 on 2027, where the library runs.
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
 * Starts the first bus on interfaceName (NULL: on the interface the
 * environment names), as HAL_Initialize would; call it before anything uses
 * the HAL. Returns 1 when the interface is open; otherwise the reason was
 * printed on standard error and the HAL's calls fail until it can be opened.
 */
int32_t SocketCAN_Start(const char* interfaceName);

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
