#include "SocketCanBus.h"

#include <fmt/format.h>
#include <linux/can/error.h>

#include <cerrno>
#include <cstring>

#include "HalLine.h"
#include "ReceiveClock.h"
#include "StatusCodes.h"
#include "hal/socketcan/FrameIds.h"

namespace orlix::socketcan {

namespace {

constexpr char kPrefix[] = "[orlix-socketcan] ";

}  // namespace

SocketCanBus::SocketCanBus(std::unique_ptr<FrameLink> link, std::string interfaceName,
                           std::FILE* diagnostics, uint32_t lastSessionHandle)
    : interfaceName_(std::move(interfaceName)),
      diagnostics_(diagnostics),
      link_(std::move(link)),
      sessions_(lastSessionHandle) {}

SocketCanBus::~SocketCanBus() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  repeatWake_.notify_all();
  if (repeatThread_.joinable()) repeatThread_.join();
}

bool SocketCanBus::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  nextOpenAttempt_ = {};
  return ensureOpenLocked();
}

bool SocketCanBus::ensureOpenLocked() {
  if (link_->isOpen()) return true;
  const auto now = Clock::now();
  if (now < nextOpenAttempt_) return false;
  nextOpenAttempt_ = now + kReopenInterval;
  const std::string problem = link_->open(interfaceName_);
  if (!problem.empty()) {
    reportLocked(problem);
    return false;
  }
  // The socket's drop count starts again from 0.
  kernelDropCount_ = 0;
  if (!lastProblem_.empty()) {
    fmt::print(diagnostics_, "{}CAN interface '{}' is up again\n", kPrefix, interfaceName_);
    lastProblem_.clear();
  }
  return true;
}

// A problem is printed once, not on every call that meets it again.
void SocketCanBus::reportLocked(const std::string& problem) {
  if (problem == lastProblem_) return;
  lastProblem_ = problem;
  fmt::print(diagnostics_, "{}{}\n", kPrefix, problem);
}

void SocketCanBus::failLocked(int error) {
  link_->close();
  reportLocked(fmt::format("CAN interface '{}' failed: {}", interfaceName_, std::strerror(error)));
}

void SocketCanBus::drainLocked() {
  ReceivedFrame received{};
  for (int taken = 0; taken < kMaxFramesPerDrain; ++taken) {
    const int result = link_->receive(received);
    if (result == EAGAIN) return;
    if (result != 0) {
      failLocked(result);
      return;
    }
    takeLocked(received);
  }
}

void SocketCanBus::takeLocked(const ReceivedFrame& received) {
  // Unsigned difference: the kernel's 32-bit count may wrap.
  kernelDrops_ += static_cast<uint32_t>(received.kernelDropCount - kernelDropCount_);
  kernelDropCount_ = received.kernelDropCount;
  const canfd_frame& frame = received.frame;
  if ((frame.can_id & CAN_ERR_FLAG) != 0) {
    health_.take(frame);
    return;
  }
  ++framesReceived_;
  SessionFrame message{};
  message.messageID = halMessageId(frame.can_id);
  message.timeStamp = halTimeStamp(received.timeStampUs);
  message.flags = halFrameFlags(frame);
  message.dataSize = frame.len > CAN_MAX_DLEN ? CAN_MAX_DLEN : frame.len;
  if (isFdFrame(frame)) {
    // A line without CAN FD has no room for one, and cut it would be a frame
    // that never was on the bus. (Its socket does not take FD frames anyway.)
    if (message.flags == 0) return;
    message.dataSize = frame.len > CANFD_MAX_DLEN ? CANFD_MAX_DLEN : frame.len;
  }
  std::memcpy(message.data, frame.data, message.dataSize);
  sessionDrops_ += sessions_.deliver(message);
}

int32_t SocketCanBus::sendLocked(const canfd_frame& frame) {
  if (!ensureOpenLocked()) return halline::kNotOnline;
  const int error = link_->send(frame);
  if (error == 0) {
    ++framesSent_;
    return 0;
  }
  const int32_t status = sendStatus(error);
  if (status == halline::kNotOnline) failLocked(error);
  return status;
}

