// The send command end to end against loopback vsftpd (FTP) and sshd
// (SFTP): render-on-send with the destination's size cap and watermark,
// reconnect and retry, the stop rule, a refused remote folder, RAW
// sidecars, the log row and its closing, and the wording of failures.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "db/pool.h"
#include "features/delivery/destination_check.h"
#include "features/delivery/job_commands.h"
#include "features/delivery/send_engine.h"
#include "forwarding_uploader.h"
#include "ftp/fake_servers.h"
#include "ftp/fixtures.h"
#include "imaging/decode.h"
#include "imaging/jpeg_encode.h"
#include "support/harness.h"
#include "support/secrets_fixture.h"

namespace tvl::features::delivery {
namespace {

namespace fs = std::filesystem;

using tvl::test::ensure_secrets;
using Clock = std::chrono::steady_clock;

// The photo is one flat colour, so that a later pixel check knows what to expect at a given point.
// ASSERT in a helper leaves only the helper: if the encoding fails, no file is written and the
// calling test goes on, to fail where it reads the path.
void write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                std::uint8_t b) {
  // The width is widened before the multiplication, which would otherwise be done in 32 bits. A
  // 640 by 480 photo takes 640 * 480 * 3 = 921600 bytes.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
  auto bytes = imaging::encode_jpeg(imaging::DecodedImage::rgb8_copy(w, h, px), 90);
  ASSERT_TRUE(bytes.ok());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

// Real uploaders with failures injected where a test asks for them.
struct Faults {
  // Counted down by each upload, also past zero. Set to 1, the first upload sees 1 and fails, the
  // second sees 0 and goes through, and later ones see negative numbers and go through as well.
  std::atomic<int> uploads_to_fail{0};  // the next N uploads fail
  // Asked before uploads_to_fail, whose count stays as it is while this is set.
  std::atomic<bool> fail_all_uploads{false};
  // Counts attempts, refused ones included, so a test can tell a first connection from its
  // reconnects.
  std::atomic<int> connects{0};
  // Compared with the number of attempts made before this one. With 1 allowed, the first attempt
  // sees 0 and connects; the second sees 1 and is refused, as are those after it. The default is
  // too high for a test to reach.
  std::atomic<int> connects_allowed{1 << 30};  // later connects are refused
  std::atomic<int> uploads{0};                 // every upload started, temporaries and retries included
  // Called with the bytes written of every upload; tests kill servers or cancel from it.
  std::function<void(std::uint64_t)> on_progress;
};

// Wraps a live connection and steps in only where a file's bytes are sent. Both ways of uploading
// pass through injected() first and hand the real uploader a wrapped progress callback. The faults
// are held by reference and belong to the fixture, so a test can change them while a connection is
// open, and an uploader must not be used once the fixture is gone.
class FaultyUploader final : public ForwardingUploader {
 public:
  FaultyUploader(std::unique_ptr<Uploader> real, Faults& f) : ForwardingUploader(std::move(real)), f_(f) {}
  Result<std::uint64_t> upload_file(const std::string& n, const fs::path& p,
                                    const std::function<void(std::uint64_t)>& cb) override {
    // An injected failure returns here, before the real uploader is called: the server sees
    // nothing of that try, and the connection itself is still open.
    TRY(injected());
    return real().upload_file(n, p, watched(cb));
  }
  Result<std::uint64_t> upload_bytes(const std::string& n, std::span<const std::uint8_t> d,
                                     const std::function<void(std::uint64_t)>& cb) override {
    TRY(injected());
    return real().upload_bytes(n, d, watched(cb));
  }

 private:
  // The test's hook runs before the program's own callback, so a kill or a cancel made at n bytes
  // comes before the program hears of those n bytes. The callback is copied into the closure
  // because the argument may be gone by the time bytes move. The closure also holds this, so it
  // must not outlive the uploader.
  std::function<void(std::uint64_t)> watched(const std::function<void(std::uint64_t)>& cb) {
    return [this, cb](std::uint64_t n) {
      // Runs on whichever thread is uploading, possibly several at once when a destination allows
      // parallel uploads. That is why hooks meant to act once guard themselves with an atomic
      // exchange. The hook itself is a plain std::function: set it before a send and clear it
      // after one, not during it.
      if (f_.on_progress) f_.on_progress(n);
      if (cb) cb(n);
    };
  }
  Status injected() {
    // Counted before the failure is decided, so failed tries are in the number too. It is also
    // raised before the first byte goes out: a progress hook that reads 3 is at least in the third
    // upload.
    ++f_.uploads;
    if (f_.fail_all_uploads.load()) return Error("connection reset by peer");
    // fetch_sub gives the value before the subtraction, so N set beforehand makes exactly N
    // uploads fail, even when several threads ask at once.
    if (f_.uploads_to_fail.fetch_sub(1) > 0) return Error("connection reset by peer");
    return {};
  }
  Faults& f_;
};

// Each test gets its own folder, database, command harness and probe server. Commands find the
// pool, the network settings and, where a test asks for it, the connector through the harness's
// state, so what a test registers or changes there must be in place before it calls ftp_send.
class SendCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the program does: a server that closes a connection mid-write must
    // fail that write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    ensure_secrets();
    // A new database file in the test's own folder. Tests lean on its being empty: they expect
    // exactly one row in ftp_sends_list, or none, after what they did themselves.
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    // The harness and the fixture share one pool, so a test can look at or change the same tables
    // the commands use, through pool_->write.
    harness_.state().manage(pool_);
    // The limits are a few seconds, so a server that does not answer costs a test seconds rather
    // than the program's usual wait. Tests about frozen or silent servers set their own limits on
    // top of these.
    auto network = std::make_shared<DeliveryNetwork>();
    network->ftp_timeouts.connect = std::chrono::milliseconds(3000);
    network->ftp_timeouts.read = std::chrono::milliseconds(3000);
    network->ftp_timeouts.reply = std::chrono::milliseconds(5000);
    network->ftp_timeouts.transfer = std::chrono::milliseconds(5000);
    // A plain pointer to a member of the fixture: the network settings must not be used after the
    // fixture has gone. Host keys are kept in memory, so a test leaves no record of its servers
    // behind.
    network->known_hosts = &known_hosts_;
    // The network check asks the fixture's own HTTP server, so its answer does not depend on the
    // machine's real connection.
    network->probe.url = probe_.url("/probe");
    network->probe.timeout_ms = 2000;
    // Two waits stand between three tries of a file. They are kept to 50 and 100 ms so that
    // retries cost little; a test that needs time for a server to come back sets longer ones.
    network->retry_backoff =
        std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    harness_.state().manage(network);
    // The same object the harness holds, not a copy: a change made through network_ is what the
    // next send reads.
    network_ = network;
  }

  // Registers a connector that opens real connections and wraps each in a FaultyUploader. Call it
  // before the send; the values in faults_ may be set before or after this, since they are read at
  // each connect and upload. Without this call faults_ has no effect, and neither has on_progress.
  void inject_faults() {
    auto connector = std::make_shared<Connector>(
        [this](const SendSettings& s) -> Result<std::unique_ptr<Uploader>, ftp::ConnectFailure> {
          // The attempt is counted first and then judged, so refused attempts raise connects as
          // well. The refusal is made here, without touching the server, which may be up and well.
          if (faults_.connects.fetch_add(1) >= faults_.connects_allowed.load())
            return ftp::ConnectFailure::plain(Error("Couldn't connect to 127.0.0.1: connection refused"));
          auto real = connect_uploader(s);
          // A real failure is passed on unchanged, so tests of refused logins or silent servers
          // see the program's own cause and wording.
          if (!real) return std::move(real).error();
          return std::unique_ptr<Uploader>(std::make_unique<FaultyUploader>(std::move(real).value(), faults_));
        });
    harness_.state().manage(connector);
  }

  test::Answer call(const std::string& cmd, Json args = Json::object()) { return harness_.invoke(cmd, args); }
  // For commands that must succeed. It uses EXPECT and not ASSERT because ASSERT cannot stand in a
  // function that returns a value: after a failure the test goes on with whatever value the answer
  // holds.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.error();
    return a.value;
  }
  // Creates the destination and then stores its password by a command of its own, since the
  // password is not part of the input. Clearing comes first, so that the destination ends with
  // this password whatever was stored under its id before.
  std::int64_t destination(Json input, const std::string& password) {
    const auto id = ok("ftp_destinations_create", {{"input", input}}).get<std::int64_t>();
    ok("ftp_destinations_clear_password", {{"id", id}});
    ok("ftp_destinations_set_password", {{"id", id}, {"password", password}});
    return id;
  }
  // Keys in extra replace the defaults here. One upload at a time is the default, so files go in
  // the order of the list, which tests that stop a send part way rely on: they name the outcome
  // index that must be sent, cancelled or failed.
  std::int64_t ftp_destination(std::uint16_t port, Json extra = Json::object()) {
    Json in = {{"name", "Wire"},     {"host", "127.0.0.1"},      {"port", port},         {"username", "anonymous"},
               {"transport", "ftp"}, {"remote_path", "/upload"}, {"parallel_uploads", 1}};
    in.update(extra);
    return destination(in, "guest");
  }
  // A destination on the test sshd (as its test user) or on ProFTPD (FTPS or SFTP).
  std::int64_t sshd_destination(const ftp::test::Sshd& server, const std::string& remote_path, Json extra = {}) {
    // Unlike the FTP helper, this sets no parallel_uploads: a test that needs its files one after
    // another must pass 1 itself.
    Json in = {{"name", "Shell"},       {"host", "127.0.0.1"},
               {"port", server.port()}, {"username", ftp::test::Sshd::kUser},
               {"transport", "sftp"},   {"remote_path", remote_path}};
    // The default for extra is a JSON null, not an empty object, and update() throws when given
    // anything but an object.
    if (extra.is_object()) in.update(extra);
    return destination(in, ftp::test::Sshd::kPassword);
  }
  std::int64_t proftpd_destination(const ftp::test::Proftpd& server, const std::string& transport,
                                   const std::string& remote_path, Json extra = Json::object()) {
    // OpenSSL reads its list of authorities from the file this variable names, which lets the
    // client accept the test server's own certificate. The setting is for the whole process and
    // stays after the test; the final 1 lets a later server put its own file in place.
    if (transport == "ftps") ::setenv("SSL_CERT_FILE", server.certs().ca.c_str(), 1);
    Json in = {{"name", "Pro"},          {"host", transport == "ftps" ? "localhost" : "127.0.0.1"},
               {"port", server.port()},  {"username", ftp::test::Proftpd::kUser},
               {"transport", transport}, {"remote_path", remote_path}};
    in.update(extra);
    return destination(in, ftp::test::Proftpd::kPassword);
  }
  // Returns the payloads in the order they were recorded, from the start of the test on. A test
  // that sends more than once takes the size before a send and looks only at what follows.
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (auto& [event, payload] : harness_.app().events()) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
  Json row(std::int64_t send_id) { return ok("ftp_sends_get", {{"id", send_id}}); }
  // The grey of 120 is what expect_capped_and_marked looks for away from the watermark. Names
  // start at IMG_0.jpg on each call, so a second call in one test writes over the files of the
  // first.
  std::vector<std::string> jpegs(int n, std::uint32_t w = 640, std::uint32_t h = 480) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      const fs::path p = dir_.path() / ("IMG_" + std::to_string(i) + ".jpg");
      write_jpeg(p, w, h, 120, 120, 120);
      out.push_back(p.string());
    }
    return out;
  }

  // A destination on vsftpd and one on sshd (into "in"), one file at a time, with the folder each delivers into.
  struct OnBoth {
    const char* label;
    std::int64_t id;
    fs::path folder;
  };
  // Both destinations send one file at a time: the FTP one by its helper's default, the SFTP one
  // by the value given here. The SFTP folder is only named, not made: the send creates it, or a
  // test that needs it earlier does.
  std::vector<OnBoth> on_both(const ftp::test::Vsftpd& ftp_server, const ftp::test::Sshd& ssh_server) {
    return {{"FTP", ftp_destination(ftp_server.port()), ftp_server.upload_dir()},
            {"SFTP", sshd_destination(ssh_server, "in", {{"parallel_uploads", 1}}), ssh_server.home() / "in"}};
  }

  // Declared first and so destroyed last, after the pool whose database file lies in this folder.
  test::TempDir dir_;
  // Read by every send: a test may change its limits before one.
  std::shared_ptr<DeliveryNetwork> network_;
  std::shared_ptr<db::DbPool> pool_;
  test::CommandHarness harness_;
  ftp::MemoryKnownHosts known_hosts_;
  ftp::test::FakeHttpServer probe_{
      {{"/probe", {ftp::test::FakeHttpServer::response(200, "<html><title>Success</title></html>")}}}};
  // Uploaders and the injected connector keep references to this one object; its counters run on
  // through all the sends of a test and are not set back between them.
  Faults faults_;
};

