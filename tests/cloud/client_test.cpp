// The sign-in client and the authenticated requests against the fake
// service: token replies and errors, the refresh under its lock, the
// uniform request errors, the id check and the query encoding, identity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/logging.h"
#include "base/state.h"
#include "cloud/api.h"
#include "cloud/auth.h"
#include "cloud/config.h"
#include "cloud/http.h"
#include "cloud/identity.h"
#include "cloud/session.h"
#include "contract/cloud/records.h"
#include "fake_service.h"
#include "secrets/store.h"

namespace tvl::cloud {
namespace {

// Gives each test a signed-out start with its own home, secrets store and fake service. Members
// are destroyed in reverse order, so the home folder outlives the store that was set up inside it.
class CloudClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done before the store is set up, so that it cannot find the desktop's session bus through
    // the environment.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(secrets::init_for(store_owner_, home_.home() / "data").ok());
    ASSERT_TRUE(clear_session().ok());
  }
  // A session the service knows, expiring `seconds_left` from now.
  void expiring_session(std::int64_t seconds_left) {
    // Signs in for real first, so the tokens are ones the service issued, and then stores the same
    // session again with only the expiry changed. A failed assertion leaves just this helper, not
    // the test that called it.
    test::sign_in(service_);
    auto s = load_session();
    ASSERT_TRUE(s.has_value());
    // The sum is done in signed numbers because seconds_left may be negative: -10 gives a time ten
    // seconds ago, which is then converted back to unsigned.
    ASSERT_TRUE(store_session(s->access_token, s->refresh_token,
                              static_cast<std::uint64_t>(static_cast<std::int64_t>(unix_now()) + seconds_left),
                              s->email)
                    .ok());
  }
  tvl::test::ScopedHome home_;
  // Each test its own store in its own home, so one process may run many.
  StateRegistry store_owner_;
  test::FakeService service_;
};

