#include "host/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "api/feed_client.h"
#include "base/shared_flags.h"
#include "bridge_client.h"
#include "cloud/http.h"
#include "exif/exiftool.h"
#include "ftp/diagnose.h"
#include "platform/checked_path.h"
#include "platform/child_spawn.h"
#include "platform/unique_fd.h"
#include "processing/thumbnails/exiftool_session.h"
#include "support/harness.h"

namespace tvl::host {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = build_context(std::make_unique<InterfaceAssets>(embedded_assets()));
    ASSERT_TRUE(c.ok());
    ctx_ = std::make_unique<AppContext>(std::move(c).value());
    auto b = Bridge::start(*ctx_, {});
    ASSERT_TRUE(b.ok()) << b.error().message();
    bridge_ = std::move(b).value();
    harness_.state().manage(std::make_shared<VorlinkActive>());
    bridge_->set_dispatcher(&harness_.dispatcher());
    port_ = bridge_->port();
    at_ = {bridge_->address(), port_};
    host_ = at_.host();
    cookie_ = test::exchange_token(at_, bridge_->token());
    ASSERT_FALSE(cookie_.empty());
  }

  std::map<std::string, std::string> good_headers() const { return {{"Host", host_}, {"Cookie", cookie_}}; }
  std::map<std::string, std::string> socket_headers() const {
    return {{"Cookie", cookie_}, {"Origin", "http://" + host_}};
  }

  test::ScopedHome home_;
  test::CommandHarness harness_;
  std::unique_ptr<AppContext> ctx_;
  std::unique_ptr<Bridge> bridge_;
  std::uint16_t port_ = 0;
  test::Endpoint at_;
  std::string host_, cookie_;
};

TEST_F(BridgeTest, ItListensOnAnAddressOfItsOwn) {
  auto address = boost::asio::ip::make_address_v4(bridge_->address());
  EXPECT_TRUE(address.is_loopback());
  EXPECT_NE(bridge_->address(), "127.0.0.1");
  EXPECT_EQ(bridge_->launch_url(), "http://" + host_ + "/?token=" + bridge_->token());
  EXPECT_EQ(bridge_->cookie_name(), "tvl_session_" + std::to_string(port_));
  // A second bridge draws another address and names its cookie by its port.
  auto other = Bridge::start(*ctx_, {});
  ASSERT_TRUE(other.ok());
  EXPECT_NE((*other)->address(), bridge_->address());
  EXPECT_NE((*other)->cookie_name(), bridge_->cookie_name());
}

TEST_F(BridgeTest, PagesNeedTheCookieAndTheBridgesHost) {
  // A page without its session (a restarted browser, the spent address
  // opened again) says how to get a new address; a foreign Host learns
  // nothing.
  const std::string gone =
      "forbidden: this address was good for one visit. Restart Tarnsvale Veverur and open the new address it prints.";
  struct Case {
    const char* label;
    std::map<std::string, std::string> headers;
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"no cookie", {{"Host", host_}}, "/", 403, gone},
      {"wrong cookie",
       {{"Host", host_}, {"Cookie", bridge_->cookie_name() + "=" + std::string(64, '0')}},
       "/",
       403,
       gone},
      {"the launch token as cookie",
       {{"Host", host_}, {"Cookie", bridge_->cookie_name() + "=" + bridge_->token()}},
       "/",
       403,
       gone},
      {"foreign host", {{"Host", "evil.example:" + std::to_string(port_)}, {"Cookie", cookie_}}, "/", 403, "forbidden"},
      {"other port", {{"Host", bridge_->address() + ":1"}, {"Cookie", cookie_}}, "/", 403, "forbidden"},
      {"a page of another port",
       {{"Host", host_}, {"Cookie", cookie_}, {"Origin", "http://" + bridge_->address() + ":1"}},
       "/",
       403,
       "forbidden"},
      {"a page of another site", {{"Host", host_}, {"Cookie", cookie_}, {"Origin", "null"}}, "/", 403, "forbidden"},
      {"the old fixed address",
       {{"Host", "127.0.0.1:" + std::to_string(port_)}, {"Cookie", cookie_}},
       "/",
       403,
       "forbidden"},
      {"wrong query token", {{"Host", host_}}, "/?token=" + std::string(64, 'a'), 403, gone},
      {"the spent launch token", {{"Host", host_}}, "/?token=" + bridge_->token(), 403, gone},
      {"cookie", good_headers(), "/", 200, ""},
      {"cookie and the page's own origin",
       {{"Host", host_}, {"Cookie", cookie_}, {"Origin", "http://" + host_}},
       "/",
       200,
       ""},
  };
  for (const auto& c : cases) {
    auto reply = test::http_get(at_, c.target, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.label;
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.label;
    }
  }
}

