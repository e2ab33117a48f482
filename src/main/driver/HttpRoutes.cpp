// The bridge's HTTP interface: a table of routes under /ota/<bus>/<id>.
#include "HttpRoutes.h"

#include <system_error>

#include "RequestParsing.h"
#include "WireProtocol.h"

namespace orlix::driver {

namespace {

using websocketpp::http::status_code::value;

constexpr char kFallbackPage[] =
    "\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n</head>\n<body>\n<pre>\n"
    "   ____       ___        __ __         __       _     \n"
    "  / __ \\_____/ (_)  __  / //_/__  ____/ /______(_)  __\n"
    " / / / / ___/ / / |/_/ / ,< / _ \\/ ___/ __/ ___/ / |/_/\n"
    "/ /_/ / /  / / />  <  / /| /  __(__  ) /_/ /  / />  <  \n"
    "\\____/_/  /_/_/_/|_| /_/ |_\\___/____/\\__/_/  /_/_/|_|  \n"
    "</pre>\n</body>\n</html>";

void reply(endpoint_type::connection_type& con, value status, const std::string& body) {
  con.set_status(status);
  con.set_body(body);
}

// The headers that let a page in a browser use the interface.
void allowCrossOrigin(endpoint_type::connection_type& con) {
  con.append_header("Access-Control-Allow-Origin", "*");
  con.append_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  // A browser posts an image typed by its file picker only after a preflight
  // that allows the Content-Type header.
  con.append_header("Access-Control-Allow-Headers", "Content-Type");
}

}  // namespace

std::string status_json(const ota::OTAStatus& status) { return wire::formatStatus(status); }

// Tried in order; the first row whose verb and method match answers.
const HttpRoutes::Route HttpRoutes::kRoutes[] = {
    {nullptr, "OPTIONS", &HttpRoutes::preflight},
    {wire::kStartVerb, "POST", &HttpRoutes::start},
    {wire::kStatusVerb, nullptr, &HttpRoutes::status},
    {wire::kAbortVerb, "POST", &HttpRoutes::abort},
};

HttpRoutes::HttpRoutes(UpdateRegistry& sessions) : sessions(sessions) {}

void HttpRoutes::answer(endpoint_type::connection_type& con) const {
  const std::string method = con.get_request().get_method();
  const std::string uri = con.get_request().get_uri();

  constexpr size_t kPrefixLength = sizeof wire::kUpdatePathPrefix - 1;
  if (uri.size() <= kPrefixLength || uri.compare(0, kPrefixLength, wire::kUpdatePathPrefix) != 0) {
    return reply(con, value::ok, kFallbackPage);
  }
  std::string rest = uri.substr(kPrefixLength);
  size_t end = 0;
  const int32_t bus = tokint(rest, &end);
  if (bus < 0 || bus > 255 || end >= rest.size()) return reply(con, value::ok, kFallbackPage);
  rest = rest.substr(end);
  const int32_t id = tokint(rest, &end);
  if (id < 0 || end >= rest.size()) return reply(con, value::ok, kFallbackPage);
  const std::string verb = rest.substr(end);
  const Device device{static_cast<uint8_t>(bus), static_cast<uint32_t>(id)};

  allowCrossOrigin(con);
  for (const Route& route : kRoutes) {
    const bool verbMatches =
        !route.verb || (verb[0] == '/' && verb.compare(1, std::string::npos, route.verb) == 0);
    if (verbMatches && (!route.method || method == route.method)) {
      return (this->*route.handler)(con, device);
    }
  }
  reply(con, value::ok, kFallbackPage);
}

void HttpRoutes::preflight(endpoint_type::connection_type& con, Device) const {
  con.set_status(value::no_content);
}

void HttpRoutes::start(endpoint_type::connection_type& con, Device device) const {
  // The endpoint reads only Content-Length bodies; a body in any transfer
  // coding would arrive empty or with its framing, and the device would be
  // flashed with something other than the image.
  if (!con.get_request().get_header("Transfer-Encoding").empty()) {
    return con.set_status(value::length_required);
  }
  // A length the endpoint would misread gives a body other than the image sent.
  if (!declaresPlainLength(con.get_request())) return con.set_status(value::bad_request);
  const auto session = sessions.findForStart(device.bus, device.id);
  if (!session) return reply(con, value::bad_request, "-_-");
  try {
    session->startOTA(con.get_request_body());
  } catch (const std::system_error&) {
    // No thread for the update right now; the session waits for another start.
    return con.set_status(value::service_unavailable);
  }
  reply(con, value::ok, ":3c");
}

void HttpRoutes::status(endpoint_type::connection_type& con, Device device) const {
  con.replace_header("Content-Type", "application/json");
  if (auto session = sessions.find(hash_addr(device.bus, device.id))) {
    return reply(con, value::ok, status_json(session->statusOTA()));
  }
  reply(con, value::ok, wire::kNoSessionStatus);
}

void HttpRoutes::abort(endpoint_type::connection_type& con, Device device) const {
  if (auto session = sessions.find(hash_addr(device.bus, device.id))) {
    session->abortOTA();
    return reply(con, value::ok, ">w<");
  }
  reply(con, value::ok, "-w-");
}

}  // namespace orlix::driver
