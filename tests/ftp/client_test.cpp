/*
 * Tests the FTP client from its error texts and time budgets up to whole uploads. Most tests start
 * a scripted FakeFtpServer on loopback, connect with the short limits of quick(), run a step such
 * as enter_remote_dir or stor_file, and compare the result and the exact commands the server saw.
 * Peers that stop answering are paired with a cancel flag to show that a cancel ends the wait
 * promptly. Real vsftpd serves for renames, byte-exact uploads and certificate checks. Replies are
 * matched to commands by order alone, so some tests send one more command to show that none was
 * left unread.
 */
#include "ftp/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>
#include <tuple>

#include "ftp/fake_servers.h"
#include "ftp/fixtures.h"
#include "ftp/test_log.h"

namespace tvl::ftp::client {
namespace {

using namespace std::chrono_literals;
using test::FakeFtpScript;
using test::FakeFtpServer;
using Commands = std::vector<std::string>;

// Every step of a connection held to `limit`.
FtpTimeouts every_step(std::chrono::milliseconds limit) {
  FtpTimeouts t;
  t.connect = t.read = t.reply = t.transfer = limit;
  return t;
}

// One second a step, two for a reply, so that failing cases end soon.
// ASilentServerTimesOutWithTheWaitedSeconds expects the 1 s from here as its waited time, so
// changing these limits changes that test.
FtpTimeouts quick() {
  FtpTimeouts t = every_step(1s);
  t.reply = 2s;
  return t;
}

TEST(FtpError, TextsOfTheSevenKinds) {
  struct Case {
    FtpErrorKind kind;
    std::optional<std::string> detail;
    std::optional<std::uint64_t> waited;
    const char* text;
  };
  // Of the kinds given a waited time here, Connect alone puts it into its text; Lookup, NoGreeting
  // and LoginIncomplete leave it out. A server reply given as detail appears in brackets, and the
  // lookup and login texts name the host without the port.
  const Case cases[] = {
      {FtpErrorKind::Lookup, {}, 15, "Couldn't find the server ftp.example (name lookup failed or timed out)"},
      {FtpErrorKind::Connect, {}, {}, "Couldn't connect to ftp.example:2121"},
      {FtpErrorKind::Connect, {}, 15, "Couldn't connect to ftp.example:2121: no answer within 15 s"},
      {FtpErrorKind::NoGreeting,
       {},
       15,
       "ftp.example:2121 accepted the connection but never greeted like an FTP server"},
      {FtpErrorKind::TlsHandshake, {}, {}, "The secure (FTPS) handshake with ftp.example:2121 failed"},
      {FtpErrorKind::LoginRefused, {}, {}, "ftp.example refused the login \u2014 check the user name and password"},
      {FtpErrorKind::LoginRefused,
       "530 Login incorrect.",
       {},
       "ftp.example refused the login (530 Login incorrect.) \u2014 check the user name and password"},
      {FtpErrorKind::LoginIncomplete, {}, 20, "Logging in to ftp.example didn't complete"},
      {FtpErrorKind::LoginIncomplete,
       "421 Too many users",
       {},
       "Logging in to ftp.example didn't complete (421 Too many users)"},
      {FtpErrorKind::BinaryMode, {}, {}, "Logged in to ftp.example, but setting binary transfer mode failed"},
  };
  for (const auto& c : cases) {
    FtpError e{c.kind, "ftp.example", 2121, c.detail, c.waited};
    EXPECT_EQ(e.text(), c.text);
    // The kinds with the values 0 to 3 are the connect-level ones, so adding or moving an
    // enumerator in that range changes what this check means.
    EXPECT_EQ(e.is_connect_level(), static_cast<int>(c.kind) <= 3) << c.text;
  }
}

TEST(FtpConnect, EachAddressGetsItsShareOfTheConnectBudget) {
  struct Case {
    std::chrono::milliseconds total;
    std::size_t addresses;
    std::chrono::milliseconds each;
  };
  // Four addresses share 15 s as 3.75 s each. Eight would get 1.875 s, which is raised to a floor
  // of 3 s. The floor never exceeds the total, so 2 s over four addresses stays 2 s for each, and
  // a total of zero stays zero.
  const Case cases[] = {
      {15s, 1, 15s}, {15s, 4, 3750ms}, {15s, 8, 3s}, {15s, 20, 3s}, {2s, 4, 2s}, {0s, 3, 0s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(per_attempt_budget(c.total, c.addresses), c.each) << c.total.count() << " ms over " << c.addresses;
  }
}

TEST(FtpConnect, PortOutOfRangeFailsWithoutTraffic) {
  // One value above the largest port, 65535, and one below zero. The number must reach the check
  // uncut: reduced to 16 bits, 70000 would become 4464, and the client would try a port nobody
  // asked for.
  for (std::int64_t port : {70000LL, -1LL}) {
    auto r = connect("127.0.0.1", port, "u", "p", false, quick());
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().ftp);
    EXPECT_EQ(r.error().ftp->kind, FtpErrorKind::Connect);
    EXPECT_EQ(r.error().error.full(),
              "Couldn't connect to 127.0.0.1:" + std::to_string(port) + ": invalid port " + std::to_string(port));
  }
}

// Each case: a server script, what connect must answer, and the commands the server must have seen.
TEST(FtpConnect, EachStageFailsWithItsKind) {
  struct Case {
    const char* label;
    FakeFtpScript script;
    bool secure;
    std::string user;
    FtpErrorKind kind;
    std::string text;  // {host} is 127.0.0.1, {port} the server's
    // The whole list, not a minimum: it also shows that nothing was sent after the step that
    // failed. A refused USER, for example, must not be followed by PASS.
    Commands commands;
  };
  // Starts from the default script and changes one reply, so each case shows only what differs
  // from a working server.
  auto with = [](auto f) {
    FakeFtpScript s;
    f(s);
    return s;
  };
  // In the multi-line refusal the line ends become plain newlines; the blanks after `locked` stay,
  // and only those at the very end of the reply are cut. A line break in the user name stops the
  // login before USER goes out, hence the empty command list. A refused AUTH TLS ends the attempt
  // with no user name sent in the clear.
  const Case cases[] = {
      {"silent after accept",
       with([](auto& s) { s.greeting = ""; }),
       false,
       "u",
       FtpErrorKind::NoGreeting,
       "127.0.0.1:{port} accepted the connection but never greeted like an FTP server",
       {}},
      {"greets with another code",
       with([](auto& s) { s.greeting = "421 go away"; }),
       false,
       "u",
       FtpErrorKind::NoGreeting,
       "127.0.0.1:{port} accepted the connection but never greeted like an FTP server",
       {}},
      {"wrong password",
       with([](auto& s) { s.pass_reply = "530 Login incorrect."; }),
       false,
       "u",
       FtpErrorKind::LoginRefused,
       "127.0.0.1 refused the login (530 Login incorrect.) \u2014 check the user name and password",
       {"USER u", "PASS pw"}},
      {"multi-line refusal keeps every line",
       with([](auto& s) { s.pass_reply = "530-Login incorrect.\r\n530-Account locked   \r\n530 Bye  "; }),
       false,
       "u",
       FtpErrorKind::LoginRefused,
       "127.0.0.1 refused the login (530-Login incorrect.\n530-Account locked   \n530 Bye) \u2014 check the "
       "user name and password",
       {"USER u", "PASS pw"}},
      {"user refused outright",
       with([](auto& s) { s.user_reply = "530 Not allowed"; }),
       false,
       "u",
       FtpErrorKind::LoginRefused,
       "127.0.0.1 refused the login (530 Not allowed) \u2014 check the user name and password",
       {"USER u"}},
      {"other login failure",
       with([](auto& s) { s.user_reply = "421 Too many users"; }),
       false,
       "u",
       FtpErrorKind::LoginIncomplete,
       "Logging in to 127.0.0.1 didn't complete (421 Too many users)",
       {"USER u"}},
      {"line break in the user name",
       FakeFtpScript{},
       false,
       "u\r\nDELE x",
       FtpErrorKind::LoginIncomplete,
       "Logging in to 127.0.0.1 didn't complete",
       {}},
      {"binary mode refused",
       with([](auto& s) { s.type_reply = "504 no"; }),
       false,
       "u",
       FtpErrorKind::BinaryMode,
       "Logged in to 127.0.0.1, but setting binary transfer mode failed",
       {"USER u", "PASS pw", "TYPE I"}},
      {"no AUTH TLS",
       FakeFtpScript{},
       true,
       "u",
       FtpErrorKind::TlsHandshake,
       "127.0.0.1:{port} does not offer FTPS (it refused AUTH TLS), so the login was not sent",
       {"AUTH TLS"}},
  };
  for (const auto& c : cases) {
    FakeFtpServer server(c.script);
    auto r = connect("127.0.0.1", server.port(), c.user, "pw", c.secure, quick());
    ASSERT_FALSE(r.ok()) << c.label;
    // The error's FTP part is optional, so it is asserted before it is dereferenced below.
    ASSERT_TRUE(r.error().ftp) << c.label;
    EXPECT_EQ(r.error().ftp->kind, c.kind) << c.label;
    std::string text = c.text;
    // The port is known only once the server listens, so it is filled in here. A text holds the
    // placeholder at most once, and 6 is the length of `{port}`.
    if (auto at = text.find("{port}"); at != std::string::npos) text.replace(at, 6, std::to_string(server.port()));
    // message() is the outermost text alone; full() also carries the causes below it, which these
    // cases do not pin.
    EXPECT_EQ(r.error().error.message(), text) << c.label;
    EXPECT_EQ(server.commands(), c.commands) << c.label;
  }
}

TEST(FtpConnect, CleartextInjectedAfterAuthTlsIsRefused) {
  // Both lines leave in one answer: 234 accepts the switch to TLS, and 230 follows it in the
  // clear. If the client kept the second line in its buffer across the handshake, it would take it
  // for the protected answer to a later command, so the connect has to fail here.
  FakeFtpServer server(FakeFtpScript{.auth_reply = "234 Proceed\r\n230 Logged in"});
  auto r = connect("127.0.0.1", server.port(), "u", "pw", true, quick());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().ftp->kind, FtpErrorKind::TlsHandshake);
  EXPECT_EQ(r.error().error.full(), "The secure (FTPS) handshake with 127.0.0.1:" + std::to_string(server.port()) +
                                        " failed: unexpected data before the TLS handshake");
}

TEST(FtpConnect, ASilentServerTimesOutWithTheWaitedSeconds) {
  FakeFtpServer server(FakeFtpScript{.greeting = ""});
  auto r = connect("127.0.0.1", server.port(), "u", "pw", false, quick());
  ASSERT_FALSE(r.ok());
  // The greeting ran into the 1 s limit of quick(), and the error carries that limit in whole
  // seconds.
  EXPECT_EQ(r.error().ftp->waited_secs, 1u);
}

TEST(FtpConnect, NothingListeningIsAConnectFailureWithoutWaitedSeconds) {
  // Nobody listens on this port, so loopback refuses at once. A refusal is no time-out, which is
  // why the error has no waited seconds and says that the connection was refused.
  const auto port = test::free_port();
  auto r = connect("127.0.0.1", port, "u", "pw", false, quick());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().ftp->kind, FtpErrorKind::Connect);
  EXPECT_FALSE(r.error().ftp->waited_secs);
  EXPECT_TRUE(r.error().ftp->refused);
  EXPECT_EQ(r.error().error.message(), "The server at 127.0.0.1:" + std::to_string(port) +
                                           " refused the connection \u2014 check the port, and that the server is "
                                           "running and accepts connections on it");
  EXPECT_NE(r.error().error.full().find("refused"), std::string::npos) << r.error().error.full();
}

