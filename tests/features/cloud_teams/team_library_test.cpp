// Team library sharing and team assets through the real dispatcher: the
// request license_team_sync sends to the fake hosted function, its error
// texts, bundle entries whose key is no UUID left out, and the asset files
// (names kept inside team-assets, reads limited to shared images).
#include <gtest/gtest.h>

#include <fstream>

#include "cloud/fake_service.h"
#include "db/pool.h"
#include "features/cloud_teams/commands.h"
#include "secrets/store.h"
#include "support/harness.h"
#include "support/secrets_fixture.h"

namespace tvl::features::cloud_teams {
namespace {

namespace fs = std::filesystem;

// A well-formed UUID, so a call that uses it is never refused for its key.
constexpr const char* kKey = "0f8fad5b-d9cb-469f-a165-70867728950e";

using test::ensure_secrets;

// The members are destroyed in reverse order: the service and the harness first, then the pool,
// and only then the directory that holds the database file. Keep pool_ declared after dir_, so
// that this reference to the database is gone before its folder.
class TeamLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_secrets();
    // Set again before every test, because one test removes it. Its value is what the requests
    // carry as license_key.
    ASSERT_TRUE(secrets::set(kTeamCredentialKey, "team-secret").ok());
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    // The commands share this pool with the test, so a row the test writes through pool_ is seen
    // by the next command.
    harness_.state().manage(pool_);
  }
  void reply(int status, const Json& body) {
    Json entry = {{"method", "POST"}, {"path", std::string(kTeamSyncPath)}, {"status", status}};
    // A text is sent as the raw body and anything else as JSON. That is how a test can answer with
    // HTML or with nothing; note that "{}" passed as a C string takes the raw path too.
    if (body.is_string()) {
      entry["body"] = body;
    } else {
      entry["json"] = body;
    }
    service_.script(entry);
  }
  // Gives the body of the latest request, or null when none was sent, so it must be read before
  // the next call.
  Json last_body() {
    auto r = service_.requests("POST", std::string(kTeamSyncPath));
    return r.empty() ? Json() : r.back()["body"];
  }
  test::Answer call(const std::string& cmd, Json args) { return harness_.invoke(cmd, std::move(args)); }

  test::ScopedHome home_;
  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  test::CommandHarness harness_;
  ::tvl::cloud::test::FakeService service_;
};

