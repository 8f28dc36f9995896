// The signed-in user's identity in the active account, fetched from the web
// host's /api/auth/me whenever it is needed; no copy is kept. Thread-safe.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace tvl::cloud {

struct AuthInfoResponse {
  std::string user_id;
  std::string client_id;
  std::string email;
  std::optional<std::string> display_name;
  std::string role = "viewer";
  std::optional<std::string> client_name;
  std::optional<bool> can_upload;
  std::optional<bool> can_manage_galleries;
  std::optional<bool> can_download_originals;
};

// Reads the reply of /api/auth/me.
Result<AuthInfoResponse> read_auth_me(const Json& reply);
Result<AuthInfoResponse> fetch_auth_me();

}  // namespace tvl::cloud
