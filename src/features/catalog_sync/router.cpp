/*
 * Answers the phone's HTTP requests: handle_request checks the token and the database pool, then
 * picks one handler by path. The handlers return a Reply for its send helper, except
 * send_derivative, which writes its image or error to the exchange itself. The manifest goes out
 * in pages, and the phone passes next_ts and next_id of one page as since_ts and since_id of the
 * next. Lookups at the roster feed share one process-wide gate that limits how many run at once.
 */
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>

#include "api/feed_client.h"
#include "api/wire.h"
#include "base/logging.h"
#include "base/text.h"
#include "db/pool.h"
#include "db/settings.h"
#include "features/catalog/catalog_store.h"
#include "features/catalog_sync/endpoints.h"
#include "features/catalog_sync/stored_file.h"

namespace tvl::features::catalog_sync {
namespace {

constexpr std::string_view kJson = "application/json";

// Database errors reach the phone as their own text.
Reply db_failure(const Error& e) { return error_reply(500, e.message()); }

// A failed read counts as 0, so /ping still answers 200 when the count cannot be had.
std::int64_t count_assets(db::DbPool& pool) {
  auto r = pool.read([](db::Connection& c) { return c.query_row("SELECT COUNT(*) FROM cat_assets"); });
  if (!r || !r->has_value()) return 0;
  return (*r)->int_at(0).value_or(0);
}

// All or nothing: absent text, bad JSON or a single element that is no string gives an empty
// array. `["a","b"]` passes through, `["a",1]` becomes `[]`.
Json string_array(const std::optional<std::string>& text) {
  Json out = Json::array();
  if (!text) return out;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& v : *parsed) {
    if (!v.is_string()) return Json::array();
    out.push_back(v);
  }
  return out;
}

// "trip/day1/a.jpg" gives "trip/day1"; a file at the volume's root has no slash and gives an empty
// folder.
std::string folder_of(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// The cast to unsigned char in the lambda's parameter matters: std::isspace is undefined for
// negative values, which UTF-8 bytes can be where char is signed.
bool has_visible(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return !std::isspace(c); });
}

// Strict column reads: a stored value of another type fails the page.
Result<std::int64_t> int_col(const db::Row& row, std::size_t i, std::string_view name) {
  if (const auto* v = row[i].as_int()) return *v;
  return Error(fmt::format("invalid column type for column {} ({})", i, name));
}
// NULL is a normal answer and comes back as an empty optional; a non-null value of another type is
// still an error.
Result<std::optional<std::int64_t>> opt_int_col(const db::Row& row, std::size_t i, std::string_view name) {
  if (row[i].is_null()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(TRY(int_col(row, i, name)));
}
Result<std::string> text_col(const db::Row& row, std::size_t i, std::string_view name) {
  if (const auto* v = row[i].as_text()) return *v;
  return Error(fmt::format("invalid column type for column {} ({})", i, name));
}
Result<std::optional<std::string>> opt_text_col(const db::Row& row, std::size_t i, std::string_view name) {
  if (row[i].is_null()) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(text_col(row, i, name)));
}

