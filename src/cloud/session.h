// The signed-in session of the online gallery service. It lives only in the
// secrets store, as four sealed entries, and is loaded afresh by every user:
// "signed in" means exactly that load_session answers a session. A store
// writes the four keys as one unit; a reader racing a clear may see a
// partial set, which loads as signed out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tvl::cloud {

inline constexpr std::string_view kAccessTokenKey = "cloud/access_token";
inline constexpr std::string_view kRefreshTokenKey = "cloud/refresh_token";
inline constexpr std::string_view kExpiresAtKey = "cloud/expires_at";
inline constexpr std::string_view kEmailKey = "cloud/email";

struct CloudSession {
  std::string access_token;
  std::string refresh_token;
  std::string email;             // empty when none is stored
  std::uint64_t expires_at = 0;  // Unix seconds, UTC
};

// The stored session, or nothing when a token or the expiry is missing or
// cannot be opened, or the expiry is not an unsigned 64-bit decimal number
// (one optional leading "+"). Never fails; the expiry is not compared with
// the clock.
std::optional<CloudSession> load_session();

// Writes the access token, refresh token, expiry and e-mail as one update of
// the store: all of them or, on failure, none. An empty e-mail removes the
// stored one; an empty token fails with "value is empty".
Status store_session(std::string_view access_token, std::string_view refresh_token, std::uint64_t expires_at,
                     std::string_view email);

// Removes the four entries; only the last removal's failure is reported.
Status clear_session();

// The expiry text as load_session reads it.
std::optional<std::uint64_t> parse_expiry(std::string_view text);

}  // namespace tvl::cloud
