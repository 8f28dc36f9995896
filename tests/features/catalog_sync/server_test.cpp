// The companion server started by its command on loopback (a free port,
// fixed addresses, no announcement) with a real database, read by raw HTTP
// as a phone would: the token check and the request log, the router's
// exact paths, manifest paging, the field inbox and its commit with a real
// ingest, the field documents byte for byte, the version digest, sealed
// passwords only when exported, phone roster requests, the feed lookups'
// limit, the pairing code read back by zbarimg, and the token regeneration.
#include "features/catalog_sync/server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "api/feed_client.h"
#include "api/http_server.h"
#include "api/request_log.h"
#include "api/wire.h"
#include "base/base64.h"
#include "db/pool.h"
#include "db/settings.h"
#include "features/catalog/catalog_fixture.h"
#include "features/catalog/catalog_internal.h"
#include "features/catalog_sync/endpoints.h"
#include "secrets/store.h"
#include "support/harness.h"
#include "support/load.h"
#include "support/raw_http.h"
#include "support/secrets_fixture.h"
#include "support/tree_snapshot.h"

namespace tvl::features::catalog_sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RawReply;

// For the stand-ins of other servers, which check no token.
api::Admission everyone() {
  return api::Admission{[](const api::Headers&) { return true; }, 401, "{}", {}};
}

using test::ensure_secrets;

// Recomputes on the test's side the digest that `/field/version` reports, as lower-case hex.
std::string sha256_hex(std::string_view text) {
  unsigned char out[32];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), out, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned char b : out) hex += fmt::format("{:02x}", b);
  return hex;
}

// Opens a sealed password as the phone does: SHA-256(token) as the key.
std::optional<std::string> open_for_phone(const std::string& token, const std::string& sealed) {
  auto raw = base64_decode(sealed);
  // A sealed value is a 12-byte nonce, the encrypted text and a 16-byte tag. Anything shorter than
  // 28 bytes cannot hold the two fixed parts, and the subtraction below would wrap around.
  if (!raw || raw->size() < 28) return std::nullopt;
  unsigned char key[32];
  unsigned int klen = 0;
  EVP_Digest(token.data(), token.size(), key, &klen, EVP_sha256(), nullptr);
  // GCM does not pad, so the text is as long as its encrypted form. "s3cret ü" is 9 bytes in
  // UTF-8, which makes 37 sealed bytes.
  const std::size_t n = raw->size() - 28;
  std::string plain(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The tag must be set before the final step, because that step is where it is checked. With a
  // wrong key the decryption still produces bytes, and it is the failed final call that turns them
  // into `nullopt`.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, raw->data()) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, raw->data() + 12,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, raw->data() + 12 + n) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

// Each test gets its own server, database and folders. `SetUp` registers the pool and the network
// settings in the harness's state before the start command runs, because the server takes them
// from there.
class CatalogSyncServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_secrets();
    pool_ = db::open_pool(dir_.path() / "tarnsvale-local.db").value();
    harness_.state().manage(pool_);
    auto net = std::make_shared<CatalogSyncNetwork>();
    net->bind_address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the real one has to be read from the start
    // command's answer, and again after anything that restarts the server.
    net->port = 0;
    net->addresses = std::vector<LanAddress>{{"lo", "127.0.0.1"}};
    net->announce = false;
    // Small limits, 1 MiB for an upload and 4096 bytes for JSON, so that the tests can go over
    // them with bodies that are cheap to send.
    net->max_upload_bytes = 1 << 20;
    net->max_json_bytes = 4096;
    // The test keeps a pointer to the same object the server reads, which lets it change the port
    // between a stop and the next start.
    net_ = net;
    harness_.state().manage(net);
    set_setting("catalog_derivatives_dir", (dir_.path() / "store").string());
    start();
  }
  void TearDown() override {
    // The result is not checked, because a test may have stopped the server already.
    harness_.invoke("catalog_sync_stop");
    // The workers use the harness's state, which goes next.
    wait_for_stopped_servers();
  }

  void start() {
    auto a = harness_.invoke("catalog_sync_start");
    ASSERT_TRUE(a.ok) << a.error();
    ASSERT_TRUE(a.value["running"].get<bool>());
    port_ = a.value["port"].get<std::uint16_t>();
    // The server makes the token on its own, so it is read back from the secrets store. 64
    // characters is also the length the wrong tokens in the tests are given, so they differ from
    // it in content and not in length.
    token_ = secrets::get(kTokenKey).value_or("");
    ASSERT_EQ(token_.size(), 64u);
  }
  void set_setting(std::string_view key, std::optional<std::string> value) {
    auto st = pool_->write([&](db::Connection& c) { return db::upsert_setting(c, key, value); });
    ASSERT_TRUE(st.ok());
  }
  void exec(const std::string& sql) {
    auto st = pool_->write([&](db::Connection& c) { return c.exec_batch(sql); });
    ASSERT_TRUE(st.ok()) << st.error().full();
  }
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto a = harness_.invoke(cmd, std::move(args));
    // An expectation and not an assertion, because a function that returns a value cannot leave
    // through ASSERT. On failure the caller goes on with whatever value the answer held.
    EXPECT_TRUE(a.ok) << cmd << ": " << a.error();
    return a.value;
  }

  // Leaving out the body and passing an empty string are different requests, and the inbox test
  // relies on that for its "empty body" case. Leaving out the token sends the current one.
  RawReply send(const std::string& method, const std::string& target, std::optional<std::string> body = std::nullopt,
                std::optional<std::string> token = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("x-catalog-token", token.value_or(token_));
    return test::raw_exchange(port_, test::request_text(method, target, headers, body));
  }
  RawReply get(const std::string& target) { return send("GET", target); }

  // Members are destroyed in reverse order, so the harness goes before the network settings, the
  // pool and the folders that its state refers to.
  test::ScopedHome home_;
  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  std::shared_ptr<CatalogSyncNetwork> net_;
  test::CommandHarness harness_;
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(CatalogSyncServer, TokenCheckRoutingAndRequestLog) {
  const auto before = ok("catalog_sync_diagnostics");
  auto no_token = test::raw_exchange(port_, test::request_text("GET", "/ping", {}));
  EXPECT_EQ(no_token.status, 401);
  EXPECT_EQ(no_token.body, R"({"error":"bad token"})");
  EXPECT_EQ(send("GET", "/ping", std::nullopt, std::string(64, '0')).status, 401);
  // The header name is matched without regard to case, and a query does not keep the path from
  // matching.
  auto caps = test::raw_exchange(port_, test::request_text("GET", "/ping?x=1", {{"X-CATALOG-TOKEN", token_}}));
  EXPECT_EQ(caps.status, 200);
  auto ping = parse_json(caps.body).value();
  EXPECT_EQ(ping["app"], "tarnsvale-desktop-catalog");
  EXPECT_EQ(ping["asset_count"], 0);
  EXPECT_EQ(caps.body.find(R"({"app":"tarnsvale-desktop-catalog","version":")"), 0u);
  // The right token comes second here and the request is still refused, so repeating the header is
  // no way to get a wrong one past the check.
  auto twice = test::raw_exchange(
      port_, test::request_text("GET", "/ping", {{"x-catalog-token", "wrong"}, {"x-catalog-token", token_}}));
  EXPECT_EQ(twice.status, 401);
  // A different case, a trailing slash or an unknown name gives 404 with the right token. Routes
  // are compared exactly and not tidied first.
  for (const char* target : {"/PING", "/ping/", "/field/seq", "/field/templates/", "/field/Version"}) {
    auto r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, R"({"error":"unknown endpoint"})") << target;
  }
  const auto after = ok("catalog_sync_diagnostics");
  // Nine requests were sent since the first reading: four to `/ping` and five to unknown paths.
  // Three of them were refused for their token: none, a wrong one and a doubled one. Unknown paths
  // count as requests but not as unauthorized.
  EXPECT_EQ(after["total_requests"].get<std::uint64_t>(), before["total_requests"].get<std::uint64_t>() + 9);
  EXPECT_EQ(after["unauthorized_requests"].get<std::uint64_t>(),
            before["unauthorized_requests"].get<std::uint64_t>() + 3);
  const auto& newest = after["requests"][0];
  EXPECT_EQ(newest["path"], "/field/Version");
  EXPECT_EQ(newest["client"], "127.0.0.1");
  EXPECT_EQ(after["requests"][7]["path"], "/ping");  // the query is not logged
  EXPECT_EQ(after["running"], true);
  // A fingerprint of the token, none of its digits.
  const auto fingerprint = after["token_fingerprint"].get<std::string>();
  EXPECT_EQ(fingerprint.size(), 8u);
  EXPECT_EQ(fingerprint, token_fingerprint(token_));
  // The diagnostics are searched as a whole, so the start of the token may not turn up under any
  // key, not just the fingerprint's.
  EXPECT_EQ(after.dump().find(token_.substr(0, 8)), std::string::npos);
}