TEST(CloudTextTest, TokenRepliesAndErrorWording) {
  // The unknown field x is ignored, and a null email reads as no email.
  auto ok =
      parse_token_response(R"( {"access_token":"a","refresh_token":"r","expires_in":60,"user":{"email":null},"x":1} )");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->expires_in, 60u);
  EXPECT_FALSE(ok->user_email.has_value());
  // The refused replies are, in turn, a missing lifetime, a negative one, a fractional one, a
  // repeated key and text after the closing brace.
  for (const char* bad :
       {R"({"access_token":"a","refresh_token":"r"})", R"({"access_token":"a","refresh_token":"r","expires_in":-1})",
        R"({"access_token":"a","refresh_token":"r","expires_in":1.5})",
        R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_in":1})",
        R"({"access_token":"a","refresh_token":"r","expires_in":1} x)"}) {
    EXPECT_FALSE(parse_token_response(bad).ok()) << bad;
  }

  struct Case {
    std::uint16_t status;
    const char* body;
    const char* text;
  };
  // The order of choice shows here: the known error_code wins over the texts, error_description
  // wins over msg, and an empty description still counts. With none usable, as for HTML or a
  // numeric error_code, the status line is given, with a placeholder for the unknown 599.
  const Case cases[] = {
      {400, R"({"error_code":"invalid_credentials","error_description":"d","msg":"m"})",
       "Email or password is incorrect."},
      {500, R"({"msg":"only msg"})", "only msg"},
      {500, R"({"msg":"m","error_description":"desc"})", "desc"},
      {500, R"({"error_description":""})", ""},
      {503, "<html>down</html>", "Cloud sign-in failed (503 Service Unavailable)"},
      {400, R"({"error_code":7})", "Cloud sign-in failed (400 Bad Request)"},
      {599, "", "Cloud sign-in failed (599 <unknown status code>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(auth_error_message(c.status, c.body), c.text) << c.body;
}

TEST(CloudTextTest, IdCheckAndQueryEncoding) {
  // Letters, digits and hyphens are enough; the length and the UUID layout are not checked, as
  // "abc" shows.
  for (const char* good : {"3f2b8c1e-AAAA-4bcd-9e0f-0123456789ab", "abc", "A-1"})
    EXPECT_TRUE(check_id(good).ok()) << good;
  for (const char* bad : {"", "a_b", "a.b", "a b", "a/b", "a%2F", "é"}) {
    auto st = check_id(bad);
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_EQ(st.error().message(), "Invalid gallery id");
  }
  // A space becomes %20, not a plus sign, and the tilde stays. Letters outside ASCII are encoded
  // byte by byte, so one é gives two escapes.
  EXPECT_EQ(url_encode("Ann Lee & co~"), "Ann%20Lee%20%26%20co~");
  EXPECT_EQ(url_encode("é"), "%C3%A9");
  EXPECT_EQ(url_encode(""), "");
  EXPECT_EQ(user_agent(), "Tarnsvale-Veverur/1.0.235");
}

TEST(CloudTextTest, ServiceOriginsMustBeHttpsOrLoopback) {
  // The trailing slash is removed, so a path that starts with a slash can be put straight behind
  // the origin.
  EXPECT_EQ(check_base("https://api.example.org/").value(), "https://api.example.org");
  EXPECT_EQ(check_base("http://127.0.0.1:8080").value(), "http://127.0.0.1:8080");
  EXPECT_EQ(check_base("http://localhost:9/").value(), "http://localhost:9");
  EXPECT_EQ(check_base("http://[::1]:8080").value(), "http://[::1]:8080");
  // The whole 127.x.x.x range counts as loopback, not just 127.0.0.1.
  EXPECT_EQ(check_base("http://127.1.2.3").value(), "http://127.1.2.3");
  // Plain http only to this machine: a name that merely starts like a
  // loopback address is another machine.
  for (const char* bad :
       {"http://api.example.org", "file:///etc", "ftp://x", "https://a.example/path", "https://u@h",
        "http://127.evil.example", "http://127.0.0.1.evil.example:80", "http://1270.0.0.1", "http://127.0.0.256",
        "http://localhost.evil.example", "http://[::2]:80", "http://[::1", "http://128.0.0.1"}) {
    // Besides the look-alike hosts the list holds an origin with a path, one with user
    // information, an octet above 255 and an unclosed bracket; https alone does not make an origin
    // acceptable.
    EXPECT_FALSE(check_base(bad).ok()) << bad;
  }
}

TEST_F(CloudClientTest, NoTokenOrPasswordGoesOutOverPlainHttp) {
  // Signing in comes before the configuration changes, so there is a stored token that the later
  // requests could send.
  test::sign_in(service_);
  const std::string plain = "http://api.example.org";
  // The first three origins are plain http, while the fourth still names the fake service.
  set_config(CloudConfig{plain, plain, plain, service_.origin(), "k", service_.ca_file()});
  const auto before = service_.log().size();
  for (Base base : {Base::Api, Base::Web}) {
    // The failure wraps an Error next to an optional HTTP status, hence error() followed by error.
    EXPECT_EQ(api_get(base, "/api/galleries").error().error.message(), plain + " is not an https address");
  }
  EXPECT_EQ(sign_in_with_password("pat@example.org", "secret").error().message(), plain + " is not an https address");
  EXPECT_TRUE(sign_out().ok());  // the logout is skipped; the session still goes
  EXPECT_FALSE(load_session().has_value());
  // The log has not grown, so the requests above were refused before anything reached the service.
  EXPECT_EQ(service_.log().size(), before);
}

TEST_F(CloudClientTest, PublishableKeyIsConfigurationAndNeverLogged) {
  const tvl::test::TempDir logs;
  const auto log_file = logs.path() / "desktop.log";
  // Trace lets each level through, so a key written even in a debug record would end up in the
  // file that is searched at the end.
  logging::install(logging::Filter::parse("trace", nullptr), logging::Style::Never,
                   std::make_unique<logging::LogSink>(log_file, logging::LogSink::open(log_file), 0));
  const std::string key = "dummy-publishable-key-4711";
  setenv("TVL_CLOUD_PUBLISHABLE_KEY", key.c_str(), 1);
  setenv("TVL_CLOUD_API_BASE", "http://api.example.org", 1);
  // The environment is read into a plain value here, and the variables are removed right after, so
  // later code in this process does not pick them up.
  const CloudConfig from_env = config_from_environment();
  unsetenv("TVL_CLOUD_PUBLISHABLE_KEY");
  unsetenv("TVL_CLOUD_API_BASE");
  EXPECT_EQ(from_env.publishable_key, key);
  EXPECT_EQ(from_env.api_base, default_config().api_base);  // the refused value keeps the default
  EXPECT_EQ(default_config().publishable_key.size(), 46u);

  set_config(
      CloudConfig{service_.origin(), service_.origin(), service_.origin(), service_.origin(), key, service_.ca_file()});
  ASSERT_TRUE(sign_in_with_password("pat@example.org", "secret").ok());
  auto s = load_session();
  ASSERT_TRUE(s.has_value());
  // Ten seconds is well inside the 300-second refresh margin, so the next request has to fetch a
  // new token and adds a refresh to the counted requests.
  ASSERT_TRUE(store_session(s->access_token, s->refresh_token, unix_now() + 10, s->email).ok());
  ASSERT_TRUE(api_get(Base::Web, "/api/auth/me").ok());  // refreshes first
  EXPECT_FALSE(sign_in_with_password("pat@example.org", "wrong").ok());
  ASSERT_TRUE(sign_out().ok());
  std::size_t keyed = 0;
  for (const auto& r : service_.log()) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (r["path"].get<std::string>().rfind("/auth/v1/", 0) == 0) {
      EXPECT_EQ(r["apikey"], key) << r["path"];
      ++keyed;
    }
  }
  EXPECT_EQ(keyed, 4u);  // sign-in, refresh, refused sign-in, logout
  const std::string written = tvl::test::read_file(log_file);
  // Finding this record shows that the log really was written, without which the missing key below
  // would prove nothing.
  EXPECT_NE(written.find("TVL_CLOUD_API_BASE ignored"), std::string::npos);
  EXPECT_EQ(written.find(key), std::string::npos);
}

