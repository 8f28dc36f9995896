/*
 * Asks the web host who is signed in and turns the JSON reply into an AuthInfoResponse. The
 * request and the reading are separate functions, and the small lookup helpers make a missing
 * field and one of the wrong type look alike.
 */
#include "cloud/identity.h"

#include "cloud/api.h"

namespace tvl::cloud {
namespace {

// The pointer leads into obj and lasts only as long as obj does. A "user" of null is found here,
// then fails as "me: missing user_id".
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Empty means the reply did not say, which stays distinct from false; 1 or "true" also gives
// empty.
std::optional<bool> bool_of(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace

Result<AuthInfoResponse> read_auth_me(const Json& reply) {
  const Json* user = member(reply, "user");
  if (user == nullptr) return Error("/api/auth/me response missing user");
  AuthInfoResponse out;
  auto user_id = text_of(*user, "user_id");
  if (!user_id) return Error("me: missing user_id");
  auto client_id = text_of(*user, "client_id");
  if (!client_id) return Error("me: missing client_id");
  out.user_id = std::move(*user_id);
  out.client_id = std::move(*client_id);
  out.email = text_of(*user, "email").value_or("");
  out.display_name = text_of(*user, "display_name");
  out.role = text_of(*user, "role").value_or("viewer");
  if (const Json* client = member(*user, "client")) out.client_name = text_of(*client, "client_name");
  out.can_upload = bool_of(*user, "can_upload");
  out.can_manage_galleries = bool_of(*user, "can_manage_galleries");
  out.can_download_originals = bool_of(*user, "can_download_originals");
  return out;
}

Result<AuthInfoResponse> fetch_auth_me() {
  Json reply = TRY(plain(api_get(Base::Web, "/api/auth/me")));
  return read_auth_me(reply);
}

}  // namespace tvl::cloud
