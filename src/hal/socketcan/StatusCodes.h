#pragma once
// The errno of a failed send, as the HAL status the caller acts on.
#include <cstdint>

namespace orlix::socketcan {

// A full queue may drain, so it is worth a retry: the interface's transmit
// queue (ENOBUFS) and the socket's send buffer (EAGAIN) each have their
// status (the same one on the 2024 line, positive warnings on 2027); an
// interface that went away is not online; anything else is a plain failure.
int32_t sendStatus(int error);

// Whether a send's status is a full queue, which a later send may get past.
bool queueWasFull(int32_t status);

}  // namespace orlix::socketcan