Json nullable(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// The cursor is the pair (updated_at, id), and WHERE and ORDER BY must keep using both. Many
// assets can share one updated_at: after a page ending at (T, 5) the next begins with (T, 9),
// where a test on the time alone would skip it. manifest_page reads the columns by position, so a
// column added in the middle shifts its indexes.
constexpr std::string_view kManifestSql =
    "SELECT a.id, a.content_hash, a.capture_at, a.width, a.height, a.rating, a.people, a.keywords, a.updated_at, "
    "a.caption, (SELECT filename FROM cat_file_instances i2 WHERE i2.asset_id = a.id ORDER BY CASE i2.role WHEN "
    "'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1) AS filename, (SELECT rel_path FROM cat_file_instances "
    "i3 WHERE i3.asset_id = a.id ORDER BY CASE i3.role WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1) "
    "AS rel_path, EXISTS (SELECT 1 FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'preview') AS "
    "has_preview, (SELECT d2.gen_dim FROM cat_derivatives d2 WHERE d2.asset_id = a.id AND d2.kind = 'preview') AS "
    "preview_dim, (SELECT d3.gen_quality FROM cat_derivatives d3 WHERE d3.asset_id = a.id AND d3.kind = 'preview') "
    "AS preview_quality FROM cat_assets a WHERE (a.updated_at > ?1) OR (a.updated_at = ?1 AND a.id > ?2) ORDER BY "
    "a.updated_at, a.id LIMIT ?3";

Result<Json> manifest_page(db::Connection& c, const std::string& since_ts, std::int64_t since_id, std::int64_t limit,
                           const std::map<std::int64_t, db::catalog::CatalogVolume>& volumes_by_id) {
  // Asks for one row more than the page holds, which tells whether another page exists without a
  // second count. With limit 500, 501 rows mean has_more; the extra row is dropped so that the
  // cursor ends on the last asset sent.
  auto rows = TRY(c.query(kManifestSql, {since_ts, since_id, limit + 1}));
  const bool has_more = static_cast<std::int64_t>(rows.size()) > limit;
  if (has_more) rows.erase(rows.begin() + limit, rows.end());
  // The primary file first, as the filename column picks it.
  auto instances = TRY(
      c.prepare("SELECT volume_id, rel_path FROM cat_file_instances WHERE asset_id = ?1 ORDER BY CASE role WHEN 'raw' "
                "THEN 0 WHEN 'original' THEN 1 ELSE 2 END, id"));
  // Stars live per file, where Browse reads and writes them.
  auto stars = TRY(c.prepare("SELECT rating FROM photo_ratings WHERE file_path = ?1"));
  Json assets = Json::array();
  Json next_ts = nullptr;
  Json next_id = nullptr;
  for (const auto& row : rows) {
    const auto id = TRY(int_col(row, 0, "id"));
    const auto updated_at = TRY(text_col(row, 8, "updated_at"));
    const auto caption = TRY(opt_text_col(row, 9, "caption"));
    const auto filename = TRY(opt_text_col(row, 10, "filename"));
    const auto rel_path = TRY(opt_text_col(row, 11, "rel_path"));
    const auto has_preview = TRY(int_col(row, 12, "has_preview"));
    const auto dim = TRY(opt_int_col(row, 13, "preview_dim"));
    const auto quality = TRY(opt_int_col(row, 14, "preview_quality"));
    // Both prepared statements are reused across the assets. SQLite refuses to bind to a statement
    // that was stepped and not reset, so the reset comes first each time.
    TRY(instances.reset());
    TRY(instances.bind({id}));
    std::set<std::string> folders;
    std::set<std::string> volumes;
    std::optional<std::int64_t> file_rating;
    while (TRY(instances.step())) {
      const auto r = instances.row();
      const auto volume_id = TRY(int_col(r, 0, "volume_id"));
      const auto instance_rel = TRY(text_col(r, 1, "rel_path"));
      // The folder is recorded before the volume lookup, so a file on an unlisted volume still
      // adds its folder, though no label and no rating.
      folders.insert(folder_of(instance_rel));
      const auto it = volumes_by_id.find(volume_id);
      if (it == volumes_by_id.end()) continue;
      volumes.insert(it->second.label);
      // The first file in role order that has a stored rating wins, and files on volumes without a
      // mount path cannot be looked up. The loop still runs to the end, because later files add
      // their folders and volumes.
      if (file_rating || !it->second.mount_path) continue;
      TRY(stars.reset());
      TRY(stars.bind({db::catalog::instance_path(*it->second.mount_path, instance_rel)}));
      if (TRY(stars.step())) file_rating = TRY(int_col(stars.row(), 0, "rating"));
    }
    Json a = Json::object();
    a["id"] = id;
    a["content_hash"] = TRY(text_col(row, 1, "content_hash"));
    a["capture_at"] = nullable(TRY(opt_int_col(row, 2, "capture_at")));
    a["width"] = nullable(TRY(opt_int_col(row, 3, "width")));
    a["height"] = nullable(TRY(opt_int_col(row, 4, "height")));
    const auto catalog_rating = TRY(int_col(row, 5, "rating"));
    // The catalog's own rating is the fallback. With 4 stored for a file and 2 in the catalog the
    // phone gets 4; a stored file rating of 0 also wins, since only an absent one falls back.
    a["rating"] = file_rating.value_or(catalog_rating);
    a["filename"] = filename.value_or("");
    a["folder"] = rel_path ? folder_of(*rel_path) : std::string();
    // The set has already removed duplicates and sorted the names, so the same files give the same
    // list on every request.
    a["folders"] = Json(std::vector<std::string>(folders.begin(), folders.end()));
    a["people"] = string_array(TRY(opt_text_col(row, 6, "people")));
    a["keywords"] = string_array(TRY(opt_text_col(row, 7, "keywords")));
    a["caption"] = caption && has_visible(*caption) ? Json(*caption) : Json(nullptr);
    a["volumes"] = Json(std::vector<std::string>(volumes.begin(), volumes.end()));
    a["has_preview"] = has_preview != 0;
    // Names the settings the preview was made with: gen_dim 2048 and gen_quality 80 give
    // "2048q80". If either is NULL the whole value is null.
    a["preview_gen"] = dim && quality ? Json(fmt::format("{}q{}", *dim, *quality)) : Json(nullptr);
    a["updated_at"] = updated_at;
    // Overwritten on each row, so the page ends with the last asset's pair. On an empty page both
    // stay null, and the phone has no new cursor to take from it.
    next_ts = updated_at;
    next_id = id;
    assets.push_back(std::move(a));
  }
  Json page = Json::object();
  page["assets"] = std::move(assets);
  page["next_ts"] = next_ts;
  page["next_id"] = next_id;
  page["has_more"] = has_more;
  return page;
}

// Serialises the feed lookups of the phones: past the limit they wait for
// nothing and are told to come back.
class FeedGate {
 public:
  // Takes a slot unless `limit` are taken. A failed exchange reloads `now`, so the limit is tested
  // again before the next try: with limit 4 and 3 in flight, two callers may both read 3, but one
  // makes it 4 and the other then sees 4 and is refused. Each true must be matched by one leave().
  bool enter(unsigned limit) {
    unsigned now = in_flight_.load();
    do {
      if (now >= limit) return false;
    } while (!in_flight_.compare_exchange_weak(now, now + 1));
    return true;
  }
  void leave() { in_flight_.fetch_sub(1); }

 private:
  std::atomic<unsigned> in_flight_{0};
};

// Allocated once and never destroyed, so a worker thread that outlives static destruction can
// still leave the gate.
FeedGate& feed_gate() {
  static auto* gate = new FeedGate();
  return *gate;
}

template <typename F>
Reply gated(const RouterContext& ctx, F&& fn) {
  if (!feed_gate().enter(ctx.net.max_feed_lookups)) {
    return error_reply(503, "the roster feed is busy with other lookups — try again in a moment");
  }
  // Declared after enter() succeeded, so a refused request gives back no slot it never took. The
  // destructor frees the slot on every way out of fn, an exception included.
  struct Leave {
    ~Leave() { feed_gate().leave(); }
  } leave;
  return fn();
}

// The whole JSON body of a POST, or the refusal: a body that did not
// arrive whole is never applied.
std::optional<Reply> read_json_body(api::Exchange& ex, const RouterContext& ctx, std::string& body) {
  // An empty optional means that `body` is complete and may be used; otherwise the caller sends
  // the returned refusal and must leave `body` alone.
  const auto read = ex.read_body(ctx.net.max_json_bytes, body);
  if (read.end == api::BodyEnd::TooLarge) {
    return error_reply(413, fmt::format("request body larger than {} bytes", ctx.net.max_json_bytes));
  }
  if (read.end != api::BodyEnd::Complete) return error_reply(400, "the request body is incomplete or badly framed");
  return std::nullopt;
}

}  // namespace