// A server that stops answering at any step of a connect: the cancel ends
// the connect within 2 s, as "cancelled" at that step, not as a time-out or
// a refused login.
TEST(FtpConnect, ACancelEndsAConnectAtWhateverStepTheServerStopsAnswering) {
  struct Case {
    const char* label;
    bool secure;
    std::string auth_reply;
    std::size_t chunk;  // the client's chunk (from 1) that never reaches the server; 0: none moves
    std::string step;
  };
  // Chunks count what the client sends. On a plain connection 1 is USER, 2 is PASS and 3 is TYPE
  // I; on a secure one 1 is AUTH TLS and 2 is the start of the handshake. The expected step is
  // therefore tied to the order of the login commands, and a new command among them shifts the
  // numbers.
  const Case cases[] = {
      {"no greeting", false, "", 0, "waiting for the server's greeting"},
      {"the answer to USER", false, "", 1, "logging in"},
      {"the answer to PASS", false, "", 2, "logging in"},
      {"the answer to TYPE I", false, "", 3, "logging in"},
      {"the answer to AUTH TLS", true, "234 Proceed", 1, "the TLS handshake"},
      {"the TLS handshake", true, "234 Proceed", 2, "the TLS handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFtpServer server(FakeFtpScript{.auth_reply = c.auth_reply});
    test::StallingRelay relay(server.port());
    // Armed before the connect starts, so the relay cannot let the chosen chunk through first.
    c.chunk == 0 ? relay.stall() : relay.stall_at_client_chunk(c.chunk);
    std::atomic<bool> cancel{false};
    LoginHooks hooks;
    // The hooks hold only a pointer, so the flag has to outlive the connect that watches it.
    hooks.cancel = &cancel;
    // Tied to the relay's stall, so that the cancel meets the step under test and not an earlier
    // one.
    test::CancelOnStall canceller(cancel, [&] { return relay.stalled(); });
    // Each step may take 10 s here, far more than the 2 s allowed after the cancel, so an early
    // return cannot be an ordinary time-out.
    auto r = connect("127.0.0.1", relay.port(), "u", "pw", c.secure, every_step(10s), hooks);
    EXPECT_LT(canceller.took_after_cancel(), 2s);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled()) << r.error().error.full();
    EXPECT_EQ(r.error().error.full(), "cancelled: " + c.step);
  }
  // A TCP connect that gets no answer.
  test::FullListener full;
  std::atomic<bool> cancel{false};
  LoginHooks hooks;
  hooks.cancel = &cancel;
  // The connect itself is what hangs, and no relay is there to report it, so the condition holds
  // from the start.
  test::CancelOnStall canceller(cancel, [] { return true; });
  auto r = connect("127.0.0.1", full.port(), "u", "pw", false, every_step(10s), hooks);
  EXPECT_LT(canceller.took_after_cancel(), 2s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().error.full(), "cancelled: connecting");
}

