#pragma once
// The kernel side of FrameLink: a non-blocking raw CAN socket bound to one
// interface, receiving error frames, kernel receive times and the kernel's
// count of frames it dropped.
#include "hal/socketcan/FrameLink.h"

namespace orlix::socketcan {

class RawCanSocket : public FrameLink {
 public:
  RawCanSocket() = default;
  ~RawCanSocket() override;
  RawCanSocket(const RawCanSocket&) = delete;
  RawCanSocket& operator=(const RawCanSocket&) = delete;

  std::string open(const std::string& interfaceName) override;
  bool isOpen() const override { return fd_ >= 0; }
  void close() override;
  int send(const can_frame& frame) override;
  int receive(ReceivedFrame& received) override;

  // Waits until a frame waits or timeoutMs pass. Returns false on time-out.
  bool waitReadable(int timeoutMs);

 private:
  int fd_ = -1;
};

}  // namespace orlix::socketcan