Reply ping(db::DbPool& pool, const std::string& version) {
  Json out = Json::object();
  out["app"] = "tarnsvale-desktop-catalog";
  out["version"] = version;
  out["device_name"] = device_name();
  out["asset_count"] = count_assets(pool);
  return json_reply(200, out);
}

// Writes the JSON array by hand, which works because integers need no escaping: ids 3 and 7 give
// "[3,7]", an empty catalog "[]". One id of another type fails the whole reply, so the phone is
// not handed a partial list.
Reply all_asset_ids(db::DbPool& pool) {
  auto ids = pool.read([](db::Connection& c) -> Result<std::string> {
    auto rows = TRY(c.query("SELECT id FROM cat_assets ORDER BY id"));
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(TRY(int_col(rows[i], 0, "id")));
    }
    return out + "]";
  });
  if (!ids) {
    logging::warn(kTarget, "catalog sync: /ids read failed: {}", ids.error().message());
    return db_failure(ids.error());
  }
  return Reply{200, std::move(ids).value()};
}

Reply manifest(db::DbPool& pool, std::string_view target) {
  const std::string since_ts = api::query_param(target, "since_ts").value_or("");
  const auto since_id_text = api::query_param(target, "since_id");
  const auto limit_text = api::query_param(target, "limit");
  const std::int64_t since_id = since_id_text ? api::parse_i64(*since_id_text).value_or(0) : 0;
  std::int64_t limit = limit_text ? api::parse_i64(*limit_text).value_or(500) : 500;
  // A missing or unreadable limit has become 500 by here; a number out of range is moved to the
  // nearest bound, so 0 asks for 1 asset and 9000 for 2000.
  limit = std::clamp<std::int64_t>(limit, 1, 2000);
  // Read once before the page, so that each file instance costs a map lookup and not another
  // query.
  auto volumes = pool.read([](db::Connection& c) { return db::catalog::list_volumes(c); });
  if (!volumes) return db_failure(volumes.error());
  std::map<std::int64_t, db::catalog::CatalogVolume> by_id;
  for (const auto& v : *volumes) by_id[v.id] = v;
  auto page = pool.read([&](db::Connection& c) { return manifest_page(c, since_ts, since_id, limit, by_id); });
  if (!page) return db_failure(page.error());
  return json_reply(200, *page);
}

