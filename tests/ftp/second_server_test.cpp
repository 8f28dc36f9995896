// The transports against a second server, ProFTPD (mod_tls and mod_sftp),
// whose habits differ from vsftpd's and OpenSSH's: TLS 1.3 data connections
// that must resume one of the login's sessions, each ticket once; its own
// reply texts; its own SSH algorithm settings. And a third, Pure-FTPd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>

#include "ftp/client.h"
#include "ftp/diagnose.h"
#include "ftp/fixtures.h"
#include "ftp/sftp.h"
#include "ftp/test_log.h"

namespace tvl::ftp {
namespace {

using namespace std::chrono_literals;
using test::Proftpd;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it ends
// the test only when expanded in the test's own body.
#define REQUIRE_PROFTPD()                                                                               \
  if (Proftpd::install_root().empty()) {                                                                \
    GTEST_SKIP() << "ProFTPD is not unpacked in the build folder (the ftp_fetch_proftpd test does it)"; \
  }

// Logs in over TLS with the server's own test authority as the trusted one. SSL_CERT_FILE belongs
// to the whole process and is set again on each call, so the server passed last decides what later
// handshakes trust.
Result<client::FtpConnection, ConnectFailure> ftps(const Proftpd& server, const client::FtpTimeouts& timeouts = {},
                                                   const std::string& host = "localhost") {
  ::setenv("SSL_CERT_FILE", server.certs().ca.c_str(), 1);
  return client::connect(host, server.port(), Proftpd::kUser, Proftpd::kPassword, true, timeouts);
}

// Returns the path so that a call can stand directly as the argument of an upload. The file lies
// in the caller's folder, which must outlive that upload.
fs::path local_file(const test::TempDir& dir, const std::string& name, const std::string& data) {
  const fs::path p = dir.path() / name;
  test::write_file(p, data);
  return p;
}

// Signals every session process of the server once.
void signal_sessions(const Proftpd& server, int signal) {
  // The process ids are asked for on each call, so a later signal goes to the sessions that exist
  // then, including those of a new login.
  for (pid_t pid : server.session_pids()) ::kill(pid, signal);
}

// Stops the server's sessions (SIGSTOP) once the first MiB is written, and
// measures from then until the upload has failed; kills them at the end.
class Freezer {
 public:
  // Keeps a reference: declare the Freezer after its server, so that it is destroyed first and its
  // destructor still has a server to ask for sessions.
  explicit Freezer(const Proftpd& server) : server_(server) {}
  // SIGKILL ends a stopped process too, whereas SIGTERM would stay pending until the process was
  // continued.
  ~Freezer() { signal_sessions(server_, SIGKILL); }
  // The callback captures this, so the Freezer must outlive the upload it is given to. n is the
  // running byte count: the first call above 1048576 stops the sessions, and frozen_ keeps later
  // calls from stopping them again or moving the start of the measurement.
  std::function<void(std::uint64_t)> progress() {
    return [this](std::uint64_t n) {
      if (!frozen_ && n > (1 << 20)) {
        signal_sessions(server_, SIGSTOP);
        frozen_ = Clock::now();
      }
    };
  }
  bool frozen() const { return frozen_.has_value(); }
  // Gives about zero when nothing was frozen, which would pass any upper limit; callers therefore
  // check frozen() as well.
  Clock::duration since() const { return Clock::now() - frozen_.value_or(Clock::now()); }

