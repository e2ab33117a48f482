#pragma once
// The bridge's WebSocket and HTTP endpoint type: websocketpp over asio,
// sized for small frequent messages.
#include <atomic>
#include <cstddef>
#include <memory>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "WireProtocol.h"

namespace orlix::driver {

// Part of every connection: the mirror payload bytes handed to it and not yet
// written out. The mirror keeps this count itself, because websocketpp's own
// buffered amount changes under a lock that it does not offer to readers.
struct mirror_backlog {
  std::shared_ptr<std::atomic<size_t>> mirror_queued = std::make_shared<std::atomic<size_t>>(0);
};

// The standard asio configuration, sized for small frequent messages.
struct kestrix_config : public websocketpp::config::asio {
  typedef kestrix_config type;
  typedef websocketpp::config::asio base;
  typedef mirror_backlog connection_base;

  static const size_t connection_read_buffer_size = 512;
  static const size_t max_message_size = 1024;
  static const size_t max_http_body_size = orlix::wire::kMaxHttpBody;
};

using endpoint_type = websocketpp::server<kestrix_config>;
using connection_hdl = websocketpp::connection_hdl;
using message_ptr = endpoint_type::message_ptr;

}  // namespace orlix::driver