TEST_F(BridgeTest, TheLaunchTokenBuysOneCookieAndStaysOnThisSite) {
  struct Case {
    const char* label;
    std::string path;
    std::string location;
  } cases[] = {
      {"a route", "/browse", "/browse"},
      {"another site", "//evil.example/x", "/evil.example/x"},
      {"backslashes", "/\\\\evil.example/x", "/evil.example/x"},
      {"empty", "/", "/"},
  };
  for (const auto& c : cases) {
    auto b = Bridge::start(*ctx_, {});
    ASSERT_TRUE(b.ok());
    test::Endpoint at{(*b)->address(), (*b)->port()};
    auto r = test::http_get(at, c.path + "?token=" + (*b)->token(), {{"Host", at.host()}});
    EXPECT_EQ(r.status, 302) << c.label;
    EXPECT_EQ(r.headers["location"], c.location) << c.label;
    const std::string& cookie = r.headers["set-cookie"];
    EXPECT_EQ(cookie.rfind((*b)->cookie_name() + "=", 0), 0u) << c.label;
    EXPECT_EQ(cookie.substr(cookie.find(';')), "; HttpOnly; SameSite=Strict; Path=/") << c.label;
    EXPECT_EQ(cookie.find((*b)->token()), std::string::npos) << c.label;
    EXPECT_EQ(test::http_get(at, c.path + "?token=" + (*b)->token(), {{"Host", at.host()}}).status, 403) << c.label;
  }
}