// The delivered photo is within the long edge and carries the red mark in
// its bottom-right corner, not in its top-left one.
void expect_capped_and_marked(const fs::path& path, std::uint32_t long_edge) {
  auto img = imaging::decode_any(path);
  // Left before the pixels are touched when the file is missing or cannot be decoded. Only this
  // helper ends; the calling test goes on to its next file.
  ASSERT_TRUE(img.ok()) << path << ": " << img.error().full();
  // Checks for equality, not just an upper bound, so the source must be larger than the cap: 640
  // by 480 capped at 320 becomes 320 by 240.
  EXPECT_EQ(std::max(img->width, img->height), long_edge) << path;
  // The samples are a variant; std::get throws if the decoder gave anything but 8-bit values.
  const auto& px = std::get<imaging::PixelBuffer<std::uint8_t>>(img->samples);
  const int ch = img->layout == imaging::PixelLayout::Rgba8 ? 4 : 3;
  // Rows follow each other without gaps. In a 320 by 240 image of three channels, the corner
  // sample at (312, 232) starts at (232 * 320 + 312) * 3 = 223656.
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    return px.data() + (static_cast<std::size_t>(y) * img->width + x) * ch;
  };
  // A few pixels in from the edges. JPEG shifts colours a little, so the checks are ranges: the
  // mark needs red above 180 and green below 90, and the bare grey of 120 fails both, so a photo
  // without its mark cannot pass.
  const auto* corner = at(img->width - 8, img->height - 8);
  const auto* plain = at(4, 4);
  EXPECT_GT(corner[0], 180) << path;
  EXPECT_LT(corner[1], 90) << path;
  EXPECT_NEAR(plain[0], 120, 12) << path;
}

TEST_F(SendCommand, FiftyPhotosRenderedOnSendArriveCappedAndMarked) {
  ftp::test::Vsftpd ftp_server(ftp::test::Vsftpd::Mode::Plain);
  ftp::test::Sshd ssh_server;
  ASSERT_TRUE(ftp_server.ok());
  ASSERT_TRUE(ssh_server.ok());
  const fs::path mark = dir_.path() / "mark.jpg";
  // Pure red at full opacity, so that the colour found in the corner comes from the mark alone and
  // not from a blend with the grey beneath.
  write_jpeg(mark, 200, 200, 255, 0, 0);
  const auto preset =
      ok("watermark_presets_create",
         {{"input", {{"name", "Red"}, {"image_path", mark.string()}, {"opacity", 100}, {"scale_pct", 25}}}})
          .get<std::int64_t>();
  const auto files = jpegs(50);

  // Eight files at once here and three in the SFTP half, so the rendering and the recording of
  // outcomes are tried under parallel uploads as well.
  const auto ftp_id = ftp_destination(
      ftp_server.port(), {{"max_long_edge", 320}, {"watermark_preset_id", preset}, {"parallel_uploads", 8}});
  Json sent = ok("ftp_send", {{"destinationId", ftp_id}, {"filePaths", files}, {"progressToken", "t1"}});
  EXPECT_EQ(sent["status"], "success") << sent.dump();
  EXPECT_EQ(sent["success_count"], 50);
  for (int i = 0; i < 50; ++i) {
    expect_capped_and_marked(ftp_server.upload_dir() / ("IMG_" + std::to_string(i) + ".jpg"), 320);
  }
  // The row closed with its recipe, stamps and outcomes; every file had its event.
  const Json r = row(sent["send_id"].get<std::int64_t>());
  // Read back from the database, not from the answer: the two are built separately, and the
  // Delivery log shows the row.
  EXPECT_EQ(r["status"], "success");
  EXPECT_NE(r["finished_at"], nullptr);
  const Json recipe = Json::parse(r["recipe_json"].get<std::string>());
  EXPECT_EQ(recipe["version"], 2);
  EXPECT_EQ(recipe["files"].size(), 50U);
  EXPECT_EQ(events("ftp-send-file").size(), 50U);
  const auto progress = events("ftp-send-progress");
  ASSERT_FALSE(progress.empty());
  // The last progress event must be the closing one, or a listener would go on showing a send that
  // has ended. It carries the caller's token, by which a page tells its own send from others.
  EXPECT_EQ(progress.back()["done"], true);
  EXPECT_EQ(progress.back()["token"], "t1");

  // The same over SFTP, with remote names and per-file folders.
  const auto sftp_id = destination({{"name", "Shell"},
                                    {"host", "127.0.0.1"},
                                    {"port", ssh_server.port()},
                                    {"username", ftp::test::Sshd::kUser},
                                    {"transport", "sftp"},
                                    {"remote_path", "in"},
                                    {"max_long_edge", 320},
                                    {"watermark_preset_id", preset},
                                    {"parallel_uploads", 3}},
                                   ftp::test::Sshd::kPassword);
  const std::vector<std::string> some(files.begin(), files.begin() + 6);
  Json names = Json::array(), dirs = Json::array();
  for (int i = 0; i < 6; ++i) {
    // A slash in a name becomes a dash, so "Team A/3" arrives as "Team A-3.jpg" and makes no
    // folder; the extension is added from the photo. An empty folder means the destination's own,
    // "in", and " in//odd " is tidied to "in/odd".
    names.push_back("Team A/" + std::to_string(i));
    dirs.push_back(i % 2 == 0 ? "" : " in//odd ");
  }
  sent =
      ok("ftp_send", {{"destinationId", sftp_id}, {"filePaths", some}, {"remoteNames", names}, {"remoteDirs", dirs}});
  EXPECT_EQ(sent["status"], "success") << sent.dump();
  for (int i = 0; i < 6; ++i) {
    const fs::path folder = ssh_server.home() / (i % 2 == 0 ? "in" : "in/odd");
    expect_capped_and_marked(folder / ("Team A-" + std::to_string(i) + ".jpg"), 320);
  }
}

// Four uploads for three files: the first fails, the second repeats that file on a new connection,
// and two more carry the rest. The connect count shows that the later files stay on the second
// connection and open none of their own.
TEST_F(SendCommand, AFailedUploadIsRetriedOnceAfterAReconnect) {
  ftp::test::Vsftpd server(ftp::test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(server.ok());
  inject_faults();
  faults_.uploads_to_fail = 1;
  const auto id = ftp_destination(server.port());
  const auto files = jpegs(3);
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  EXPECT_EQ(sent["status"], "success") << sent.dump();
  EXPECT_EQ(faults_.connects.load(), 2);  // the first connection and one reconnect
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(server.upload_dir() / ("IMG_" + std::to_string(i) + ".jpg")));
}

// One connection is allowed and then no more. The first file fails, reconnects in vain twice and
// uses up its three tries; the second file's first reconnect is the third failure in a row and
// ends the send. That leaves 10 - 2 = 8 files not attempted, the number the summary gives.
TEST_F(SendCommand, ThreeFailedReconnectsStopTheSend) {
  ftp::test::Vsftpd server(ftp::test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(server.ok());
  inject_faults();
  faults_.fail_all_uploads = true;
  faults_.connects_allowed = 1;
  const auto id = ftp_destination(server.port());
  const auto files = jpegs(10, 64, 48);
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  EXPECT_EQ(sent["status"], "failed");
  EXPECT_EQ(sent["failure_count"], 10);
  const auto& outcomes = sent["outcomes"];
  ASSERT_EQ(outcomes.size(), 10U);
  // Each file tries three times, with a reconnect before each new try: the
  // third failed reconnect in a row comes at the second file.
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(outcomes[i]["error"].get<std::string>().find(" — reconnecting failed: "), std::string::npos);
  }
  for (int i = 2; i < 10; ++i) {
    EXPECT_EQ(outcomes[i]["error"], "not attempted — the server stopped accepting connections");
  }
  // Files that were not attempted have their event too, so a page that counts files reaches ten.
  EXPECT_EQ(events("ftp-send-file").size(), 10U);
  // The summary names the most common cause.
  EXPECT_EQ(
      sent["error"].get<std::string>().rfind("All 10 files failed. Most common cause (8 files): not attempted", 0), 0U)
      << sent["error"];
}

TEST_F(SendCommand, ARefusedRemoteFolderFailsOnlyItsFiles) {
  ftp::test::Vsftpd server(ftp::test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(server.ok());
  // Owned by root and closed to the anonymous user: no folder can be made in it.
  fs::create_directories(server.upload_dir() / "locked");
  fs::permissions(server.upload_dir() / "locked", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                      fs::perms::others_read | fs::perms::others_exec);
  const auto id = ftp_destination(server.port());
  const auto files = jpegs(3, 64, 48);
  const Json sent = ok(
      "ftp_send",
      {{"destinationId", id}, {"filePaths", files}, {"remoteDirs", {"/upload/ok", "/upload/locked/b", "/upload/ok"}}});
  // Partial stands between success and failed: at least one file arrived and at least one did not.
  EXPECT_EQ(sent["status"], "partial") << sent.dump();
  EXPECT_EQ(sent["outcomes"][0]["ok"], true);
  EXPECT_EQ(sent["outcomes"][2]["ok"], true);
  // With position 0, rfind looks for a match at the very start only, so this tests a prefix. What
  // follows is the server's own reply, whose wording is left open.
  EXPECT_EQ(sent["outcomes"][1]["error"].get<std::string>().rfind("remote folder /upload/locked/b: ", 0), 0U)
      << sent["outcomes"][1];
  // The third file follows the refused one in the list, so its arrival shows that the send went
  // on, and that only the folder was given up, not the connection.
  EXPECT_TRUE(fs::exists(server.upload_dir() / "ok" / "IMG_2.jpg"));
  EXPECT_EQ(sent["error"].get<std::string>().rfind("1 of 3 files failed: remote folder /upload/locked/b: ", 0), 0U);
}

// The destination has no size cap and no watermark, so the file goes out as it is. Its content is
// a byte pattern that no decoder would take for a photo: success shows that nothing tried to
// render it. The new name is given once and applies to both files, each with its own extension.
TEST_F(SendCommand, ARawFileTakesItsSidecarAlong) {
  ftp::test::Sshd server;
  ASSERT_TRUE(server.ok());
  const fs::path raw = dir_.path() / "IMG_1.CR2";
  ftp::test::write_file(raw, ftp::test::pattern_bytes(300000));
  ftp::test::write_file(dir_.path() / "IMG_1.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  const auto id = destination({{"name", "Shell"},
                               {"host", "127.0.0.1"},
                               {"port", server.port()},
                               {"username", ftp::test::Sshd::kUser},
                               {"transport", "sftp"},
                               {"remote_path", "raw"}},
                              ftp::test::Sshd::kPassword);
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", {raw.string()}}, {"remoteNames", {"Kit 7"}}});
  EXPECT_EQ(sent["status"], "success") << sent.dump();
  EXPECT_EQ(ftp::test::read_file(server.home() / "raw" / "Kit 7.CR2"), ftp::test::read_file(raw));
  EXPECT_EQ(ftp::test::read_file(server.home() / "raw" / "Kit 7.xmp"), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
}

// Nothing listens on the port, so the send cannot start and the command answers with an error. The
// row is written all the same: no outcomes, as no file was reached, but a failure count of 2 taken
// from the list of paths, and the same text the user was given.
TEST_F(SendCommand, ARefusedConnectionClosesTheRowFailed) {
  const auto port = ftp::test::free_port();
  const auto id = ftp_destination(port);
  const auto files = jpegs(2, 32, 32);
  const auto answer = call("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  ASSERT_FALSE(answer.ok);
  const Json sends = ok("ftp_sends_list");
  ASSERT_EQ(sends.size(), 1U);
  EXPECT_EQ(sends[0]["status"], "failed");
  EXPECT_EQ(sends[0]["failure_count"], 2);
  EXPECT_EQ(sends[0]["outcomes_json"], "[]");
  EXPECT_EQ(sends[0]["error"], answer.error());
  // Both files are marked failed from the listed paths.
  const Json state = ok("ftp_delivery_state", {{"paths", files}});
  EXPECT_EQ(state["failed"].size(), 2U);
}

// The port is a placeholder that no check here needs to reach: each call must be turned down by
// its arguments alone. The closing check that the log is empty shows that none of them opened a
// row.
TEST_F(SendCommand, ArgumentsAreCheckedBeforeAnythingRuns) {
  const auto id = ftp_destination(21);
  const auto files = jpegs(2, 16, 16);
  EXPECT_EQ(call("ftp_send", {{"destinationId", id}, {"filePaths", Json::array()}}).error(), "no files selected");
  EXPECT_EQ(
      call("ftp_send", {{"destinationId", id}, {"filePaths", files}, {"remoteNames", {"a"}}, {"remoteDirs", {"b"}}})
          .error(),
      "remote_names (1) must match file_paths (2)");
  EXPECT_EQ(call("ftp_send", {{"destinationId", id}, {"filePaths", files}, {"sharpen", "extreme"}}).error(),
            "invalid sharpen: extreme");
  EXPECT_EQ(call("ftp_send", {{"destinationId", 999}, {"filePaths", files}}).error(), "destination 999 not found");
  // Numbered names: one stem per file, each a list of texts; a misspelt key is no silent "no numbering".
  const struct {
    const char* seq_names;
    std::string error;
  } numbering[] = {
      {R"({"start":1,"digits":[3],"parts":[["A_",""]]})", "seq_names (1) must match file_paths (2)"},
      {R"({"start":1,"digits":[3],"parts":["A_","B_"]})", "invalid args `seqNames` for command `ftp_send`: "},
      {R"({"start":1,"digits":[3],"parts":[["A_",""],["B_",""]],"pad":"0"})",
       "invalid args `seqNames` for command `ftp_send`: "},
  };
  // Two files are sent with each of these. The first list has one stem for two files, the second
  // gives texts where lists are wanted, and the third has a key the command does not know.
  for (const auto& c : numbering) {
    const std::string error =
        call("ftp_send", {{"destinationId", id}, {"filePaths", files}, {"seqNames", Json::parse(c.seq_names)}}).error();
    // Only the fixed beginning is compared, as the detail after it comes from the argument parser.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.seq_names << ": " << error;
  }
  EXPECT_EQ(ok("ftp_sends_list").size(), 0U);
}

// The counterpart of the test above: here the arguments pass, the row is opened and the failure
// comes after it. The row must not stay running, so it is closed with a finish time and with the
// very text the command answers.
TEST_F(SendCommand, AFailureAfterTheRowOpenedClosesItFailed) {
  const auto id = ftp_destination(21);
  const auto files = jpegs(1, 16, 16);
  // The preset lookup fails once its table is gone.
  auto st = pool_->write([](db::Connection& c) { return c.exec_batch("ALTER TABLE watermark_presets RENAME TO wp"); });
  ASSERT_TRUE(st.ok()) << st.error().full();
  const auto answer = call("ftp_send", {{"destinationId", id}, {"filePaths", files}, {"watermarkPresetId", 5}});
  ASSERT_FALSE(answer.ok);
  const Json sends = ok("ftp_sends_list");
  ASSERT_EQ(sends.size(), 1U);
  EXPECT_EQ(sends[0]["status"], "failed");
  EXPECT_EQ(sends[0]["error"], answer.error());
  EXPECT_NE(sends[0]["finished_at"], nullptr);
}

TEST(SendRows, RowsLeftRunningByAnEarlierProcessAreClosedFailed) {
  test::TempDir dir;
  auto pool = db::open_pool(dir.path() / "tarnsvale-local.db");
  ASSERT_TRUE(pool.ok());
  // The return type is written out because the body returns both the errors TRY hands on and the
  // ids, and the compiler cannot settle on one type by itself.
  auto ids = (*pool)->write([](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    TRY(c.exec_batch(
        "INSERT INTO ftp_sends (destination_name, destination_host, file_count, file_paths_json, status) VALUES "
        "('A', 'h', 2, '[\"/p/1.jpg\",\"/p/2.jpg\"]', 'running'), ('B', 'h', 1, '[\"/p/3.jpg\"]', 'success')"));
    return fail_interrupted_sends(c);
  });
  ASSERT_TRUE(ids.ok()) << ids.error().full();
  // In a new database the rows get ids 1 and 2. Only the running one is returned and changed; the
  // row that had already ended well keeps its status, checked below.
  EXPECT_EQ(*ids, std::vector<std::int64_t>{1});
  auto status = (*pool)->write([](db::Connection& c) {
    return c.query("SELECT status, finished_at IS NOT NULL, error FROM ftp_sends ORDER BY id");
  });
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)[0].text_at(0).value_or(""), "failed");
  EXPECT_EQ((*status)[0].int_at(1).value_or(0), 1);
  EXPECT_EQ((*status)[0].text_at(2).value_or(""), "the program stopped before this send finished");
  EXPECT_EQ((*status)[1].text_at(0).value_or(""), "success");
}

