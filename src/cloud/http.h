// The program's one HTTP client over libcurl, for the online gallery
// service and its storage. A Client holds settings only: every send() uses a
// fresh easy handle, so one Client may be used from several threads at once.
// Only http and https are spoken, redirects included; a request that carries
// credentials never follows a redirect, so they never reach another host.
// Every answer has a size cap by kind (a JSON reply, a photo); over it the
// transfer is stopped and the send fails with kAnswerTooLarge.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace tvl::cloud::http {

enum class Redirects { Refuse, Follow };

// The largest answer read of each kind: the service's JSON replies are
// small, a photo may be a large RAW or video file.
inline constexpr std::uint64_t kJsonAnswerCap = 16ull << 20;
inline constexpr std::uint64_t kPhotoAnswerCap = 2ull << 30;
inline constexpr std::string_view kAnswerTooLarge = "the answer was larger than its size cap and was not read whole";
inline constexpr std::string_view kRequestStopped = "the request was stopped";

struct ClientOptions {
  std::chrono::seconds timeout{30};
  std::chrono::seconds connect_timeout{10};
  Redirects redirects = Redirects::Refuse;
  // A larger body ends the transfer as a failure; 0 leaves the cap of each
  // request's kind.
  std::size_t max_body = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

// How the answer is taken in.
struct Receive {
  std::uint64_t max_bytes = kJsonAnswerCap;
  // When set, the answer's bytes go here as they arrive instead of into
  // Response::body; a false return stops the transfer (a failed write).
  std::function<bool(std::string_view)> sink;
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
  // description, which never holds the address. A stop of `stop` ends the
  // transfer at once, from any thread, and the send fails with
  // kRequestStopped.
  Result<Response> send(const Request& request, const Receive& receive = {}, std::stop_token stop = {}) const;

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