 private:
  const Proftpd& server_;
  // Empty until the sessions have been stopped, so it serves both as the "done once" flag and as
  // the start time.
  std::optional<Clock::time_point> frozen_;
};

// The listing's data connection ends with its close_notify: a TLS 1.2
// session spoilt by it would make the server refuse every later data
// connection that resumes it.
TEST(SecondServer, AListingOverFtpsKeepsTheSessionForTheUploadsAfterIt) {
  REQUIRE_PROFTPD();
  Proftpd server;
  ASSERT_TRUE(server.ok()) << server.logs();
  // The span only points into the string, which must live until the call using the span has
  // returned. The temporary made from "warm" does, since it lasts to the end of the full
  // expression.
  auto bytes = [](const std::string& data) {
    return std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  };
  {
    // The first login finds out that this server wants TLS 1.2 sessions on
    // its data connections; later ones log in over TLS 1.2 at once.
    auto first = ftps(server);
    ASSERT_TRUE(first.ok()) << first.error().error.full();
    // Ten uploads are more than the two single-use tickets ProFTPD gives a login, so this session
    // is sure to run out of them and meet the server's demand.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(client::stor_bytes(*first, "warm.jpg", bytes("warm"), {}).ok());
  }
  // Written straight into the server's home, so its modification time is about now; the time check
  // further down allows 120 seconds either way.
  test::write_file(server.home() / ".old.jpg.0123456789abcdef.part", "partial");
  auto conn = ftps(server);
  ASSERT_TRUE(conn.ok()) << conn.error().error.full();
  // The listing has to come before the uploads on the same connection: the other way round, a
  // session spoilt by the listing's end would go unnoticed.
  auto names = client::list_names(*conn);
  ASSERT_TRUE(names.ok()) << names.error().full();
  EXPECT_NE(std::find(names->begin(), names->end(), ".old.jpg.0123456789abcdef.part"), names->end())
      << "hidden names are listed";
  for (int i = 0; i < 3; ++i) {
    const std::string data = test::pattern_bytes(70000, static_cast<unsigned>(i));
    auto sent = client::stor_bytes(*conn, "after" + std::to_string(i) + ".jpg", bytes(data), {});
    ASSERT_TRUE(sent.ok()) << sent.error().full();
    EXPECT_EQ(test::read_file(server.home() / ("after" + std::to_string(i) + ".jpg")), data);
  }
  auto when = client::remote_mtime(*conn, ".old.jpg.0123456789abcdef.part");
  ASSERT_TRUE(when.ok()) << when.error().full();
  // The answer has two layers: the result says whether the question could be asked, the optional
  // inside it whether there is a time. Hence the double star below.
  ASSERT_TRUE(*when);
  EXPECT_NEAR(static_cast<double>(**when), static_cast<double>(std::time(nullptr)), 120.0);
  auto size = client::remote_size(*conn, "after0.jpg");
  ASSERT_TRUE(size.ok() && *size) << (size.ok() ? "no such file" : size.error().full());
  EXPECT_EQ(**size, 70000U);
  // A missing file is not a failure: the result is ok and its optional is empty, so a caller can
  // tell "no such file" from a broken connection.
  auto none = client::remote_size(*conn, "missing.jpg");
  ASSERT_TRUE(none.ok()) << none.error().full();
  EXPECT_FALSE(*none);
}

TEST(SecondServer, SixUploadsInOneFtpsSessionOverTls13) {
  REQUIRE_PROFTPD();
  // Taken before the server starts, so that log_since(mark) leaves out what earlier tests logged.
  const std::size_t mark = test::log_mark();
  Proftpd server;
  ASSERT_TRUE(server.ok()) << server.logs();
  auto conn = ftps(server);
  ASSERT_TRUE(conn.ok()) << conn.error().error.full();
  EXPECT_EQ(conn->tls_version(), "TLSv1.3");
  ASSERT_TRUE(client::enter_remote_dir(conn.value(), "in").ok());
  test::TempDir dir;
  for (int i = 0; i < 6; ++i) {
    // The lengths run from 100000 to 100005, so a file holding another upload's content cannot
    // compare equal.
    const std::string data = test::pattern_bytes(100000 + static_cast<std::size_t>(i), static_cast<unsigned>(i));
    const std::string name = "p" + std::to_string(i) + ".jpg";
    auto sent = client::stor_file(conn.value(), name, local_file(dir, name, data), nullptr);
    ASSERT_TRUE(sent.ok()) << name << ": " << sent.error().full() << server.logs();
    EXPECT_EQ(test::read_file(server.home() / "in" / name), data) << name;
  }
  // ProFTPD issues two single-use tickets per login and none on data
  // connections: the third upload goes on over TLS 1.2, and the log says why.
  const std::string refusal = "it demands that the TLS session be resumed";
  // A position counted from mark. The search after the second login starts at first + 1 in text
  // from the same mark, so it can only find a second refusal, not this one.
  const auto first = test::log_since(mark).find(refusal);
  EXPECT_NE(first, std::string::npos);
  // A later login to that server starts at TLS 1.2 and meets no refusal.
  auto later = ftps(server);
  ASSERT_TRUE(later.ok()) << later.error().error.full();
  // Nothing is handed from conn to this login, so what the client learned about the server
  // outlives the connection that learned it.
  EXPECT_EQ(later->tls_version(), "TLSv1.2");
  ASSERT_TRUE(client::enter_remote_dir(later.value(), "in").ok());
  for (int i = 0; i < 4; ++i) {
    const std::string name = "q" + std::to_string(i) + ".jpg";
    const std::string data = test::pattern_bytes(5000, static_cast<unsigned>(i));
    auto sent = client::stor_file(later.value(), name, local_file(dir, name, data), nullptr);
    ASSERT_TRUE(sent.ok()) << name << ": " << sent.error().full() << server.logs();
  }
  EXPECT_EQ(test::log_since(mark).find(refusal, first + 1), std::string::npos) << "refused again";
  // ProFTPD takes commands sent together, the data connections opened ahead
  // and their handshakes begun beside the STOR.
  EXPECT_NE(test::log_since(mark).find("??PASV"), std::string::npos);
  for (const char* fallback : {"one command at a time", "opening each data connection when needed", "handshake early"})
    EXPECT_EQ(test::log_since(mark).find(fallback), std::string::npos) << fallback;
}

TEST(SecondServer, AKilledTransferFailsThatFileOnlyAndTheNextOneIsStored) {
  REQUIRE_PROFTPD();
  Proftpd server;
  ASSERT_TRUE(server.ok()) << server.logs();
  auto conn = ftps(server);
  ASSERT_TRUE(conn.ok()) << conn.error().error.full();
  ASSERT_TRUE(client::enter_remote_dir(conn.value(), "day1").ok());
  test::TempDir dir;
  // 64 MiB, far above the 1 MiB at which the sessions are killed, so that the upload is still
  // under way at that point.
  const fs::path big = local_file(dir, "big", test::pattern_bytes(64 << 20));
  bool killed = false;
  std::vector<std::uint64_t> progress;
  auto r = client::stor_file(conn.value(), "big.jpg", big, [&](std::uint64_t n) {
    progress.push_back(n);
    // Killing from inside the progress callback puts the loss in the middle of the transfer. The
    // flag limits it to one kill; without it, any further progress call would kill the sessions
    // again.
    if (!killed && n > (1 << 20)) {
      signal_sessions(server, SIGKILL);
      killed = true;
    }
  });
  // Checked first, because without the kill the outcome of r would say nothing about a lost
  // session. It also proves that the callback ran, so progress.back() below has an element to
  // read.
  ASSERT_TRUE(killed);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("STOR big.jpg: ")) << r.error().full();
  // Said in words: OpenSSL's own text ("error:0A000126:SSL routines::...") stays in the log.
  for (const char* raw : {"error:", "routines", "unexpected eof"}) {
    EXPECT_EQ(r.error().full().find(raw), std::string::npos) << raw << " in " << r.error().full();
  }
  EXPECT_LT(progress.back(), 64u << 20) << "progress counts only what was written";