// The new login after a connection fell out of step stops at the cancel too.
TEST(FtpConnect, ACancelEndsTheNewLoginAfterAConnectionFellOutOfStep) {
  FakeFtpServer server(FakeFtpScript{.noop_reply = "", .concurrent = true});
  test::StallingRelay relay(server.port());
  auto conn = connect("127.0.0.1", relay.port(), "u", "pw", false, every_step(10s));
  ASSERT_TRUE(conn.ok()) << conn.error().error.full();
  std::atomic<bool> cancel{false};
  // Set on the finished connection and not through LoginHooks: the login that delete_file needs
  // later must obey the flag kept with the connection.
  set_abort_flag(*conn, &cancel);
  // An empty line for a reply leaves the connection out of step.
  ASSERT_FALSE(command(*conn, "NOOP").ok());
  // Only connections opened from now on stall. The first login is complete, so what hangs is the
  // new login that delete_file makes before it can send its command.
  relay.stall_new_connections();
  test::CancelOnStall canceller(cancel, [&] { return relay.stalled(); });
  auto deleted = delete_file(*conn, "x.jpg");
  EXPECT_LT(canceller.took_after_cancel(), 2s);
  ASSERT_FALSE(deleted.ok());
  EXPECT_NE(deleted.error().full().find("cancelled"), std::string::npos) << deleted.error().full();
}

TEST(FtpConnect, AConnectHeldBeforeTheLoginSendsNoUserNameAndATakenPasswordIsTold) {
  struct Case {
    bool may_log_in;
    const char* pass_reply;
    Commands commands;
    int told;  // how often `after` heard of a taken password
  };
  // A `false` from the first hook ends the connect before USER, so the server sees nothing. With
  // `true` and an accepted password the second hook is called once. With a refused password it is
  // not called at all, although PASS was sent.
  const Case cases[] = {
      {false, "230 Logged in", {}, 0},
      {true, "230 Logged in", {"USER u", "PASS pw", "TYPE I", "PWD", "FEAT", "QUIT"}, 1},
      {true, "530 Login incorrect.", {"USER u", "PASS pw"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.commands));
    FakeFtpServer server(FakeFtpScript{.pass_reply = c.pass_reply});
    int told = 0;
    const LoginHooks hooks{[&] { return c.may_log_in; }, [&] { ++told; }};
    auto r = connect("127.0.0.1", server.port(), "u", "pw", false, quick(), hooks);
    // A connect succeeds only where the login was allowed and the password was taken; the third
    // row is allowed and still fails.
    EXPECT_EQ(r.ok(), c.may_log_in && told == 1);
    EXPECT_EQ(told, c.told);
    // Closes the second row's list with QUIT; the other rows have no connection to send it on.
    if (r.ok()) (void)command(r.value(), "QUIT");
    EXPECT_EQ(server.commands(), c.commands);
  }
}

