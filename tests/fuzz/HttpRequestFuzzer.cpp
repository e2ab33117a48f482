// Fuzz target: any bytes as one HTTP request to the running library's port.
// The fuzzer reads each request itself: a plain request (see PlainRequest)
// must get exactly the reply its method and path call for, worked out here from
// the documented routes; a request announcing too long a body gets 413, one
// that ends before its body no reply; anything else gets a reply the HTTP
// interface documents or the endpoint's own refusal. The server must go on
// serving, and an update may start only for a POST of /ota/<bus>/<id>/start
// that was answered ":3c", once per such reply.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>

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
// Devices (bus << 32 | id) whose update was started: they have a session.
std::set<uint64_t> sessions;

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
// requests it refuses before they reach the interface (no body of ours): all a
// request outside the classes below may get.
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

// The fuzzer's own reading of a request, independent of the server's parsers.
// A plain request is one no HTTP server could read two ways: a request line
// "METHOD SP target SP HTTP/1.1" of upper-case method and visible target,
// header lines "Name: value" of plain characters with one plain Host among them, no
// upgrade, no transfer coding, at most one Content-Length, and exactly the
// body it announces.
struct PlainRequest {
  enum class Kind {
    Plain,           // answered by the HTTP interface, as routed below
    BodyTooLong,     // announces more than 1 MiB: the endpoint refuses it, 413
    BodyCutShort,    // ends before the body it announces: no reply
    Other            // anything else: any reply the endpoint or interface documents
  };
  Kind kind = Kind::Other;
  std::string method;
  std::string target;
};

constexpr size_t kMaxBody = 1048576;

bool isTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// A Host the endpoint reads as a URI authority: a name of letters, digits,
// dots and hyphens, and optionally ":" and a port from 1 to 65535. The
// endpoint refuses any other Host with its own 400 before the interface sees
// the request.
bool isPlainHost(const std::string& value) {
  const size_t colon = value.find(':');
  const std::string name = value.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  }
  if (colon == std::string::npos) return true;
  const std::string port = value.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  const long number = std::stol(port);
  return number >= 1 && number <= 65535;
}

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

PlainRequest classify(const std::string& request) {
  PlainRequest plain;
  const size_t headEnd = request.find("\r\n\r\n");
  if (headEnd == std::string::npos || headEnd > 4000) return plain;
  const size_t lineEnd = request.find("\r\n");
  const std::string line = request.substr(0, lineEnd);
  const size_t firstSpace = line.find(' ');
  const size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string::npos || firstSpace == 0 || lastSpace <= firstSpace + 1 ||
      line.compare(lastSpace, std::string::npos, " HTTP/1.1") != 0) {
    return plain;
  }
  plain.method = line.substr(0, firstSpace);
  plain.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  for (char c : plain.method) {
    if (c < 'A' || c > 'Z') return plain;
  }
  // HEAD and CONNECT change what a reply or a target means.
  if (plain.method == "HEAD" || plain.method == "CONNECT") return plain;
  for (char c : plain.target) {
    if (c <= ' ' || c > '~') return plain;
  }

  int lengths = 0;
  bool host = false;
  size_t announced = 0;
  for (size_t at = lineEnd + 2; at < headEnd + 2;) {
    const size_t next = request.find("\r\n", at);
    const std::string field = request.substr(at, next - at);
    at = next + 2;
    const size_t colon = field.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= field.size() ||
        field[colon + 1] != ' ') {
      return plain;
    }
    const std::string name = lowered(field.substr(0, colon));
    const std::string value = field.substr(colon + 2);
    for (char c : name) {
      if (!isTokenChar(c)) return plain;
    }
    for (char c : value) {
      if (c < ' ' || c > '~') return plain;
    }
    if (value.empty() || value.front() == ' ' || value.back() == ' ') return plain;
    if (name == "upgrade" || name == "transfer-encoding" || name == "connection" ||
        name == "expect") {
      return plain;
    }
    if (name == "host") {
      if (host || !isPlainHost(value)) return plain;
      host = true;
    }
    if (name == "content-length") {
      if (++lengths > 1 || value.size() > 9) return plain;
      for (char c : value) {
        if (c < '0' || c > '9') return plain;
      }
      announced = std::stoul(value);
    }
  }
  if (!host) return plain;
  const size_t body = request.size() - (headEnd + 4);
  if (announced > kMaxBody) {
    plain.kind = PlainRequest::Kind::BodyTooLong;
  } else if (body < announced) {
    plain.kind = PlainRequest::Kind::BodyCutShort;
  } else if (body == announced) {
    plain.kind = PlainRequest::Kind::Plain;
  }
  return plain;
}

// One path segment "/" [sign] digits, as a signed 32-bit number: the number
// and the position after it, or nothing.
std::optional<std::pair<int64_t, size_t>> pathNumber(const std::string& path, size_t at) {
  if (at + 2 > path.size() || path[at] != '/') return std::nullopt;
  size_t i = at + 1;
  bool negative = false;
  if (path[i] == '+' || path[i] == '-') negative = path[i++] == '-';
  const size_t digits = i;
  int64_t value = 0;
  for (; i < path.size() && path[i] >= '0' && path[i] <= '9'; ++i) {
    value = value * 10 + (path[i] - '0');
    if (value > (int64_t{1} << 31)) return std::nullopt;
  }
  if (i == digits) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return std::make_pair(value, i);
}

