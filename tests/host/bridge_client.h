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

HttpReply http_get(std::uint16_t port, const std::string& target, const std::map<std::string, std::string>& headers);

class WsClient {
 public:
  // Null when the handshake is refused; `status` then holds the HTTP status.
  static std::unique_ptr<WsClient> connect(std::uint16_t port, const std::map<std::string, std::string>& headers,
                                           int* status);
  ~WsClient();
  void send(const Json& message);
  Json receive();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvl::test
