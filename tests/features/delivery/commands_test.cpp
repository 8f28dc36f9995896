// The delivery commands through the real dispatcher on a real database:
// destinations and their normalisation, deletion in one transaction,
// watermark presets, sequence reservations, passwords in the secrets store,
// and the connection test against scripted servers and loopback vsftpd
// (FTPS) and sshd (SFTP).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "db/pool.h"
#include "features/delivery/destination_check.h"
#include "ftp/fake_servers.h"
#include "ftp/fixtures.h"
#include "secrets/store.h"
#include "support/harness.h"
#include "support/secrets_fixture.h"

namespace tvl::features::delivery {
namespace {

namespace fs = std::filesystem;
using ftp::test::FakeFtpScript;
using ftp::test::FakeFtpServer;

using tvl::test::ensure_secrets;

// An input and the members it must read back with.
struct StoredCase {
  // The label names the case in a failure. The members of stored are compared one by one, so a
  // case lists only what it is about and other members may hold anything.
  const char* label;
  Json input;
  Json stored;
};

// Runs commands on a fresh database, with the network settings replaced by ones that stay on this
// machine. call() is for commands that may be refused, ok() for those that must succeed, and
// exec() and count() go round the commands to set up or inspect rows.
class DeliveryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_secrets();
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    harness_.state().manage(pool_);
    auto network = std::make_shared<DeliveryNetwork>();
    // Short limits keep a scripted server that falls silent from stalling the run. The connect
    // failure test shortens the read limit further.
    network->ftp_timeouts.connect = std::chrono::milliseconds(3000);
    network->ftp_timeouts.read = std::chrono::milliseconds(3000);
    network->ftp_timeouts.reply = std::chrono::milliseconds(3000);
    network->ftp_timeouts.transfer = std::chrono::milliseconds(3000);
    // Host keys go to a store in memory that belongs to the fixture, so each test starts with no
    // known hosts and can look up afterwards what was recorded.
    network->known_hosts = &known_hosts_;
    // The probe decides whether a failed connection is put down to the internet. Pointing it at a
    // local server lets a test choose the answer.
    network->probe.url = probe_.url("/probe");
    network->probe.timeout_ms = 2000;
    harness_.state().manage(network);
    network_ = network;
  }

  test::Answer call(const std::string& cmd, Json args = Json::object()) { return harness_.invoke(cmd, args); }
  // Returns the value even after a failure, because a fatal assertion is not possible in a
  // function with a result. The command name in the message shows which call went wrong.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.error();
    return a.value;
  }
  std::int64_t create(Json input) { return ok("ftp_destinations_create", {{"input", input}}).get<std::int64_t>(); }
  Json get(std::int64_t id) { return ok("ftp_destinations_get", {{"id", id}}); }
  // Takes several statements at once. A failure here ends this helper only, and the calling test
  // goes on with the failure recorded.
  void exec(const std::string& sql) {
    auto st = pool_->write([&](db::Connection& c) { return c.exec_batch(sql); });
    ASSERT_TRUE(st.ok()) << st.error().full();
  }
  // Reads one integer, so it serves for values such as next_seq as well as for counts. A failed
  // query, no row and a null all give -1, which no test expects.
  std::int64_t count(const std::string& sql) {
    auto r = pool_->write([&](db::Connection& c) { return c.query_row(sql); });
    return r.ok() && r->has_value() ? (*r)->int_at(0).value_or(-1) : -1;
  }

  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  test::CommandHarness harness_;
  ftp::MemoryKnownHosts known_hosts_;
  ftp::test::FakeHttpServer probe_{
      {{"/probe", {ftp::test::FakeHttpServer::response(200, "<html><title>Success</title></html>")}}}};
  // Also held by the harness's state; tests change its probe and time-outs.
  std::shared_ptr<DeliveryNetwork> network_;
};

TEST_F(DeliveryCommands, CreateWithNameAndHostStoresTheDefaults) {
  const auto id = create({{"name", "Wire"}, {"host", "ftp.example"}});
  Json d = get(id);
  // The two times differ from run to run, so they are checked for their type and then removed
  // before the exact comparison.
  for (const char* k : {"created_at", "updated_at"}) {
    EXPECT_TRUE(d[k].is_string());
    d.erase(k);
  }
  // The whole object is compared, so a field added to the reply has to be added here too. A
  // destination that was never tested has last_test_ok false, and only the null last_tested_at
  // tells it from one that failed.
  const Json expected = Json::parse(
      R"({"id":)" + std::to_string(id) +
      R"(,"name":"Wire","host":"ftp.example","port":21,"username":"","remote_path":"/","max_long_edge":0,)"
      R"("dont_enlarge":true,"jpeg_quality":85,"max_file_size_kb":0,"embed_metadata":true,"secure":false,)"
      R"("transport":"ftp","password_present":false,"last_tested_at":null,"last_test_ok":false,"last_test_error":null,)"
      R"("sort_index":0,"watermark_preset_id":null,"sharpen":"off","filename_pattern":"","watch_folder":"",)"
      R"("filename_seq_start":1,"filename_seq_mode":"manual","local_copy_dir":"","local_copy_dated":true,)"
      R"("parallel_uploads":4,"upload_in_place":false})");
  EXPECT_EQ(d, expected);
}