TEST_F(TeamLibrary, RequestsCarryTheCredentialAndNullsForWhatIsMissing) {
  reply(200, {{"config_version", 3}, {"items", Json::array()}, {"removed", Json::array()}});
  auto a = call("license_team_sync", {{"action", "bundle"}});
  ASSERT_TRUE(a.ok) << a.error();
  // The command answers with the reply as a text, which has to be parsed before its members can be
  // compared.
  EXPECT_EQ(parse_json(a.value.get<std::string>()).value()["config_version"], 3);
  EXPECT_EQ(last_body(), (Json{{"action", "bundle"},
                               {"item_key", nullptr},
                               {"item_type", nullptr},
                               {"license_key", "team-secret"},
                               {"name", nullptr},
                               {"payload", nullptr}}));

  // A stored FTP password replaces the payload's; an array payload is sent as it is.
  ASSERT_TRUE(secrets::set(secrets::ftp_key(4), "ftp-pass").ok());
  // The number 4 in attachFtpPasswordFor selects the password stored under ftp_key(4) just above.
  // The payload is given as a text but arrives at the service as JSON, with "v" untouched and only
  // the password exchanged.
  reply(200, {{"version", 1}, {"config_version", 4}});
  a = call("license_team_sync", {{"action", "publish"},
                                 {"itemType", "destination"},
                                 {"itemKey", kKey},
                                 {"name", "Desk"},
                                 {"payload", R"({"v":1,"password":"old"})"},
                                 {"attachFtpPasswordFor", 4}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(last_body()["payload"], (Json{{"v", 1}, {"password", "ftp-pass"}}));
  reply(200, "{}");
  ASSERT_TRUE(call("license_team_sync",
                   {{"action", "publish"}, {"itemKey", kKey}, {"payload", "[1]"}, {"attachFtpPasswordFor", 4}})
                  .ok);
  EXPECT_EQ(last_body()["payload"], Json::array({1}));
  reply(200, "");
  a = call("license_team_sync", {{"action", "bundle"}});
  EXPECT_EQ(a.value, "") << "an empty body answers an empty text";
}

TEST_F(TeamLibrary, FailuresAnswerTheirTexts) {
  // What follows the colon comes from the JSON parser, so only the beginning is compared: rfind
  // with position 0 can match nowhere but at the start.
  EXPECT_EQ(call("license_team_sync", {{"action", "publish"}, {"itemKey", kKey}, {"payload", "{nope"}})
                .error()
                .rfind("Bad payload JSON: ", 0),
            0u);
  // The payload is valid here, so the key alone causes the refusal.
  EXPECT_EQ(call("license_team_sync", {{"action", "publish"}, {"itemKey", "__proto__"}, {"payload", "{}"}}).error(),
            "Bad item key: team items are keyed by UUID");
  // An error text in a JSON reply is shown as it is. The HTML reply further down holds none, so
  // the message is built from the status instead.
  reply(401, {{"error", "License key not recognised"}});
  EXPECT_EQ(call("license_team_sync", {{"action", "bundle"}}).error(), "License key not recognised");
  reply(500, "<html>oops</html>");
  EXPECT_EQ(call("license_team_sync", {{"action", "bundle"}}).error(), "Team sync failed (500 Internal Server Error)");
  EXPECT_EQ(service_.requests("POST", std::string(kTeamSyncPath)).size(), 2u) << "refused input sends nothing";
  // This comes last because every call after it stops at the missing credential.
  ASSERT_TRUE(secrets::remove(kTeamCredentialKey).ok());
  EXPECT_EQ(call("license_team_sync", {{"action", "bundle"}}).error(),
            "No team sharing key is stored on this machine.");
}

TEST_F(TeamLibrary, BundleEntriesWithoutAUuidKeyAreLeftOut) {
  const Json item = {{"item_key", kKey}, {"item_type", "roster"}, {"version", 1}, {"locked", false}, {"payload", {}}};
  // A copy that differs from the good item only in its key, so nothing else can explain why it is
  // left out. The removed list is filtered by the same rule.
  Json proto = item;
  proto["item_key"] = "__proto__";
  reply(200, {{"config_version", 5},
              {"items", Json::array({proto, item})},
              {"removed", Json::array({{{"item_key", "constructor"}}, {{"item_key", kKey}}})}});
  auto a = call("license_team_sync", {{"action", "bundle"}});
  ASSERT_TRUE(a.ok) << a.error();
  const Json bundle = parse_json(a.value.get<std::string>()).value();
  EXPECT_EQ(bundle["items"], Json::array({item}));
  EXPECT_EQ(bundle["removed"], Json::array({{{"item_key", kKey}}}));
}

TEST_F(TeamLibrary, AssetsStayInTheirFolderAndOnlySharedImagesAreRead) {
  // The slash is replaced first, which turns "../secret" into ".._secret"; that name is refused
  // for its leading dot. In the next call the name begins with "x", so the same dots are harmless
  // and the file is written.
  EXPECT_EQ(call("team_asset_write", {{"fileName", "../secret"}, {"dataB64", "aGVsbG8="}}).error(), "Bad asset name")
      << "the dots stay, so the name begins with one";
  auto a = call("team_asset_write", {{"fileName", "x/../../secret"}, {"dataB64", "aGVsbG8="}});
  ASSERT_TRUE(a.ok) << a.error();
  const fs::path written = a.value.get<std::string>();
  EXPECT_EQ(written.filename(), "x_.._.._secret") << "every slash becomes '_'";
  EXPECT_EQ(written.parent_path().filename(), "team-assets");
  EXPECT_EQ(test::read_file(written), "hello");
  // The replacement works on characters and not on bytes: each accented letter is two bytes in
  // UTF-8 but becomes a single "_". Empty data is valid and makes an empty file.
  a = call("team_asset_write", {{"fileName", "\xC3\xA9t\xC3\xA9.png"}, {"dataB64", ""}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(fs::path(a.value.get<std::string>()).filename(), "_t_.png");
  ASSERT_TRUE(call("team_asset_write", {{"fileName", "_t_.png"}, {"dataB64", "Yg=="}}).ok);
  EXPECT_EQ(test::read_file(a.value.get<std::string>()), "b") << "the second write replaces the first";
  for (const char* name : {"", ".hidden"}) {
    EXPECT_EQ(call("team_asset_write", {{"fileName", name}, {"dataB64", ""}}).error(), "Bad asset name") << name;
  }
  // The first text lacks its closing "=", the second has a character outside the base64 alphabet.
  for (const char* data : {"aGVsbG8", "aGVs*G8="}) {
    EXPECT_EQ(call("team_asset_write", {{"fileName", "x"}, {"dataB64", data}}).error().rfind("Bad asset data: ", 0), 0u)
        << data;
  }

  a = call("team_asset_read_b64", {{"path", written.string()}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value, "aGVsbG8=");

  // Any other file is refused, unless it is a watermark preset's image.
  const fs::path image = dir_.path() / "mark.png";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // command reads it.
  std::ofstream(image) << "png";
  // The same path is accepted further down once a preset names it, so the row in watermark_presets
  // makes the difference and not the file.
  EXPECT_NE(call("team_asset_read_b64", {{"path", image.string()}}).error().find("can be shared"), std::string::npos);
  EXPECT_NE(call("team_asset_read_b64", {{"path", (dir_.path() / "tarnsvale-local.db").string()}})
                .error()
                .find("can be shared"),
            std::string::npos);
  pool_->write([&](db::Connection& c) {
    // ASSERT leaves only the lambda, which must therefore return nothing; the test itself goes on.
    ASSERT_TRUE(
        c.execute("INSERT INTO watermark_presets (name, image_path) VALUES ('Mark', ?1)", {image.string()}).ok());
  });
  a = call("team_asset_read_b64", {{"path", image.string()}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value, "cG5n");

  // The size limit, and a folder that passes it but cannot be read.
  const fs::path big = written.parent_path() / "big.png";
  // One byte over the limit is refused and exactly the limit is accepted. The file lies in
  // team-assets, so its place is no reason to refuse it.
  std::ofstream(big, std::ios::binary) << std::string(kMaxAssetBytes + 1, 'x');
  EXPECT_EQ(call("team_asset_read_b64", {{"path", big.string()}}).error(),
            "Watermark image is over 5 MB \u2014 too large to share");
  std::ofstream(big, std::ios::binary | std::ios::trunc) << std::string(kMaxAssetBytes, 'x');
  EXPECT_TRUE(call("team_asset_read_b64", {{"path", big.string()}}).ok);
  fs::create_directory(written.parent_path() / "folder");
  EXPECT_EQ(call("team_asset_read_b64", {{"path", (written.parent_path() / "folder").string()}})
                .error()
                .rfind("read asset: ", 0),
            0u);
}

}  // namespace
}  // namespace tvl::features::cloud_teams
