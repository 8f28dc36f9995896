// The settings commands through the real dispatcher, on a real database.
#include "db/settings.h"

#include <gtest/gtest.h>

#include "db/db_test_util.h"
#include "db/pool.h"
#include "secrets/store.h"
#include "support/harness.h"

namespace tvl::commands {
namespace {

namespace fs = std::filesystem;
using db::test::LogCapture;

class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    harness_.state().manage(pool_);
  }
  test::Answer call(const std::string& cmd, Json args = Json::object()) { return harness_.invoke(cmd, args); }
  Json get(const std::string& key) {
    auto a = call("settings_get", {{"key", key}});
    EXPECT_TRUE(a.ok) << a.error();
    return a.value;
  }

  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  test::CommandHarness harness_;
};

TEST_F(SettingsCommands, GetSetAndListFollowTheStoredRows) {
  EXPECT_EQ(get("never_written"), Json(nullptr));

  ASSERT_TRUE(call("settings_set", {{"key", "theme"}, {"value", "navy"}}).ok);
  ASSERT_TRUE(call("settings_set", {{"key", "theme"}, {"value", "gray"}}).ok);
  EXPECT_EQ(get("theme"), Json("gray"));

  // A null value and a missing value both keep the row with NULL.
  ASSERT_TRUE(call("settings_set", {{"key", "welcome_guide_seen_v1"}, {"value", nullptr}}).ok);
  ASSERT_TRUE(call("settings_set", {{"key", "vault_reset_notice"}}).ok);
  EXPECT_EQ(get("welcome_guide_seen_v1"), Json(nullptr));

  auto list = call("settings_list");
  ASSERT_TRUE(list.ok);
  std::vector<std::string> keys;
  for (const auto& item : list.value) keys.push_back(item["key"]);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.size(), 16u);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "theme"), 1);
  for (const auto& item : list.value) {
    ASSERT_EQ(item.size(), 2u);
    if (item["key"] == "welcome_guide_seen_v1" || item["key"] == "vault_reset_notice") {
      EXPECT_EQ(item["value"], Json(nullptr));
    }
    if (item["key"] == "theme") {
      EXPECT_EQ(item["value"], Json("gray"));
    }
  }
}

TEST_F(SettingsCommands, AFreshDatabaseListsTheSeededKeysInKeyOrder) {
  auto list = call("settings_list");
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.size(), 13u);
  EXPECT_EQ(list.value.front()["key"], "auraface_confidence_level");
  EXPECT_EQ(list.value.back()["key"], "vps_base_url");
  EXPECT_EQ(list.value.front().dump(), R"({"key":"auraface_confidence_level","value":"low"})");
}

TEST_F(SettingsCommands, ArgumentsAreCheckedBeforeTheDatabase) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"settings_get", "{}",
       "invalid args `key` for command `settings_get`: command settings_get missing required key key"},
      {"settings_get", R"({"key": 5})",
       "invalid args `key` for command `settings_get`: invalid type: integer `5`, expected a string"},
      {"settings_set", R"({"value": "x"})",
       "invalid args `key` for command `settings_set`: command settings_set missing required key key"},
      {"settings_set", R"({"key": "k", "value": true})",
       "invalid args `value` for command `settings_set`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto a = harness_.invoke_text(c.cmd, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), c.error);
  }
}