TEST(FtpConnect, LoginSequenceSendsPasswordOnlyWhenAsked) {
  {
    FakeFtpServer server(FakeFtpScript{});
    auto r = connect("127.0.0.1", server.port(), "photog", "", false, quick());
    ASSERT_TRUE(r.ok()) << r.error().error.full();
    EXPECT_FALSE(r->is_secure());
    // An empty password still goes out as `PASS ` with nothing behind it, because the server asked
    // for one. In the next block the 230 to USER ends the login, so the password at hand is never
    // sent.
    EXPECT_EQ(server.commands(), (Commands{"USER photog", "PASS ", "TYPE I", "PWD", "FEAT"}));
  }
  {
    FakeFtpServer server(FakeFtpScript{.user_reply = "230 Welcome, no password needed"});
    auto r = connect("localhost", server.port(), "photog", "pw", false, quick());
    ASSERT_TRUE(r.ok()) << r.error().error.full();
    EXPECT_EQ(server.commands(), (Commands{"USER photog", "TYPE I", "PWD", "FEAT"}));
  }
}

TEST(FtpConnect, PasswordsStayOutOfLogsAndErrors) {
  const std::string password = "Sup3r-Secret-Pw";
  // The refusal repeats the password, so hiding the client's own PASS line is not enough: the
  // server's reply must be cleared of it before it reaches the error or the log.
  FakeFtpServer server(FakeFtpScript{.pass_reply = "530 bad password " + password});
  auto r = connect("127.0.0.1", server.port(), "u", password, false, quick());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().error.full().find(password), std::string::npos) << r.error().error.full();
  EXPECT_EQ(r.error().ftp->detail->find(password), std::string::npos);
  const std::string log = test::log_text();
  // Shows that the trace was really recorded; with an empty log the check below would pass without
  // proving anything.
  EXPECT_NE(log.find("> PASS ****"), std::string::npos) << "the trace shows the command, redacted";
  EXPECT_EQ(log.find(password), std::string::npos);
}

// The folders the server has and the login folder it reports go in; the commands sent after the
// login must come out.
struct DirCase {
  const char* label;
  std::set<std::string> dirs;
  std::string pwd;
  std::string path;
  Commands expected;
};

TEST(FtpEnterRemoteDir, CommandSequences) {
  // The whole path is tried with a single CWD first. Only when that is refused does the client
  // return to the start and go piece by piece, with MKD and a second CWD where a piece is missing.
  // With /photos present and 2024 missing that makes six commands, with both present just one.
  // `..` pieces are dropped, so `/in/../../etc` becomes /in/etc.
  const DirCase cases[] = {
      {"missing last level",
       {"/", "/photos"},
       "/",
       "/photos/2024/",
       {"CWD /photos/2024/", "CWD /", "CWD photos", "CWD 2024", "MKD 2024", "CWD 2024"}},
      {"folder exists", {"/", "/photos", "/photos/2024"}, "/", "/photos/2024/", {"CWD /photos/2024/"}},
      {"empty path", {"/"}, "/", "", {"CWD /"}},
      {"root", {"/"}, "/", "/", {"CWD /"}},
      {"dot pieces cannot climb",
       {"/"},
       "/",
       "/in/../../etc",
       {"CWD /in/etc", "CWD /", "CWD in", "MKD in", "CWD in", "CWD etc", "MKD etc", "CWD etc"}},
      {"relative path starts at the login folder",
       {"/", "/home", "/home/u"},
       "/home/u",
       "photos/2024",
       {"CWD /home/u/photos/2024", "CWD /home/u", "CWD photos", "MKD photos", "CWD photos", "CWD 2024", "MKD 2024",
        "CWD 2024"}},
      {"relative climb stays in the login folder", {"/", "/home", "/home/u"}, "/home/u", "..", {"CWD /home/u"}},
  };
  for (const auto& c : cases) {
    FakeFtpScript script;
    script.dirs = c.dirs;
    // The login folder is read from between the quotes of this reply, and relative paths are
    // joined to it: `photos/2024` under /home/u is asked for as /home/u/photos/2024.
    script.pwd_reply = "257 \"" + c.pwd + "\" is current";
    FakeFtpServer server(script);
    auto conn = connect("127.0.0.1", server.port(), "u", "pw", false, quick());
    ASSERT_TRUE(conn.ok()) << c.label;
    auto r = enter_remote_dir(conn.value(), c.path);
    EXPECT_TRUE(r.ok()) << c.label << ": " << (r.ok() ? "" : r.error().full());
    EXPECT_EQ(server.commands_after_login(), c.expected) << c.label;
  }
}

TEST(FtpEnterRemoteDir, AFolderAnotherConnectionMadeMeanwhileIsEntered) {
  // MKD is refused although the folder is there afterwards. The CWD behind it decides, so a
  // refused MKD alone must not count as a failure; parallel uploads into one new folder depend on
  // that.
  FakeFtpServer server(FakeFtpScript{.dirs = {"/"}, .mkd_loses_race = true});
  auto conn = connect("127.0.0.1", server.port(), "u", "pw", false, quick());
  ASSERT_TRUE(conn.ok());
  auto r = enter_remote_dir(conn.value(), "/2026-12-27");
  EXPECT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(server.commands_after_login(), (std::vector<std::string>{"CWD /2026-12-27", "CWD /", "CWD 2026-12-27",
                                                                     "MKD 2026-12-27", "CWD 2026-12-27"}));
}

