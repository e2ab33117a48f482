#include "StatusCodes.h"

#include <cerrno>

namespace orlix::socketcan {

int32_t sendStatus(int error) {
  // ENOBUFS: the interface's transmit queue is full (a real controller that
  // cannot get its frames onto the bus); EAGAIN: the socket's send buffer is.
  if (error == ENOBUFS || error == EAGAIN || error == EWOULDBLOCK) return HAL_ERR_CAN_TX_FULL;
  if (error == ENETDOWN || error == ENXIO || error == ENODEV) return HAL_ERR_CAN_NOT_ONLINE;
  return HAL_ERR_CAN_SEND_FAILED;
}

}  // namespace orlix::socketcan
