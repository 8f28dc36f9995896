#include "host/bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/shared_flags.h"
#include "bridge_client.h"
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
    host_ = "127.0.0.1:" + std::to_string(port_);
    cookie_ = "tvl_session=" + bridge_->token();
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
  std::string host_, cookie_;
};

TEST_F(BridgeTest, PagesNeedTheTokenAndALoopbackHost) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> headers;
    std::string target;
    int status;
  } cases[] = {
      {"no token", {{"Host", host_}}, "/", 403},
      {"wrong cookie", {{"Host", host_}, {"Cookie", "tvl_session=" + std::string(64, '0')}}, "/", 403},
      {"foreign host", {{"Host", "evil.example:" + std::to_string(port_)}, {"Cookie", cookie_}}, "/", 403},
      {"other port", {{"Host", "127.0.0.1:1"}, {"Cookie", cookie_}}, "/", 403},
      {"wrong query token", {{"Host", host_}}, "/?token=" + std::string(64, 'a'), 403},
      {"cookie", good_headers(), "/", 200},
      {"localhost host", {{"Host", "localhost:" + std::to_string(port_)}, {"Cookie", cookie_}}, "/", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(test::http_get(port_, c.target, c.headers).status, c.status) << c.label;
}

TEST_F(BridgeTest, TheQueryTokenBecomesACookieAndLeavesTheAddress) {
  auto r = test::http_get(port_, "/browse?token=" + bridge_->token(), {{"Host", host_}});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.headers["location"], "/browse");
  EXPECT_EQ(r.headers["set-cookie"], cookie_ + "; HttpOnly; SameSite=Strict; Path=/");
}

TEST_F(BridgeTest, EveryPageCarriesThePolicyAndRoutesFallBackToTheIndex) {
  auto index = test::http_get(port_, "/index.html", good_headers());
  ASSERT_EQ(index.status, 200);
  for (const char* route : {"/settings", "/browse/deep/path", "/assets/missing.js"}) {
    auto r = test::http_get(port_, route, good_headers());
    EXPECT_EQ(r.status, 200) << route;
    EXPECT_EQ(r.body, index.body) << route;
    EXPECT_EQ(r.headers["content-security-policy"], index.headers["content-security-policy"]) << route;
  }
  EXPECT_EQ(index.headers["content-security-policy"],
            ctx_->security.csp("http://127.0.0.1:" + std::to_string(port_), "ws://127.0.0.1:" + std::to_string(port_)));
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
      {"foreign host", {{"Cookie", cookie_}, {"Origin", "http://" + host_}, {"host", "evil.example"}}, false},
      {"good", socket_headers(), true},
  };
  for (const auto& c : cases) {
    int status = 0;
    auto ws = test::WsClient::connect(port_, c.headers, &status);
    EXPECT_EQ(ws != nullptr, c.accepted) << c.label;
    if (!c.accepted) {
      EXPECT_EQ(status, 403) << c.label;
    }
  }
}

TEST_F(BridgeTest, InvocationsAreAnsweredOnceById) {
  auto ws = test::WsClient::connect(port_, socket_headers(), nullptr);
  ASSERT_NE(ws, nullptr);
  ws->send({{"id", 1}, {"cmd", "set_vorlink_active"}, {"args", {{"active", true}}}});
  EXPECT_EQ(ws->receive(), (Json{{"id", 1}, {"ok", nullptr}}));
  ws->send({{"id", 2}, {"cmd", "no_such_command"}, {"args", Json::object()}});
  EXPECT_EQ(ws->receive(), (Json{{"id", 2}, {"err", "Command no_such_command not found"}}));
  ws->send({{"id", "x"}, {"cmd", "set_vorlink_active"}});
  auto missing = ws->receive();
  EXPECT_EQ(missing["id"], "x");
  EXPECT_EQ(missing["err"],
            "invalid args `active` for command `set_vorlink_active`: command set_vorlink_active missing required key active");
}

TEST_F(BridgeTest, EventsGoToTheCurrentPageAndANewPageTakesOver) {
  auto first = test::WsClient::connect(port_, socket_headers(), nullptr);
  ASSERT_NE(first, nullptr);
  // A round trip makes sure the first page is adopted before the next event.
  first->send({{"id", 1}, {"cmd", "set_vorlink_active"}, {"args", {{"active", false}}}});
  first->receive();
  bridge_->emit("dir-changed", {{"path", "/a"}});
  EXPECT_EQ(first->receive(), (Json{{"event", "dir-changed"}, {"payload", {{"path", "/a"}}}}));
  auto second = test::WsClient::connect(port_, socket_headers(), nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->receive()["event"], "bridge-superseded");
  second->send({{"id", 7}, {"cmd", "set_vorlink_active"}, {"args", {{"active", false}}}});
  EXPECT_EQ(second->receive()["id"], 7);
}

class AssetRouteTest : public BridgeTest {
 protected:
  std::string asset(const std::filesystem::path& p) { return "/asset" + p.string(); }
};

TEST_F(AssetRouteTest, ScopeRangesAndRefusals) {
  auto pictures = home_.home() / "Pictures";
  std::filesystem::create_directories(pictures);
  {
    std::ofstream(pictures / "a.jpg", std::ios::binary) << "0123456789";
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

  auto whole = test::http_get(port_, asset(pictures / "a.jpg"), good_headers());
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.headers["content-type"], "image/jpeg");

  auto ranged = good_headers();
  ranged["Range"] = "bytes=2-4";
  auto part = test::http_get(port_, asset(pictures / "a.jpg"), ranged);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "234");
  EXPECT_EQ(part.headers["content-range"], "bytes 2-4/10");

  ranged["Range"] = "bytes=20-30";
  EXPECT_EQ(test::http_get(port_, asset(pictures / "a.jpg"), ranged).status, 416);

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
  for (const auto& c : cases) EXPECT_EQ(test::http_get(port_, c.target, good_headers()).status, c.status) << c.label;
}

}  // namespace
}  // namespace tvl::host
