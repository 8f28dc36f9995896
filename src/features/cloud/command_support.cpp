/*
 * Gives the command handlers their argument errors, reply lookups and requests. The four request
 * functions share one chain: the API call, then `plain`, then `outer`, which reduces a failure to
 * its top message, so a handler can pass the error on with TRY as it stands.
 */
#include "features/cloud/command_support.h"

#include <fmt/format.h>

namespace tvl::features::cloud {

Error arg_error(const Call& call, std::string_view key, const std::string& detail) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, call.command(), detail));
}

std::optional<Json> member(const Json& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end()) return std::nullopt;
  // The copy doesn't depend on `reply`, which may be gone before the value is used.
  return *it;
}

Result<Json> cloud_get(::tvl::cloud::Base base, std::string_view path) {
  return outer(::tvl::cloud::plain(::tvl::cloud::api_get(base, path)));
}
Result<Json> cloud_post(::tvl::cloud::Base base, std::string_view path, const Json& body) {
  return outer(::tvl::cloud::plain(::tvl::cloud::api_post(base, path, body)));
}
Result<Json> cloud_put(::tvl::cloud::Base base, std::string_view path, const Json& body) {
  return outer(::tvl::cloud::plain(::tvl::cloud::api_put(base, path, body)));
}
Result<Json> cloud_delete(::tvl::cloud::Base base, std::string_view path) {
  return outer(::tvl::cloud::plain(::tvl::cloud::api_delete(base, path)));
}

}  // namespace tvl::features::cloud
