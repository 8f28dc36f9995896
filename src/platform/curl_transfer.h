// libcurl transfers whose descriptors no child inherits. libcurl opens its
// sockets, and the socket pair a multi handle wakes itself with, without
// close-on-exec: a tool started meanwhile would hold the connection.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <stop_token>

namespace tvl::platform {

// Sets the easy handle's socket callbacks so that every socket it opens is
// close-on-exec from the start, and one it accepts (active FTP) right after.
void keep_curl_sockets_from_children(CURL* easy);

// One easy handle driven by a multi handle of its own, whose wake-up pair
// is marked close-on-exec as it is made; a stop from another thread wakes
// the wait at once. Not thread-safe: one thread runs it.
class CurlTransfer {
 public:
  explicit CurlTransfer(CURL* easy);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // libcurl's result of the transfer; none when `stop` ended it first.
  std::optional<CURLcode> run(const std::stop_token& stop = {});

 private:
  CURL* const easy_;
  CURLM* const multi_;
  bool added_ = false;
};

}  // namespace tvl::platform
