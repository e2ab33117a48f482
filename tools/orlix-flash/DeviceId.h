#pragma once
// The devices orlix-flash names: a device's base CAN id, read from the forms a
// user types and printed in a form it reads back.
#include <cstdint>
#include <string>

namespace orlix::flash {

// Reads DEVICE: "0x" and a hexadecimal CAN id; a decimal CAN id; a device
// number NUMBER (0-63) of device type 2; or TYPE:NUMBER (type 0-31). A CAN id
// must be a device's base id of manufacturer 14: 29 bits, bits 16-23 equal to
// 14 and the API bits 6-15 zero. Throws UsageError telling what is wrong.
uint32_t parseDevice(const std::string& text);

// "0x020E0001": what parseDevice reads back.
std::string deviceName(uint32_t canId);

}  // namespace orlix::flash
