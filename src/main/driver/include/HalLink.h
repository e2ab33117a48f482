#pragma once
// The library's one door to the robot HAL. Every HAL call the library makes
// (start-up, the reader thread's priority, sends, the stream session) goes
// through these functions, in types of their own that mean the same on every
// WPILib line. One source file per line implements them (HalLink2024.cpp,
// HalLink2027.cpp) and the build compiles the one of the line it is for:
// nothing else in the library knows which line it runs on.
//
// Threads: the functions keep no state of their own; a StreamSession belongs
// to the thread that opened it.
#include <cstdint>

namespace orlix::driver::hal {

// A received classic frame as the library hands it on. timeStampMs: the HAL's
// receive time in milliseconds of its clock, never cut to 32 bits here (the
// mirror message's 32-bit field wraps).
struct ReceivedFrame {
  uint32_t messageID;
  uint64_t timeStampMs;
  uint8_t data[8];
  uint8_t dataSize;
};

// Brings up the HAL; true when it is ready.
bool initialize();

// Puts the calling thread (the bus reader) in the real-time class at priority
// 30, where the platform allows it.
void raiseReaderPriority();

// Sends a classic frame of 0 to 8 bytes once on the first bus. Returns the
// HAL's status unchanged (0 when sent).
int32_t send(uint32_t messageID, const uint8_t* data, uint8_t dataSize);

// Whether a send's status means the transmit queue was full right now, so
// that the same frame may be sent again a little later.
bool sendMayBeRetried(int32_t status);

// The status of a send the queue had no room for, as this HAL reports it.
extern const int32_t kSendQueueFull;

// The most frames one StreamSession::read hands out.
constexpr uint32_t kMaxFramesPerRead = 64;

// A stream session on the first bus.
class StreamSession {
 public:
  // What one read did.
  struct Read {
    // The read delivered frames (a status that only warns counts as success).
    bool ok;
    // The HAL's status, unchanged.
    int32_t status;
    // Frames the HAL handed out, skipped ones included.
    uint32_t halFrames;
    // Frames written to the caller's array.
    uint32_t kept;
    // The HAL reported that the session was full and lost frames.
    bool overrun;
    // Frames of more than 8 data bytes (CAN FD) that were passed over.
    uint32_t skippedLong;
  };

  // Opens a session that buffers the frames whose id, masked with mask,
  // equals messageID masked the same way, up to depth frames. Returns the
  // HAL's status (0 when open).
  int32_t open(uint32_t messageID, uint32_t mask, uint32_t depth);
  // Closes the session; nothing happens when it is not open.
  void close() {
    if (handle_ != 0) closeHandle(handle_);
    handle_ = 0;
  }
  // Moves up to min(max, kMaxFramesPerRead) buffered frames, oldest first, into frames.
  Read read(ReceivedFrame* frames, uint32_t max);
  bool isOpen() const { return handle_ != 0; }

 private:
  static void closeHandle(uint32_t handle);

  // The HAL's handle, whatever its C type on the line; 0 when not open.
  uint32_t handle_ = 0;
};

}  // namespace orlix::driver::hal
