#pragma once
// What the backends built here do differently on each WPILib line, in one
// place: the status each condition gets (every backend reports the same
// condition with the same code, as the robot's HAL of that line does) and
// what a full stream session does. The build defines ORLIX_WPILIB_YEAR.
#include <cstdint>

#if ORLIX_WPILIB_YEAR == 2027
#include "wpi/hal/CAN.h"
#include "wpi/hal/Errors.h"
#else
#include "hal/CAN.h"
#include "hal/Errors.h"
#endif

namespace orlix::halline {

#if ORLIX_WPILIB_YEAR == 2027
// A send's data pointer or size is invalid.
constexpr int32_t kInvalidBuffer = HAL_ERR_CANSessionMux_InvalidBuffer;
// Not sent right now, try again: the interface's transmit queue is full
// (ENOBUFS), or the socket's send buffer is (EAGAIN).
constexpr int32_t kTxQueueFull = HAL_WARN_CANSessionMux_TxQueueFull;
constexpr int32_t kSocketBufferFull = HAL_WARN_CANSessionMux_SocketBufferFull;
// The bus's interface is missing or down.
constexpr int32_t kNotOnline = HAL_ERR_CANSessionMux_NotInitialized;
// A stream session handle that is not open.
constexpr int32_t kInvalidHandle = HAL_HANDLE_ERROR;
// A stream session cannot be opened (depth or number of sessions).
constexpr int32_t kSessionRefused = HAL_NO_AVAILABLE_RESOURCES;
// The bus refused a frame for a reason a retry will not mend.
constexpr int32_t kSendFailed = HAL_ERR_CANSessionMux_NotAllowed;
// A bus id the platform does not have.
constexpr int32_t kBusOutOfRange = HAL_PARAMETER_OUT_OF_RANGE;
// A read from a session that was full and lost frames since the last read
// (a warning: the read's frames are valid).
constexpr int32_t kSessionOverrun = HAL_ERR_CANSessionMux_SessionOverrun;
// A full session drops the frame that arrives, keeping the ones it holds.
constexpr bool kFullSessionDropsNewest = true;
// Receive times count microseconds.
constexpr uint64_t kTimeTicksPerMs = 1000;
// The most data bytes a frame carries (CAN FD).
constexpr uint8_t kMaxDataSize = 64;
// The flags of a frame's content (HAL_CANMessage::flags): a CAN FD frame, and
// one whose data went at the faster bit rate.
constexpr int32_t kFdFrameFlag = HAL_CAN_FD_DATALENGTH;
constexpr int32_t kBitRateSwitchFlag = HAL_CAN_FD_BITRATESWITCH;
// The controller's bus ids are 0 to 24: five system buses and twenty more.
constexpr int32_t kBusCount = 25;
#else
constexpr int32_t kInvalidBuffer = HAL_ERR_CAN_INVALID_BUFFER;
constexpr int32_t kTxQueueFull = HAL_ERR_CAN_TX_FULL;
constexpr int32_t kSocketBufferFull = HAL_ERR_CAN_TX_FULL;
constexpr int32_t kNotOnline = HAL_ERR_CAN_NOT_ONLINE;
constexpr int32_t kInvalidHandle = HAL_ERR_CAN_INVALID_HANDLE;
constexpr int32_t kSessionRefused = HAL_ERR_CAN_SESSION_REFUSED;
constexpr int32_t kSendFailed = HAL_ERR_CAN_SEND_FAILED;
// The 2024 line has one bus and no bus ids.
constexpr int32_t kBusOutOfRange = HAL_ERR_CAN_NOT_ONLINE;
// The 2024 line reports no overrun: a full session drops its oldest frame.
constexpr int32_t kSessionOverrun = 0;
constexpr bool kFullSessionDropsNewest = false;
// Receive times count milliseconds.
constexpr uint64_t kTimeTicksPerMs = 1;
constexpr uint8_t kMaxDataSize = 8;
// The 2024 line's frames carry no flags: every frame is a classic one.
constexpr int32_t kFdFrameFlag = 0;
constexpr int32_t kBitRateSwitchFlag = 0;
constexpr int32_t kBusCount = 1;
#endif

}  // namespace orlix::halline
