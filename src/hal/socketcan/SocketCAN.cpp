// What the SocketCAN backend offers beyond the HAL (hal/socketcan/SocketCAN.h),
// on the first bus: the 2024 line's one bus, bus 0 on 2027.
#include "hal/socketcan/SocketCAN.h"

#include <cstdlib>

#include "BusInterfaces.h"
#include "BusTable.h"

using orlix::socketcan::BusTable;

extern "C" {

int32_t SocketCAN_Start(const char* interfaceName) {
  if (interfaceName != nullptr) {
    setenv(orlix::socketcan::busNaming(0).variable.c_str(), interfaceName, 1);
  }
  return BusTable::instance().bus(0)->start() ? 1 : 0;
}

void SocketCAN_GetStatus(SocketCAN_Status* out, int32_t* status) {
  const int32_t result = BusTable::instance().bus(0)->status(out);
  if (result != 0 && status != nullptr) *status = result;
}

const char* SocketCAN_BusStateName(int32_t busState) {
  switch (busState) {
    case SocketCAN_ErrorActive: return "error-active";
    case SocketCAN_ErrorWarning: return "error-warning";
    case SocketCAN_ErrorPassive: return "error-passive";
    case SocketCAN_BusOff: return "bus-off";
    default: return "unknown";
  }
}

}  // extern "C"