  const std::string data = test::pattern_bytes(5000, 9);
  // The same connection object is used although its server process is dead, and neither connect
  // nor enter_remote_dir is called again: stor_file itself has to log in anew and return to day1.
  auto next = client::stor_file(conn.value(), "next.jpg", local_file(dir, "next", data), nullptr);
  ASSERT_TRUE(next.ok()) << next.error().full();
  EXPECT_EQ(test::read_file(server.home() / "day1" / "next.jpg"), data) << "stored in the folder entered before";
}

TEST(SecondServer, AFullRemoteDiskReportsTheServersReason) {
  REQUIRE_PROFTPD();
  Proftpd server;
  ASSERT_TRUE(server.ok()) << server.logs();
  // The small disk lies inside the server's home, so it is made after the server and, being
  // declared later, destroyed before it.
  test::SmallDisk disk(server.home() / "full");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  auto conn = ftps(server);
  ASSERT_TRUE(conn.ok()) << conn.error().error.full();
  ASSERT_TRUE(client::enter_remote_dir(conn.value(), "full").ok());
  test::TempDir dir;
  // 2 MiB, which has to be more than the small disk holds; the failure then comes from the server
  // while it stores the data, not from the connection.
  auto r = client::stor_file(conn.value(), "a.jpg", local_file(dir, "a", test::pattern_bytes(2 << 20)), nullptr);
  ASSERT_FALSE(r.ok());
  // The 4 is the first digit of the server's reply code, the FTP class for transient failures.
  // Matching that digit alone leaves the exact code open.
  EXPECT_TRUE(r.error().message().starts_with("STOR a.jpg: 4")) << r.error().full();
  EXPECT_NE(r.error().message().find("No space left on device"), std::string::npos) << r.error().full();

  // The control connection is in step: the next folder and file work.
  ASSERT_TRUE(client::enter_remote_dir(conn.value(), "/roomy").ok());
  auto next = client::stor_file(conn.value(), "b.jpg", local_file(dir, "b", "small"), nullptr);
  EXPECT_TRUE(next.ok()) << next.error().full();
}

TEST(SecondServer, RefusedCertificatesHaveTheirOwnTexts) {
  REQUIRE_PROFTPD();
  struct Case {
    const char* label;
    Proftpd::Options options;
    // When true, SSL_CERT_FILE names an authority that did not issue the server's certificate.
    bool trust_a_stranger;
    std::string text;
  };
  // Each case breaks one thing: cert_days of -1 puts the end of validity in the past, cert_san
  // lists names that do not include the localhost connected to, and the last keeps the default
  // certificate but trusts a different authority.
  const Case cases[] = {
      {"expired", {.cert_days = -1}, false, "The server's certificate has expired"},
      {"another name",
       {.cert_san = "DNS:other.example,IP:127.0.0.2"},
       false,
       "The server's certificate is for another name"},
      {"untrusted authority", {}, true, "The server's certificate is not from a trusted authority"},
  };
  test::TempDir dir;
  // Only the authority's file of this set is used; no server presents its certificate.
  const auto stranger = test::make_certs(dir.path(), "DNS:localhost", "stranger");
  for (const auto& c : cases) {
    Proftpd server(c.options);
    ASSERT_TRUE(server.ok()) << c.label << server.logs();
    ::setenv("SSL_CERT_FILE", (c.trust_a_stranger ? stranger.ca : server.certs().ca).c_str(), 1);
    // Connects directly and not through ftps(), which would point SSL_CERT_FILE back at the
    // server's own authority and undo the untrusted case.
    auto r = client::connect("localhost", server.port(), Proftpd::kUser, Proftpd::kPassword, true);
    ASSERT_FALSE(r.ok()) << c.label;
    ASSERT_TRUE(r.error().ftp) << c.label;
    EXPECT_EQ(r.error().ftp->kind, FtpErrorKind::TlsHandshake) << c.label;
    EXPECT_EQ(r.error().error.message(), c.text) << c.label;
    const auto shown = diagnose::connect_failure_message(r.error(), diagnose::Connectivity::Online);
    EXPECT_EQ(shown.message, c.text) << c.label << ": no network hint for a refused certificate";
  }
}

TEST(SecondServer, AFrozenFtpServerFailsWithinTheLimit) {
  REQUIRE_PROFTPD();
  Proftpd server;
  ASSERT_TRUE(server.ok()) << server.logs();
  client::FtpTimeouts limits;
  // Both limits are short, so that the upload ends soon whichever wait the frozen server leaves it
  // in. The check at the end adds 5 s of slack for a busy machine: anything under 8 s after the
  // freeze passes.
  limits.reply = 3s;
  limits.transfer = 3s;
  auto conn = ftps(server, limits);
  ASSERT_TRUE(conn.ok()) << conn.error().error.full();
  test::TempDir dir;
  // The file must be larger than what the socket buffers still take in after the freeze. A small
  // one could be handed over whole, and no write would ever block.
  const fs::path big = local_file(dir, "big", test::pattern_bytes(128 << 20));
  // A stopped process keeps its sockets open, so unlike after a kill the client sees no closed
  // connection; only its own time limit can end the upload.
  Freezer freezer(server);
  auto r = client::stor_file(conn.value(), "big.jpg", big, freezer.progress());
  // Read straight after the upload, because since() measures up to the moment it is called.
  const auto took = freezer.since();
  ASSERT_TRUE(freezer.frozen());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "STOR big.jpg: writing timed out") << r.error().full();
  EXPECT_LT(took, 3s + 5s);
}