TEST(SendSummary, FailuresAreSummarisedByTheirMostCommonCause) {
  // A failed outcome may come with a text, an empty text or none at all. The false and true in
  // these two lists are what tell a failed file from a delivered one.
  auto failed = [](std::optional<std::string> e) { return FileOutcome{"/p", std::move(e), {}, {}, 0, false, {}, {}}; };
  const FileOutcome good{"/p", std::nullopt, {}, {}, 10, true, {}, {}};
  // With nothing failed there is no summary at all, rather than an empty text.
  EXPECT_EQ(summarize_failures({good}), std::nullopt);
  // Only the first line of a server's reply is used, and the carriage return goes with the rest.
  EXPECT_EQ(summarize_failures({failed("550 Permission denied\r\nmore")}), "All 1 files failed: 550 Permission denied");
  std::vector<FileOutcome> eight = {good, good, good};
  for (int i = 0; i < 3; ++i) eight.push_back(failed("550 Permission denied\nline two"));
  // A missing text and an empty one count as the same cause. So the eight outcomes are three
  // delivered and five failed: three denied and two without a text, which makes one other cause
  // and not two.
  eight.push_back(failed(std::nullopt));
  eight.push_back(failed(""));
  EXPECT_EQ(summarize_failures(eight),
            "5 of 8 files failed. Most common cause (3 files): 550 Permission denied. 1 other cause is in the "
            "Delivery log.");
  // A single long word has no space to cut at, so it is cut hard at 240 characters and marked with
  // an ellipsis.
  EXPECT_EQ(summarize_failures({failed(std::string(300, 'x'))}), "All 1 files failed: " + std::string(240, 'x') + "…");
  // A long cause of words is cut between two of them.
  std::string words;
  while (words.size() < 300) words += "Input/output error ";
  // The phrase is 19 characters long, so sixteen copies make 304. The limit of 240 falls at the
  // end of the thirteenth "Input/output", yet the text must end at a whole "error": the cut goes
  // back to a space instead of taking all 240.
  const std::string cut = *summarize_failures({failed(words)});
  EXPECT_TRUE(cut.ends_with(" error…")) << cut;
  // Two more causes make three besides the most common one, which turns the sentence from singular
  // to plural.
  eight.push_back(failed("x"));
  eight.push_back(failed("y"));
  EXPECT_NE(summarize_failures(eight)->find(". 3 other causes are in the Delivery log."), std::string::npos);
  // A cancel is not a failure; its counts are told apart.
  const std::vector<FileOutcome> cancelled = {good, good, failed("cancelled"), failed("cancelled before it was sent"),
                                              failed("cancelled before it was sent")};
  // Two delivered, one stopped while it was being sent and two that never started: 2 + 1 + 2 = 5.
  // The two cancel texts are what tell the last groups apart, so changing either wording changes
  // these counts.
  EXPECT_EQ(summarize_failures(cancelled), "Cancelled: 2 of 5 files sent, 1 cancelled, 2 not attempted.");
  // A real failure in a cancelled send gets its own sentence after the counts, so the cancel does
  // not hide it.
  const std::vector<FileOutcome> both = {good, failed("cancelled"), failed("552 quota")};
  EXPECT_EQ(summarize_failures(both),
            "Cancelled: 1 of 3 files sent, 1 cancelled, 0 not attempted. 1 of 3 files "
            "failed: 552 quota");
  // The text about reconnecting is the sign of a lost connection. A refusal such as 550 is an
  // answer, so the connection was alive, and it must not be taken for one.
  EXPECT_TRUE(looks_like_connection_failure({failed("x — reconnecting failed: y")}));
  EXPECT_FALSE(looks_like_connection_failure({failed("550 denied")}));
}

TEST(SendConnections, ManySmallFilesTakeTwiceTheConnectionsWhereParallelUploadsAreAllowed) {
  test::TempDir dir;
  auto make = [&](const std::string& stem, int count, std::size_t size) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      const fs::path p = dir.path() / (stem + std::to_string(i));
      { std::ofstream(p, std::ios::binary).flush(); }
      // The file is set to its size without writing its bytes, so forty files of 8 MiB cost next
      // to no time. Only sizes matter here, not contents.
      fs::resize_file(p, size);
      out.push_back(p.string());
    }
    return out;
  };
  const auto small = make("s", 40, 137 * 1024), large = make("l", 40, 8U << 20), few = make("f", 5, 1000);
  struct Case {
    std::int64_t parallel;
    const std::vector<std::string>* files;
    std::size_t connections;
  };
  // Read as allowed, files, expected. Four allowed become eight for forty small files, but stay
  // four for large ones and for a set of only five. One allowed stays one, as that setting rules
  // out parallel uploads, and zero is raised to one. Eight allowed for five files gives five, one
  // for each file. Six stays six and does not become twelve.
  const Case cases[] = {{4, &small, 8}, {2, &small, 4}, {1, &small, 1}, {4, &large, 4},
                        {4, &few, 4},   {8, &few, 5},   {0, &small, 1}, {6, &small, 6}};
  for (const auto& c : cases) {
    EXPECT_EQ(connection_count(c.parallel, *c.files), c.connections)
        << c.parallel << " allowed, " << c.files->size() << " files";
  }
}

TEST(SendNames, RemoteFoldersAndNamesAreCleaned) {
  // Each part is trimmed and empty parts are dropped, but a leading slash is kept: "/a/b" starts
  // at the server's root and "a/b" at the login folder, so the two must stay different.
  EXPECT_EQ(normalize_remote_dir(" /a// b /"), "/a/b");
  EXPECT_EQ(normalize_remote_dir("a/b"), "a/b");
  EXPECT_EQ(normalize_remote_dir("/"), "/");
  // A blank folder stays empty, which a send takes as the destination's own folder; it must not
  // turn into "/".
  EXPECT_EQ(normalize_remote_dir("   "), "");
  EXPECT_EQ(sanitize_remote_name("Smith/Jones"), "Smith-Jones");
  // Two dots in a row could form a step up to the parent folder, so they become a dash, while a
  // single dot inside a name stays.
  EXPECT_EQ(sanitize_remote_name("a..b"), "a-b");
  EXPECT_EQ(sanitize_remote_name("a.b"), "a.b");
  // Spaces, dots and dashes are taken off both ends but kept inside. A leading dot would also make
  // the delivered file a hidden one.
  EXPECT_EQ(sanitize_remote_name("  .-Kit 7-.  "), "Kit 7");
  // A name may end up with nothing left, so a caller must be ready for an empty result.
  EXPECT_EQ(sanitize_remote_name("::"), "");
  EXPECT_EQ(sanitize_remote_name("Zoë\u0085x"), "Zoë x");
  // Direction controls go: "Kit\u202Egpj.exe" would read as an image.
  EXPECT_EQ(sanitize_remote_name("Kit\u202Egpj.exe"), "Kitgpj.exe");
  EXPECT_EQ(sanitize_remote_name("\u2066A\u2069\u200Fb\u061Cc\u202A"), "Abc");
  // A temporary is a dot, the final name, a dot, sixteen lowercase hex digits and ".part". Sends
  // delete files by this pattern, so it has to be strict: the names refused below have no leading
  // dot or digits, fifteen digits, capital digits, no final name, or something after ".part".
  EXPECT_TRUE(is_temporary_name(".Lions_0001.jpg.dcbb5db7f5efcaa0.part"));
  for (const char* other : {"Lions_0001.jpg", ".Lions_0001.jpg.dcbb5db7f5efcaa.part", ".x.DCBB5DB7F5EFCAA0.part",
                            "..dcbb5db7f5efcaa0.part", ".Lions.jpg.dcbb5db7f5efcaa0.part.jpg"})
    EXPECT_FALSE(is_temporary_name(other)) << other;
  std::tm may5{};
  // tm counts years from 1900 and months from 0, so 125 and 4 mean May 2025.
  may5.tm_year = 125, may5.tm_mon = 4, may5.tm_mday = 5;
  // The flag chooses a folder per day and send; without it the copies go straight into the base
  // folder, as the last line shows. The name "untitled" adds nothing to the folder, while a real
  // one follows the send's number.
  EXPECT_EQ(local_copy_folder(" /copies ", true, 42, "untitled", may5), fs::path("/copies/2025-05-05/send-42"));
  EXPECT_EQ(local_copy_folder("/copies", true, 7, "Gym", may5), fs::path("/copies/2025-05-05/send-7 Gym"));
  EXPECT_EQ(local_copy_folder("/copies", false, 7, "Gym", may5), fs::path("/copies"));
}

}  // namespace
}  // namespace tvl::features::delivery

namespace tvl::features::delivery {
namespace {

// What a server folder holds: name → bytes, temporaries included.
std::map<std::string, std::string> held(const fs::path& folder) {
  // Looks at one level only: files in subfolders and the subfolders themselves are left out.
  std::map<std::string, std::string> out;
  // With an error code a folder that does not exist gives an empty map instead of an exception. An
  // empty result thus means either an empty folder or one that was never made.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.is_regular_file()) out[e.path().filename().string()] = ftp::test::read_file(e.path());
  }
  return out;
}

// The program's record equals the server: every delivered file is there
// whole under its remote name, and nothing else is (no temporary, no
// partial file under a final name).
void expect_record_equals_server(const Json& sent, const fs::path& folder, const std::vector<std::string>& files) {
  // The expected content is read from the local source files, so this works only for sends that
  // change nothing in them: no size cap and no watermark. Outcomes stand in the order of the files
  // sent, which is why one index serves both lists.
  std::map<std::string, std::string> expected;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Json& o = sent["outcomes"][i];
    // A failed file is left out of what is expected. If a part of it is still on the server, under
    // its final name or a temporary one, the size check and the lookup below report it.
    if (!o["ok"].get<bool>()) continue;
    expected[o["remote_name"].get<std::string>()] = ftp::test::read_file(files[i]);
  }
  const auto there = held(folder);
  EXPECT_EQ(there.size(), expected.size());
  for (const auto& [name, bytes] : there) {
    auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << name << " is on the server but not in the record";
    EXPECT_EQ(bytes.size(), it->second.size()) << name;
    // Compared inside EXPECT_TRUE so that a difference prints the file's name and not hundreds of
    // kilobytes of its content.
    EXPECT_TRUE(bytes == it->second) << name << " is not whole";
  }
}

// The owner as a number in text, the form SmallDisk takes. If the path cannot be read the answer
// is "0".
std::string owner_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? std::to_string(st.st_uid) : "0";
}

// Builds the numbering argument, with one pair of texts for each file, as the command demands. The
// number stands between the two: start 1 and one digit give CSL_1 for the first file that takes a
// number, and the extension is added by the send.
Json numbered(std::size_t n, std::int64_t start) {
  Json parts = Json::array();
  for (std::size_t i = 0; i < n; ++i) parts.push_back({"CSL_", ""});
  return {{"start", start}, {"digits", {1}}, {"parts", parts}};
}

