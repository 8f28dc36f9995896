// The settings commands through the real dispatcher, on a real database.
#include "db/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "db/db_test_util.h"
#include "db/pool.h"
#include "secrets/store.h"
#include "support/harness.h"
#include "support/tree_snapshot.h"

namespace tvl::commands {
namespace {

namespace fs = std::filesystem;
using db::test::LogCapture;

// Sends settings_get, settings_set and settings_list through a command harness to a database
// opened in a temporary folder for each test, and checks the answers as well as the rows behind
// them. Each fixture opens the pool in SetUp and registers it with the harness state before a
// command runs; tests also use that pool directly to plant or read rows past the commands. The
// folder fixture starts its harness without grants, so a folder value is refused until the test
// grants it. Other tests call the typed readers and the switch readers without going through a
// command.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use an
    // empty pool_.
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    harness_.state().manage(pool_);
  }
  test::Answer call(const std::string& cmd, Json args = Json::object()) { return harness_.invoke(cmd, args); }
  Json get(const std::string& key) {
    auto a = call("settings_get", {{"key", key}});
    // ASSERT_TRUE works only in functions returning void, so a refused call is recorded as a
    // failure here and a.value is returned all the same.
    EXPECT_TRUE(a.ok) << a.error();
    return a.value;
  }

  // Members are destroyed in reverse order: the harness first, then this reference to the pool,
  // and last the folder that holds the database file.
  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  test::CommandHarness harness_;
};

TEST_F(SettingsCommands, GetSetAndListFollowTheStoredRows) {
  // A key without a row answers null, not an error. A row holding NULL answers the same, so only
  // the size of the list further down shows that such rows exist.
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
  // is_sorted accepts equal neighbours, so the order alone would not show a doubled key; the count
  // of "theme" below does that.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // The 13 rows of a fresh database plus theme, welcome_guide_seen_v1 and vault_reset_notice make
  // 16. The second write of theme replaced its row and adds nothing.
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
  // Comparing the dumped text pins the whole item: key before value, no further member, and the
  // value as text.
  EXPECT_EQ(list.value.front().dump(), R"({"key":"auraface_confidence_level","value":"low"})");
}

TEST_F(SettingsCommands, ArgumentsAreCheckedBeforeTheDatabase) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  };
  // A missing key and a key of the wrong JSON type share the prefix naming argument and command
  // but end differently: {} reports a missing required key, while {"key": 5} reports the integer
  // it found.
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
    // The arguments go in as raw JSON text, and the whole error is compared, so a change in its
    // wording fails the test.
    auto a = harness_.invoke_text(c.cmd, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), c.error);
  }
}