TEST_F(SettingsCommands, ADatabaseErrorRejectsWithSqlitesText) {
  ASSERT_TRUE(pool_->write([](db::Connection& c) { return c.exec_batch("DROP TABLE settings"); }).ok());
  auto a = call("settings_get", {{"key", "theme"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "no such table: settings");
}

TEST_F(SettingsCommands, KeysAndValuesAreBoundNeverSpliced) {
  const std::string hostile = "x'); DROP TABLE settings; --";
  ASSERT_TRUE(call("settings_set", {{"key", hostile}, {"value", hostile}}).ok);
  EXPECT_EQ(get(hostile), Json(hostile));
  EXPECT_EQ(get("match_threshold"), Json("0.25"));
}

TEST_F(SettingsCommands, CredentialsGoToTheSecretsStoreAndNeverBack) {
  static test::TempDir data;  // the process-wide store outlives one test
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_CONFIG_HOME", (data.path() / "config").c_str(), 1);
  ASSERT_TRUE(secrets::init(data.path()).ok());
  struct Case {
    const char* setting;
    std::string_view secret;
  };
  for (const Case& c : {Case{"vps_api_key", "vps_api_key"}, Case{"team_license_key", secrets::kTeamCredentialKey}}) {
    SCOPED_TRACE(c.setting);
    const std::string planted = std::string("planted-7Hq-") + c.setting;
    auto mark = LogCapture::get().mark();

    ASSERT_TRUE(call("settings_set", {{"key", c.setting}, {"value", planted}}).ok);
    EXPECT_EQ(secrets::get(c.secret), planted);
    EXPECT_EQ(get(c.setting), Json(""));
    auto list = call("settings_list");
    EXPECT_EQ(list.value.dump().find(planted), std::string::npos);
    std::string stored = pool_->read([&](db::Connection& conn) {
      return db::test::text_of(conn, fmt::format("SELECT value FROM settings WHERE key = '{}'", c.setting));
    });
    EXPECT_EQ(stored, "");
    // A key an older program left in the row is not handed out either.
    ASSERT_TRUE(pool_->write([&](db::Connection& conn) { return db::upsert_setting(conn, c.setting, planted); }).ok());
    EXPECT_EQ(get(c.setting), Json(""));
    EXPECT_EQ(call("settings_list").value.dump().find(planted), std::string::npos);

    ASSERT_TRUE(call("settings_set", {{"key", c.setting}, {"value", nullptr}}).ok);
    EXPECT_EQ(secrets::get(c.secret), std::nullopt);
    EXPECT_EQ(LogCapture::get().since(mark).find(planted), std::string::npos);
  }
}

TEST_F(SettingsCommands, CatalogDerivativesDir) {
  test::ScopedHome home;
  const fs::path fallback = home.home() / ".local/share/com.tarnsvale.local/catalog-derivatives";
  struct Case {
    const char* label;
    std::optional<std::string> value;
    fs::path expected;
  };
  const Case cases[] = {
      {"unset", std::nullopt, fallback},
      {"blank", std::string("  \t "), fallback},
      {"a path with a leading blank is kept as stored", std::string(" /mnt/derived"), fs::path(" /mnt/derived")},
      {"a path", std::string("/mnt/derived"), fs::path("/mnt/derived")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(pool_
                    ->write([&](db::Connection& conn) {
                      return db::upsert_setting(conn, "catalog_derivatives_dir",
                                                c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
                    })
                    .ok());
    auto dir = db::catalog_derivatives_dir(harness_.state());
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, c.expected);
  }
  StateRegistry empty;
  EXPECT_EQ(db::catalog_derivatives_dir(empty).value(), fallback);
}

TEST(SettingSwitches, TwoWaysOfReadingAStoredSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool exact;
    bool lenient;  // with a missing value counting as on
  };
  const Case cases[] = {
      {std::nullopt, false, true},        {std::string("true"), true, true},    {std::string("True"), false, true},
      {std::string("TRUE"), false, true}, {std::string(" true"), false, false}, {std::string("1"), false, true},
      {std::string(" 1"), false, false},  {std::string("0"), false, false},     {std::string("yes"), false, false},
      {std::string(""), false, false},    {std::string("false"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<none>"));
    EXPECT_EQ(settings::is_exactly_true(c.value), c.exact);
    EXPECT_EQ(settings::is_switch_on(c.value, true), c.lenient);
  }
  EXPECT_FALSE(settings::is_switch_on(std::nullopt, false));
}

}  // namespace
}  // namespace tvl::commands
