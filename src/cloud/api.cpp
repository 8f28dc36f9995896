/*
 * Sends JSON requests with a bearer token and sorts the replies into a value or an ApiFailure. The
 * four api_ functions all go through request, which checks the origin, gets a token, opens a
 * client, sends once and hands the reply to read_api_response. cloud_access_token answers from the
 * stored session while it is fresh and otherwise refreshes it under g_refresh_order. Paths are
 * appended as given, so callers check ids and encode query values beforehand.
 */
#include "cloud/api.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "cloud/auth.h"
#include "cloud/config.h"
#include "cloud/session.h"

namespace tvl::cloud {

std::mutex g_refresh_order;

namespace {

// The service's replies as JSON: a key repeated in an object keeps its last
// value. Nesting is bounded as for every other document the program reads.
Result<Json> parse_lenient_json(std::string_view text) {
  // Depth is counted on the raw text before the parser builds anything. Brackets inside strings do
  // not count, and an escaped quote does not end a string, so the bracket in "a\"[" is skipped.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '[' || c == '{') {
      // Text with exactly kMaxJsonDepth open brackets still passes; one more is refused.
      if (++depth > kMaxJsonDepth) return Error("recursion limit exceeded");
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The guard keeps a stray closing bracket from wrapping the unsigned depth; the parser
      // refuses such text afterwards.
      --depth;
    }
  }
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return Error("invalid JSON");
  return doc;
}

// The margin is added to the present time, since subtracting it from a small unsigned expires_at
// would wrap. With expires_at 1000 the session is fresh at 699 and no longer at 700.
bool fresh(const CloudSession& s) { return unix_now() + kRefreshMarginSeconds < s.expires_at; }

// Checked again at each request, so that a value set in code never sends
// the bearer token over plain http to another machine.
Result<std::string> origin(Base base) {
  const CloudConfig conf = config();
  return check_base(base == Base::Api ? conf.api_base : conf.web_base);
}

// Bodies are built key by key and sent with their keys in ascending order.
Json sorted_keys(const Json& value) {
  // Array items keep their order while objects inside them are sorted: {"b":1,"a":{"d":2,"c":3}}
  // is rebuilt as {"a":{"c":3,"d":2},"b":1}.
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& k : keys) out[k] = sorted_keys(value[k]);
  return out;
}

ApiResult<Json> request(std::string_view method, Base base, std::string_view path, const Json* body,
                        std::stop_token stop) {
  // The origin is checked before the token is fetched, so a refused address does not cause a
  // refresh. Failures in this function carry no status, which tells the caller that no reply was
  // read.
  auto base_url = origin(base);
  if (!base_url) return ApiFailure{std::move(base_url).error(), std::nullopt};
  auto token = cloud_access_token();
  if (!token) return ApiFailure{std::move(token).error(), std::nullopt};
  auto client = http_client();
  if (!client) return ApiFailure{std::move(client).error(), std::nullopt};
  http::Request req;
  req.method = std::string(method);
  req.url = base_url.value() + std::string(path);
  req.headers.push_back("Authorization: Bearer " + token.value());
  if (body != nullptr) {
    req.headers.push_back("Content-Type: application/json");
    req.body = dump_json(sorted_keys(*body));
  }
  auto sent = client->send(req, {}, std::move(stop));
  if (!sent) return ApiFailure{std::move(sent).error().context(fmt::format("calling {}", path)), std::nullopt};
  return read_api_response(sent.value(), path);
}

}  // namespace

Result<std::string> cloud_access_token() {
  auto session = load_session();
  if (!session) return Error(std::string(kNotSignedInText));
  // A fresh token is answered without the lock, so ordinary requests do not wait for a refresh in
  // progress.
  if (fresh(*session)) return session->access_token;
  std::lock_guard lock(g_refresh_order);
  // Another caller may have refreshed (or signed out) while this one waited.
  session = load_session();
  if (!session) return Error(std::string(kNotSignedInText));
  if (fresh(*session)) return session->access_token;
  // Runs with the lock held, so callers that find the session stale together do not all post the
  // same refresh token; those that waited find the new session in the second look.
  return refresh_cloud_session(*session);
}

ApiResult<Json> api_get(Base base, std::string_view path, std::stop_token stop) {
  return request("GET", base, path, nullptr, std::move(stop));
}
ApiResult<Json> api_post(Base base, std::string_view path, const Json& body, std::stop_token stop) {
  return request("POST", base, path, &body, std::move(stop));
}
ApiResult<Json> api_put(Base base, std::string_view path, const Json& body, std::stop_token stop) {
  return request("PUT", base, path, &body, std::move(stop));
}
ApiResult<Json> api_delete(Base base, std::string_view path, std::stop_token stop) {
  return request("DELETE", base, path, nullptr, std::move(stop));
}

ApiResult<Json> read_api_response(const http::Response& reply, std::string_view path) {
  // A body that failed in transfer counts as empty: an error status then keeps the fallback
  // message, and a 2xx reply becomes a parse failure.
  const std::string_view body = reply.body_failed ? std::string_view() : std::string_view(reply.body);
  if (reply.status < 200 || reply.status > 299) {
    std::string message = fmt::format("{} returned {}", path, http::status_text(reply.status));
    if (auto doc = parse_lenient_json(body); doc && doc->is_object()) {
      auto it = doc->find("message");
      // "error" is looked up when "message" is absent, not when it has the wrong type. A 404 with
      // {"error":"No such gallery"} gives that text with status 404.
      if (it == doc->end()) it = doc->find("error");
      if (it != doc->end() && it->is_string()) message = it->get<std::string>();
    }
    return ApiFailure{Error(std::move(message)), reply.status};
  }
  auto doc = parse_lenient_json(body);
  // No status is set, because the service did answer 2xx and ApiFailure keeps the field for other
  // statuses.
  if (!doc) return ApiFailure{Error(fmt::format("parsing {} response", path)), std::nullopt};
  return std::move(doc).value();
}

// Characters such as '/', '.', '?' and '%' fail, so an accepted id stays a single path segment.
Status check_id(std::string_view id) {
  if (id.empty()) return Error(std::string(kInvalidIdText));
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return Error(std::string(kInvalidIdText));
  }
  return {};
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Bytes are encoded one at a time, so "ë" becomes %C3%AB. A '/' becomes %2F, so encode single
  // values and not a whole path.
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace tvl::cloud