TEST_F(CatalogSyncServer, PairedPhoneIsAnsweredWhileUnpairedClientsHoldConnections) {
  // The phone has shown its token once; then another address opens 300
  // connections that say nothing and 12 that have sent the first byte of a
  // head (the next one would follow ten seconds later).
  ASSERT_EQ(get("/ping").status, 200);
  std::vector<int> held;
  for (int i = 0; i < 300; ++i) held.push_back(test::open_connection(port_, "127.0.0.1", "127.0.0.5"));
  for (int i = 0; i < 12; ++i) {
    const int fd = test::open_connection(port_, "127.0.0.1", "127.0.0.5");
    ASSERT_EQ(::send(fd, "G", 1, MSG_NOSIGNAL), 1);
    held.push_back(fd);
  }
  // A connection that failed to open is stored as -1. It has to be ruled out here, since the
  // counts further down assume that all 312 are real.
  ASSERT_EQ(std::count(held.begin(), held.end(), -1), 0);
  // Within a second, as a phone's user would wait; a dropped connection's
  // retry alone costs one.
  const auto within = test::under_load(1s);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto started = std::chrono::steady_clock::now();
    auto ping = get("/ping");
    EXPECT_EQ(ping.status, 200) << attempt;
    EXPECT_LT(std::chrono::steady_clock::now() - started, within) << attempt;
  }
  // The waiting ones were capped: as many as the cap still wait, and every
  // other one was told 503 and closed. Which ones is the accept threads'
  // order, not the order the connections were opened in, and a loaded
  // machine's accept threads may come to the last ones well after the pings:
  // the answers are awaited until every connection past the cap has one.
  const auto cap = static_cast<std::size_t>(api::ServerLimits{}.unauthenticated_per_peer);
  // With 312 connections held, this is how many must be turned away: 312 less the cap. It is
  // computed from the server's default limit, so the test follows if that limit changes.
  const std::size_t past_cap = held.size() - cap;
  std::vector<bool> answered(held.size(), false);
  std::size_t refused = 0, dropped = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (refused + dropped < past_cap && std::chrono::steady_clock::now() < deadline) {
    // The list is rebuilt on each round because answered connections drop out of it. `index` leads
    // from a position in the shorter list back to the one in `held`.
    std::vector<pollfd> open;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (answered[i]) continue;
      open.push_back({held[i], POLLIN, 0});
      index.push_back(i);
    }
    // Nothing ready within 100 ms, or an interrupted call, just starts another round. The outer
    // deadline is what ends the loop if answers stop coming.
    if (::poll(open.data(), open.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < open.size(); ++k) {
      if (open[k].revents == 0) continue;
      answered[index[k]] = true;
      // Data and a bare close both wake the poll, so the reply is read to tell them apart: a 503
      // is a proper refusal, anything else counts as dropped.
      ++(test::read_reply(open[k].fd, 20).status == 503 ? refused : dropped);
    }
  }
  EXPECT_EQ(refused, past_cap);
  EXPECT_EQ(dropped, 0u) << "closed without a 503";
  std::size_t waiting = 0;
  for (std::size_t i = 0; i < held.size(); ++i) {
    // A connection that was never answered counts as waiting only if the server has not closed it,
    // so one that was shut without a word cannot pass for one under the cap.
    if (!answered[i] && !test::closed_by_peer(held[i], 0)) ++waiting;
    ::close(held[i]);
  }
  EXPECT_EQ(waiting, cap);
}

TEST_F(CatalogSyncServer, ManifestPagesToAnEmptyPage) {
  // Assets 1 and 2 share one time stamp on purpose: paging by time alone would skip or repeat one
  // of them, so the id has to break the tie. Asset 1 has three files on two volumes, which
  // exercises the merged fields.
  exec(R"(
    INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (1, 'u1', 'Card B'), (2, 'u2', 'Card A');
    INSERT INTO cat_assets (id, content_hash, rating, people, caption, updated_at)
      VALUES (1, 'h1', 3, '["Ann"]', '   ', '2025-01-02 03:04:05'),
             (2, 'h2', 0, 'Ann, Bo', 'Goal', '2025-01-02 03:04:05'),
             (3, 'h3', 0, NULL, NULL, '2025-01-03 00:00:00');
    INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, role)
      VALUES (1, 1, 'Games/Day1/a.jpg', 'a.jpg', 'original'), (1, 1, 'Games/Day1/a.cr2', 'a.cr2', 'raw'),
             (1, 2, 'b.jpg', 'b.jpg', 'original');
    INSERT INTO cat_derivatives (asset_id, kind, file_path, gen_dim, gen_quality) VALUES (1, 'preview', '/x', 2048, NULL);
  )");
  auto first = parse_json(get("/manifest?limit=2").body).value();
  ASSERT_EQ(first["assets"].size(), 2u);
  const auto& a = first["assets"][0];
  // Of the asset's three files the RAW one gives the name, although the JPEG was inserted first.
  EXPECT_EQ(a["filename"], "a.cr2");
  EXPECT_EQ(a["folder"], "Games/Day1");
  // Folders are listed once each and sorted. Two files share `Games/Day1`, and the file at the top
  // of the other card adds the empty string.
  EXPECT_EQ(dump_json(a["folders"]), R"(["","Games/Day1"])");
  // Sorted by label and not by volume id: "Card A" is volume 2.
  EXPECT_EQ(dump_json(a["volumes"]), R"(["Card A","Card B"])");
  // A caption of blanks is sent as null, so the phone does not have to treat it apart from no
  // caption.
  EXPECT_EQ(a["caption"], nullptr);
  EXPECT_EQ(a["has_preview"], true);
  // The row has a size of 2048 but no quality. With half of the pair unknown the generation is
  // null, while `has_preview` stays true.
  EXPECT_EQ(a["preview_gen"], nullptr);
  // The column holds "Ann, Bo", which is no JSON array. It is sent as an empty list and does not
  // make the page fail.
  EXPECT_EQ(dump_json(first["assets"][1]["people"]), "[]");
  EXPECT_EQ(first["has_more"], true);
  // "+" stands for the space of the time stamp.
  auto second = parse_json(get("/manifest?limit=2&since_ts=2025-01-02+03:04:05&since_id=2").body).value();
  ASSERT_EQ(second["assets"].size(), 1u);
  EXPECT_EQ(second["has_more"], false);
  EXPECT_EQ(second["next_id"], 3);
  // Position 10 of a stamp such as "2025-01-03 00:00:00" is the space between date and time, which
  // cannot stand in a request line as it is. Asking past the last row gives an empty page with
  // null cursors.
  auto last = get("/manifest?since_ts=" + second["next_ts"].get<std::string>().replace(10, 1, "+") + "&since_id=3");
  EXPECT_EQ(last.body, R"({"assets":[],"next_ts":null,"next_id":null,"has_more":false})");
  // A limit of 0 is raised to 1. Taken literally, it would give an empty page, which a client
  // would read as the end of the list.
  EXPECT_EQ(parse_json(get("/manifest?limit=0").body).value()["assets"].size(), 1u);
  EXPECT_EQ(get("/ids").body, "[1,2,3]");
  // The whole text must be a number: "12abc" is refused and not read as 12. A leading plus does
  // pass the check, so "+1" gets as far as the lookup and is answered "not found".
  EXPECT_EQ(get("/thumb/12abc").body, R"({"error":"bad id"})");
  EXPECT_EQ(get("/thumb/").status, 400);
  EXPECT_EQ(get("/preview/+1").body, R"({"error":"not found"})");
}

