#include "features/settings/settings.h"

#include "db/pool.h"
#include "db/settings.h"
#include "secrets/store.h"
#include "secrets/vault_marker.h"

namespace tvl::commands {
namespace {

// The roster feed's key is a credential: its seeded settings row stays, but
// a value written here goes to the secrets store under the same name and the
// row keeps the empty text. Reads never hand the key back to the interface.
constexpr std::string_view kApiKeySetting = "vps_api_key";

// The row the program keeps for itself: start-up reads it back, so the page
// must not write it.
Status check_writable(std::string_view key) {
  if (key == vault_reset::kMarkerSetting) return Error(fmt::format("setting `{}` is kept by the application", key));
  return {};
}

// A key left in the row by an older program is not shown either.
std::optional<std::string> shown_value(std::string_view key, std::optional<std::string> value) {
  if (key == kApiKeySetting && value && !value->empty()) return std::string();
  return value;
}

Result<Json> settings_get(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto key = TRY(call.req<std::string>("key"));
  auto value = shown_value(key, TRY(pool->write([&](db::Connection& c) { return db::read_setting(c, key); })));
  return value ? Json(*value) : Json(nullptr);
}

Result<Json> settings_set(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto key = TRY(call.req<std::string>("key"));
  auto value = TRY(call.opt<std::string>("value"));
  TRY(check_writable(key));
  if (key == kApiKeySetting) {
    if (value && !value->empty()) {
      TRY(secrets::set(kApiKeySetting, *value));
    } else {
      TRY(secrets::remove(kApiKeySetting));
    }
    value = std::string();
  }
  TRY(pool->write([&](db::Connection& c) {
    return db::upsert_setting(c, key, value ? std::optional<std::string_view>(*value) : std::nullopt);
  }));
  return Json(nullptr);
}

Result<Json> settings_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto rows =
      TRY(pool->write([](db::Connection& c) { return c.query("SELECT key, value FROM settings ORDER BY key"); }));
  Json out = Json::array();
  for (const auto& r : rows) {
    Json item = Json::object();
    std::string key = r.text_at(0).value_or("");
    auto v = shown_value(key, r.text_at(1));
    item["key"] = key;
    item["value"] = v ? Json(*v) : Json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add_all({
      {"settings_get", CommandKind::Async, settings_get},
      {"settings_set", CommandKind::Async, settings_set},
      {"settings_list", CommandKind::Async, settings_list},
  });
}

}  // namespace tvl::commands