// Renames replace the final name where the server allows it, and a
// temporary is deleted; names with line breaks never reach the server.
TEST(FtpRename, ReplacesTheFinalNameAndDeletesTemporaries) {
  test::Vsftpd server(test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(server.ok());
  auto conn = connect("localhost", server.port(), "anonymous", "", false);
  ASSERT_TRUE(conn.ok()) << conn.error().error.full();
  // The names used below are relative to the current remote folder; this puts them into the folder
  // that upload_dir() shows on disk.
  ASSERT_TRUE(enter_remote_dir(conn.value(), "/upload").ok());
  test::TempDir dir;
  const auto local = dir.path() / "a";
  // The second round renames onto the a.jpg left by the first, so its content shows whether the
  // old file was replaced.
  for (const char* data : {"first", "second"}) {
    test::write_file(local, data);
    ASSERT_TRUE(stor_file(conn.value(), ".a.jpg.part", local, nullptr).ok());
    auto renamed = rename_file(conn.value(), ".a.jpg.part", "a.jpg");
    ASSERT_TRUE(renamed.ok()) << renamed.error().full();
    EXPECT_EQ(test::read_file(server.upload_dir() / "a.jpg"), data);
  }
  // RNFR and RNTO travel together: a refused RNFR renames nothing, and the
  // reply to its RNTO is read too, so that the next rename reads its own.
  auto missing = rename_file(conn.value(), ".gone.part", "a.jpg");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().full().find("550"), std::string::npos) << missing.error().full();
  EXPECT_EQ(test::read_file(server.upload_dir() / "a.jpg"), "second");
  ASSERT_TRUE(stor_file(conn.value(), ".c.part", local, nullptr).ok());
  auto next = rename_file(conn.value(), ".c.part", "c.jpg");
  ASSERT_TRUE(next.ok()) << next.error().full();
  EXPECT_TRUE(std::filesystem::exists(server.upload_dir() / "c.jpg"));
  ASSERT_TRUE(stor_file(conn.value(), ".b.part", local, nullptr).ok());
  EXPECT_TRUE(delete_file(conn.value(), ".b.part").ok());
  EXPECT_FALSE(std::filesystem::exists(server.upload_dir() / ".b.part"));
  EXPECT_FALSE(delete_file(conn.value(), ".b.part").ok()) << "a name that is not there";
  // The new name hides a second command behind a line break. The rename must fail, and a.jpg must
  // still be there afterwards, which shows that the DELE never ran.
  EXPECT_FALSE(rename_file(conn.value(), "a.jpg", "x\r\nDELE a.jpg").ok());
  EXPECT_TRUE(std::filesystem::exists(server.upload_dir() / "a.jpg"));
}

TEST(FtpEnterRemoteDir, FailuresNameTheirStep) {
  {
    FakeFtpServer server(FakeFtpScript{.dirs = {"/"}, .refuse_mkd = true});
    auto conn = connect("127.0.0.1", server.port(), "u", "pw", false, quick());
    ASSERT_TRUE(conn.ok());
    auto r = enter_remote_dir(conn.value(), "/photos");
    ASSERT_FALSE(r.ok());
    // The error names the one piece that could not be made, `photos`, not the whole path, and ends
    // with the server's own reply.
    EXPECT_EQ(r.error().full(), "mkdir photos: unexpected reply from the server: 550 Permission denied");
  }
  {
    FakeFtpServer server(FakeFtpScript{});
    auto conn = connect("127.0.0.1", server.port(), "u", "pw", false, quick());
    ASSERT_TRUE(conn.ok());
    auto r = enter_remote_dir(conn.value(), "/photos\r\nDELE /important");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(server.commands_after_login().empty()) << "nothing of the name reaches the server";
  }
}

class FtpStor : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::filesystem::path local(const std::string& data) {
    // The name comes from the length alone, so a second call with data of the same length in one
    // test overwrites the first file.
    const auto p = dir_.path() / ("f" + std::to_string(data.size()));
    test::write_file(p, data);
    return p;
  }
};

TEST_F(FtpStor, StreamsInPiecesWithProgressToTheControlPeerAddress) {
  struct Case {
    const char* label;
    std::size_t size;
    std::string pasv_host;
    std::vector<std::uint64_t> progress;
  };
  // Progress is the running total after each piece of 8192 bytes: 20000 bytes report 8192, 16384
  // and then 20000, the last piece being 3616 bytes. An empty file is stored without a single
  // report.
  const Case cases[] = {
      {"empty file", 0, "127,0,0,1", {}},
      {"20000 bytes", 20000, "127,0,0,1", {8192, 16384, 20000}},
      {"foreign PASV address is not followed", 20000, "10,9,8,7", {8192, 16384, 20000}},
  };
  for (const auto& c : cases) {
    // In the third case the passive reply names a host that is not the server. The upload can
    // arrive only if the client takes the port from that reply but connects to the address its
    // control connection already uses.
    FakeFtpServer server(FakeFtpScript{.pasv_host = c.pasv_host});
    auto conn = connect("127.0.0.1", server.port(), "u", "pw", false, quick());
    ASSERT_TRUE(conn.ok()) << c.label;
    const std::string data = test::pattern_bytes(c.size);
    std::vector<std::uint64_t> progress;
    auto sent = stor_file(conn.value(), "x.jpg", local(data), [&](std::uint64_t n) { progress.push_back(n); });
    ASSERT_TRUE(sent.ok()) << c.label << ": " << sent.error().full();
    EXPECT_EQ(sent.value(), c.size) << c.label;
    EXPECT_EQ(progress, c.progress) << c.label;
    EXPECT_EQ(server.stored().at("/x.jpg"), data) << c.label;
    EXPECT_EQ(server.commands_after_login(), (Commands{"PASV", "STOR x.jpg"})) << c.label;
  }
}

TEST_F(FtpStor, FailuresCarryTheStepAndTheName) {
  FakeFtpServer server(FakeFtpScript{.stall_data = true});
  auto conn = connect("127.0.0.1", server.port(), "u", "pw", false, quick());
  ASSERT_TRUE(conn.ok());
  // More than the socket buffers hold, so that the stalled reader blocks the writer.
  auto stalled = stor_file(conn.value(), "big.jpg", local(test::pattern_bytes(32 << 20)), nullptr);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().message(), "STOR big.jpg: writing timed out");
  EXPECT_NE(stalled.error().full().find("timed out"), std::string::npos) << stalled.error().full();

  // This failure is local, so the text names the opening of the local path and carries the
  // system's reason, with no STOR in it.
  auto missing = stor_file(conn.value(), "y.jpg", dir_.path() / "nope.jpg", nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full(),
            "opening " + (dir_.path() / "nope.jpg").string() + ": No such file or directory (os error 2)");

  const auto before = server.commands().size();
  auto injected = stor_file(conn.value(), "a.jpg\r\nDELE b.jpg", local("abc"), nullptr);
  ASSERT_FALSE(injected.ok());
  // Each of the two line-break characters shows as `?`, so the message stays on one line. The
  // unchanged command count proves that the name was turned down before anything was sent.
  EXPECT_EQ(injected.error().message(), "STOR a.jpg??DELE b.jpg");
  EXPECT_EQ(server.commands().size(), before);
}

