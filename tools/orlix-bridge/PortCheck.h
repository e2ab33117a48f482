#pragma once
// Whether a program listens on a TCP port of this machine: a listener the
// library needs is found by failing to bind the port ourselves.
#include <cstdint>

namespace orlix::bridge {

// True when something listens on port (any address, IPv4 or IPv6).
bool someoneListensOn(uint16_t port);

}  // namespace orlix::bridge
