#pragma once
// The library's firmware-update interface over HTTP, through libcurl: start an
// update, read its status, abort it. One client uses one connection at a time
// and is used from one thread.
#include <curl/curl.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "UpdateStatus.h"

namespace orlix::flash {

// No library answers at the host and port (refused, unknown host, time-out,
// connection lost).
struct Unreachable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What answers at the host and port is not the library's HTTP interface (another
// web server): it answered a status request with no status record.
struct NotALibrary : Unreachable {
  using Unreachable::Unreachable;
};

// The library answered with something it does not send for this request.
struct UnexpectedReply : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class LibraryClient {
 public:
  // host: a name or an address (an IPv6 address with or without brackets).
  // Throws UsageError when host cannot be part of a URL.
  LibraryClient(std::string host, uint16_t port);
  ~LibraryClient();
  LibraryClient(const LibraryClient&) = delete;
  LibraryClient& operator=(const LibraryClient&) = delete;

  // Starts the update of the device on bus 0 with image; an update already
  // running for it is aborted by the library first. Throws NotALibrary when
  // something else answers, UnexpectedReply when the library refuses.
  void start(uint32_t canId, const std::string& image);
  // Throws NotALibrary when the reply is no status record.
  UpdateStatus status(uint32_t canId);
  // True when an update had ever been started for the device (it is now
  // aborted), false when there was none. Throws as start does.
  bool abort(uint32_t canId);

  // "localhost:7244", for messages.
  const std::string& address() const { return address_; }

 private:
  struct Reply {
    long code = 0;
    std::string body;
  };
  // Sends a POST (with body) or a GET (body null) to /ota/0/<id>/<verb>.
  Reply request(uint32_t canId, const char* verb, const std::string* body);
  // A reply the library does not send for a request: when a status request
  // gets no record either, it is not the library that answers (NotALibrary);
  // otherwise the library refused (UnexpectedReply with what).
  [[noreturn]] void refuse(uint32_t canId, const std::string& what, const Reply& reply);

  std::string address_;
  CURL* curl_;
  curl_slist* headers_ = nullptr;
};

}  // namespace orlix::flash