// The store belongs to the caller, so a key recorded by one connect is there for the next. With a
// new store per call, a changed key would pass as a first use.
Result<sftp::SftpClient, ConnectFailure> sftp_to(const Proftpd& server, KnownHosts& hosts,
                                                 const sftp::SftpLimits& limits = {}) {
  return sftp::SftpClient::connect("127.0.0.1", server.port(), Proftpd::kUser, Proftpd::kPassword, hosts, limits);
}

TEST(SecondServer, SftpUploadsAndAChangedHostKeyIsRefusedWithItsOwnText) {
  REQUIRE_PROFTPD();
  Proftpd server({.kind = Proftpd::Kind::Sftp});
  ASSERT_TRUE(server.ok()) << server.logs();
  MemoryKnownHosts hosts;
  {
    auto client = sftp_to(server, hosts);
    ASSERT_TRUE(client.ok()) << client.error().error.full() << server.logs();
    // make_dirs also enters the folder, which is why the upload names only x.jpg and the file is
    // looked for under in/.
    ASSERT_TRUE(client->make_dirs("in").ok());
    const std::string data = test::pattern_bytes(300000, 4);
    auto st = client->upload_bytes("x.jpg", std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                                   nullptr);
    ASSERT_TRUE(st.ok()) << st.error().full();
    EXPECT_EQ(test::read_file(server.home() / "in" / "x.jpg"), data);
    // The client is moved out of its result into close and must not be used after this.
    sftp::SftpClient::close(std::move(client).value());
  }
  // Keys are looked up by host text and port, so the refusal below needs the restarted server to
  // be reached under the same two as before.
  ASSERT_TRUE(server.restart_with_new_key());
  auto changed = sftp_to(server, hosts);
  ASSERT_FALSE(changed.ok());
  ASSERT_TRUE(changed.error().ftp);
  // A refused host key is classed with failed connects, not with refused logins; its message is
  // what sets it apart.
  EXPECT_EQ(changed.error().ftp->kind, FtpErrorKind::Connect);
  EXPECT_EQ(changed.error().error.message(),
            "The server's SSH key has changed since the first connection \u2014 this can mean someone is intercepting "
            "the connection");
}

