// The vault-marker check across simulated starts: a real database, a real
// secrets file and the key-file credential store, whose vault key a test
// deletes to simulate a lost vault.
#include "secrets/vault_marker.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "db/db_test_util.h"
#include "db/pool.h"
#include "db/settings.h"
#include "secrets/credential_store.h"
#include "secrets/store.h"
#include "support/harness.h"

namespace tvl::commands::vault_reset {
namespace {

namespace fs = std::filesystem;
using db::test::LogCapture;

// The database pool lives for the whole test, while each start() replaces the store. store_ is
// null until the first start().
class VaultMarker : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(home_.path() / "data" / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = std::move(pool).value();
  }
  // One start: a new store over the same files, then the check.
  void start(bool cloud, bool phones) {
    // The new store is open before the assignment below destroys the one from the last start.
    auto s = secrets::SecretStore::open(home_.path() / "data", secrets::key_file_store(home_.path() / "config"));
    ASSERT_TRUE(s.ok()) << s.error().full();
    store_ = std::move(s).value();
    // Taken after the open, so log() returns only what was logged from the check onwards.
    mark_ = LogCapture::get().mark();
    check_vault_marker(*pool_, *store_, cloud, phones);
  }
  // The store already open is left alone; the loss shows at the next start(), which makes a new
  // key and can no longer open "vault/marker".
  void lose_vault_key() {
    ASSERT_TRUE(secrets::key_file_store(home_.path() / "config")->remove(secrets::kVaultKeyAccount).ok());
  }
  std::optional<std::string> setting(const char* key) {
    return pool_->read([&](db::Connection& c) { return db::read_setting(c, key); }).value();
  }
  // The setting must exist, since the optional is used without a test.
  Json setting_json(const char* key) { return parse_json(*setting(key)).value(); }
  // Keeps the password_present column and the stored secret in step, as they are before a loss.
  // With a password it needs a store, so start() has to come first.
  void add_destination(int id, const char* name, int sort, bool password) {
    ASSERT_TRUE(pool_
                    ->write([&](db::Connection& c) {
                      return c.execute(
                          "INSERT INTO ftp_destinations (id, name, host, sort_index, password_present) "
                          "VALUES (?1, ?2, 'h', ?3, ?4)",
                          {id, name, sort, password});
                    })
                    .ok());
    if (password) {
      ASSERT_TRUE(store_->set(secrets::ftp_key(id), "pw").ok());
    }
  }
  std::int64_t password_present(int id) {
    return pool_->read([&](db::Connection& c) {
      return db::test::int_of(c, "SELECT password_present FROM ftp_destinations WHERE id = ?1", {id});
    });
  }
  std::string log() const { return LogCapture::get().since(mark_); }