TEST_F(FtpStor, TheStoredSizeIsCheckedWhereTheServerOffersIt) {
  // The FEAT reply picks the check made after an upload: SIZE where it is listed, MLST where that
  // offers a size, and none where neither is. In the last case a changed name therefore goes
  // unnoticed and the upload counts as stored.
  const std::string feat_size = "211-Features:\r\n SIZE\r\n MDTM\r\n211 End";
  const std::string feat_mlst = "211-Features:\r\n MLST modify*;size*;type*;\r\n211 End";
  const std::string renamed =
      "STOR  leading space.jpg: the server reported the file as stored, but it is not there under that name (the "
      "server may have changed the name)";
  struct Case {
    const char* label;
    FakeFtpScript script;
    std::string name;
    std::string failure;  // empty: stored
    Commands commands;
  };
  // A size check also opens the next file's data connection (the PASV behind it).
  const Case cases[] = {
      {"size matches", {.feat_reply = feat_size}, "a.jpg", "", {"PASV", "STOR a.jpg", "SIZE a.jpg", "PASV"}},
      {"renamed, found by SIZE",
       {.feat_reply = feat_size, .rename_leading_blank = true},
       " leading space.jpg",
       renamed,
       {"PASV", "STOR  leading space.jpg", "SIZE  leading space.jpg", "PASV"}},
      {"renamed, found by MLST",
       {.feat_reply = feat_mlst, .rename_leading_blank = true},
       " leading space.jpg",
       renamed,
       {"PASV", "STOR  leading space.jpg", "MLST  leading space.jpg", "PASV"}},
      {"short file",
       {.feat_reply = feat_size, .store_half = true},
       "a.jpg",
       "STOR a.jpg: the server reported the file as stored, but it holds 5000 of the 10000 bytes sent",
       {"PASV", "STOR a.jpg", "SIZE a.jpg", "PASV"}},
      {"MLST size matches", {.feat_reply = feat_mlst}, "a.jpg", "", {"PASV", "STOR a.jpg", "MLST a.jpg", "PASV"}},
      {"neither offered: not checked",
       {.rename_leading_blank = true},
       " leading space.jpg",
       "",
       {"PASV", "STOR  leading space.jpg"}},
  };
  for (const auto& c : cases) {
    FakeFtpServer server(c.script);
    auto conn = connect("127.0.0.1", server.port(), "u", "pw", false, quick());
    ASSERT_TRUE(conn.ok()) << c.label;
    // With 10000 bytes sent, a server that keeps half holds 5000, the two numbers in the short
    // file's text.
    auto sent = stor_file(conn.value(), c.name, local(test::pattern_bytes(10000)), nullptr);
    EXPECT_EQ(sent.ok() ? "" : sent.error().message(), c.failure) << c.label;
    EXPECT_EQ(server.commands_after_login(), c.commands) << c.label;
  }
}

// The next file's data connection is opened while the last file is checked,
// and its STOR goes out without a PASV of its own; a server that lets go of
// that port, or that answers only the first of two commands sent together,
// still gets every file whole, and the login goes on one step at a time.
TEST_F(FtpStor, TheNextDataConnectionIsOpenedWhileTheLastFileIsChecked) {
  const std::string feat_size = "211-Features:\r\n SIZE\r\n211 End";
  struct Case {
    const char* label;
    FakeFtpScript script;
    // A list of alternatives, because timing may decide which of two correct orders the server
    // sees; matching one of them is enough.
    std::vector<Commands> accepted;  // after the login, logins again left out
  };
  // In the first script the second STOR has no PASV right before it: the one sent along with `SIZE
  // .a.part` serves it, across the rename in between. In the last script that early PASV never
  // shows in the server's list, and the client goes back to asking right before each STOR.
  const Case cases[] = {
      {"in step",
       {.feat_reply = feat_size},
       {{"PASV", "STOR .a.part", "SIZE .a.part", "PASV", "RNFR .a.part", "RNTO a.jpg", "STOR .b.part", "SIZE .b.part",
         "PASV", "RNFR .b.part", "RNTO b.jpg"}}},
      // The closed port resets the connection made ahead, before the STOR (its
      // connect fails) or after it (the server answers 425).
      {"passive port gone by the next command",
       {.feat_reply = feat_size, .passive_for_next_command_only = true},
       {{"PASV", "STOR .a.part", "SIZE .a.part", "PASV", "RNFR .a.part", "RNTO a.jpg", "PASV", "STOR .b.part",
         "SIZE .b.part", "RNFR .b.part", "RNTO b.jpg"},
        {"PASV", "STOR .a.part", "SIZE .a.part", "PASV", "RNFR .a.part", "RNTO a.jpg", "STOR .b.part", "PASV",
         "STOR .b.part", "SIZE .b.part", "RNFR .b.part", "RNTO b.jpg"}}},
      {"one command per read",
       {.feat_reply = feat_size, .one_command_per_read = true},
       {{"PASV", "STOR .a.part", "SIZE .a.part", "RNFR .a.part", "RNTO a.jpg", "PASV", "STOR .b.part", "SIZE .b.part",
         "RNFR .b.part", "RNTO b.jpg"}}},
  };
  for (const auto& c : cases) {
    FakeFtpServer server(c.script);
    auto conn = connect("127.0.0.1", server.port(), "u", "pw", false, quick());
    ASSERT_TRUE(conn.ok()) << c.label;
    // Different lengths and different patterns, so that swapped or mixed contents would show in
    // the comparison of the stored files.
    const std::string a = test::pattern_bytes(30000, 1), b = test::pattern_bytes(20000, 2);
    for (const auto& [temporary, final_name, data] :
         {std::tuple{".a.part", "a.jpg", a}, std::tuple{".b.part", "b.jpg", b}}) {
      auto sent = stor_file(conn.value(), temporary, local(data), nullptr);
      ASSERT_TRUE(sent.ok()) << c.label << ": " << sent.error().full();
      EXPECT_EQ(*sent, data.size()) << c.label;
      auto renamed = rename_file(conn.value(), temporary, final_name);
      ASSERT_TRUE(renamed.ok()) << c.label << ": " << renamed.error().full();
    }
    const auto stored = server.stored();
    EXPECT_EQ(stored, (std::map<std::string, std::string>{{"/a.jpg", a}, {"/b.jpg", b}})) << c.label;
    Commands seen;
    for (const auto& line : server.commands_after_login()) {
      // A repeated login sends these five commands again; leaving them out lets the accepted lists
      // show transfers and renames only. For a line without a blank, find gives npos and substr
      // takes the whole line.
      const auto verb = line.substr(0, line.find(' '));
      if (verb != "USER" && verb != "PASS" && verb != "TYPE" && verb != "PWD" && verb != "FEAT") seen.push_back(line);
    }
    EXPECT_NE(std::find(c.accepted.begin(), c.accepted.end(), seen), c.accepted.end())
        << c.label << ": " << ::testing::PrintToString(seen);
  }
}