TEST_F(CloudClientTest, SignInStoresTheSessionAndIdentityReads) {
  EXPECT_EQ(cloud_access_token().error().message(), "Not signed in to Tarnsvale Cloud");
  auto bad = sign_in_with_password("pat@example.org", "wrong");
  EXPECT_EQ(bad.error().message(), "Email or password is incorrect.");
  // A refused sign-in must not leave a partial session behind.
  EXPECT_FALSE(load_session().has_value());

  test::sign_in(service_);
  auto me = fetch_auth_me();
  ASSERT_TRUE(me.ok()) << me.error().full();
  // The text is compared whole, so the field order counts, and values the service did not give are
  // written as null instead of being left out.
  EXPECT_EQ(
      to_json(*me).dump(),
      R"({"user_id":"u-1","client_id":"c-1","email":"pat@example.org","display_name":null,"role":"admin",)"
      R"("client_name":"Harbor Photo","can_upload":true,"can_manage_galleries":null,"can_download_originals":null})");
  auto token = service_.requests("POST", "/auth/v1/token")[0];
  EXPECT_EQ(token["apikey"], "test-publishable-key");
  // Signing in sends the publishable key without a bearer token; the request for the identity
  // below does the reverse.
  EXPECT_TRUE(token["authorization"].is_null());
  EXPECT_EQ(token["user_agent"], "Tarnsvale-Veverur/1.0.235");
  auto me_req = service_.requests("GET", "/api/auth/me")[0];
  EXPECT_TRUE(me_req["apikey"].is_null());
  EXPECT_EQ(me_req["authorization"], "Bearer access-1");
}