  tvl::test::TempDir home_;
  std::shared_ptr<db::DbPool> pool_;
  std::unique_ptr<secrets::SecretStore> store_;
  std::size_t mark_ = 0;
};

TEST_F(VaultMarker, AFreshInstallStoresTheSameMarkerInBothPlaces) {
  start(false, false);
  Json marker = setting_json("vault_marker");
  // Seven characters, up to the opening quote of the id; this pins "id" as the first member.
  EXPECT_EQ(marker.dump().substr(0, 7), R"({"id":")");
  // The id is in the database in plain form and in the store sealed by the vault key. A lost key
  // therefore takes away one copy and leaves the other to compare with.
  EXPECT_EQ(marker["id"].get<std::string>(), store_->get("vault/marker"));
  EXPECT_EQ(marker["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(marker["cloud"], false);
  EXPECT_EQ(marker["phones"], false);
  EXPECT_EQ(setting("vault_reset_notice"), std::nullopt);
}

TEST_F(VaultMarker, LaterStartsRecordTheCurrentFlagsUnderTheSameId) {
  start(false, false);
  std::string id = setting_json("vault_marker")["id"];
  start(true, true);
  Json marker = setting_json("vault_marker");
  // Both copies were still readable, so only the flags were brought up to date.
  EXPECT_EQ(marker["id"], id);
  EXPECT_EQ(marker["cloud"], true);
  EXPECT_EQ(marker["phones"], true);
  EXPECT_EQ(setting("vault_reset_notice"), std::nullopt);
}

TEST_F(VaultMarker, ALostVaultClearsStaleFlagsAndLeavesANotice) {
  // Records both flags as true. The notice below depends on these saved flags and not only on
  // those passed to the later start.
  start(true, true);
  add_destination(3, "Agency", 0, true);
  add_destination(5, "Paper", 1, false);
  add_destination(6, "Wire", 2, true);
  std::string old_id = setting_json("vault_marker")["id"];
  lose_vault_key();
  // The cloud session is gone with the vault; the companion server is still on.
  start(false, true);
  Json notice = setting_json("vault_reset_notice");
  EXPECT_EQ(notice["phones"], true);
  // True although this start passed false: the saved marker says that there was a sign-in to lose.
  EXPECT_EQ(notice["cloud"], true);
  // "Paper" had no password, so it lost none and is not listed.
  EXPECT_EQ(notice["ftp"], Json::parse(R"(["Agency","Wire"])"));
  std::string at = notice["detected_at"];
  EXPECT_EQ(at.substr(at.size() - 6), "+00:00");
  // All three columns read 0 now; that of 5 was 0 already.
  EXPECT_EQ(password_present(3), 0);
  EXPECT_EQ(password_present(5), 0);
  EXPECT_EQ(password_present(6), 0);
  Json marker = setting_json("vault_marker");
  EXPECT_NE(marker["id"], old_id);
  EXPECT_EQ(marker["id"].get<std::string>(), store_->get("vault/marker"));
  // The new marker takes the flags of this start, false and true, not those that went into the
  // notice.
  EXPECT_EQ(marker["cloud"], false);
  EXPECT_EQ(marker["phones"], true);
  EXPECT_NE(log().find("saved logins unreadable on this computer (new computer, or Secret Service or key file reset): "
                       "phones re-pair true, "
                       "Cloud sign-in true, FTP passwords lost for 2 destination(s)"),
            std::string::npos)
      << log();
}

// The key is really lost here, but both saved flags are false and the one destination has no
// password, so there is nothing to tell the user.
TEST_F(VaultMarker, ALossThatAffectsNothingStartsANewMarkerQuietly) {
  start(false, false);
  add_destination(4, "Plain", 0, false);
  lose_vault_key();
  start(false, false);
  EXPECT_EQ(setting("vault_reset_notice"), std::nullopt);
  EXPECT_EQ(log().find("saved logins"), std::string::npos);
  EXPECT_EQ(setting_json("vault_marker")["id"].get<std::string>(), store_->get("vault/marker"));
}

TEST_F(VaultMarker, AnUnreadableDatabaseMarkerCountsAsNone) {
  // Not JSON, no id, and a "cloud" that is no boolean. The last two mention cloud, so a lenient
  // reader might take them for a real marker and report a loss.
  const char* values[] = {"not json", R"({"cloud":true})", R"({"id":"x","cloud":"yes"})"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(pool_->write([&](db::Connection& c) { return db::upsert_setting(c, "vault_marker", v); }).ok());
    // On the first pass no start has run yet, so there is no key to remove, and that must succeed
    // too.
    lose_vault_key();
    start(false, true);
    EXPECT_EQ(setting("vault_reset_notice"), std::nullopt);
    // The bad value is replaced by a proper marker with the flags of this start.
    EXPECT_EQ(setting_json("vault_marker")["phones"], true);
  }
}

TEST_F(VaultMarker, AFailureIsLoggedAndEndsTheCheck) {
  start(false, false);
  lose_vault_key();
  // The check lists the destinations after a loss, so without the table it fails part of the way
  // through.
  ASSERT_TRUE(pool_->write([](db::Connection& c) { return c.exec_batch("DROP TABLE ftp_destinations"); }).ok());
  start(true, false);
  // The check hands no error back to start(); the log line is the only report of it.
  EXPECT_NE(log().find("saved-logins check skipped: listing destinations: no such table: ftp_destinations"),
            std::string::npos)
      << log();
  // The new secret marker stays; the next start repairs the database marker.
  EXPECT_TRUE(store_->get("vault/marker").has_value());
}

TEST(Rfc3339, UsesTheFewestFractionDigitsThatHoldTheTime) {
  struct Case {
    std::int64_t nanos;
    const char* text;
  };
  // The fraction has 0, 3, 6 or 9 digits: 500,000,000 ns fits in three as .500, 250,000 ns needs
  // six as .000250, and 1 ns needs all nine. Zeros that fill a group of three stay.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1'700'000'000'000'000'000, "2023-11-14T22:13:20+00:00"},
      {1'700'000'000'500'000'000, "2023-11-14T22:13:20.500+00:00"},
      {1'700'000'000'000'250'000, "2023-11-14T22:13:20.000250+00:00"},
      {1'700'000'000'000'000'001, "2023-11-14T22:13:20.000000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.nanos), c.text);
}

}  // namespace
}  // namespace tvl::commands::vault_reset