// ProFTPD's mod_quotatab with a hard upload limit lets an upload past the
// limit finish, answers its CLOSE with success and then deletes the file: a
// server that takes a file and drops it. The client must not count it as
// delivered; the file that fit stays and counts.
TEST(SecondServer, AnSftpQuotaThatDropsTheFileAfterAGoodCloseFailsThatUpload) {
  REQUIRE_PROFTPD();
  test::TempDir tables{"/var/tmp"};
  // The limit is 100000 bytes: the first upload of 50000 fits, and the second of 300000 exceeds it
  // on its own.
  const std::string quota = test::proftpd_quota_config(tables.path(), 100000);
  ASSERT_FALSE(quota.empty()) << test::read_file(tables.path() / "ftpquota.log");
  Proftpd server({.kind = Proftpd::Kind::Sftp, .extra = quota});
  ASSERT_TRUE(server.ok()) << server.logs();
  MemoryKnownHosts hosts;
  auto client = sftp_to(server, hosts);
  ASSERT_TRUE(client.ok()) << client.error().error.full() << server.logs();
  const std::string fits = test::pattern_bytes(50000, 5);
  auto st = client->upload_bytes("fits.jpg", std::span(reinterpret_cast<const std::uint8_t*>(fits.data()), fits.size()),
                                 nullptr);
  ASSERT_TRUE(st.ok()) << st.error().full();
  const std::string over = test::pattern_bytes(300000, 6);
  st = client->upload_bytes("over.jpg", std::span(reinterpret_cast<const std::uint8_t*>(over.data()), over.size()),
                            nullptr);
  // Read before the assertions, so that a failure can print what the server noted about the quota.
  const std::string quota_log = test::read_file(tables.path() / "quota.log");
  ASSERT_FALSE(st.ok()) << quota_log;
  // No folder was entered, so the message names the file from the root of the login, while the
  // checks below look for it in the server's home on disk.
  EXPECT_EQ(st.error().message(), "the account's quota is full: the server took /over.jpg and then removed it")
      << st.error().full();
  EXPECT_NE(quota_log.find("removed"), std::string::npos) << quota_log;
  // Looks at the server's disk directly, since the client's error alone would not show that the
  // file is really gone.
  EXPECT_FALSE(fs::exists(server.home() / "over.jpg"));
  EXPECT_EQ(test::read_file(server.home() / "fits.jpg"), fits);
  sftp::SftpClient::close(std::move(client).value());
}

