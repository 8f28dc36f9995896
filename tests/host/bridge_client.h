// A small synchronous HTTP/WebSocket client for talking to the bridge in
// tests, with full control over Host, Origin and Cookie headers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

namespace tvl::test {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// The bridge's listening address.
struct Endpoint {
  std::string address;
  std::uint16_t port = 0;
  std::string host() const { return address + ":" + std::to_string(port); }
};

// One request on a fresh connection; `method` "GET" or "HEAD".
HttpReply http_get(const Endpoint& at, const std::string& target, const std::map<std::string, std::string>& headers,
                   const std::string& method = "GET");

// Sends `request` as written on a fresh connection and reads until the
// bridge closes it; `closed` tells whether it ended by a close (not a reset).
std::string raw_request(const Endpoint& at, const std::string& request, bool* closed);

// Trades the launch token for the session cookie; answers "name=value", or
// "" when the bridge refused.
std::string exchange_token(const Endpoint& at, const std::string& token);

class WsClient {
 public:
  // Null when the handshake is refused; `status` then holds the HTTP status.
  static std::unique_ptr<WsClient> connect(const Endpoint& at, const std::map<std::string, std::string>& headers,
                                           int* status);
  ~WsClient();
  void send(const Json& message);
  void send_text(const std::string& text);
  Json receive();
  // False when the bridge closed the socket instead of answering.
  bool receive_into(Json* out);
  // Shuts the connection down; a send blocked on another thread then fails.
  void shutdown();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvl::test
