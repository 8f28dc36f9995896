/*
 * Builds the JSON documents a phone fetches: rosters, templates, destinations and a version hash
 * over all three. field_document picks the export for a path and turns its result into a 200 or
 * 500 reply. Each export reads the database through the pool and does not depend on the others
 * having run. Lists need a stable order and objects sorted keys, because the version is a hash of
 * the dumped text. The same SHA-256 helper also serves the token fingerprint and the key that
 * seals passwords.
 */
#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <initializer_list>

#include "api/wire.h"
#include "base/base64.h"
#include "base/logging.h"
#include "base/text.h"
#include "db/pool.h"
#include "db/settings.h"
#include "features/catalog_sync/endpoints.h"
#include "features/catalog_sync/stored_file.h"
#include "features/delivery/destinations.h"
#include "features/delivery/watermark_presets.h"
#include "features/metadata/brantle_store.h"
#include "features/rosters/roster_bindings.h"
#include "features/rosters/roster_store.h"
#include "platform/checked_path.h"
#include "secrets/seal.h"
#include "secrets/store.h"

namespace tvl::features::catalog_sync {
namespace {

// The trip through text rebuilds the value in the JSON type that sorts object members by key.
// Without it the source's own member order would not be changed to the sorted one the hash relies
// on.
SortedJson sorted_of(const Json& ordered) { return SortedJson::parse(dump_json(ordered)); }

// An absent value becomes an explicit null, so the key stays in the document.
SortedJson opt_text(const std::optional<std::string>& v) { return v ? SortedJson(*v) : SortedJson(nullptr); }

// The pieces are hashed as one run without separators, so the digest equals that of the pieces
// joined in order.
std::array<std::uint8_t, 32> sha256(std::initializer_list<std::string_view> pieces) {
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (auto p : pieces) EVP_DigestUpdate(ctx, p.data(), p.size());
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

// Writes two lowercase digits a byte, high half first: 0xaf gives "af", and a digest gives 64
// characters.
std::string hex(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A preset's image, when its stored path passes the read rules and names a
// small regular file that is none of the program's own; otherwise the
// phone gets the preset without it.
std::optional<std::string> watermark_image(const platform::PathPolicy* policy, const std::string& path) {
  // An empty path means a preset without an image and is passed over silently; the refusals below
  // each log a warning.
  if (path.empty()) return std::nullopt;
  auto refused = [&](const std::string& why) -> std::optional<std::string> {
    logging::warn(kTarget, "catalog sync: watermark image {} left out: {}", path, why);
    return std::nullopt;
  };
  if (policy == nullptr) return refused("no path rules are registered");
  // The read below uses the checked path that comes out of this call, not the stored text.
  auto checked = policy->check(path, platform::PathUse::Read);
  if (!checked) return refused(checked.error().message());
  auto bytes = read_stored_file(*checked, kMaxWatermarkImageBytes);
  if (!bytes) return refused(bytes.error().message());
  return std::move(bytes).value();
}

// Returns the sets and their rows as two flat lists, which the reader joins by set_id. NULL
// numbers become 0 and NULL texts become empty, except the description, which stays null.
Result<std::pair<SortedJson, SortedJson>> load_code_sets(db::Connection& c) {
  SortedJson sets = SortedJson::array();
  // The id breaks ties between equal sort_index values. Without it, unchanged data could come out
  // in another order and change the version hash.
  for (const auto& row : TRY(c.query("SELECT id, name, column_count, description, sort_index FROM roster_code_sets "
                                     "ORDER BY sort_index, id"))) {
    sets.push_back({{"set_id", row.int_at(0).value_or(0)},
                    {"name", row.text_at(1).value_or("")},
                    {"column_count", row.int_at(2).value_or(0)},
                    {"description", opt_text(row.text_at(3))},
                    {"sort_index", row.int_at(4).value_or(0)}});
  }
  SortedJson rows = SortedJson::array();
  for (const auto& row : TRY(c.query("SELECT set_id, code, col_b, col_c, col_d, col_e, col_f, sort_index FROM "
                                     "roster_code_set_rows ORDER BY set_id, sort_index, id"))) {
    SortedJson cells = SortedJson::array();
    // Columns 2 to 6 are col_b to col_f, so cells has five entries even when some are NULL.
    for (std::size_t i = 2; i <= 6; ++i) cells.push_back(row.text_at(i).value_or(""));
    rows.push_back({{"set_id", row.int_at(0).value_or(0)},
                    {"code", row.text_at(1).value_or("")},
                    {"cells", cells},
                    {"sort_index", row.int_at(7).value_or(0)}});
  }
  return std::make_pair(std::move(sets), std::move(rows));
}

}  // namespace

std::string token_fingerprint(std::string_view token) {
  // The fixed prefix makes this digest differ from the plain token hash that seal_for_phone uses
  // as its key, so the fingerprint shows no part of that key. Changing the prefix changes the
  // fingerprint of an unchanged token.
  const std::string domain = "tvl catalog sync token fingerprint";
  return hex(sha256({domain, token})).substr(0, 8);
}

Result<std::string> seal_for_phone(std::string_view token, std::string_view password) {
  // The key comes from the token alone, so a phone that holds the token can derive it. Values
  // sealed under an earlier token do not open with a new one.
  const auto key = sha256({token});
  const secrets::VaultKey vault(key.data());
  auto sealed = secrets::seal(vault, password);
  if (!sealed) return Error("aes seal: " + sealed.error().message());
  // The phone reads the sealed value without the store's version prefix.
  return sealed->substr(secrets::kSealedPrefix.size());
}

Result<SortedJson> roster_export(db::DbPool& pool) {
  const auto cache = TRY(read_setting_json(pool, settings::keys::kFieldRosterCache, SortedJson::object()));
  // Indexing a const JSON object requires the key to exist, so contains is asked first here and
  // below. A cache without rosters counts as empty, and the rosters are then listed as not
  // materialized.
  const SortedJson cached = cache.is_object() && cache.contains("rosters") ? cache["rosters"] : SortedJson::object();
  const auto bindings = TRY(db::roster::list_bindings(pool));
  const auto rosters = TRY(db::roster::list_rosters(pool));
  SortedJson list = SortedJson::array();
  for (const auto& r : rosters) {
    // The last argument turns parse exceptions off. Malformed text gives a discarded value, which
    // becomes an empty list, so one bad record does not fail the export.
    auto teams = SortedJson::parse(r.teams_json, nullptr, false);
    if (teams.is_discarded()) teams = SortedJson::array();
    SortedJson settings = SortedJson::array();
    for (const auto& s : TRY(db::roster::list_team_settings(pool, r.id))) {
      settings.push_back({{"id", s.id},
                          {"roster_id", s.roster_id},
                          {"team_name", s.team_name},
                          {"prefix", s.prefix},
                          {"suffix", s.suffix},
                          {"sort_index", s.sort_index}});
    }
    SortedJson folders = SortedJson::array();
    // The bindings were loaded once for all rosters and are filtered here by roster id.
    for (const auto& b : bindings) {
      if (b.roster_id == r.id) folders.push_back(b.folder_path);
    }
    // The cache is keyed by the id as decimal text, so roster 12 is looked up under "12".
    const std::string key = std::to_string(r.id);
    const bool materialized = cached.is_object() && cached.contains(key);
    const SortedJson entry = materialized ? cached[key] : SortedJson(nullptr);
    // Gives an empty list when the roster is not cached or its entry lacks the member, so
    // column_info and rows are present in each roster.
    const auto member = [&](const char* name) {
      return entry.is_object() && entry.contains(name) ? entry[name] : SortedJson::array();
    };
    list.push_back({{"roster_id", r.id},
                    {"name", r.name},
                    {"league", opt_text(r.league)},
                    {"teams", teams},
                    {"team_settings", settings},
                    {"bound_folders", folders},
                    {"row_count", r.row_count},
                    {"updated_at", r.updated_at},
                    {"archived_at", opt_text(r.archived_at)},
                    {"materialized", materialized},
                    {"column_info", member("column_info")},
                    {"rows", member("rows")}});
  }
  auto code_sets = TRY(pool.read([](db::Connection& c) { return load_code_sets(c); }));
  SortedJson doc = {{"v", 1},
                    {"cache_generated_at",
                     cache.is_object() && cache.contains("generated_at") ? cache["generated_at"] : SortedJson(nullptr)},
                    {"rosters", list},
                    {"code_sets", code_sets.first},
                    {"code_set_rows", code_sets.second}};
  return doc;
}

Result<SortedJson> templates_export(db::DbPool& pool) {
  SortedJson doc = SortedJson::object();
  doc["v"] = 1;
  doc["templates"] = TRY(read_setting_json(pool, settings::keys::kMetadataTemplates, SortedJson::object()));
  doc["active"] = opt_text(TRY(read_setting(pool, settings::keys::kMetadataActiveTemplate)));
  doc["token_favorites"] = TRY(read_setting_json(pool, settings::keys::kTokenFavorites, SortedJson::array()));
  auto sets = TRY(pool.write([](db::Connection& c) -> Result<SortedJson> {
    SortedJson out = SortedJson::array();
    for (const auto& s : TRY(db::list_brantle_sets(c))) {
      SortedJson rows = SortedJson::array();
      for (const auto& row : TRY(db::list_brantle_set_rows(c, s.id))) {
        SortedJson o = {{"key_index", row.key_index}, {"match_value", row.match_value}};
        // Unset columns are written as empty text, so a row carries all of col_b to col_f.
        o["col_b"] = row.col_b.value_or("");
        o["col_c"] = row.col_c.value_or("");
        o["col_d"] = row.col_d.value_or("");
        o["col_e"] = row.col_e.value_or("");
        o["col_f"] = row.col_f.value_or("");
        rows.push_back(std::move(o));
      }
      out.push_back({{"id", s.id},
                     {"name", s.name},
                     {"column_labels_json", s.column_labels_json},
                     {"match_keys_json", s.match_keys_json},
                     {"rows", rows}});
    }
    return out;
  }));
  doc["brantle_sets"] = std::move(sets);
  const auto fallback = TRY(read_setting(pool, settings::keys::kIptcDefaultBrantle));
  // Only a whole number from 1 up counts as a default: "3" with spaces around it gives 3, while
  // "0", other text or an unset value gives null.
  const auto number = fallback ? api::parse_i64(text::trim_ascii_space(*fallback)) : std::nullopt;
  doc["brantle_default"] = number && *number >= 1 ? SortedJson(*number) : SortedJson(nullptr);
  return doc;
}

Result<SortedJson> destinations_export(db::DbPool& pool, const platform::PathPolicy* policy, std::string_view token,
                                       bool sealing) {
  auto presets = TRY(pool.write([](db::Connection& c) { return delivery::list_presets(c); }));
  auto destinations = TRY(pool.write([](db::Connection& c) { return delivery::list_destinations(c); }));
  SortedJson list = SortedJson::array();
  for (const auto& d : destinations) {
    SortedJson o = sorted_of(delivery::to_json(d));
    // password_enc is added only when sealing is on and a stored password can be fetched;
    // otherwise the key is absent. A failure to seal fails the whole export.
    if (sealing && d.password_present) {
      if (auto password = delivery::password_for(d)) o["password_enc"] = TRY(seal_for_phone(token, *password));
    }
    if (d.watermark_preset_id) {
      // An id that matches no preset leaves the watermark key out. A preset whose image is refused
      // is still sent, without image_b64.
      for (const auto& p : presets) {
        if (p.id != *d.watermark_preset_id) continue;
        SortedJson w = sorted_of(delivery::to_json(p));
        if (auto bytes = watermark_image(policy, p.image_path)) {
          w["image_b64"] = base64_encode(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
        }
        o["watermark"] = std::move(w);
        break;
      }
    }
    list.push_back(std::move(o));
  }
  return SortedJson{{"v", 1}, {"destinations", list}};
}

// Returns nothing for a path that is not a field document, which is distinct from an error reply.
// ctx.pool must be set, since it is dereferenced before the path is looked at.
std::optional<Reply> field_document(std::string_view path, const RouterContext& ctx) {
  auto& pool = *ctx.pool;
  // Without a state or a registered policy this is null, and watermark images are then left out of
  // the destinations.
  const auto* policy = ctx.state != nullptr ? ctx.state->try_get<platform::PathPolicy>() : nullptr;
  const auto answer = [](Result<SortedJson> doc) {
    if (!doc) return error_reply(500, doc.error().message());
    return sorted_reply(200, *doc);
  };
  if (path == "/field/rosters") return answer(roster_export(pool));
  if (path == "/field/templates") return answer(templates_export(pool));
  if (path == "/field/destinations") {
    // The token travels in clear on the LAN, so passwords go out only when
    // the user turned the export on.
    auto on = read_setting(pool, kExportPasswordsSetting);
    // A setting that cannot be read ends in a 500 and is not taken as on or off.
    if (!on) return error_reply(500, on.error().message());
    return answer(destinations_export(pool, policy, ctx.token, settings::is_exactly_true(*on)));
  }
  // Builds all three documents anew for each request, so asking for the version costs about as
  // much database work as fetching them. Any failed export fails the request.
  if (path == "/field/version") {
    auto rosters = roster_export(pool);
    if (!rosters) return error_reply(500, rosters.error().message());
    auto templates = templates_export(pool);
    if (!templates) return error_reply(500, templates.error().message());
    // Sealing is off here whatever the setting says, so password_enc is not part of the hash.
    // Watermark image bytes are, so a replaced image changes the version.
    auto destinations = destinations_export(pool, policy, ctx.token, false);
    if (!destinations) return error_reply(500, destinations.error().message());
    const auto a = dump_sorted(*rosters);
    const auto b = dump_sorted(*templates);
    const auto c = dump_sorted(*destinations);
    // The order of the three texts is part of the result: swapping them would change the version
    // of unchanged content.
    return sorted_reply(200, SortedJson{{"v", 1}, {"version", hex(sha256({a, b, c}))}});
  }
  return std::nullopt;
}

}  // namespace tvl::features::catalog_sync
