// The client of the hosted sign-in service: the per-request HTTP client of
// the cloud calls, the token reply and error reply readers, the password
// sign-in, the token refresh and the sign-out. Stateless apart from the
// stored session; callable from any thread. refresh_cloud_session must run
// under g_refresh_order (api.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cloud/http.h"
#include "cloud/session.h"

namespace tvl::cloud {

inline constexpr std::string_view kSessionExpiredText = "Your Cloud session expired — please sign in again.";

struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;
  std::optional<std::string> user_email;
};

// 30-second total and 10-second connect time-outs, no redirects.
Result<http::Client> http_client();

// The token endpoint's success reply, or the JSON reader's error.
Result<TokenResponse> parse_token_response(std::string_view body);

// The user-facing text of a refused sign-in service request.
std::string auth_error_message(std::uint16_t status, std::string_view body);

// Current Unix time in whole seconds; 0 before the epoch.
std::uint64_t unix_now();

// New access token; stores the new session (keeping the stored e-mail). A
// 400 or 401 answer clears the session.
Result<std::string> refresh_cloud_session(const CloudSession& session);

// The context of a password grant that did not reach the service (no
// network, no answer in time); the transport's cause follows it.
inline constexpr std::string_view kReachSignInText = "reaching the sign-in server";

// The password grant: stores the new session and answers the e-mail stored.
Result<std::string> sign_in_with_password(std::string_view email, std::string_view password);

// Logs out at the service (outcome ignored) and clears the session.
Status sign_out();

}  // namespace tvl::cloud
