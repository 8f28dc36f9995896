// The bridge of the real program (`--headless`, a temporary HOME) under the
// inputs of a hostile page or local process: each must be refused while the
// program keeps answering, and nothing may be left readable by others.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "bridge_client.h"
#include "db/connection.h"
#include "db/settings.h"
#include "support/build_paths.h"
#include "support/harness.h"
#include "support/load.h"

extern char** environ;

namespace tvl::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One run of the program on `home`; ended with SIGTERM by the destructor.
class Program {
 public:
  // `nofile`: a descriptor limit of the program's own, when not 0.
  // `extra_env`: more NAME=value entries for the program's environment.
  // `args`: more arguments after --headless (paths to open).
  explicit Program(const fs::path& home, int nofile = 0, std::vector<std::string> extra_env = {},
                   std::vector<std::string> args = {})
      : home_(home), out_(home / "program.out") {
    std::string home_var = "HOME=" + home.string();
    std::string path_var = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::vector<char*> envp = {home_var.data(), path_var.data()};
    for (auto& e : extra_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = tvl::test::build_path(TVL_PROGRAM).string();
    char headless[] = "--headless";
    std::string prlimit = "/usr/bin/prlimit", limit = "--nofile=" + std::to_string(nofile);
    std::vector<char*> argv = {bin.data(), headless};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (nofile > 0) argv.insert(argv.begin(), {prlimit.data(), limit.data()});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (home / "program.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const std::regex url(R"(http://(127\.\d+\.\d+\.\d+):(\d+)/\?token=([0-9a-f]{64}))");
    for (int i = 0; i < 400 && pid_ > 0; ++i) {
      std::smatch m;
      std::string text = slurp(out_);
      if (std::regex_search(text, m, url)) {
        at = {m[1], static_cast<std::uint16_t>(std::stoi(m[2]))};
        token = m[3];
        return;
      }
      std::this_thread::sleep_for(25ms);
    }
  }
  ~Program() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Ends the program as a crash or the OOM killer would.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Waits up to `limit` for the program to end by itself: its exit status,
  // or -1 when it was still running (then it is killed).
  int wait_end(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    for (auto waited = 0ms; waited < limit; waited += 25ms) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(25ms);
    }
    kill_now();
    return -1;
  }

  bool serving() const { return at.port != 0; }
  pid_t pid() const { return pid_; }
  bool alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // The session cookie, bought with the launch token on first use.
  const std::string& cookie() {
    if (cookie_.empty()) cookie_ = test::exchange_token(at, token);
    return cookie_;
  }
  std::map<std::string, std::string> page_headers() { return {{"Host", at.host()}, {"Cookie", cookie()}}; }
  std::unique_ptr<test::WsClient> socket() {
    return test::WsClient::connect(at, {{"Cookie", cookie()}, {"Origin", "http://" + at.host()}}, nullptr);
  }

  // Resident memory in KiB.
  long rss_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

  std::string log() const { return slurp(home_ / ".local/state/com.tarnsvale.local/logs/desktop.log"); }
  std::string maps() const { return slurp("/proc/" + std::to_string(pid_) + "/maps"); }

  test::Endpoint at;
  std::string token;

 private:
  fs::path home_;
  fs::path out_;
  pid_t pid_ = -1;
  std::string cookie_;
};

Json call(test::WsClient& ws, std::int64_t id, const std::string& cmd, Json args) {
  ws.send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
  return ws.receive();
}

// A start of the program on `home` that is expected to end by itself:
// its exit status (-1 when it was still running after 20 s) and its output.
std::pair<int, std::string> run_to_end(const fs::path& home, std::vector<std::string> args, bool with_errors = false) {
  std::string home_var = "HOME=" + home.string();
  std::string path_var = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  char* envp[] = {home_var.data(), path_var.data(), nullptr};
  std::string bin = tvl::test::build_path(TVL_PROGRAM).string();
  char headless[] = "--headless";
  std::vector<char*> argv = {bin.data(), headless};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const fs::path out = home / "second.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (with_errors) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "not started"};
  for (int i = 0; i < 800; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out)};
    std::this_thread::sleep_for(25ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return {-1, slurp(out)};
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeProgram, MessagesThatCrashedTheProcessAreAnsweredWithAnError) {
  test::TempDir home;
  Program app(home.path());
  ASSERT_TRUE(app.serving());
  auto ws = app.socket();
  ASSERT_NE(ws, nullptr);
  struct Case {
    const char* label;
    std::string text;
    std::string error;
  } cases[] = {
      {"an id out of double range", R"({"id":1e999,"cmd":"x"})", "number out of range at line 1 column 11"},
      {"an argument out of double range", R"({"id":2,"cmd":"settings_get","args":{"key":-1e309}})",
       "number out of range at line 1 column 49"},
      {"an id nested 100000 deep", R"({"id":)" + nested(100000) + R"(,"cmd":"x"})",
       "recursion limit exceeded at line 1 column 134"},
      {"arguments nested 100000 deep", R"({"id":3,"cmd":"settings_get","args":)" + nested(100000) + "}",
       "recursion limit exceeded at line 1 column 164"},
      {"a repeated key", R"({"id":4,"id":5,"cmd":"x"})", "duplicate field `id`"},
  };
  for (const auto& c : cases) {
    ws->send_text(c.text);
    Json answer;
    ASSERT_TRUE(ws->receive_into(&answer)) << c.label;
    EXPECT_EQ(answer, (Json{{"id", nullptr}, {"err", c.error}})) << c.label;
    EXPECT_EQ(call(*ws, 10, "settings_get", {{"key", "theme"}}), (Json{{"id", 10}, {"ok", nullptr}})) << c.label;
  }
  EXPECT_TRUE(app.alive());
}

TEST(BridgeProgram, InternalSettingsAreNotWritableAndABadStoredValueDoesNotStopTheStart) {
  test::TempDir home;
  {
    Program app(home.path());
    ASSERT_TRUE(app.serving());
    auto ws = app.socket();
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(call(*ws, 1, "settings_set", {{"key", "vault_marker"}, {"value", R"({"id":1e999})"}}),
              (Json{{"id", 1}, {"err", "setting `vault_marker` is kept by the application"}}));
    EXPECT_EQ(call(*ws, 2, "settings_set", {{"key", "vault_marker"}, {"value", nullptr}}),
              (Json{{"id", 2}, {"err", "setting `vault_marker` is kept by the application"}}));
    // The notice the page dismisses stays the page's to clear.
    EXPECT_EQ(call(*ws, 3, "settings_set", {{"key", "vault_reset_notice"}, {"value", nullptr}}),
              (Json{{"id", 3}, {"ok", nullptr}}));
  }
  // An older program (or a hand edit) left a value that does not parse.
  {
    auto db = db::Connection::open(home.path() / ".local/share/com.tarnsvale.local/tarnsvale-local.db",
                                   db::OpenMode::ReadWrite);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db::upsert_setting(*db, "vault_marker", std::string_view(R"({"id":1e999})")).ok());
  }
  for (int run = 0; run < 2; ++run) {
    Program app(home.path());
    ASSERT_TRUE(app.serving()) << "run " << run;
    auto ws = app.socket();
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(call(*ws, 1, "settings_get", {{"key", "theme"}}), (Json{{"id", 1}, {"ok", nullptr}}));
  }
  Program app(home.path());
  EXPECT_NE(app.log().find("stored vault_marker does not parse, set aside: number out of range"), std::string::npos);
}

TEST(BridgeProgram, SwappingTheFileDuringAnAnswerNeverServesAnotherFile) {
  test::TempDir home;
  auto pictures = home.path() / "Pictures";
  fs::create_directories(pictures);
  const std::string big = "\xFF\xD8\xFF" + std::string((9u << 20) - 3, 'p');
  std::ofstream(pictures / "master.jpg", std::ios::binary) << big;
  // A file the route must never hand out, and a media name that links to it.
  std::ofstream(home.path() / "private.txt") << std::string(1 << 20, 's');
  Program app(home.path());
  ASSERT_TRUE(app.serving());
  auto headers = app.page_headers();

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const auto target = pictures / "big.jpg";
    const auto temp = pictures / "swap.tmp";
    for (int i = 0; !stop; ++i) {
      std::error_code ec;
      fs::remove(temp, ec);
      switch (i % 3) {
        case 0:
          fs::create_hard_link(pictures / "master.jpg", temp, ec);
          break;
        case 1:
          fs::create_symlink(home.path() / "private.txt", temp, ec);
          break;
        case 2:
          ::mkfifo(temp.c_str(), 0600);
          break;
      }
      fs::rename(temp, target, ec);
      std::this_thread::sleep_for(1ms);
    }
  });
  int served = 0, refused = 0, wrong = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    auto r = test::http_get(app.at, "/asset" + (pictures / "big.jpg").string(), headers);
    if (r.status == 200) {
      ++served;
      if (r.body != big) ++wrong;
    } else {
      ++refused;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0);
  // Both socket threads are still free.
  EXPECT_EQ(test::http_get(app.at, "/", headers).status, 200);
  EXPECT_EQ(test::http_get(app.at, "/", headers).status, 200);
}

