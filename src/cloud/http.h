// The program's one HTTP client over libcurl, for the online gallery
// service and its storage. A Client holds settings only: every send() uses a
// fresh easy handle, so one Client may be used from several threads at once.
// Only http and https are spoken, redirects included; a request that carries
// credentials never follows a redirect, so they never reach another host.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tvl::cloud::http {

enum class Redirects { Refuse, Follow };

struct ClientOptions {
  std::chrono::seconds timeout{30};
  std::chrono::seconds connect_timeout{10};
  Redirects redirects = Redirects::Refuse;
  // A larger body ends the transfer as a failure; 0 takes any size.
  std::size_t max_body = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

struct Response {
  std::uint16_t status = 0;
  std::string body;
  bool body_failed = false;  // the status arrived, the body did not (whole)
};

class Client {
 public:
  // Fails with "building HTTP client" when libcurl cannot start.
  static Result<Client> open(ClientOptions options);

  // A reply of any status, or the transport failure (not sent, not
  // answered, refused address): the failure's text is libcurl's short
  // description, which never holds the address.
  Result<Response> send(const Request& request) const;

 private:
  explicit Client(ClientOptions options) : options_(options) {}
  ClientOptions options_;
};

// "404 Not Found"; "599 <unknown status code>" for a code without a
// standard reason phrase.
std::string status_text(std::uint16_t status);

// True for an address that starts with http:// or https:// (any case).
bool http_address(std::string_view url);

}  // namespace tvl::cloud::http