// The folder does not exist when the send begins, so four connections may want to create it at the
// same moment, and none of their files may fail over it. The numbers are reserved first, and the
// send is told where they start.
TEST_F(SendCommand, ParallelSendsIntoANewFolderDeliverEveryFileWithoutGaps) {
  ftp::test::Vsftpd ftp_server(ftp::test::Vsftpd::Mode::Plain);
  ftp::test::Sshd ssh_server;
  ASSERT_TRUE(ftp_server.ok());
  ASSERT_TRUE(ssh_server.ok());
  struct Case {
    const char* label;
    std::int64_t id;
    fs::path folder;
    std::string remote_dir;
  };
  const std::int64_t sftp_id = sshd_destination(ssh_server, "in", {{"parallel_uploads", 4}});
  const Case cases[] = {
      {"FTP", ftp_destination(ftp_server.port(), {{"parallel_uploads", 4}}), ftp_server.upload_dir() / "2026-12-27",
       "/upload/2026-12-27"},
      {"SFTP", sftp_id, ssh_server.home() / "in" / "2026-12-27", "in/2026-12-27"},
  };
  const auto files = jpegs(5, 64, 48);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto start = ok("ftp_reserve_seq", {{"destinationId", c.id}, {"remoteDirs", {c.remote_dir}}, {"count", 5}})
                           .get<std::int64_t>();
    const Json dirs(std::vector<std::string>(5, c.remote_dir));
    const Json sent =
        ok("ftp_send",
           {{"destinationId", c.id}, {"filePaths", files}, {"remoteDirs", dirs}, {"seqNames", numbered(5, start)}});
    EXPECT_EQ(sent["status"], "success") << sent.dump();
    std::set<std::string> names;
    for (const auto& o : sent["outcomes"]) names.insert(o["remote_name"].get<std::string>());
    // Compared as a set: the numbers 1 to 5 must each be used once, but which photo got which
    // number is not checked, as the uploads run side by side.
    EXPECT_EQ(names, (std::set<std::string>{"CSL_1.jpg", "CSL_2.jpg", "CSL_3.jpg", "CSL_4.jpg", "CSL_5.jpg"}));
    expect_record_equals_server(sent, c.folder, files);
  }
}

TEST_F(SendCommand, AFailedFileHandsItsNumberBackAndTheDeliveredSetHasNoGaps) {
  ftp::test::Vsftpd server(ftp::test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(server.ok());
  const auto id = ftp_destination(server.port(), {{"parallel_uploads", 2}, {"max_long_edge", 32}});
  // Four numbers are reserved for four files, and the second file is then spoilt. The size cap on
  // this destination matters: it forces a render, and without it the file's bytes would go out
  // unread and nothing would fail.
  auto files = jpegs(4, 64, 48);
  // Not a photo: it cannot be rendered for this destination.
  ftp::test::write_file(files[1], "not a jpeg");
  const auto start =
      ok("ftp_reserve_seq", {{"destinationId", id}, {"remoteDirs", {"/upload"}}, {"count", 4}}).get<std::int64_t>();
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}, {"seqNames", numbered(4, start)}});
  EXPECT_EQ(sent["status"], "partial") << sent.dump();
  std::set<std::string> names;
  for (const auto& o : sent["outcomes"]) {
    if (o["ok"].get<bool>()) names.insert(o["remote_name"].get<std::string>());
  }
  EXPECT_EQ(names, (std::set<std::string>{"CSL_1.jpg", "CSL_2.jpg", "CSL_3.jpg"}));
  for (const auto& n : names) EXPECT_TRUE(fs::exists(server.upload_dir() / n)) << n;
  // Numbers must close up over the lost file. Had each file kept its own, the set would be 1, 3
  // and 4.
  EXPECT_FALSE(fs::exists(server.upload_dir() / "CSL_4.jpg"));
  // The unused number goes back: the next send goes on at 4.
  EXPECT_EQ(ok("ftp_reserve_seq", {{"destinationId", id}, {"remoteDirs", {"/upload"}}, {"count", 1}}), 4);
}

TEST_F(SendCommand, AFullRemoteDiskLeavesNoPartialFileUnderAFinalName) {
  ftp::test::Vsftpd vsftpd(ftp::test::Vsftpd::Mode::Plain);
  ftp::test::Sshd sshd;
  ftp::test::Proftpd proftpd;
  ASSERT_TRUE(vsftpd.ok());
  ASSERT_TRUE(sshd.ok());
  struct Case {
    const char* label;
    std::int64_t id;
    fs::path folder;
    std::string owner;
    // In the failed file's text: vsftpd's reply names no cause, and ProFTPD's
    // says "No space left on device" or "Input/output error" by timing.
    std::string says;
  };
  std::vector<Case> cases = {
      {"vsftpd", ftp_destination(vsftpd.port(), {{"remote_path", "/upload/full"}}), vsftpd.upload_dir() / "full",
       owner_of(vsftpd.upload_dir()), ""},
      {"sshd", sshd_destination(sshd, "full"), sshd.home() / "full", std::to_string(ftp::test::Sshd::uid()),
       "the server's disk is full"},
  };
  // Left out without skipping the test when ProFTPD did not start; the other two servers are still
  // checked.
  if (proftpd.ok()) {
    cases.push_back({"ProFTPD", proftpd_destination(proftpd, "ftps", "full"), proftpd.home() / "full", "65534", ""});
  }
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    const fs::path p = dir_.path() / ("BIG_" + std::to_string(i) + ".jpg");
    // A different seed for each file gives each its own bytes, so one photo stored under another's
    // name would show up in the comparison.
    ftp::test::write_file(p, ftp::test::pattern_bytes(200000, static_cast<unsigned>(i + 1)));
    files.push_back(p.string());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Lives for one round of the loop, mounted over the folder the destination points to. It must
    // be in place before the send, which would otherwise write to the large disk beneath and not
    // fail at all.
    ftp::test::SmallDisk disk(c.folder, c.owner);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const Json sent = ok("ftp_send", {{"destinationId", c.id}, {"filePaths", files}});
    EXPECT_EQ(sent["status"], "partial") << sent.dump();
    expect_record_equals_server(sent, c.folder, files);
    EXPECT_NE(sent["error"].get<std::string>().find(c.says), std::string::npos) << sent["error"];
  }
}

TEST_F(SendCommand, CancelStopsNewFilesAndRecordsTheRestAsCancelled) {
  ftp::test::Vsftpd server(ftp::test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(server.ok());
  inject_faults();
  std::atomic<bool> asked{false};
  faults_.on_progress = [&](std::uint64_t) {
    // The hook is called many times during a file, and exchange lets only the first call through.
    // A second cancel might come after the send had ended and get another answer.
    if (!asked.exchange(true)) {
      EXPECT_EQ(call("ftp_send_cancel", {{"progressToken", "c1"}}).value, true);
    }
  };
  const auto id = ftp_destination(server.port());
  const auto files = jpegs(6, 64, 48);
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}, {"progressToken", "c1"}});
  EXPECT_EQ(sent["status"], "cancelled") << sent.dump();
  // The file during which the cancel came is small enough to have gone out already, so it is
  // finished and counted. The five after it never start, which one connection at a time makes
  // certain.
  EXPECT_EQ(sent["success_count"], 1);
  for (std::size_t i = 1; i < files.size(); ++i)
    EXPECT_EQ(sent["outcomes"][i]["error"], "cancelled before it was sent");
  expect_record_equals_server(sent, server.upload_dir(), files);
  // The token names a send only while it runs. Afterwards a cancel answers false and changes
  // nothing.
  EXPECT_EQ(call("ftp_send_cancel", {{"progressToken", "c1"}}).value, false) << "no longer running";
}

TEST_F(SendCommand, CancelStopsALargeFileInFlightAndLeavesNothingOnTheServer) {
  ftp::test::Vsftpd ftp_server(ftp::test::Vsftpd::Mode::Plain);
  ftp::test::Sshd ssh_server;
  ASSERT_TRUE(ftp_server.ok());
  ASSERT_TRUE(ssh_server.ok());
  inject_faults();
  // Sparse: written at once, read back as zeros.
  const fs::path big = dir_.path() / "big.bin";
  { std::ofstream(big, std::ios::binary).flush(); }
  // Big enough that the cancel at 8 MiB comes long before the end, so the file is surely in
  // flight.
  fs::resize_file(big, 256U << 20);
  const auto small = jpegs(2, 64, 48);
  const std::vector<std::string> files = {big.string(), small[0], small[1]};
  const auto cases = on_both(ftp_server, ssh_server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<bool> asked{false};
    std::chrono::steady_clock::time_point cancelled_at;
    faults_.on_progress = [&](std::uint64_t n) {
      // The size is tested first, so that an early call does not use up the flag. The time is
      // taken before the cancel is called, which puts the command's own duration inside the two
      // seconds.
      if (n < (8U << 20) || asked.exchange(true)) return;
      cancelled_at = std::chrono::steady_clock::now();
      EXPECT_EQ(call("ftp_send_cancel", {{"progressToken", "big"}}).value, true);
    };
    const Json sent = ok("ftp_send", {{"destinationId", c.id}, {"filePaths", files}, {"progressToken", "big"}});
    const auto took = std::chrono::steady_clock::now() - cancelled_at;
    ASSERT_TRUE(asked.load());
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(sent["status"], "cancelled") << sent.dump();
    EXPECT_EQ(sent["outcomes"][0]["error"], "cancelled");
    EXPECT_EQ(sent["failure_count"], 0) << "a cancel is no failure";
    EXPECT_EQ(sent["error"], "Cancelled: 0 of 3 files sent, 1 cancelled, 2 not attempted.");
    EXPECT_TRUE(held(c.folder).empty()) << "neither the file nor its temporary is left";
    // The row must agree with the answer; the failure count stays at zero in both.
    const Json record = row(sent["send_id"].get<std::int64_t>());
    EXPECT_EQ(record["status"], "cancelled");
    EXPECT_EQ(record["failure_count"], 0);
  }
}

