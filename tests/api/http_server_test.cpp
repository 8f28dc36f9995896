// The embedded server on loopback: request parts reach the handler, bodies
// stop at their cap with 413, a body that is short, badly framed or late
// never reaches the handler, a streamed body cut short ends cut, requests
// without the token are answered without a worker and give way when too
// many wait, and workers end when the server closes.
#include "api/http_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "api/request_log.h"
#include "support/no_free_descriptor.h"
#include "support/raw_http.h"

namespace tvl::api {
namespace {

using namespace std::chrono_literals;

Admission everyone() {
  return Admission{[](const Headers&) { return true; }, 401, "{}", {}};
}

class ServerTest : public ::testing::Test {
 protected:
  void start(Router router, ServerLimits limits = {}) {
    auto bound = HttpServer::start("127.0.0.1", 0, everyone(), limits);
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

TEST_F(ServerTest, IncompleteOrBadlyFramedBodiesNeverReachTheHandler) {
  std::atomic<int> handled{0};
  ServerLimits limits;
  limits.idle = 300ms;
  start(
      [&handled](Exchange& ex) -> std::uint16_t {
        ++handled;
        std::string body;
        ex.read_body(1 << 20, body);
        ex.respond(200, "text/plain", body);
        return 200;
      },
      limits);
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* label;
    std::string bytes;
    bool close_after;
    int status;  // 0: dropped without an answer
  };
  const std::vector<Case> cases = {
      {"shorter than its length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n" + std::string(1000, 'y'),
       true, 400},
      {"chunk size not hex", chunked + "zz\r\nabc\r\n0\r\n\r\n", false, 400},
      {"chunk longer than its size", chunked + "3\r\nabcdef\r\n0\r\n\r\n", false, 400},
      {"no last chunk", chunked + "3\r\nabc\r\n", true, 400},
      {"length and then silence", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n0123456789", false, 0},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto r = test::raw_exchange(port(), c.bytes, c.close_after, 3000);
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << c.label;
  }
  EXPECT_EQ(handled.load(), 0);
  // A whole body still arrives.
  auto whole = test::raw_exchange(port(), chunked + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "abcde");
}

TEST_F(ServerTest, StreamedBodyCutShortEndsCut) {
  std::atomic<int> cut{0};
  ServerLimits limits;
  limits.idle = 300ms;
  limits.preread_bytes = 16;  // everything larger streams to the handler
  start(
      [&cut](Exchange& ex) -> std::uint16_t {
        std::string body;
        const auto read = ex.read_body(1 << 20, body);
        if (read.end == BodyEnd::Cut) ++cut;
        ex.respond(200, "text/plain", std::to_string(read.received));
        return 200;
      },
      limits);
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n";
  EXPECT_EQ(test::raw_exchange(port(), head + std::string(1000, 'y'), true).body, "1000");
  const auto started = std::chrono::steady_clock::now();
  test::raw_exchange(port(), head + std::string(10, 'y'), false, 3000);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  EXPECT_EQ(test::raw_exchange(port(), head + std::string(2000, 'z')).body, "2000");
  // The client sees the close as the worker's read ends: give it a moment.
  for (int i = 0; i < 100 && cut.load() < 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(cut.load(), 2);
}

// A server whose one worker answers 200 to requests carrying "X-Key".
class AdmissionTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits) {
    Admission admission{[](const Headers& h) {
                          return std::any_of(h.begin(), h.end(), [](const auto& kv) { return kv.first == "X-Key"; });
                        },
                        401,
                        R"({"error":"bad token"})",
                        {}};
    server_ = HttpServer::start("127.0.0.1", 0, admission, limits).value();
    stop_ = std::make_shared<std::atomic<bool>>(false);
    // One worker only: a refused request that took it would block the test.
    worker_ = std::thread([this] {
      serve_requests(WorkerContext{server_, stop_,
                                   [this](Exchange& ex) -> std::uint16_t {
                                     ++handled_;
                                     ex.respond(200, "text/plain", "ok");
                                     return 200;
                                   },
                                   0, server_->port(), 1});
    });
  }
  void TearDown() override {
    for (int fd : held_) ::close(fd);
    stop_->store(true);
    server_->close();
    worker_.join();
  }
  std::uint16_t port() const { return server_->port(); }
  int status_from(const char* from, const std::string& request) {
    return test::raw_exchange(port(), request, false, 3000, "127.0.0.1", from).status;
  }
  // Opens `n` silent connections from `from`: the ones the server keeps
  // are held, the others' answers returned.
  std::vector<int> silent_from(const char* from, int n) {
    std::vector<int> refused;
    for (int i = 0; i < n; ++i) {
      const int fd = test::open_connection(port(), "127.0.0.1", from);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) == 0) {
        held_.push_back(fd);
        continue;
      }
      refused.push_back(test::read_reply(fd, 1000).status);
      ::close(fd);
    }
    return refused;
  }

