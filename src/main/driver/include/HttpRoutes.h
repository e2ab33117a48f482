#pragma once
// The bridge's HTTP interface: the routes of a device's firmware update
// (start, status, abort under /ota/<bus>/<id>), the CORS pre-flight, and the
// fallback page for everything else.
//
// Threads: answer runs on the network thread only (the endpoint's on_http),
// one request at a time. The routes hold no lock and no state of their own:
// they look sessions up in the registry (which locks itself) and call the
// session with no lock held. A start or abort may block the network thread
// until the previous update's thread has ended.
//
// A new route is one row of the table in HttpRoutes.cpp: the verb after
// /ota/<bus>/<id>, the method, and the handler. Every reply under a parsed
// /ota/<bus>/<id> path gets the CORS headers before any route runs.
#include <cstdint>
#include <string>

#include "KestrixEndpoint.h"
#include "ServerSideOTA.h"
#include "UpdateRegistry.h"

namespace orlix::driver {

// The JSON body of a status reply: numbers in their shortest exact form.
std::string status_json(const ota::OTAStatus& status);

class HttpRoutes {
 public:
  explicit HttpRoutes(UpdateRegistry& sessions);

  // Fills in the reply to one plain HTTP request (status, headers, body).
  void answer(endpoint_type::connection_type& con) const;

 private:
  // The device a request under /ota/<bus>/<id> is about.
  struct Device {
    uint8_t bus;
    uint32_t id;
  };
  using Handler = void (HttpRoutes::*)(endpoint_type::connection_type& con, Device device) const;
  struct Route {
    const char* verb;    // the path after /ota/<bus>/<id>/, exactly; nullptr: any
    const char* method;  // nullptr: any
    Handler handler;
  };
  static const Route kRoutes[];

  void preflight(endpoint_type::connection_type& con, Device device) const;
  void start(endpoint_type::connection_type& con, Device device) const;
  void status(endpoint_type::connection_type& con, Device device) const;
  void abort(endpoint_type::connection_type& con, Device device) const;

  UpdateRegistry& sessions;
};

}  // namespace orlix::driver