TEST_F(SendCommand, CancelEndsAFileHeldByASwallowedPassivePortOrAStalledServerWithinTwoSeconds) {
  ftp::test::Sshd ssh_server;
  ASSERT_TRUE(ssh_server.ok());
  // The folder's listing for stale temporaries takes two passive ports
  // (NLST -a, then NLST, both refused); the upload's is the third.
  ftp::test::FakeFtpServer ftp_server(ftp::test::FakeFtpScript{.blackhole_from_pasv = 2});
  ftp::test::StallingRelay relay(ssh_server.port());
  const fs::path big = dir_.path() / "big.bin";
  { std::ofstream(big, std::ios::binary).flush(); }
  fs::resize_file(big, 256U << 20);
  const fs::path sftp_folder = ssh_server.home() / "in";
  // The canceller thread asks held() again and again. For SFTP the question also does something:
  // once 2 MiB have passed, it stalls the relay and only then answers true, so the cancel cannot
  // come before the stall.
  struct Case {
    const char* label;
    std::int64_t id;
    // True once the file is held where the case holds it.
    std::function<bool()> held;
    std::function<bool()> delivered;
  };
  const Case cases[] = {
      {"FTP, passive port swallowed", ftp_destination(ftp_server.port()),
       [&] {
         const auto commands = ftp_server.commands();
         // The commands the fake server has logged are the sign: the third PASV is the upload's,
         // whose data connection gets no answer.
         return std::count(commands.begin(), commands.end(), std::string("PASV")) >= 3;
       },
       [&] { return ftp_server.stored().contains("/upload/big.bin"); }},
      {"SFTP, server stalled mid-file",
       destination({{"name", "Stalling"},
                    {"host", "127.0.0.1"},
                    {"port", relay.port()},
                    {"username", ftp::test::Sshd::kUser},
                    {"transport", "sftp"},
                    {"remote_path", "in"}},
                   ftp::test::Sshd::kPassword),
       [&] {
         if (relay.relayed() < (2U << 20)) return false;
         relay.stall();
         return true;
       },
       [&] { return fs::exists(sftp_folder / "big.bin"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<std::int64_t> asked_at{0};
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
      // Asks for up to 1000 * 20 ms = 20 s. If the file is never held, the cancel is sent anyway
      // after that, so the test ends with a failed check instead of hanging.
      for (int i = 0; i < 1000 && !stop && !c.held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (stop) return;
      // Long enough for the writes to fill every buffer on the way.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      asked_at = std::chrono::steady_clock::now().time_since_epoch().count();
      EXPECT_EQ(call("ftp_send_cancel", {{"progressToken", "held"}}).value, true);
    });
    const Json sent =
        ok("ftp_send", {{"destinationId", c.id}, {"filePaths", {big.string()}}, {"progressToken", "held"}});
    const auto done = std::chrono::steady_clock::now().time_since_epoch().count();
    // Set before the join: if the send came back early, the thread would otherwise go on polling
    // for the rest of its 20 s.
    stop = true;
    canceller.join();
    // Zero means that the cancel was never sent. The time measured below would then make no sense,
    // so the test stops here.
    ASSERT_NE(asked_at.load(), 0) << sent.dump();
    EXPECT_LT(std::chrono::steady_clock::duration(done - asked_at.load()), std::chrono::seconds(2));
    EXPECT_EQ(sent["status"], "cancelled") << sent.dump();
    // Cancelled, with the partial file the stalled server may keep named below.
    const std::string held_error = sent["outcomes"][0]["error"].get<std::string>();
    EXPECT_EQ(held_error.substr(0, held_error.find('\n')), "cancelled") << held_error;
    EXPECT_EQ(sent["failure_count"], 0);
    EXPECT_FALSE(c.delivered()) << "nothing under the final name";
    EXPECT_EQ(row(sent["send_id"].get<std::int64_t>())["status"], "cancelled");
  }
}

// The link stalls as the last file's rename goes out and the send is
// cancelled at that moment: the send ends within 2 s, "cancelled", and the
// rename whose fate nobody heard stays recorded for the next send to ask.
// One connection carries both files, so that the second rename is the last
// file's: with two, each would rename one file, and which one opened first
// would depend on the machine's load.
TEST_F(SendCommand, ACancelWhileARenamesAnswerIsHeldEndsTheSendAndKeepsTheRenameToAsk) {
  ftp::test::Sshd ssh_server;
  ASSERT_TRUE(ssh_server.ok());
  ftp::test::StallingRelay relay(ssh_server.port());
  std::atomic<Clock::rep> asked{0};
  // The cancel comes from elsewhere, as the page's does: the upload's own
  // thread must not wait for the command's turn.
  std::jthread canceller;
  harness_.state().manage(
      std::make_shared<Connector>([&](const SendSettings& s) -> Result<std::unique_ptr<Uploader>, ftp::ConnectFailure> {
        auto real = connect_uploader(s);
        if (!real) return std::move(real).error();
        // The hook is set for the second rename. One function notes the time and starts the cancel
        // on its own thread, the other stalls the link. Together they leave a rename that was sent
        // and whose answer cannot come through.
        return std::unique_ptr<Uploader>(std::make_unique<RenameHook>(
            std::move(real).value(), 2,
            [&] {
              asked = Clock::now().time_since_epoch().count();
              canceller = std::jthread([&] {
                EXPECT_EQ(call("ftp_send_cancel", {{"progressToken", "held"}}).value, true);
              });
            },
            [&] { relay.stall(); }));
      }));
  const auto id = destination({{"name", "Stalling"},
                               {"host", "127.0.0.1"},
                               {"port", relay.port()},
                               {"username", ftp::test::Sshd::kUser},
                               {"transport", "sftp"},
                               {"remote_path", "in"},
                               {"parallel_uploads", 1}},
                              ftp::test::Sshd::kPassword);
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", jpegs(2)}, {"progressToken", "held"}});
  const auto done = Clock::now().time_since_epoch().count();
  // The thread is started by the hook, on an upload's thread, so it is joinable only if the rename
  // was reached. Joining before the checks makes its own check count.
  if (canceller.joinable()) canceller.join();
  ASSERT_NE(asked.load(), 0) << sent.dump();
  EXPECT_LT(Clock::duration(done - asked.load()), std::chrono::seconds(2));
  EXPECT_EQ(sent["status"], "cancelled") << sent.dump();
  EXPECT_EQ(sent["success_count"], 1);
  const std::string held_error = sent["outcomes"][1]["error"].get<std::string>();
  EXPECT_EQ(held_error.substr(0, held_error.find('\n')), "cancelled") << held_error;
  const auto send_id = sent["send_id"].get<std::int64_t>();
  EXPECT_EQ(row(send_id)["status"], "cancelled");
  // Only the second file's rename is still on record: the first was answered, and an answered
  // rename need not be asked about again.
  auto kept = pool_->write([&](db::Connection& c) -> Result<std::vector<std::string>> {
    std::vector<std::string> names;
    for (const auto& r : TRY(c.query("SELECT final_name FROM ftp_send_renames WHERE send_id = ?1", {send_id})))
      names.push_back(r.text_at(0).value_or(""));
    return names;
  });
  ASSERT_TRUE(kept.ok()) << kept.error().full();
  EXPECT_EQ(*kept, std::vector<std::string>{"IMG_1.jpg"});
}

TEST_F(SendCommand, AWrongPasswordIsTriedOnceHoweverManyConnectionsTheSendOpens) {
  ftp::test::FakeFtpServer server(ftp::test::FakeFtpScript{.pass_reply = "530 Login incorrect.", .concurrent = true});
  const auto id = ftp_destination(server.port(), {{"parallel_uploads", 4}});
  const auto answer = call("ftp_send", {{"destinationId", id}, {"filePaths", jpegs(40, 64, 48)}});
  // The send may answer with failed files or may fail as a whole. Either is accepted here, so the
  // text is taken from whichever came back.
  const std::string said = answer.ok ? answer.value.dump() : answer.error();
  EXPECT_NE(said.find("refused the login"), std::string::npos) << said;
  // The extra connections, opened beside the first, gave up before the user name.
  const auto commands = server.commands();
  // Exactly one login reaches the server, although forty small files would call for several
  // connections. Many servers lock an account or an address after a few wrong passwords, so a
  // typing mistake must not count as several.
  for (const char* verb : {"USER", "PASS"}) {
    EXPECT_EQ(
        std::count_if(commands.begin(), commands.end(), [&](const std::string& c) { return c.starts_with(verb); }), 1)
        << verb;
  }
}

TEST_F(SendCommand, ASendRemovesTheStaleTemporariesOfEarlierSendsAndKeepsOtherFiles) {
  ftp::test::Vsftpd ftp_server(ftp::test::Vsftpd::Mode::Plain);
  ftp::test::Sshd ssh_server;
  ASSERT_TRUE(ftp_server.ok());
  ASSERT_TRUE(ssh_server.ok());
  const auto cases = on_both(ftp_server, ssh_server);
  const auto files = jpegs(2, 64, 48);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The SFTP user writes into its folder; vsftpd's upload folder is there already.
    if (fs::create_directories(c.folder)) {
      struct stat home {};
      ASSERT_EQ(::stat(c.folder.parent_path().c_str(), &home), 0);
      ASSERT_EQ(::chown(c.folder.c_str(), home.st_uid, home.st_gid), 0);
    }
    // What a server killed mid-file leaves, an hour old; and files not ours.
    const std::vector<std::string> stale = {".Lions_0001.jpg.dcbb5db7f5efcaa0.part",
                                            ".IMG_0.jpg.0123456789abcdef.part"};
    // Each of these misses the pattern in its own way: no digits, no leading dot, or only four
    // digits. They are made as old as the stale ones, so the name alone decides what goes.
    const std::vector<std::string> kept = {".hidden", "notes.part", ".Lions.jpg.0123.part"};
    for (const auto& n : stale) ftp::test::write_file(c.folder / n, "partial");
    for (const auto& n : kept) ftp::test::write_file(c.folder / n, "theirs");
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& n : stale) fs::last_write_time(c.folder / n, hour_ago);
    for (const auto& n : kept) fs::last_write_time(c.folder / n, hour_ago);
    const Json sent = ok("ftp_send", {{"destinationId", c.id}, {"filePaths", files}});
    EXPECT_EQ(sent["status"], "success") << sent.dump();
    const auto there = held(c.folder);
    for (const auto& n : stale) EXPECT_FALSE(there.contains(n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(there.contains(n)) << n;
    EXPECT_TRUE(there.contains("IMG_0.jpg") && there.contains("IMG_1.jpg"));
    // The user hears how many went: in the answer, and in the send's record.
    EXPECT_EQ(sent["stale_temporaries_removed"], stale.size()) << sent.dump();
    const Json record = row(sent["send_id"].get<std::int64_t>());
    EXPECT_EQ(Json::parse(record["recipe_json"].get<std::string>())["stale_temporaries_removed"], stale.size());
    // The next send finds none left.
    const Json again = ok("ftp_send", {{"destinationId", c.id}, {"filePaths", files}});
    EXPECT_EQ(again["stale_temporaries_removed"], 0) << again.dump();
    for (const auto& n : kept) fs::remove(c.folder / n);
  }
}

TEST_F(SendCommand, PureFtpdTakesASendAndItsResendWholeWithNoTemporaryLeft) {
  // An empty install root means that the server was never unpacked on this machine. That is a
  // reason to skip and not a failure.
  if (ftp::test::PureFtpd::install_root().empty())
    GTEST_SKIP() << "Pure-FTPd is not unpacked (scripts/fetch-proftpd.sh --pure-ftpd)";
  ftp::test::PureFtpd server;
  ASSERT_TRUE(server.ok());
  // An unfinished file an earlier send left, an hour old, in the folder the send goes to.
  const fs::path folder = server.home() / "game";
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const std::string stale = ".IMG_0.jpg.0123456789abcdef.part";
  ftp::test::write_file(folder / stale, "partial");
  fs::last_write_time(folder / stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto id = destination({{"name", "Pure"},
                               {"host", "127.0.0.1"},
                               {"port", server.port()},
                               {"username", ftp::test::PureFtpd::kUser},
                               {"transport", "ftp"},
                               {"remote_path", "/game"},
                               {"parallel_uploads", 2}},
                              ftp::test::PureFtpd::kPassword);
  const auto files = jpegs(20, 64, 48);
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  EXPECT_EQ(sent["status"], "success") << sent.dump();
  EXPECT_EQ(sent["stale_temporaries_removed"], 1) << sent.dump();
  expect_record_equals_server(sent, folder, files);
  // Sent again: each photo replaced in place, one copy each, no temporary.
  const Json again = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  EXPECT_EQ(again["status"], "success") << again.dump();
  expect_record_equals_server(again, folder, files);
}

TEST_F(SendCommand, EachOutcomeIsRecordedAsItLands) {
  ftp::test::Vsftpd server(ftp::test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(server.ok());
  inject_faults();
  const auto id = ftp_destination(server.port());
  const auto files = jpegs(4, 64, 48);
  // At the third file, the record holds the two that landed, as a restart
  // would find it: the send's writer thread stores them, so the third upload
  // waits here until it has (a moment under load).
  std::optional<Json> seen;
  faults_.on_progress = [&](std::uint64_t) {
    // The upload count is raised before a file's first byte, so 3 means that the third file has
    // begun and the first two are over. Once seen is filled, later calls return at once. This
    // needs one upload at a time, which the FTP helper sets.
    if (seen || faults_.uploads.load() != 3) return;
    // The wait has an end: if the record never shows two files, the upload goes on after 10 s and
    // the checks below fail with what was found, where an endless wait would block the send
    // itself.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Json sends = ok("ftp_sends_list");
    while (sends[0]["success_count"] != 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sends = ok("ftp_sends_list");
    }
    seen = sends[0];
  };
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  EXPECT_EQ(sent["status"], "success");
  ASSERT_TRUE(seen);
  // Read while the send was still going, so a process that stopped at this point would leave a
  // running row with two outcomes in it.
  EXPECT_EQ((*seen)["status"], "running");
  EXPECT_EQ((*seen)["success_count"], 2);
  const Json landed = Json::parse((*seen)["outcomes_json"].get<std::string>());
  ASSERT_EQ(landed.size(), 2U);
  EXPECT_EQ(landed[0]["remote_name"], "IMG_0.jpg");
  EXPECT_EQ(landed[1]["remote_dir"], "/upload");
}

TEST_F(SendCommand, AnUploadRefusedUnderAQuotaIsNotSentAgainAndSaysQuota) {
  if (ftp::test::Proftpd::install_root().empty()) GTEST_SKIP() << "ProFTPD is not unpacked in the build folder";
  ftp::test::TempDir tables{"/var/tmp"};
  const std::string quota = ftp::test::proftpd_quota_config(tables.path(), 100000);
  ASSERT_FALSE(quota.empty());
  ftp::test::Proftpd server({.kind = ftp::test::Proftpd::Kind::Sftp, .extra = quota});
  ASSERT_TRUE(server.ok()) << server.logs();
  inject_faults();
  // One file at a time: side by side, the small file's bytes could be the
  // ones that cross the quota while the large one is still arriving.
  const auto id = proftpd_destination(server, "sftp", "/", {{"parallel_uploads", 1}});
  std::vector<std::string> files;
  for (int i = 0; i < 2; ++i) {
    const fs::path p = dir_.path() / ("Q_" + std::to_string(i) + ".jpg");
    // The quota is 100000 bytes: the first file's 50000 fit, and the second's 300000 cross the
    // limit while it is being written.
    ftp::test::write_file(p, ftp::test::pattern_bytes(i == 0 ? 50000 : 300000, static_cast<unsigned>(i + 5)));
    files.push_back(p.string());
  }
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  EXPECT_EQ(sent["status"], "partial") << sent.dump();
  // Trying again cannot help against a quota, so two uploads are expected for two files. A refused
  // file tried three times would make four.
  EXPECT_EQ(faults_.uploads.load(), 2) << "the refused file went once";
  EXPECT_NE(sent["outcomes"][1]["error"].get<std::string>().find("quota"), std::string::npos) << sent.dump();
  expect_record_equals_server(sent, server.home(), files);
}

// The sessions die mid-file, as when the server crashes and its listener
// comes back: the file is tried again, arrives whole, and no temporary is
// left; the tray hears "retrying" while the file waits.
TEST_F(SendCommand, AFileWhoseSessionDiesMidUploadIsTriedAgain) {
  ftp::test::Sshd sshd;
  ftp::test::Proftpd proftpd;
  ASSERT_TRUE(sshd.ok());
  struct Case {
    const char* label;
    std::int64_t id;
    fs::path folder;
    std::function<void()> kill;
  };
  std::vector<Case> cases = {
      {"SFTP to sshd", sshd_destination(sshd, "day"), sshd.home() / "day", [&] { sshd.kill_sessions(); }}};
  if (proftpd.ok()) {
    cases.push_back({"FTPS to ProFTPD", proftpd_destination(proftpd, "ftps", "day"), proftpd.home() / "day", [&] {
                       for (pid_t pid : proftpd.session_pids()) ::kill(pid, SIGKILL);
                     }});
  }
  inject_faults();
  const fs::path big = dir_.path() / "Lions_0012.jpg";
  // 4 MiB, with the kill after 600000 bytes, so the session dies well inside the file. A smaller
  // file might be over before the signal takes effect.
  ftp::test::write_file(big, ftp::test::pattern_bytes(4 << 20, 12));
  const std::vector<std::string> files{big.string()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<bool> killed{false};
    // Kills once only: the second try passes the same mark and must be left to finish.
    faults_.on_progress = [&](std::uint64_t n) {
      if (n > 600000 && !killed.exchange(true)) c.kill();
    };
    const std::size_t before = events("ftp-send-progress").size();
    const Json sent = ok("ftp_send", {{"destinationId", c.id}, {"filePaths", files}, {"progressToken", "r"}});
    // The hook refers to variables of this round of the loop, so it is cleared before they go.
    faults_.on_progress = nullptr;
    ASSERT_TRUE(killed.load());
    EXPECT_EQ(sent["status"], "success") << sent.dump();
    expect_record_equals_server(sent, c.folder, files);
    const auto progress = events("ftp-send-progress");
    bool retrying = false;
    // Starts at the count taken before this send, so a "retrying" from the first server cannot
    // pass for one from the second.
    for (std::size_t k = before; k < progress.size(); ++k)
      retrying = retrying || progress[k]["retrying"].get<int>() > 0;
    EXPECT_TRUE(retrying);
  }
}

// OpenSSH's sshd allowing only chacha20-poly1305, or only AES-GCM, with
// ETM MACs and an RSA host key signed with rsa-sha2-512: the send lands
// every file whole under its final name.
TEST_F(SendCommand, ServersOfOnlyModernSshAlgorithmsAcceptASend) {
  const std::vector<std::string> files = jpegs(3);
  for (const char* cipher : {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com,aes128-gcm@openssh.com"}) {
    SCOPED_TRACE(cipher);
    // A new server for each list of ciphers, since the list is part of the configuration the
    // server is started with.
    ftp::test::Sshd sshd("internal-sftp", {},
                         std::string("Ciphers ") + cipher +
                             "\nMACs hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com"
                             "\nHostKeyAlgorithms rsa-sha2-512",
                         "rsa");
    ASSERT_TRUE(sshd.ok());
    const auto id = sshd_destination(sshd, "modern");
    const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
    EXPECT_EQ(sent["status"], "success") << sent.dump();
    expect_record_equals_server(sent, sshd.home() / "modern", files);
  }
}

TEST_F(SendCommand, AServerKilledMidFileLeavesNoTemporaryAfterTheResend) {
  ftp::test::Sshd sshd;
  ASSERT_TRUE(sshd.ok());
  inject_faults();
  const auto id = sshd_destination(sshd, "day");
  const fs::path big = dir_.path() / "Lions_0007.jpg";
  ftp::test::write_file(big, ftp::test::pattern_bytes(4 << 20, 7));
  const std::vector<std::string> files{big.string()};
  std::atomic<bool> killed{false};
  // The whole server goes: nobody is left to delete the partial temporary.
  faults_.on_progress = [&](std::uint64_t n) {
    // Stops the listener as well as the session, so reconnecting is in vain and the send ends as
    // failed. In the test of dying sessions the listener stays, and there the file succeeds.
    if (n > 600000 && !killed.exchange(true)) sshd.stop();
  };
  const Json failed = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  faults_.on_progress = nullptr;
  ASSERT_TRUE(killed.load());
  EXPECT_EQ(failed["status"], "failed") << failed.dump();
  ASSERT_TRUE(sshd.start_again());
  std::size_t left = 0;
  for (const auto& [name, bytes] : held(sshd.home() / "day")) left += name.starts_with(".") ? 1 : 0;
  // Checks the starting point: without a leftover here, the clean folder after the resend would
  // prove nothing.
  EXPECT_EQ(left, 1U) << "the killed server kept the partial temporary";

  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  EXPECT_EQ(sent["status"], "success") << sent.dump();
  // The leftover is only seconds old, unlike the ones planted an hour back in the tests above, and
  // the next send must remove it all the same.
  expect_record_equals_server(sent, sshd.home() / "day", files);
}

TEST_F(SendCommand, UploadInPlaceDeletesAFailedFile) {
  ftp::test::Vsftpd server(ftp::test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(server.ok());
  // Mounted before the send, so that some of the four files fit and one runs out of room while it
  // is being written.
  ftp::test::SmallDisk disk(server.upload_dir() / "full", owner_of(server.upload_dir()));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const auto id = ftp_destination(server.port(), {{"remote_path", "/upload/full"}, {"upload_in_place", true}});
  EXPECT_EQ(ok("ftp_destinations_get", {{"id", id}})["upload_in_place"], true);
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    const fs::path p = dir_.path() / ("P_" + std::to_string(i) + ".jpg");
    ftp::test::write_file(p, ftp::test::pattern_bytes(200000, static_cast<unsigned>(i + 1)));
    files.push_back(p.string());
  }
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  EXPECT_EQ(sent["status"], "partial") << sent.dump();
  EXPECT_EQ(sent["outcomes"][0]["remote_name"], "P_0.jpg") << "stored under its own name";
  // Here the bytes go straight to the final name, so a file broken off would look like a delivered
  // photo. The comparison fails if the send leaves such a piece behind.
  expect_record_equals_server(sent, server.upload_dir() / "full", files);
}

TEST(StoredPaths, AreCheckedWhenWritten) {
  ensure_secrets();
  test::TempDir dir;
  // Starts without any granted path, unlike the fixture's harness, because the refusal of a path
  // nobody chose is what is checked first.
  test::CommandHarness harness(test::CommandHarness::Grants::None);
  auto pool = db::open_pool(dir.path() / "tarnsvale-local.db");
  ASSERT_TRUE(pool.ok());
  harness.state().manage(pool.value());
  auto create = [&](const fs::path& folder) {
    return harness.invoke("ftp_destinations_create",
                          {{"input", {{"name", "C"}, {"host", "h"}, {"local_copy_dir", folder.string()}}}});
  };
  // A folder never picked in a dialog is refused; one that was is taken.
  const fs::path copies = dir.path() / "copies";
  fs::create_directories(copies);
  const auto refused = create(copies);
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.error().find("was not chosen in a folder dialog"), std::string::npos) << refused.error();
  harness.grant_folder(copies);
  // The same call as the refused one, with only the grant in between, so the grant is what makes
  // the difference.
  EXPECT_TRUE(create(copies).ok);
  // The program's own folders never, even when granted.
  if (const char* data = std::getenv("XDG_DATA_HOME")) {
    // The grant is for the folder above, which would cover the program's own folder too. The
    // refusal shows that this rule is stronger than a grant. Without the variable the step is left
    // out.
    harness.grant_folder(data);
    EXPECT_FALSE(create(fs::path(data) / "com.tarnsvale.local").ok);
  }
  // A watermark image is a regular file: a folder or a FIFO is refused.
  EXPECT_FALSE(
      harness.invoke("watermark_presets_create", {{"input", {{"name", "D"}, {"image_path", dir.path().string()}}}}).ok);
  const auto fifo = dir.path() / "mark.fifo";
  // Opening a FIFO to read waits until somebody writes, so the kind of file has to be looked at
  // before its content, or the command would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  harness.grant_file(fifo);
  EXPECT_FALSE(
      harness.invoke("watermark_presets_create", {{"input", {{"name", "F"}, {"image_path", fifo.string()}}}}).ok);
  EXPECT_EQ(harness.invoke("watermark_presets_list").value.size(), 0U);
}

// One of three files had landed before the process stopped. Closing the row counts the other two
// as failed and makes the send partial, where the row of the earlier test, with no outcome on
// record, became failed.
TEST(SendRows, AnInterruptedSendKeepsWhatArrived) {
  test::TempDir dir;
  auto pool = db::open_pool(dir.path() / "tarnsvale-local.db");
  ASSERT_TRUE(pool.ok());
  auto rows = (*pool)->write([](db::Connection& c) -> Result<std::vector<db::Row>> {
    TRY(c.exec_batch(
        "INSERT INTO ftp_sends (destination_name, destination_host, file_count, file_paths_json, status) VALUES "
        "('A', 'h', 3, '[\"/p/1.jpg\",\"/p/2.jpg\",\"/p/3.jpg\"]', 'running')"));
    const FileOutcome landed{"/p/1.jpg", std::nullopt, std::nullopt, std::nullopt, 9, true, "A_1.jpg", "/d"};
    TRY(record_outcome(c, 1, landed, SourceStamp{9, 1000, std::nullopt, std::nullopt}));
    TRY(fail_interrupted_sends(c));
    return c.query("SELECT status, success_count, failure_count, total_bytes, outcomes_json FROM ftp_sends");
  });
  ASSERT_TRUE(rows.ok()) << rows.error().full();
  EXPECT_EQ((*rows)[0].text_at(0).value_or(""), "partial");
  // The fallback of -1 keeps a missing value apart from a real zero.
  EXPECT_EQ((*rows)[0].int_at(1).value_or(-1), 1);
  EXPECT_EQ((*rows)[0].int_at(2).value_or(-1), 2);
  EXPECT_EQ((*rows)[0].int_at(3).value_or(-1), 9);
  EXPECT_NE((*rows)[0].text_at(4).value_or("").find("\"remote_name\":\"A_1.jpg\""), std::string::npos);
}

TEST_F(SendCommand, AServerOfTheOtherProtocolIsNamedWithTheOtherPortOrTransport) {
  ftp::test::Vsftpd ftp_server(ftp::test::Vsftpd::Mode::Plain);
  ftp::test::Sshd ssh_server;
  ASSERT_TRUE(ftp_server.ok());
  ASSERT_TRUE(ssh_server.ok());
  const auto files = jpegs(1, 16, 16);
  struct Case {
    const char* label;
    Json destination;
    std::string text;
  };
  const Case cases[] = {
      {"SFTP at an FTP port",
       {{"name", "S"}, {"host", "127.0.0.1"}, {"port", ftp_server.port()}, {"username", "u"}, {"transport", "sftp"}},
       "127.0.0.1:" + std::to_string(ftp_server.port()) +
           " answered as an FTP server, not an SFTP one — choose the FTP or FTPS transport for this port, or the "
           "server's SFTP port (usually 22)"},
      {"FTP at an SFTP port",
       {{"name", "F"}, {"host", "127.0.0.1"}, {"port", ssh_server.port()}, {"username", "u"}, {"transport", "ftp"}},
       "127.0.0.1:" + std::to_string(ssh_server.port()) +
           " answered as an SSH (SFTP) server, not an FTP one — choose the SFTP transport for this port, or the "
           "server's FTP port (usually 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto id = destination(c.destination, "pw");
    const auto answer = call("ftp_send", {{"destinationId", id}, {"filePaths", files}});
    ASSERT_FALSE(answer.ok);
    // Only the first line is fixed; technical detail may follow it. Both ports are live servers
    // that accept the connection, so the text has to come from what they say and not from a
    // refusal.
    EXPECT_EQ(answer.error().substr(0, answer.error().find('\n')), c.text);
  }
}

// Records of renames that earlier sends never heard back about, planted as
// a crafted catalog would hold them: only the one this program made, for
// the destination as it is, in its folder, is acted on; the rest go unasked,
// and nothing else on the server moves.
TEST_F(SendCommand, AnUnansweredRenameActsOnlyOnWhatThisProgramWroteInItsFolder) {
  ftp::test::Vsftpd ftp_server(ftp::test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(ftp_server.ok());
  ftp::test::FakeFtpServer elsewhere(ftp::test::FakeFtpScript{});
  const fs::path root = ftp_server.upload_dir().parent_path();
  const std::map<fs::path, std::string> kept = {{root / "keep" / "victim.txt", "victim"},
                                                {root / "keep" / "important.txt", "important"},
                                                {ftp_server.upload_dir() / "other.jpg", "other"}};
  // Writable by the server's user, so that only the program's restraint keeps them.
  for (const auto& [path, bytes] : kept) {
    fs::create_directories(path.parent_path());
    ftp::test::write_file(path, bytes);
    fs::permissions(path.parent_path(), fs::perms::all);
  }
  // Follows the pattern of the program's own temporaries, which is what lets the first record
  // below be acted on.
  const std::string own_temporary = ".IMG_9.jpg.0123456789abcdef.part";
  ftp::test::write_file(ftp_server.upload_dir() / own_temporary, "whole photo");
  const auto id = ftp_destination(ftp_server.port());
  const std::string port = std::to_string(ftp_server.port());
  const std::string other_port = std::to_string(elsewhere.port());
  struct Planted {
    std::string remote_dir, temporary, final_name, scope;
  };
  // The server, port, user and folder a record was made for, written as SQL values. They have to
  // match the destination as it stands now before its record may be followed.
  const std::string here = "'127.0.0.1', " + port + ", 'anonymous', '/upload'";
  // Only the first row is a rename to finish. The next five point outside the folder or away from
  // the temporary pattern, through an absolute path, "..", or a folder that is not the
  // destination's. The last three have harmless names but another port, another user or no server
  // at all.
  const Planted planted[] = {
      {"/upload", own_temporary, "IMG_9.jpg", here},
      {"/upload", "/keep/victim.txt", "x.jpg", here},
      {"/upload", "../keep/victim.txt", "x.jpg", here},
      {"/keep", "important.txt", "/upload/important.txt", here},
      {"/upload/../keep", ".victim.txt.0123456789abcdef.part", "victim.txt", here},
      {"/keep", ".victim.txt.0123456789abcdef.part", "../keep/victim.txt", here},
      {"/upload", ".other.jpg.0123456789abcdef.part", "other.jpg",
       "'127.0.0.1', " + other_port + ", 'anonymous', '/upload'"},
      {"/upload", ".other.jpg.0123456789abcdef.part", "other.jpg", "'127.0.0.1', " + port + ", 'someone', '/upload'"},
      {"/upload", ".other.jpg.0123456789abcdef.part", "other.jpg", "NULL, NULL, NULL, NULL"},
  };
  const std::string source = (dir_.path() / "IMG_9.jpg").string();
  ASSERT_TRUE(
      pool_
          ->write([&](db::Connection& c) -> Status {
            const auto send_id = TRY(insert_send(c, id, "Wire", "127.0.0.1", {source}));
            // Closed as failed with one file, as a send would stand whose last rename got no
            // answer; the check has to turn that file into a delivered one.
            TRY(c.execute("UPDATE ftp_sends SET status = 'failed', failure_count = 1 WHERE id = ?1", {send_id}));
            for (const auto& p : planted) {
              // The scope is put into the statement as text because it holds four values, some of
              // them NULL; the rest are bound. The 11 is the length of "whole photo", the content
              // of the planted temporary.
              TRY(c.execute(fmt::format("INSERT INTO ftp_send_renames (send_id, source_path, remote_dir, "
                                        "temporary_name, final_name, bytes, dest_host, dest_port, dest_user, "
                                        "dest_folder) VALUES (?1, ?2, ?3, ?4, ?5, 11, {})",
                                        p.scope),
                            {send_id, source, p.remote_dir, p.temporary, p.final_name}));
            }
            return {};
          })
          .ok());

  // The check is armed before the renames are resolved: it notes which destinations have records,
  // and others wait on it. Once they are resolved nothing may be owed for any destination, or
  // sends would wait for good.
  auto check = arm_rename_check(*pool_);
  EXPECT_TRUE(check->owed(id));
  resolve_unanswered_renames(*pool_, *harness_.state().try_get<DeliveryNetwork>(), check.get());
  EXPECT_FALSE(check->owed(std::nullopt));

  // The files outside the folder, and the one inside that the last records name, must keep their
  // bytes.
  for (const auto& [path, bytes] : kept) EXPECT_EQ(ftp::test::read_file(path), bytes) << path;
  EXPECT_EQ(ftp::test::read_file(ftp_server.upload_dir() / "IMG_9.jpg"), "whole photo");
  EXPECT_FALSE(fs::exists(ftp_server.upload_dir() / own_temporary));
  EXPECT_TRUE(elsewhere.commands().empty()) << "another port was logged in to";
  auto left = pool_->write([](db::Connection& c) { return c.query("SELECT id FROM ftp_send_renames"); });
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty()) << "every record is answered or dropped";
  const Json state = ok("ftp_delivery_state", {{"paths", {source}}});
  // The source was marked failed above and counts as sent now, because its rename was made good.
  EXPECT_TRUE(state["sent"].contains(source)) << state.dump();
}

// A send and the delivery state that come while the start's check of a
// destination is owed wait for it; the send says so on its progress line.
TEST_F(SendCommand, ASendAndTheDeliveryStateWaitForTheStartsCheck) {
  ftp::test::Vsftpd ftp_server(ftp::test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(ftp_server.ok());
  const auto id = ftp_destination(ftp_server.port());
  const auto files = jpegs(2);
  // Owed for this destination and another one.
  auto check = std::make_shared<RenameCheck>(std::set<std::int64_t>{id, id + 1});
  harness_.state().manage(check);
  std::atomic<bool> state_answered{false}, send_answered{false};
  // Between this thread's start and settle_all only EXPECT is used. An ASSERT would leave the test
  // early, and the threads' destructors would then wait for calls that nothing lets go.
  std::jthread asking([&] {
    EXPECT_TRUE(call("ftp_delivery_state", {{"paths", files}}).ok);
    state_answered = true;
  });
  std::jthread sending([&] {
    const auto sent = call("ftp_send", {{"destinationId", id}, {"filePaths", files}, {"progressToken", "t"}});
    EXPECT_TRUE(sent.ok) << sent.error();
    if (sent.ok) {
      EXPECT_EQ(sent.value["status"], "success") << sent.value.dump();
    }
    send_answered = true;
  });
  // Gives both calls ample time to finish if they did not wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(state_answered.load());
  EXPECT_FALSE(send_answered.load());
  EXPECT_TRUE(fs::is_empty(ftp_server.upload_dir())) << "nothing goes before the check settles";
  bool told = false;
  for (const auto& e : events("ftp-send-progress"))
    told = told || e.value("waiting", Json()) == Json(std::string(kCheckingEarlierSends));
  EXPECT_TRUE(told);
  // Lets the send go, as it waits for its own destination only. The delivery state speaks for all
  // destinations and has to wait for the other one too.
  check->settle(id);
  sending.join();
  EXPECT_TRUE(send_answered.load());
  EXPECT_EQ(std::distance(fs::directory_iterator(ftp_server.upload_dir()), fs::directory_iterator()), 2);
  EXPECT_FALSE(state_answered.load()) << "the delivery state waits for every destination's check";
  check->settle_all();
  asking.join();
  EXPECT_TRUE(state_answered.load());
}

}  // namespace
}  // namespace tvl::features::delivery

namespace tvl::features::delivery {
namespace {

// The processes of the server listening on `port` on loopback, and every
// process they started (its sessions).
std::vector<pid_t> server_processes(std::uint16_t port) {
  std::set<std::string> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of these tables holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      // 0A is the kernel's code for a listening socket. Connections on the same port have other
      // states, and counting them would bring in the client's side, which is this very process.
      if (state != "0A" || colon == std::string::npos) continue;
      // The port is written in hex after the colon: 2121 stands there as 0849. The inode is then
      // put into the form that the links in /proc/<pid>/fd show, so the two can be compared as
      // text.
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) sockets.insert("socket:[" + inode + "]");
    }
  }
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    // The test itself must not be on the list: stopping it would leave nobody to wake the servers.
    if (pid == ::getpid()) continue;
    std::error_code fd_ec;
    // Processes may end while the list is read, and the files of others may be closed to us. The
    // error codes turn both into nothing found instead of an exception.
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (sockets.contains(fs::read_symlink(fd.path(), link_ec).string())) {
        out.push_back(pid);
        break;
      }
    }
  }
  // Goes by index because the list grows as it is read: children are added at the end and then
  // have their own children looked up. Adding each process only once is what brings the loop to an
  // end.
  for (std::size_t k = 0; k < out.size(); ++k) {
    for (const pid_t child : ftp::test::child_pids(out[k])) {
      if (std::find(out.begin(), out.end(), child) == out.end()) out.push_back(child);
    }
  }
  return out;
}

// Stops (SIGSTOP) a whole server, listener and sessions, as a machine that
// hangs does; it goes on again at thaw() or when this goes.
class Freezer {
 public:
  explicit Freezer(std::uint16_t port) : port_(port) {}
  // A stopped process does not act on an ordinary request to end until it is continued. Declare a
  // Freezer after the server it freezes, so that it goes first and the server can be shut down,
  // also when an ASSERT leaves the test early.
  ~Freezer() { thaw(); }
  void freeze() {
    // The list is kept so that thaw() wakes the very processes that were stopped.
    frozen_ = server_processes(port_);
    for (const pid_t pid : frozen_) ::kill(pid, SIGSTOP);
  }
  void thaw() {
    for (const pid_t pid : frozen_) ::kill(pid, SIGCONT);
    // Emptied so that a second thaw(), such as the destructor's, sends no signal to process ids
    // that may have been given to others by then.
    frozen_.clear();
  }
  bool froze_any() const { return !frozen_.empty(); }

 private:
  std::uint16_t port_;
  std::vector<pid_t> frozen_;
};

// Without a line break find gives npos, and substr then returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// True when no piece of the chain (the text between ": " separators, or a
// line) of at least 12 characters stands in `text` twice.
bool no_piece_twice(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (from < text.size()) {
    // npos is the largest value, so the smaller of the two is whichever separator comes first, or
    // npos when neither is left.
    std::size_t at = std::min(text.find(": ", from), text.find('\n', from));
    if (at == std::string::npos) at = text.size();
    pieces.push_back(text.substr(from, at - from));
    // Steps over one character for a line break and two for ": ". At the end of the text it goes
    // past the size, which ends the loop.
    from = at + (at < text.size() && text[at] == '\n' ? 1 : 2);
  }
  for (const auto& piece : pieces) {
    // Short pieces such as a number or a single word may well come twice without the message
    // repeating itself.
    if (piece.size() < 12) continue;
    const auto first = text.find(piece);
    if (text.find(piece, first + piece.size()) != std::string::npos) return false;
  }
  return true;
}

// Every file on the server that the record does not hold is named in an
// outcome's error, as the Delivery log shows it.
void expect_leftovers_named(const Json& sent, const fs::path& folder) {
  std::set<std::string> delivered;
  std::string errors;
  for (const auto& o : sent["outcomes"]) {
    if (o["ok"].get<bool>()) delivered.insert(o["remote_name"].get<std::string>());
    if (o["error"].is_string()) errors += o["error"].get<std::string>() + "\n";
  }
  // A weaker demand than expect_record_equals_server: a frozen server cannot be asked to delete
  // anything, so a leftover is allowed here as long as the user is told its name.
  for (const auto& [name, bytes] : held(folder)) {
    if (!delivered.contains(name)) {
      EXPECT_NE(errors.find(name), std::string::npos) << name << " left unnamed";
    }
  }
}

// The server freezes (SIGSTOP, its listener and sessions) in the middle of
// a file and stays frozen. The send answers within one and a half data
// limits of the freeze (90 s at the real 60 s), its headline says that the
// server stopped answering, for the file in flight and the one nobody
// reached alike, and the progress line says meanwhile that it waits; a send
// frozen the same way and cancelled in the wait ends within 2 s, its file
// still cancelled and naming the partial file the frozen server keeps.
TEST_F(SendCommand, AServerFrozenMidSendIsGivenUpWithinOneAndAHalfDataLimits) {
  ftp::test::Vsftpd ftp_server(ftp::test::Vsftpd::Mode::Plain);
  ftp::test::Sshd ssh_server;
  ASSERT_TRUE(ftp_server.ok());
  ASSERT_TRUE(ssh_server.ok());
  // Six seconds stand in for the real limit, for FTP and SFTP alike. One and a half times that,
  // with 1.5 s of slack, is 10.5 s, the most an uncancelled send may take after the freeze.
  constexpr auto kLimit = std::chrono::seconds(6);
  network_->ftp_timeouts.transfer = kLimit;
  network_->sftp_limits.inactivity = kLimit;
  network_->retry_backoff =
      std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};
  inject_faults();
  const fs::path big = dir_.path() / "Lions_0001.jpg";
  const fs::path small = dir_.path() / "Lions_0002.jpg";
  // 24 MiB, with the freeze at 2 MiB: even after the buffers on the way have taken their share,
  // the file cannot be finished.
  ftp::test::write_file(big, ftp::test::pattern_bytes(24 << 20, 1));
  ftp::test::write_file(small, ftp::test::pattern_bytes(20000, 2));
  const std::vector<std::string> files{big.string(), small.string()};
  struct Case {
    const char* label;
    std::int64_t id;
    std::uint16_t port;
    fs::path folder;
  };
  const Case cases[] = {
      {"FTP to vsftpd", ftp_destination(ftp_server.port()), ftp_server.port(), ftp_server.upload_dir()},
      {"SFTP to sshd", sshd_destination(ssh_server, "in", {{"parallel_uploads", 1}}), ssh_server.port(),
       ssh_server.home() / "in"},
  };
  for (const auto& c : cases) {
    for (const bool cancel : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", c.label, cancel ? ", cancelled in the wait" : ""));
      Freezer freezer(c.port);
      std::atomic<Clock::rep> frozen_at{0}, asked_at{0};
      faults_.on_progress = [&](std::uint64_t n) {
        // Freezes once only. The time is noted after the signals have gone out, so the limit is
        // measured from a server that has truly stopped.
        if (n < (2U << 20) || frozen_at.load() != 0) return;
        freezer.freeze();
        frozen_at = Clock::now().time_since_epoch().count();
      };
      const std::size_t before = events("ftp-send-progress").size();
      auto waiting_shown = [&] {
        const auto progress = events("ftp-send-progress");
        for (std::size_t k = before; k < progress.size(); ++k) {
          if (progress[k]["waiting"].is_string() &&
              progress[k]["waiting"].get<std::string>().starts_with("waiting for the server — no answer for "))
            return true;
        }
        return false;
      };
      std::atomic<bool> done{false};
      // Waits until the progress line says that the server is silent and cancels only then, so the
      // cancel falls into the wait and not into the transfer. In the round without a cancel the
      // thread ends at once.
      std::thread canceller([&] {
        if (!cancel) return;
        while (!done && !waiting_shown()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done) return;
        asked_at = Clock::now().time_since_epoch().count();
        EXPECT_EQ(call("ftp_send_cancel", {{"progressToken", "frozen"}}).value, true);
      });
      const Json sent = ok("ftp_send", {{"destinationId", c.id}, {"filePaths", files}, {"progressToken", "frozen"}});
      const auto answered = Clock::now().time_since_epoch().count();
      // Set before the join, for a send that ends before the waiting text was ever shown.
      done = true;
      canceller.join();
      faults_.on_progress = nullptr;
      ASSERT_NE(frozen_at.load(), 0) << sent.dump();
      ASSERT_TRUE(freezer.froze_any());
      EXPECT_TRUE(waiting_shown());
      if (cancel) {
        ASSERT_NE(asked_at.load(), 0);
        EXPECT_LT(Clock::duration(answered - asked_at.load()), std::chrono::seconds(2));
        EXPECT_EQ(sent["status"], "cancelled") << sent.dump();
      } else {
        EXPECT_LT(Clock::duration(answered - frozen_at.load()), kLimit * 3 / 2 + std::chrono::milliseconds(1500));
        EXPECT_EQ(sent["status"], "failed") << sent.dump();
        EXPECT_EQ(first_line(sent["error"].get<std::string>()), "All 2 files failed: the server stopped answering")
            << sent.dump();
      }
      for (const auto& o : sent["outcomes"]) {
        if (o["error"].is_string()) {
          EXPECT_TRUE(no_piece_twice(o["error"].get<std::string>())) << o.dump();
        }
      }
      // The server goes on before its folder is looked at and before the next round needs it.
      freezer.thaw();
      // A cancelled file stays cancelled, and names what the frozen server kept of it.
      if (cancel) {
        for (const auto& o : sent["outcomes"]) {
          if (o["error"].is_string()) {
            EXPECT_TRUE(first_line(o["error"].get<std::string>()).starts_with("cancelled")) << o.dump();
          }
        }
      }
      expect_leftovers_named(sent, c.folder);
      EXPECT_FALSE(held(c.folder).contains("Lions_0001.jpg")) << "nothing partial under the final name";
      // Empties the folder, so that leftovers of this round are not taken for those of the next.
      for (const auto& [name, bytes] : held(c.folder)) fs::remove(c.folder / name);
    }
  }
}