TEST_F(SettingsCommands, ADatabaseErrorRejectsWithSqlitesText) {
  // With the table gone, valid arguments still lead to a failing query. The error must then come
  // out as SQLite words it, without the prefix that argument errors carry.
  ASSERT_TRUE(pool_->write([](db::Connection& c) { return c.exec_batch("DROP TABLE settings"); }).ok());
  auto a = call("settings_get", {{"key", "theme"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "no such table: settings");
}

TEST_F(SettingsCommands, KeysAndValuesAreBoundNeverSpliced) {
  // Pasted into a statement, this text would close a quoted literal and start a second statement.
  // It serves as key and value, so both bindings are tested.
  const std::string hostile = "x'); DROP TABLE settings; --";
  ASSERT_TRUE(call("settings_set", {{"key", hostile}, {"value", hostile}}).ok);
  EXPECT_EQ(get(hostile), Json(hostile));
  // A row of the fresh database still answers, which it could not do if the table had been
  // dropped.
  EXPECT_EQ(get("match_threshold"), Json("0.25"));
}

TEST_F(SettingsCommands, CredentialsGoToTheSecretsStoreAndNeverBack) {
  static test::TempDir data;  // the process-wide store outlives one test
  // Both environment changes come before init and stay in force for the rest of the process, like
  // the static folder above. XDG_CONFIG_HOME then points into that folder instead of the running
  // user's own configuration.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_CONFIG_HOME", (data.path() / "config").c_str(), 1);
  ASSERT_TRUE(secrets::init(data.path()).ok());
  // The name given to settings_set and the name used in the secrets store are kept apart, since
  // the store's name for the team key comes from a constant.
  struct Case {
    const char* setting;
    std::string_view secret;
  };
  for (const Case& c : {Case{"vps_api_key", "vps_api_key"}, Case{"team_license_key", secrets::kTeamCredentialKey}}) {
    SCOPED_TRACE(c.setting);
    const std::string planted = std::string("planted-7Hq-") + c.setting;
    // Marked before the first write, so the log search further down covers storing, reading,
    // listing and removing the credential.
    auto mark = LogCapture::get().mark();

    ASSERT_TRUE(call("settings_set", {{"key", c.setting}, {"value", planted}}).ok);
    EXPECT_EQ(secrets::get(c.secret), planted);
    EXPECT_EQ(get(c.setting), Json(""));
    auto list = call("settings_list");
    EXPECT_EQ(list.value.dump().find(planted), std::string::npos);
    // Reads the row itself, past the commands. An empty answer from settings_get alone would not
    // show whether the credential had also been written to the table.
    std::string stored = pool_->read([&](db::Connection& conn) {
      return db::test::text_of(conn, fmt::format("SELECT value FROM settings WHERE key = '{}'", c.setting));
    });
    EXPECT_EQ(stored, "");
    // A key an older program left in the row is not handed out either.
    ASSERT_TRUE(pool_->write([&](db::Connection& conn) { return db::upsert_setting(conn, c.setting, planted); }).ok());
    EXPECT_EQ(get(c.setting), Json(""));
    EXPECT_EQ(call("settings_list").value.dump().find(planted), std::string::npos);

    // Null takes the credential out of the store, so the lookup below gives nullopt and not an
    // empty string.
    ASSERT_TRUE(call("settings_set", {{"key", c.setting}, {"value", nullptr}}).ok);
    EXPECT_EQ(secrets::get(c.secret), std::nullopt);
    EXPECT_EQ(LogCapture::get().since(mark).find(planted), std::string::npos);

    // Removing again finds nothing, and says so rather than claiming a removal.
    for (const Json& empty : {Json(nullptr), Json("")}) {
      // Null and the empty text both ask for removal, and both are refused once nothing is stored.
      // The message names the credential in words, chosen by the setting: "VPS API key" for
      // vps_api_key, "team sharing key" for the other.
      auto again = call("settings_set", {{"key", c.setting}, {"value", empty}});
      ASSERT_FALSE(again.ok);
      EXPECT_EQ(again.error(),
                fmt::format("No {} is stored on this machine, so there was none to remove.",
                            std::string_view(c.setting) == "vps_api_key" ? "VPS API key" : "team sharing key"));
    }
  }
}

TEST_F(SettingsCommands, CatalogDerivativesDir) {
  test::ScopedHome home;
  // Built from the scoped home, so the expected default follows the home folder in force during
  // this test.
  const fs::path fallback = home.home() / ".local/share/com.tarnsvale.local/catalog-derivatives";
  struct Case {
    const char* label;
    std::optional<std::string> value;
    fs::path expected;
  };
  // Blanks matter only when there is nothing else: "  \t " gives the default folder, while "
  // /mnt/derived" comes back with its leading blank.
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
                      // Written past settings_set, so its folder checks play no part and only the
                      // reader is tested. The "unset" case stores a row with NULL; it does not
                      // leave the row out.
                      return db::upsert_setting(conn, "catalog_derivatives_dir",
                                                c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
                    })
                    .ok());
    auto dir = db::catalog_derivatives_dir(harness_.state());
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, c.expected);
  }
  // A registry without a pool also yields the default folder, not an error.
  StateRegistry empty;
  EXPECT_EQ(db::catalog_derivatives_dir(empty).value(), fallback);
}