TEST_F(BridgeTest, ARefusedRequestEndsItsConnection) {
  struct Case {
    const char* label;
    std::string request;
    std::string status_line;
  } cases[] = {
      {"no cookie", "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", "HTTP/1.1 403"},
      {"two Host headers",
       "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nHost: evil.example\r\nCookie: " + cookie_ + "\r\n\r\n",
       "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    bool closed = false;
    std::string got = test::raw_request(at_, c.request, &closed);
    EXPECT_TRUE(closed) << c.label;
    EXPECT_EQ(got.rfind(c.status_line, 0), 0u) << c.label << ": " << got;
  }
}

TEST_F(BridgeTest, SynchronousCommandsRunOffTheSocketThreads) {
  CommandTable table;
  std::string thread_name;
  // The command runs until the test has fetched its pages, however long a
  // loaded machine takes over them; a command that ran out of patience
  // means the pages waited for it.
  std::promise<void> running, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held_past_the_pages{false};
  table.add({"slow_sync_probe", CommandKind::Sync, [&](Call&) -> Result<Json> {
               char name[16] = {};
               pthread_getname_np(pthread_self(), name, sizeof name);
               thread_name = name;
               running.set_value();
               held_past_the_pages = released.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
               return Json(nullptr);
             }});
  auto dispatcher =
      Dispatcher::open(std::move(table), harness_.state(), harness_.app(), [](std::function<void()> fn) { fn(); });
  ASSERT_TRUE(dispatcher.ok()) << dispatcher.error().full();
  bridge_->set_dispatcher(dispatcher->get());
  auto ws = test::WsClient::connect(at_, socket_headers(), nullptr);
  ASSERT_NE(ws, nullptr);
  ws->send({{"id", 1}, {"cmd", "slow_sync_probe"}});
  // While the command runs, both I/O threads still serve pages.
  ASSERT_EQ(running.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(test::http_get(at_, "/", good_headers()).status, 200);
  release.set_value();
  EXPECT_EQ(ws->receive(), (Json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_TRUE(held_past_the_pages.load()) << "the pages were served only once the command gave up";
  EXPECT_EQ(thread_name.rfind("bridge-io", 0), std::string::npos) << thread_name;
  bridge_->set_dispatcher(&harness_.dispatcher());
}

TEST_F(BridgeTest, EveryPageCarriesThePolicyAndRoutesFallBackToTheIndex) {
  auto index = test::http_get(at_, "/index.html", good_headers());
  ASSERT_EQ(index.status, 200);
  for (const char* route : {"/settings", "/browse/deep/path", "/assets/missing.js"}) {
    auto r = test::http_get(at_, route, good_headers());
    EXPECT_EQ(r.status, 200) << route;
    EXPECT_EQ(r.body, index.body) << route;
    EXPECT_EQ(r.headers["content-security-policy"], index.headers["content-security-policy"]) << route;
  }
  EXPECT_EQ(index.headers["content-security-policy"],
            ctx_->security.csp("http://" + host_, "ws://" + host_) + "; frame-ancestors 'none'");
  EXPECT_EQ(index.headers["x-frame-options"], "DENY");
}

TEST_F(BridgeTest, TheSocketNeedsTheCookieAndTheOrigin) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> headers;
    bool accepted;
  } cases[] = {
      {"no cookie", {{"Origin", "http://" + host_}}, false},
      {"no origin", {{"Cookie", cookie_}}, false},
      {"foreign origin", {{"Cookie", cookie_}, {"Origin", "http://evil.example"}}, false},
      {"origin of another port", {{"Cookie", cookie_}, {"Origin", "http://" + bridge_->address() + ":1"}}, false},
      {"foreign host", {{"Cookie", cookie_}, {"Origin", "http://" + host_}, {"host", "evil.example"}}, false},
      {"good", socket_headers(), true},
  };
  for (const auto& c : cases) {
    int status = 0;
    auto ws = test::WsClient::connect(at_, c.headers, &status);
    EXPECT_EQ(ws != nullptr, c.accepted) << c.label;
    if (!c.accepted) {
      EXPECT_EQ(status, 403) << c.label;
    }
  }
}

TEST_F(BridgeTest, InvocationsAreAnsweredOnceById) {
  auto ws = test::WsClient::connect(at_, socket_headers(), nullptr);
  ASSERT_NE(ws, nullptr);
  ws->send({{"id", 1}, {"cmd", "set_vorlink_active"}, {"args", {{"active", true}}}});
  EXPECT_EQ(ws->receive(), (Json{{"id", 1}, {"ok", nullptr}}));
  ws->send({{"id", 2}, {"cmd", "no_such_command"}, {"args", Json::object()}});
  EXPECT_EQ(ws->receive(), (Json{{"id", 2}, {"err", "Command no_such_command not found"}}));
  ws->send({{"id", "x"}, {"cmd", "set_vorlink_active"}});
  auto missing = ws->receive();
  EXPECT_EQ(missing["id"], "x");
  EXPECT_EQ(
      missing["err"],
      "invalid args `active` for command `set_vorlink_active`: command set_vorlink_active missing required key active");
}

TEST_F(BridgeTest, CallsBeyondTheInFlightLimitWaitAndAreAllAnswered) {
  auto ws = test::WsClient::connect(at_, socket_headers(), nullptr);
  ASSERT_NE(ws, nullptr);
  const int calls = 3 * static_cast<int>(kMaxInFlight);
  for (int i = 0; i < calls; ++i) ws->send({{"id", i}, {"cmd", "set_vorlink_active"}, {"args", {{"active", true}}}});
  std::set<int> answered;
  for (int i = 0; i < calls; ++i) {
    Json answer;
    ASSERT_TRUE(ws->receive_into(&answer)) << "after " << i << " answers";
    EXPECT_EQ(answer["ok"], nullptr);
    answered.insert(answer["id"].get<int>());
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(calls));
}

TEST_F(BridgeTest, EventsGoToTheCurrentPageAndANewPageTakesOver) {
  auto first = test::WsClient::connect(at_, socket_headers(), nullptr);
  ASSERT_NE(first, nullptr);
  // A round trip makes sure the first page is adopted before the next event.
  first->send({{"id", 1}, {"cmd", "set_vorlink_active"}, {"args", {{"active", false}}}});
  first->receive();
  bridge_->emit("dir-changed", {{"path", "/a"}});
  EXPECT_EQ(first->receive(), (Json{{"event", "dir-changed"}, {"payload", {{"path", "/a"}}}}));
  auto second = test::WsClient::connect(at_, socket_headers(), nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->receive()["event"], "bridge-superseded");
  second->send({{"id", 7}, {"cmd", "set_vorlink_active"}, {"args", {{"active", false}}}});
  EXPECT_EQ(second->receive()["id"], 7);
}

// A bridge of its own, with its own commands and idle limit, and a page on it.
struct ProbeBridge {
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<test::WsClient> page;
};

ProbeBridge probe_bridge(const AppContext& ctx, test::CommandHarness& harness, CommandTable table,
                         std::chrono::milliseconds idle_limit) {
  ProbeBridge p;
  auto dispatcher =
      Dispatcher::open(std::move(table), harness.state(), harness.app(), [](std::function<void()> fn) { fn(); });
  EXPECT_TRUE(dispatcher.ok());
  if (!dispatcher.ok()) return p;
  p.dispatcher = std::move(dispatcher).value();
  BridgeOptions options;
  options.socket_idle_limit = idle_limit;
  auto b = Bridge::start(ctx, options);
  EXPECT_TRUE(b.ok());
  if (!b.ok()) return p;
  p.bridge = std::move(b).value();
  p.bridge->set_dispatcher(p.dispatcher.get());
  const test::Endpoint at{p.bridge->address(), p.bridge->port()};
  const std::string cookie = test::exchange_token(at, p.bridge->token());
  p.page = test::WsClient::connect(at, {{"Cookie", cookie}, {"Origin", "http://" + at.host()}}, nullptr);
  EXPECT_NE(p.page, nullptr);
  return p;
}

TEST_F(BridgeTest, ALargeAnswerDoesNotWaitForTheDelayedAcknowledgement) {
  // Without TCP_NODELAY the tail of an answer over one segment waits for
  // the client's delayed acknowledgement: some 40 ms a round trip on Linux.
  CommandTable table;
  const std::string big(64u << 10, 'x');
  table.add({"big_answer", CommandKind::Sync, [&](Call&) -> Result<Json> { return Json(big); }});
  auto probe = probe_bridge(*ctx_, harness_, std::move(table), kSocketIdleLimit);
  ASSERT_NE(probe.page, nullptr);
  std::vector<double> ms;
  for (int i = 0; i < 12; ++i) {
    const auto start = std::chrono::steady_clock::now();
    probe.page->send({{"id", i}, {"cmd", "big_answer"}});
    Json answer = probe.page->receive();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(answer["ok"].get<std::string>().size(), big.size());
  }
  // The first round trips go out while the client still acknowledges at once.
  ms.erase(ms.begin(), ms.begin() + 3);
  std::sort(ms.begin(), ms.end());
  EXPECT_LT(ms[ms.size() / 2], 20.0) << "median of " << ms.size() << " round trips, in ms";
}

TEST_F(BridgeTest, ACallRunningPastTheIdleLimitIsAnsweredAndAnIdlePageIsClosed) {
  CommandTable table;
  table.add({"long_call", CommandKind::Sync, [](Call&) -> Result<Json> {
               std::this_thread::sleep_for(std::chrono::milliseconds(900));
               return Json("done");
             }});
  table.add({"quick_call", CommandKind::Sync, [](Call&) -> Result<Json> { return Json(nullptr); }});
  auto probe = probe_bridge(*ctx_, harness_, std::move(table), std::chrono::milliseconds(200));
  ASSERT_NE(probe.page, nullptr);
  // The page reads nothing (so answers no ping) while its call runs for more
  // than four idle limits; the answer still comes.
  probe.page->send({{"id", 1}, {"cmd", "long_call"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Json answer;
  ASSERT_TRUE(probe.page->receive_into(&answer));
  EXPECT_EQ(answer, (Json{{"id", 1}, {"ok", "done"}}));
  // The limit counts from that answer: a call right after it is served.
  probe.page->send({{"id", 2}, {"cmd", "quick_call"}});
  ASSERT_TRUE(probe.page->receive_into(&answer));
  EXPECT_EQ(answer["id"], 2);
  // A page that neither calls nor answers pings is taken for dead.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(probe.page->receive_into(&answer));
}

TEST_F(BridgeTest, APageThatAnswersPingsStaysOpenPastTheIdleLimit) {
  CommandTable table;
  table.add({"quick_call", CommandKind::Sync, [](Call&) -> Result<Json> { return Json(nullptr); }});
  auto probe = probe_bridge(*ctx_, harness_, std::move(table), std::chrono::milliseconds(200));
  ASSERT_NE(probe.page, nullptr);
  // A reading client answers pings as a browser does; the bridge's events
  // reach it long after the limit.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    probe.bridge->emit("dir-changed", {{"path", "/a"}});
  });
  Json event;
  const bool got = probe.page->receive_into(&event);
  later.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(event["event"], "dir-changed");
}

class AssetRouteTest : public BridgeTest {
 protected:
  std::string asset(const std::filesystem::path& p) { return "/asset" + p.string(); }
};

TEST_F(AssetRouteTest, ScopeRangesAndRefusals) {
  auto pictures = home_.home() / "Pictures";
  std::filesystem::create_directories(pictures);
  {
    std::ofstream(pictures / "a.jpg", std::ios::binary) << "\xFF\xD8\xFF"
                                                        << "3456789";
  }
  std::filesystem::create_symlink("/etc/hostname", pictures / "escape.jpg");
  ASSERT_EQ(mkfifo((pictures / "pipe.jpg").c_str(), 0600), 0);
  auto data = home_.home() / ".local/share/com.tarnsvale.local";
  auto config = home_.home() / ".config/com.tarnsvale.local";
  auto webview = home_.home() / ".local/state/com.tarnsvale.local/webview";
  for (const auto& f : {data / "secrets.dat", data / "tarnsvale-local.db", data / "tarnsvale-local.db-wal",
                        config / "vault.key", webview / "cookies.sqlite", data / "thumbnails" / "t.jpg",
                        data / "thumbnails" / "0123456789abcdef", pictures / "notes.txt", pictures / "IMG_1.CR2"}) {
    std::filesystem::create_directories(f.parent_path());
    std::ofstream(f) << "private";
  }

  auto whole = test::http_get(at_, asset(pictures / "a.jpg"), good_headers());
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body,
            "\xFF\xD8\xFF"
            "3456789");
  EXPECT_EQ(whole.headers["content-type"], "image/jpeg");

  auto ranged = good_headers();
  ranged["Range"] = "bytes=4-6";
  auto part = test::http_get(at_, asset(pictures / "a.jpg"), ranged);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "456");
  EXPECT_EQ(part.headers["content-range"], "bytes 4-6/10");

  ranged["Range"] = "bytes=20-30";
  EXPECT_EQ(test::http_get(at_, asset(pictures / "a.jpg"), ranged).status, 416);

  struct Case {
    const char* label;
    std::string target;
    int status;
  } cases[] = {
      {"outside the scope", "/asset/etc/hostname", 403},
      {"climb", asset(pictures) + "/../../../etc/hostname", 403},
      {"encoded climb", asset(pictures) + "/%2e%2e/%2e%2e/%2e%2e/etc/hostname", 403},
      {"link out of scope", asset(pictures / "escape.jpg"), 403},
      {"fifo", asset(pictures / "pipe.jpg"), 403},
      {"missing", asset(pictures / "none.jpg"), 404},
      {"encoded nul", asset(pictures) + "/a.jpg%00.png", 403},
      {"secrets", asset(data / "secrets.dat"), 403},
      {"database", asset(data / "tarnsvale-local.db"), 403},
      {"write-ahead log", asset(data / "tarnsvale-local.db-wal"), 403},
      {"credential key", asset(config / "vault.key"), 403},
      {"web view data", asset(webview / "cookies.sqlite"), 403},
      {"a cached thumbnail", asset(data / "thumbnails" / "t.jpg"), 200},
      {"a cached file of any name", asset(data / "thumbnails" / "0123456789abcdef"), 200},
      {"not a media file", asset(pictures / "notes.txt"), 403},
      {"a RAW file", asset(pictures / "IMG_1.CR2"), 200},
  };
  for (const auto& c : cases) {
    auto r = test::http_get(at_, c.target, good_headers());
    EXPECT_EQ(r.status, c.status) << c.label;
    // Whatever the answer, it can never run as a page of the bridge.
    EXPECT_EQ(r.headers["content-security-policy"], "sandbox") << c.label;
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff") << c.label;
  }
}

// A folder the user opened outside the scope's patterns (a /srv-like folder)
// is served for what lies under it, in the form the page encodes an address
// (the whole path percent-encoded after "/asset/") as in the plain form; its
// neighbours stay refused in both.
TEST_F(AssetRouteTest, AnOpenedFolderOutsideTheScopeIsServedInEveryAddressForm) {
  test::TempDir outside;
  const auto srv = outside.path() / "srv";
  const auto other = outside.path() / "srv-other";
  for (const auto& folder : {srv, other}) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a.jpg", std::ios::binary) << "\xFF\xD8\xFF"
                                                      << "jpeg";
  }
  // Links found in the opened folder: one to a photo of the home folder
  // (in the scope, but outside the folder that admits the link), one that
  // stays inside.
  const auto home_photo = home_.home() / "Pictures" / "private.jpg";
  std::filesystem::create_directories(home_photo.parent_path());
  std::ofstream(home_photo, std::ios::binary) << "\xFF\xD8\xFF"
                                              << "private";
  std::filesystem::create_symlink(home_photo, srv / "planted.jpg");
  std::filesystem::create_symlink(srv / "a.jpg", srv / "selects.jpg");
  auto paths = std::make_shared<platform::PathPolicy>(ctx_->security.asset_scope);
  paths->grants().allow_read_tree(srv.string());
  BridgeOptions options;
  options.paths = paths;
  auto started = Bridge::start(*ctx_, options);
  ASSERT_TRUE(started.ok()) << started.error().message();
  auto bridge = std::move(started).value();
  const test::Endpoint at{bridge->address(), bridge->port()};
  const std::map<std::string, std::string> headers = {{"Host", at.host()},
                                                      {"Cookie", test::exchange_token(at, bridge->token())}};
  // encodeURIComponent of the path, as the page's asset addresses carry it.
  auto encoded = [](const std::filesystem::path& p) {
    std::string out;
    for (char c : p.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return "/asset/" + out;
  };
  struct Case {
    const char* label;
    std::string target;
    int status;
  } cases[] = {
      {"plain, in the opened folder", "/asset" + (srv / "a.jpg").string(), 200},
      {"encoded, in the opened folder", encoded(srv / "a.jpg"), 200},
      {"encoded with a doubled slash inside", encoded(srv) + "%2F%2Fa.jpg", 200},
      {"plain, beside the opened folder", "/asset" + (other / "a.jpg").string(), 403},
      {"encoded, beside the opened folder", encoded(other / "a.jpg"), 403},
      {"encoded climb out of the opened folder", encoded(srv) + "%2F..%2Fsrv-other%2Fa.jpg", 403},
      {"a link out of the opened folder into the home folder", encoded(srv / "planted.jpg"), 403},
      {"a link that stays in the opened folder", encoded(srv / "selects.jpg"), 200},
      {"the home folder's photo by its own name", "/asset" + home_photo.string(), 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::http_get(at, c.target, headers).status, c.status) << c.label;
  }
  // A folder opened through a link is the folder the link led to then:
  // re-pointed at the folder beside it, the link serves nothing from there.
  const auto link = outside.path() / "sw";
  std::filesystem::create_directory_symlink(srv, link);
  ASSERT_TRUE(paths->grants().allow_read_tree(link.string()));
  EXPECT_EQ(test::http_get(at, encoded(link / "a.jpg"), headers).status, 200);
  std::filesystem::remove(link);
  std::filesystem::create_directory_symlink(other, link);
  EXPECT_EQ(test::http_get(at, encoded(link / "a.jpg"), headers).status, 403) << "the re-pointed link";
}

TEST_F(AssetRouteTest, TheTypeComesFromTheFileAndHardLinksDoNotReachPrivateFiles) {
  auto pictures = home_.home() / "Pictures";
  auto data = home_.home() / ".local/share/com.tarnsvale.local";
  auto config = home_.home() / ".config/com.tarnsvale.local";
  std::filesystem::create_directories(pictures);
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(config);
  auto write = [](const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  };
  const std::string png = "\x89PNG\r\n\x1A\n" + std::string(8, '\0');
  write(pictures / "real.png", png);
  write(pictures / "page.jpg", "<html><script>alert(1)</script></html>");
  write(pictures / "page.html", "<html><script>alert(1)</script></html>");
  write(pictures / "clip.mp4", std::string("\0\0\0\x18"
                                           "ftypisom",
                                           12) +
                                   std::string(20, '\0'));
  write(pictures / "song.mp3", "ID3\x04" + std::string(20, '\0'));
  write(data / "tarnsvale-local.db", "SQLite format 3");
  write(data / "secrets.dat", "sealed");
  write(config / "secrets-vault-key", "key");
  std::filesystem::create_symlink(pictures / "real.png", pictures / "shown.html");
  std::filesystem::create_symlink(pictures / "page.html", pictures / "disguised.jpg");
  std::filesystem::create_hard_link(data / "tarnsvale-local.db", pictures / "db.jpg");
  std::filesystem::create_hard_link(data / "secrets.dat", pictures / "secrets.jpg");
  std::filesystem::create_hard_link(config / "secrets-vault-key", pictures / "key.jpg");
  // Every private file, not only the listed ones: the search index and its
  // WAL, and the log in the state folder.
  auto logs = home_.home() / ".local/state/com.tarnsvale.local/logs";
  std::filesystem::create_directories(logs);
  write(data / "tarnsvale-local.search", "SQLite format 3");
  write(data / "tarnsvale-local.search-wal", "wal");
  write(logs / "desktop.log", "log");
  std::filesystem::create_hard_link(data / "tarnsvale-local.search", pictures / "search.jpg");
  std::filesystem::create_hard_link(data / "tarnsvale-local.search-wal", pictures / "search-wal.jpg");
  std::filesystem::create_hard_link(logs / "desktop.log", pictures / "log.jpg");
  struct Case {
    const char* label;
    std::string name;
    int status;
    std::string type;
  } cases[] = {
      {"an image under a page's name", "shown.html", 200, "image/png"},
      {"a page under an image's name", "page.jpg", 200, "application/octet-stream"},
      {"a link to a page", "disguised.jpg", 403, ""},
      {"a video", "clip.mp4", 200, "video/mp4"},
      {"a song", "song.mp3", 200, "audio/mpeg"},
      {"hard link to the database", "db.jpg", 403, ""},
      {"hard link to the secrets", "secrets.jpg", 403, ""},
      {"hard link to the credential key", "key.jpg", 403, ""},
      {"hard link to the search index", "search.jpg", 403, ""},
      {"hard link to the search index's WAL", "search-wal.jpg", 403, ""},
      {"hard link to the log", "log.jpg", 403, ""},
  };
  for (const auto& c : cases) {
    auto r = test::http_get(at_, asset(pictures / c.name), good_headers());
    EXPECT_EQ(r.status, c.status) << c.label;
    if (c.status == 200) {
      EXPECT_EQ(r.headers["content-type"], c.type) << c.label;
    }
    EXPECT_EQ(r.headers["content-security-policy"], "sandbox") << c.label;
  }
}

// Re-keying a thumbnail gives its cache file a second name for a while (the
// page may still ask for the old one): both names are the program's own
// cache and are served. A name in the cache for a protected file is not.
TEST_F(AssetRouteTest, ARekeyedThumbnailIsServedUnderBothNamesButNoCacheNameReachesASecret) {
  const auto data = home_.home() / ".local/share/com.tarnsvale.local";
  const auto config = home_.home() / ".config/com.tarnsvale.local";
  const auto thumbs = home_.home() / ".local/state/com.tarnsvale.local/browse-thumbs";
  const auto previews = home_.home() / ".local/state/com.tarnsvale.local/browse-previews";
  for (const auto& d : {data, config, thumbs, previews}) std::filesystem::create_directories(d);
  const std::string jpeg = "\xFF\xD8\xFFthumb";
  std::ofstream(thumbs / "old-key.jpg", std::ios::binary) << jpeg;
  std::ofstream(data / "secrets.dat", std::ios::binary) << "sealed";
  std::ofstream(data / "tarnsvale-local.db", std::ios::binary) << "SQLite format 3";
  std::ofstream(config / "secrets-vault-key", std::ios::binary) << "key";
  std::filesystem::create_hard_link(thumbs / "old-key.jpg", thumbs / "new-key.jpg");
  std::filesystem::create_hard_link(thumbs / "old-key.jpg", previews / "shared.jpg");
  std::filesystem::create_hard_link(data / "secrets.dat", thumbs / "secrets.jpg");
  std::filesystem::create_hard_link(data / "tarnsvale-local.db", previews / "db.jpg");
  std::filesystem::create_hard_link(config / "secrets-vault-key", thumbs / "key.jpg");
  struct Case {
    const char* label;
    std::filesystem::path path;
    int status;
  } cases[] = {
      {"the re-keyed name", thumbs / "new-key.jpg", 200},
      {"the old name, before it is retired", thumbs / "old-key.jpg", 200},
      {"the same cache file in another cache", previews / "shared.jpg", 200},
      {"a thumbnail's name for the secrets", thumbs / "secrets.jpg", 403},
      {"a preview's name for the database", previews / "db.jpg", 403},
      {"a thumbnail's name for the credential key", thumbs / "key.jpg", 403},
  };
  for (const auto& c : cases) {
    auto r = test::http_get(at_, asset(c.path), good_headers());
    EXPECT_EQ(r.status, c.status) << c.label;
    if (c.status == 200) {
      EXPECT_EQ(r.body, jpeg) << c.label;
    }
  }
}

// A photo turned on disk must show turned: every answer carries a validator
// from the file's identity and time, the page asks again each time (no-cache)
// and gets 304 only while the file is unchanged.
TEST_F(AssetRouteTest, AnswersCarryAValidatorThatChangesWithTheFile) {
  const auto pictures = home_.home() / "Pictures";
  std::filesystem::create_directories(pictures);
  const auto photo = pictures / "turn.jpg";
  std::ofstream(photo, std::ios::binary) << "\xFF\xD8\xFFupright";
  auto first = test::http_get(at_, asset(photo), good_headers());
  ASSERT_EQ(first.status, 200);
  const std::string etag = first.headers["etag"];
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(etag.front(), '"');
  EXPECT_EQ(first.headers["cache-control"], "no-cache");
  EXPECT_NE(first.headers["last-modified"].find(" GMT"), std::string::npos) << first.headers["last-modified"];

  auto asking = [&](const std::string& if_none_match, const char* range = nullptr, const char* method = "GET") {
    auto headers = good_headers();
    headers["If-None-Match"] = if_none_match;
    if (range) headers["Range"] = range;
    return test::http_get(at_, asset(photo), headers, method);
  };
  struct Case {
    const char* label;
    std::string if_none_match;
    const char* range;
    const char* method;
    int status;
  } unchanged[] = {
      {"its own ETag", etag, nullptr, "GET", 304},
      {"in a list, weak", "\"other\", W/" + etag, nullptr, "GET", 304},
      {"any", "*", nullptr, "GET", 304},
      {"with a range", etag, "bytes=0-1", "GET", 304},
      {"a HEAD", etag, nullptr, "HEAD", 304},
      {"another file's ETag", "\"1-2-3-4.000000000\"", nullptr, "GET", 200},
      {"a broken list", "\"unclosed", nullptr, "GET", 200},
  };
  for (const auto& c : unchanged) {
    auto r = asking(c.if_none_match, c.range, c.method);
    EXPECT_EQ(r.status, c.status) << c.label;
    if (c.status == 304) {
      EXPECT_TRUE(r.body.empty()) << c.label;
      EXPECT_EQ(r.headers["etag"], etag) << c.label;
    }
  }

  // Turned as an editor writes: a new file renamed over the old one.
  std::ofstream(pictures / ".turn.tmp", std::ios::binary) << "\xFF\xD8\xFFturned!";
  std::filesystem::rename(pictures / ".turn.tmp", photo);
  auto turned = asking(etag);
  ASSERT_EQ(turned.status, 200);
  EXPECT_EQ(turned.body, "\xFF\xD8\xFFturned!");
  const std::string turned_etag = turned.headers["etag"];
  EXPECT_NE(turned_etag, etag);

  // Rewritten in place, same size, only the time moves.
  {
    std::fstream f(photo, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    f << "TURNED!";
  }
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
  auto rewritten = asking(turned_etag);
  ASSERT_EQ(rewritten.status, 200);
  EXPECT_EQ(rewritten.body, "\xFF\xD8\xFFTURNED!");
  EXPECT_NE(rewritten.headers["etag"], turned_etag);
  EXPECT_EQ(rewritten.headers["last-modified"], "Tue, 14 Nov 2023 22:13:20 GMT");

  // Rewritten in place with the same size and the same time set back: the
  // content check still tells it apart.
  {
    std::fstream f(photo, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    f << "SPUN!!!";
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
  auto respun = asking(rewritten.headers["etag"]);
  ASSERT_EQ(respun.status, 200);
  EXPECT_EQ(respun.body, "\xFF\xD8\xFFSPUN!!!");
  EXPECT_NE(respun.headers["etag"], rewritten.headers["etag"]);
  // The validator names neither the device nor the inode.
  struct stat st {};
  ASSERT_EQ(::stat(photo.c_str(), &st), 0);
  EXPECT_EQ(respun.headers["etag"].find(fmt::format("{:x}", static_cast<std::uint64_t>(st.st_ino))), std::string::npos);
}

TEST_F(AssetRouteTest, LargeFilesStreamAndHeadSendsNoBody) {
  auto pictures = home_.home() / "Pictures";
  std::filesystem::create_directories(pictures);
  std::string big = "\xFF\xD8\xFF" + std::string((9u << 20) - 3, 'j');
  std::ofstream(pictures / "big.jpg", std::ios::binary) << big;
  auto whole = test::http_get(at_, asset(pictures / "big.jpg"), good_headers());
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body == big, true);
  EXPECT_EQ(whole.headers["content-type"], "image/jpeg");
  EXPECT_EQ(whole.headers["content-security-policy"], "sandbox");

  // A raw HEAD: everything the bridge sends is headers.
  bool closed = false;
  std::string got = test::raw_request(at_,
                                      "HEAD " + asset(pictures / "big.jpg") + " HTTP/1.1\r\nHost: " + host_ +
                                          "\r\nCookie: " + cookie_ + "\r\nConnection: close\r\n\r\n",
                                      &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
  EXPECT_NE(got.find("Content-Length: " + std::to_string(big.size())), std::string::npos) << got;
  EXPECT_EQ(got.size(), got.find("\r\n\r\n") + 4) << "a body followed the headers";
}

// The sockets of ours that a child could be handed: the bridge's listening
// socket and the connections it accepted (their local port is the bridge's).
std::vector<int> bridge_sockets(std::uint16_t port) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    if (ntohs(local.sin_port) == port) found.push_back(fd);
  }
  return found;
}

// What a process holds that is a socket, by its descriptor links.
std::vector<std::string> sockets_held_by(pid_t pid) {
  std::vector<std::string> held;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.starts_with("socket:")) held.push_back(entry.path().filename().string() + " -> " + target);
  }
  return held;
}