TEST(SecondServer, SftpRefusesWeakAlgorithmsAndTakesSha1MacsOnlyAsALastResort) {
  REQUIRE_PROFTPD();
  struct Case {
    const char* label;
    Proftpd::Options options;
    bool connects;
    // Only algorithms newer than the SSH library's: the server is not to blame.
    bool newer = false;
  };
  // Each case narrows one setting to what is under test, so the outcome hangs on that setting.
  // SHA-1 is judged by its role: hmac-sha1 alone still connects, while diffie-hellman-group1-sha1
  // alone is refused.
  const Case cases[] = {
      {"only CBC ciphers", {.kind = Proftpd::Kind::Sftp, .extra = "SFTPCiphers aes256-cbc aes128-cbc"}, false},
      {"only a DSA host key", {.kind = Proftpd::Kind::Sftp, .host_key_type = "dsa"}, false},
      {"only SHA-1 MACs", {.kind = Proftpd::Kind::Sftp, .extra = "SFTPDigests hmac-sha1"}, true},
      {"only a SHA-1 key exchange",
       {.kind = Proftpd::Kind::Sftp, .extra = "SFTPKeyExchanges diffie-hellman-group1-sha1"},
       false},
      {"only GCM ciphers", {.kind = Proftpd::Kind::Sftp, .extra = "SFTPCiphers aes256-gcm@openssh.com"}, true},
  };
  for (const auto& c : cases) {
    Proftpd server(c.options);
    ASSERT_TRUE(server.ok()) << c.label << server.logs();
    // A fresh store per case keeps one server's key from being held against the next server.
    MemoryKnownHosts hosts;
    auto r = sftp_to(server, hosts);
    // An ASSERT, because the code below takes either the client or the error out of r, and the
    // unexpected one would not be there.
    ASSERT_EQ(r.ok(), c.connects) << c.label << ": " << (r.ok() ? "" : r.error().error.full());
    if (c.connects) {
      sftp::SftpClient::close(std::move(r).value());
      continue;
    }
    ASSERT_TRUE(r.error().ftp) << c.label;
    EXPECT_EQ(r.error().ftp->kind, FtpErrorKind::Connect) << c.label;
    EXPECT_EQ(r.error().ftp->refusal, c.newer ? SecurityRefusal::SshAlgorithmsNewer : SecurityRefusal::SshAlgorithms)
        << c.label << ": " << r.error().error.full();
    // Its own text, without a hint at firewalls or at CBC for a server that offers none.
    const auto shown = diagnose::connect_failure_message(r.error(), diagnose::Connectivity::Online);
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(shown.message, c.newer
                                 ? at + " offers only SSH encryption settings newer than this program's SSH "
                                        "library knows \u2014 the server is fine, this program's SSH library is older"
                                 : at + " offers no SSH encryption settings this app accepts as safe")
        << c.label;
    EXPECT_EQ(shown.detail.find("CBC"), std::string::npos) << c.label;
  }
}

