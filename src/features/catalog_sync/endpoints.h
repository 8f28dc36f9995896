// The endpoint handlers behind the router, each answering a status and a
// JSON body (thumbnails and previews answer their JPEG bytes themselves).
// Documents and other generic JSON keep their object members in ascending
// key order, so equal content gives byte-equal text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_server.h"
#include "features/catalog_sync/server.h"

namespace tvl::platform {
class PathPolicy;
}

namespace tvl::features::catalog_sync {

// JSON whose objects sort their members by key.
using SortedJson = nlohmann::json;
std::string dump_sorted(const SortedJson& value);
Reply sorted_reply(std::uint16_t status, const SortedJson& body);

// Catalog endpoints.
Reply ping(db::DbPool& pool, const std::string& version);
Reply manifest(db::DbPool& pool, std::string_view target);
Reply all_asset_ids(db::DbPool& pool);
// Sends the derivative's bytes (or the error) itself.
std::uint16_t send_derivative(api::Exchange& ex, db::DbPool& pool, std::string_view kind, std::string_view id_text);
Reply field_seq(db::DbPool& pool, const std::string& body);

// The field inbox.
std::filesystem::path default_inbox_dir();
Result<std::filesystem::path> inbox_dir(db::DbPool& pool);
// The cleaned form of a phone-supplied folder or file name, or nothing
// when it is refused.
std::optional<std::string> safe_name(std::string_view raw);
Reply inbox_upload(api::Exchange& ex, const RouterContext& ctx);
Reply inbox_commit(const RouterContext& ctx, const std::optional<std::string>& folder);

// Field roster requests.
inline constexpr const auto& kRequestsSetting = settings::keys::kFieldRosterRequests;
Reply roster_create(const RouterContext& ctx, const std::string& body);
Reply roster_request(db::DbPool& pool, const std::optional<std::string>& id);
Reply roster_settings(db::DbPool& pool, const std::optional<std::string>& id);
// Merges the interface's outcome into a stored request under the writer
// lock; false when the request is no longer stored.
Result<bool> merge_roster_outcome(db::DbPool& pool, const std::string& id, const SortedJson& outcome);
// The next request id: milliseconds, process id and a per-process counter.
std::string next_request_id();

// A declared setting's stored text, and a document setting parsed, on a
// read-only connection.
template <typename Key>
Result<std::optional<std::string>> read_setting(db::DbPool& pool, const Key& key) {
  return pool.read([&](db::Connection& c) { return settings::stored_text(c, key); });
}
Result<SortedJson> read_setting_json(db::DbPool& pool, const settings::JsonKey& key, SortedJson fallback);

// Field documents; `sealing` puts the sealed FTP passwords in.
Result<SortedJson> roster_export(db::DbPool& pool);
Result<SortedJson> templates_export(db::DbPool& pool);
// `policy` decides which watermark images may be read (none without one).
Result<SortedJson> destinations_export(db::DbPool& pool, const platform::PathPolicy* policy, std::string_view token,
                                       bool sealing);
std::optional<Reply> field_document(std::string_view path, const RouterContext& ctx);
// Eight hex digits of a hash of the token, none of the token's own: enough
// to tell two tokens apart in a report, nothing to pair with.
std::string token_fingerprint(std::string_view token);
// AES-256-GCM under SHA-256(token): base64(nonce || ciphertext || tag).
Result<std::string> seal_for_phone(std::string_view token, std::string_view password);

// Roster-feed lookups for the phone, at most a few at once.
Reply snap_leagues(const RouterContext& ctx);
Reply snap_teams(const RouterContext& ctx, const std::optional<std::string>& league);

}  // namespace tvl::features::catalog_sync