// A client socket of the test's own, connected to the bridge and sending nothing.
UniqueFd connect_silently(const test::Endpoint& at) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(at.port);
  ::inet_pton(AF_INET, at.address.c_str(), &to.sin_addr);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) fd.reset();
  return fd;
}

// Whether the peer ended the connection within `limit` (end of stream or a reset).
bool ended_within(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// An ExifTool kept running and any other child started while the bridge
// listens and holds a connection get none of its sockets: a child holding
// one keeps a connection open after the bridge closes it, and the page
// waits on it for good. The sockets themselves are closed at any exec, so
// WebKit's processes, which the program does not start itself, get none
// either.
TEST_F(BridgeTest, ChildrenGetNoSocketAndAConnectionTheBridgeClosesEnds) {
  // A small descriptor limit gives a small connection limit, so that the
  // bridge closes the oldest silent connection after a few more arrive.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
  auto started = Bridge::start(*ctx_, {});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(started.ok());
  auto bridge = std::move(started).value();
  const test::Endpoint at{bridge->address(), bridge->port()};

  UniqueFd oldest = connect_silently(at);
  ASSERT_TRUE(oldest.valid());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (bridge_sockets(at.port).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto ours = bridge_sockets(at.port);
  ASSERT_GE(ours.size(), 2u) << "the bridge has not taken the connection";
  // A new connection is marked just after Asio's accept, while no fork can
  // run (the fork test checks that): seen at once, it may not be yet.
  const auto marked = [](int fd) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  };
  for (const int fd : ours) EXPECT_TRUE(marked(fd)) << "socket " << fd << " is inherited";

  auto exiftool = exif::exiftool::resolve_exiftool_path();
  ASSERT_TRUE(exiftool.ok()) << exiftool.error().message();
  auto session = processing::thumbnails::ExifToolSession::start(
      *exiftool, processing::thumbnails::ExifToolSession::Errors::Kept, 0);
  ASSERT_TRUE(session.ok()) << session.error().message();
  auto tool = platform::spawn_tied_child({"/bin/sleep", {"30"}});
  ASSERT_TRUE(tool.ok()) << tool.error().message();
  struct Child {
    const char* label;
    pid_t pid;
  } children[] = {{"the ExifTool kept running", (*session)->pid()}, {"a started tool", *tool}};
  for (const auto& child : children) {
    EXPECT_EQ(sockets_held_by(child.pid), std::vector<std::string>{}) << child.label;
  }

  // More silent connections than the bridge takes: it closes the oldest,
  // and the client sees it closed while both children still run.
  std::vector<UniqueFd> crowd;
  bool ended = false;
  for (int i = 0; i < 40 && !ended; ++i) {
    crowd.push_back(connect_silently(at));
    ended = ended_within(oldest.get(), std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ended || ended_within(oldest.get(), std::chrono::seconds(2)))
      << "a connection the bridge closed stayed open";

  ::kill(*tool, SIGKILL);
  ::waitpid(*tool, nullptr, 0);
}

// Whether a process forked now would take a socket of the bridge across an
// exec: the check runs in the forked child, so only calls that are safe
// after a fork of a threaded process.
bool fork_would_hand_over(std::uint16_t port) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd = 0; fd < 1024; ++fd) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
      sockaddr_in local{};
      socklen_t length = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
          ntohs(local.sin_port) == port)
        ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// A library may fork from a thread of its own at any moment: one forked
