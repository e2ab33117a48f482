// Firmware update throughput on the paced simulated bus at 1 Mbit/s, against
// the payload limit of the bus: protocol 2 at several device chunk sizes and
// protocol 1, on an idle bus and beside other traffic, with where the time of
// one chunk (protocol 2) or one data frame (protocol 1) goes.
//
// Starts the library on port 7244; run it inside a private network namespace
// when others use that port:
//   unshare -n sh -c 'ip link set lo up && ./update_bench [--short] [--json FILE]'
//
// --short updates one device of each protocol on the idle bus, with smaller
// images: a few seconds that show the updates still work at their speed.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "HttpClient.h"
#include "OrlixCore.h"
#include "TestImage.h"
#include "WireProtocol.h"
#include "hal/simulation/SimCAN.h"
#include "simdevices/BackgroundTraffic.h"
#include "simdevices/V1Device.h"
#include "simdevices/V2Device.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orlix::bench::BenchTable;

constexpr uint32_t kBitrate = 1000000;
constexpr uint32_t kDevice = 0x020E0009;
constexpr uint32_t kCommandId = orlix::wire::commandIdOf(kDevice);
constexpr uint32_t kDataId = orlix::wire::dataIdOf(kDevice);
constexpr uint8_t kVerifyChunk = 19;
constexpr uint8_t kCommitChunk = 23;

// One eight-byte frame on the wire, and the payload limit it sets.
const double kFrameSeconds = SimCAN_FrameBits(8) / double{kBitrate};
const double kPayloadLimit = 8 / kFrameSeconds;  // bytes per second

struct Case {
  int protocol;
  uint32_t chunkSize;  // protocol 2 only
  double loadPercent;
  size_t imageSize;
};

// What the wire delivered to the device, in order: the library's frames only.
struct Delivered {
  Clock::time_point at;
  uint32_t id;
  uint8_t command;
};

class Timeline {
 public:
  Timeline() { hook_ = SimCAN_AddSendHook(&Timeline::record, this); }
  ~Timeline() { SimCAN_RemoveSendHook(hook_); }
  std::vector<Delivered> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  static int32_t record(void* context, uint32_t id, const uint8_t* data, uint8_t size, int32_t) {
    auto* self = static_cast<Timeline*>(context);
    if (id != kCommandId && id != kDataId) return 0;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->frames_.push_back(Delivered{Clock::now(), id, size > 0 ? data[0] : uint8_t{0}});
    return 0;
  }
  std::mutex mutex_;
  std::vector<Delivered> frames_;
  int32_t hook_ = 0;
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Where one unit of the transfer spends its time, in microseconds.
struct Breakdown {
  double unitBytes = 0;
  double total = 0;         // measured mean time of one unit
  double wire = 0;          // the unit's own frames and replies on the wire
  double polling = 0;       // replies waiting for the reader, and the wake-up after
  double pauses = 0;        // fixed pauses the wire did not hide
  double dataGaps = 0;      // other traffic and gaps between data frames
};

// Protocol 2: one unit is a chunk that passed its check, from one commit's
// delivery to the next. Its wire time is its data frames, the check and the
// commit, each with the reply.
Breakdown chunkBreakdown(const std::vector<Delivered>& frames) {
  Breakdown sum;
  int units = 0;
  size_t previousCommit = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].id != kCommandId || frames[i].command != kCommitChunk) continue;
    if (previousCommit != frames.size()) {
      // Between the commits: data frames, one check, this commit.
      size_t firstData = frames.size(), lastData = 0, verify = frames.size();
      int dataFrames = 0;
      for (size_t j = previousCommit + 1; j < i; ++j) {
        if (frames[j].id == kDataId) {
          firstData = std::min(firstData, j);
          lastData = j;
          ++dataFrames;
        } else if (frames[j].command == kVerifyChunk) {
          verify = j;
        }
      }
      if (dataFrames > 0 && verify != frames.size()) {
        const double f = kFrameSeconds * 1e6;
        sum.unitBytes += 8.0 * dataFrames;
        sum.total += micros(frames[i].at - frames[previousCommit].at);
        sum.wire += (dataFrames + 4) * f;
        // Commit reply, then the first data frame; check reply, then the commit.
        sum.polling += micros(frames[firstData].at - frames[previousCommit].at) - 2 * f;
        sum.polling += micros(frames[i].at - frames[verify].at) - 2 * f;
        sum.pauses += micros(frames[verify].at - frames[lastData].at) - f;
        sum.dataGaps += micros(frames[lastData].at - frames[firstData].at) - (dataFrames - 1) * f;
        ++units;
      }
    }
    previousCommit = i;
  }
  if (units == 0) return sum;
  for (double* field : {&sum.unitBytes, &sum.total, &sum.wire, &sum.polling, &sum.pauses, &sum.dataGaps}) {
    *field /= units;
  }
  return sum;
}

// Protocol 1: one unit is a data frame, from its delivery to the next one's.
// Its wire time is the frame and the device's status frame.
Breakdown frameBreakdown(const std::vector<Delivered>& frames) {
  Breakdown sum;
  int units = 0;
  const Delivered* previous = nullptr;
  for (const auto& frame : frames) {
    if (frame.id != kDataId) continue;
    if (previous != nullptr) {
      sum.total += micros(frame.at - previous->at);
      ++units;
    }
    previous = &frame;
  }
  if (units == 0) return sum;
  sum.unitBytes = 8;
  sum.total /= units;
  sum.wire = 2 * kFrameSeconds * 1e6;
  sum.polling = sum.total - sum.wire;
  return sum;
}

