#pragma once
// The tests' view of the WPILib line the build is for (ORLIX_WPILIB_YEAR):
// what a test expects on each line, the two side by side, and the HAL's CAN
// calls in one form for the tests that drive a backend directly. Tests of the
// library go through its exported interface and need only the expectations.
#include <cstdint>
#include <cstring>

#if ORLIX_WPILIB_YEAR == 2027
#include "wpi/hal/CAN.h"
#else
#include "hal/CAN.h"
#endif

namespace orlix::test::line {

constexpr bool k2027 = ORLIX_WPILIB_YEAR == 2027;

// The 2024 line's value, or the 2027 line's.
template <typename T>
constexpr T onLine(T on2024, T on2027) {
  return k2027 ? on2027 : on2024;
}

// Statuses of the HAL's CAN calls.                       2024     2027
// A full transmit queue (ENOBUFS): try again.
constexpr int32_t kTxFull = onLine<int32_t>(              -35007,  44086);
// A full socket send buffer (EAGAIN): try again.
constexpr int32_t kSocketBufferFull = onLine<int32_t>(    -35007,  44088);
// A send's data pointer or size is invalid.
constexpr int32_t kInvalidBuffer = onLine<int32_t>(       -44086,  -44086);
// The bus's interface is missing or down.
constexpr int32_t kNotOnline = onLine<int32_t>(           -35005,  -44089);
// A stream session handle that is not open.
constexpr int32_t kInvalidHandle = onLine<int32_t>(       -1098,   -1098);
// A stream session that cannot be opened.
constexpr int32_t kSessionRefused = onLine<int32_t>(      -44088,  -1004);
// A send the bus refused for good.
constexpr int32_t kSendFailed = onLine<int32_t>(          -44089,  -44088);
// A read from a session that lost frames (a warning; 2024 has none).
constexpr int32_t kSessionOverrun = onLine<int32_t>(      0,       44050);
// Receive-time units in a millisecond.
constexpr uint64_t kTicksPerMs = onLine<uint64_t>(        1,       1000);
// A full session keeps its newest frames (2024) or its oldest (2027).
constexpr bool kFullSessionKeepsOldest = k2027;

// A received frame as a test looks at it.
struct Frame {
  uint32_t messageID;
  uint64_t timeStamp;  // in the HAL's units (kTicksPerMs)
  uint8_t dataSize;
  uint8_t data[64];
};

// The HAL's send, once (periodMs 0) or repeated, on the first bus.
inline int32_t send(uint32_t id, const uint8_t* data, uint8_t size, int32_t periodMs = 0) {
  int32_t status = 0;
#if ORLIX_WPILIB_YEAR == 2027
  HAL_CANMessage message{};
  message.dataSize = size;
  if (data != nullptr) std::memcpy(message.data, data, size > 64 ? 64 : size);
  // A null pointer stands for "no message" on this line.
  HAL_CAN_SendMessage(0, id, data == nullptr && size != 0 ? nullptr : &message, periodMs, &status);
#else
  HAL_CAN_SendMessage(id, data, size, periodMs, &status);
#endif
  return status;
}

// Opens a stream session on the first bus; handle 0 when it failed.
inline uint32_t openSession(uint32_t id, uint32_t mask, uint32_t depth, int32_t* status) {
#if ORLIX_WPILIB_YEAR == 2027
  return static_cast<uint32_t>(HAL_CAN_OpenStreamSession(0, id, mask, depth, status));
#else
  uint32_t handle = 0;
  HAL_CAN_OpenStreamSession(&handle, id, mask, depth, status);
  return handle;
#endif
}

inline void closeSession(uint32_t handle) {
#if ORLIX_WPILIB_YEAR == 2027
  HAL_CAN_CloseStreamSession(static_cast<HAL_CANStreamHandle>(handle));
#else
  HAL_CAN_CloseStreamSession(handle);
#endif
}

// Reads up to max (at most 64) frames into out; returns the HAL's status.
inline int32_t readSession(uint32_t handle, Frame* out, uint32_t max, uint32_t* count) {
  HAL_CANStreamMessage messages[64]{};
  int32_t status = 0;
  *count = 0;
  if (max > 64) max = 64;
#if ORLIX_WPILIB_YEAR == 2027
  HAL_CAN_ReadStreamSession(static_cast<HAL_CANStreamHandle>(handle), messages, max, count, &status);
  for (uint32_t i = 0; i < *count && i < max; ++i) {
    out[i] = Frame{messages[i].messageId, messages[i].message.timeStamp,
                   messages[i].message.message.dataSize, {}};
    std::memcpy(out[i].data, messages[i].message.message.data, 64);
  }
#else
  HAL_CAN_ReadStreamSession(handle, messages, max, count, &status);
  for (uint32_t i = 0; i < *count && i < max; ++i) {
    out[i] = Frame{messages[i].messageID, messages[i].timeStamp, messages[i].dataSize, {}};
    std::memcpy(out[i].data, messages[i].data, 8);
  }
#endif
  return status;
}

}  // namespace orlix::test::line
