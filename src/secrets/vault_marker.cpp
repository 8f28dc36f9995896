/*
 * Looks for a marker id in the secrets store and for its copy in the settings database; the two
 * ids are not compared, only their presence counts. When the database alone remembers one, the
 * logins that went with the store are worked out, recorded as a notice and logged. Both
 * check_vault_marker overloads lead to run_check, which stops at its first failing step and hands
 * the error back to be logged. A run that reaches its end has rewritten the database marker, so
 * the cloud and phones flags of this run are what the next one reads.
 */
#include "secrets/vault_marker.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "base/json.h"
#include "base/logging.h"
#include "db/settings.h"
#include "platform/random.h"

namespace tvl::commands::vault_reset {
namespace {

struct DbMarker {
  std::string id;
  bool cloud = false;
  bool phones = false;
};

struct Destination {
  std::int64_t id = 0;
  std::string name;
  bool password_present = false;
};

std::optional<DbMarker> parse_marker(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc.ok() || !doc->is_object()) {
    // Set aside: the check goes on as if no marker were stored, and the row
    // is rewritten below.
    logging::warn(kTarget, "stored vault_marker does not parse, set aside: {}",
                  doc.ok() ? std::string("not an object") : doc.error().message());
    return std::nullopt;
  }
  auto id = doc->find("id");
  // A marker without a string id counts as no marker, so run_check reports no loss on its account.
  if (id == doc->end() || !id->is_string()) return std::nullopt;
  DbMarker m{id->get<std::string>()};
  // A missing or null flag keeps its default of false, so {"id":"ab"} is a full marker. A flag of
  // another type, such as "cloud":1, rejects the marker as a whole.
  for (auto [name, field] : {std::pair{"cloud", &m.cloud}, std::pair{"phones", &m.phones}}) {
    auto it = doc->find(name);
    if (it == doc->end() || it->is_null()) continue;
    if (!it->is_boolean()) return std::nullopt;
    *field = it->get<bool>();
  }
  return m;
}

std::string marker_json(const DbMarker& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["cloud"] = m.cloud;
  j["phones"] = m.phones;
  return j.dump();
}

Result<std::vector<Destination>> list_destinations(db::DbPool& pool) {
  auto rows = TRY(pool.read([](db::Connection& c) {
    return c.query("SELECT id, name, password_present FROM ftp_destinations ORDER BY sort_index, name");
  }));
  std::vector<Destination> out;
  for (const auto& r : rows) {
    out.push_back(Destination{r.int_at(0).value_or(0), r.text_at(1).value_or(""), r.int_at(2).value_or(0) != 0});
  }
  return out;
}

std::int64_t now_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Status write_marker(db::DbPool& pool, const std::string& marker) {
  return pool.write([&](db::Connection& c) { return settings::set_text(c, settings::keys::kVaultMarker, marker); });
}

Status run_check(db::DbPool& pool, secrets::SecretStore& store, bool cloud, bool phones) {
  // Read before anything is written, because the row holds the flags of the previous run and both
  // paths below overwrite it.
  auto stored = TRY(pool.read([](db::Connection& c) { return settings::stored_text(c, settings::keys::kVaultMarker); })
                        .context("reading vault_marker"));
  std::optional<DbMarker> db_marker = parse_marker(stored);

  // A non-empty secret means the store kept its content: the row takes over the secret's id,
  // whatever id it held, and no destination is touched. An empty secret counts as missing.
  if (auto secret = store.get(kMarkerSecret); secret && !secret->empty()) {
    return write_marker(pool, marker_json(DbMarker{*secret, cloud, phones})).context("writing vault_marker");
  }

  std::string new_id = platform::random_hex(16);
  // The store comes first. If it refuses the new id, the run ends with the database untouched and
  // the old marker still there for the next run.
  TRY(store.set(kMarkerSecret, new_id).context("storing vault marker"));

  std::optional<Json> notice;
  std::size_t lost_count = 0;
  // Without an earlier database marker there is nothing that could have been lost, so only a new
  // marker is started.
  if (db_marker) {
    Json lost = Json::array();
    for (const auto& d : TRY(list_destinations(pool).context("listing destinations"))) {
      if (!d.password_present || store.has_ftp_password(d.id)) continue;
      TRY(set_password_present(pool, d.id, false).context("clearing password flag"));
      lost.push_back(d.name);
    }
    // Counted before the array is moved into the notice; the log line at the end still needs the
    // number.
    lost_count = lost.size();
    bool notice_phones = db_marker->phones || phones;
    // Cloud goes by the stored flag alone, while phones also counts the flag passed in now.
    bool notice_cloud = db_marker->cloud;
    if (notice_phones || notice_cloud || lost_count > 0) {
      Json n = Json::object();
      n["detected_at"] = rfc3339_utc(now_nanos());
      n["phones"] = notice_phones;
      n["cloud"] = notice_cloud;
      n["ftp"] = std::move(lost);
      TRY(pool.write([&](db::Connection& c) { return settings::set(c, settings::keys::kVaultResetNotice, n); })
              .context("writing vault_reset_notice"));
      notice = std::move(n);
    }
  }

  TRY(write_marker(pool, marker_json(DbMarker{new_id, cloud, phones})).context("writing vault_marker"));
  if (notice) {
    logging::warn(kTarget,
                  "saved logins unreadable on this computer (new computer, or Secret Service or key file reset): "
                  "phones re-pair {}, Cloud sign-in {}, FTP passwords lost for {} destination(s)",
                  (*notice)["phones"].get<bool>(), (*notice)["cloud"].get<bool>(), lost_count);
  }
  return {};
}

}  // namespace

Status set_password_present(db::DbPool& pool, std::int64_t destination_id, bool present) {
  return pool.write([&](db::Connection& c) -> Status {
    TRY(c.execute("UPDATE ftp_destinations SET password_present = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                  {present ? 1 : 0, destination_id}));
    return {};
  });
}

Result<bool> companion_server_enabled(db::DbPool& pool) {
  return pool.read([](db::Connection& c) { return settings::get(c, settings::keys::kCatalogSyncEnabled); });
}

std::string rfc3339_utc(std::int64_t unix_nanos) {
  std::int64_t secs = unix_nanos / 1'000'000'000;
  std::int64_t frac = unix_nanos % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1 the
  // parts are 0 and -1, which become -1 second and 999999999 nanoseconds, giving
  // 1969-12-31T23:59:59.999999999.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    // Tries the coarsest unit first: 500000000 gives ".500", 500000 gives ".000500" and 5 gives
    // ".000000005".
    if (frac % 1'000'000 == 0) {
      out += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1'000 == 0) {
      out += fmt::format(".{:06}", frac / 1'000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  return out + "+00:00";
}

void check_vault_marker(db::DbPool& pool, secrets::SecretStore& store, bool cloud, bool phones) {
  auto st = run_check(pool, store, cloud, phones);
  if (!st.ok()) logging::warn(kTarget, "saved-logins check skipped: {}", st.error().full());
}

void check_vault_marker(const StateRegistry& registry, bool cloud, bool phones) {
  db::DbPool* pool = db::DbPool::state(registry);
  auto store = secrets::store();
  if (pool == nullptr || !store.ok()) {
    logging::warn(kTarget, "saved-logins check skipped: {}",
                  pool == nullptr ? std::string("database not ready") : store.error().full());
    return;
  }
  check_vault_marker(*pool, *store.value(), cloud, phones);
}

}  // namespace tvl::commands::vault_reset