// The server goes silent as a file's last byte goes out, and stays so: the
// file is not tried three times nor each file after it at its own limit;
// the send ends within one and a half limits of the silence, every file
// failed for that one cause.
TEST_F(SendCommand, AServerSilentAfterAFilesLastByteEndsTheSendWithinOneAndAHalfLimits) {
  ftp::test::Sshd ssh_server;
  ASSERT_TRUE(ssh_server.ok());
  ftp::test::StallingRelay relay(ssh_server.port());
  constexpr auto kLimit = std::chrono::seconds(4);
  network_->sftp_limits.inactivity = kLimit;
  network_->retry_backoff =
      std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  inject_faults();
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    // Padded to four digits, which gives Lions_0001.jpg to Lions_0003.jpg.
    const fs::path p = dir_.path() / fmt::format("Lions_{:04}.jpg", i + 1);
    ftp::test::write_file(p, ftp::test::pattern_bytes(300000, static_cast<unsigned>(i + 60)));
    files.push_back(p.string());
  }
  const auto id = destination({{"name", "Silent"},
                               {"host", "127.0.0.1"},
                               {"port", relay.port()},
                               {"username", ftp::test::Sshd::kUser},
                               {"transport", "sftp"},
                               {"remote_path", "in"},
                               {"parallel_uploads", 1}},
                              ftp::test::Sshd::kPassword);
  std::atomic<Clock::rep> silent_at{0};
  faults_.on_progress = [&](std::uint64_t n) {
    // 300000 is the whole file, so the silence begins when all bytes are out and only the server's
    // word on them is missing.
    if (n < 300000 || silent_at.load() != 0) return;
    relay.stall();
    // Reconnecting has to meet silence as well. With only the old link stalled, a new connection
    // would get through and the send would succeed.
    relay.stall_new_connections();
    silent_at = Clock::now().time_since_epoch().count();
  };
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  const auto answered = Clock::now().time_since_epoch().count();
  faults_.on_progress = nullptr;
  ASSERT_NE(silent_at.load(), 0) << sent.dump();
  EXPECT_LT(Clock::duration(answered - silent_at.load()), kLimit * 3 / 2 + std::chrono::milliseconds(1500));
  EXPECT_EQ(first_line(sent["error"].get<std::string>()), "All 3 files failed: the server stopped answering")
      << sent.dump();
  EXPECT_LE(faults_.uploads.load(), 2) << "the silent file once more at most, the files after it not at all";
}

