/*
 * Signs in, refreshes and signs out against the auth service, and keeps the stored session in step
 * with the outcome. Sign-in and refresh both post through token_grant, which checks the status and
 * has parse_token_response read the reply; the new tokens are then stored with an absolute expiry
 * time. sign_out tries to revoke the session at the service and then clears the local one. The
 * functions here take no lock: cloud_access_token holds g_refresh_order around its refresh.
 */
#include "cloud/auth.h"

#include <fmt/format.h>

#include <chrono>

#include "base/json.h"
#include "base/logging.h"
#include "cloud/config.h"

namespace tvl::cloud {
namespace {

constexpr std::string_view kAuthTarget = "tarnsvale_local_lib::cloud";

// The origin is checked at each request: passwords and tokens go only over
// https, or plain http to this machine.
Result<http::Request> auth_request(std::string_view path) {
  const CloudConfig conf = config();
  http::Request r;
  r.method = "POST";
  // TRY leaves here when the address is refused, before the key is added or a body exists.
  r.url = TRY(check_base(conf.auth_base)) + std::string(path);
  r.headers.push_back("apikey: " + conf.publishable_key);
  return r;
}

// A missing or null key gives nothing and leaves `bad` alone; another type gives nothing and sets
// it. `bad` is not reset here, so one flag can collect the result of several calls.
std::optional<std::string> optional_text(const Json& obj, std::string_view key, bool& bad) {
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Posts a grant to the token endpoint and reads the reply as a token reply.
Result<TokenResponse> token_grant(std::string_view path, const Json& body, std::string_view reach_text,
                                  std::string_view parse_text, bool clear_on_refusal) {
  http::Request req = TRY(auth_request(path));
  auto client = TRY(http_client());
  req.headers.push_back("Content-Type: application/json");
  req.body = dump_json(body);
  auto sent = client.send(req);
  // Without a reply the stored session stays as it is, so a lost connection does not sign the user
  // out.
  if (!sent) return std::move(sent).error().context(std::string(reach_text));
  const http::Response& reply = sent.value();
  // On a refresh these statuses mean that the stored token was refused, so the session is dropped.
  // Sign-in passes false: a mistyped password must not clear a session that already exists, and
  // its reply goes to auth_error_message instead.
  if (clear_on_refusal && (reply.status == 400 || reply.status == 401)) {
    // A failed clear is logged, and the caller still gets the expired-session error.
    logging::warn_if_failed(kAuthTarget, clear_session(), "clearing the refused session");
    return Error(std::string(kSessionExpiredText));
  }
  if (reply.status < 200 || reply.status > 299) return Error(auth_error_message(reply.status, reply.body));
  auto parsed = parse_token_response(reply.body);
  if (!parsed) return std::move(parsed).error().context(std::string(parse_text));
  return parsed;
}

std::uint64_t expiry_after(std::uint64_t seconds) {
  const std::uint64_t now = unix_now();
  // Stops at the maximum instead of wrapping. At time 1000, 3600 seconds give 4600, while
  // UINT64_MAX seconds would wrap to 999 and look already expired.
  return seconds > UINT64_MAX - now ? UINT64_MAX : now + seconds;
}

}  // namespace

Result<http::Client> http_client() {
  // Redirects are refused because check_base has seen the first address and not the one a redirect
  // would name.
  return http::Client::open({std::chrono::seconds(30), std::chrono::seconds(10), http::Redirects::Refuse});
}

Result<TokenResponse> parse_token_response(std::string_view body) {
  Json doc = TRY(parse_json(body));
  if (!doc.is_object()) return invalid_type(doc, "struct TokenResponse");
  auto field = [&](const char* key) -> const Json* {
    auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
  };
  TokenResponse out;
  const Json* access = field("access_token");
  const Json* refresh = field("refresh_token");
  const Json* expires = field("expires_in");
  // Presence of all three fields is settled before their types, so a reply lacking one is reported
  // as missing it even when another has the wrong type.
  if (access == nullptr) return Error("missing field `access_token`");
  if (refresh == nullptr) return Error("missing field `refresh_token`");
  if (expires == nullptr) return Error("missing field `expires_in`");
  out.access_token = TRY(from_json<std::string>(*access));
  out.refresh_token = TRY(from_json<std::string>(*refresh));
  out.expires_in = TRY(from_json<std::uint64_t>(*expires));
  // The user part is optional: when it is absent or null, or has no email, user_email stays empty
  // and the caller falls back. A wrong type still fails the whole reply.
  if (const Json* user = field("user"); user != nullptr && !user->is_null()) {
    if (!user->is_object()) return invalid_type(*user, "struct TokenUser");
    auto it = user->find("email");
    if (it != user->end()) out.user_email = TRY(from_json<std::optional<std::string>>(*it));
  }
  return out;
}

std::string auth_error_message(std::uint16_t status, std::string_view body) {
  const std::string fallback = fmt::format("Cloud sign-in failed ({})", http::status_text(status));
  auto doc = parse_json(body);
  if (!doc || !doc->is_object()) return fallback;
  bool bad = false;
  auto description = optional_text(*doc, "error_description", bad);
  auto msg = optional_text(*doc, "msg", bad);
  auto code = optional_text(*doc, "error_code", bad);
  // One wrongly typed field among the three gives the fallback, even if the others hold usable
  // text.
  if (bad) return fallback;
  // The known code wins over the service's own wording, then comes the description, then msg. An
  // absent code compares unequal and falls through.
  if (code == "invalid_credentials") return "Email or password is incorrect.";
  if (description) return *description;
  if (msg) return *msg;
  return fallback;
}

std::uint64_t unix_now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge unsigned time.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

Result<std::string> refresh_cloud_session(const CloudSession& session) {
  Json body = Json::object();
  body["refresh_token"] = session.refresh_token;
  TokenResponse token = TRY(token_grant("/auth/v1/token?grant_type=refresh_token", body,
                                        "reaching the token refresh server", "parsing refresh response", true));
  // The new pair is stored before the token is handed out, and a failed store fails the refresh.
  // The expiry counts from the time the reply was read, and the email is carried over from the old
  // session.
  TRY(store_session(token.access_token, token.refresh_token, expiry_after(token.expires_in), session.email));
  return token.access_token;
}

Result<std::string> sign_in_with_password(std::string_view email, std::string_view password) {
  Json body = Json::object();
  body["email"] = std::string(email);
  body["password"] = std::string(password);
  TokenResponse token =
      TRY(token_grant("/auth/v1/token?grant_type=password", body, kReachSignInText, "parsing sign-in response", false));
  // The service's form of the address is preferred to the typed one, and the caller gets back
  // exactly what was stored.
  std::string stored_email = token.user_email.value_or(std::string(email));
  TRY(store_session(token.access_token, token.refresh_token, expiry_after(token.expires_in), stored_email));
  return stored_email;
}

Status sign_out() {
  // The session is read before it is cleared, because the revoke needs its access token. With no
  // session nothing is sent.
  if (auto session = load_session()) {
    auto client = http_client();
    auto req = auth_request("/auth/v1/logout?scope=local");
    // When the client or the request cannot be made, the revoke is left out and the local session
    // still goes.
    if (client && req) {
      req->headers.push_back("Authorization: Bearer " + session->access_token);
      // The session ends here either way; a revoke the service did not get is said.
      logging::warn_if_failed(kAuthTarget, client->send(req.value()), "revoking the session at the service");
    }
  }
  // This result alone decides the answer, so a user who is offline can still sign out.
  return clear_session();
}

}  // namespace tvl::cloud
