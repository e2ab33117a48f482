#pragma once
// The seam between the backend's logic and the kernel: one CAN interface,
// reached through a raw socket on Linux and through a stand-in in tests.
//
// Frames are canfd_frame on both sides: a classic frame is one without
// CANFD_FDF in its flags (and goes to the kernel as a can_frame, whose first
// bytes a canfd_frame shares); a CAN FD frame has CANFD_FDF and up to 64 bytes.
#include <linux/can.h>

#include <cstdint>
#include <string>

namespace orlix::socketcan {

// Whether a frame is a CAN FD frame.
inline bool isFdFrame(const canfd_frame& frame) { return (frame.flags & CANFD_FDF) != 0; }

// One frame as the kernel handed it over.
struct ReceivedFrame {
  canfd_frame frame;
  // Receive time: microseconds of the monotonic (steady) clock.
  uint64_t timeStampUs;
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

  // Sends one frame, classic or FD (isFdFrame), without waiting. Returns 0 or
  // the errno of the failure.
  virtual int send(const canfd_frame& frame) = 0;

  // Takes one waiting frame without waiting. Returns 0 when it took one,
  // EAGAIN when none waits, or the errno of the failure (ENETDOWN: the
  // interface went down; ENODEV: it is gone).
  virtual int receive(ReceivedFrame& received) = 0;
};

}  // namespace orlix::socketcan
