#include "DeviceId.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "UsageError.h"
#include "WireProtocol.h"

namespace orlix::flash {

using tools::UsageError;

namespace {

using wire::kManufacturer;
constexpr uint32_t kDefaultDeviceType = 2;
constexpr uint64_t kMaxDeviceType = wire::kDeviceTypeMask;
constexpr uint64_t kMaxDeviceNumber = wire::kDeviceNumberMask;
constexpr uint64_t kMaxCanId = 0x1FFFFFFF;
// The smallest CAN id of manufacturer 14: below it a decimal number can only
// have been meant as a device number.
constexpr uint64_t kFirstCanId = uint64_t{kManufacturer} << wire::kManufacturerShift;
// Bits 6-15 select an API of the device; a device's base id leaves them zero.
constexpr uint32_t kApiBits = wire::kApiIndexMask << wire::kApiIndexShift;

// Digits only: no sign, no white space, nothing after them.
std::optional<uint64_t> unsignedOf(const std::string& digits, int base) {
  uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

uint32_t baseId(uint64_t type, uint64_t number) {
  return wire::deviceBaseId(static_cast<uint32_t>(type), static_cast<uint32_t>(number));
}

uint32_t checkedCanId(const std::string& text, uint64_t id) {
  if (id > kMaxCanId) {
    throw UsageError(fmt::format("device '{}' is not a CAN id: it has more than 29 bits", text));
  }
  if (const uint64_t manufacturer = wire::manufacturerOf(static_cast<uint32_t>(id)); manufacturer != kManufacturer) {
    throw UsageError(fmt::format(
        "device '{}' is not a device of manufacturer {}: its CAN id 0x{:08X} has manufacturer {}",
        text, kManufacturer, id, manufacturer));
  }
  if ((id & kApiBits) != 0) {
    throw UsageError(fmt::format(
        "device '{}' is not a device's base id: bits 6-15 of 0x{:08X} must be zero (did you mean {}?)",
        text, id, deviceName(static_cast<uint32_t>(id & ~uint64_t{kApiBits}))));
  }
  return static_cast<uint32_t>(id);
}

std::optional<uint64_t> inRange(const std::string& digits, uint64_t max) {
  const auto value = unsignedOf(digits, 10);
  return value && *value <= max ? value : std::nullopt;
}

}  // namespace

uint32_t parseDevice(const std::string& text) {
  if (const size_t colon = text.find(':'); colon != std::string::npos) {
    const auto type = inRange(text.substr(0, colon), kMaxDeviceType);
    const auto number = inRange(text.substr(colon + 1), kMaxDeviceNumber);
    if (!type || !number) {
      throw UsageError(fmt::format(
          "device '{}' is not TYPE:NUMBER with a device type 0-{} and a device number 0-{}", text,
          kMaxDeviceType, kMaxDeviceNumber));
    }
    return baseId(*type, *number);
  }
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
    const auto id = unsignedOf(text.substr(2), 16);
    if (!id) throw UsageError(fmt::format("device '{}' is not a hexadecimal CAN id", text));
    return checkedCanId(text, *id);
  }
  const auto value = unsignedOf(text, 10);
  if (!value) {
    throw UsageError(fmt::format(
        "device '{}' is neither a device number, TYPE:NUMBER, nor a decimal or 0x hexadecimal CAN id",
        text));
  }
  if (*value <= kMaxDeviceNumber) return baseId(kDefaultDeviceType, *value);
  if (*value < kFirstCanId) {
    throw UsageError(fmt::format(
        "device '{}' is neither a device number (0-{}) nor a CAN id of manufacturer {}", text,
        kMaxDeviceNumber, kManufacturer));
  }
  return checkedCanId(text, *value);
}

std::string deviceName(uint32_t canId) { return fmt::format("0x{:08X}", canId); }

}  // namespace orlix::flash