// sshd is killed in the middle of a send and comes back 2 s later: every
// file is stored once, whole, and the folder (hidden files included) holds
// no temporary, though the tries before the reconnect could not remove
// theirs.
TEST_F(SendCommand, AnSshServerKilledAndRestartedMidSendStoresEveryFileOnceAndLeavesNoTemporary) {
  ftp::test::Sshd sshd;
  ASSERT_TRUE(sshd.ok());
  // The first wait is longer than the 2 s the server stays away, so the first reconnect finds it
  // back. With the fixture's 50 and 100 ms all tries would be over before then.
  network_->retry_backoff =
      std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000), std::chrono::milliseconds(6000)};
  inject_faults();
  const auto id = sshd_destination(sshd, "day", {{"parallel_uploads", 2}});
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) {
    const fs::path p = dir_.path() / fmt::format("Lions_{:04}.jpg", i + 1);
    ftp::test::write_file(p, ftp::test::pattern_bytes(640000, static_cast<unsigned>(i + 20)));
    files.push_back(p.string());
  }
  std::atomic<bool> killed{false}, restarted{false}, sent_back{false};
  std::thread restarter;
  faults_.on_progress = [&](std::uint64_t n) {
    // Strikes during the fourth upload or later, when some files are already stored, and in the
    // middle of a file of 640000 bytes. The exchange comes last, so calls before that point do not
    // use up the flag.
    if (faults_.uploads.load() < 4 || n < 300000 || killed.exchange(true)) return;
    sshd.stop();
    restarter = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      restarted = sshd.start_again();
      // The server ends with the thread that started it: this one stays
      // until the send has answered.
      while (!sent_back.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
  };
  const Json sent = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  faults_.on_progress = nullptr;
  // Has to come before the join: the thread waits for this flag, and the two would otherwise wait
  // for each other.
  sent_back = true;
  if (restarter.joinable()) restarter.join();
  ASSERT_TRUE(killed.load());
  ASSERT_TRUE(restarted.load());
  EXPECT_EQ(sent["status"], "success") << sent.dump();
  expect_record_equals_server(sent, sshd.home() / "day", files);
  EXPECT_EQ(held(sshd.home() / "day").size(), files.size()) << "one file each, no temporary";
}