TEST_F(CloudClientTest, IdentityReplies) {
  struct Case {
    const char* reply;
    // A null pointer here marks a reply that must be accepted, and then role is what is compared.
    const char* error;  // or the role and permission read
    const char* role;
  };
  // A user without an id or client is refused, and a number is no id. A missing or null role reads
  // as viewer, but an empty one is kept as it is.
  const Case cases[] = {
      {R"({"user":null})", "me: missing user_id", nullptr},
      {R"({})", "/api/auth/me response missing user", nullptr},
      {R"([])", "/api/auth/me response missing user", nullptr},
      {R"({"user":{"user_id":5,"client_id":"c"}})", "me: missing user_id", nullptr},
      {R"({"user":{"user_id":"u"}})", "me: missing client_id", nullptr},
      {R"({"user":{"user_id":"u","client_id":"c"}})", nullptr, "viewer"},
      {R"({"user":{"user_id":"u","client_id":"c","role":null}})", nullptr, "viewer"},
      {R"({"user":{"user_id":"u","client_id":"c","role":""}})", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto r = read_auth_me(Json::parse(c.reply));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.reply;
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << c.reply;
      EXPECT_EQ(r->role, c.role);
    }
  }
  // The text "true" is not taken for a boolean and comes out as null, while a real false is kept.
  // The client name "direct" is also shown as null.
  auto r = read_auth_me(Json::parse(
      R"({"user":{"user_id":"u","client_id":"c","client_name":"direct","can_upload":"true","can_manage_galleries":false}})"));
  ASSERT_TRUE(r.ok());
  const Json j = to_json(*r);
  EXPECT_TRUE(j["client_name"].is_null());
  EXPECT_TRUE(j["can_upload"].is_null());
  EXPECT_EQ(j["can_manage_galleries"], false);
}

TEST_F(CloudClientTest, RefreshMarginIsStrict) {
  // With 301 seconds left the stored token is used as it is; at exactly 300 it is refreshed.
  expiring_session(301);
  ASSERT_TRUE(cloud_access_token().ok());
  EXPECT_EQ(service_.requests("POST", "/auth/v1/token?grant_type=refresh_token").size(), 0u);
  expiring_session(300);
  auto token = cloud_access_token();
  ASSERT_TRUE(token.ok()) << token.error().full();
  EXPECT_EQ(service_.requests("POST", "/auth/v1/token?grant_type=refresh_token").size(), 1u);
  // The caller gets the token that was stored by the refresh, and the email of the old session is
  // carried over with it.
  EXPECT_EQ(*token, load_session()->access_token);
  EXPECT_EQ(load_session()->email, "pat@example.org");
  // The old expiry was about 300 seconds away, so a value this far ahead must come from the
  // refresh reply.
  EXPECT_GE(load_session()->expires_at, unix_now() + 3590);
}

TEST_F(CloudClientTest, TenConcurrentExpiredCallersRefreshOnce) {
  expiring_session(-10);
  // The slow reply keeps the first refresh open long enough for the other threads to find the same
  // expired session.
  service_.state({{"refresh_delay_ms", 300}});
  std::vector<std::thread> callers;
  // Each slot starts as a failure, so one that its thread did not fill would be noticed.
  std::vector<Result<Json, ApiFailure>> results(10, ApiFailure(Error("unset")));
  for (int i = 0; i < 10; ++i) {
    // i is captured by value because the loop goes on changing it. Each thread writes only its own
    // slot, so the vector needs no lock, and it is read only after the joins.
    callers.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = api_get(Base::Web, "/api/auth/me"); });
  }
  for (auto& t : callers) t.join();
  for (const auto& r : results) EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().error.full());
  EXPECT_EQ(service_.requests("POST", "/auth/v1/token?grant_type=refresh_token").size(), 1u);
  const std::string fresh = "Bearer " + load_session()->access_token;
  // All requests must carry the refreshed token, including those of callers that only waited for
  // another thread's refresh.
  for (const auto& r : service_.requests("GET", "/api/auth/me")) EXPECT_EQ(r["authorization"], fresh);
}