struct Result {
  double transferSeconds = 0;  // first data frame to the end of the image
  double updateSeconds = 0;    // start request to the end of the update
  bool succeeded = false;
  Breakdown breakdown;
};

std::string statusBody() {
  return orlix::test::http("GET", "/ota/0/" + std::to_string(kDevice) + "/status").body;
}

Result runUpdate(const Case& c) {
  const std::string image = orlix::test::imageOf(c.imageSize);
  std::unique_ptr<orlix::sim::BackgroundTraffic> traffic;
  if (c.loadPercent > 0) traffic = std::make_unique<orlix::sim::BackgroundTraffic>(c.loadPercent, kBitrate);
  Timeline timeline;

  Result result;
  const auto start = Clock::now();
  orlix::test::http("POST", "/ota/0/" + std::to_string(kDevice) + "/start", image);
  std::string status = statusBody();
  while (status.find("\"state\": 1") != std::string::npos && Clock::now() - start < 600s) {
    std::this_thread::sleep_for(50ms);
    status = statusBody();
  }
  result.updateSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.succeeded = status.find("\"state\": 4") != std::string::npos;
  const auto frames = timeline.frames();
  // The transfer: from the first data frame on the wire to the last data
  // frame (protocol 1) or the last chunk's commit (protocol 2).
  const auto first = std::find_if(frames.begin(), frames.end(),
                                  [](const Delivered& f) { return f.id == kDataId; });
  const auto last = std::find_if(frames.rbegin(), frames.rend(), [](const Delivered& f) {
    return f.id == kDataId || f.command == kCommitChunk;
  });
  if (first != frames.end() && last != frames.rend()) {
    result.transferSeconds = std::chrono::duration<double>(last->at - first->at).count();
  }
  result.breakdown = c.protocol == 2 ? chunkBreakdown(frames) : frameBreakdown(frames);
  return result;
}

Result run(const Case& c) {
  if (c.protocol == 2) {
    orlix::sim::Attached<orlix::sim::V2Device> device(kDevice, orlix::sim::V2SlotFlags{}, c.chunkSize);
    return runUpdate(c);
  }
  orlix::sim::Attached<orlix::sim::V1Device> device(kDevice);
  return runUpdate(c);
}

bool shortRun(int argc, char* argv[]) {
  return std::find_if(argv + 1, argv + argc, [](const char* arg) { return std::string(arg) == "--short"; }) !=
         argv + argc;
}

std::string fixed(double value, int digits = 1) { return fmt::format("{:.{}f}", value, digits); }

}  // namespace

int main(int argc, char* argv[]) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The library's own progress lines would bury the table.
  const int savedOut = dup(1), savedErr = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  dup2(null, 2);

  OrlixCore_InitServer();
  SimCAN_SetBitrate(kBitrate);

  const std::vector<Case> cases = shortRun(argc, argv)
                                      ? std::vector<Case>{{2, 1024, 0, 32 * 1024}, {1, 0, 0, 4 * 1024}}
                                      : std::vector<Case>{
                                            {2, 256, 0, 128 * 1024},  {2, 1024, 0, 128 * 1024},
                                            {2, 4096, 0, 128 * 1024}, {1, 0, 0, 16 * 1024},
                                            {2, 256, 50, 64 * 1024},  {2, 1024, 50, 64 * 1024},
                                            {2, 4096, 50, 64 * 1024}, {1, 0, 50, 8 * 1024},
                                        };
  BenchTable table({"protocol", "chunk", "load_pct", "image_bytes", "ok", "update_s", "transfer_s",
                    "kB_per_s", "pct_of_limit", "unit_bytes", "unit_us", "wire_us", "polling_us",
                    "pauses_us", "gaps_other_us", "device_us"});
  for (const Case& c : cases) {
    const Result r = run(c);
    const double rate = c.imageSize / r.transferSeconds;
    const Breakdown& b = r.breakdown;
    table.add({std::to_string(c.protocol), c.protocol == 2 ? std::to_string(c.chunkSize) : "-",
               fixed(c.loadPercent, 0), std::to_string(c.imageSize), r.succeeded ? "yes" : "NO",
               fixed(r.updateSeconds, 2), fixed(r.transferSeconds, 2), fixed(rate / 1000),
               fixed(100 * rate / kPayloadLimit), fixed(b.unitBytes, 0), fixed(b.total),
               fixed(b.wire), fixed(b.polling), fixed(b.pauses), fixed(b.dataGaps), "0.0"});
  }
  OrlixCore_StopServer();

  dup2(savedOut, 1);
  dup2(savedErr, 2);
  fmt::print("Firmware updates on the paced bus at {} bit/s; payload limit {:.1f} kB/s "
             "({} bits per 8-byte frame)\n\n",
             kBitrate, kPayloadLimit / 1000, SimCAN_FrameBits(8));
  table.print();
  fmt::print("\nunit: one chunk that passed its check (protocol 2), one data frame (protocol 1);\n"
             "wire: the unit's frames and the device's replies; polling: replies waiting for the\n"
             "bus reader and the wake-up after; pauses: the chunk settle pause the wire did not\n"
             "hide; gaps_other: other traffic and gaps between data frames; device: a simulated\n"
             "device answers at once.\n");
  if (!orlix::bench::writeJson(orlix::bench::jsonPath(argc, argv), table)) {
    fmt::print(stderr, "cannot write the JSON file\n");
    return 1;
  }
  return 0;
}