// Ratings reach the catalog in two ways here, from the XMP in a file and from the user's own
// choice, and the phone must see the same numbers as the desktop in both cases.
TEST_F(CatalogSyncServer, ManifestRatingIsTheOneBrowseShows) {
  const fs::path shoot = dir_.path() / "shoot";
  fs::create_directories(shoot);
  const fs::path three = shoot / "three.jpg", rated = shoot / "rated.jpg", plain = shoot / "plain.jpg";
  commands::catalog::test::write_jpeg(three, 64, 48, 1);
  commands::catalog::test::exiftool_set(three, {"-XMP:Rating=3"});
  commands::catalog::test::write_jpeg(rated, 64, 48, 2);
  commands::catalog::test::write_jpeg(plain, 64, 48, 3);
  ok("catalog_ingest", {{"root", shoot.string()}});
  // Browse reads the stars the file holds, and the user gives another five.
  ok("ratings_import_from_xmp", {{"paths", {three.string()}}});
  ok("ratings_set_rating_batch", {{"paths", {rated.string()}}, {"rating", 5}});
  std::map<std::string, std::int64_t> browse;
  for (const auto& row : ok("ratings_get_batch", {{"paths", {three.string(), rated.string(), plain.string()}}})) {
    browse[fs::path(row["file_path"].get<std::string>()).filename().string()] = row["rating"].get<std::int64_t>();
  }
  ASSERT_EQ(browse["three.jpg"], 3);
  ASSERT_EQ(browse["rated.jpg"], 5);
  auto manifest = parse_json(get("/manifest").body).value();
  std::map<std::string, std::int64_t> phone;
  // Both sides are collected into maps keyed by file name, so the order of the manifest does not
  // matter. The unrated picture is present with 0 and not left out.
  for (const auto& a : manifest["assets"]) phone[a["filename"].get<std::string>()] = a["rating"].get<std::int64_t>();
  EXPECT_EQ(phone, (std::map<std::string, std::int64_t>{{"plain.jpg", 0}, {"rated.jpg", 5}, {"three.jpg", 3}}));
}

TEST_F(CatalogSyncServer, InboxStoresOnlyInsideTheInboxAndCommitIngests) {
  const fs::path inbox = dir_.path() / "inbox";
  // The blanks around the path are meant to be dropped: the expected location below is built from
  // the clean path.
  set_setting("field_inbox_dir", "  " + inbox.string() + "  ");
  const fs::path sample = dir_.path() / "sample.jpg";
  commands::catalog::test::write_jpeg(sample, 64, 48, 3);
  const std::string jpeg = test::read_file(sample);

  // The slashes arrive percent-encoded and become dashes after decoding. "2024/05/01" turns into
  // one folder `2024-05-01`, and "sub/../IMG_1.jpg" into the file name `sub-..-IMG_1.jpg`, so
  // nothing in the request can add a folder level.
  auto stored = send("POST", "/field/inbox?folder=2024%2F05%2F01&name=sub%2F..%2FIMG_1.jpg", jpeg);
  ASSERT_EQ(stored.status, 200) << stored.body;
  const fs::path expected = inbox / "2024-05-01" / "sub-..-IMG_1.jpg";
  EXPECT_EQ(stored.body, dump_json(Json{{"bytes", jpeg.size()}, {"ok", true}, {"path", expected.string()}}));
  EXPECT_EQ(test::read_file(expected), jpeg);
  // The phone sending a photo again replaces the copy it sent before, and
  // leaves nothing else in the folder.
  ASSERT_EQ(send("POST", "/field/inbox?folder=again&name=IMG_2.jpg", std::string("first try")).status, 200);
  ASSERT_EQ(send("POST", "/field/inbox?folder=again&name=IMG_2.jpg", std::string("second")).status, 200);
  EXPECT_EQ(test::read_file(inbox / "again" / "IMG_2.jpg"), "second");
  // Counts every entry, hidden ones too, so a part file left over from either upload would make
  // this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(inbox / "again"), fs::directory_iterator()), 1);

  // Names that would hide, escape, or carry control bytes are refused.
  for (const char* name : {"..%2FIMG_1.jpg", "..", "%20%20", ".hidden.jpg", "a%00b.jpg", "a%01b.jpg"}) {
    auto r = send("POST", std::string("/field/inbox?folder=b&name=") + name, std::string("x"));
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.body, R"({"error":"folder and name required"})") << name;
  }
  // 300 bytes is more than the 255 that common Linux file systems allow for a name, so it has to
  // be refused as a bad request before the file system is asked.
  EXPECT_EQ(send("POST", "/field/inbox?folder=b&name=" + std::string(300, 'n'), std::string("x")).status, 400);
  EXPECT_FALSE(fs::exists(dir_.path() / "IMG_1.jpg"));
  EXPECT_EQ(send("POST", "/field/inbox?folder=b&name=e.jpg", std::string()).body, R"({"error":"empty body"})");

  // Written by hand to leave out Content-Length. That is a different case from a length of 0,
  // which was answered with "empty body" just above.
  const std::string no_length =
      "POST /field/inbox?folder=b&name=x.jpg HTTP/1.1\r\nHost: x\r\nx-catalog-token: " + token_ +
      "\r\nConnection: close\r\n\r\n";
  auto r411 = test::raw_exchange(port_, no_length);
  EXPECT_EQ(r411.status, 411);
  EXPECT_EQ(r411.body, R"({"error":"content-length required"})");
  // One byte over the 1 MiB limit set in `SetUp`.
  auto big = send("POST", "/field/inbox?folder=b&name=big.jpg", std::string((1 << 20) + 1, 'x'));
  EXPECT_EQ(big.status, 413) << big.body;

  // Promises 2000 bytes and sends 1000. The upload has to be dropped whole, since half a photo
  // under its final name would look like a finished one.
  const std::string cut = "POST /field/inbox?folder=b&name=cut.jpg HTTP/1.1\r\nHost: x\r\nx-catalog-token: " + token_ +
                          "\r\nContent-Length: 2000\r\n\r\n" + std::string(1000, 'z');
  auto short_body = test::raw_exchange(port_, cut, true);
  EXPECT_EQ(short_body.status, 400);
  EXPECT_EQ(short_body.body, R"({"error":"Veverur didn't get the whole file. Send it again."})");
  EXPECT_FALSE(fs::exists(inbox / "b" / "cut.jpg"));
  // Every upload to folder `b` so far was refused, so any entry in it is a failure, part files
  // included. The iterator throws if the folder does not exist.
  for (const auto& e : fs::directory_iterator(inbox / "b")) ADD_FAILURE() << "left behind: " << e.path();

  EXPECT_EQ(send("POST", "/field/inbox/commit?folder=never").status, 404);
  // A link inside the inbox to a folder elsewhere is no inbox folder.
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", inbox / "link");
  EXPECT_EQ(send("POST", "/field/inbox/commit?folder=link").body, R"({"error":"no such inbox folder"})");
  // Raising the flag by hand plays a catalog task that is already running, which makes the commit
  // answer 409. It has to be lowered again or the real commit below would be refused too.
  commands::catalog::CATALOG_RUNNING.store(true);
  EXPECT_EQ(send("POST", "/field/inbox/commit?folder=2024-05-01").status, 409);
  commands::catalog::CATALOG_RUNNING.store(false);
  auto commit = send("POST", "/field/inbox/commit?folder=2024-05-01");
  // 202 means accepted and not finished: the ingest runs on after the answer, which is why the
  // asset count is polled for up to 15 seconds.
  EXPECT_EQ(commit.status, 202);
  EXPECT_EQ(commit.body, dump_json(Json{{"ok", true}, {"root", (inbox / "2024-05-01").string()}}));
  std::int64_t assets = 0;
  for (int i = 0; i < 300 && assets == 0; ++i) {
    std::this_thread::sleep_for(50ms);
    assets = parse_json(get("/ping").body).value()["asset_count"].get<std::int64_t>();
  }
  EXPECT_EQ(assets, 1);
  // The asset can show up before the task has ended. Waiting for the flag, for up to 5 seconds,
  // keeps the ingest from still using the database and folders while they are taken down.
  for (int i = 0; i < 100 && commands::catalog::CATALOG_RUNNING.load(); ++i) std::this_thread::sleep_for(50ms);
}

