#pragma once
// A device that knows nothing but the update-protocol version query (an
// eight-byte command frame of zeros) and ignores every other frame. It answers
// the query with a version reply, or with any frames it is given, which is
// how a test meets replies that a real device might garble or cut short.
#include <cstdint>
#include <vector>

#include "simdevices/SimDevice.h"

namespace orlix::sim {

class VersionDevice : public SimDevice {
 public:
  using Frame = std::vector<uint8_t>;

  // Answers [0, version, 0, 0, 0, 0, 0, 0].
  VersionDevice(uint32_t canId, uint8_t version);
  // Answers with these frames, in this order (each 0 to 8 bytes).
  VersionDevice(uint32_t canId, std::vector<Frame> replies);

  // Version queries seen so far.
  unsigned queries() const;

 protected:
  int32_t onCommand(const uint8_t* data, uint8_t size) override;

 private:
  const std::vector<Frame> replies_;
  unsigned queries_ = 0;
};

}  // namespace orlix::sim