// Folder settings written through settings_set, with the path rules of a
// real run: only folders granted by a dialog count as chosen.
class FolderSettings : public ::testing::Test {
 protected:
  // Puts the program's data and config folders and a secrets file on disk, so the refused paths
  // really exist. The database lies in dir_, not among these folders.
  void SetUp() override {
    data_ = home_.home() / ".local/share/com.tarnsvale.local";
    fs::create_directories(data_);
    fs::create_directories(home_.home() / ".config/com.tarnsvale.local");
    std::ofstream(data_ / "secrets.dat") << "sealed";
    fs::permissions(data_ / "secrets.dat", fs::perms::owner_read | fs::perms::owner_write);
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    harness_.state().manage(pool_);
  }
  // Hands back the answer unchecked, because many callers expect a refusal and compare its text.
  test::Answer set(std::string_view key, const std::string& value) {
    return harness_.invoke("settings_set", {{"key", key}, {"value", value}});
  }
  Json stored(std::string_view key) { return harness_.invoke("settings_get", {{"key", key}}).value; }

  // Declared first, so the scoped home is in place before the harness is built and outlives it.
  test::ScopedHome home_;
  test::TempDir dir_;
  fs::path data_;
  std::shared_ptr<db::DbPool> pool_;
  test::CommandHarness harness_{test::CommandHarness::Grants::None};
};

TEST_F(FolderSettings, PrivateFoldersTheFoldersAboveThemAndUnchosenFoldersAreRefused) {
  const fs::path home = home_.home();
  const fs::path chosen = home / "Pictures" / "Field";
  fs::create_directories(chosen);
  fs::create_directories(home / "Pictures" / "Other");
  std::ofstream(home / "Pictures" / "a.jpg") << "x";
  // The link points to the folder above the data folder. The rule has to follow it to its target,
  // yet the refusal names the link's own path as it was given.
  fs::create_directory_symlink(home / ".local" / "share", home / "Pictures" / "share-link");
  // The grant on the home folder also covers what lies below it, as the accepted "Pictures/Field"
  // shows. Refusals for paths under home therefore come from the other rules, not from a missing
  // grant.
  harness_.grant_folder(home);  // as if each had been picked in a dialog
  ASSERT_TRUE(set("field_inbox_dir", chosen.string()).ok);
  // Taken after the preparations and the accepted write, so any difference at the end comes from
  // the refused calls.
  const auto before = test::snapshot_tree(home);

  const std::string prefix = "invalid args `value` for command `settings_set`: ";
  struct Case {
    const char* label;
    std::string key;
    std::string value;
    std::string error;
  };
  // Two rules with different texts: a path that is the data or config folder "is one of this
  // program's own files", while a folder anywhere above, such as .local or the root, "holds this
  // program's own folders".
  const std::vector<Case> cases = {
      {"the data folder", "field_inbox_dir", data_.string(),
       prefix + data_.string() + " is one of this program's own files"},
      {"the data folder's parent", "field_inbox_dir", (home / ".local/share").string(),
       prefix + (home / ".local/share").string() + " holds this program's own folders"},
      {"two above", "field_inbox_dir", (home / ".local").string(),
       prefix + (home / ".local").string() + " holds this program's own folders"},
      {"the home folder", "field_inbox_dir", home.string(),
       prefix + home.string() + " holds this program's own folders"},
      {"the root", "field_inbox_dir", "/", prefix + "/ holds this program's own folders"},
      {"a link to a folder above", "field_inbox_dir", (home / "Pictures/share-link").string(),
       prefix + (home / "Pictures/share-link").string() + " holds this program's own folders"},
      {"a file", "field_inbox_dir", (home / "Pictures/a.jpg").string(),
       prefix + (home / "Pictures/a.jpg").string() + " is not a folder"},
      {"relative", "field_inbox_dir", "Pictures", prefix + "not an absolute path: Pictures"},
      {"the store above the data", "catalog_derivatives_dir", (home / ".local").string(),
       prefix + (home / ".local").string() + " holds this program's own folders"},
      {"models in the config folder", "face_models_folder", (home / ".config/com.tarnsvale.local").string(),
       prefix + (home / ".config/com.tarnsvale.local").string() + " is one of this program's own files"},
  };
  for (const auto& c : cases) {
    auto a = set(c.key, c.value);
    EXPECT_FALSE(a.ok) << c.label;
    EXPECT_EQ(a.error(), c.error) << c.label;
  }
  // The refusals left the accepted folder in place, and catalog_derivatives_dir, which had only a
  // refused write, still answers null.
  EXPECT_EQ(stored("field_inbox_dir"), chosen.string());
  EXPECT_EQ(stored("catalog_derivatives_dir"), nullptr);
  EXPECT_EQ(test::snapshot_tree(home), before);
}

