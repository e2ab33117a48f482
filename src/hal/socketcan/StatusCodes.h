#pragma once
// The errno of a failed send, as the HAL status the caller acts on.
#include <cstdint>

#include "hal/Errors.h"

namespace orlix::socketcan {

// A full queue may drain, so it is worth a retry (HAL_ERR_CAN_TX_FULL); an
// interface that went away is not online; anything else is a plain failure.
int32_t sendStatus(int error);

}  // namespace orlix::socketcan
