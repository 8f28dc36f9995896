#include "cloud/session.h"

#include <charconv>

#include "secrets/store.h"

namespace tvl::cloud {

std::optional<std::uint64_t> parse_expiry(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;  // too large for 64 bits
  return value;
}

std::optional<CloudSession> load_session() {
  auto access = secrets::get(kAccessTokenKey);
  auto refresh = secrets::get(kRefreshTokenKey);
  auto expires = secrets::get(kExpiresAtKey);
  auto email = secrets::get(kEmailKey);
  if (!access || !refresh || !expires) return std::nullopt;
  auto expires_at = parse_expiry(*expires);
  if (!expires_at) return std::nullopt;
  return CloudSession{std::move(*access), std::move(*refresh), email.value_or(""), *expires_at};
}

Status store_session(std::string_view access_token, std::string_view refresh_token, std::uint64_t expires_at,
                     std::string_view email) {
  const std::string expiry = std::to_string(expires_at);
  // One rewrite of the store: a reader sees the old session or the new one.
  // A session without an e-mail drops the old address rather than failing
  // after the tokens were written.
  std::optional<std::string_view> stored_email;
  if (!email.empty()) stored_email = email;
  return secrets::update({{kAccessTokenKey, access_token},
                          {kRefreshTokenKey, refresh_token},
                          {kExpiresAtKey, std::string_view(expiry)},
                          {kEmailKey, stored_email}});
}

Status clear_session() {
  // Every key is removed whatever the others did, and the first failure
  // answers: a token left stored is not a signed-out session.
  Status first;
  for (std::string_view key : {kAccessTokenKey, kRefreshTokenKey, kExpiresAtKey, kEmailKey}) {
    auto removed = secrets::remove(key);
    if (!removed.ok() && first.ok()) first = std::move(removed);
  }
  return first;
}

}  // namespace tvl::cloud
