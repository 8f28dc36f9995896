// The embedded server on loopback: request parts reach the handler, bodies
// stop at their cap with 413 before anything is buffered, a silent client
// is dropped after the idle time-out, a cut body is reported as cut, and
// workers end when the server closes.
#include "api/http_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/request_log.h"
#include "support/raw_http.h"

namespace tvl::api {
namespace {

using namespace std::chrono_literals;

class ServerTest : public ::testing::Test {
 protected:
  void start(Router router, ServerLimits limits = {}) {
    auto bound = HttpServer::bind("127.0.0.1", 0, limits);
    ASSERT_TRUE(bound.ok()) << bound.error().full();
    server_ = bound.value();
    stop_ = std::make_shared<std::atomic<bool>>(false);
    for (unsigned i = 0; i < 3; ++i) {
      WorkerContext w{server_, stop_, router, i, server_->port(), 3};
      workers_.emplace_back([w] { serve_requests(w); });
    }
  }
  void TearDown() override {
    if (stop_) stop_->store(true);
    if (server_) server_->close();
    for (auto& t : workers_) t.join();
  }
  std::uint16_t port() const { return server_->port(); }

  std::shared_ptr<HttpServer> server_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::vector<std::thread> workers_;
};

TEST_F(ServerTest, HandlerSeesMethodTargetHeadersAndBody) {
  start([](Exchange& ex) -> std::uint16_t {
    std::string body;
    const auto read = ex.read_body(1024, body);
    std::string seen = ex.method() + " " + ex.target() + " " + ex.remote_ip().value_or("?") + " " +
                       std::to_string(ex.content_length().value_or(0)) + " " + body + " " +
                       std::to_string(int(read.end));
    for (const auto& [k, v] : ex.headers()) {
      if (k == "X-Test") seen += " " + v;
    }
    ex.respond(201, "text/plain", seen);
    return 201;
  });
  auto r = test::raw_exchange(port(), test::request_text("POST", "/a?b=1", {{"X-Test", "yes"}}, std::string("hello")));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "POST /a?b=1 127.0.0.1 5 hello 0 yes");
  EXPECT_NE(r.head.find("Connection: close"), std::string::npos);
}

TEST_F(ServerTest, BodiesAboveTheCapAreRefusedUnread) {
  start([](Exchange& ex) -> std::uint16_t {
    std::string body;
    const auto read = ex.read_body(8, body);
    const std::uint16_t status = read.end == BodyEnd::TooLarge ? 413 : 200;
    ex.respond(status, "text/plain", body);
    return status;
  });
  // Declared too large: refused before a byte of the body is read.
  EXPECT_EQ(test::raw_exchange(port(), test::request_text("POST", "/", {}, std::string(64, 'x'))).status, 413);
  // Chunked, no length: refused once the pieces pass the cap.
  const std::string chunked =
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n5\r\nfghij\r\n0\r\n\r\n";
  EXPECT_EQ(test::raw_exchange(port(), chunked).status, 413);
  auto ok = test::raw_exchange(port(), test::request_text("POST", "/", {}, std::string("12345678")));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "12345678");
}

TEST_F(ServerTest, CutBodyAndIdleClient) {
  std::atomic<int> cut{0};
  ServerLimits limits;
  limits.idle = 300ms;
  start(
      [&cut](Exchange& ex) -> std::uint16_t {
        std::string body;
        const auto read = ex.read_body(1 << 20, body);
        if (read.end == BodyEnd::Cut) ++cut;
        ex.respond(200, "text/plain", std::to_string(read.received));
        return 200;
      },
      limits);
  // Declares 2000 bytes, sends 1000 and closes its side.
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n";
  auto r = test::raw_exchange(port(), head + std::string(1000, 'y'), true);
  EXPECT_EQ(r.body, "1000");
  // Declares 2000 and then says nothing: dropped after the idle time.
  const auto started = std::chrono::steady_clock::now();
  auto idle = test::raw_exchange(port(), head + std::string(10, 'y'), false, 3000);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  EXPECT_EQ(idle.body, "10");
  EXPECT_EQ(cut.load(), 2);
}

TEST_F(ServerTest, ExpectContinueIsAnswered) {
  start([](Exchange& ex) -> std::uint16_t {
    std::string body;
    ex.read_body(100, body);
    ex.respond(200, "text/plain", body);
    return 200;
  });
  auto r =
      test::raw_exchange(port(), "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(r.status, 100);
  EXPECT_NE(r.body.find("HTTP/1.1 200"), std::string::npos);
}

TEST(ServerBind, PortInUseIsReported) {
  auto first = HttpServer::bind("127.0.0.1", 0);
  ASSERT_TRUE(first.ok());
  const auto port = (*first)->port();
  auto second = HttpServer::bind("127.0.0.1", port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "bind port " + std::to_string(port) + ": Address already in use");
  (*first)->close();
  auto waiter = (*first)->next(10ms);
  EXPECT_FALSE(waiter.ok());
}

}  // namespace
}  // namespace tvl::api