TEST_F(DeliveryCommands, InputsAreNormalisedNotRefused) {
  // Numbers are pulled into range where a range is kept: 0 uploads become 1, 12 become 8, and a
  // start of -5 becomes 0. Port 70000 and quality 150 are stored as sent. Transport and sharpen
  // ignore case and fall back to ftp and off, while the sequence mode is trimmed but must match
  // "continue" in small letters. The secure flag follows the transport, except that plain ftp with
  // secure turns into ftps.
  const StoredCase cases[] = {
      {"trimmed texts, remote path as sent",
       {{"name", "  Wire \t"}, {"host", " h "}, {"username", " u "}, {"remote_path", " /in/ "}},
       {{"name", "Wire"}, {"host", "h"}, {"username", "u"}, {"remote_path", " /in/ "}}},
      {"sftp in capitals is never secure",
       {{"transport", "SFTP"}, {"secure", true}},
       {{"transport", "sftp"}, {"secure", false}}},
      {"ftps in mixed case", {{"transport", " FtPs "}}, {{"transport", "ftps"}, {"secure", true}}},
      {"ftp with secure is ftps", {{"transport", "ftp"}, {"secure", true}}, {{"transport", "ftps"}, {"secure", true}}},
      {"another word without secure", {{"transport", "gopher"}}, {{"transport", "ftp"}, {"secure", false}}},
      {"sharpen in capitals", {{"sharpen", "HIGH"}}, {{"sharpen", "high"}}},
      {"sharpen of no level", {{"sharpen", "extreme"}}, {{"sharpen", "off"}}},
      {"blank sharpen", {{"sharpen", "  "}}, {{"sharpen", "off"}}},
      {"continue with spaces", {{"filename_seq_mode", " continue "}}, {{"filename_seq_mode", "continue"}}},
      {"Continue capitalised", {{"filename_seq_mode", "Continue"}}, {{"filename_seq_mode", "manual"}}},
      {"continue and more", {{"filename_seq_mode", "continue now"}}, {{"filename_seq_mode", "manual"}}},
      {"negative start", {{"filename_seq_start", -5}}, {{"filename_seq_start", 0}}},
      {"start 7", {{"filename_seq_start", 7}}, {{"filename_seq_start", 7}}},
      {"no uploads", {{"parallel_uploads", 0}}, {{"parallel_uploads", 1}}},
      {"too many uploads", {{"parallel_uploads", 12}}, {{"parallel_uploads", 8}}},
      {"five uploads", {{"parallel_uploads", 5}}, {{"parallel_uploads", 5}}},
      {"out-of-range port kept", {{"port", 70000}, {"jpeg_quality", 150}}, {{"port", 70000}, {"jpeg_quality", 150}}},
      {"trimmed folders",
       {{"local_copy_dir", " /copies "}, {"watch_folder", " /watch "}},
       {{"local_copy_dir", "/copies"}, {"watch_folder", "/watch"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The required name and host are filled in first and the case is laid over them, so a case
    // that brings its own name or host wins.
    Json input = {{"name", "n"}, {"host", "h"}};
    input.update(c.input);
    const Json d = get(create(input));
    for (const auto& [k, v] : c.stored.items()) EXPECT_EQ(d[k], v) << k;
  }
}

TEST_F(DeliveryCommands, UpdateKeepsWhatItIsNotGivenAndClearsTheWatermark) {
  // The preset must really exist, since the destination refers to it by a foreign key.
  const auto preset = ok("watermark_presets_create", {{"input", {{"name", "Logo"}, {"image_path", "/logo.png"}}}});
  const auto id = create({{"name", "n"},
                          {"host", "h"},
                          {"local_copy_dir", "/copies"},
                          {"local_copy_dated", false},
                          {"parallel_uploads", 6},
                          {"watermark_preset_id", preset}});
  // Leaves out local_copy_dir, parallel_uploads and watermark_preset_id, and sends
  // local_copy_dated as null. The first two keep their stored values and so does the null one, but
  // a missing preset id is taken as none.
  Json update = {{"id", id},
                 {"name", "n2"},
                 {"host", "h2"},
                 {"port", 2121},
                 {"username", "u"},
                 {"remote_path", "/"},
                 {"max_long_edge", 1000},
                 {"jpeg_quality", 90},
                 {"embed_metadata", false},
                 {"sort_index", 3},
                 {"local_copy_dated", nullptr}};
  ok("ftp_destinations_update", {{"input", update}});
  Json d = get(id);
  EXPECT_EQ(d["name"], "n2");
  EXPECT_EQ(d["port"], 2121);
  EXPECT_EQ(d["local_copy_dir"], "/copies");
  EXPECT_EQ(d["local_copy_dated"], false);
  EXPECT_EQ(d["parallel_uploads"], 6);
  EXPECT_EQ(d["watermark_preset_id"], Json(nullptr));

  // An empty text is a value and not an omission, so it clears the folder that the previous update
  // kept.
  update["local_copy_dir"] = "";
  ok("ftp_destinations_update", {{"input", update}});
  EXPECT_EQ(get(id)["local_copy_dir"], "");

  update["id"] = 9999;
  // Updating an id without a row succeeds and does nothing; in particular it does not create the
  // row.
  EXPECT_EQ(ok("ftp_destinations_update", {{"input", update}}), Json(nullptr));
  EXPECT_EQ(get(9999), Json(nullptr));
  // Unlike create, which falls back to 85, an update requires the quality. The real id is put back
  // so that the missing field is the only thing wrong.
  update.erase("jpeg_quality");
  update["id"] = id;
  EXPECT_EQ(call("ftp_destinations_update", {{"input", update}}).error(),
            "invalid args `input` for command `ftp_destinations_update`: missing field `jpeg_quality`");
}

TEST_F(DeliveryCommands, BadInputsAndMissingPresetsAreRefused) {
  EXPECT_NE(call("ftp_destinations_create").error().find("command ftp_destinations_create missing required key input"),
            std::string::npos);
  // With a text where an object belongs, the message names the type that was expected.
  EXPECT_NE(call("ftp_destinations_create", {{"input", "x"}}).error().find("struct NewFtpDestination"),
            std::string::npos);
  // A null port is treated like a missing one, whereas a fraction is refused and not rounded.
  EXPECT_EQ(call("ftp_destinations_create", {{"input", {{"name", "n"}, {"host", "h"}, {"port", nullptr}}}}).ok, true);
  EXPECT_FALSE(call("ftp_destinations_create", {{"input", {{"name", "n"}, {"host", "h"}, {"port", 2.5}}}}).ok);
  // Sent as raw text because a Json object cannot hold the same key twice, so the repeat would be
  // lost before it reached the command.
  auto dup = harness_.invoke_text("ftp_destinations_create", R"({"input":{"name":"a","name":"b","host":"h"}})");
  EXPECT_FALSE(dup.ok);
  // The accepted null port above has already stored a row, so the count is compared with this one
  // and not with zero.
  const auto before = count("SELECT COUNT(*) FROM ftp_destinations");
  auto fk = call("ftp_destinations_create", {{"input", {{"name", "n"}, {"host", "h"}, {"watermark_preset_id", 77}}}});
  EXPECT_NE(fk.error().find("FOREIGN KEY constraint failed"), std::string::npos) << fk.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_destinations"), before);
}

TEST_F(DeliveryCommands, ListsBySortIndexThenNameInByteOrder) {
  create({{"name", "apple"}, {"host", "h"}, {"sort_index", 1}});
  create({{"name", "Banana"}, {"host", "h"}, {"sort_index", 1}});
  create({{"name", "zeta"}, {"host", "h"}, {"sort_index", 0}});
  std::vector<std::string> names;
  for (const auto& d : ok("ftp_destinations_list")) names.push_back(d["name"]);
  // The sort index comes first, which puts zeta ahead. The tie at 1 is settled by bytes, where
  // capital B (0x42) sorts before small a (0x61).
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "Banana", "apple"}));
}