  std::shared_ptr<HttpServer> server_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread worker_;
  std::atomic<int> handled_{0};
  std::vector<int> held_;
};

// Past a cap of the token-less pool the oldest waiting connection gives way
// (told 503), so a phone the server does not know yet, which sends its head
// at once, is read and answered while holders keep the pool full.
TEST_F(AdmissionTest, ThePairedAreNeverPushedOutAndTheOldestTokenlessGivesWay) {
  ServerLimits limits;
  limits.unauthenticated_per_peer = 3;
  limits.unauthenticated_total = 5;
  start(limits);
  const std::string keyed = test::request_text("GET", "/", {{"X-Key", "1"}});
  // The phone shows the token once; its address counts as paired from then.
  ASSERT_EQ(status_from("127.0.0.9", keyed), 200);

  auto refused = status_from("127.0.0.2", test::request_text("POST", "/x", {}, std::string(100, 'b')));
  EXPECT_EQ(refused, 401);
  EXPECT_EQ(handled_.load(), 1);
  const auto gave_way = [this](std::size_t i) { return test::read_reply(held_[i], 1000).status == 503; };
  // Token-less holders: each past the three of one address makes that
  // address's oldest give way, so its newest three are held.
  EXPECT_TRUE(silent_from("127.0.0.2", 10).empty());
  ASSERT_EQ(held_.size(), 10u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(gave_way(i)) << i;
  for (std::size_t i = 7; i < 10; ++i) EXPECT_FALSE(test::closed_by_peer(held_[i], 0)) << i;
  // Three from another address: the third finds the pool full and the
  // oldest of all gives way.
  EXPECT_TRUE(silent_from("127.0.0.3", 3).empty());
  EXPECT_TRUE(gave_way(7));
  // A phone not yet paired is read at once: the next oldest gives way.
  EXPECT_EQ(status_from("127.0.0.4", keyed), 200);
  EXPECT_TRUE(gave_way(8));
  for (std::size_t i = 9; i < 13; ++i) EXPECT_FALSE(test::closed_by_peer(held_[i], 0)) << i;

  // The paired address has a pool of its own: its connections wait beside
  // the full token-less pool, and a head in two parts is still answered.
  EXPECT_TRUE(silent_from("127.0.0.9", 10).empty());
  const int fd = test::open_connection(port(), "127.0.0.1", "127.0.0.9");
  ASSERT_EQ(::send(fd, keyed.data(), 10, MSG_NOSIGNAL), 10);
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(::send(fd, keyed.data() + 10, keyed.size() - 10, MSG_NOSIGNAL), static_cast<ssize_t>(keyed.size() - 10));
  EXPECT_EQ(test::read_reply(fd, 3000).status, 200);
  ::close(fd);
  EXPECT_EQ(status_from("127.0.0.9", test::request_text("GET", "/", {})), 401);
  // Nothing of the paired pool pushed a token-less holder out.
  for (std::size_t i = 9; i < 13; ++i) EXPECT_FALSE(test::closed_by_peer(held_[i], 0)) << i;
  EXPECT_EQ(handled_.load(), 3);
}

// Holders that send part of a head give way only after the silent ones: a
// phone whose head arrives in two parts keeps its place.
TEST_F(AdmissionTest, AHeadUnderWayOutlastsSilentHolders) {
  ServerLimits limits;
  limits.unauthenticated_per_peer = 2;
  limits.unauthenticated_total = 2;
  start(limits);
  const std::string keyed = test::request_text("GET", "/", {{"X-Key", "1"}});
  const int phone = test::open_connection(port(), "127.0.0.1", "127.0.0.4");
  ASSERT_EQ(::send(phone, keyed.data(), 10, MSG_NOSIGNAL), 10);
  std::this_thread::sleep_for(50ms);
  // Newer silent holders from elsewhere push each other out, not the phone.
  EXPECT_TRUE(silent_from("127.0.0.2", 4).empty());
  ASSERT_EQ(::send(phone, keyed.data() + 10, keyed.size() - 10, MSG_NOSIGNAL), static_cast<ssize_t>(keyed.size() - 10));
  EXPECT_EQ(test::read_reply(phone, 3000).status, 200);
  ::close(phone);
}

// Keeps `n` connections from each address open, each having sent part of
// a head, and reopens every one the server closes, as fast as it may.
class PartialHolders {
 public:
  PartialHolders(std::uint16_t port, std::vector<const char*> from, int n) {
    thread_ = std::thread([this, port, from, n] {
      const std::string part = "GET /ping HTTP/1.1\r\nHost: x\r\n";
      std::vector<std::pair<int, const char*>> held;
      while (!stop_.load()) {
        for (const char* a : from) {
          const auto mine = std::count_if(held.begin(), held.end(), [a](const auto& h) { return h.second == a; });
          for (auto i = mine; i < n; ++i) {
            const int fd = test::open_connection(port, "127.0.0.1", a);
            if (fd < 0) continue;
            ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
            held.emplace_back(fd, a);
            opened_.fetch_add(1);
          }
        }
        std::erase_if(held, [](const auto& h) {
          if (!test::closed_by_peer(h.first, 0)) return false;
          ::close(h.first);
          return true;
        });
        std::this_thread::sleep_for(2ms);
      }
      for (const auto& h : held) ::close(h.first);
    });
  }
  ~PartialHolders() {
    stop_.store(true);
    thread_.join();
  }
  int opened() const { return opened_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0};
  std::thread thread_;
};

// A part of a head earns nothing, but a connection within its grace that
// has sent something is pushed out by no holder: holders that send a
// request line and reopen whenever they are closed neither cycle a phone
// out while its head arrives in two pieces, nor keep its next connections
// out.
TEST_F(AdmissionTest, HoldersOfPartHeadsThatReopenNeverPushOutAPhoneWithinItsGrace) {
  ServerLimits limits;
  limits.unauthenticated_per_peer = 4;
  limits.unauthenticated_total = 8;
  limits.head_grace = 1s;
  start(limits);
  const std::string keyed = test::request_text("GET", "/", {{"X-Key", "1"}});
  PartialHolders holders(port(), {"127.0.0.2", "127.0.0.3"}, 4);
  // The holders fill the pool and outlive their grace.
  std::this_thread::sleep_for(1200ms);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const int phone = test::open_connection(port(), "127.0.0.1", "127.0.0.4");
    ASSERT_GE(phone, 0);
    ASSERT_EQ(::send(phone, keyed.data(), 30, MSG_NOSIGNAL), 30);
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(::send(phone, keyed.data() + 30, keyed.size() - 30, MSG_NOSIGNAL),
              static_cast<ssize_t>(keyed.size() - 30));
    EXPECT_EQ(test::read_reply(phone, 3000).status, 200);
    ::close(phone);
  }
  // The holders did reopen meanwhile: the phone stood against them.
  EXPECT_GT(holders.opened(), 8 + 4);
  EXPECT_EQ(handled_.load(), 4);
}

// An address that showed the token lately has the same cap per address for
// connections that have not shown it: silent ones from it give way to its
// newest, so they fill neither the paired pool nor keep the phone out.
TEST_F(AdmissionTest, APairedAddressIsCappedForConnectionsThatShowNoToken) {
  ServerLimits limits;
  limits.unauthenticated_per_peer = 3;
  limits.paired_total = 8;
  limits.head_grace = 2s;
  start(limits);
  const std::string keyed = test::request_text("GET", "/", {{"X-Key", "1"}});
  ASSERT_EQ(status_from("127.0.0.9", keyed), 200);
  EXPECT_TRUE(silent_from("127.0.0.9", 20).empty());
  int open = 0;
  for (int fd : held_) open += test::read_reply(fd, 200).status == 0 ? 1 : 0;
  EXPECT_EQ(open, 3);
  const int phone = test::open_connection(port(), "127.0.0.1", "127.0.0.9");
  ASSERT_EQ(::send(phone, keyed.data(), 30, MSG_NOSIGNAL), 30);
  std::this_thread::sleep_for(400ms);
  // Newer silent ones from the phone's own address meanwhile.
  EXPECT_TRUE(silent_from("127.0.0.9", 5).empty());
  ASSERT_EQ(::send(phone, keyed.data() + 30, keyed.size() - 30, MSG_NOSIGNAL), static_cast<ssize_t>(keyed.size() - 30));
  EXPECT_EQ(test::read_reply(phone, 3000).status, 200);
  ::close(phone);
}

// When every waiting connection is within its grace and has sent something,
// from as many addresses, none may give way: the newcomer is told 503 with
// a Retry-After, and once that has passed, the ones that stayed have had
// their grace and the retry is read.
TEST_F(AdmissionTest, ANewcomerNoneMayGiveWayToIsToldWhenToComeBackAndThenMeetsIt) {
  ServerLimits limits;
  limits.unauthenticated_total = 4;
  limits.head_grace = 1s;
  start(limits);
  const std::string part = "GET /ping HTTP/1.1\r\nHost: x\r\n";
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.5", "127.0.0.6"}) {
    const int fd = test::open_connection(port(), "127.0.0.1", from);
    ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
    held_.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);
  const std::string keyed = test::request_text("GET", "/", {{"X-Key", "1"}});
  const auto busy = test::raw_exchange(port(), keyed, false, 3000, "127.0.0.1", "127.0.0.4");
  EXPECT_EQ(busy.status, 503);
  EXPECT_NE(busy.head.find("Retry-After: 1"), std::string::npos);
  for (int fd : held_) EXPECT_FALSE(test::closed_by_peer(fd, 0));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(status_from("127.0.0.4", keyed), 200);
  EXPECT_EQ(test::read_reply(held_[0], 1000).status, 503);
}