// The failures of a send over real servers, each headline in the user's
// words: the first line names what happened, no piece of the technical
// chain stands twice in the text, and only the server that refused a
// rename draws the advice to upload in place. A server frozen before the
// send (the kernel takes the connection, nothing greets) stopped
// answering, and the send says so within the connect's limit.
TEST_F(SendCommand, EachFailureOfASendNamesItsCauseInPlainWords) {
  ftp::test::Vsftpd vsftpd(ftp::test::Vsftpd::Mode::Plain);
  // Takes files like any other server but denies both halves of a rename, so uploads succeed under
  // their temporary names and then cannot get their final ones.
  ftp::test::Vsftpd no_renames(ftp::test::Vsftpd::Mode::Plain, "DNS:localhost,IP:127.0.0.1", "cmds_denied=RNFR,RNTO");
  ftp::test::Sshd sshd;
  ASSERT_TRUE(vsftpd.ok());
  ASSERT_TRUE(no_renames.ok());
  ASSERT_TRUE(sshd.ok());
  constexpr auto kLimit = std::chrono::seconds(4);
  network_->sftp_limits.inactivity = kLimit;
  // A server frozen before the send waits out the greeting's and the SSH connect's limits.
  constexpr auto kConnectLimit = std::chrono::seconds(5);
  network_->ftp_timeouts.read = kConnectLimit;
  network_->sftp_limits.connect = kConnectLimit;
  inject_faults();
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    const fs::path p = dir_.path() / fmt::format("Lions_{:04}.jpg", i + 1);
    // The first file is 8 MiB, so that the cases which act past 1 MiB do so well inside it. The
    // others are small.
    ftp::test::write_file(p, ftp::test::pattern_bytes(i == 0 ? (8 << 20) : 300000, static_cast<unsigned>(i + 40)));
    files.push_back(p.string());
  }
  ftp::test::SmallDisk disk(vsftpd.upload_dir() / "full", owner_of(vsftpd.upload_dir()));
  std::optional<ftp::test::Proftpd> quota_server;
  ftp::test::TempDir tables{"/var/tmp"};
  if (!ftp::test::Proftpd::install_root().empty()) {
    const std::string quota = ftp::test::proftpd_quota_config(tables.path(), 100000);
    if (!quota.empty())
      quota_server.emplace(ftp::test::Proftpd::Options{.kind = ftp::test::Proftpd::Kind::Sftp, .extra = quota});
  }
  // Both stand after their servers and so go first, which wakes a server before it is shut down.
  Freezer freezer(sshd.port());
  Freezer ftp_freezer(vsftpd.port());
  // The destination is a function, called just before its own send. Making it may also freeze the
  // server, and that must not happen while the earlier cases still need it.
  struct Case {
    const char* label;
    std::function<std::int64_t()> destination;
    std::string cause;
    // Called with the bytes each upload has written.
    std::function<void(std::uint64_t)> on_progress{};
    // How long the send may take to answer; none: no bound.
    std::optional<std::chrono::seconds> within{};
  };
  // The connect's limit, the network probe's 2 s and 2 s of slack.
  const auto connect_bound = std::chrono::duration_cast<std::chrono::seconds>(kConnectLimit) + std::chrono::seconds(4);
  std::vector<Case> cases = {
      {"refused connection",
       [&] {
         Json in = {{"name", "Nobody"},   {"host", "127.0.0.1"}, {"port", ftp::test::free_port()},
                    {"username", "anon"}, {"transport", "ftp"},  {"remote_path", "/"}};
         return destination(in, "guest");
       },
       "refused the connection"},
      {"refused login",
       [&] {
         return destination({{"name", "Shell"},
                             {"host", "127.0.0.1"},
                             {"port", sshd.port()},
                             {"username", ftp::test::Sshd::kUser},
                             {"transport", "sftp"},
                             {"remote_path", "in"}},
                            "not-the-password");
       },
       "refused the login"},
      {"killed server",
       [&] {
         return sshd_destination(sshd, "killed", {{"parallel_uploads", 1}});
       },
       std::string(ftp::kCauseClosed),
       [&](std::uint64_t n) {
         if (n > (1U << 20)) sshd.stop();
       }},
      {"frozen server",
       [&] {
         return sshd_destination(sshd, "frozen", {{"parallel_uploads", 1}});
       },
       std::string(ftp::kCauseUnanswered),
       [&](std::uint64_t n) {
         // The hook goes on being called past the mark, so it asks first whether the server is
         // already frozen.
         if (n > (1U << 20) && !freezer.froze_any()) freezer.freeze();
       }},
      {"refused rename", [&] { return ftp_destination(no_renames.port()); }, std::string(ftp::kCauseRename)},
      // Frozen before the send: the kernel takes the connection, nothing greets.
      {"FTP server frozen before the send",
       [&] {
         const auto id = ftp_destination(vsftpd.port());
         // Frozen after the destination is stored, so the send is the first to meet the silent
         // server.
         ftp_freezer.freeze();
         return id;
       },
       std::string(ftp::kCauseUnanswered), nullptr, connect_bound},
      {"SSH server frozen before the send",
       [&] {
         const auto id = sshd_destination(sshd, "early", {{"parallel_uploads", 1}});
         freezer.freeze();
         return id;
       },
       std::string(ftp::kCauseUnanswered), nullptr, connect_bound},
  };
  if (disk.mounted()) {
    cases.push_back({"full disk",
                     [&] {
                       return ftp_destination(vsftpd.port(), {{"remote_path", "/upload/full"}});
                     },
                     std::string(ftp::kCauseDiskFull)});
  }
  if (quota_server && quota_server->ok()) {
    cases.push_back({"quota",
                     [&] {
                       return proftpd_destination(*quota_server, "sftp", "/", {{"parallel_uploads", 1}});
                     },
                     std::string(ftp::kCauseQuota)});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto id = c.destination();
    faults_.on_progress = c.on_progress;
    // One file where the server goes: the files after it meet a server that is not there.
    const std::vector<std::string> sent_files = c.on_progress ? std::vector<std::string>{files[0]} : files;
    const auto started = Clock::now();
    const auto answer = call("ftp_send", {{"destinationId", id}, {"filePaths", sent_files}});
    const auto took = Clock::now() - started;
    faults_.on_progress = nullptr;
    // Woken before any check, whichever case ran: for a server that was not frozen this does
    // nothing, and the next case needs both running.
    freezer.thaw();
    ftp_freezer.thaw();
    if (c.within) {
      EXPECT_LT(took, *c.within);
    }
    // A send that could not start answers its text as the command's error.
    const std::string text = answer.ok ? answer.value["error"].get<std::string>() : answer.error();
    const std::string headline = first_line(text);
    // Gathers the headline and every file's error. The cause must stand in the headline, while the
    // advice to upload in place is looked for in all of it.
    std::string all = text;
    if (answer.ok) {
      for (const auto& o : answer.value["outcomes"]) {
        if (!o["error"].is_string()) continue;
        const std::string e = o["error"].get<std::string>();
        EXPECT_TRUE(no_piece_twice(e)) << e;
        all += "\n" + e;
      }
    }
    EXPECT_NE(headline.find(c.cause), std::string::npos) << all;
    EXPECT_TRUE(no_piece_twice(text)) << text;
    EXPECT_EQ(headline.find("os error"), std::string::npos) << text;
    // Works both ways: the advice has to be there for the refused rename and must be missing for
    // all other causes, where it would not help.
    EXPECT_EQ(all.find("Upload in place") != std::string::npos, c.cause == ftp::kCauseRename) << all;
    if (std::string(c.label) == "killed server") {
      // The cases after this one use the same sshd, so it has to be running again before they
      // start.
      ASSERT_TRUE(sshd.start_again());
    }
  }
}

}  // namespace
}  // namespace tvl::features::delivery