// A private data folder in the test's home with a secrets file, for the
// cases that name it.
fs::path make_private_data(const fs::path& home) {
  // The folder name matters: the inbox test below sends
  // `folder=com.tarnsvale.local&name=secrets.dat`, which would land exactly on this file if the
  // inbox were set to `.local/share`.
  const fs::path data = home / ".local/share/com.tarnsvale.local";
  fs::create_directories(data);
  std::ofstream(data / "secrets.dat") << "sealed secrets";
  fs::permissions(data / "secrets.dat", fs::perms::owner_read | fs::perms::owner_write);
  return data;
}

TEST_F(CatalogSyncServer, InboxRefusesAPrivateFolderAtUseAndNeverWritesThroughAPlantedLink) {
  const fs::path home = home_.home();
  const fs::path data = make_private_data(home);
  const auto before = test::snapshot_tree(home);
  // A row written past settings_set (an older program, a restored backup).
  for (const fs::path& planted : {home / ".local/share", data, home}) {
    set_setting("field_inbox_dir", planted.string());
    auto r = send("POST", "/field/inbox?folder=com.tarnsvale.local&name=secrets.dat", std::string("evil"));
    EXPECT_EQ(r.status, 500) << planted;
    EXPECT_EQ(r.body, api::error_body("the inbox folder is refused: " + planted.string() +
                                      ": holds this program's own folders"))
        << planted;
    // The commit has to make the same check on its own, since it can be called without an upload
    // before it.
    EXPECT_EQ(send("POST", "/field/inbox/commit?folder=com.tarnsvale.local").status, 500) << planted;
  }
  // The snapshot was taken before the first attempt, so one comparison covers the uploads and the
  // commits for all three folders.
  EXPECT_EQ(test::snapshot_tree(home), before);

  // Links planted at the names the inbox once used for its part files.
  const fs::path inbox = dir_.path() / "inbox";
  const fs::path outside = dir_.path() / "outside.txt";
  std::ofstream(outside) << "keep me";
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(inbox / "b");
  // A hard link shares its content with `outside.txt`. If an upload opened one of these names for
  // writing, the phone's bytes would end up in that file, outside the inbox.
  for (int i = 0; i < 4; ++i) fs::create_hard_link(outside, inbox / "b" / fmt::format(".x.jpg.{}.part", i));
  set_setting("field_inbox_dir", inbox.string());
  auto ok_upload = send("POST", "/field/inbox?folder=b&name=x.jpg", std::string("phone bytes"));
  EXPECT_EQ(ok_upload.status, 200) << ok_upload.body;
  std::ifstream kept(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  EXPECT_EQ(fs::status(outside).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream stored(inbox / "b" / "x.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "phone bytes");
  // A link count of 1 shows that the stored photo is a new file of its own and not one of the
  // planted links renamed.
  EXPECT_EQ(fs::hard_link_count(inbox / "b" / "x.jpg"), 1u);
}

// The path of a preview comes from a database row, so the server has to judge the file it leads
// to. Each case is one row whose path breaks the rule in a different way, with the answer the
// phone should get.
TEST_F(CatalogSyncServer, DerivativesAreServedOnlyFromRegularFilesInsideTheStore) {
  const fs::path data = make_private_data(home_.home());
  const fs::path store = dir_.path() / "store";
  fs::create_directories(store / "ab");
  std::ofstream(store / "ab" / "good.jpg") << "\xff\xd8 a preview";
  fs::create_symlink(data / "secrets.dat", store / "ab" / "link.jpg");
  fs::create_directory_symlink(data, store / "data-link");
  // This is the hardest case to notice: the path lies inside the store and names a regular file.
  // What gives it away is that it is the same file on disk as the secrets file.
  fs::create_hard_link(data / "secrets.dat", store / "ab" / "hard.jpg");
  // Opening a FIFO for reading normally blocks until something writes to it. A server that did so
  // would hang, which the time limit in the loop below turns into a failure.
  ASSERT_EQ(::mkfifo((store / "ab" / "fifo.jpg").c_str(), 0600), 0);
  std::ofstream(dir_.path() / "outside.jpg") << "not a derivative";
  struct Case {
    const char* label;
    fs::path file;
    int status;
    std::string body;
  };
  const std::string refused = "the stored preview file is refused: ";
  const std::vector<Case> cases = {
      {"inside the store", store / "ab" / "good.jpg", 200, "\xff\xd8 a preview"},
      {"the secrets file", data / "secrets.dat", 403, api::error_body(refused + "outside the store")},
      {"a link to it", store / "ab" / "link.jpg", 403, api::error_body(refused + "a symbolic link is not followed")},
      {"through a linked folder", store / "data-link" / "secrets.dat", 403,
       api::error_body(refused + "outside the store")},
      {"a hard link to it", store / "ab" / "hard.jpg", 403,
       api::error_body(refused + "one of this program's own files")},
      {"a FIFO", store / "ab" / "fifo.jpg", 403, api::error_body(refused + "not a regular file")},
      {"a file elsewhere", dir_.path() / "outside.jpg", 403, api::error_body(refused + "outside the store")},
      {"through dot-dot", store / "ab" / ".." / ".." / "outside.jpg", 403,
       api::error_body(refused + "outside the store")},
      {"missing", store / "ab" / "gone.jpg", 404, R"({"error":"not found"})"},
  };
  // Asset ids start at 1, so case i is fetched as `/preview/i+1`. The first case, "inside the
  // store", is asset 1.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    exec(fmt::format(
        "INSERT INTO cat_assets (id, content_hash) VALUES ({0}, 'h{0}'); INSERT INTO cat_derivatives (asset_id, kind, "
        "file_path) VALUES ({0}, 'preview', '{1}');",
        i + 1, cases[i].file.string()));
  }
  const auto before = test::snapshot_tree(home_.home());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto r = get(fmt::format("/preview/{}", i + 1));
    EXPECT_EQ(r.status, cases[i].status) << cases[i].label;
    EXPECT_EQ(r.body, cases[i].body) << cases[i].label;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << cases[i].label;
  }
  EXPECT_EQ(test::snapshot_tree(home_.home()), before);
}