TEST_F(FolderSettings, AFolderSetOnlyOnceChosenAndEmptyPutsTheDefaultBack) {
  const fs::path other = home_.home() / "Pictures" / "Other";
  fs::create_directories(other);
  // The folder exists and breaks no other rule, so the missing grant is the only reason for this
  // refusal.
  auto refused = set("field_inbox_dir", other.string());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "invalid args `value` for command `settings_set`: " + other.string() +
                                 " was not chosen as a folder in a dialog");
  harness_.grant_folder(other);
  // The trailing slash is dropped before storing: "Other/" goes in and "Other" is read back.
  EXPECT_TRUE(set("field_inbox_dir", other.string() + "/").ok);
  EXPECT_EQ(stored("field_inbox_dir"), other.string());
  // The empty text needs no grant and is stored as such, so it reads back as "" and not as null.
  EXPECT_TRUE(set("field_inbox_dir", "").ok);
  EXPECT_EQ(stored("field_inbox_dir"), "");
}

TEST(SettingSwitches, TwoWaysOfReadingAStoredSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool exact;
    bool lenient;  // with a missing value counting as on
  };
  // The exact reading accepts "true" alone. The lenient one also takes other capitals and "1", but
  // neither trims, so " true" and " 1" are off in both.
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
  // For a missing value the second argument decides, so the same nullopt that counted as on in the
  // loop is off here.
  EXPECT_FALSE(settings::is_switch_on(std::nullopt, false));
}

// A declared key takes only what its kind can hold; a refused value leaves
// the stored one in place, and keys the program does not read take any text.
TEST_F(SettingsCommands, ADeclaredKeyRefusesAValueOfTheWrongKind) {
  // Gives the first refused case a stored value to preserve.
  ASSERT_TRUE(call("settings_set", {{"key", "auto_stamp_threshold"}, {"value", "0.5"}}).ok);
  struct Case {
    const char* label;
    const char* key;
    Json value;
    const char* refusal;  // empty: accepted
  };
  // The cases share one database and run in order, so an accepted write is the "before" value of a
  // later case on the same key. A flag takes lower-case "true" or "false" only, while a switch
  // also accepts "TRUE".
  const Case cases[] = {
      {"a word for a number", "auto_stamp_threshold", "high", "setting `auto_stamp_threshold` expected a number"},
      {"blanks around a number", "match_threshold", " 0.4", "expected a number"},
      {"a fraction for a whole number", "auto_backup_keep", "2.5", "expected a whole number"},
      {"a word for a flag", "update_check_enabled", "yes", "expected \"true\" or \"false\""},
      {"a flag in capitals", "catalog_sync_export_passwords", "TRUE", "expected \"true\" or \"false\""},
      {"a word for a switch", "disable_team_color_boost_for_jobs", "on", "expected \"1\", \"0\""},
      {"broken JSON", "iptc_folder_templates", "{\"/a\": ", "expected a JSON document"},
      {"a number", "auto_stamp_threshold", "0.25", ""},
      {"infinity", "detection_quality_threshold", "inf", ""},
      {"a whole number with its sign", "auto_backup_keep", "+7", ""},
      {"a switch in capitals", "disable_team_color_boost_for_jobs", "TRUE", ""},
      {"a JSON object", "iptc_folder_templates", "{\"/a\": \"t\"}", ""},
      {"any text for a text", "inference_mode", "cpu only", ""},
      {"the empty text, back to the default", "auto_backup_keep", "", ""},
      {"null", "auto_backup_keep", nullptr, ""},
      {"a key only the page reads", "theme_custom", "{not json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto before = pool_->write([&](db::Connection& conn) { return db::read_setting(conn, c.key); });
    ASSERT_TRUE(before.ok());
    auto a = call("settings_set", {{"key", c.key}, {"value", c.value}});
    if (*c.refusal == '\0') {
      EXPECT_TRUE(a.ok) << a.error();
      continue;
    }
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.error().find(c.refusal), std::string::npos) << a.error();
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix; the reason above may stand anywhere in the text.
    EXPECT_EQ(a.error().rfind("invalid args `value` for command `settings_set`: ", 0), 0u) << a.error();
    auto after = pool_->write([&](db::Connection& conn) { return db::read_setting(conn, c.key); });
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value(), before.value());
  }
}

