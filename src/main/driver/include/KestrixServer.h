#pragma once
// The bridge server: the WebSocket and HTTP endpoint on port 7244 and all the
// state the library's threads share.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "OrlixCore.h"
#include "ServerSideOTA.h"
#include "queue.h"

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
  static const size_t max_http_body_size = 1048576;
};

using endpoint_type = websocketpp::server<kestrix_config>;
using connection_hdl = websocketpp::connection_hdl;
using message_ptr = endpoint_type::message_ptr;

enum action_type : int32_t {
  client_opened = 0,
  client_closed = 1,
  client_message = 2,
  server_shutdown = 3,
};

// What a network handler hands to the command worker.
struct action {
  action(action_type kind, connection_hdl client) : kind(kind), client(std::move(client)) {}
  action(action_type kind, connection_hdl client, message_ptr message)
      : kind(kind), client(std::move(client)), ws_message(std::move(message)) {}

  action_type kind;
  connection_hdl client;
  message_ptr ws_message;
};

// Registry key of an update session: bus in bits 32-39, CAN id in bits 0-31.
uint64_t hash_addr(uint8_t bus, uint32_t id);
// Leading base-10 integer of text (white space and a sign allowed); -1 when
// there is none or it does not fit 32 bits signed. *end: characters consumed.
int32_t try_stoui(const std::string& text, size_t* end);
// A path segment "/<number>"; *end indexes the first character after it.
int32_t tokint(const std::string& text, size_t* end);
// The JSON body of a status reply: numbers in their shortest exact form.
std::string status_json(const ota::OTAStatus& status);

class KestrixServer {
 public:
  KestrixServer();
  ~KestrixServer();
  KestrixServer(const KestrixServer&) = delete;
  KestrixServer& operator=(const KestrixServer&) = delete;

  // Thread bodies.
  void process_messages();
  void run(uint16_t port);
  void can_poller();

  // Begins the shutdown; does not wait.
  void stop();
  // Makes a stopped server ready to start again.
  void rearm();
  void waitForStart();
  // Blocks until run() is listening, or has failed or skipped listening.
  void waitForListener();
  int32_t waitForMessage(OrlixCore_CANMessage* message);
  int32_t waitForMessageBatch(OrlixCore_CANMessage* messages, size_t count, size_t* received);

  // Sends one frame mirror message (8 to 16 bytes) to every client; the bus
  // reader's step for each received frame.
  void mirror(const uint8_t* message, size_t length);

  // What a client's queued outgoing messages may cost before mirror messages
  // to it are skipped.
  static constexpr size_t kClientBacklogLimit = 64 * 1024;

 private:
  void on_open(connection_hdl hdl);
  void on_close(connection_hdl hdl);
  void on_message(connection_hdl hdl, message_ptr msg);
  void on_http(connection_hdl hdl);

  bool enqueue(action act);
  void send_client_frame(const action& act);
  void shutdown_clients();
  void settleListen();
  void closeForShutdown(connection_hdl hdl);
  void runOnEventLoop(const std::function<void()>& task);
  static bool backlogged(size_t payload);
  message_ptr prepareMirrorMessage(const uint8_t* message, size_t length);
  std::shared_ptr<ota::OTAFlasher> findSession(uint64_t key);

  endpoint_type endpoint;
  // Frame a mirror message once for every client; a server does not mask, so
  // the random numbers are never asked for.
  std::shared_ptr<kestrix_config::con_msg_manager_type> mirror_messages =
      std::make_shared<kestrix_config::con_msg_manager_type>();
  kestrix_config::rng_type unused_rng;
  websocketpp::processor::hybi13<kestrix_config> mirror_framer{false, true, mirror_messages,
                                                               unused_rng};
  std::set<connection_hdl, std::owner_less<connection_hdl>> clients;
  std::deque<action> actions;
  std::mutex action_mutex;
  std::mutex client_mutex;
  std::condition_variable action_condition;
  std::atomic<bool> running{true};
  std::mutex start_mutex;
  std::condition_variable start_condition;
  std::atomic<bool> started{false};
  OrlixCore_CANMessage frame{};
  misc::queue<OrlixCore_CANMessage> host_queue{96};
  std::unordered_map<uint64_t, std::shared_ptr<ota::OTAFlasher>> sessions;
  std::mutex registry_mutex;

  // Whether run() is inside the endpoint's event loop, and whether this start's
  // attempt to listen is over (listening, failed, or skipped by an early stop);
  // both guarded by loop_mutex.
  std::mutex loop_mutex;
  bool loop_active = false;
  bool listen_settled = false;
  std::condition_variable listen_condition;
};

}  // namespace orlix::driver
