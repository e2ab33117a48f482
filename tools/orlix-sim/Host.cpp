#include "Host.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "OrlixCore.h"
#include "WireProtocol.h"

namespace orlix::sim {

namespace {

// As many records as the library's host queue can hold, so one call empties it.
constexpr size_t kBatchSize = wire::kHostQueueMostHeld;

}  // namespace

Host::Host(const std::vector<uint32_t>& statusIds) {
  for (const uint32_t id : statusIds) lastSequence_[id] = -1;
  if (const int32_t status = OrlixCore_InitServer(); status != 0) {
    throw std::runtime_error(fmt::format("OrlixCore_InitServer failed with status {}", status));
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    OrlixCore_StopServer();
    throw;
  }
}

Host::~Host() {
  OrlixCore_StopServer();
  thread_.join();
}

Host::Counts Host::counts() const { return Counts{frames_.load(), lost_.load()}; }

void Host::run() {
  OrlixCore_CANMessage batch[kBatchSize];
  size_t received = 0;
  while (OrlixCore_BatchWaitForCANMessages(batch, kBatchSize, &received) == 0) {
    for (size_t i = 0; i < received; ++i) {
      const OrlixCore_CANMessage& frame = batch[i];
      if (frame.dataSize == 8 && lastSequence_.count(frame.messageID) != 0) {
        std::array<uint8_t, 8> data;
        std::memcpy(data.data(), frame.data, data.size());
        countLost(frame.messageID, decodeStatus(data).sequence);
      }
    }
    frames_ += received;
  }
}

void Host::countLost(uint32_t id, uint16_t sequence) {
  int32_t& last = lastSequence_[id];
  if (last >= 0) lost_ += static_cast<uint16_t>(sequence - last - 1);
  last = sequence;
}

}  // namespace orlix::sim
