#include "features/settings/settings.h"

#include "contract/features/settings/records.h"
#include "contract/features/settings/settings.commands.h"
#include "db/pool.h"
#include "db/settings.h"
#include "features/settings/credential_storage.h"
#include "features/settings/path_settings.h"
#include "features/settings/update_check.h"
#include "secrets/store.h"
#include "secrets/vault_marker.h"

namespace tvl::commands {
namespace {

// Credentials the page types in: their settings rows keep the empty text
// while a value written here goes to the secrets store; reads never hand a
// credential back to the interface. The roster feed's key is stored under its
// own name, the team library's sharing key under the team library's key.
struct SecretSetting {
  std::string_view setting;
  std::string_view secret;
  // What the user calls it, for the refusal to remove one that is not there.
  std::string_view label;
};
constexpr SecretSetting kSecretSettings[] = {
    {"vps_api_key", "vps_api_key", "VPS API key"},
    {"team_license_key", secrets::kTeamCredentialKey, "team sharing key"},
};

const SecretSetting* secret_setting(std::string_view key) {
  for (const auto& s : kSecretSettings)
    if (s.setting == key) return &s;
  return nullptr;
}

// The row the program keeps for itself: start-up reads it back, so the page
// must not write it.
Status check_writable(std::string_view key) {
  if (key == vault_reset::kMarkerSetting) return Error(fmt::format("setting `{}` is kept by the application", key));
  return {};
}

// A declared key takes only a text its kind can hold, so a number setting
// never stores a word the program would read as its default. Keys the
// program does not declare are the page's own and take any text.
Status check_kind(const Call& call, std::string_view key, const std::optional<std::string>& value) {
  const auto* declared = settings::keys::declared(key);
  if (!declared || !value) return {};
  if (auto fault = settings::setting_value_fault(declared->type, *value)) {
    return Error(fmt::format("invalid args `value` for command `{}`: setting `{}` {}, not {:?}", call.command(), key,
                             *fault, *value));
  }
  return {};
}

// A key left in the row by an older program is not shown either.
std::optional<std::string> shown_value(std::string_view key, std::optional<std::string> value) {
  if (secret_setting(key) && value && !value->empty()) return std::string();
  return value;
}

Result<std::optional<std::string>> settings_get(Call& call, const contract::settings::SettingsGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto key = args.key;
  auto value = shown_value(key, TRY(pool->write([&](db::Connection& c) { return db::read_setting(c, key); })));
  return value;
}

Status settings_set(Call& call, const contract::settings::SettingsSetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto key = args.key;
  auto value = args.value;
  TRY(check_writable(key));
  TRY(check_kind(call, key, value));
  // A folder setting names a folder the user chose; empty puts the default back.
  if (const auto* folder = path_setting(key); folder && value && !value->empty()) {
    value = TRY(check_path_setting(call, *folder, *value));
  }
  if (const auto* secret = secret_setting(key)) {
    if (value && !value->empty()) {
      TRY(secrets::set(secret->secret, *value));
    } else {
      // A removal of nothing must not read as done; a key an older program
      // left in the row still counts as stored.
      auto row = TRY(pool->write([&](db::Connection& c) { return db::read_setting(c, key); }));
      if (!secrets::get(secret->secret) && (!row || row->empty())) {
        return Error(fmt::format("No {} is stored on this machine, so there was none to remove.", secret->label));
      }
      TRY(secrets::remove(secret->secret));
    }
    value = std::string();
  }
  TRY(pool->write([&](db::Connection& c) {
    return db::upsert_setting(c, key, value ? std::optional<std::string_view>(*value) : std::nullopt);
  }));
  return {};
}

Result<std::vector<SettingEntry>> settings_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto rows =
      TRY(pool->write([](db::Connection& c) { return c.query("SELECT key, value FROM settings ORDER BY key"); }));
  std::vector<SettingEntry> out;
  for (const auto& r : rows) {
    std::string key = r.text_at(0).value_or("");
    auto value = shown_value(key, r.text_at(1));
    out.push_back(SettingEntry{.key = std::move(key), .value = std::move(value)});
  }
  return out;
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_SETTINGS);
  register_update_check_commands(table);
}

}  // namespace tvl::commands
