// The update check through the real dispatcher: off unless turned on, never a
// request to a service that is not https (http to this machine only in the
// test configuration), and a service that does not answer is no error; the
// answer holds only the manifest fields the banner reads.
#include "features/settings/update_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.h"
#include "support/harness.h"
#include "support/raw_http.h"

namespace tvl::commands {
namespace {

// Checks what update_check answers while it is off, when the service address is refused, when
// nothing answers, and when a manifest arrives. The fixture stores the switch and the address
// through settings_set and registers an UpdateCheckTestService, with which plain http to this
// machine is accepted; the one test outside the fixture leaves it out and expects a refusal. For
// the manifest test, a loopback server on its own thread sends one prepared body per connection,
// so calls and bodies pair up in order.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    harness_.state().manage(pool.value());
    harness_.state().manage(std::make_shared<UpdateCheckTestService>());
  }
  void set(const std::string& key, const std::string& value) {
    // A failed ASSERT_TRUE returns from this helper only; the calling test carries on.
    ASSERT_TRUE(harness_.invoke("settings_set", {{"key", key}, {"value", value}}).ok);
  }

  test::TempDir dir_;
  test::CommandHarness harness_;
};

TEST_F(UpdateCheck, AnswersNothingUntilTurnedOn) {
  // An address nothing could answer: had the check run, it would have failed.
  set("update_service_url", "http://192.0.2.1");
  auto off = harness_.invoke("update_check", Json::object());
  ASSERT_TRUE(off.ok) << off.error();
  EXPECT_EQ(off.value, Json(nullptr));
  set("update_check_enabled", "false");
  EXPECT_EQ(harness_.invoke("update_check", Json::object()).value, Json(nullptr));
}

TEST_F(UpdateCheck, RefusesAPlainAddressOffThisMachine) {
  set("update_check_enabled", "true");
  set("update_service_url", "http://updates.example.org");
  auto refused = harness_.invoke("update_check", Json::object());
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(refused.error().starts_with("update service: ")) << refused.error();
}

// Only the pool is registered here, without the UpdateCheckTestService, so http is refused for the
// loopback number and for the name localhost alike.
TEST(UpdateCheckOutsideTests, RefusesPlainHttpEvenOnThisMachine) {
  test::TempDir dir;
  test::CommandHarness harness;
  auto pool = db::open_pool(dir.path() / "tarnsvale-local.db");
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  harness.state().manage(pool.value());
  ASSERT_TRUE(harness.invoke("settings_set", {{"key", "update_check_enabled"}, {"value", "true"}}).ok);
  for (const char* url : {"http://127.0.0.1:1", "http://localhost:8080"}) {
    ASSERT_TRUE(harness.invoke("settings_set", {{"key", "update_service_url"}, {"value", url}}).ok);
    auto refused = harness.invoke("update_check", Json::object());
    ASSERT_FALSE(refused.ok) << url;
    EXPECT_TRUE(refused.error().starts_with("update service: only an https address is accepted")) << refused.error();
  }
}

TEST_F(UpdateCheck, AServiceThatDoesNotAnswerIsNoError) {
  set("update_check_enabled", "true");
  // Port 1 on loopback: refused at once.
  set("update_service_url", "http://127.0.0.1:1");
  // The address is accepted here, so the failed connection itself gives the null, the same answer
  // as a check that is turned off.
  auto quiet = harness_.invoke("update_check", Json::object());
  ASSERT_TRUE(quiet.ok) << quiet.error();
  EXPECT_EQ(quiet.value, Json(nullptr));
}

// Answers one connection per body, in order, each with that body as its JSON document.
class ManifestServer {
 public:
  explicit ManifestServer(std::vector<std::string> bodies) : bodies_(std::move(bodies)) {
    // The socket listens and port_ is filled in before the thread starts, so url() is valid once
    // the constructor returns and an early connection waits in the queue.
    fd_ = test::listen_loopback(&port_);
    thread_ = std::thread([this] {
      for (const auto& body : bodies_) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // A negative result also comes when the destructor shuts the socket down, which ends the
        // thread with bodies left over.
        if (c < 0) return;
        std::string head;
        char buf[1024];
        // The request may arrive in several pieces, so reading goes on until the blank line that
        // ends the headers.
        while (head.find("\r\n\r\n") == std::string::npos) {
          const auto n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          head.append(buf, static_cast<std::size_t>(n));
        }
        // The length counts the body's bytes, and "Connection: close" makes the client connect
        // anew for the next call, matching one accept per body.
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        (void)::write(c, reply.data(), reply.size());
        ::close(c);
      }
    });
  }
  // The shutdown wakes a thread still waiting in accept, for instance after a test stopped early;
  // without it, join could wait forever. The descriptor is closed only after the join, when the
  // thread no longer uses it.
  ~ManifestServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::vector<std::string> bodies_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(UpdateCheck, AnswersTheManifestFieldsTheBannerReads) {
  struct Case {
    const char* label;
    const char* body;
    Json expected;
  };
  // Wrong types are dropped member by member: exe_url 7 leaves an empty windows-x86_64 object,
  // while darwin-aarch64 "no" is not an object and goes entirely. Without a text version the whole
  // answer is null.
  const std::vector<Case> cases = {
      {"keys the banner does not read are left out",
       R"({"version":"2.4.0","min_version":"2.0.0","min_version_message":"Update now","notes":"x",
           "windows-x86_64":{"exe_url":"https://downloads.tarnsvale.cloud/a.exe","sha256":"ab"},
           "darwin-aarch64":{"dmg_url":"https://downloads.tarnsvale.cloud/a.dmg"},"linux-x86_64":{"deb_url":"y"}})",
       Json::parse(R"({"version":"2.4.0","min_version":"2.0.0","min_version_message":"Update now",
           "windows-x86_64":{"exe_url":"https://downloads.tarnsvale.cloud/a.exe"},
           "darwin-aarch64":{"dmg_url":"https://downloads.tarnsvale.cloud/a.dmg"}})")},
      {"only a version", R"({"version":"2.4.0"})", Json::parse(R"({"version":"2.4.0"})")},
      {"a value of another type counts as absent",
       R"({"version":"2.4.0","min_version":2,"windows-x86_64":{"exe_url":7},"darwin-aarch64":"no"})",
       Json::parse(R"({"version":"2.4.0","windows-x86_64":{}})")},
      {"no text version offers nothing", R"({"version":240,"min_version":"2.0.0"})", Json(nullptr)},
      {"not an object", R"(["2.4.0"])", Json(nullptr)},
  };
  std::vector<std::string> bodies;
  // Kept in the order of the cases, because the nth call below receives the nth body.
  for (const auto& c : cases) bodies.emplace_back(c.body);
  ManifestServer server(bodies);
  set("update_check_enabled", "true");
  set("update_service_url", server.url());
  for (const auto& c : cases) {
    auto answer = harness_.invoke("update_check", Json::object());
    ASSERT_TRUE(answer.ok) << c.label << ": " << answer.error();
    EXPECT_EQ(answer.value.dump(), c.expected.dump()) << c.label;
  }
}

}  // namespace
}  // namespace tvl::commands
