#include "PacedWire.h"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#include <sys/prctl.h>
#endif

#include "HalLine.h"

namespace orlix::sim {

PacedWire::PacedWire(Delivery deliver) : deliver_(std::move(deliver)) {}

void PacedWire::setBitrate(uint32_t bitsPerSecond) {
  std::lock_guard<std::mutex> lock(mutex_);
  bitrate_ = bitsPerSecond;
  if (bitsPerSecond != 0) startThreadLocked();
  changed_.notify_all();
}

uint32_t PacedWire::bitrate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bitrate_;
}

void PacedWire::setTxQueueDepth(uint32_t depth) {
  std::lock_guard<std::mutex> lock(mutex_);
  txQueueDepth_ = std::max<uint32_t>(depth, 1);
}

void PacedWire::setBusOff(bool off) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The wire was silent while off: the frames that waited start from now.
  if (busOff_ && !off) wireFreeAt_ = std::max(wireFreeAt_, Clock::now());
  busOff_ = off;
  changed_.notify_all();
}

void PacedWire::setFrameLoss(uint32_t partsPerMillion, uint32_t seed) {
  std::lock_guard<std::mutex> lock(mutex_);
  lossPpm_ = std::min<uint32_t>(partsPerMillion, 1000000);
  lossRandom_.seed(seed);
}

int32_t PacedWire::send(const WireFrame& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (libraryQueued_ >= txQueueDepth_) {
    ++stats_.framesRefused;
    return halline::kTxQueueFull;
  }
  ++libraryQueued_;
  waiting_.push_back(Waiting{frame, nextSequence_++, Clock::now()});
  // The wire's thread waits for work only while nothing waits.
  if (waiting_.size() == 1) changed_.notify_all();
  return 0;
}

void PacedWire::inject(const WireFrame& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (busOff_) return;
  if (injectedQueued_ >= kInjectQueueDepth) {
    ++stats_.framesRefused;
    return;
  }
  ++injectedQueued_;
  waiting_.push_back(Waiting{frame, nextSequence_++, Clock::now()});
  if (waiting_.size() == 1) changed_.notify_all();
}

SimCAN_BusStats PacedWire::stats() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void PacedWire::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  bitrate_ = 0;
  txQueueDepth_ = kDefaultTxQueueDepth;
  busOff_ = false;
  lossPpm_ = 0;
  waiting_.clear();
  libraryQueued_ = 0;
  injectedQueued_ = 0;
  stats_ = {};
  changed_.notify_all();
}

void PacedWire::startThreadLocked() {
  if (threadStarted_) return;
  threadStarted_ = true;
  // Detached: the wire belongs to the bus, which lives as long as the process.
  std::thread([this] { run(); }).detach();
}

size_t PacedWire::arbitrate(Clock::time_point start) const {
  // The library's queue sends in order: only its oldest frame contends.
  size_t libraryHead = waiting_.size();
  for (size_t i = 0; i < waiting_.size(); ++i) {
    if (!waiting_[i].frame.fromLibrary) continue;
    if (libraryHead == waiting_.size() || waiting_[i].sequence < waiting_[libraryHead].sequence) {
      libraryHead = i;
    }
  }
  size_t winner = waiting_.size();
  for (size_t i = 0; i < waiting_.size(); ++i) {
    const Waiting& candidate = waiting_[i];
    if (candidate.queuedAt > start) continue;
    if (candidate.frame.fromLibrary && i != libraryHead) continue;
    if (winner == waiting_.size() ||
        candidate.frame.messageID < waiting_[winner].frame.messageID ||
        (candidate.frame.messageID == waiting_[winner].frame.messageID &&
         candidate.sequence < waiting_[winner].sequence)) {
      winner = i;
    }
  }
  return winner;
}

bool PacedWire::lose() {
  if (lossPpm_ == 0) return false;
  return (static_cast<uint64_t>(lossRandom_()) * 1000000u >> 32) < lossPpm_;
}

void PacedWire::run() {
#ifdef __linux__
  // Frames last about a hundred microseconds: the default timer slack of
  // 50 µs would stretch every one of them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  pthread_setname_np(pthread_self(), "simcan-wire");
#endif
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !waiting_.empty() && !busOff_; });
    const uint64_t generation = generation_;

    // Frames are timed on the wire's own schedule, not on when this thread
    // happens to wake, so a late wake-up delays delivery but not throughput.
    Clock::time_point start = waiting_.front().queuedAt;
    for (const Waiting& w : waiting_) start = std::min(start, w.queuedAt);
    start = std::max(start, wireFreeAt_);
    const size_t index = arbitrate(start);
    const Waiting sent = waiting_[index];
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
    if (!sent.frame.fromLibrary) --injectedQueued_;

    Clock::duration onWire{0};
    if (bitrate_ != 0) {
      onWire = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
          uint64_t{frameBits(sent.frame.dataSize)} * 1000000000u / bitrate_));
    }
    const Clock::time_point end = start + onWire;
    changed_.wait_until(lock, end, [&] { return busOff_ || generation_ != generation; });
    if (generation_ != generation) continue;
    if (busOff_) {
      // The transmission broke off: the frame waits again, in its old place.
      waiting_.push_back(sent);
      if (!sent.frame.fromLibrary) ++injectedQueued_;
      continue;
    }
    wireFreeAt_ = end;
    stats_.busyNanoseconds +=
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(onWire).count());
    if (sent.frame.fromLibrary) --libraryQueued_;
    if (lose()) {
      ++stats_.framesLost;
      continue;
    }
    ++stats_.framesCarried;
    lock.unlock();
    deliver_(sent.frame);
    lock.lock();
  }
}

}  // namespace orlix::sim