TEST_F(CatalogSyncServer, WatermarkImagesReachThePhoneOnlyWhenSafeToRead) {
  const fs::path data = make_private_data(home_.home());
  const fs::path pictures = home_.home() / "Pictures";
  fs::create_directories(pictures);
  std::ofstream(pictures / "logo.png") << "PNG logo";
  ASSERT_EQ(::mkfifo((pictures / "pipe.png").c_str(), 0600), 0);
  {
    // The inner block closes the stream, so the whole file is on disk before the server is asked
    // for it. It is one byte larger than 16 MiB.
    std::ofstream big(pictures / "huge.png");
    big << std::string((16 << 20) + 1, 'x');
  }
  struct Case {
    const char* label;
    fs::path image;
    std::optional<std::string> sent;  // the bytes in image_b64, or left out
  };
  const std::vector<Case> cases = {
      {"a picture", pictures / "logo.png", "PNG logo"}, {"the secrets file", data / "secrets.dat", std::nullopt},
      {"a FIFO", pictures / "pipe.png", std::nullopt},  {"over the cap", pictures / "huge.png", std::nullopt},
      {"missing", pictures / "gone.png", std::nullopt},
  };
  // One preset and one destination per case, both with id i + 1, so the entries of the answer can
  // be matched to the cases by position.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    exec(
        fmt::format("INSERT INTO watermark_presets (id, name, image_path) VALUES ({0}, 'w{0}', '{1}'); INSERT INTO "
                    "ftp_destinations (id, name, host, watermark_preset_id) VALUES ({0}, 'd{0}', 'ftp.example', {0});",
                    i + 1, cases[i].image.string()));
  }
  const auto before = test::snapshot_tree(home_.home());
  const auto started = std::chrono::steady_clock::now();
  auto r = get("/field/destinations");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // All five images are requested in one document. An image that is refused costs its destination
  // the `image_b64` key, but the document itself still arrives with 200.
  ASSERT_EQ(r.status, 200) << r.body;
  auto doc = parse_json(r.body).value();
  ASSERT_EQ(doc["destinations"].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& w = doc["destinations"][i]["watermark"];
    if (cases[i].sent) {
      ASSERT_TRUE(w.contains("image_b64")) << cases[i].label;
      auto raw = base64_decode(w["image_b64"].get<std::string>()).value();
      EXPECT_EQ(std::string(raw.begin(), raw.end()), *cases[i].sent) << cases[i].label;
    } else {
      EXPECT_FALSE(w.contains("image_b64")) << cases[i].label;
    }
  }
  // Searches the entire answer for the encoded secrets, in case they came out under some other
  // key. 14 is the length of "sealed secrets".
  EXPECT_EQ(r.body.find(base64_encode(reinterpret_cast<const std::uint8_t*>("sealed secrets"), 14)), std::string::npos);
  EXPECT_EQ(test::snapshot_tree(home_.home()), before);
}

// The companion gets a camera-serial set's two JSON texts as they are
// stored, whether or not they still hold their documents.
TEST_F(CatalogSyncServer, CameraSerialSetTextsGoToTheCompanionAsStored) {
  exec(R"(INSERT INTO brantle_sets (id, name, column_count, column_labels_json, match_keys_json) VALUES
            (1, 'Bodies', 2, '{"col_b": "Photographer"}', '[{"source":"folder","transform":"exact","fills":["col_b"]}]'),
            (2, 'Old', 2, 'not json', '{"x":1}');)");
  auto t = parse_json(get("/field/templates").body).value();
  ASSERT_EQ(t["brantle_sets"].size(), 2u);
  // The stored text has a blank after the colon, which parsing and writing it again would lose.
  // Its survival shows that the text is passed on as a string.
  EXPECT_EQ(t["brantle_sets"][0]["column_labels_json"], R"({"col_b": "Photographer"})");
  EXPECT_EQ(t["brantle_sets"][0]["match_keys_json"], R"([{"source":"folder","transform":"exact","fills":["col_b"]}])");
  EXPECT_EQ(t["brantle_sets"][1]["column_labels_json"], "not json");
  // An object where the other set has an array. The shape is not checked on the way out, so the
  // companion has to cope with it.
  EXPECT_EQ(t["brantle_sets"][1]["match_keys_json"], R"({"x":1})");
}

