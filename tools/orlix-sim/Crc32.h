#pragma once
// CRC-32 as zlib, gzip and PNG compute it (reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF), so a device's reported checksum can
// be checked against an image file with everyday tools.
#include <cstdint>
#include <string_view>

namespace orlix::sim {

uint32_t crc32(std::string_view bytes);

}  // namespace orlix::sim