TEST_F(FtpStor, TheServersReasonIsTheOutermostTextAndTheConnectionStaysInStep) {
  FakeFtpServer server(FakeFtpScript{.stored_reply = "451 Transfer aborted: No space left on device"});
  auto conn = connect("127.0.0.1", server.port(), "u", "pw", false, quick());
  ASSERT_TRUE(conn.ok());
  auto full = stor_file(conn.value(), "a.jpg", local("abc"), nullptr);
  ASSERT_FALSE(full.ok());
  // The reply that follows the data turns the upload into a failure. Its text must already be in
  // message(), so that a caller who shows only the outermost text still tells the user that the
  // disk is full.
  EXPECT_EQ(full.error().message(), "STOR a.jpg: 451 Transfer aborted: No space left on device");
  ASSERT_TRUE(enter_remote_dir(conn.value(), "/").ok()) << "the next reply read is the next command's";
}

TEST_F(FtpStor, AServerThatStopsAfterTheLastByteFailsAtOneLimit) {
  FtpTimeouts limits = quick();
  // Two different limits let the elapsed time tell which one ended the wait: 1.5 s while the data
  // connection stays open, 1 s once it is closed. Waiting for one and then the other would take
  // 2.5 s, more than the 2.3 s that the first case allows.
  limits.transfer = 1500ms;
  limits.reply = 1000ms;
  struct Case {
    const char* label;
    FakeFtpScript script;
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      // The close and the reply wait together, not one limit after the other.
      {"data connection left open, no reply", {.silent_after_data = true, .keep_data_open = true}, 1500ms},
      {"data connection closed, no reply", {.silent_after_data = true}, 1000ms},
  };
  for (const auto& c : cases) {
    FakeFtpServer server(c.script);
    auto conn = connect("127.0.0.1", server.port(), "u", "pw", false, limits);
    ASSERT_TRUE(conn.ok()) << c.label;
    const auto started = std::chrono::steady_clock::now();
    auto sent = stor_file(conn.value(), "a.jpg", local(test::pattern_bytes(20000)), nullptr);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(sent.ok()) << c.label;
    EXPECT_EQ(server.stored().at("/a.jpg").size(), 20000U) << c.label << ": every byte went out";
    // The lower bound shows that the client really waited, since an upload that failed at once
    // would satisfy the upper bound alone.
    EXPECT_GE(took, c.limit - 100ms) << c.label;
    EXPECT_LT(took, c.limit + 800ms) << c.label << ": " << sent.error().full();
  }
}

TEST_F(FtpStor, ACancelEndsAConnectToASwallowedPassivePortOrAStalledWriteAtOnce) {
  struct Case {
    const char* label;
    FakeFtpScript script;
    // Whether the control connection is still in step afterwards.
    bool in_step;
  };
  const Case cases[] = {
      // No STOR went out: nothing is owed on the control connection.
      {"passive port swallowed", {.blackhole_from_pasv = 0}, true},
      // The server never answers the aborted STOR: the connection goes.
      {"data never read", {.stall_data = true}, false},
  };
  // 32 MiB, more than the socket buffers take in, so that with an unread data connection the write
  // really blocks. Both cases send the same file.
  const auto data = local(test::pattern_bytes(32 << 20));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFtpServer server(c.script);
    // Limits far beyond the 2 s a cancel may take.
    FtpTimeouts slow = quick();
    slow.transfer = 30s;
    slow.reply = 30s;
    auto conn = connect("127.0.0.1", server.port(), "u", "pw", false, slow);
    ASSERT_TRUE(conn.ok());
    std::atomic<bool> abort{false};
    set_abort_flag(conn.value(), &abort);
    std::atomic<std::int64_t> asked_at{0};
    std::thread canceller([&] {
      std::this_thread::sleep_for(300ms);
      // Taken before the flag is raised, so the span measured to `done` can come out slightly too
      // long but never too short.
      asked_at = std::chrono::steady_clock::now().time_since_epoch().count();
      abort = true;
    });
    auto stored = stor_file(conn.value(), "big.jpg", data, nullptr);
    const auto done = std::chrono::steady_clock::now().time_since_epoch().count();
    // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable would end the whole program.
    canceller.join();
    ASSERT_FALSE(stored.ok());
    EXPECT_LT(std::chrono::steady_clock::duration(done - asked_at.load()), 2s);
    EXPECT_NE(stored.error().full().find("cancelled"), std::string::npos) << stored.error().full();
    // One more command tells the two cases apart. It succeeds where no STOR was sent, and fails
    // where the reply to an aborted STOR is still owed.
    EXPECT_EQ(command(conn.value(), "NOOP").ok(), c.in_step);
  }
}

