// Stops the build when it compiles against the wrong set of HAL headers. A
// build for the robot (ORLIX_PLATFORM_HAL) must use the platform's own, every
// other build the project's (src/hal/include; src/hal/include2027 on the
// 2027 line, checked by HalHeaderOrigin2027.cpp). The two sets share file names
// with different contents, so an include path in the wrong order would mix
// them without a word. This file includes every HAL header the library uses,
// each for the first time, and after each one checks the project's mark
// (ORLIX_OWN_HAL_HEADERS, which every header of src/hal/include defines).
// It is kept out of unity builds, where an earlier file's includes would hide
// its own.
#if defined(ORLIX_PLATFORM_HAL)
#define ORLIX_EXPECTS_OWN_HAL_HEADERS 0
#else
#define ORLIX_EXPECTS_OWN_HAL_HEADERS 1
#endif

// Leaves first, so that no header has been pulled in by another before it is checked.
#include "hal/Errors.h"
#include "HalHeaderOriginCheck.h"
#include "hal/Types.h"
#include "HalHeaderOriginCheck.h"
#include "hal/Threads.h"
#include "HalHeaderOriginCheck.h"
#include "hal/HALBase.h"
#include "HalHeaderOriginCheck.h"
#include "hal/CAN.h"
#include "HalHeaderOriginCheck.h"
