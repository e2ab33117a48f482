#pragma once
// What one receiver saw of a run of sequence-numbered, time-stamped frames:
// how many arrived, how many never did, whether any came out of order, and
// their latencies (receive time minus the send time they carry).
#include <algorithm>
#include <cstdint>
#include <vector>

namespace orlix::bench {

class DeliveryStats {
 public:
  explicit DeliveryStats(uint64_t expected = 0) : expected_(expected) {}

  // A frame with sequence number seq (0 to expected-1) sent at sentNs arrived at receivedNs.
  void record(uint64_t seq, uint64_t sentNs, uint64_t receivedNs) {
    if (seq < next_) {
      ++outOfOrder_;
    } else {
      next_ = seq + 1;
    }
    ++received_;
    latenciesNs_.push_back(receivedNs > sentNs ? receivedNs - sentNs : 0);
    sorted_ = false;
  }

  bool complete() const { return next_ >= expected_; }
  uint64_t received() const { return received_; }
  uint64_t lost() const { return expected_ > received_ ? expected_ - received_ : 0; }
  uint64_t outOfOrder() const { return outOfOrder_; }

  // The latency below which the given share (0 to 1) of the frames arrived, in microseconds.
  double percentileUs(double share) {
    if (latenciesNs_.empty()) return 0;
    sort();
    const size_t index = std::min(latenciesNs_.size() - 1,
                                  static_cast<size_t>(share * static_cast<double>(latenciesNs_.size())));
    return static_cast<double>(latenciesNs_[index]) / 1000.0;
  }
  double maxUs() { return percentileUs(1.0); }

  // Takes in another receiver's latencies, for percentiles over several receivers.
  void merge(const DeliveryStats& other) {
    latenciesNs_.insert(latenciesNs_.end(), other.latenciesNs_.begin(), other.latenciesNs_.end());
    sorted_ = false;
    received_ += other.received_;
    expected_ += other.expected_;
    outOfOrder_ += other.outOfOrder_;
  }

 private:
  void sort() {
    if (!sorted_) std::sort(latenciesNs_.begin(), latenciesNs_.end());
    sorted_ = true;
  }

  uint64_t expected_;
  uint64_t next_ = 0;
  uint64_t received_ = 0;
  uint64_t outOfOrder_ = 0;
  std::vector<uint64_t> latenciesNs_;
  bool sorted_ = true;
};

}  // namespace orlix::bench
