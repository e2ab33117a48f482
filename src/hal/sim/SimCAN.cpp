#include "hal/simulation/SimCAN.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "HalLine.h"
#include "SimBus.h"

namespace orlix::sim {

namespace {
// Hooks that the current thread is running right now, so that a hook that
// removes itself (or another hook it is nested in) does not wait for itself.
thread_local std::vector<const void*> tlsRunningHooks;
}  // namespace

SimBus& SimBus::instance() {
  // Never destroyed: library threads may still touch the bus while the process
  // runs its exit-time destructors.
  static SimBus* bus = new SimBus;
  return *bus;
}

SimBus::SimBus()
    : wire_([this](const WireFrame& frame) {
        if (frame.fromLibrary) {
          runHooks(frame.messageID, frame.data, frame.dataSize, frame.periodMs);
        } else {
          deliverToSessions(frame.messageID, frame.data, frame.dataSize, SimCAN_GetTimeStamp());
        }
      }) {}

WireFrame SimBus::wireFrame(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                            int32_t periodMs, bool fromLibrary) {
  WireFrame frame{};
  frame.messageID = messageID;
  frame.dataSize = std::min<uint8_t>(dataSize, 8);
  if (data != nullptr) std::memcpy(frame.data, data, frame.dataSize);
  frame.periodMs = periodMs;
  frame.fromLibrary = fromLibrary;
  return frame;
}

int32_t SimBus::send(uint32_t messageID, const uint8_t* data, uint8_t dataSize, int32_t periodMs) {
  if (dataSize > 8 || (data == nullptr && dataSize != 0)) return halline::kInvalidBuffer;
  if (wire_.bitrate() != 0) {
    return wire_.send(wireFrame(messageID, data, dataSize, periodMs, true));
  }
  return runHooks(messageID, data, dataSize, periodMs);
}

int32_t SimBus::runHooks(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                         int32_t periodMs) {
  std::vector<std::shared_ptr<Hook>> snapshot;
  {
    std::lock_guard<std::mutex> lock(hooksMutex_);
    snapshot = hooks_;
  }
  int32_t status = 0;
  for (const auto& hook : snapshot) {
    {
      std::lock_guard<std::mutex> lock(hooksMutex_);
      if (hook->removed) continue;
      ++hook->running;
    }
    tlsRunningHooks.push_back(hook.get());
    int32_t result = hook->fn(hook->context, messageID, data, dataSize, periodMs);
    tlsRunningHooks.pop_back();
    {
      std::lock_guard<std::mutex> lock(hooksMutex_);
      --hook->running;
    }
    hookDone_.notify_all();
    if (status == 0) status = result;
  }
  return status;
}

int32_t SimBus::addHook(SimCAN_SendHook hook, void* context) {
  if (hook == nullptr) return 0;
  std::lock_guard<std::mutex> lock(hooksMutex_);
  auto entry = std::make_shared<Hook>();
  entry->handle = nextHook_++;
  entry->fn = hook;
  entry->context = context;
  hooks_.push_back(entry);
  return entry->handle;
}

// Takes the hook by value: erasing it from hooks_ may drop the last other
// reference while the removal still waits on its running count.
void SimBus::removeHookLocked(std::unique_lock<std::mutex>& lock, std::shared_ptr<Hook> hook) {
  hook->removed = true;
  hooks_.erase(std::remove(hooks_.begin(), hooks_.end(), hook), hooks_.end());
  const auto own = std::count(tlsRunningHooks.begin(), tlsRunningHooks.end(), hook.get());
  hookDone_.wait(lock, [&] { return hook->running <= own; });
}

void SimBus::removeHook(int32_t handle) {
  std::unique_lock<std::mutex> lock(hooksMutex_);
  auto it = std::find_if(hooks_.begin(), hooks_.end(),
                         [&](const auto& h) { return h->handle == handle; });
  if (it == hooks_.end()) return;
  removeHookLocked(lock, *it);
}

int32_t SimBus::inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                       SimCAN_Time timeStamp) {
  if (wire_.bitrate() != 0) {
    // The paced wire carries classic frames; cut to 8 bytes, a longer one
    // would arrive as a frame nobody sent.
    if (dataSize > 8) return 0;
    wire_.inject(wireFrame(messageID, data, dataSize, 0, false));
    return 0;
  }
  return deliverToSessions(messageID, data, dataSize, timeStamp);
}

