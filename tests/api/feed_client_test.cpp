// The roster-feed client against a fake feed on 127.0.0.1: the header,
// user agent and form-encoded query it sends, the base URL rules, the
// answers it reads and the failures it words, and the one-time move of
// the API key out of the settings table.
#include "api/feed_client.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <optional>
#include <thread>

#include "api/http_server.h"
#include "api/request_log.h"
#include "db/pool.h"
#include "db/settings.h"
#include "secrets/store.h"
#include "support/harness.h"
#include "support/secrets_fixture.h"

namespace tvl::api {
namespace {

using test::ensure_secrets;

// What the latest request carried; a header that was not sent leaves its string empty.
struct Seen {
  std::string target;
  std::string api_key;
  std::string agent;
};

// A one-worker HTTP server whose canned answer the test sets. The test thread and the worker share
// the answer and the recorded request, both under mutex_.
class FakeFeed {
 public:
  FakeFeed() {
    // Port 0 lets the system pick a free port, and admitting every request leaves the key for the
    // tests to check.
    server_ = HttpServer::start("127.0.0.1", 0, Admission{[](const Headers&) { return true; }, 401, "{}", {}}).value();
    stop_ = std::make_shared<std::atomic<bool>>(false);
    // Started in the constructor body, when the members declared after worker_, such as mutex_ and
    // body_, already exist for it to use.
    worker_ = std::thread([this] {
      serve_requests(WorkerContext{server_, stop_, [this](Exchange& ex) { return answer(ex); }, 1, 0, 1});
    });
  }
  ~FakeFeed() {
    // The join comes last: the worker uses this object until it ends, and destroying a thread that
    // is still joinable would terminate the program.
    stop_->store(true);
    server_->close();
    worker_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  // The answer stays in force for every later request until the next call.
  void reply(std::uint16_t status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  Seen last() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::uint16_t answer(Exchange& ex) {
    std::lock_guard lock(mutex_);
    // Recorded before the response goes out, so once a client call has its answer, last() already
    // shows that request.
    seen_ = Seen{ex.target(), "", ""};
    for (const auto& [k, v] : ex.headers()) {
      // The comparison is case-sensitive, so the expected spelling of both header names is part of
      // the check.
      if (k == "x-api-key") seen_.api_key = v;
      if (k == "User-Agent") seen_.agent = v;
    }
    ex.respond(status_, "application/json", body_);
    return status_;
  }
  std::shared_ptr<HttpServer> server_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread worker_;
  std::mutex mutex_;
  std::uint16_t status_ = 200;
  std::string body_ = "{}";
  Seen seen_;
};

class FeedClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_secrets();
    pool_ = db::open_pool(dir_.path() / "tarnsvale-local.db").value();
    // The padding and extra slashes are deliberate: the request tests get the right target only if
    // the client strips both.
    set_setting(settings::keys::kVpsBaseUrl.key, "  " + feed_.base() + "///  ");
    ASSERT_TRUE(secrets::set(kFeedApiKey, "key-123").ok());
  }
  void set_setting(std::string_view key, std::optional<std::string> value) {
    auto st = pool_->write([&](db::Connection& c) { return db::upsert_setting(c, key, value); });
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(st.ok());
  }

