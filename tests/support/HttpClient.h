#pragma once
// Test helper: a minimal HTTP/1.1 client over a loopback TCP connection.
#include <cctype>
#include <cstdint>
#include <map>
#include <string>

#include "RawConnection.h"
#include "WireProtocol.h"

namespace orlix::test {

struct HttpReply {
  int status = 0;  // 0: no reply (connection failed or closed early)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The reply in raw, as the server wrote it; status 0 when it is no HTTP/1.1 reply.
inline HttpReply parseHttpReply(const std::string& raw) {
  HttpReply reply;
  const size_t headEnd = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  size_t line = raw.find("\r\n") + 2;
  while (line < headEnd) {
    const size_t next = raw.find("\r\n", line);
    const std::string field = raw.substr(line, next - line);
    const size_t colon = field.find(':');
    if (colon != std::string::npos) {
      std::string name = field.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t value = field.find_first_not_of(' ', colon + 1);
      reply.headers[name] = value == std::string::npos ? "" : field.substr(value);
    }
    line = next + 2;
  }
  reply.body = raw.substr(headEnd + 4);
  return reply;
}

// Sends raw request bytes to 127.0.0.1:port and reads the reply until the
// server closes the connection. endRequest: the request ends with the bytes,
// so a server waiting for more of it sees the end at once.
inline HttpReply httpRaw(const std::string& request, uint16_t port = wire::kPort,
                         bool endRequest = false) {
  std::string raw;
  RawConnection connection(port);
  if (connection.connected()) {
    // A server may answer and close before it has read the whole request.
    connection.sendAll(request);
    if (endRequest) connection.endSending();
    raw = connection.receiveAll();
  }
  return parseHttpReply(raw);
}

// One request with a Content-Length body.
inline HttpReply http(const std::string& method, const std::string& target,
                      const std::string& body = "", uint16_t port = wire::kPort) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "Connection: close\r\n\r\n" + body;
  return httpRaw(request, port);
}

}  // namespace orlix::test
