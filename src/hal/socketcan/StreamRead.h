#pragma once
// A stream session's read in the form of the build's HAL line, shared by the
// line's entry points.
#include <cstdint>

#include "HalLine.h"
#include "SocketCanBus.h"

namespace orlix::socketcan {

// Moves up to messagesToRead frames of bus's session into messages (the
// line's stream messages) and their number to *read. Returns the bus's
// status for the read.
int32_t readStream(SocketCanBus& bus, uint32_t session, HAL_CANStreamMessage* messages,
                   uint32_t messagesToRead, uint32_t* read);

}  // namespace orlix::socketcan