TEST_F(AdmissionTest, NewTokenlessConnectionsAreRateLimitedPerAddress) {
  ServerLimits limits;
  // A token every two seconds: the six exchanges before the refill each
  // take a few milliseconds, a loaded machine's a good many more.
  limits.unauthenticated_rate = 0.5;
  limits.unauthenticated_burst = 3;
  start(limits);
  const std::string bare = test::request_text("GET", "/", {});
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) statuses.push_back(status_from("127.0.0.5", bare));
  EXPECT_EQ(statuses, (std::vector<int>{401, 401, 401, 503, 503}));
  // Another address has its own bucket, and the refusal says when to retry.
  EXPECT_EQ(status_from("127.0.0.6", bare), 401);
  auto busy = test::raw_exchange(port(), bare, false, 3000, "127.0.0.1", "127.0.0.5");
  EXPECT_EQ(busy.status, 503);
  EXPECT_NE(busy.head.find("Retry-After: 1"), std::string::npos);
  // The bucket refills at its rate.
  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(status_from("127.0.0.5", bare), 401);
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(ServerTest, AClientsParallelConnectionsDoNotPushEachOtherOut) {
  start([](Exchange& ex) -> std::uint16_t {
    ex.respond(200, "text/plain", "ok");
    return 200;
  });
  // All connected before any sends its head, as a phone's parallel loads may
  // be: one for each of the companion server's twelve workers.
  std::vector<int> fds;
  for (int i = 0; i < 12; ++i) fds.push_back(test::open_connection(port()));
  const std::string request = test::request_text("GET", "/", {});
  int answered = 0;
  for (int fd : fds) {
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  for (int fd : fds) {
    if (test::read_reply(fd, 3000).status == 200) ++answered;
    ::close(fd);
  }
  EXPECT_EQ(answered, static_cast<int>(fds.size()));
}

TEST_F(ServerTest, OneDeadlineForTheWholeHeadHowEverSlowlyItDribbles) {
  std::atomic<int> handled{0};
  ServerLimits limits;
  limits.head = 600ms;
  limits.idle = 5s;  // each byte comes well within this
  start(
      [&handled](Exchange& ex) -> std::uint16_t {
        ++handled;
        ex.respond(200, "text/plain", "ok");
        return 200;
      },
      limits);
  const int fd = test::open_connection(port());
  ASSERT_GE(fd, 0);
  const std::string head = test::request_text("GET", "/", {});
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  // One byte every 50 ms: the whole head would take over a second.
  for (std::size_t i = 0; i < head.size() && !closed; ++i) {
    if (::send(fd, head.data() + i, 1, MSG_NOSIGNAL) != 1) break;
    closed = test::closed_by_peer(fd, 50);
  }
  if (!closed) closed = test::closed_by_peer(fd, 2000);
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(handled.load(), 0);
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

TEST(ServerStop, ASlowClientNeverHoldsTheOwnerPastAMoment) {
  auto server = HttpServer::start("127.0.0.1", 0, everyone()).value();
  // Sends a head and a tenth of its body, then nothing: its deadlines are
  // tens of seconds away.
  const int fd = test::open_connection(server->port());
  const std::string part = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'a');
  ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  std::this_thread::sleep_for(100ms);
  const auto started = std::chrono::steady_clock::now();
  server->close();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(test::closed_by_peer(fd, 1000));
  ::close(fd);
}

TEST(ServerBind, PortInUseIsReported) {
  auto first = HttpServer::start("127.0.0.1", 0, everyone());
  ASSERT_TRUE(first.ok());
  const auto port = (*first)->port();
  auto second = HttpServer::start("127.0.0.1", port, everyone());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "bind port " + std::to_string(port) + ": Address already in use");
  (*first)->close();
  auto waiter = (*first)->next(10ms);
  EXPECT_FALSE(waiter.ok());
  // A restart on the same port works at once, while the old server object
  // still exists.
  auto again = HttpServer::start("127.0.0.1", port, everyone());
  EXPECT_TRUE(again.ok()) << again.error().full();
}

// With no descriptor free the server does not start, and says why: its
// I/O context cannot be made, which is an answer, not an exception.
TEST(ServerBind, NoDescriptorFreeIsAnsweredWithTheCause) {
  test::NoDescriptorFree none;
  ASSERT_TRUE(none.in_place());
  auto started = HttpServer::start("127.0.0.1", 0, everyone());
  none.restore();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(),
            fmt::format("bind port 0: Too many open files (os error 24): out of file descriptors, {} open, limit {}",
                        none.limit(), none.limit()));
}

}  // namespace
}  // namespace tvl::api