// The reply a plain request must get.
struct Expected {
  int status = 200;
  std::string body;        // exact, unless fallback or record
  bool fallback = false;   // the fallback page
  bool record = false;     // a status record of a session
  bool json = false;       // Content-Type application/json
  bool cors = false;       // the two CORS headers
  uint64_t device = 0;     // bus << 32 | id of an /ota/ path
  bool starts = false;     // an update begins
};

Expected route(const std::string& method, const std::string& target) {
  Expected expected;
  expected.fallback = true;
  if (target.size() <= 4 || target.compare(0, 4, "/ota") != 0) return expected;
  const auto bus = pathNumber(target, 4);
  if (!bus || bus->first < 0 || bus->first > 255 || bus->second >= target.size()) return expected;
  const auto id = pathNumber(target, bus->second);
  if (!id || id->first < 0 || id->second >= target.size()) return expected;
  const std::string verb = target.substr(id->second);
  expected.device = uint64_t(bus->first) << 32 | uint64_t(id->first);
  expected.cors = true;
  const bool known = sessions.count(expected.device) != 0;
  if (method == "OPTIONS") {
    expected = {204, "", false, false, false, true, expected.device};
  } else if (verb == "/start" && method == "POST") {
    const bool updatable = bus->first == 0 && ((id->first >> 16) & 0xFF) == 14;
    expected = {updatable || known ? 200 : 400, updatable || known ? ":3c" : "-_-",
                false, false, false, true, expected.device, updatable || known};
  } else if (verb == "/status") {
    expected = {200, "{\"state\": 0, \"written\": 0, \"pctProgress\": 0.0, \"speed\": 0.0}",
                false, known, true, true, expected.device};
  } else if (verb == "/abort" && method == "POST") {
    expected = {200, known ? ">w<" : "-w-", false, false, false, true, expected.device};
  }
  return expected;
}

std::string requestLine(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

void checkPlainReply(const PlainRequest& request, const HttpReply& reply) {
  const Expected expected = route(request.method, request.target);
  const std::string line = request.method + " " + request.target;
  FUZZ_CHECK(reply.status == expected.status, "\"{}\" was answered {}, not {}", line,
             reply.status, expected.status);
  if (expected.fallback) {
    FUZZ_CHECK(isFallbackPage(reply.body), "\"{}\" did not get the fallback page", line);
  } else if (expected.record) {
    FUZZ_CHECK(isStatusRecord(reply.body), "\"{}\" got \"{}\", not a status record", line,
               reply.body);
  } else {
    FUZZ_CHECK(reply.body == expected.body, "\"{}\" got \"{}\", not \"{}\"", line, reply.body,
               expected.body);
  }
  FUZZ_CHECK((reply.header("content-type") == "application/json") == expected.json,
             "\"{}\" came with Content-Type \"{}\"", line, reply.header("content-type"));
  const bool cors = reply.header("access-control-allow-origin") == "*" &&
                    reply.header("access-control-allow-methods") == "POST, GET, OPTIONS";
  const bool anyCors = reply.has("access-control-allow-origin") ||
                       reply.has("access-control-allow-methods");
  FUZZ_CHECK(expected.cors ? cors : !anyCors, "\"{}\": CORS headers {} where {} expected", line,
             anyCors ? "present" : "absent", expected.cors ? "both" : "none");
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
  const PlainRequest plain = classify(request);
  switch (plain.kind) {
    case PlainRequest::Kind::Plain:
      checkPlainReply(plain, reply);
      break;
    case PlainRequest::Kind::BodyTooLong:
      FUZZ_CHECK(reply.status == 413 && reply.body.empty(),
                 "a body announced over 1 MiB was answered {} with {} bytes", reply.status,
                 reply.body.size());
      break;
    case PlainRequest::Kind::BodyCutShort:
      FUZZ_CHECK(reply.status == 0, "a request that ended before its body was answered {}",
                 reply.status);
      break;
    case PlainRequest::Kind::Other:
      FUZZ_CHECK(isDocumentedReply(reply), "undocumented reply {} with body of {} bytes",
                 reply.status, reply.body.size());
      break;
  }

  if (reply.status == 200 && reply.body == ":3c") {
    // Whatever else the request holds, its line named a start of one device,
    // which has a session from now on.
    const std::string line = requestLine(request);
    const size_t targetEnd = line.find(' ', 5);
    const Expected routed =
        route("POST", line.substr(5, targetEnd == std::string::npos ? 0 : targetEnd - 5));
    FUZZ_CHECK(line.rfind("POST ", 0) == 0 && routed.starts, "an update started for \"{}\"",
               line);
    sessions.insert(routed.device);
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