  // Members are destroyed in reverse order: the feed stops first, then the fixture lets go of the
  // pool, and dir_, which holds the database file, goes last.
  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  FakeFeed feed_;
};

TEST_F(FeedClient, RosterCallCarriesKeyAgentAndQuery) {
  // One row has an unknown field and lacks others, the second is an empty object: both must be
  // read, with std::nullopt for whatever is absent.
  feed_.reply(200, R"({"roster":[{"name":"Ann Lee","jersey":"12","team":"A","extra":1},{}]})");
  auto rows = fetch_snap_roster(*pool_, "L 1", {"A", "B C"});
  ASSERT_TRUE(rows.ok()) << rows.error().full();
  const auto seen = feed_.last();
  // Teams are joined with a comma before encoding, so "A" and "B C" become A%2CB+C, with a space
  // written as "+".
  EXPECT_EQ(seen.target, "/api/local/v1/snap/roster?league=L+1&teams=A%2CB+C");
  EXPECT_EQ(seen.api_key, "key-123");
  EXPECT_EQ(seen.agent, "Tarnsvale-Local/0.1");
  using Row = std::array<std::optional<std::string>, 6>;
  std::vector<Row> got;
  for (const auto& r : *rows) got.push_back({r.jersey, r.name, r.position, r.team, r.conf, r.league});
  const std::vector<Row> want = {{"12", "Ann Lee", std::nullopt, "A", std::nullopt, std::nullopt}, Row{}};
  EXPECT_EQ(got, want);
  // The feed would still answer 200 here, so the error is the client's own.
  EXPECT_EQ(fetch_snap_roster(*pool_, "L", {}).error().message(), "at least one team must be selected");
}

TEST_F(FeedClient, AnswersAndTheirFailures) {
  // The list arrives inside an outer array; the configuration test below has the same call accept
  // an object with a `leagues` field.
  feed_.reply(200, R"([[{"value":"nfl","label":"NFL"}]])");
  auto leagues = fetch_snap_leagues(*pool_);
  ASSERT_TRUE(leagues.ok()) << leagues.error().full();
  ASSERT_EQ(leagues->size(), 1u);
  EXPECT_EQ((*leagues)[0].label, "NFL");

  feed_.reply(200, R"({"teams":[]})");
  EXPECT_TRUE(fetch_snap_teams(*pool_, "U12 Boys & Girls")->empty());
  // An unescaped "&" would end the league value early, hence %26.
  EXPECT_EQ(feed_.last().target, "/api/local/v1/snap/teams?league=U12+Boys+%26+Girls");

  feed_.reply(200, R"({"league":"X"})");
  EXPECT_EQ(fetch_snap_teams(*pool_, "x").error().message(), "parse failed: missing field `teams`");
  // A jersey must be a JSON string: the number 12 fails the parse where "12" is read.
  feed_.reply(200, R"({"roster":[{"jersey":12}]})");
  EXPECT_TRUE(fetch_snap_roster(*pool_, "x", {"a"}).error().message().starts_with("parse failed: "));
  feed_.reply(401, "nope");
  // The message names the URL without its query and leaves out the body "nope", whereas the health
  // check below quotes the body.
  EXPECT_EQ(fetch_snap_teams(*pool_, "x").error().message(),
            "VPS returned 401 Unauthorized: " + feed_.base() + "/api/local/v1/snap/teams");
  feed_.reply(503, "down for maintenance");
  EXPECT_EQ(fetch_health(*pool_).error().message(),
            "VPS health check returned 503 Service Unavailable: down for maintenance");
  // An empty body is a valid health answer, handed back as it is.
  feed_.reply(200, "");
  EXPECT_EQ(fetch_health(*pool_).value(), "");
}

TEST_F(FeedClient, ConfigurationFailures) {
  // Only white space counts as not configured, which is worded differently from an address that is
  // refused.
  set_setting(settings::keys::kVpsBaseUrl.key, "   ");
  EXPECT_EQ(fetch_snap_leagues(*pool_).error().message(), "VPS Base URL not configured — set it in Settings");
  set_setting(settings::keys::kVpsBaseUrl.key, "http://192.168.1.20:8080");
  EXPECT_TRUE(fetch_snap_leagues(*pool_).error().message().starts_with(
      "VPS Base URL must use https:// (got 'http://192.168.1.20:8080')"));
  // A stored key in the settings table moves into the secrets store once.
  set_setting(settings::keys::kVpsBaseUrl.key, feed_.base());
  // SetUp stored a key, so it has to go before the settings table can matter.
  ASSERT_TRUE(secrets::remove(kFeedApiKey).ok());
  // An empty value in the table counts as no key at all.
  set_setting(kFeedApiKey, "");
  EXPECT_TRUE(fetch_snap_leagues(*pool_).error().message().starts_with("Roster feed API key not configured"));
  set_setting(kFeedApiKey, "moved-key");
  feed_.reply(200, R"({"leagues":[]})");
  EXPECT_TRUE(fetch_snap_leagues(*pool_).ok());
  // The call that moves the key already sends it; afterwards the store holds it and the setting
  // reads as absent.
  EXPECT_EQ(feed_.last().api_key, "moved-key");
  EXPECT_EQ(secrets::get(kFeedApiKey), "moved-key");
  auto left = pool_->write([](db::Connection& c) { return db::read_setting(c, kFeedApiKey); });
  EXPECT_EQ(left.value(), std::nullopt);
}

TEST(FeedBaseUrl, HttpsOrLoopback) {
  struct Case {
    const char* configured;
    const char* base;  // null: refused
  };
  // Accepted addresses keep their letter case and lose only padding and trailing slashes. Plain
  // http passes for loopback hosts alone, and the host must match whole: localhost.evil.example
  // merely begins with "localhost" and is refused.
  const Case cases[] = {
      {" https://feed.example/// ", "https://feed.example"},
      {"HTTPS://Feed.Example/", "HTTPS://Feed.Example"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://localhost.evil.example", nullptr},
      {"http://10.0.0.2", nullptr},
      {"ftp://feed.example", nullptr},
      {"///", nullptr},
  };
  for (const auto& c : cases) {
    auto r = checked_base_url(c.configured);
    if (c.base == nullptr) {
      ASSERT_FALSE(r.ok()) << c.configured;
      EXPECT_TRUE(r.error().message().starts_with("VPS Base URL must use https://")) << r.error().message();
    } else {
      ASSERT_TRUE(r.ok()) << c.configured;
      EXPECT_EQ(*r, c.base);
    }
  }
  // The message quotes the address after stripping, so "///" shows as ''.
  EXPECT_TRUE(checked_base_url("///").error().message().starts_with("VPS Base URL must use https:// (got '')"));
}

}  // namespace
}  // namespace tvl::api