TEST(SecondServer, AFrozenSftpServerFailsWithinTheLimit) {
  REQUIRE_PROFTPD();
  Proftpd server({.kind = Proftpd::Kind::Sftp});
  ASSERT_TRUE(server.ok()) << server.logs();
  MemoryKnownHosts hosts;
  sftp::SftpLimits limits;
  // Only the inactivity limit is shortened; the connect and the login keep their defaults.
  limits.inactivity = 3s;
  auto client = sftp_to(server, hosts, limits);
  ASSERT_TRUE(client.ok()) << client.error().error.full();
  test::TempDir dir;
  const fs::path big = local_file(dir, "big", test::pattern_bytes(128 << 20));
  Freezer freezer(server);
  auto st = client->upload_file("big.jpg", big, freezer.progress());
  const auto took = freezer.since();
  ASSERT_TRUE(freezer.frozen());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "the server stopped answering while writing /big.jpg") << st.error().full();
  EXPECT_LT(took, 3s + 5s);
}

TEST(ThirdServer, PureFtpdStoresATemporaryChecksItsSizeRenamesItAndListsHiddenNames) {
  // Written out because REQUIRE_PROFTPD looks for the other server's installation.
  if (test::PureFtpd::install_root().empty())
    GTEST_SKIP() << "Pure-FTPd is not unpacked in the build folder (the ftp_fetch_pureftpd test does it)";
  test::PureFtpd server;
  ASSERT_TRUE(server.ok());
  // The last argument is false, so this is FTP without TLS and no trusted authority has to be set
  // first.
  auto conn = client::connect("127.0.0.1", server.port(), test::PureFtpd::kUser, test::PureFtpd::kPassword, false);
  ASSERT_TRUE(conn.ok()) << conn.error().error.full();
  ASSERT_TRUE(client::enter_remote_dir(conn.value(), "/day/one").ok());
  test::TempDir dir;
  const std::string data = test::pattern_bytes(300000, 5);
  // The name an upload carries until it is complete. Renaming it only after the size check means
  // that a.jpg never appears half written.
  const std::string temporary = ".a.jpg.0123456789abcdef.part";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto stored = client::stor_file(conn.value(), temporary, local_file(dir, "a.jpg", data), nullptr);
    ASSERT_TRUE(stored.ok()) << stored.error().full();
    // On success the result holds the number of bytes stored, here 300000.
    EXPECT_EQ(*stored, data.size());
    const auto names = client::list_names(conn.value());
    ASSERT_TRUE(names.ok()) << names.error().full();
    EXPECT_NE(std::find(names->begin(), names->end(), temporary), names->end()) << "hidden names are listed";
    auto size = client::remote_size(conn.value(), temporary);
    ASSERT_TRUE(size.ok()) << size.error().full();
    // Compared with a filled optional, so an empty answer, meaning no such file, fails the check
    // without being dereferenced.
    EXPECT_EQ(*size, std::optional<std::uint64_t>(data.size()));
    // The second round's rename replaces the first file.
    ASSERT_TRUE(client::rename_file(conn.value(), temporary, "a.jpg").ok());
    EXPECT_EQ(test::read_file(server.home() / "day/one/a.jpg"), data);
    EXPECT_FALSE(fs::exists(server.home() / "day/one" / temporary));
  }
}

}  // namespace
}  // namespace tvl::ftp
