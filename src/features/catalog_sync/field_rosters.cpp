/*
 * Keeps roster requests as JSON in one setting and answers lookups of them and of stored rosters.
 * A create request is cleaned, checked, stored as pending under a fresh id and announced with an
 * event carrying only that id; a later merge writes the outcome into the same entry, and a lookup
 * by id returns its current state. The setting holds a single object keyed by id, so each change
 * reads, edits and writes back the whole object. Ids begin with the time, which lets pruning drop
 * the oldest entries first.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>

#include "api/wire.h"
#include "base/text.h"
#include "db/pool.h"
#include "db/settings.h"
#include "features/catalog_sync/endpoints.h"
#include "features/rosters/code_sets.h"
#include "features/rosters/roster_store.h"

namespace tvl::features::catalog_sync {
namespace {

constexpr std::size_t kMaxStoredRequests = 20;

std::atomic<std::uint64_t> request_counter{0};

std::string rfc3339_now_ms(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // Padded to three digits: a remainder of 5 ms gives .005, and 0 leaves the fraction out.
  const auto frac = ms % 1000;
  return frac == 0 ? fmt::format("{}+00:00", buf) : fmt::format("{}.{:03}+00:00", buf, frac);
}

std::optional<std::int64_t> whole_number(const SortedJson& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::string trimmed(const SortedJson& v) { return std::string(text::trim_ascii_space(v.get<std::string>())); }

// Runs after the new entry is added, so a twenty-first request pushes out the first key.
void prune(SortedJson& requests) {
  // Keys iterate in ascending byte order: the first are the oldest.
  while (requests.size() > kMaxStoredRequests) requests.erase(requests.begin());
}

// Parsing without exceptions marks bad text as discarded, so a missing and a corrupt setting both
// give the fallback. Valid JSON of another type is returned as it is, which is why callers still
// test is_object.
SortedJson parse_or(const std::optional<std::string>& text, SortedJson fallback) {
  if (!text) return fallback;
  auto parsed = SortedJson::parse(*text, nullptr, false);
  return parsed.is_discarded() ? fallback : parsed;
}

}  // namespace

Result<SortedJson> read_setting_json(db::DbPool& pool, const settings::JsonKey& key, SortedJson fallback) {
  return parse_or(TRY(read_setting(pool, key)), std::move(fallback));
}

// Joins time, process id and counter, such as 1700000000000-4242-000007. Present millisecond times
// all have 13 digits and the counter is zero-padded, so the byte order of the keys follows time,
// which prune relies on. The counter part wraps after 999999.
std::string next_request_id() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The counter keeps two requests of one millisecond apart.
  return fmt::format("{}-{}-{:06}", ms, ::getpid(), request_counter.fetch_add(1) % 1000000);
}

Reply roster_create(const RouterContext& ctx, const std::string& body) {
  auto req = SortedJson::parse(body, nullptr, false);
  if (req.is_discarded()) {
    // The first parse gives no reason, so the text is parsed again to get a message for the reply.
    auto why = parse_json(body);
    return error_reply(400, "bad json: " + (why ? std::string("invalid document") : why.error().message()));
  }
  // Valid JSON that is no object is treated as an empty one and ends in the 400 for missing fields
  // below.
  if (!req.is_object()) req = SortedJson::object();
  SortedJson input = SortedJson::object();
  const auto text_member = [&](const char* key) -> std::optional<std::string> {
    if (!req.contains(key) || !req[key].is_string()) return std::nullopt;
    auto t = trimmed(req[key]);
    if (t.empty()) return std::nullopt;
    return t;
  };
  const auto name = text_member("name");
  const auto league = text_member("league");
  SortedJson teams = SortedJson::array();
  if (req.contains("teams") && req["teams"].is_array()) {
    for (const auto& t : req["teams"]) {
      if (!t.is_string()) continue;
      auto s = trimmed(t);
      if (!s.empty()) teams.push_back(s);
    }
  }
  if (!name || !league || teams.empty() || teams.size() > 4) {
    return error_reply(400, "name, league and 1\u20134 teams required");
  }
  SortedJson codes = SortedJson::array();
  // Compared with the teams kept above, not those sent: teams A, blank and B need exactly two
  // codes. A blank code fails the request and is not skipped, since dropping one would shift the
  // rest to the wrong team.
  bool codes_ok = req.contains("codes") && req["codes"].is_array() && req["codes"].size() == teams.size();
  if (codes_ok) {
    for (const auto& c : req["codes"]) {
      const std::string code = c.is_string() ? trimmed(c) : std::string();
      if (code.empty()) codes_ok = false;
      codes.push_back(code);
    }
  }
  if (!codes_ok) return error_reply(400, "one shortcode prefix per team required");
  input["name"] = *name;
  input["league"] = *league;
  input["teams"] = teams;
  input["codes"] = codes;
  // Optional members that do not fit are left out without an error. A column_count of 3 is kept, 7
  // is dropped, and 3.0 is dropped too although whole_number would take it.
  if (req.contains("column_count")) {
    if (auto n = whole_number(req["column_count"]); n && *n >= 1 && *n <= 6 && !req["column_count"].is_number_float()) {
      input["column_count"] = *n;
    }
  }
  if (req.contains("columns_config_json") && req["columns_config_json"].is_string()) {
    input["columns_config_json"] = req["columns_config_json"];
  }
  if (req.contains("roster_id")) {
    const auto& r = req["roster_id"];
    if (!r.is_number_float()) {
      if (auto n = whole_number(r)) input["roster_id"] = *n;
    }
  }
  if (req.contains("code_set_ids") && req["code_set_ids"].is_array()) {
    SortedJson ids = SortedJson::array();
    for (const auto& v : req["code_set_ids"]) {
      if (v.is_number_float()) continue;
      if (auto n = whole_number(v)) ids.push_back(*n);
    }
    input["code_set_ids"] = ids;
  }
  const auto now = std::chrono::system_clock::now();
  SortedJson request = {
      {"id", next_request_id()}, {"status", "pending"}, {"created_at", rfc3339_now_ms(now)}, {"input", input}};
  const std::string id = request["id"];
  auto stored = ctx.pool->write([&](db::Connection& c) -> Status {
    auto all = parse_or(TRY(settings::stored_text(c, kRequestsSetting)), SortedJson::object());
    if (all.is_object()) {
      all[id] = request;
      prune(all);
    }
    return settings::set_text(c, kRequestsSetting, dump_sorted(all));
  });
  if (!stored) return error_reply(500, stored.error().message());
  // Sent only after a successful write, since the event carries just the id and a listener has to
  // look the request up.
  if (ctx.app != nullptr) ctx.app->emit(contract::events::kFieldRosterRequest, Json(id));
  return sorted_reply(200, request);
}

Reply roster_request(db::DbPool& pool, const std::optional<std::string>& id) {
  if (!id) return error_reply(400, "id required");
  auto all = read_setting_json(pool, kRequestsSetting, SortedJson::object());
  if (!all) return error_reply(500, all.error().message());
  if (all->is_object() && all->contains(*id)) return sorted_reply(200, (*all)[*id]);
  return error_reply(404, "unknown request");
}

// Returns false, writing nothing, when the id is unknown, which includes a request pruned since.
// Members of outcome overwrite those of the same name and the others stay, so an outcome of just a
// status replaces pending and leaves input as it was.
Result<bool> merge_roster_outcome(db::DbPool& pool, const std::string& id, const SortedJson& outcome) {
  return pool.write([&](db::Connection& c) -> Result<bool> {
    auto all = parse_or(TRY(settings::stored_text(c, kRequestsSetting)), SortedJson::object());
    if (!all.is_object() || !all.contains(id) || !all[id].is_object()) return false;
    for (const auto& [key, value] : outcome.items()) all[id][key] = value;
    TRY(settings::set_text(c, kRequestsSetting, dump_sorted(all)));
    return true;
  });
}

Reply roster_settings(db::DbPool& pool, const std::optional<std::string>& id_text) {
  const auto id = id_text ? api::parse_i64(*id_text) : std::nullopt;
  if (!id) return error_reply(400, "id required");
  auto roster = db::roster::get_roster(pool, *id);
  // The result has two layers: an error from the read gives 500, an empty value gives 404.
  if (!roster) return error_reply(500, roster.error().message());
  if (!roster->has_value()) return error_reply(404, "no such roster");
  const auto& r = **roster;
  // All or nothing: one element that is not a string empties the whole list, because skipping it
  // would break the pairing of teams and codes by position.
  const auto texts = [](const std::string& json) {
    auto parsed = SortedJson::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return SortedJson::array();
    for (const auto& v : parsed) {
      if (!v.is_string()) return SortedJson::array();
    }
    return parsed;
  };
  auto set_ids = commands::roster::code_set_ids_for_roster(pool, *id);
  if (!set_ids) return error_reply(500, set_ids.error().message());
  SortedJson out = {{"id", r.id},
                    {"name", r.name},
                    {"league", r.league ? SortedJson(*r.league) : SortedJson(nullptr)},
                    {"teams", texts(r.teams_json)},
                    {"codes", texts(r.shortcode_codes_json)},
                    {"column_count", r.column_count},
                    {"columns_config_json", r.columns_config_json},
                    {"code_set_ids", *set_ids}};
  return sorted_reply(200, out);
}

}  // namespace tvl::features::catalog_sync
