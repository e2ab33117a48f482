#pragma once
// The kernel side of FrameLink: a non-blocking raw CAN socket bound to one
// interface, receiving error frames, kernel receive times and the kernel's
// count of frames it dropped, and on the 2027 line CAN FD frames.
#include <string>

#include "hal/socketcan/FrameLink.h"

namespace orlix::socketcan {

class RawCanSocket : public FrameLink {
 public:
  // interfaceVariable: the setting that names another interface, which the
  // message about a missing one mentions.
  explicit RawCanSocket(std::string interfaceVariable = "ORLIX_CAN_INTERFACE");
  ~RawCanSocket() override;
  RawCanSocket(const RawCanSocket&) = delete;
  RawCanSocket& operator=(const RawCanSocket&) = delete;

  std::string open(const std::string& interfaceName) override;
  bool isOpen() const override { return fd_ >= 0; }
  void close() override;
  int send(const canfd_frame& frame) override;
  int receive(ReceivedFrame& received) override;

  // Waits until a frame waits or timeoutMs pass. Returns false on time-out.
  bool waitReadable(int timeoutMs);

 private:
  std::string interfaceVariable_;
  int fd_ = -1;
};

}  // namespace orlix::socketcan