TEST_F(CatalogSyncServer, FieldDocumentsAndVersionAreByteExact) {
  const std::string rosters = R"({"cache_generated_at":null,"code_set_rows":[],"code_sets":[],"rosters":[],"v":1})";
  const auto templates = get("/field/templates").body;
  const std::string destinations = R"({"destinations":[],"v":1})";
  EXPECT_EQ(get("/field/rosters").body, rosters);
  EXPECT_EQ(templates,
            R"({"active":null,"brantle_default":null,"brantle_sets":[],"templates":{},"token_favorites":[],"v":1})");
  EXPECT_EQ(get("/field/destinations").body, destinations);
  // The version is the SHA-256 of the three bodies joined in this order. Changing the key order or
  // spacing of any of them changes it, which is why the empty documents above are spelled out byte
  // for byte.
  EXPECT_EQ(get("/field/version").body,
            R"({"v":1,"version":")" + sha256_hex(rosters + templates + destinations) + R"("})");

  // These settings are odd on purpose: " 7 " must be sent as the number 7, an empty template name
  // stays an empty string and does not become null, and favourites that are not JSON become an
  // empty list.
  set_setting("iptc_default_brantle", " 7 ");
  set_setting("metadata_active_template", "");
  set_setting("token_favorites", "not json");
  // The cache is keyed by the roster id as text. It covers roster 1 and not roster 2, so the
  // document has to show both the filled and the empty form.
  set_setting("field_roster_cache",
              R"({"generated_at":"2026-01-31T09:15:00.000Z","rosters":{"1":{"rows":[{"shortcode":"a12"}]}}})");
  exec(R"(INSERT INTO rosters (id, name, league, teams_json) VALUES (1, 'Varsity', NULL, 'not json'),
                                                                   (2, 'Alpha', 'NFL', '["Blue"]');
          INSERT INTO roster_code_sets (id, name, column_count, sort_index) VALUES (4, 'Staff', 2, 0);
          INSERT INTO roster_code_set_rows (set_id, code, col_b, col_d, sort_index) VALUES (4, 'hc', 'Head Coach', NULL, 0);)");
  auto t = parse_json(get("/field/templates").body).value();
  EXPECT_EQ(t["brantle_default"], 7);
  EXPECT_EQ(t["active"], "");
  EXPECT_EQ(dump_json(t["token_favorites"]), "[]");
  const auto body = get("/field/rosters").body;
  auto doc = parse_json(body).value();
  EXPECT_EQ(doc["cache_generated_at"], "2026-01-31T09:15:00.000Z");
  ASSERT_EQ(doc["rosters"].size(), 2u);
  // Rosters come sorted by name: Alpha is first although its id is 2. It has no cache entry, so it
  // is marked as not materialized.
  EXPECT_EQ(doc["rosters"][0]["name"], "Alpha");
  EXPECT_EQ(doc["rosters"][0]["materialized"], false);
  EXPECT_EQ(dump_json(doc["rosters"][1]["teams"]), "[]");
  EXPECT_EQ(dump_json(doc["rosters"][1]["rows"]), R"([{"shortcode":"a12"}])");
  // The cached entry holds rows but no column details. The gap is filled with an empty list, so
  // the key is there for the phone either way.
  EXPECT_EQ(dump_json(doc["rosters"][1]["column_info"]), "[]");
  // A row carries five cells even though its set has a column count of 2. Columns that are NULL
  // are sent as empty strings, and the code stands apart from the cells.
  EXPECT_EQ(dump_json(doc["code_set_rows"]),
            R"([{"cells":["Head Coach","","","",""],"code":"hc","set_id":4,"sort_index":0}])");
  // Two reads with no change between them must match byte for byte; otherwise the version would
  // change without cause and a phone would fetch everything again.
  EXPECT_EQ(get("/field/rosters").body, body);
}

TEST_F(CatalogSyncServer, PasswordsLeaveOnlyWhenExportIsOn) {
  const auto id =
      ok("ftp_destinations_create",
         {{"input",
           {{"name", "Desk"}, {"host", "ftp.example"}, {"port", 21}, {"username", "u"}, {"remote_path", "/"}}}})
          .get<std::int64_t>();
  ok("ftp_destinations_set_password", {{"id", id}, {"password", "s3cret ü"}});
  auto off = parse_json(get("/field/destinations").body).value();
  ASSERT_EQ(off["destinations"].size(), 1u);
  EXPECT_EQ(off["destinations"][0]["password_present"], true);
  // With the export off the phone still learns that a password exists, but gets no sealed copy of
  // it.
  EXPECT_FALSE(off["destinations"][0].contains("password_enc"));
  const auto version = get("/field/version").body;

  set_setting(kExportPasswordsSetting.key, "true");
  auto on1 = parse_json(get("/field/destinations").body).value()["destinations"][0];
  auto on2 = parse_json(get("/field/destinations").body).value()["destinations"][0];
  ASSERT_TRUE(on1.contains("password_enc"));
  // Sealing the same password twice gives different text, because a fresh nonce goes into each.
  // Equal text would mean that a nonce was used again under the same key, which breaks GCM.
  EXPECT_NE(on1["password_enc"], on2["password_enc"]);
  EXPECT_EQ(open_for_phone(token_, on1["password_enc"]), "s3cret ü");
  // Another token gives another key, so the tag check fails and nothing is returned, not even
  // garbled text.
  EXPECT_EQ(open_for_phone(std::string(64, 'f'), on1["password_enc"]), std::nullopt);
  // The version is the same as before the export was switched on. Sealed text differs on every
  // read, so a version that included it would change each time it was asked for.
  EXPECT_EQ(get("/field/version").body, version);
}

TEST_F(CatalogSyncServer, BodiesThatDidNotArriveWholeAreNeverApplied) {
  const std::string body = R"({"name":"Varsity","league":"NFL","teams":["Blue"],"codes":["b"],"roster_id":"12"})";
  const std::string head =
      "POST /field/roster/create HTTP/1.1\r\nHost: x\r\nx-catalog-token: " + token_ + "\r\nConnection: close\r\n";
  struct Case {
    const char* label;
    std::string bytes;
  };
  // Each request carries the whole JSON text and breaks the framing around it, so a handler that
  // just tried to parse what had arrived would accept all three. The first announces 40 bytes more
  // than it sends, the second has a chunk size that is no number, and the third lacks the closing
  // chunk.
  const std::vector<Case> cases = {
      {"short of its length", head + "Content-Length: " + std::to_string(body.size() + 40) + "\r\n\r\n" + body},
      {"chunk size not hex", head + "Transfer-Encoding: chunked\r\n\r\nq\r\n" + body + "\r\n0\r\n\r\n"},
      {"no last chunk",
       head + "Transfer-Encoding: chunked\r\n\r\n" + fmt::format("{:x}", body.size()) + "\r\n" + body + "\r\n"},
  };
  for (const auto& c : cases) {
    auto r = test::raw_exchange(port_, c.bytes, true);
    EXPECT_EQ(r.status, 400) << c.label;
    EXPECT_EQ(r.body, R"({"error":"the request body is incomplete or badly framed"})") << c.label;
  }
  // Looks in the database and not just at the status, since a request could be stored first and
  // refused afterwards.
  auto stored = pool_->read([](db::Connection& c) { return settings::stored_text(c, kRequestsSetting); });
  EXPECT_EQ(stored.value(), std::nullopt);
  // The same body whole is applied.
  auto whole = send("POST", "/field/roster/create", body);
  EXPECT_EQ(whole.status, 200) << whole.body;
  stored = pool_->read([](db::Connection& c) { return settings::stored_text(c, kRequestsSetting); });
  EXPECT_NE(stored.value(), std::nullopt);
}

