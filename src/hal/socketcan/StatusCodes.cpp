#include "StatusCodes.h"

#include <cerrno>

#include "HalLine.h"

namespace orlix::socketcan {

int32_t sendStatus(int error) {
  // ENOBUFS: the interface's transmit queue is full (a real controller that
  // cannot get its frames onto the bus); EAGAIN: the socket's send buffer is.
  if (error == ENOBUFS) return halline::kTxQueueFull;
  if (error == EAGAIN || error == EWOULDBLOCK) return halline::kSocketBufferFull;
  if (error == ENETDOWN || error == ENXIO || error == ENODEV) return halline::kNotOnline;
  return halline::kSendFailed;
}

bool queueWasFull(int32_t status) {
  return status == halline::kTxQueueFull || status == halline::kSocketBufferFull;
}

}  // namespace orlix::socketcan