// Sends the reply itself on every path and returns the status it sent, so the caller must not
// respond again. `kind` picks the stored derivative and `id_text` is the rest of the URL path.
std::uint16_t send_derivative(api::Exchange& ex, db::DbPool& pool, std::string_view kind, std::string_view id_text) {
  const auto id = api::parse_i64(id_text);
  if (!id) {
    const auto r = error_reply(400, "bad id");
    ex.respond(r.status, kJson, r.body);
    return r.status;
  }
  auto path = pool.read([&](db::Connection& c) { return db::catalog::derivative_path(c, *id, kind); });
  if (!path || !path->has_value()) {
    const auto r = error_reply(404, "not found");
    ex.respond(r.status, kJson, r.body);
    return r.status;
  }
  // The row is outside input (a restored backup can name any file): only a
  // regular file inside the derivative store is served, from the one
  // descriptor that was checked.
  auto bytes = [&]() -> Result<std::string> {
    const auto store = TRY(db::catalog_derivatives_dir(pool));
    return read_stored_file_inside(store, **path, kMaxDerivativeBytes);
  }();
  if (!bytes) {
    std::error_code ec;
    // Tells a file that is gone (404) from one that is there but was refused (403, logged with the
    // reason). With the error_code overload a failing check does not throw but counts as not
    // there.
    if (!std::filesystem::exists(**path, ec)) {
      const auto r = error_reply(404, "not found");
      ex.respond(r.status, kJson, r.body);
      return r.status;
    }
    logging::warn(kTarget, "catalog sync: {} of asset {} refused: {}", kind, *id, bytes.error().message());
    const auto r = error_reply(403, fmt::format("the stored {} file is refused: {}", kind, bytes.error().message()));
    ex.respond(r.status, kJson, r.body);
    return r.status;
  }
  ex.respond(200, "image/jpeg", std::move(*bytes));
  return 200;
}

// Raises a destination's stored sequence start to the phone's next number and replies with the
// value that now stands, which the phone may find higher than its own.
Reply field_seq(db::DbPool& pool, const std::string& body) {
  auto parsed = parse_json(body);
  if (!parsed) return error_reply(400, "bad json: " + parsed.error().message());
  const auto& j = *parsed;
  // Gives nothing when the body is no object, the key is absent or the value is no integer, so 5.0
  // and "5" both end in the 400 below.
  auto int_member = [&](const char* key) -> std::optional<std::int64_t> {
    if (!j.is_object() || !j.contains(key)) return std::nullopt;
    const auto& v = j.at(key);
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    return std::nullopt;
  };
  const auto dest = int_member("destination_id");
  const auto next = int_member("next_seq");
  if (!dest || !next) return error_reply(400, "destination_id and next_seq required");
  auto stored = pool.write([&](db::Connection& c) -> Result<std::int64_t> {
    // MAX keeps the number from going backwards when an older report arrives late: with 120
    // stored, 95 leaves 120 and 140 makes it 140. A destination in another mode than 'continue' is
    // not touched.
    TRY(
        c.execute("UPDATE ftp_destinations SET filename_seq_start = MAX(filename_seq_start, ?1), updated_at = "
                  "CURRENT_TIMESTAMP WHERE id = ?2 AND filename_seq_mode = 'continue'",
                  {*next, *dest}));
    // Read back because the update may have kept the old value or matched no row. An unknown
    // destination is answered with 0 and still with ok true.
    auto row = TRY(c.query_row("SELECT filename_seq_start FROM ftp_destinations WHERE id = ?1", {*dest}));
    if (!row) return std::int64_t{0};
    return TRY(int_col(*row, 0, "filename_seq_start"));
  });
  if (!stored) return db_failure(stored.error());
  SortedJson out = {{"destination_id", *dest}, {"filename_seq_start", *stored}, {"ok", true}};
  return sorted_reply(200, out);
}

