#include "LibraryClient.h"

#include <fmt/format.h>

#include "DeviceId.h"
#include "UsageError.h"
#include "WireProtocol.h"

namespace orlix::flash {

using tools::UsageError;

namespace {

// The library answers at once except when a start or an abort waits for an
// update that is ending; that takes seconds, never a minute.
constexpr long kConnectTimeoutMs = 5000;
constexpr long kRequestTimeoutS = 60;

size_t appendTo(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

std::string urlHost(const std::string& host) {
  // Characters that would end the host part of the URL and send the request elsewhere.
  if (host.empty() || host.find_first_of("/?#@ \\") != std::string::npos) {
    throw UsageError(fmt::format("'{}' is not a host name or address", host));
  }
  const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
  return ipv6 ? "[" + host + "]" : host;
}

}  // namespace

LibraryClient::LibraryClient(std::string host, uint16_t port)
    : address_(fmt::format("{}:{}", urlHost(host), port)), curl_(curl_easy_init()) {
  if (curl_ == nullptr) throw std::runtime_error("curl_easy_init failed");
  // Without this, curl waits for a "100 Continue" the library never sends
  // before it sends an image.
  headers_ = curl_slist_append(headers_, "Expect:");
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  // The library closes each connection after its reply, at a moment curl
  // cannot see: a request on a reused connection may find it closed.
  curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 1L);
  // The library is on the robot's own network; a proxy set for the internet would not reach it.
  curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, kRequestTimeoutS);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &appendTo);
}

LibraryClient::~LibraryClient() {
  curl_easy_cleanup(curl_);
  curl_slist_free_all(headers_);
}

LibraryClient::Reply LibraryClient::request(uint32_t canId, const char* verb,
                                            const std::string* body) {
  const std::string url = fmt::format("http://{}{}", address_, wire::updatePath(0, canId, verb));
  Reply reply;
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
  if (body != nullptr) {
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
  }
  if (const CURLcode result = curl_easy_perform(curl_); result != CURLE_OK) {
    throw Unreachable(fmt::format("cannot reach the library at {}: {}", address_,
                                  curl_easy_strerror(result)));
  }
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.code);
  return reply;
}

// "HTTP 404 'Not Found'", the body cut short: another server's page can be long.
std::string replyText(long code, const std::string& body) {
  constexpr size_t kShown = 60;
  return fmt::format("HTTP {} '{}{}'", code, body.substr(0, kShown), body.size() > kShown ? "..." : "");
}

void LibraryClient::refuse(uint32_t canId, const std::string& what, const Reply& reply) {
  status(canId);  // throws NotALibrary when no library answers
  throw UnexpectedReply(fmt::format("the library at {} did not {} of {}: {}", address_, what,
                                    deviceName(canId), replyText(reply.code, reply.body)));
}

void LibraryClient::start(uint32_t canId, const std::string& image) {
  const Reply reply = request(canId, wire::kStartVerb, &image);
  if (reply.code == 200 && reply.body == ":3c") return;
  refuse(canId, "start the update", reply);
}

UpdateStatus LibraryClient::status(uint32_t canId) {
  const Reply reply = request(canId, wire::kStatusVerb, nullptr);
  if (const auto status = parseStatus(reply.body); reply.code == 200 && status) return *status;
  // The library answers every status request with a record, for any device.
  throw NotALibrary(fmt::format("not an OrlixCore bridge at {}: its status of {} is {}", address_,
                                deviceName(canId), replyText(reply.code, reply.body)));
}

bool LibraryClient::abort(uint32_t canId) {
  static const std::string kNoBody;
  const Reply reply = request(canId, wire::kAbortVerb, &kNoBody);
  if (reply.code == 200 && reply.body == ">w<") return true;
  if (reply.code == 200 && reply.body == "-w-") return false;
  refuse(canId, "abort the update", reply);
}

}  // namespace orlix::flash
