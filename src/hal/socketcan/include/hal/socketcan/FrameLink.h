#pragma once
// The seam between the backend's logic and the kernel: one CAN interface,
// reached through a raw socket on Linux and through a stand-in in tests.
#include <linux/can.h>

#include <cstdint>
#include <string>

namespace orlix::socketcan {

// One frame as the kernel handed it over.
struct ReceivedFrame {
  can_frame frame;
  // Receive time: milliseconds of the monotonic clock the HAL's timestamps use.
  uint32_t timeStampMs;
  // The socket's count of frames it dropped for lack of room, as it stood when
  // this frame arrived; it only grows (modulo 2^32).
  uint32_t kernelDropCount;
};

class FrameLink {
 public:
  virtual ~FrameLink() = default;

  // Binds to the interface. Returns an empty string on success, otherwise
  // why not, in words that name the interface.
  virtual std::string open(const std::string& interfaceName) = 0;
  virtual bool isOpen() const = 0;
  virtual void close() = 0;

  // Sends one frame without waiting. Returns 0 or the errno of the failure.
  virtual int send(const can_frame& frame) = 0;

  // Takes one waiting frame without waiting. Returns 0 when it took one,
  // EAGAIN when none waits, or the errno of the failure (ENETDOWN: the
  // interface went down; ENODEV: it is gone).
  virtual int receive(ReceivedFrame& received) = 0;
};

}  // namespace orlix::socketcan
