#pragma once
/*
 * Robot HAL: every header of the interface, as the platform's hal/HAL.h
 * gathers its own.
 */
#define ORLIX_OWN_HAL_HEADERS 1 /* this project's header, not the platform's: see hal/Types.h */

#include "hal/CAN.h"
#include "hal/Errors.h"
#include "hal/HALBase.h"
#include "hal/Threads.h"