TEST(BridgeProgram, IdleConnectionsDoNotStarveThePage) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  const rlimit saved = lim;
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
  ASSERT_GE(lim.rlim_cur, 2200u) << "the test needs 2200 descriptors";
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  struct Case {
    const char* label;
    int nofile;  // the program's descriptor limit; 0 inherits 8192
  } cases[] = {{"descriptors to spare", 0}, {"fewer descriptors than idle connections", 256}};
  for (const auto& c : cases) {
    test::TempDir home;
    Program app(home.path(), c.nofile);
    ASSERT_TRUE(app.serving()) << c.label;
    auto headers = app.page_headers();
    namespace net = boost::asio;
    net::io_context ioc;
    std::vector<net::ip::tcp::socket> idle;
    const net::ip::tcp::endpoint ep(net::ip::make_address(app.at.address), app.at.port);
    for (int i = 0; i < 2000; ++i) {
      idle.emplace_back(ioc);
      idle.back().connect(ep);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::http_get(app.at, "/", headers).status, 200) << c.label;
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::under_load(1s)) << c.label;

    // An unauthenticated request does not keep its connection.
    bool closed = false;
    std::string got = test::raw_request(app.at, "GET / HTTP/1.1\r\nHost: " + app.at.host() + "\r\n\r\n", &closed);
    EXPECT_TRUE(closed) << c.label;
    EXPECT_EQ(got.rfind("HTTP/1.1 403", 0), 0u) << c.label << ": " << got;
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(BridgeProgram, MemoryComesBackAfterFloods) {
  test::TempDir home;
  Program app(home.path());
  ASSERT_TRUE(app.serving());
  auto ws = app.socket();
  ASSERT_NE(ws, nullptr);
  ASSERT_EQ(call(*ws, 1, "settings_get", {{"key", "theme"}}), (Json{{"id", 1}, {"ok", nullptr}}));
  std::this_thread::sleep_for(500ms);
  const long idle = app.rss_kib();
  ASSERT_GT(idle, 0);

  // Over the size limit: refused by closing the socket, before it is parsed.
  {
    auto flood = app.socket();
    ASSERT_NE(flood, nullptr);
    std::string huge = R"({"id":1,"cmd":"x","args":[)";
    while (huge.size() < (60u << 20)) huge += "[[[[[[[[]]]]]]]],";
    huge += "[]]}";
    try {
      flood->send_text(huge);
    } catch (const std::exception&) {
      // The bridge may close before the whole frame is written.
    }
    Json answer;
    EXPECT_FALSE(flood->receive_into(&answer));
  }
  // Under the limit: millions of small arrays, answered and freed.
  {
    std::string wide = R"({"id":2,"cmd":"no_such_command","args":[)";
    while (wide.size() < (7u << 20)) wide += "[],";
    wide += "[]]}";
    // Each new socket takes over the page; this one is the newest.
    auto page = app.socket();
    ASSERT_NE(page, nullptr);
    page->send_text(wide);
    EXPECT_EQ(page->receive(), (Json{{"id", 2}, {"err", "Command no_such_command not found"}}));
  }
  // The memory of a large message goes back to the system shortly after it
  // (a trim half a second later); a loaded machine takes longer to get there.
  const auto settles_below = [&](long limit) {
    for (int i = 0; i < 100; ++i) {
      if (app.rss_kib() < limit) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  EXPECT_TRUE(settles_below(2 * idle)) << "after the large messages: " << app.rss_kib() << " KiB, idle " << idle;
  // Calls sent without ever reading an answer, each answer 4 KiB: once the
  // kernel's buffers are full, the bridge stops reading instead of queueing.
  {
    auto flood = app.socket();
    ASSERT_NE(flood, nullptr);
    ASSERT_EQ(call(*flood, 0, "settings_set", {{"key", "flood_pad"}, {"value", std::string(4096, 't')}}),
              (Json{{"id", 0}, {"ok", nullptr}}));
    std::atomic<int> sent{0};
    std::thread writer([&] {
      try {
        for (int i = 0; i < 200000; ++i) {
          flood->send_text(R"({"id":)" + std::to_string(i) + R"(,"cmd":"settings_get","args":{"key":"flood_pad"}})");
          ++sent;
        }
      } catch (const std::exception&) {
        // The socket was shut below.
      }
    });
    std::this_thread::sleep_for(3s);
    EXPECT_LT(sent.load(), 200000) << "the bridge kept reading";
    EXPECT_LT(app.rss_kib(), 2 * idle) << "held while the page does not read";
    flood->shutdown();
    writer.join();
  }
  EXPECT_TRUE(settles_below(2 * idle)) << "idle " << idle << " KiB";
  std::printf("resident: idle %ld KiB, after the floods %ld KiB\n", idle, app.rss_kib());
  auto after = app.socket();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(call(*after, 3, "settings_get", {{"key", "theme"}}), (Json{{"id", 3}, {"ok", nullptr}}));
}

// The window's libraries are for the window: a headless start serves the
// page without them, even where a display is named.
TEST(BridgeProgram, AHeadlessStartLoadsNoDesktopLibraries) {
  test::TempDir home;
  Program app(home.path(), 0, {"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0"});
  ASSERT_TRUE(app.serving());
  auto ws = app.socket();
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(call(*ws, 1, "settings_get", {{"key", "theme"}})["id"], 1);
  const std::string maps = app.maps();
  ASSERT_FALSE(maps.empty());
  for (const char* lib : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libtvl_desktop"}) {
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is mapped in a headless start";
  }
}

TEST(BridgeProgram, FoldersAndFilesAreTheUsersAloneWhateverTheUmask) {
  test::TempDir home;
  const mode_t old = ::umask(022);
  {
    Program app(home.path());
    ::umask(old);
    ASSERT_TRUE(app.serving());
    auto ws = app.socket();
    ASSERT_NE(ws, nullptr);
    call(*ws, 1, "settings_set", {{"key", "theme"}, {"value", "dark"}});
    auto mode = [](const fs::path& p) {
      struct stat st {};
      return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    };
    const auto data = home.path() / ".local/share/com.tarnsvale.local";
    const auto state = home.path() / ".local/state/com.tarnsvale.local";
    const auto config = home.path() / ".config/com.tarnsvale.local";
    struct Case {
      fs::path path;
      int mode;
    } cases[] = {
        {data, 0700},
        {state, 0700},
        {config, 0700},
        {state / "logs", 0700},
        {data / "tarnsvale-local.db", 0600},
        {data / "tarnsvale-local.db-wal", 0600},
        {data / "tarnsvale-local.db-shm", 0600},
        {state / "logs/desktop.log", 0600},
    };
    for (const auto& c : cases) EXPECT_EQ(mode(c.path), c.mode) << c.path;
  }
  ::umask(old);
}

TEST(BridgeProgram, RequestedPathsAreEscapedInTheLogAndFolderWatchesStayInScope) {
  test::TempDir home;
  fs::create_directories(home.path() / "Pictures");
  Program app(home.path());
  ASSERT_TRUE(app.serving());
  auto r = test::http_get(app.at, "/asset" + (home.path() / "Pictures").string() + "/%1b%5b2J%1b%5b31mred.jpg",
                          app.page_headers());
  EXPECT_EQ(r.status, 404);
  auto ws = app.socket();
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(call(*ws, 1, "dir_watch_subscribe", {{"path", "/etc"}}),
            (Json{{"id", 1}, {"err", "watch subscribe failed: folder outside the asset scope"}}));
  EXPECT_EQ(call(*ws, 2, "dir_watch_subscribe", {{"path", (home.path() / "Pictures").string()}}),
            (Json{{"id", 2}, {"ok", nullptr}}));
  const std::string log = app.log();
  EXPECT_NE(log.find("\\x1b[2J\\x1b[31mred.jpg"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tvl::host

namespace tvl::host {
namespace {

TEST(BridgeProgram, ASecondStartHandsItsPathsToTheRunningProgramAndEnds) {
  test::TempDir home;
  const auto shoot = home.path() / "Pictures" / "shoot";
  fs::create_directories(shoot);
  const std::string first = (home.path() / "Pictures" / "a.jpg").string();
  const std::string second = (shoot / "b.jpg").string();
  std::ofstream(first) << "a";
  std::ofstream(second) << "b";
  Program app(home.path(), 0, {}, {first});
  ASSERT_TRUE(app.serving());

  // A missing path is named and left out; the rest reach the running program.
  const auto [status, out] = run_to_end(home.path(), {second, shoot.string(), (shoot / "gone.jpg").string()});
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("already running: 2 path(s) handed to it"), std::string::npos) << out;
  auto ws = app.socket();
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(
      call(*ws, 1, "get_pending_open", Json::object()),
      (Json{{"id", 1},
            {"ok", Json::array({Json{{"path", first}, {"is_dir", false}}, Json{{"path", second}, {"is_dir", false}},
                                Json{{"path", shoot.string()}, {"is_dir", true}}})}}));
  EXPECT_EQ(call(*ws, 2, "get_pending_open", Json::object()), (Json{{"id", 2}, {"ok", Json::array()}}));
  EXPECT_TRUE(app.alive());

  // A killed program leaves its socket behind; the next start takes over.
  app.kill_now();
  Program next(home.path(), 0, {}, {second});
  ASSERT_TRUE(next.serving());
  const auto [again, again_out] = run_to_end(home.path(), {first});
  EXPECT_EQ(again, 0) << again_out;
  auto ws2 = next.socket();
  ASSERT_NE(ws2, nullptr);
  EXPECT_EQ(
      call(*ws2, 1, "get_pending_open", Json::object()),
      (Json{
          {"id", 1},
          {"ok", Json::array({Json{{"path", second}, {"is_dir", false}}, Json{{"path", first}, {"is_dir", false}}})}}));
}

TEST(BridgeProgram, TheHandOverSocketIsPrivateAndNoSilentPeerStopsIt) {
  test::TempDir home;
  Program app(home.path());
  ASSERT_TRUE(app.serving());
  const auto folder = home.path() / ".local/state/com.tarnsvale.local";
  struct stat st {};
  ASSERT_EQ(::stat((folder / "instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Peers that connect and say nothing, or too much, are dropped; a real
  // second start still gets through.
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (folder / "instance.sock").c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    if (i == 0) {
      const std::string flood(2u << 20, 'x');
      (void)::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    idle.push_back(fd);
  }
  const std::string photo = (home.path() / "p.jpg").string();
  std::ofstream(photo) << "p";
  const auto [status, out] = run_to_end(home.path(), {photo});
  EXPECT_EQ(status, 0) << out;
  for (int fd : idle) ::close(fd);
  auto ws = app.socket();
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(call(*ws, 1, "get_pending_open", Json::object()),
            (Json{{"id", 1}, {"ok", Json::array({Json{{"path", photo}, {"is_dir", false}}})}}));
}

}  // namespace
}  // namespace tvl::host

namespace tvl::host {
namespace {

// Quit folds the write-ahead log into the database file: a copy of that file
// alone, as a user or a backup tool takes it, opens with every table and the
// rows written just before.
TEST(BridgeProgram, AfterForceQuitACopyOfTheDatabaseFileAloneHoldsEverything) {
  test::TempDir home;
  Program app(home.path());
  ASSERT_TRUE(app.serving());
  auto ws = app.socket();
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(call(*ws, 1, "settings_set", {{"key", "theme"}, {"value", "dark"}}), (Json{{"id", 1}, {"ok", nullptr}}));
  ws->send({{"id", 2}, {"cmd", "force_quit"}, {"args", Json::object()}});
  EXPECT_EQ(app.wait_end(10s), 0);
  const fs::path data = home.path() / ".local/share/com.tarnsvale.local";
  EXPECT_EQ(fs::exists(data / "tarnsvale-local.db-wal") ? fs::file_size(data / "tarnsvale-local.db-wal") : 0u, 0u);
  test::TempDir elsewhere;
  fs::copy_file(data / "tarnsvale-local.db", elsewhere.path() / "copy.db");
  auto copy = db::Connection::open(elsewhere.path() / "copy.db", db::OpenMode::ReadWrite);
  ASSERT_TRUE(copy.ok()) << copy.error().full();
  auto version = copy->query_row("PRAGMA user_version");
  ASSERT_TRUE(version.ok() && version->has_value());
  EXPECT_GT((**version).int_at(0).value_or(0), 0);
  auto tables = copy->query_row("SELECT count(*) FROM sqlite_master WHERE type = 'table'");
  ASSERT_TRUE(tables.ok() && tables->has_value());
  EXPECT_GT((**tables).int_at(0).value_or(0), 10);
  auto theme = copy->query_row("SELECT value FROM settings WHERE key = 'theme'");
  ASSERT_TRUE(theme.ok() && theme->has_value());
  EXPECT_EQ((**theme).text_at(0).value_or(""), "dark");
  EXPECT_NE(slurp(home.path() / ".local/state/com.tarnsvale.local/logs/desktop.log").find("the catalog is closed"),
            std::string::npos);
}

// The processes the program started and that still run, from every thread's
// list of children.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child = 0; in >> child;) found.push_back(child);
  }
  return found;
}

// Waits until `child` runs a program of its own or is gone. A child caught
// between its fork and its exec still holds a copy of every descriptor,
// each marked to close at the exec; what it takes along is read after.
bool wait_for_exec(pid_t parent, pid_t child) {
  std::error_code ec;
  const fs::path ours = fs::read_symlink("/proc/" + std::to_string(parent) + "/exe", ec);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const fs::path image = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
    if (ec || image != ours) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The running program's ExifTool helpers, kept running between RAW
// previews, hold none of its sockets: not the bridge's listening socket,
// not the page's connection, after an ingest and a focus run either.
TEST(BridgeProgram, TheExifToolHelpersHoldNoSocketOfTheProgram) {
  test::TempDir home;
  fs::create_directories(home.path() / "Pictures");
  fs::create_directories(home.path() / "card");
  const fs::path raw = home.path() / "card" / "card.cr3";
  fs::copy_file(test::source_path("tests/fixtures/raw/Exiv2_Canon-R6-pruned.CR3"), raw);
  Program app(home.path());
  ASSERT_TRUE(app.serving());
  auto ws = app.socket();
  ASSERT_NE(ws, nullptr);
  const Json thumb = call(*ws, 1, "browse_thumbnail", {{"filePath", raw.string()}});
  ASSERT_TRUE(thumb.contains("ok")) << thumb.dump();
  // The answer to `id`, past the progress events pushed meanwhile.
  const auto answer = [&](std::int64_t id, Json message) {
    ws->send(std::move(message));
    for (;;) {
      Json got = ws->receive();
      if (got.is_null() || (got.contains("id") && got["id"] == id)) return got;
    }
  };
  const fs::path dest = home.path() / "Pictures";
  const Json granted = answer(2, {{"id", 2}, {"op", "dialog.grant"}, {"args", {{"paths", {dest.string()}}}}});
  ASSERT_TRUE(granted.contains("ok")) << granted.dump();
  const Json ingest = answer(3, {{"id", 3},
                                 {"cmd", "files_ingest"},
                                 {"args",
                                  {{"paths", {raw.string()}},
                                   {"targetNames", {"Game/card.cr3"}},
                                   {"dest", dest.string()},
                                   {"mode", "copy"},
                                   {"applyXmp", false},
                                   {"runId", "run-1"},
                                   {"xmpOverwrite", false}}}});
  ASSERT_TRUE(ingest.contains("ok")) << ingest.dump();
  ASSERT_TRUE(fs::exists(dest / "Game" / "card.cr3"));
  const Json focus = answer(4, {{"id", 4},
                                {"cmd", "blur_score_folder"},
                                {"args", {{"folder", (dest / "Game").string()}, {"recursive", false}}}});
  ASSERT_TRUE(focus.contains("ok")) << focus.dump();
  const auto children = children_of(app.pid());
  ASSERT_FALSE(children.empty()) << "no ExifTool kept running";
  for (const pid_t child : children) {
    ASSERT_TRUE(wait_for_exec(app.pid(), child)) << "child " << child << " never ran its program";
    std::vector<std::string> sockets;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (target.starts_with("socket:")) sockets.push_back(fd.path().filename().string() + " -> " + target);
    }
    EXPECT_EQ(sockets, std::vector<std::string>{})
        << "child " << child << ": " << slurp("/proc/" + std::to_string(child) + "/cmdline");
  }
  // The page still talks to the program, and a second page still loads.
  EXPECT_EQ(call(*ws, 2, "settings_get", {{"key", "theme"}})["id"], 2);
  EXPECT_EQ(test::http_get(app.at, "/", app.page_headers()).status, 200);
}

// The private folder of ExifTool's configuration and argument files goes
// with the program however it is ended: the program leaves by _Exit, which
// runs no exit handler.
TEST(BridgeProgram, NoExifToolFolderOutlivesTheProgram) {
  const auto exiftool_folders = [](const fs::path& tmp) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(tmp)) {
      if (e.path().filename().string().starts_with("tvl-exiftool-")) found.push_back(e.path().string());
    }
    return found;
  };
  enum class End { QuitCommand, Signal };
  struct Case {
    const char* label;
    End end;
  } cases[] = {{"the quit command", End::QuitCommand}, {"a termination signal", End::Signal}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir home;
    const fs::path tmp = home.path() / "tmp";
    fs::create_directories(tmp);
    fs::create_directories(home.path() / "Pictures");
    test::write_file(home.path() / "Pictures" / "a.jpg", "not much of a photo");
    Program app(home.path(), 0, {"TMPDIR=" + tmp.string()});
    ASSERT_TRUE(app.serving());
    auto ws = app.socket();
    ASSERT_NE(ws, nullptr);
    const Json read = call(*ws, 1, "metadata_read_for_photos",
                           {{"filePaths", {(home.path() / "Pictures" / "a.jpg").string()}}, {"tags", {"XMP:Title"}}});
    ASSERT_TRUE(read.contains("ok")) << read.dump();
    ASSERT_EQ(exiftool_folders(tmp).size(), 1u) << "ExifTool ran with its private folder";
    if (c.end == End::QuitCommand) {
      ws->send({{"id", 2}, {"cmd", "force_quit"}, {"args", Json::object()}});
      EXPECT_EQ(app.wait_end(10s), 0);
    } else {
      app.stop();
    }
    EXPECT_EQ(exiftool_folders(tmp), std::vector<std::string>{});
  }
}

// --help and a refused option end at once, before anything starts: no data
// folder is made.
TEST(BridgeProgram, HelpPrintsTheUsageAndAnUnknownOptionIsRefused) {
  struct Case {
    const char* label;
    std::string arg;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"--help", "--help", 0, "Usage: tarnsvale_local [--headless] [FILE|FOLDER]..."},
      {"--version", "--version", 0, "Tarnsvale Veverur "},
      {"an unknown option", "--no-such-option", 2, "tarnsvale_local: unknown option: --no-such-option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir home;
    const auto started = std::chrono::steady_clock::now();
    const auto [status, out] = run_to_end(home.path(), {c.arg}, true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, test::under_load(1s));
    EXPECT_EQ(status, c.status);
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(home.path() / ".local")) << "a data folder was made";
  }
}

}  // namespace
}  // namespace tvl::host
