#pragma once
// Which Linux CAN interface each HAL bus runs on. The 2024 line has one bus,
// on the interface ORLIX_CAN_INTERFACE names (can0 when it names none). The
// 2027 line's controller names its buses' interfaces by bus id (can_s0 to
// can_s4, can_d0 to can_d19), and ORLIX_CAN_INTERFACE_<bus id> names another
// one for a bus, so that a bench machine's can0 serves bus 0.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace orlix::socketcan {

// The interface the 2027 line's controller gives bus busId: can_s0 to can_s4
// for 0 to 4, can_d0 to can_d19 for 5 to 24; empty for any other id.
std::string controllerInterface(int32_t busId);

// How a bus finds its interface: the environment variable that names one,
// and the interface it runs on when the variable is unset or empty.
struct BusNaming {
  std::string variable;
  std::string defaultInterface;
};

// The naming of bus busId (0 to halline::kBusCount - 1) on this build's line.
BusNaming busNaming(int32_t busId);

// The interface naming gives, reading the environment through lookup.
using EnvironmentLookup = std::function<const char*(const char*)>;
std::string busInterface(const BusNaming& naming, const EnvironmentLookup& lookup = std::getenv);

}  // namespace orlix::socketcan