TEST_F(CatalogSyncServer, RosterRequestsGetDistinctIdsAndMergedOutcomes) {
  // Holds values that must be cleaned or dropped: the name has blanks around it, the teams include
  // a blank and a number, the column count is a fraction and the roster id is text. What is left
  // is the `input` checked in the loop.
  const std::string body =
      R"({"name":" Varsity ","league":"NFL","teams":["Blue"," ",7],"codes":["b"],"column_count":2.5,"roster_id":"12"})";
  std::vector<std::string> ids;
  // 25 identical requests in quick succession, so ids made from the content or from a coarse clock
  // would collide. It is also 5 more than the list keeps.
  for (int i = 0; i < 25; ++i) {
    auto r = send("POST", "/field/roster/create", body);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = parse_json(r.body).value();
    EXPECT_EQ(dump_json(j["input"]), R"({"codes":["b"],"league":"NFL","name":"Varsity","teams":["Blue"]})");
    EXPECT_EQ(j["status"], "pending");
    ids.push_back(j["id"]);
  }
  std::sort(ids.begin(), ids.end());
  // `std::unique` removes neighbours that are equal, so after the sort it returns the end of the
  // vector exactly when no id occurs twice.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  auto stored = parse_json(ok("settings_get", {{"key", "field_roster_requests"}}).get<std::string>()).value();
  EXPECT_EQ(stored.size(), 20u);
  EXPECT_EQ(harness_.app().events().back().first, "field-roster-request");

  // The blank code is dropped before the count, which leaves one prefix for two teams.
  EXPECT_EQ(
      send("POST", "/field/roster/create", R"({"name":"a","league":"b","teams":["x","y"],"codes":["a"," "]})").body,
      R"({"error":"one shortcode prefix per team required"})");
  EXPECT_EQ(send("POST", "/field/roster/create", R"({"name":"a","league":"b","teams":["1","2","3","4","5"]})").body,
            R"({"error":"name, league and 1–4 teams required"})");
  // 5000 blanks are over the 4096-byte JSON limit of `SetUp`, so the size is refused before the
  // content matters.
  EXPECT_EQ(send("POST", "/field/roster/create", std::string(5000, ' ')).status, 413);

  const auto& last = ids.back();
  EXPECT_EQ(
      ok("catalog_sync_roster_request_done", {{"id", last}, {"status", "done"}, {"rosterId", 9}, {"rowCount", 31}}),
      true);
  // The outcome is merged into the stored request: the status and row count are new, and the input
  // the phone sent is still there.
  auto seen = parse_json(get("/field/roster/request?id=" + last).body).value();
  EXPECT_EQ(seen["status"], "done");
  EXPECT_EQ(seen["row_count"], 31);
  EXPECT_EQ(seen["input"]["name"], "Varsity");
  // An id that is not in the list is no error but gives false.
  EXPECT_EQ(ok("catalog_sync_roster_request_done", {{"id", "gone"}, {"status", "error"}, {"error", "x"}}), false);
  // The outcome's keys that its status makes required, and their types.
  struct Refused {
    Json args;
    const char* error;
  };
  // Which keys are required depends on the status: "done" needs `rosterId` and `rowCount`, "error"
  // needs `error`. A wrong type and a key the command does not know are refused as well, and the
  // message names the key at fault.
  const Refused refused[] = {
      {{{"id", last}, {"status", "done"}, {"rowCount", 31}},
       "invalid args `rosterId` for command `catalog_sync_roster_request_done`: command "
       "catalog_sync_roster_request_done missing required key rosterId (required when `status` is \"done\")"},
      {{{"id", last}, {"status", "done"}, {"rosterId", 9}},
       "invalid args `rowCount` for command `catalog_sync_roster_request_done`: command "
       "catalog_sync_roster_request_done missing required key rowCount (required when `status` is \"done\")"},
      {{{"id", last}, {"status", "error"}},
       "invalid args `error` for command `catalog_sync_roster_request_done`: command "
       "catalog_sync_roster_request_done missing required key error (required when `status` is \"error\")"},
      {{{"id", last}, {"status", "done"}, {"rosterId", "9"}, {"rowCount", 31}},
       "invalid args `rosterId` for command `catalog_sync_roster_request_done`: invalid type: string \"9\", expected "
       "i64"},
      {{{"id", last}, {"status", "error"}, {"error", Json::array()}},
       "invalid args `error` for command `catalog_sync_roster_request_done`: invalid type: sequence, expected a "
       "string"},
      {{{"id", last}, {"status", "done"}, {"rosterId", 9}, {"rowCount", 31}, {"row_cnt", 1}},
       "invalid args `row_cnt` for command `catalog_sync_roster_request_done`: command "
       "catalog_sync_roster_request_done "
       "does not take the key row_cnt (it takes id, status, rosterId, rowCount, error)"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(harness_.invoke("catalog_sync_roster_request_done", r.args).error(), r.error) << r.args.dump();
  }
  // None of the refused calls may have touched the request, which still has the outcome stored
  // before them.
  EXPECT_EQ(parse_json(get("/field/roster/request?id=" + last).body).value()["row_count"], 31);
  EXPECT_EQ(get("/field/roster/request?id=nope").status, 404);
  EXPECT_EQ(get("/field/roster/settings?id=12abc").body, R"({"error":"id required"})");
  // "%2B12" decodes to "+12", which is accepted as the number 12 and fails at the lookup, while
  // "12abc" above is refused as no id at all.
  EXPECT_EQ(get("/field/roster/settings?id=%2B12").body, R"({"error":"no such roster"})");
}

TEST_F(CatalogSyncServer, FeedLookupsAreLimitedAndPassThrough) {
  // A fake feed on loopback that holds every answer until released.
  auto fake = api::HttpServer::start("127.0.0.1", 0, everyone()).value();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> arrived{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> feed_workers;
  // Six workers for four expected lookups, so a fifth that slipped past the limit would find a
  // free worker and not just queue up unnoticed.
  for (unsigned i = 0; i < 6; ++i) {
    feed_workers.emplace_back([&, i] {
      api::serve_requests({fake, stop,
                           [&](api::Exchange& ex) -> std::uint16_t {
                             // Counted before the wait, so the test can tell that a lookup has
                             // reached the feed while its answer is still held back.
                             ++arrived;
                             while (!release.load()) std::this_thread::sleep_for(5ms);
                             ex.respond(200, "application/json", R"({"leagues":[{"value":"v","label":"L"}]})");
                             return 200;
                           },
                           i + 1, 0, 6});
    });
  }
  set_setting(settings::keys::kVpsBaseUrl.key, "http://127.0.0.1:" + std::to_string(fake->port()));
  ASSERT_TRUE(secrets::set(api::kFeedApiKey, "k").ok());
  std::vector<std::thread> phones;
  // Sized before the threads start, so each one writes to its own element and the vector does not
  // move under them.
  std::vector<int> statuses(4);
  for (int i = 0; i < 4; ++i) phones.emplace_back([&, i] { statuses[i] = get("/field/snap/leagues").status; });
  // Waits up to 4 seconds for all four lookups to be held at once. Without this the fifth request
  // below could arrive while a place was still free.
  for (int i = 0; i < 400 && arrived.load() < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(arrived.load(), 4);
  EXPECT_EQ(get("/field/snap/leagues").status, 503);
  EXPECT_EQ(get("/ping").status, 200);  // the other workers keep answering
  // Frees the four held answers and lets later lookups through at once, so the calls further down
  // no longer wait.
  release.store(true);
  for (auto& t : phones) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  // The feed sends "value" before "label" and the phone gets them the other way round: the answer
  // is parsed and written again, not copied through.
  EXPECT_EQ(get("/field/snap/leagues").body, R"({"leagues":[{"label":"L","value":"v"}]})");
  EXPECT_EQ(get("/field/snap/teams?league=%20%20").body, R"({"error":"league required"})");
  // The workers use `release` and `arrived` by reference, so they have to be told to stop, woken
  // by the close and joined before these variables go out of scope.
  stop->store(true);
  fake->close();
  for (auto& t : feed_workers) t.join();
  // A base URL of one blank counts as not set, and the error tells the user where to enter it.
  set_setting(settings::keys::kVpsBaseUrl.key, " ");
  EXPECT_EQ(get("/field/snap/leagues").body, R"({"error":"VPS Base URL not configured — set it in Settings"})");
}

TEST_F(CatalogSyncServer, PairingCodeDecodesAndRegenerationLocksOutTheOldToken) {
  auto qr = ok("catalog_sync_qr");
  const std::string payload = qr["payload"];
  // Rebuilds the payload from its sources, so the code a phone scans must carry the same address,
  // device id, port and token as the running server.
  const std::string expected = dump_json(Json{{"host", "127.0.0.1"},
                                              {"hosts", {"127.0.0.1"}},
                                              {"id", secrets::catalog_sync_device_id().value()},
                                              {"name", device_name()},
                                              {"port", port_},
                                              {"token", token_},
                                              {"v", 1}});
  EXPECT_EQ(payload, expected);
  const fs::path svg = dir_.path() / "pair.svg";
  const fs::path png = dir_.path() / "pair.png";
  std::ofstream(svg) << qr["svg"].get<std::string>();
  const std::string render = "rsvg-convert -w 480 -b white -o '" + png.string() + "' '" + svg.string() + "'";
  // zbarimg reads bitmaps, so the SVG is rendered first, on white to give the code its contrast.
  // Both tools must be installed: a shell that cannot find one returns a non-zero status and the
  // test ends here.
  ASSERT_EQ(std::system(render.c_str()), 0);
  const fs::path out = dir_.path() / "decoded.txt";
  const std::string decode = "zbarimg --raw -q '" + png.string() + "' > '" + out.string() + "'";
  ASSERT_EQ(std::system(decode.c_str()), 0);
  std::string decoded = test::read_file(out);
  while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
  EXPECT_EQ(decoded, payload);

  const std::string old_token = token_;
  auto fresh = ok("catalog_sync_regenerate");
  const auto started = std::chrono::steady_clock::now();
  auto status = ok("catalog_sync_status");
  ASSERT_TRUE(status["running"].get<bool>());
  // Regenerating the token restarts the server, and with port 0 it may come back on another port,
  // so the old number cannot be used again.
  port_ = status["port"].get<std::uint16_t>();
  // Sent to the new port with the old token, so the 401 comes from the new server's check and not
  // from a closed connection.
  EXPECT_EQ(send("GET", "/ping", std::nullopt, old_token).status, 401);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // From here on `get` sends the new token, because `send` falls back to this member.
  token_ = secrets::get(kTokenKey).value();
  EXPECT_NE(token_, old_token);
  EXPECT_NE(fresh["payload"].get<std::string>().find(token_), std::string::npos);
  EXPECT_EQ(get("/ping").status, 200);
  EXPECT_TRUE(ok("catalog_sync_diagnostics")["token_regenerated_this_launch"].get<bool>());

  auto probes = ok("catalog_sync_selftest");
  // One probe for each address, and `SetUp` gives the network just one.
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0]["detail"], "answered");
  EXPECT_EQ(probes[0]["ok"], true);
}

TEST_F(CatalogSyncServer, ListenChoiceIsCheckedStoredAndBound) {
  struct Refused {
    Json args;
    const char* error;
  };
  // Covers an unknown mode, a mode that lacks its interface, and an interface that this machine
  // does not have.
  const std::vector<Refused> refused = {
      {{{"mode", "sideways"}}, "unknown listen choice `sideways`: expected all, interface or loopback"},
      {{{"mode", "interface"}}, "choose the interface the sync server listens on"},
      {{{"mode", "interface"}, {"interface", "tvl-none0"}}, "the interface tvl-none0 has no IPv4 address"},
  };
  for (const auto& r : refused) {
    auto a = harness_.invoke("catalog_sync_listen_set", r.args);
    EXPECT_FALSE(a.ok) << r.args.dump();
    EXPECT_EQ(a.error(), r.error);
  }
  // Still the mode from before the refused calls, so none of them was stored on its way to
  // failing.
  EXPECT_EQ(ok("catalog_sync_listen_get")["mode"], "all");
  auto lo = ok("catalog_sync_listen_set", {{"mode", "interface"}, {"interface", "lo"}});
  EXPECT_EQ(lo["mode"], "interface");
  EXPECT_EQ(lo["interface"], "lo");
  // The running server moved: it is on the interface's address and answers.
  EXPECT_EQ(ok("catalog_sync_status")["running"], true);
  // Changing the choice restarts the server, so the port is read again before the next request.
  port_ = ok("catalog_sync_status")["port"].get<std::uint16_t>();
  EXPECT_EQ(ok("catalog_sync_diagnostics")["bind"], fmt::format("127.0.0.1:{}", port_));
  EXPECT_EQ(get("/ping").status, 200);
  EXPECT_EQ(ok("catalog_sync_listen_set", {{"mode", "loopback"}})["mode"], "loopback");
  auto stored = ok("catalog_sync_listen_get");
  EXPECT_EQ(stored["mode"], "loopback");
  // Choosing loopback clears the interface, so the "lo" chosen earlier does not linger beside a
  // mode that has no use for it.
  EXPECT_EQ(stored["interface"], nullptr);
  // A value written some other way fails the start instead of binding anything.
  set_setting("catalog_sync_listen", "everywhere");
  // The server has to be stopped first: starting a running one just returns its current status and
  // would not read the broken setting.
  ok("catalog_sync_stop");
  auto failed = harness_.invoke("catalog_sync_start");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error(), "unknown listen choice `everywhere`: expected all, interface or loopback");
  EXPECT_EQ(ok("catalog_sync_status")["running"], false);
}

TEST_F(CatalogSyncServer, StartStopAndBindFailure) {
  auto again = ok("catalog_sync_start");
  // Starting twice is harmless: the second call reports the port already in use by the running
  // server and does not open another.
  EXPECT_EQ(again["port"], port_);
  auto stopped = ok("catalog_sync_stop");
  EXPECT_EQ(stopped["running"], false);
  auto enabled = pool_->read([](db::Connection& c) { return settings::stored_text(c, kEnabledSetting); });
  // Stopping also records the choice in the settings, as the text "false".
  EXPECT_EQ(enabled.value(), "false");
  // A port another program holds: the start fails and leaves nothing running.
  auto holder = api::HttpServer::start("127.0.0.1", 0, everyone()).value();
  // `holder` keeps its port for as long as the variable lives, so the start below meets a port
  // that is certain to be taken.
  net_->port = holder->port();
  auto failed = harness_.invoke("catalog_sync_start");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error(), "bind port " + std::to_string(holder->port()) + ": Address already in use");
  // The status is asked for separately, because a start that failed halfway could still have left
  // the server marked as running.
  EXPECT_EQ(ok("catalog_sync_status")["running"], false);
  net_->port = 0;
}

}  // namespace
}  // namespace tvl::features::catalog_sync
