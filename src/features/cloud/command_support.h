// What every cloud command does with its arguments and replies: argument
// errors in the dispatcher's words, the outermost message of a failure, and
// one member of a reply; the request operations as the commands answer their
// failures.
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/dispatch.h"
#include "base/error.h"
#include "base/json.h"
#include "cloud/api.h"

namespace tvl::features::cloud {

Error arg_error(const Call& call, std::string_view key, const std::string& detail);

// A copy of the member `key` when `reply` is an object that has it (a null
// member included); none otherwise.
std::optional<Json> member(const Json& reply, const char* key);

// A page size the service accepts: 0 asks for 1, above `most` for `most`.
constexpr std::uint32_t clamp_page(std::uint32_t limit, std::uint32_t most) {
  return limit == 0 ? 1 : (limit > most ? most : limit);
}

// A reply's record (or list of them) read by its generated reader; a fault
// answers `prefix` followed by the reader's description ("Couldn't parse the
// folder list: ...").
template <typename T>
Result<T> read_reply(const Json& value, std::string_view prefix) {
  auto read = from_json<T>(value);
  if (!read) return Error(std::string(prefix) + read.error().message());
  return read;
}
// The record in the member `key` of `reply`: `missing` when there is none.
template <typename T>
Result<T> read_reply_member(const Json& reply, const char* key, std::string_view missing, std::string_view prefix) {
  const auto value = member(reply, key);
  if (!value) return Error(std::string(missing));
  return read_reply<T>(*value, prefix);
}

// The outermost message only: commands never answer a cause chain.
template <typename T>
Result<T> outer(Result<T> r) {
  if (r) return r;
  return Error(r.error().message());
}

// One authenticated request; a failure answers its outermost message.
Result<Json> cloud_get(::tvl::cloud::Base base, std::string_view path);
Result<Json> cloud_post(::tvl::cloud::Base base, std::string_view path, const Json& body);
Result<Json> cloud_put(::tvl::cloud::Base base, std::string_view path, const Json& body);
Result<Json> cloud_delete(::tvl::cloud::Base base, std::string_view path);

// The commands of each concept, registered by register_cloud_commands.
void register_gallery_commands(CommandTable& table);
void register_folder_commands(CommandTable& table);
void register_photo_commands(CommandTable& table);
void register_match_commands(CommandTable& table);
void register_download_commands(CommandTable& table);

}  // namespace tvl::features::cloud