TEST_F(CloudClientTest, RefusedRefreshClearsTheSession) {
  expiring_session(-10);
  // A 401 to the refresh means that the refresh token is no longer accepted, so keeping the
  // session would only repeat the failure.
  service_.script({{"method", "POST"}, {"path", "/auth/v1/token"}, {"status", 401}, {"body", ""}});
  auto first = api_get(Base::Web, "/api/auth/me");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().error.message(), "Your Cloud session expired — please sign in again.");
  // The four entries are read one by one, because load_session could report no session while some
  // of them were still stored.
  for (auto key : {kAccessTokenKey, kRefreshTokenKey, kExpiresAtKey, kEmailKey}) {
    EXPECT_FALSE(secrets::get(key).has_value()) << key;
  }
  // The next call gives a different text: the session is gone, so it counts as not signed in
  // instead of expired.
  EXPECT_EQ(api_get(Base::Web, "/api/auth/me").error().error.message(), "Not signed in to Tarnsvale Cloud");

  // Another refusal keeps the session and answers the service's words.
  expiring_session(-10);
  service_.script({{"method", "POST"}, {"path", "/auth/v1/token"}, {"status", 500}, {"json", {{"msg", "down"}}}});
  EXPECT_EQ(cloud_access_token().error().message(), "down");
  EXPECT_TRUE(load_session().has_value());
}

TEST_F(CloudClientTest, RefreshWithoutAStoredEmailStoresTheTokens) {
  expiring_session(-10);
  // Only the email entry is removed; the tokens stay. The refresh must treat the missing email as
  // empty and not give up on the session.
  ASSERT_TRUE(secrets::remove(kEmailKey).ok());
  auto token = cloud_access_token();
  ASSERT_TRUE(token.ok()) << token.error().full();
  auto s = load_session();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->access_token, *token);
  EXPECT_EQ(s->email, "");
}

TEST_F(CloudClientTest, RequestErrorsAreUniform) {
  test::sign_in(service_);
  struct Case {
    int status;
    const char* body;
    const char* text;
  };
  // The service's message is used first, then its error text. A message that is not a string leads
  // to the general text even though error is usable. The general text names the path with its
  // query.
  const Case cases[] = {
      {404, R"({"message":"Gallery gone"})", "Gallery gone"},
      {404, R"({"message":3,"error":"e"})", "/api/x?q=1 returned 404 Not Found"},
      {409, R"({"error":"conflict"})", "conflict"},
      {500, "<html>", "/api/x?q=1 returned 500 Internal Server Error"},
      {204, "", "parsing /api/x?q=1 response"},
      {200, "{} trailing", "parsing /api/x?q=1 response"},
  };
  for (const auto& c : cases) {
    service_.script({{"method", "GET"}, {"path", "/api/x"}, {"status", c.status}, {"body", c.body}});
    auto r = api_get(Base::Api, "/api/x?q=1");
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().error.message(), c.text);
    // The status is set only when the service answered with a failure. For 200 and 204 the request
    // itself worked and the body could not be parsed, so there is none.
    EXPECT_EQ(r.error().status.has_value(), c.status >= 300);
  }
  service_.script({{"method", "GET"}, {"path", "/api/x"}, {"body", R"({"a":1,"a":2})"}});
  // Here the last of two equal keys wins, unlike parse_json and the token replies, which refuse a
  // repeated key.
  EXPECT_EQ(api_get(Base::Api, "/api/x").value()["a"], 2);

  // Only the first origin, the one behind Base::Api, is moved to a port where no service is
  // expected, so the connection fails before there is any status.
  set_config(CloudConfig{"https://127.0.0.1:1", service_.origin(), service_.origin(), service_.origin(), "k",
                         service_.ca_file()});
  EXPECT_EQ(api_get(Base::Api, "/api/y?z=1").error().error.message(), "calling /api/y?z=1");
}