// while the bridge takes a connection must not get it. A fork waits while a
// new connection is not yet marked close-on-exec, so no fork finds one that
// is not, however often they fall on an accept.
TEST_F(BridgeTest, AForkWhileConnectionsArriveTakesNoneOfThem) {
  std::atomic<bool> done{false};
  std::atomic<int> forks{0};
  std::atomic<int> handed{0};
  std::thread forker([&] {
    while (!done.load()) {
      if (fork_would_hand_over(port_)) ++handed;
      ++forks;
    }
  });
  // Paced, so that the connections span every fork without running the
  // machine out of ports.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int connections = 0;
  while (forks.load() < 500 && std::chrono::steady_clock::now() < until) {
    UniqueFd client = connect_silently(at_);
    if (client.valid()) ++connections;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  done = true;
  forker.join();
  EXPECT_GT(connections, 100);
  EXPECT_GT(forks.load(), 100);
  EXPECT_EQ(handed.load(), 0) << "of " << forks.load() << " forks during " << connections << " connections";
}

// A server on loopback that takes connections into its backlog and never
// answers: a request to it stays in flight until the server goes.
struct SilentServer {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;
  SilentServer() {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd.get(), 8) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &length) != 0)
      return;
    port = ntohs(at.sin_port);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  // Whether a socket of this process is connected to the server.
  bool reached() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int s = std::stoi(entry.path().filename().string());
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
          ntohs(peer.sin_port) == port)
        return true;
    }
    return false;
  }
};

