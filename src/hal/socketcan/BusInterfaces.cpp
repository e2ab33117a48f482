#include "BusInterfaces.h"

#include <fmt/format.h>

#include "HalLine.h"

namespace orlix::socketcan {

namespace {
constexpr int32_t kSystemBuses = 5;  // can_s0 to can_s4
constexpr int32_t kControllerBuses = 25;
}  // namespace

std::string controllerInterface(int32_t busId) {
  if (busId < 0 || busId >= kControllerBuses) return {};
  if (busId < kSystemBuses) return fmt::format("can_s{}", busId);
  return fmt::format("can_d{}", busId - kSystemBuses);
}

BusNaming busNaming(int32_t busId) {
  if (halline::kBusCount == 1) return {"ORLIX_CAN_INTERFACE", "can0"};
  return {fmt::format("ORLIX_CAN_INTERFACE_{}", busId), controllerInterface(busId)};
}

std::string busInterface(const BusNaming& naming, const EnvironmentLookup& lookup) {
  const char* name = lookup(naming.variable.c_str());
  return name != nullptr && *name != '\0' ? name : naming.defaultInterface;
}

}  // namespace orlix::socketcan
