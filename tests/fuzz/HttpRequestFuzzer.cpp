// Fuzz target: any bytes as one HTTP request to the running library's port.
// Every reply must be one the HTTP interface documents (or the endpoint's own
// refusal of a request it cannot parse), the server must go on serving, and an
// update may start only for a POST of /ota/<bus>/<id>/start that was answered
// ":3c", once per such reply.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "FuzzCheck.h"
#include "HttpClient.h"
#include "OrlixCore.h"
#include "WireProtocol.h"
#include "hal/simulation/SimCAN.h"

namespace {

using orlix::test::HttpReply;

// An update session starts by asking its device for the protocol version: an
// all-zero 8-byte frame on the device's command id.
std::atomic<uint64_t> versionQueries{0};
std::atomic<uint32_t> lastQueriedId{0};

int32_t countVersionQueries(void*, uint32_t id, const uint8_t* data, uint8_t size, int32_t) {
  // The command id is the device's id with the bits 0x280 set over whatever
  // API bits the id in the request carries.
  if ((id & 0x280) != 0x280 || size != 8) return 0;
  for (int i = 0; i < 8; ++i) {
    if (data[i] != 0) return 0;
  }
  lastQueriedId = id;
  ++versionQueries;
  return 0;
}

uint64_t startsAnswered = 0;

bool isStatusRecord(const std::string& body) {
  static const std::regex record(
      R"(\{"state": [0-4], "written": [0-9]+, "pctProgress": [-+.0-9e]+, "speed": [-+.0-9e]+\})");
  return std::regex_match(body, record);
}

bool isFallbackPage(const std::string& body) {
  return body.rfind("\n<html lang=\"en\">", 0) == 0 && body.size() > 7 &&
         body.compare(body.size() - 7, 7, "</html>") == 0;
}

// Replies the HTTP interface documents, and the endpoint's own answers to
// requests it refuses before they reach the interface (no body of ours).
bool isDocumentedReply(const HttpReply& reply) {
  switch (reply.status) {
    case 0:  // closed without a reply: the request never ended
      return true;
    case 200:
      return reply.body == ":3c" || reply.body == ">w<" || reply.body == "-w-" ||
             isStatusRecord(reply.body) || isFallbackPage(reply.body);
    case 204:
    case 411:
      return reply.body.empty();
    case 400:
      return reply.body == "-_-" || reply.body.empty();
    case 101:  // a well-formed WebSocket upgrade: what follows its head is the
               // WebSocket stream (a close frame for a broken frame, say)
      return true;
    case 413:  // body over 1 MiB
    case 426:  // unsupported WebSocket version
    case 431:  // header too long
    case 500:  // a body encoding or handshake the endpoint cannot read
      return reply.body.empty();
    default:
      return false;
  }
}

std::string requestLine(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SimCAN_AddSendHook(&countVersionQueries, nullptr);
  if (OrlixCore_InitServer() != 0) {
    std::fprintf(stderr, "the library did not start\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  const HttpReply reply = orlix::test::httpRaw(request, orlix::wire::kPort, true);
  FUZZ_CHECK(isDocumentedReply(reply), "undocumented reply {} with body of {} bytes",
             reply.status, reply.body.size());

  if (reply.status == 200 && reply.body == ":3c") {
    const std::string line = requestLine(request);
    const size_t targetEnd = line.find(' ', 5);
    FUZZ_CHECK(line.rfind("POST /ota/", 0) == 0 && targetEnd != std::string::npos &&
                   line.compare(targetEnd - 6, 6, "/start") == 0,
               "an update started for \"{}\"", line);
    ++startsAnswered;
    // The session's worker asks the device right after the reply.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (versionQueries < startsAnswered && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    FUZZ_CHECK(versionQueries == startsAnswered, "no update began after \"{}\"", line);
    FUZZ_CHECK(((lastQueriedId >> 16) & 0xFF) == 14, "update of device {:#x}",
               lastQueriedId.load());
  }
  // Any start without a ":3c" shows here, at the latest at a later input.
  FUZZ_CHECK(versionQueries <= startsAnswered, "an update began without a start reply");

  // Whatever the request did, the port still serves.
  const HttpReply status = orlix::test::http("GET", "/ota/0/1/status");
  FUZZ_CHECK(status.status == 200, "the server answered {} with body \"{}\" after {} request bytes",
             status.status, status.body, size);
  return 0;
}