int32_t SocketCanBus::send(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                           int32_t flags, int32_t periodMs) {
  const bool fd = (flags & halline::kFdFrameFlag) != 0;
  if (dataSize > (fd ? CANFD_MAX_DLEN : CAN_MAX_DLEN) || (data == nullptr && dataSize != 0)) {
    return halline::kInvalidBuffer;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (periodMs == HAL_CAN_SEND_PERIOD_STOP_REPEATING) {
    repeats_.stop(messageID);
    return 0;
  }
  if (periodMs < 0) return halline::kSendFailed;
  const canfd_frame frame = kernelFrame(messageID, data, dataSize, flags);
  const int32_t status = sendLocked(frame);
  if (periodMs == HAL_CAN_SEND_PERIOD_NO_REPEAT) return status;
  // A repeat goes on even when its first copy found the queue full: the next
  // one may get through, as on a controller that repeats in hardware.
  if (status != 0 && !queueWasFull(status)) return status;
  repeats_.repeat(messageID, frame, std::chrono::milliseconds(periodMs), Clock::now());
  startRepeatingLocked();
  return status;
}

void SocketCanBus::startRepeatingLocked() {
  if (!repeatThread_.joinable()) {
    repeatThread_ = std::thread([this] { repeatLoop(); });
  }
  repeatWake_.notify_all();
}

void SocketCanBus::repeatLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    for (const canfd_frame& frame : repeats_.takeDue(Clock::now())) {
      // A repeat that finds the queue full is skipped: the next one follows
      // one period later.
      sendLocked(frame);
    }
    const auto next = repeats_.nextDue();
    if (next == Clock::time_point::max()) {
      repeatWake_.wait(lock);
    } else {
      repeatWake_.wait_until(lock, next);
    }
  }
}

int32_t SocketCanBus::openSession(uint32_t* handle, uint32_t messageID, uint32_t mask,
                                  uint32_t depth) {
  if (handle == nullptr) return halline::kInvalidBuffer;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ensureOpenLocked()) return halline::kNotOnline;
  // A session passes frames that arrive from now on, as on a robot: frames
  // that waited on the socket go to the sessions already open.
  drainLocked();
  const uint32_t opened = sessions_.open(messageID, mask, depth);
  if (opened == 0) return halline::kSessionRefused;
  *handle = opened;
  return 0;
}

void SocketCanBus::closeSession(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.close(handle);
}

int32_t SocketCanBus::readSession(uint32_t handle, SessionFrame* frames, uint32_t maxRead,
                                  uint32_t* read) {
  if (read == nullptr || (frames == nullptr && maxRead != 0)) return halline::kInvalidBuffer;
  *read = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sessions_.isOpen(handle)) return halline::kInvalidHandle;
  // Frames already taken are handed out even when the interface just failed.
  if (ensureOpenLocked()) drainLocked();
  bool overrun = false;
  *read = sessions_.read(handle, frames, maxRead, &overrun);
  if (*read == 0 && !link_->isOpen()) return halline::kNotOnline;
  return overrun ? halline::kSessionOverrun : 0;
}

int32_t SocketCanBus::status(SocketCAN_Status* out) {
  if (out == nullptr) return halline::kInvalidBuffer;
  std::lock_guard<std::mutex> lock(mutex_);
  if (ensureOpenLocked()) drainLocked();
  *out = SocketCAN_Status{};
  std::strncpy(out->interfaceName, interfaceName_.c_str(), sizeof out->interfaceName - 1);
  out->open = link_->isOpen() ? 1 : 0;
  out->busState = health_.state();
  out->framesReceived = framesReceived_;
  out->framesSent = framesSent_;
  out->errorFrames = health_.errorFrames();
  out->busOffCount = health_.busOffCount();
  out->kernelDrops = kernelDrops_;
  out->sessionDrops = sessionDrops_;
  out->txErrorCounter = health_.txErrorCounter();
  out->rxErrorCounter = health_.rxErrorCounter();
  return out->open ? 0 : halline::kNotOnline;
}

}  // namespace orlix::socketcan