TEST_F(DeliveryCommands, DeleteRemovesCountersKeepsSendsAndClearsThePassword) {
  const auto id = create({{"name", "Wire"}, {"host", "ftp.example"}, {"filename_pattern", "{seq}"}});
  ok("ftp_destinations_set_password", {{"id", id}, {"password", "s3cret"}});
  // Writes a counter row for each of the two folders, so the count of zero after the delete means
  // something was removed.
  ok("ftp_reserve_seq", {{"destinationId", id}, {"remoteDirs", {"/a", "/b"}}, {"count", 3}});
  exec("INSERT INTO ftp_sends (destination_id, destination_name, destination_host) VALUES (" + std::to_string(id) +
       ", 'Wire', 'ftp.example')");
  ok("ftp_destinations_delete", {{"id", id}});
  EXPECT_EQ(get(id), Json(nullptr));
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_folder_seq"), 0);
  // A send carries its own copy of the destination's name and host. The delete only nulls its
  // destination_id, so the history stays readable.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_sends WHERE destination_id IS NULL AND destination_name = 'Wire'"), 1);
  EXPECT_FALSE(secrets::ftp_password(id).has_value());
  // Deleting an id that has no row is a success, so repeating a delete does no harm.
  EXPECT_EQ(ok("ftp_destinations_delete", {{"id", 424242}}), Json(nullptr));
}