// Each of the program's libcurl clients, with a request in flight: a tool
// started the way WebKit starts its processes (posix_spawn, which keeps
// every descriptor that is not close-on-exec) holds no socket of ours.
TEST(ChildrenGetNoSocket, NoneOfALibcurlRequestInFlight) {
  using namespace std::chrono_literals;
  struct Case {
    const char* label;
    std::function<void(const std::string& url)> request;
  } cases[] = {
      {"the connection probe",
       [](const std::string& url) {
         EXPECT_NE(ftp::diagnose::diagnose_connection({url + "/hotspot-detect.html", 5000}),
                   ftp::diagnose::Connectivity::Online);
       }},
      {"the roster feed",
       [](const std::string& url) {
         api::FeedOptions options;
         options.request = 5s;
         options.connect = 5s;
         EXPECT_FALSE(api::VpsClient(url, "key", options).get("/api/local/v1/snap/leagues", {}).ok());
       }},
      {"the gallery client",
       [](const std::string& url) {
         auto client = cloud::http::Client::open({5s, 5s});
         ASSERT_TRUE(client.ok());
         cloud::http::Request get;
         get.url = url + "/albums";
         EXPECT_FALSE(client->send(get, {}, {}).ok());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = std::make_unique<SilentServer>();
    ASSERT_NE(server->port, 0);
    std::thread request([&c, url = server->url()] { c.request(url); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!server->reached() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(server->reached()) << "the request never connected";
    pid_t tool = 0;
    char sleep_name[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&tool, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    EXPECT_EQ(sockets_held_by(tool), std::vector<std::string>{});
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
    server.reset();  // the pending connection is reset, and the request ends
    request.join();
  }
}

}  // namespace
}  // namespace tvl::host