// The slot is held for the whole fetch. A failure at the feed is reported as 502, which sets it
// apart from the 503 of a full gate.
Reply snap_leagues(const RouterContext& ctx) {
  return gated(ctx, [&] {
    auto leagues = api::fetch_snap_leagues(*ctx.pool, feed_options_of(*ctx.state));
    if (!leagues) return error_reply(502, leagues.error().message());
    SortedJson list = SortedJson::array();
    for (const auto& l : *leagues) list.push_back({{"label", l.label}, {"value", l.value}});
    return sorted_reply(200, SortedJson{{"leagues", list}});
  });
}

Reply snap_teams(const RouterContext& ctx, const std::optional<std::string>& league) {
  // Checked before the gate, so a request without a league takes no slot and gets its 400 even
  // when the feed is busy.
  if (!league || text::trim_ascii_space(*league).empty()) return error_reply(400, "league required");
  return gated(ctx, [&] {
    auto teams = api::fetch_snap_teams(*ctx.pool, *league, feed_options_of(*ctx.state));
    if (!teams) return error_reply(502, teams.error().message());
    return sorted_reply(200, SortedJson{{"teams", *teams}});
  });
}

std::uint16_t handle_request(api::Exchange& ex, const RouterContext& ctx) {
  const std::string& target = ex.target();
  const std::string_view path = api::path_of(target);
  auto send = [&ex](const Reply& r) {
    ex.respond(r.status, kJson, r.body);
    return r.status;
  };
  // Comes before the routing, so without the right token every path, known or not, gets the same
  // 401. The pool check must follow before `pool` is bound, as the handlers below take it by
  // reference.
  if (!api::token_matches(ex.headers(), ctx.token)) return send(error_reply(401, "bad token"));
  if (ctx.pool == nullptr) return send(error_reply(500, "the catalog database is not open"));
  auto& pool = *ctx.pool;
  const bool post = ex.method() == "POST";

  if (path == "/ping") return send(ping(pool, ctx.version));
  if (path == "/manifest") return send(manifest(pool, target));
  if (path == "/ids") return send(all_asset_ids(pool));
  // The number is the length of the prefix: "/thumb/42" leaves "42". send_derivative has already
  // responded, so its status is returned without `send`.
  if (path.starts_with("/thumb/")) return send_derivative(ex, pool, "thumb", path.substr(7));
  if (path.starts_with("/preview/")) return send_derivative(ex, pool, "preview", path.substr(9));
  // These two share the size limit and the completeness check on the body. With another method
  // they match nothing here and fall through to the lookups below.
  if (post && (path == "/field/seq" || path == "/field/roster/create")) {
    std::string body;
    if (auto refused = read_json_body(ex, ctx, body)) return send(*refused);
    return send(path == "/field/seq" ? field_seq(pool, body) : roster_create(ctx, body));
  }
  // The upload handler gets the exchange itself, since its body is not read here and so does not
  // pass through the JSON size limit.
  if (post && path == "/field/inbox") return send(inbox_upload(ex, ctx));
  if (post && path == "/field/inbox/commit") return send(inbox_commit(ctx, api::query_param(target, "folder")));
  if (path == "/field/roster/request") return send(roster_request(pool, api::query_param(target, "id")));
  if (path == "/field/roster/settings") return send(roster_settings(pool, api::query_param(target, "id")));
  if (path == "/field/snap/leagues") return send(snap_leagues(ctx));
  if (path == "/field/snap/teams") return send(snap_teams(ctx, api::query_param(target, "league")));
  // Asked last, after the fixed paths; an empty result means that it does not know the path
  // either, which leaves the 404.
  if (auto doc = field_document(path, ctx)) return send(*doc);
  return send(error_reply(404, "unknown endpoint"));
}

}  // namespace tvl::features::catalog_sync