TEST_F(DeliveryCommands, AFailedDeleteKeepsTheRowAndItsPassword) {
  const auto id = create({{"name", "Wire"}, {"host", "h"}});
  ok("ftp_destinations_set_password", {{"id", id}, {"password", "keep-me"}});
  // A trigger stands for a failing statement inside the delete.
  exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON ftp_destinations BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // A counter for the delete to remove before it fails. Finding it afterwards shows that both
  // steps are in one transaction.
  exec("INSERT INTO ftp_folder_seq (destination_id, remote_dir, next_seq) VALUES (" + std::to_string(id) + ", '/', 5)");
  // The trigger is a TEMP one and SQLite keeps those per connection, so this works only while
  // exec() and the delete command write through the same connection. The trigger's text comes back
  // as the command's error.
  EXPECT_EQ(call("ftp_destinations_delete", {{"id", id}}).error(), "refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_folder_seq"), 1);  // rolled back with the rest
  // The password is not part of the database transaction and cannot be rolled back, so it may be
  // cleared only once the delete has gone through.
  EXPECT_EQ(get(id)["password_present"], true);
  EXPECT_EQ(secrets::ftp_password(id), "keep-me");
}

TEST_F(DeliveryCommands, PasswordsLiveInTheSecretsStore) {
  const auto id = create({{"name", "Wire"}, {"host", "h"}});
  EXPECT_EQ(call("ftp_destinations_set_password", {{"id", id}, {"password", ""}}).error(), "password is empty");
  EXPECT_EQ(get(id)["password_present"], false);
  // Passwords are not trimmed, unlike names and hosts: a single space is accepted and must come
  // back as it was given.
  ok("ftp_destinations_set_password", {{"id", id}, {"password", " "}});
  EXPECT_EQ(get(id)["password_present"], true);
  EXPECT_EQ(secrets::ftp_password(id), " ");
  // Name, host and user name contain no space of their own here, so a space in any of them would
  // be the password written to the wrong place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_destinations WHERE instr(host || name || username, ' ') > 0"), 0);
  ok("ftp_destinations_clear_password", {{"id", id}});
  EXPECT_EQ(get(id)["password_present"], false);
  EXPECT_FALSE(secrets::ftp_password(id).has_value());
  // Clearing a password that is already gone succeeds.
  ok("ftp_destinations_clear_password", {{"id", id}});

  EXPECT_EQ(call("ftp_destinations_set_password", {{"id", 9876}, {"password", "orphan"}}).error(),
            "destination 9876 not found");
  // The row is looked up before anything is stored, so no password is left under an id that a
  // later destination could be given.
  EXPECT_FALSE(secrets::ftp_password(9876).has_value());
}

