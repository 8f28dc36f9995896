// Authenticated requests to the online gallery service's JSON API: a fresh
// bearer token per call (refreshed under g_refresh_order when 300 seconds or
// fewer are left), one request, the reply read as JSON or as the service's
// error. Also the id check and the query encoding every caller applies.
// Thread-safe; each call blocks its thread for at most the client's
// time-outs (plus a refresh it waits for).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "cloud/http.h"

namespace tvl::cloud {

inline constexpr std::string_view kNotSignedInText = "Not signed in to Tarnsvale Cloud";
inline constexpr std::string_view kInvalidIdText = "Invalid gallery id";
inline constexpr std::uint64_t kRefreshMarginSeconds = 300;

// Serialises token refreshes and the account switch's forced refresh; it
// guards no data, only their order.
extern std::mutex g_refresh_order;

// A failed request: `status` is set when the service answered a status
// outside 200 to 299 (the error's message is then the service's message).
struct ApiFailure {
  ApiFailure(Error e, std::optional<std::uint16_t> code = std::nullopt)  // NOLINT: a plain error is a failure
      : error(std::move(e)), status(code) {}
  Error error;
  std::optional<std::uint16_t> status;
};
template <typename T>
using ApiResult = Result<T, ApiFailure>;

// The failure as a plain error, for callers that do not look at the status.
template <typename T>
Result<T> plain(ApiResult<T> r) {
  if (r) return std::move(r).value();
  return std::move(r).error().error;
}

enum class Base { Api, Web };

// A valid access token, refreshed first when it is near its end.
Result<std::string> cloud_access_token();

// A stop of `stop` ends the request at once (a token refresh it waits for
// runs on: its new session must be stored).
ApiResult<Json> api_get(Base base, std::string_view path, std::stop_token stop = {});
ApiResult<Json> api_post(Base base, std::string_view path, const Json& body, std::stop_token stop = {});
ApiResult<Json> api_put(Base base, std::string_view path, const Json& body, std::stop_token stop = {});
ApiResult<Json> api_delete(Base base, std::string_view path, std::stop_token stop = {});

// The JSON value of a 2xx reply, else the ApiFailure with the service's
// message or "{path} returned {status}".
ApiResult<Json> read_api_response(const http::Response& reply, std::string_view path);

// Fails with "Invalid gallery id" unless `id` is non-empty ASCII letters,
// digits and '-'.
Status check_id(std::string_view id);

// Percent-encoding of every byte but A-Z a-z 0-9 - . _ ~ (upper-case hex).
std::string url_encode(std::string_view text);

}  // namespace tvl::cloud
