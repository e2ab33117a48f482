// Fuzz target: WebSocket messages of any kind, length and content sent to the
// running library. Exactly the well-formed send requests (binary, 4 to 12
// bytes) reach the bus, each once and in order; nothing else sends a frame.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "OrlixCore.h"
#include "WsClient.h"
#include "hal/simulation/SimCAN.h"

namespace {

using orlix::test::WsClient;
using Bytes = std::vector<uint8_t>;

// The server closes a connection whose message is longer than this.
constexpr size_t kMaxMessageSize = 1024;

struct Frame {
  uint32_t id;
  Bytes data;
  bool operator==(const Frame& other) const { return id == other.id && data == other.data; }
};

// Every frame put on the bus, in order.
class BusLog {
 public:
  BusLog() : hook_(SimCAN_AddSendHook(&BusLog::onSend, this)) {}

  // Waits for this frame; returns every frame before it and forgets them.
  bool takeUntil(const Frame& last, std::vector<Frame>& before) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool seen = changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& frame : frames_) {
        if (frame == last) return true;
      }
      return false;
    });
    before.clear();
    size_t i = 0;
    for (; i < frames_.size() && !(frames_[i] == last); ++i) before.push_back(frames_[i]);
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(i + seen));
    return seen;
  }

 private:
  static int32_t onSend(void* context, uint32_t id, const uint8_t* data, uint8_t size, int32_t) {
    auto* self = static_cast<BusLog*>(context);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->frames_.push_back({id, Bytes(data, data + size)});
    }
    self->changed_.notify_all();
    return 0;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  int32_t hook_;
};

BusLog* bus = nullptr;
std::unique_ptr<WsClient> client;
uint32_t inputs = 0;

void connect() {
  client = std::make_unique<WsClient>();
  FUZZ_CHECK(client->connect(), "no WebSocket connection to the library");
}

// The frame id a send request names: its first four bytes, least significant
// first. Worked out here by hand rather than with the library's byte-order
// helpers, so a fault in those shows as a frame with the wrong id.
uint32_t requestedId(const Bytes& request) {
  return uint32_t{request[0]} | uint32_t{request[1]} << 8 | uint32_t{request[2]} << 16 |
         uint32_t{request[3]} << 24;
}

// Mostly short messages, where the send requests are; now and then long ones,
// up to past the server's limit.
size_t nextLength(FuzzedDataProvider& input) {
  const uint8_t pick = input.ConsumeIntegral<uint8_t>();
  if (pick < 224) return pick % 16;
  return input.ConsumeIntegralInRange<size_t>(16, kMaxMessageSize + 64);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bus = new BusLog;
  if (OrlixCore_InitServer() != 0) {
    std::fprintf(stderr, "the library did not start\n");
    std::abort();
  }
  connect();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<Frame> expected;
  while (input.remaining_bytes() > 0) {
    const bool text = input.ConsumeBool();
    const size_t length = nextLength(input);
    const Bytes payload = input.ConsumeBytes<uint8_t>(length);
    // The client refuses to send text that is not UTF-8.
    const bool sent = text ? client->sendText(std::string(payload.begin(), payload.end()))
                           : client->sendBinary(payload);
    if (!sent) continue;
    if (payload.size() > kMaxMessageSize) {
      // The server closes the connection; what came before it still counts.
      FUZZ_CHECK(client->waitForEnd(), "a {}-byte message left the connection open",
                 payload.size());
      connect();
      break;
    }
    if (!text && payload.size() >= 4 && payload.size() <= 12) {
      expected.push_back({requestedId(payload),
                          Bytes(payload.begin() + 4, payload.end())});
    }
  }

  // A last request, numbered, marks the end: the worker applies requests in order.
  Bytes marker = {0xFF, 0xFF, 0xFF, 0x1F, 'e', 'n', 'd', 0, 0, 0, 0};
  ++inputs;
  for (int i = 0; i < 4; ++i) marker[7 + i] = static_cast<uint8_t>(inputs >> (8 * i));
  FUZZ_CHECK(client->sendBinary(marker), "the closing request could not be sent");
  std::vector<Frame> sent;
  FUZZ_CHECK(bus->takeUntil({0x1FFFFFFF, Bytes(marker.begin() + 4, marker.end())}, sent),
             "the closing request never reached the bus");
  FUZZ_CHECK(sent == expected, "{} frames reached the bus, {} well-formed requests were sent",
             sent.size(), expected.size());
  return 0;
}