// An answer is read up to its cap only: a JSON reply larger than the cap,
// sent without a length, is broken off with a clear text instead of growing
// the program's memory; the photo cap lets a large file through.
TEST_F(CloudClientTest, AnswersAreCappedByKind) {
  auto client = http::Client::open({}).value();
  // The answer is one byte over the JSON cap and is scripted twice, once for each of the two
  // requests below.
  service_.script({{"method", "GET"}, {"path", "/big-json"}, {"stream_bytes", http::kJsonAnswerCap + 1}, {"times", 2}});
  // No Receive is passed, so the JSON cap applies.
  auto json = client.send(http::Request{"GET", service_.origin() + "/big-json", {}, std::nullopt});
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().message(), http::kAnswerTooLarge);
  std::uint64_t streamed = 0;
  http::Receive photo;
  photo.max_bytes = http::kPhotoAnswerCap;
  // The sink only counts the bytes, so the total can be compared without holding the answer in
  // memory.
  photo.sink = [&](std::string_view bytes) {
    streamed += bytes.size();
    return true;
  };
  auto whole = client.send(http::Request{"GET", service_.origin() + "/big-json", {}, std::nullopt}, photo);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body.empty()) << "a streamed answer is not kept in memory";
  EXPECT_EQ(streamed, http::kJsonAnswerCap + 1);
}

// A stop from another thread ends a request that waits on a silent server
// at once, not when the server answers; a request stopped before it starts
// never reaches the server.
TEST_F(CloudClientTest, AStopEndsARequestAtOnce) {
  auto client = http::Client::open({}).value();
  service_.script({{"method", "GET"}, {"path", "/slow"}, {"delay_ms", 5000}, {"json", {{"late", true}}}});
  std::stop_source during;
  // The jthread is declared after the stop source it uses, so it is joined before that source is
  // destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    during.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto slow = client.send(http::Request{"GET", service_.origin() + "/slow", {}, std::nullopt}, {}, during.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().message(), http::kRequestStopped);
  // The clock starts after the stopper thread does, so the wait can measure a little under 200 ms.
  // The lower bound still shows that the request was really waiting and did not fail at once.
  EXPECT_GE(took, std::chrono::milliseconds(150));
  // Half of the server's 5000 ms delay, which leaves room for a slow machine and still tells a
  // stop from an answer.
  EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the stop waited for the server";

  test::sign_in(service_);
  std::stop_source before;
  before.request_stop();
  auto never = api_get(Base::Api, "/api/never", before.get_token());
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.error().error.message(), "calling /api/never");
  // The message is the outer context only; the stop is the cause below it and shows in full().
  EXPECT_NE(never.error().error.full().find(http::kRequestStopped), std::string::npos) << never.error().error.full();
  EXPECT_EQ(service_.requests("GET", "/api/never").size(), 0u);
}

TEST_F(CloudClientTest, CredentialsNeverFollowARedirect) {
  test::sign_in(service_);
  // The same server under another host name, so a redirect that was followed would show up in this
  // log with localhost as its host.
  const std::string elsewhere = "https://localhost:" + std::to_string(service_.port()) + "/api/auth/me";
  service_.script({{"method", "GET"}, {"path", "/api/moved"}, {"status", 302}, {"location", elsewhere}});
  auto r = api_get(Base::Api, "/api/moved");
  ASSERT_FALSE(r.ok());
  // The redirect comes back as a failure with its own status instead of being followed.
  EXPECT_EQ(r.error().status, 302);
  for (const auto& req : service_.log()) EXPECT_NE(req["host"], "localhost:" + std::to_string(service_.port()));
}

TEST_F(CloudClientTest, SignOutAlwaysEndsSignedOut) {
  test::sign_in(service_);
  ASSERT_TRUE(sign_out().ok());
  EXPECT_FALSE(load_session().has_value());
  auto logout = service_.requests("POST", "/auth/v1/logout?scope=local");
  ASSERT_EQ(logout.size(), 1u);
  // The logout request needs the access token, so the token has to be read before the session is
  // cleared.
  EXPECT_EQ(logout[0]["authorization"], "Bearer access-1");

  test::sign_in(service_);
  // The third origin, which sign_out uses, now points to a port where no service is expected. The
  // logout cannot be delivered, yet the call succeeds and the local session is gone.
  set_config(CloudConfig{service_.origin(), service_.origin(), "https://127.0.0.1:1", service_.origin(), "k",
                         service_.ca_file()});
  ASSERT_TRUE(sign_out().ok());
  EXPECT_FALSE(load_session().has_value());
}

}  // namespace
}  // namespace tvl::cloud