TEST_F(DeliveryCommands, ReservesRunsOfSequenceNumbers) {
  // The start, mode and folder counter describe the state before the call, and dirs, count and
  // restart are its arguments. An empty folder_counter means the folder has no row yet, and an
  // empty restart means the argument is not sent.
  struct Case {
    const char* label;
    std::int64_t start;
    const char* mode;
    std::optional<std::int64_t> folder_counter;
    std::vector<std::string> dirs;
    std::int64_t count;
    std::optional<std::int64_t> restart;
    // The number the command returns, then the folder's next_seq and the destination's
    // filename_seq_start once it is done.
    std::int64_t first, folder_after, start_after;
  };
  // Without a restart the run begins at the larger of the start and the folder counter. A start of
  // 1 with a counter of 37 gives 37 to 41 for five files and leaves 42, while a start of 100 gives
  // 100 and leaves 105. A restart overrides both. Negative values count as 0, so restart -7 with
  // count -3 returns 0 and leaves 0.
  const Case cases[] = {
      {"manual continues the folder", 1, "manual", 37, {"/photos"}, 5, {}, 37, 42, 1},
      {"manual start above the folder", 100, "manual", 37, {"/photos"}, 5, {}, 100, 105, 100},
      {"continue on a new folder", 50, "continue", {}, {"/photos"}, 3, {}, 50, 53, 53},
      {"restart at 1", 1, "manual", 42, {"/photos"}, 2, 1, 1, 3, 1},
      {"negative restart and count", 1, "manual", 42, {"/photos"}, -3, -7, 0, 0, 1},
      {"Continue is manual", 5, "Continue", {}, {"/photos"}, 2, {}, 5, 7, 5},
      {"one key for spellings", 1, "manual", {}, {"/Photos/", "/photos", " /photos// "}, 4, {}, 1, 5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one database, so each has its own destination and the queries below filter
    // by its id.
    const auto id = create({{"name", "d"},
                            {"host", "h"},
                            {"filename_seq_start", c.start},
                            {"filename_seq_mode", c.mode == std::string("Continue") ? "manual" : c.mode}});
    // Create would turn "Continue" into "manual", so the odd spelling is written past it. It hits
    // earlier destinations as well, which are finished with by then.
    if (c.mode == std::string("Continue")) exec("UPDATE ftp_destinations SET filename_seq_mode = 'Continue'");
    if (c.folder_counter) {
      // The counter is stored under '/photos', and the command finds it only if it brings the
      // given folder to that same key.
      exec("INSERT INTO ftp_folder_seq (destination_id, remote_dir, next_seq) VALUES (" + std::to_string(id) +
           ", '/photos', " + std::to_string(*c.folder_counter) + ")");
    }
    Json args = {{"destinationId", id}, {"remoteDirs", c.dirs}, {"count", c.count}};
    if (c.restart) args["restartAt"] = *c.restart;
    EXPECT_EQ(ok("ftp_reserve_seq", args), c.first);
    // One row holds for the last case as well: "/Photos/", "/photos" and " /photos// " come to the
    // same key and must not count separately.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_folder_seq WHERE destination_id = " + std::to_string(id)), 1);
    EXPECT_EQ(count("SELECT next_seq FROM ftp_folder_seq WHERE destination_id = " + std::to_string(id)),
              c.folder_after);
    // Only the continue mode moves the destination's own start, from 50 to 53 for three files. In
    // manual mode it stays where the user put it.
    EXPECT_EQ(get(id)["filename_seq_start"], c.start_after);
  }
}

TEST_F(DeliveryCommands, ReservationEdgeCases) {
  const auto id = create({{"name", "d"}, {"host", "h"}, {"filename_seq_start", 50}, {"filename_seq_mode", "continue"}});
  // Without folders the run comes from the destination's start alone: 50 to 53 are taken, the
  // start moves to 54 and no folder row is written.
  EXPECT_EQ(ok("ftp_reserve_seq", {{"destinationId", id}, {"remoteDirs", Json::array()}, {"count", 4}}), 50);
  EXPECT_EQ(get(id)["filename_seq_start"], 54);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_folder_seq"), 0);
  // An empty path and any run of slashes all mean the root, so three spellings give a single row
  // for '/'.
  ok("ftp_reserve_seq", {{"destinationId", id}, {"remoteDirs", {"", "/", "///"}}, {"count", 1}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_folder_seq WHERE remote_dir = '/'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_folder_seq"), 1);
  EXPECT_EQ(call("ftp_reserve_seq", {{"destinationId", 999}, {"remoteDirs", {"/x"}}, {"count", 1}}).error(),
            "Query returned no rows");
  // The failed reservation must not leave a counter for a destination that does not exist.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_folder_seq WHERE remote_dir = '/x'"), 0);
}

TEST_F(DeliveryCommands, WatermarkPresetsAreNormalisedAndListedWithoutCase) {
  const fs::path logo = dir_.path() / "logo.png";
  // The temporary stream is closed at the end of this statement, so the file is on disk before a
  // command looks for it. Its content is no real picture, which shows that image_present does not
  // depend on decoding it.
  std::ofstream(logo) << "png";
  // Opacity is kept within 0 to 100, so 150 becomes 100 and -5 becomes 0. Scale is kept within 1
  // to 100, so 0 becomes 1 and 250 becomes 100. An anchor must match in case, and "TOP-LEFT" falls
  // back to bottom-right.
  const StoredCase cases[] = {
      {"trimmed name",
       {{"name", "  Alpha  "}, {"image_path", logo.string()}, {"position", "top-left"}},
       {{"name", "Alpha"}, {"position", "top-left"}, {"opacity", 80}, {"scale_pct", 20}, {"image_present", true}}},
      {"capital anchor",
       {{"name", "beta"}, {"image_path", "/missing.png"}, {"position", "TOP-LEFT"}, {"opacity", 150}, {"scale_pct", 0}},
       {{"position", "bottom-right"}, {"opacity", 100}, {"scale_pct", 1}, {"image_present", false}}},
      {"low values",
       {{"name", "alpha 2"}, {"image_path", (dir_.path() / "gone.png").string()}, {"opacity", -5}, {"scale_pct", 250}},
       {{"opacity", 0}, {"scale_pct", 100}, {"image_present", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto id = ok("watermark_presets_create", {{"input", c.input}});
    const Json p = ok("watermark_presets_get", {{"id", id}});
    for (const auto& [k, v] : c.stored.items()) EXPECT_EQ(p[k], v) << k;
  }
  std::vector<std::string> names;
  for (const auto& p : ok("watermark_presets_list")) names.push_back(p["name"]);
  // The presets were created as Alpha, beta, alpha 2, so the list is sorted by name and not by
  // age.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha 2", "beta"}));

  // Blank names and images are errors here, judged after trimming, because there is no sensible
  // default to fall back on.
  EXPECT_EQ(call("watermark_presets_create", {{"input", {{"name", "  "}, {"image_path", "/x"}}}}).error(),
            "name is empty");
  EXPECT_EQ(call("watermark_presets_create", {{"input", {{"name", "x"}, {"image_path", " "}}}}).error(),
            "pick a watermark image");
  EXPECT_NE(call("watermark_presets_create", {{"input", {{"name", "Alpha"}, {"image_path", "/x"}}}})
                .error()
                .find("UNIQUE constraint"),
            std::string::npos);
  // Names are unique by exact spelling: a second "Alpha" is refused above, while "ALPHA" is a
  // different name.
  EXPECT_TRUE(call("watermark_presets_create", {{"input", {{"name", "ALPHA"}, {"image_path", "/x"}}}}).ok);
  // A misspelt key is refused rather than read as absent, which would reset the scale to its default.
  EXPECT_EQ(call("watermark_presets_create", {{"input", {{"name", "Gamma"}, {"image_path", "/x"}, {"scalePct", 50}}}})
                .error(),
            "invalid args `input` for command `watermark_presets_create`: unknown field `scalePct`, expected one of "
            "`name`, `image_path`, `position`, `opacity`, `scale_pct`");
  EXPECT_EQ(ok("watermark_presets_update", {{"input", {{"id", 9999}, {"name", "z"}, {"image_path", "/z"}}}}),
            Json(nullptr));
  EXPECT_EQ(ok("watermark_presets_get", {{"id", 9999}}), Json(nullptr));
}

TEST_F(DeliveryCommands, DeletingAPresetFreesItsDestinations) {
  const auto preset = ok("watermark_presets_create", {{"input", {{"name", "Logo"}, {"image_path", "/l.png"}}}});
  const auto a = create({{"name", "b-dest"}, {"host", "h"}, {"watermark_preset_id", preset}});
  const auto b = create({{"name", "A-dest"}, {"host", "h"}, {"watermark_preset_id", preset}});
  // The destination created second comes first, so the names are sorted and not given in order of
  // creation.
  EXPECT_EQ(ok("watermark_presets_destinations_using", {{"id", preset}}), Json({"A-dest", "b-dest"}));
  // A preset in use can be deleted. Its destinations stay and lose the reference, and the foreign
  // key does not block the delete.
  ok("watermark_presets_delete", {{"id", preset}});
  EXPECT_EQ(get(a)["watermark_preset_id"], Json(nullptr));
  EXPECT_EQ(get(b)["watermark_preset_id"], Json(nullptr));
  EXPECT_EQ(ok("watermark_presets_destinations_using", {{"id", preset}}), Json::array());
}

// Adds destinations that are ready to connect, and the connection test itself. The network
// behaviour comes from the servers each test starts and from the settings in network_.
class DestinationTest : public DeliveryCommands {
 protected:
  // Passing no password leaves the destination without one, which is the case that has to be
  // refused before anything is sent.
  std::int64_t destination(const std::string& host, std::uint16_t port, const std::string& transport,
                           const std::string& user = "anonymous",
                           const std::optional<std::string>& password = std::string("guest")) {
    const auto id =
        create({{"name", "Wire"}, {"host", host}, {"port", port}, {"username", user}, {"transport", transport}});
    // Ids start again in every test's database, the secrets store does not.
    ok("ftp_destinations_clear_password", {{"id", id}});
    if (password) ok("ftp_destinations_set_password", {{"id", id}, {"password", *password}});
    return id;
  }
  // A connection that fails is still a successful command, with ok false and the reason in error.
  // Only a missing row, a missing password or one saved for another server makes the command
  // itself fail, and tests of those use call().
  Json test(std::int64_t id) { return ok("ftp_destinations_test", {{"id", id}}); }
};

TEST_F(DestinationTest, ScriptedServerOutcomes) {
  struct Case {
    const char* label;
    std::function<void(FakeFtpScript&)> script;
    bool ok;
    std::string first_line;
  };
  const Case cases[] = {
      {"NOOP and QUIT answered", [](FakeFtpScript&) {}, true, ""},
      {"QUIT unanswered still counts", [](FakeFtpScript& s) { s.quit_reply.clear(); }, true, ""},
      {"NOOP refused", [](FakeFtpScript& s) { s.noop_reply = "500 NOOP not understood"; }, false, "NOOP failed"},
      {"login refused", [](FakeFtpScript& s) { s.pass_reply = "530 Login incorrect."; }, false,
       "127.0.0.1 refused the login (530 Login incorrect.) \u2014 check the user name and password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFtpScript script;
    // The script is changed before the server is built from it. A case starts from a server that
    // accepts everything and alters a single reply.
    c.script(script);
    FakeFtpServer server(script);
    const auto id = destination("127.0.0.1", server.port(), "ftp");
    const Json result = test(id);
    EXPECT_EQ(result["ok"], c.ok) << result.dump();
    const Json row = get(id);
    // The time is recorded after a failure as well as after a success.
    EXPECT_TRUE(row["last_tested_at"].is_string());
    EXPECT_EQ(row["last_test_ok"], c.ok);
    if (c.ok) {
      EXPECT_EQ(result, Json::parse(R"({"ok":true,"error":null})"));
      // A success stores null in last_test_error, so an earlier failure does not linger.
      EXPECT_EQ(row["last_test_error"], Json(nullptr));
    } else {
      const std::string error = result["error"];
      // The first line of the error is the headline and the details follow after the line break,
      // so only the first line is compared exactly.
      EXPECT_EQ(error.substr(0, error.find('\n')), c.first_line) << error;
      EXPECT_EQ(row["last_test_error"], error);
      // The password destination() stores by default must not show up in the text, which is also
      // saved in the row.
      EXPECT_EQ(error.find("guest"), std::string::npos);
    }
  }
}

// A row changed outside the user's edits (a restored catalog's) does not
// take the password stored here to its server; the user's own edit does.
TEST_F(DestinationTest, AStoredPasswordGoesOnlyToTheServerItWasSavedFor) {
  FakeFtpServer saved(FakeFtpScript{});
  FakeFtpServer moved(FakeFtpScript{});
  const auto id = destination("127.0.0.1", saved.port(), "ftp");
  // Shows that the password works for the server it was saved for, so the refusals below come from
  // the changed row alone.
  EXPECT_EQ(test(id)["ok"], true);
  struct Case {
    const char* label;
    // The value is put into the SQL as it stands, so texts carry their own quotes and the port
    // does not.
    std::string column, value;
  };
  // One part of the server or account changes in each case. "localhost" is refused too, although
  // it leads to the same machine: the host is compared as written.
  const Case cases[] = {
      {"another port", "port", std::to_string(moved.port())},
      {"another host", "host", "'localhost'"},
      {"another account", "username", "'someone'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    exec(fmt::format("UPDATE ftp_destinations SET {} = {} WHERE id = {}", c.column, c.value, id));
    EXPECT_EQ(call("ftp_destinations_test", {{"id", id}}).error(),
              "the password of destination Wire was saved for another server or account — enter it again to use it "
              "for " +
                  get(id)["username"].get<std::string>() + "@" + get(id)["host"].get<std::string>() + ":" +
                  std::to_string(get(id)["port"].get<int>()));
    // Puts all three columns back, so that the next case again differs from the saved server in
    // one place only.
    exec(fmt::format("UPDATE ftp_destinations SET host = '127.0.0.1', port = {}, username = 'anonymous' WHERE id = {}",
                     saved.port(), id));
  }
  // The server at the other port saw no command at all, so the refusal came before the login and
  // not halfway through it.
  EXPECT_TRUE(moved.commands().empty()) << "the password went to the changed port";
  // The same move to the other port, this time through the update command. It carries the password
  // along without asking for it again.
  ok("ftp_destinations_update", {{"input",
                                  {{"id", id},
                                   {"name", "Wire"},
                                   {"host", "127.0.0.1"},
                                   {"port", moved.port()},
                                   {"username", "anonymous"},
                                   {"remote_path", "/"},
                                   {"max_long_edge", 0},
                                   {"jpeg_quality", 85},
                                   {"embed_metadata", false},
                                   {"sort_index", 0}}}});
  EXPECT_EQ(test(id)["ok"], true);
  bool logged_in = false;
  for (const auto& line : moved.commands()) logged_in = logged_in || line == "PASS guest";
  EXPECT_TRUE(logged_in) << "the user's own edit takes the password along";
}

TEST_F(DestinationTest, SpacesOnlyHostNeedsNoNetwork) {
  // Create trims the host, so the row holds an empty one. This counts as the outcome of a test: it
  // comes back as a result and is recorded in the row.
  const auto id = destination("   ", 21, "ftp");
  EXPECT_EQ(test(id), Json::parse(R"({"ok":false,"error":"host is empty"})"));
  EXPECT_EQ(get(id)["last_test_error"], "host is empty");
}

TEST_F(DestinationTest, RefusedBeforeTheNetworkWithoutPasswordOrRow) {
  const auto id = destination("127.0.0.1", 21, "ftp", "u", std::nullopt);
  EXPECT_EQ(call("ftp_destinations_test", {{"id", id}}).error(), "password not configured — set it first");
  // Nothing was tried, so the row does not claim a test, unlike the empty host above.
  EXPECT_EQ(get(id)["last_tested_at"], Json(nullptr));
  EXPECT_EQ(call("ftp_destinations_test", {{"id", 31337}}).error(), "destination 31337 not found");
}

TEST_F(DestinationTest, ConnectFailuresAreDiagnosedByWhatTheServerAndTheProbeAnswered) {
  // Takes connections and never says a word, which is a different failure from a port that refuses
  // them.
  ftp::test::SilentListener silent;
  const auto closed = ftp::test::free_port();
  const std::string online = probe_.url("/probe");
  // No server listens at this port, so the probe fails at once and stands for a machine without
  // internet.
  const std::string offline = "http://127.0.0.1:" + std::to_string(ftp::test::free_port()) + "/probe";
  const std::string refused = "The server at 127.0.0.1:" + std::to_string(closed) +
                              " refused the connection \u2014 check the port, and that the server is running and "
                              "accepts connections on it";
  struct Case {
    const char* label;
    std::uint16_t port;
    std::string transport;
    std::string probe;
    std::string headline;
  };
  const Case cases[] = {
      {"a server that never greets, internet fine", silent.port(), "ftp", online,
       "127.0.0.1:" + std::to_string(silent.port()) +
           " accepted the connection but never greeted like an FTP server. The internet is fine, so check the host "
           "and port, or whether a firewall is blocking FTP."},
      {"a closed port, internet fine", closed, "ftp", online, refused},
      // The server's reset proves the network works, whatever the probe of the internet says.
      {"a closed port with no internet", closed, "ftp", offline, refused},
      {"a closed SFTP port with no internet", closed, "sftp", offline, refused},
      // SFTP goes over SSH: a firewall would block SSH, and no hint names FTP.
      {"an SFTP server that never identifies, internet fine", silent.port(), "sftp", online,
       "Couldn't connect to 127.0.0.1:" + std::to_string(silent.port()) +
           ": no answer within 1 s. The internet is fine, so check the host and port, or whether a firewall is "
           "blocking SSH."},
  };
  // Only as long as the wait for a greeting that never comes. The SFTP limit of one second appears
  // in the expected text as "within 1 s", so the two must change together.
  network_->ftp_timeouts.read = std::chrono::milliseconds(500);
  network_->sftp_limits.connect = std::chrono::seconds(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // network_ is the object the commands use, so the probe has to be set before test() is called.
    network_->probe.url = c.probe;
    const auto id = destination("127.0.0.1", c.port, c.transport);
    const std::string error = test(id)["error"];
    EXPECT_TRUE(error.starts_with(c.headline + "\n")) << error;
    EXPECT_EQ(error.find("No internet"), std::string::npos) << error;
    // The failure's own text stands in the headline once; the detail goes on from there.
    const std::string own = c.headline.substr(0, c.headline.find(". The internet"));
    // The search starts behind the first occurrence, so any hit is a repeat.
    EXPECT_EQ(error.find(own, own.size()), std::string::npos) << error;
    if (c.transport == "sftp") {
      EXPECT_EQ(error.find("blocking FTP"), std::string::npos) << error;
      EXPECT_EQ(error.find("allows FTP"), std::string::npos) << error;
    }
    EXPECT_EQ(get(id)["last_test_error"], error);
  }
}

TEST_F(DestinationTest, FtpsIsAlwaysSecureEvenWithAnOldSecureFlag) {
  FakeFtpServer server(FakeFtpScript{});  // answers AUTH TLS with 500
  const auto id = destination("127.0.0.1", server.port(), "ftps");
  // Set by SQL because create would store secure as true for ftps. The transport alone must
  // decide, or this row would log in without encryption.
  exec("UPDATE ftp_destinations SET secure = 0");
  const std::string error = test(id)["error"];
  // Its own text: no hint at firewalls for a server that simply has no TLS.
  EXPECT_TRUE(error.starts_with("127.0.0.1:" + std::to_string(server.port()) +
                                " does not offer FTPS (it refused AUTH TLS), so the login was not sent\n"))
      << error;
  // A server without TLS must not get even the user name, so the exchange has to end at the
  // refused AUTH.
  for (const auto& line : server.commands()) EXPECT_FALSE(line.starts_with("USER")) << "logged in in the clear";
}

TEST_F(DestinationTest, LoopbackVsftpdOverFtps) {
  ftp::test::Vsftpd server(ftp::test::Vsftpd::Mode::ExplicitTls);
  ASSERT_TRUE(server.ok());
  ::setenv("SSL_CERT_FILE", server.certs().ca.c_str(), 1);
  const auto id = destination("localhost", server.port(), "ftps");
  EXPECT_EQ(test(id), Json::parse(R"({"ok":true,"error":null})"));
  EXPECT_EQ(get(id)["last_test_ok"], true);
  ::unsetenv("SSL_CERT_FILE");
  // Without the CA the certificate is refused, not silently accepted.
  const Json untrusted = test(id);
  // Same destination and server as in the passing test above; only the trusted CA has changed.
  EXPECT_EQ(untrusted["ok"], false);
  EXPECT_NE(untrusted["error"].get<std::string>().find("certificate"), std::string::npos) << untrusted.dump();
}

TEST_F(DestinationTest, LoopbackSshdOverSftpRecordsTheHostKey) {
  ftp::test::Sshd server;
  ASSERT_TRUE(server.ok());
  // The transport is given in capitals and still connects over SFTP, because create stores it in
  // small letters.
  const auto id = destination("127.0.0.1", server.port(), "SFTP", ftp::test::Sshd::kUser, ftp::test::Sshd::kPassword);
  EXPECT_EQ(test(id), Json::parse(R"({"ok":true,"error":null})"));
  // The first connection to an unknown host stores its key under host and port. ok() says the
  // lookup worked, has_value() that a key was found.
  auto key = known_hosts_.find("127.0.0.1", server.port());
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(key->has_value());

  // The host key is known by now, so the wrong password is the only thing that differs from the
  // passing test. It must not be repeated in the error.
  ok("ftp_destinations_set_password", {{"id", id}, {"password", "wrong-password"}});
  const Json refused = test(id);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"].get<std::string>().find("wrong-password"), std::string::npos);
}

}  // namespace
}  // namespace tvl::features::delivery
