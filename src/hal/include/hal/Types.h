#pragma once
#include <stdint.h>

/** Boolean of the HAL's C interface: 0 false, anything else true. */
typedef int32_t HAL_Bool;