int32_t SimBus::deliverToSessions(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                                  SimCAN_Time timeStamp) {
  SessionFrame frame{};
  frame.messageID = messageID;
  frame.timeStamp = timeStamp;
  frame.dataSize = std::min<uint8_t>(dataSize, SIMCAN_MAX_DATA_SIZE);
  if (data != nullptr) std::memcpy(frame.data, data, frame.dataSize);

  std::lock_guard<std::mutex> lock(sessionsMutex_);
  int32_t taken = 0;
  for (auto& [handle, session] : sessions_) {
    if ((messageID & session.mask) != (session.messageID & session.mask)) continue;
    if (halline::kFullSessionDropsNewest && session.frames.size() >= session.depth) {
      session.overrun = true;
      continue;
    }
    session.frames.push_back(frame);
    while (session.frames.size() > session.depth) session.frames.pop_front();
    ++taken;
  }
  return taken;
}

int32_t SimBus::openSession(uint32_t* handle, uint32_t messageID, uint32_t mask,
                            uint32_t maxMessages) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  if (failOpens_ > 0) {
    --failOpens_;
    return halline::kNotOnline;
  }
  if (handle == nullptr || maxMessages == 0) return halline::kInvalidBuffer;
  *handle = nextSession_++;
  sessions_[*handle] = Session{messageID, mask, maxMessages, {}};
  return 0;
}

void SimBus::closeSession(uint32_t handle) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  sessions_.erase(handle);
}

int32_t SimBus::readSession(uint32_t handle, SessionFrame* messages, uint32_t maxRead,
                            uint32_t* read) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  ++reads_;
  auto it = sessions_.find(handle);
  if (it == sessions_.end()) return halline::kInvalidHandle;
  if (messages == nullptr || read == nullptr) return halline::kInvalidBuffer;
  auto& frames = it->second.frames;
  uint32_t count = 0;
  while (count < maxRead && !frames.empty()) {
    messages[count++] = frames.front();
    frames.pop_front();
  }
  *read = count;
  const bool overrun = it->second.overrun;
  it->second.overrun = false;
  return overrun ? halline::kSessionOverrun : 0;
}

void SimBus::failNextOpens(int32_t count) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  failOpens_ = std::max(count, 0);
}

int32_t SimBus::openSessionCount() {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  return static_cast<int32_t>(sessions_.size());
}

uint64_t SimBus::streamReadCount() {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  return reads_;
}

void SimBus::reset() {
  wire_.reset();
  {
    std::unique_lock<std::mutex> lock(hooksMutex_);
    while (!hooks_.empty()) removeHookLocked(lock, hooks_.front());
  }
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  failOpens_ = 0;
  for (auto& [handle, session] : sessions_) {
    session.frames.clear();
    session.overrun = false;
  }
}

}  // namespace orlix::sim

using orlix::sim::SimBus;

extern "C" {

int32_t SimCAN_AddSendHook(SimCAN_SendHook hook, void* context) {
  return SimBus::instance().addHook(hook, context);
}

void SimCAN_RemoveSendHook(int32_t handle) { SimBus::instance().removeHook(handle); }

int32_t SimCAN_Inject(uint32_t messageID, const uint8_t* data, uint8_t dataSize,
                      SimCAN_Time timeStamp) {
  return SimBus::instance().inject(messageID, data, dataSize, timeStamp);
}

void SimCAN_FailNextOpens(int32_t count) { SimBus::instance().failNextOpens(count); }

int32_t SimCAN_OpenSessionCount(void) { return SimBus::instance().openSessionCount(); }

uint64_t SimCAN_StreamReadCount(void) { return SimBus::instance().streamReadCount(); }

SimCAN_Time SimCAN_GetTimeStamp(void) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<SimCAN_Time>(static_cast<uint64_t>(micros) / (1000 / SIMCAN_TIME_TICKS_PER_MS));
}

void SimCAN_Reset(void) { SimBus::instance().reset(); }

void SimCAN_SetBitrate(uint32_t bitsPerSecond) { SimBus::instance().wire().setBitrate(bitsPerSecond); }

void SimCAN_SetTxQueueDepth(uint32_t frames) { SimBus::instance().wire().setTxQueueDepth(frames); }

void SimCAN_SetBusOff(int32_t off) { SimBus::instance().wire().setBusOff(off != 0); }

void SimCAN_SetFrameLoss(uint32_t partsPerMillion, uint32_t seed) {
  SimBus::instance().wire().setFrameLoss(partsPerMillion, seed);
}

void SimCAN_GetBusStats(SimCAN_BusStats* stats) {
  if (stats != nullptr) *stats = SimBus::instance().wire().stats();
}

uint32_t SimCAN_FrameBits(uint8_t dataSize) {
  return orlix::sim::PacedWire::frameBits(std::min<uint8_t>(dataSize, 8));
}

}  // extern "C"