// Real vsftpd on loopback, plain and explicit FTPS with session reuse required.
class FtpVsftpd : public ::testing::TestWithParam<test::Vsftpd::Mode> {};

TEST_P(FtpVsftpd, UploadsArriveByteIdenticalWithProgress) {
  // Taken before the login, so that the log checks at the end see this run only and not the
  // uploads of another mode.
  const std::size_t mark = test::log_mark();
  test::Vsftpd server(GetParam());
  ASSERT_TRUE(server.ok());
  const bool secure = GetParam() == test::Vsftpd::Mode::ExplicitTls;
  // OpenSSL takes its default trusted certificates from this variable, so it must name the test's
  // own authority before the connect. It stays set afterwards; CertificatesAreChecked sets its own
  // value for each case.
  if (secure) ::setenv("SSL_CERT_FILE", server.certs().ca.c_str(), 1);
  // Over IPv6 the data connection is found with EPSV.
  const std::string host = GetParam() == test::Vsftpd::Mode::PlainIpv6 ? "::1" : "localhost";
  auto conn = connect(host, server.port(), "anonymous", "", secure);
  ASSERT_TRUE(conn.ok()) << conn.error().error.full();
  EXPECT_EQ(conn->is_secure(), secure);
  ASSERT_TRUE(enter_remote_dir(conn.value(), "/upload/2024/06/").ok());
  ASSERT_TRUE(enter_remote_dir(conn.value(), "/upload/2024/06/").ok()) << "an existing folder is entered again";

  test::TempDir dir;
  struct Case {
    std::size_t size;
    std::vector<std::uint64_t> progress;
  };
  // The large file is checked by count, so its list stays empty: 36 pieces of 8192 make 294912
  // bytes, and the remaining 5088 are the 37th report.
  const Case cases[] = {{0, {}}, {20000, {8192, 16384, 20000}}, {300000, {}}};
  for (const auto& c : cases) {
    // Seeding the pattern with the size gives each file its own content, so a mix-up between
    // uploads would be seen.
    const std::string data = test::pattern_bytes(c.size, static_cast<unsigned>(c.size));
    const auto path = dir.path() / ("in" + std::to_string(c.size));
    test::write_file(path, data);
    std::vector<std::uint64_t> progress;
    const std::string name = "f" + std::to_string(c.size) + ".jpg";
    auto sent = stor_file(conn.value(), name, path, [&](std::uint64_t n) { progress.push_back(n); });
    ASSERT_TRUE(sent.ok()) << sent.error().full();
    EXPECT_EQ(sent.value(), c.size);
    if (c.size == 300000) {
      EXPECT_EQ(progress.size(), 37u);
      EXPECT_EQ(progress.back(), 300000u);
    } else {
      EXPECT_EQ(progress, c.progress);
    }
    EXPECT_EQ(test::read_file(server.upload_dir() / "2024" / "06" / name), data) << name;
  }
  // vsftpd takes the passive command sent behind each size check, and the
  // files after the first go out on the data connections so opened (over
  // TLS, with the handshake begun beside the STOR).
  const std::string log = test::log_since(mark);
  EXPECT_NE(log.find(GetParam() == test::Vsftpd::Mode::PlainIpv6 ? "??EPSV" : "??PASV"), std::string::npos);
  // The uploads would also arrive whole after a fallback. Only the absence of these log lines
  // shows that the quicker order was kept to the end.
  for (const char* fallback : {"one command at a time", "opening each data connection when needed", "handshake early"})
    EXPECT_EQ(log.find(fallback), std::string::npos) << fallback;
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpVsftpd,
                         ::testing::Values(test::Vsftpd::Mode::Plain, test::Vsftpd::Mode::ExplicitTls,
                                           test::Vsftpd::Mode::PlainIpv6),
                         [](const auto& info) {
                           switch (info.param) {
                             case test::Vsftpd::Mode::Plain:
                               return "Plain";
                             case test::Vsftpd::Mode::ExplicitTls:
                               return "Tls";
                             case test::Vsftpd::Mode::PlainIpv6:
                               return "Ipv6";
                           }
                           // Reached only by a mode without a case above. GoogleTest does not
                           // accept an empty name, so a mode added to the list needs its own name
                           // here.
                           return "";
                         });

TEST(FtpTls, CertificatesAreChecked) {
  // The certificate is made out to a name and an address that the cases below do not connect to,
  // so both the host name and the IP literal fail to match even though its issuer is trusted.
  test::Vsftpd server(test::Vsftpd::Mode::ExplicitTls, "DNS:other.example,IP:127.0.0.2");
  ASSERT_TRUE(server.ok());
  test::TempDir dir;
  // A second, separately made authority. Trusting it in place of the server's own leaves the
  // server's issuer unknown.
  const auto stranger = test::make_certs(dir.path(), "DNS:localhost", "stranger");
  struct Case {
    const char* label;
    std::filesystem::path trusted;
    std::string host;
  };
  const Case cases[] = {
      {"name does not match", server.certs().ca, "localhost"},
      {"IP literal not in the certificate", server.certs().ca, "127.0.0.1"},
      {"issuer not trusted", stranger.ca, "localhost"},
  };
  for (const auto& c : cases) {
    ::setenv("SSL_CERT_FILE", c.trusted.c_str(), 1);
    auto r = connect(c.host, server.port(), "anonymous", "", true, quick());
    ASSERT_FALSE(r.ok()) << c.label;
    ASSERT_TRUE(r.error().ftp) << c.label;
    EXPECT_EQ(r.error().ftp->kind, FtpErrorKind::TlsHandshake) << c.label;
    // The kind alone would also fit a handshake that broke off or timed out; the library's reason
    // shows that it was the certificate that was turned down.
    EXPECT_NE(r.error().error.full().find("certificate verify failed"), std::string::npos) << r.error().error.full();
  }
}

}  // namespace
}  // namespace tvl::ftp::client
