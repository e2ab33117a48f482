#pragma once
// The protocol the library speaks with the world: its port, the CAN ids of the
// devices it updates, the two WebSocket messages, the update states and the
// JSON status record. The library, orlix-sim, orlix-flash, the benchmarks and
// the tests take these facts from here; the web console keeps its copy in
// tools/web/js/wire.js and the Python package in tools/python/orlix_can/wire.py,
// which tests/web and tools/python/tests check against this file.
#include <fmt/format.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "ByteOrder.h"

namespace orlix::wire {

// ---------------------------------------------------------------------------
// The bridge server

// TCP port of the WebSocket and HTTP endpoint.
constexpr uint16_t kPort = 7244;
// The largest HTTP request body the endpoint reads: an update's image.
constexpr size_t kMaxHttpBody = 1048576;

// The HTTP interface of a device's update: /ota/<bus>/<id>/<verb>, the bus
// (0 to 255) and the device's base CAN id in decimal, and one of the verbs.
constexpr char kUpdatePathPrefix[] = "/ota";
constexpr char kStartVerb[] = "start";    // POST, with the image as the body
constexpr char kStatusVerb[] = "status";  // any method: the status record
constexpr char kAbortVerb[] = "abort";    // POST

// The path of a verb of the update of the device with base id id on bus.
inline std::string updatePath(uint32_t bus, uint32_t id, const char* verb) {
  return fmt::format("{}/{}/{}/{}", kUpdatePathPrefix, bus, id, verb);
}

// ---------------------------------------------------------------------------
// CAN ids: device type in bits 24-28, manufacturer in bits 16-23, API index
// in bits 6-15, device number in bits 0-5.

constexpr unsigned kDeviceTypeShift = 24;
constexpr uint32_t kDeviceTypeMask = 0x1F;
constexpr unsigned kManufacturerShift = 16;
constexpr uint32_t kManufacturerMask = 0xFF;
constexpr unsigned kApiIndexShift = 6;
constexpr uint32_t kApiIndexMask = 0x3FF;
constexpr uint32_t kDeviceNumberMask = 0x3F;

// The manufacturer whose frames the library reads and whose devices it updates.
constexpr uint32_t kManufacturer = 14;

constexpr uint32_t manufacturerOf(uint32_t id) {
  return (id >> kManufacturerShift) & kManufacturerMask;
}
constexpr uint32_t deviceTypeOf(uint32_t id) { return (id >> kDeviceTypeShift) & kDeviceTypeMask; }
constexpr uint32_t apiIndexOf(uint32_t id) { return (id >> kApiIndexShift) & kApiIndexMask; }
// The base id of one of our devices: API index 0.
constexpr uint32_t deviceBaseId(uint32_t deviceType, uint32_t deviceNumber) {
  return (deviceType & kDeviceTypeMask) << kDeviceTypeShift | kManufacturer << kManufacturerShift |
         (deviceNumber & kDeviceNumberMask);
}
constexpr uint32_t withApiIndex(uint32_t canId, uint32_t apiIndex) {
  return canId | apiIndex << kApiIndexShift;
}

// The update protocols address a device's base id with these API indexes.
constexpr uint32_t kDataApiIndex = 8;     // image data, from the library
constexpr uint32_t kReplyApiIndex = 9;    // replies, from the device
constexpr uint32_t kCommandApiIndex = 10; // commands, from the library

constexpr uint32_t dataIdOf(uint32_t canId) { return withApiIndex(canId, kDataApiIndex); }
constexpr uint32_t replyIdOf(uint32_t canId) { return withApiIndex(canId, kReplyApiIndex); }
constexpr uint32_t commandIdOf(uint32_t canId) { return withApiIndex(canId, kCommandApiIndex); }
static_assert(commandIdOf(0) == 0x280 && dataIdOf(0) == 0x200 && replyIdOf(0) == 0x240);

// The bits of the API index a session compares with kReplyApiIndex to take a
// frame for a reply: the update protocols compare bits 6-10 of the id only,
// so a reply is taken whatever bits 11-15 hold.
constexpr uint32_t kReplyApiIndexCompareMask = 0x1F;

// The bits of a reply frame's CAN id that name the device (its base id):
// the API index in bits 6-15 and bits 29-31 are not part of it.
constexpr uint32_t kReplyDeviceMask = 0x1FFF003F;

// The HAL stream filter of the bus reader: every frame of manufacturer 14.
constexpr uint32_t kStreamFilterId = kManufacturer << kManufacturerShift;
constexpr uint32_t kStreamFilterMask = kManufacturerMask << kManufacturerShift;
static_assert(kStreamFilterId == 0x000E0000 && kStreamFilterMask == 0x00FF0000);

// ---------------------------------------------------------------------------
// Frame mirror message, server to client, one binary message per frame:
// timestamp (4 bytes), CAN id (4 bytes), then the frame's 0 to 8 data bytes,
// little-endian. The timestamp comes first, unlike in the send request.

constexpr size_t kMirrorTimestampOffset = 0;
constexpr size_t kMirrorIdOffset = 4;
constexpr size_t kMirrorDataOffset = 8;
constexpr size_t kMirrorMinSize = kMirrorDataOffset;
constexpr size_t kMirrorMaxSize = kMirrorDataOffset + 8;

// Writes the mirror message of a frame into out (room for kMirrorMaxSize
// bytes); returns its length. size is at most 8.
inline size_t encodeMirror(uint8_t* out, uint32_t timestamp, uint32_t id, const uint8_t* data,
                           uint8_t size) {
  writeLe32(out + kMirrorTimestampOffset, timestamp);
  writeLe32(out + kMirrorIdOffset, id);
  for (uint8_t i = 0; i < size; ++i) out[kMirrorDataOffset + i] = data[i];
  return kMirrorDataOffset + size;
}

// ---------------------------------------------------------------------------
// Send request, client to server, one binary message: CAN id (4 bytes,
// little-endian), then 0 to 8 data bytes. Other lengths are ignored.

constexpr size_t kSendIdOffset = 0;
constexpr size_t kSendDataOffset = 4;
constexpr size_t kSendMinSize = kSendDataOffset;
constexpr size_t kSendMaxSize = kSendDataOffset + 8;

// ---------------------------------------------------------------------------
// Update sessions: the states the status record numbers.

enum class UpdateState : uint8_t { Idle = 0, Running = 1, Failed = 2, Aborted = 3, Succeeded = 4 };
constexpr int kUpdateStateCount = 5;
// The names the web console shows, indexed by state number.
constexpr const char* kUpdateStateNames[kUpdateStateCount] = {"Idle", "Running", "Failed",
                                                              "Aborted", "Succeeded"};

// The JSON status record of GET /ota/<bus>/<id>/status.
struct StatusRecord {
  UpdateState state = UpdateState::Idle;
  uint32_t written = 0;      // image bytes sent
  double pctProgress = 0.0;  // share of the image sent, in percent
  double speed = 0.0;        // last measured rate, bytes per second
};

// The record of a device that has no session: its numbers written as 0.0.
constexpr char kNoSessionStatus[] =
    "{\"state\": 0, \"written\": 0, \"pctProgress\": 0.0, \"speed\": 0.0}";

// The record of a session: numbers in their shortest exact form.
inline std::string formatStatus(const StatusRecord& status) {
  return fmt::format(
      "{{\"state\": {0}, \"written\": {1}, \"pctProgress\": {2}, \"speed\": {3}}}",
      static_cast<unsigned>(status.state), status.written, status.pctProgress, status.speed);
}

// Reads a record as formatStatus or kNoSessionStatus write it; nothing when
// the text is not such a record or its state is unknown.
inline std::optional<StatusRecord> parseStatus(const std::string& body) {
  int state = -1;
  StatusRecord status;
  int consumed = 0;
  const int fields = std::sscanf(
      body.c_str(), "{\"state\": %d, \"written\": %" SCNu32 ", \"pctProgress\": %lf, \"speed\": %lf}%n",
      &state, &status.written, &status.pctProgress, &status.speed, &consumed);
  if (fields != 4 || static_cast<size_t>(consumed) != body.size()) return std::nullopt;
  if (state < 0 || state >= kUpdateStateCount) return std::nullopt;
  status.state = static_cast<UpdateState>(state);
  return status;
}

// ---------------------------------------------------------------------------
// The host's frame service

// Records the host queue holds before a push drops the oldest, so it never
// holds more than kHostQueueMostHeld: the bound of the library's interface,
// which keeps a host that stops taking frames from growing the library's
// memory, and a batch wait of that many records empties the queue.
constexpr size_t kHostQueueCapacity = 96;
constexpr size_t kHostQueueMostHeld = kHostQueueCapacity + 1;

}  // namespace orlix::wire