// A row of the wrong kind (left by an older program, or written by hand)
// reads as the key's default with a warning naming the key, and stays as it
// is; the settings around it read as stored.
TEST_F(SettingsCommands, AStoredValueOfTheWrongKindReadsAsTheDefault) {
  namespace keys = settings::keys;
  // The first four rows hold text their kind cannot read; the last two are sound and must be read
  // as stored.
  const std::pair<std::string_view, const char*> rows[] = {
      {keys::kAutoStampThreshold.key, "high"}, {keys::kAutoBackupKeep.key, "many"},
      {keys::kIptcFolderTemplates.key, "{"},   {keys::kUpdateCheckEnabled.key, "yes"},
      {keys::kMatchThreshold.key, "0.5"},      {keys::kAutoBackupIntervalHours.key, "48"},
  };
  const auto mark = LogCapture::get().mark();
  auto read = pool_->write([&](db::Connection& c) -> Status {
    // upsert_setting is used because settings_set refuses values like these. A failing TRY leaves
    // the lambda with its error, which the assertion after the write reports.
    for (const auto& [key, value] : rows) TRY(db::upsert_setting(c, key, value));
    EXPECT_EQ(TRY(settings::get(c, keys::kAutoStampThreshold)), 0.35f);
    EXPECT_EQ(TRY(settings::get(c, keys::kAutoBackupKeep)), 5);
    EXPECT_EQ(TRY(settings::get(c, keys::kIptcFolderTemplates)), Json::object());
    EXPECT_FALSE(TRY(settings::get(c, keys::kUpdateCheckEnabled)));
    EXPECT_EQ(TRY(settings::get(c, keys::kMatchThreshold)), 0.5f);
    EXPECT_EQ(TRY(settings::get(c, keys::kAutoBackupIntervalHours)), 48);
    // Absent: the default, without a warning.
    EXPECT_EQ(TRY(settings::get(c, keys::kDetectionQualityThreshold)), 0.7f);
    EXPECT_EQ(TRY(settings::get(c, keys::kInferenceMode)), std::optional<std::string>("auto"));
    // The raw text is still "high" although the typed read above gave 0.35, so falling back to the
    // default did not rewrite the row.
    EXPECT_EQ(TRY(settings::stored_text(c, keys::kAutoStampThreshold)), std::optional<std::string>("high"));
    return {};
  });
  ASSERT_TRUE(read.ok()) << read.error().full();
  const std::string log = LogCapture::get().since(mark);
  for (const char* key :
       {"auto_stamp_threshold", "auto_backup_keep", "iptc_folder_templates", "update_check_enabled"}) {
    EXPECT_NE(log.find(fmt::format("setting {}: the stored value", key)), std::string::npos) << key << "\n" << log;
  }
  // Neither a sound row nor an absent one may leave a warning that names its key.
  EXPECT_EQ(log.find("setting match_threshold"), std::string::npos) << log;
  EXPECT_EQ(log.find("setting detection_quality_threshold"), std::string::npos) << log;
}

}  // namespace
}  // namespace tvl::commands
