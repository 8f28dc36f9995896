#include "ftp/sftp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "base/text.h"
#include "ftp/diagnose.h"
#include "ftp/fake_servers.h"
#include "ftp/fixtures.h"
#include "ftp/test_log.h"

namespace tvl::ftp::sftp {
namespace {

using namespace std::chrono_literals;
using test::Sshd;
namespace fs = std::filesystem;

Result<SftpClient, ConnectFailure> connect_to(const Sshd& server, KnownHosts& hosts,
                                              const std::string& host = "127.0.0.1",
                                              const std::string& password = Sshd::kPassword) {
  return SftpClient::connect(host, server.port(), Sshd::kUser, password, hosts);
}

// The host key of the test server, as OpenSSH writes it: "type base64 comment".
HostKey server_key(const Sshd& server, const std::string& type) {
  const std::string pub = test::read_file(server.home().parent_path() / ("host_" + type + ".pub"));
  const auto space = pub.find(' ');
  return HostKey{pub.substr(0, space), pub.substr(space + 1, pub.find_first_of(" \n", space + 1) - space - 1)};
}

std::vector<std::uint64_t> upload(SftpClient& client, const std::string& name, const std::string& data,
                                  Status* status) {
  std::vector<std::uint64_t> progress;
  *status = client.upload_bytes(name, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                                [&](std::uint64_t n) { progress.push_back(n); });
  return progress;
}

TEST(Sftp, UploadsArriveByteIdenticalWithChunkProgress) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  MemoryKnownHosts hosts;
  auto client = connect_to(server, hosts);
  ASSERT_TRUE(client.ok()) << client.error().error.full();
  EXPECT_EQ(client->current_folder(), "/");
  EXPECT_TRUE(client->host_key_fingerprint().starts_with("SHA256:"));
  const fs::path folder = server.home() / "deliveries";
  ASSERT_TRUE(client->make_dirs(folder.string() + "/").ok());

  test::TempDir dir;
  struct Case {
    std::size_t size;
    std::vector<std::uint64_t> progress;
  };
  const Case cases[] = {{0, {}}, {20000, {20000}}, {300000, {131072, 262144, 300000}}, {5 << 20, {}}};
  for (const auto& c : cases) {
    const std::string data = test::pattern_bytes(c.size, static_cast<unsigned>(c.size) + 3);
    const fs::path local = dir.path() / ("in" + std::to_string(c.size));
    test::write_file(local, data);
    const std::string name = "f" + std::to_string(c.size) + ".jpg";
    std::vector<std::uint64_t> progress;
    auto r = client->upload_file(name, local, [&](std::uint64_t n) { progress.push_back(n); });
    ASSERT_TRUE(r.ok()) << r.error().full();
    if (c.size == (5u << 20)) {
      EXPECT_EQ(progress.size(), 40u);
      EXPECT_EQ(progress.back(), c.size);
    } else {
      EXPECT_EQ(progress, c.progress) << c.size;
    }
    EXPECT_EQ(test::read_file(folder / name), data) << name;
  }
  // A second upload under the same name replaces the content.
  Status st;
  upload(client.value(), "f20000.jpg", "short", &st);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(test::read_file(folder / "f20000.jpg"), "short");
  SftpClient::close(std::move(client).value());
}

TEST(Sftp, FoldersAndNamesResolveAgainstTheCurrentFolder) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  MemoryKnownHosts hosts;
  auto client = connect_to(server, hosts);
  ASSERT_TRUE(client.ok()) << client.error().error.full();
  const std::string home = server.home().string();
  struct Case {
    const char* label;
    std::string folder;
    std::string name;
    std::string expected_folder;
    fs::path lands;  // where the file must appear
  };
  const Case cases[] = {
      {"doubled slashes stay, trailing one dropped", home + "/a//b/", "x.jpg", home + "/a//b/",
       server.home() / "a/b/x.jpg"},
      {"leading slash of a name", home + "/a", "/y.jpg", home + "/a", server.home() / "a/y.jpg"},
      {"relative to the start folder", "photos/2024", "x.jpg", "photos/2024", server.home() / "photos/2024/x.jpg"},
      {"dot pieces cannot climb", "../../up", "../z.jpg", "up", server.home() / "up/z.jpg"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(client->make_dirs(c.folder).ok());
    EXPECT_EQ(client->current_folder(), c.expected_folder) << c.label;
    Status st;
    upload(client.value(), c.name, c.label, &st);
    ASSERT_TRUE(st.ok()) << c.label << ": " << st.error().full();
    EXPECT_EQ(test::read_file(c.lands), c.label);
  }
  ASSERT_TRUE(client->make_dirs("").ok());
  EXPECT_EQ(client->current_folder(), "/");
  EXPECT_EQ(client->remote_path_for("x.jpg"), "/x.jpg");
  ASSERT_TRUE(client->make_dirs("//").ok());
  EXPECT_EQ(client->remote_path_for("x.jpg"), "/x.jpg");

  // A folder that cannot be made is reported, and noticed by the upload too.
  const Status made = client->make_dirs("/proc/tvl-none/deeper");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "the server refused: no such file while creating the folder /proc/tvl-none");
  Status st;
  upload(client.value(), "x.jpg", "data", &st);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "the server refused: no such file while opening /proc/tvl-none/deeper/x.jpg");
}

// Version 3 renames never replace a file: an earlier delivery under the
// final name is replaced all the same, and a temporary can be deleted.
TEST(Sftp, RenameReplacesAnEarlierFileAndRemoveDeletes) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  MemoryKnownHosts hosts;
  auto client = connect_to(server, hosts);
  ASSERT_TRUE(client.ok()) << client.error().error.full();
  ASSERT_TRUE(client->make_dirs("in").ok());
  for (const char* data : {"first", "second"}) {
    Status st;
    upload(client.value(), ".a.jpg.part", data, &st);
    ASSERT_TRUE(st.ok()) << st.error().full();
    auto renamed = client->rename(".a.jpg.part", "a.jpg");
    ASSERT_TRUE(renamed.ok()) << renamed.error().full();
    EXPECT_EQ(test::read_file(server.home() / "in" / "a.jpg"), data);
    EXPECT_FALSE(fs::exists(server.home() / "in" / ".a.jpg.part"));
  }
  Status st;
  upload(client.value(), ".b.part", "x", &st);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(client->remove(".b.part").ok());
  EXPECT_FALSE(fs::exists(server.home() / "in" / ".b.part"));
  EXPECT_FALSE(client->remove(".b.part").ok());
  EXPECT_FALSE(client->rename("missing", "a.jpg").ok());
  EXPECT_EQ(test::read_file(server.home() / "in" / "a.jpg"), "second") << "a failed rename keeps the file";
}

TEST(Sftp, SeveralClientsUploadSideBySide) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  test::TempDir dir;
  FileKnownHosts hosts(dir.path() / "known.json");
  constexpr int kClients = 4;
  std::vector<std::thread> workers;
  std::vector<std::string> failures(kClients);
  for (int i = 0; i < kClients; ++i) {
    workers.emplace_back([&, i] {
      auto client = connect_to(server, hosts);
      if (!client.ok()) {
        failures[static_cast<std::size_t>(i)] = client.error().error.full();
        return;
      }
      ASSERT_TRUE(client->make_dirs((server.home() / ("w" + std::to_string(i))).string()).ok());
      Status st;
      upload(client.value(), "x.jpg", test::pattern_bytes(300000, static_cast<unsigned>(i)), &st);
      if (!st.ok()) failures[static_cast<std::size_t>(i)] = st.error().full();
      SftpClient::close(std::move(client).value());
    });
  }
  for (auto& w : workers) w.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << i;
    EXPECT_EQ(test::read_file(server.home() / ("w" + std::to_string(i)) / "x.jpg"),
              test::pattern_bytes(300000, static_cast<unsigned>(i)));
  }
  EXPECT_TRUE(hosts.find("127.0.0.1", server.port()).value().has_value());
}

TEST(Sftp, AMissingLocalFileIsAReadingFailure) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  MemoryKnownHosts hosts;
  auto client = connect_to(server, hosts);
  ASSERT_TRUE(client.ok());
  auto r = client->upload_file("x.jpg", "/nonexistent/tvl.jpg", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full(), "reading /nonexistent/tvl.jpg: No such file or directory (os error 2)");
}

TEST(Sftp, AConnectHeldBeforeTheLoginGivesUpAndATakenPasswordIsTold) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  MemoryKnownHosts hosts;
  for (const bool may_log_in : {false, true}) {
    int told = 0;
    const LoginHooks hooks{[&] { return may_log_in; }, [&] { ++told; }};
    auto r = SftpClient::connect("127.0.0.1", server.port(), Sshd::kUser, Sshd::kPassword, hosts, {}, hooks);
    EXPECT_EQ(r.ok(), may_log_in) << (r.ok() ? "" : r.error().error.full());
    EXPECT_EQ(told, may_log_in ? 1 : 0);
  }
}

TEST(Sftp, AWrongPasswordIsARefusedLoginWithoutTheServersWords) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  MemoryKnownHosts hosts;
  const std::string wrong = "Wr0ng-Password-tvl";
  auto r = connect_to(server, hosts, "127.0.0.1", wrong);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().ftp);
  EXPECT_EQ(r.error().ftp->kind, FtpErrorKind::LoginRefused);
  EXPECT_EQ(r.error().error.full(),
            "127.0.0.1 refused the login \u2014 check the user name and password: the server rejected the password");
  const std::string log = test::log_text();
  EXPECT_EQ(log.find(wrong), std::string::npos);
  EXPECT_EQ(log.find(Sshd::kPassword), std::string::npos);
}

TEST(Sftp, ADamagedKnownHostsFileIsSaidAsSuchWithoutAFirewallHint) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  test::TempDir dir;
  test::write_file(dir.path() / "sftp_known_hosts.json", "{not json");
  FileKnownHosts hosts(dir.path() / "sftp_known_hosts.json");
  auto r = connect_to(server, hosts);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().ftp);
  EXPECT_EQ(r.error().ftp->refusal, SecurityRefusal::KnownHostsUnreadable);
  const auto m = diagnose::connect_failure_message(r.error(), diagnose::Connectivity::Online);
  EXPECT_NE(m.message.find("remembered SSH server keys"), std::string::npos) << m.message;
  EXPECT_EQ(m.message.find("firewall"), std::string::npos) << m.message;
}

TEST(Sftp, ASilentListenerTimesOutWithTheConnectLimit) {
  // The program waits 20 s; the test injects a short limit of the same kind.
  EXPECT_EQ(SftpLimits{}.connect, std::chrono::seconds(20));
  test::SilentListener silent;
  MemoryKnownHosts hosts;
  SftpLimits limits;
  limits.connect = std::chrono::seconds(2);
  auto r = SftpClient::connect("127.0.0.1", silent.port(), "u", "p", hosts, limits);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().ftp);
  EXPECT_EQ(r.error().ftp->kind, FtpErrorKind::Connect);
  EXPECT_EQ(r.error().ftp->waited_secs, 2u);
  // The listener took the connection: a server that stopped answering, not one out of reach.
  EXPECT_TRUE(r.error().ftp->accepted);
  EXPECT_EQ(r.error().error.full(), "Couldn't connect to 127.0.0.1:" + std::to_string(silent.port()) +
                                        ": no answer within 2 s: SFTP connect timed out: the server accepted the "
                                        "connection but did not answer in time");
  // What the user reads names the protocol a firewall would block: SSH.
  const std::string head = "Couldn't connect to 127.0.0.1:" + std::to_string(silent.port()) + ": no answer within 2 s";
  EXPECT_EQ(diagnose::connect_failure_message(r.error(), diagnose::Connectivity::Online).message,
            head + ". The internet is fine, so check the host and port, or whether a firewall is blocking SSH.");
  EXPECT_EQ(diagnose::connect_failure_message(r.error(), diagnose::Connectivity::Unknown).message,
            head + ". Check the host and port, and that you are on a network that allows SSH.");
  // A TCP connect that gets no answer never reached a server.
  test::FullListener full;
  auto unreached = SftpClient::connect("127.0.0.1", full.port(), "u", "p", hosts, limits);
  ASSERT_FALSE(unreached.ok());
  ASSERT_TRUE(unreached.error().ftp);
  EXPECT_FALSE(unreached.error().ftp->accepted);
}

TEST(Sftp, NothingListeningIsAConnectFailure) {
  MemoryKnownHosts hosts;
  const auto port = test::free_port();
  auto r = SftpClient::connect("127.0.0.1", port, "u", "p", hosts);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().ftp->kind, FtpErrorKind::Connect);
  EXPECT_FALSE(r.error().ftp->waited_secs);
  EXPECT_TRUE(r.error().ftp->refused);
  // A retry right away works the same: nothing of the attempt is left over.
  auto again = SftpClient::connect("127.0.0.1", port, "u", "p", hosts);
  EXPECT_EQ(again.error().error.full(), r.error().error.full());
}

TEST(Sftp, AServerWithoutTheSftpSubsystemFailsStartingSftp) {
  Sshd server("");
  ASSERT_TRUE(server.ok());
  MemoryKnownHosts hosts;
  auto r = connect_to(server, hosts);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().ftp);
  EXPECT_EQ(r.error().error.message(), "starting SFTP");
}

TEST(Sftp, HostKeysAreTrustedOnFirstUseAndAChangedKeyIsRefused) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  test::TempDir dir;
  FileKnownHosts hosts(dir.path() / "known.json");
  {
    auto first = connect_to(server, hosts);
    ASSERT_TRUE(first.ok()) << first.error().error.full();
    SftpClient::close(std::move(first).value());
  }
  const auto recorded = hosts.find("127.0.0.1", server.port()).value();
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->algorithm, "ssh-ed25519");
  // The record is the key as OpenSSH writes it, so the records of earlier
  // versions of this program still match.
  EXPECT_EQ(*recorded, server_key(server, "ed25519"));
  EXPECT_NE(test::log_text().find("recorded the host key of 127.0.0.1:" + std::to_string(server.port())),
            std::string::npos);
  ASSERT_TRUE(connect_to(server, hosts).ok()) << "the same key is accepted again";
  {
    auto other_name = connect_to(server, hosts, "localhost");
    ASSERT_TRUE(other_name.ok()) << other_name.error().error.full();
    EXPECT_TRUE(hosts.find("localhost", server.port()).value().has_value()) << "another host text has its own entry";
  }

  ASSERT_TRUE(server.restart_with_new_key());
  auto changed = connect_to(server, hosts);
  ASSERT_FALSE(changed.ok());
  ASSERT_TRUE(changed.error().ftp);
  EXPECT_EQ(changed.error().ftp->kind, FtpErrorKind::Connect);
  EXPECT_FALSE(changed.error().ftp->waited_secs);
  EXPECT_NE(changed.error().error.full().find("the server's host key differs from the one recorded"), std::string::npos)
      << changed.error().error.full();
  EXPECT_EQ(hosts.find("127.0.0.1", server.port()).value(), recorded) << "the record is kept";

  // After the user drops the record, the new key is trusted.
  ASSERT_TRUE(hosts.forget("127.0.0.1", server.port()).ok());
  EXPECT_TRUE(connect_to(server, hosts).ok());
}

// A subsystem in front of OpenSSH's sftp-server that turns the answers to
// CLOSE or to fsync into failures, as a server over quota, without the
// fsync extension, with a full or failing disk, refusing or losing its own
// connection would answer (each status with the words such servers send
// beside it); or, as a hostile or
// broken server would, answers CLOSE with a 2 GB length and then nothing,
// or with the id of a request never made.
constexpr const char* kProxy = R"PY(
import os, struct, subprocess, sys, threading
mode, home = sys.argv[1], sys.argv[2]
child = subprocess.Popen(["/usr/lib/openssh/sftp-server", "-d", home], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
marked = set()
lock = threading.Lock()
def read_exact(f, n):
    out = b""
    while len(out) < n:
        chunk = f.read(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out
def packets(f):
    while True:
        head = read_exact(f, 4)
        if head is None:
            return
        body = read_exact(f, struct.unpack(">I", head)[0])
        if body is None:
            return
        yield body
def upstream():
    for body in packets(sys.stdin.buffer):
        kind = body[0]
        if kind == 4 and (mode.startswith("close-") or mode in ("oversized", "stray-id")):
            with lock: marked.add(body[1:5])
        if kind == 200 and mode.startswith("fsync-") and b"fsync@openssh.com" in body:
            with lock: marked.add(body[1:5])
        child.stdin.write(struct.pack(">I", len(body)) + body)
        child.stdin.flush()
    child.stdin.close()
# The session's end closes the input: the proxy and its server end with it,
# so that no proxy outlives its test.
def upstream_then_end():
    upstream()
    child.kill()
    os._exit(0)
threading.Thread(target=upstream_then_end, daemon=True).start()
for body in packets(child.stdout):
    if body[0] == 2 and mode == "version-2":
        body = bytes([2]) + struct.pack(">I", 2)
    with lock: hit = body[0] == 101 and body[1:5] in marked
    if hit and mode == "oversized":
        sys.stdout.buffer.write(struct.pack(">I", 0x7ffffff0) + bytes([101]))
        sys.stdout.buffer.flush()
        threading.Event().wait()
    if hit and mode == "stray-id":
        body = body[:1] + struct.pack(">I", 0x7ffffffe) + body[5:]
    elif hit:
        code, msg = {"fsync-unsupported": (8, b"quota exceeded"), "close-no-space": (14, b"No space left on device"),
                     "close-quota": (15, b"Disk quota exceeded"), "close-denied": (3, b"Permission denied"),
                     "close-lost": (7, b"lost its disk")}.get(mode, (4, b"quota exceeded"))
        body = bytes([101]) + body[1:5] + struct.pack(">I", code) + struct.pack(">I", len(msg)) + msg + struct.pack(">I", 0)
    sys.stdout.buffer.write(struct.pack(">I", len(body)) + body)
    sys.stdout.buffer.flush()
)PY";

TEST(Sftp, AFailedCloseOrSyncFailsTheUploadAndAnUnsupportedFsyncDoesNot) {
  test::TempDir dir("/var/tmp");  // the test user runs the proxy from here
  const fs::path proxy = dir.path() / "proxy.py";
  test::write_file(proxy, kProxy);
  struct Case {
    const char* mode;
    // What happened and the step it failed at, as its message says; none: stored.
    const char* failed_step;
    // Said once in the whole text, whatever its case.
    const char* cause = "quota exceeded";
    // A broken answer breaks the session when it arrives, which may be
    // while an answer to a request sent before the close is awaited: the
    // sync's, or the last write's when both answers come in one read.
    bool broken = false;
  };
  for (const Case c :
       {Case{"close-fails", "the account's quota is full while closing"}, Case{"fsync-unsupported", nullptr},
        Case{"fsync-fails", "the account's quota is full while syncing"},
        Case{"close-no-space", "the server's disk is full while closing", "No space left on device"},
        Case{"close-quota", "the account's quota is full while closing", "Disk quota exceeded"},
        Case{"close-denied", "the server refused: permission denied while closing", "permission denied"},
        Case{"close-lost", "the server closed the connection while closing", "lost its disk"},
        Case{"oversized", "closing", "over the limit", true},
        Case{"stray-id", "closing", "answered a request that was not made", true}}) {
    SCOPED_TRACE(c.mode);
    const auto started = std::chrono::steady_clock::now();
    auto failed_as_expected = [&](const Status& st, const std::string& name) {
      if (st.ok()) return false;
      const std::string said = st.error().message();
      return said == std::string(c.failed_step) + " " + name ||
             (c.broken && (said == "syncing " + name || said == "writing " + name));
    };
    Sshd server("/usr/bin/python3 " + proxy.string() + " " + c.mode + " {home}");
    ASSERT_TRUE(server.ok());
    MemoryKnownHosts hosts;
    auto client = connect_to(server, hosts);
    ASSERT_TRUE(client.ok()) << client.error().error.full();
    ASSERT_TRUE(client->make_dirs("in").ok());
    const std::string data = test::pattern_bytes(200000);
    Status st;
    upload(client.value(), "x.jpg", data, &st);
    if (c.failed_step != nullptr) {
      ASSERT_FALSE(st.ok());
      EXPECT_TRUE(failed_as_expected(st, "in/x.jpg")) << st.error().full();
      const std::string full = text::ascii_lower(st.error().full()), cause = text::ascii_lower(c.cause);
      const auto at = full.find(cause);
      EXPECT_NE(at, std::string::npos) << st.error().full();
      EXPECT_EQ(full.find(cause, at + 1), std::string::npos) << st.error().full();
    } else {
      ASSERT_TRUE(st.ok()) << st.error().full();
      EXPECT_EQ(test::read_file(server.home() / "in" / "x.jpg"), data);
    }
    // The session stays in step: the next file meets the answer to its own request.
    upload(client.value(), "y.jpg", "next", &st);
    if (c.failed_step != nullptr) {
      ASSERT_FALSE(st.ok());
      EXPECT_TRUE(failed_as_expected(st, "in/y.jpg")) << st.error().full();
    } else {
      ASSERT_TRUE(st.ok()) << st.error().full();
      EXPECT_EQ(test::read_file(server.home() / "in" / "y.jpg"), "next");
    }
    // A broken answer fails at once, not after the two-minute inactivity limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
}

// An SFTP session's processes carry the suite's mark, which sshd would
// otherwise leave out of the environment it makes for a session: the
// runner's after-run check finds a session process a test left running.
TEST(Sftp, ASessionCarriesTheSuitesMark) {
  const char* outer = std::getenv("TVL_TEST_SUITE_MARK");
  const std::string kept = outer == nullptr ? "" : outer;
  ASSERT_EQ(::setenv("TVL_TEST_SUITE_MARK", "tvl-suite-sftp-session", 1), 0);
  {
    Sshd server("env > {home}/session.env; exec /usr/lib/openssh/sftp-server -d {home}");
    if (outer == nullptr) {
      ::unsetenv("TVL_TEST_SUITE_MARK");
    } else {
      ::setenv("TVL_TEST_SUITE_MARK", kept.c_str(), 1);
    }
    ASSERT_TRUE(server.ok());
    MemoryKnownHosts hosts;
    auto client = connect_to(server, hosts);
    ASSERT_TRUE(client.ok()) << client.error().error.full();
    const std::string env = test::read_file(server.home() / "session.env");
    EXPECT_NE(("\n" + env).find("\nTVL_TEST_SUITE_MARK=tvl-suite-sftp-session\n"), std::string::npos) << env;
  }
}

// A server of an SFTP version older than 3 is refused when SFTP starts,
// before any file is sent to it.
TEST(Sftp, AServerOfAnOlderSftpVersionIsRefusedAtTheStart) {
  test::TempDir dir("/var/tmp");
  const fs::path proxy = dir.path() / "proxy.py";
  test::write_file(proxy, kProxy);
  Sshd server("/usr/bin/python3 " + proxy.string() + " version-2 {home}");
  ASSERT_TRUE(server.ok());
  MemoryKnownHosts hosts;
  auto r = connect_to(server, hosts);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().error.message(), "starting SFTP");
  EXPECT_NE(r.error().error.full().find("SFTP version 2"), std::string::npos) << r.error().error.full();
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Sftp, AKilledSessionIsReplacedByOneNewLoginOnTheNextUpload) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  MemoryKnownHosts hosts;
  SftpLimits limits;
  limits.connect = 5s;
  limits.login = 5s;
  limits.inactivity = 5s;
  auto client = SftpClient::connect("127.0.0.1", server.port(), Sshd::kUser, Sshd::kPassword, hosts, limits);
  ASSERT_TRUE(client.ok()) << client.error().error.full();
  ASSERT_TRUE(client->make_dirs("day1").ok());
  const std::string again = "logging in to 127.0.0.1:" + std::to_string(server.port()) + " again";
  auto logins_again = [&] { return count_of(test::log_text(), again); };
  auto send = [&](const std::string& name, const std::string& data) {
    return client->upload_bytes(name, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                                nullptr);
  };

  // The server dies in the middle of a file: that file fails.
  const std::string big = test::pattern_bytes(4 << 20);
  bool killed = false;
  auto st = client->upload_bytes("big.jpg", std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()),
                                 [&](std::uint64_t) {
                                   if (!killed) server.kill_sessions();
                                   killed = true;
                                 });
  ASSERT_TRUE(killed);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().message().starts_with("the server closed the connection while ")) << st.error().full();
  EXPECT_EQ(logins_again(), 0u);

  // The next one logs in again, once, and lands in the folder entered before.
  const std::string data = test::pattern_bytes(5000, 7);
  st = send("next.jpg", data);
  ASSERT_TRUE(st.ok()) << st.error().full();
  EXPECT_EQ(test::read_file(server.home() / "day1" / "next.jpg"), data);
  EXPECT_EQ(logins_again(), 1u);
  ASSERT_TRUE(send("after.jpg", "x").ok());
  EXPECT_EQ(logins_again(), 1u) << "a live session is kept";

  // With the server gone, the file that meets the dead session fails, and
  // each later file tries one new login and reports its failure.
  server.stop();
  EXPECT_FALSE(send("gone.jpg", "x").ok());
  for (std::size_t i = 0; i < 2; ++i) {
    st = send("down.jpg", "x");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "the server refused the connection while opening day1/down.jpg");
    EXPECT_NE(st.error().full().find("reconnecting failed: The server at 127.0.0.1"), std::string::npos)
        << st.error().full();
    EXPECT_EQ(logins_again(), 2 + i);
  }

  // Back up with the same host key: the next file is stored.
  ASSERT_TRUE(server.start_again());
  st = send("back.jpg", data);
  ASSERT_TRUE(st.ok()) << st.error().full();
  EXPECT_EQ(test::read_file(server.home() / "day1" / "back.jpg"), data);
  EXPECT_EQ(logins_again(), 4u);
  SftpClient::close(std::move(client).value());
}

TEST(Sftp, RenamesSentAheadOfLaterUploadsAreAnsweredByTheirTicketsInAnyOrder) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  MemoryKnownHosts hosts;
  auto client = connect_to(server, hosts);
  ASSERT_TRUE(client.ok()) << client.error().error.full();
  const fs::path folder = server.home() / "in";
  ASSERT_TRUE(client->make_dirs(folder.string()).ok());
  const std::string a = test::pattern_bytes(300000, 1), b = test::pattern_bytes(70000, 2),
                    c = test::pattern_bytes(5, 3);
  Status st;
  upload(client.value(), ".a.part", a, &st);
  ASSERT_TRUE(st.ok()) << st.error().full();
  auto to_a = client->start_rename(".a.part", "a.jpg");
  ASSERT_TRUE(to_a.ok()) << to_a.error().full();
  // Each upload goes out behind the renames sent before it.
  upload(client.value(), ".b.part", b, &st);
  ASSERT_TRUE(st.ok()) << st.error().full();
  auto refused = client->start_rename(".never-uploaded.part", "m.jpg");
  ASSERT_TRUE(refused.ok()) << refused.error().full();
  auto to_b = client->start_rename(".b.part", "b.jpg");
  ASSERT_TRUE(to_b.ok()) << to_b.error().full();
  upload(client.value(), "c.jpg", c, &st);
  ASSERT_TRUE(st.ok()) << st.error().full();
  // Read back to front: each answer is its own request's.
  EXPECT_TRUE(client->finish_rename(*to_b).ok());
  const auto no_file = client->finish_rename(*refused);
  ASSERT_FALSE(no_file.ok());
  EXPECT_NE(no_file.error().full().find("renaming " + (folder / ".never-uploaded.part").string()), std::string::npos)
      << no_file.error().full();
  EXPECT_TRUE(client->finish_rename(*to_a).ok());
  EXPECT_EQ(test::read_file(folder / "a.jpg"), a);
  EXPECT_EQ(test::read_file(folder / "b.jpg"), b);
  EXPECT_EQ(test::read_file(folder / "c.jpg"), c);
  EXPECT_FALSE(fs::exists(folder / ".a.part"));
  EXPECT_FALSE(fs::exists(folder / ".b.part"));
  EXPECT_FALSE(fs::exists(folder / "m.jpg"));

  // A rename sent into a session that was gone: after the new login, its
  // ticket has no answer, and nothing says it was done.
  upload(client.value(), ".d.part", "d", &st);
  ASSERT_TRUE(st.ok()) << st.error().full();
  server.kill_sessions();
  std::this_thread::sleep_for(100ms);
  auto lost = client->start_rename(".d.part", "d.jpg");
  upload(client.value(), ".e.part", "e", &st);
  EXPECT_FALSE(st.ok()) << "the upload meets the ended session";
  upload(client.value(), ".e.part", "e", &st);
  ASSERT_TRUE(st.ok()) << "and the next one logs in again: " << st.error().full();
  ASSERT_TRUE(lost.ok()) << "the rename went into the socket: " << lost.error().full();
  const auto answered = client->finish_rename(*lost);
  ASSERT_FALSE(answered.ok());
  EXPECT_NE(answered.error().full().find("ended before the server answered"), std::string::npos)
      << answered.error().full();
  EXPECT_FALSE(fs::exists(folder / "d.jpg"));
  EXPECT_EQ(test::read_file(folder / ".d.part"), "d");
  SftpClient::close(std::move(client).value());
}

TEST(Sftp, ACancelEndsAnUploadToAStalledServerAtOnceAndKeepsNoHalfSession) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  test::StallingRelay relay(server.port());
  MemoryKnownHosts hosts;
  SftpLimits limits;
  limits.inactivity = 60s;  // far beyond the 2 s a cancel may take
  auto client = SftpClient::connect("127.0.0.1", relay.port(), Sshd::kUser, Sshd::kPassword, hosts, limits);
  ASSERT_TRUE(client.ok()) << client.error().error.full();
  ASSERT_TRUE(client->make_dirs("stall").ok());
  std::atomic<bool> abort{false};
  client->set_abort_flag(&abort);
  std::atomic<std::int64_t> asked_at{0};
  std::thread canceller;
  const std::string big = test::pattern_bytes(64 << 20);
  auto st = client->upload_bytes("big.jpg", std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()),
                                 [&](std::uint64_t n) {
                                   if (n < (1u << 20) || canceller.joinable()) return;
                                   relay.stall();
                                   canceller = std::thread([&] {
                                     // Long enough for the writes to fill every buffer on the way.
                                     std::this_thread::sleep_for(500ms);
                                     asked_at = std::chrono::steady_clock::now().time_since_epoch().count();
                                     abort = true;
                                   });
                                 });
  const auto done = std::chrono::steady_clock::now().time_since_epoch().count();
  ASSERT_TRUE(canceller.joinable());
  canceller.join();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().chain().front(), "cancelled") << st.error().full();
  EXPECT_LT(std::chrono::steady_clock::duration(done - asked_at.load()), 2s);
  EXPECT_LT(relay.relayed(), big.size() / 2) << "the upload was under way, not done";
  // The handle's close never got through: the session is not used again, and
  // the clean-up after a cancel does not log in again to a silent server.
  const auto removing = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->remove("big.jpg").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - removing, 1s);
}

// Limits far beyond the 2 s a cancel may take, whatever step waits.
SftpLimits long_limits() {
  SftpLimits limits;
  limits.connect = 10s;
  limits.login = 10s;
  limits.inactivity = 10s;
  return limits;
}

// A server that stops answering at any step of a connect: the cancel ends
// the connect within 2 s, as "cancelled" at that step, not as a time-out or
// a refused login, and a connect right after works.
TEST(Sftp, ACancelEndsAConnectAtWhateverStepTheServerStopsAnswering) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  enum class Arm { AtStart, BeforePassword, AfterPassword };
  struct Case {
    const char* label;
    Arm arm;
    std::size_t chunk;  // the client's chunk (from 1) after `arm` that never reaches the server; 0: none moves
    std::string step;
  };
  const Case cases[] = {
      {"a server that accepts and says nothing", Arm::AtStart, 0, "waiting for the server's identification"},
      {"the key exchange", Arm::AtStart, 1, "the SSH key exchange"},
      {"the password's answer", Arm::BeforePassword, 1, "logging in"},
      {"opening the channel", Arm::AfterPassword, 1, "opening SFTP session"},
      {"the subsystem's answer", Arm::AfterPassword, 2, "starting SFTP"},
      {"the SFTP version", Arm::AfterPassword, 4, "waiting for the SFTP version"},
  };
  MemoryKnownHosts hosts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::StallingRelay relay(server.port());
    auto arm = [&] { c.chunk == 0 ? relay.stall() : relay.stall_at_client_chunk(c.chunk); };
    if (c.arm == Arm::AtStart) arm();
    std::atomic<bool> cancel{false};
    LoginHooks hooks;
    hooks.cancel = &cancel;
    hooks.before = [&] {
      if (c.arm == Arm::BeforePassword) arm();
      return true;
    };
    hooks.after = [&] {
      if (c.arm == Arm::AfterPassword) arm();
    };
    test::CancelOnStall canceller(cancel, [&] { return relay.stalled(); });
    auto r = SftpClient::connect("127.0.0.1", relay.port(), Sshd::kUser, Sshd::kPassword, hosts, long_limits(), hooks);
    EXPECT_LT(canceller.took_after_cancel(), 2s);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_cancelled()) << r.error().error.full();
    EXPECT_EQ(r.error().error.full(), "cancelled: " + c.step);
  }
  auto again = connect_to(server, hosts);
  EXPECT_TRUE(again.ok()) << again.error().error.full();
}

TEST(Sftp, ACancelEndsATcpConnectThatGetsNoAnswer) {
  test::FullListener full;
  MemoryKnownHosts hosts;
  std::atomic<bool> cancel{false};
  LoginHooks hooks;
  hooks.cancel = &cancel;
  test::CancelOnStall canceller(cancel, [] { return true; });
  auto r = SftpClient::connect("127.0.0.1", full.port(), "u", "p", hosts, long_limits(), hooks);
  EXPECT_LT(canceller.took_after_cancel(), 2s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().error.full(), "cancelled: connecting");
}

// The new login after a lost session stops at the cancel too: an upload
// waits for it no longer than for any other step.
TEST(Sftp, ACancelEndsTheNewLoginAfterALostSession) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  test::StallingRelay relay(server.port());
  MemoryKnownHosts hosts;
  auto client = SftpClient::connect("127.0.0.1", relay.port(), Sshd::kUser, Sshd::kPassword, hosts, long_limits());
  ASSERT_TRUE(client.ok()) << client.error().error.full();
  std::atomic<bool> cancel{false};
  client->set_abort_flag(&cancel);
  server.kill_sessions();
  Status st;
  // The first call after the kill finds the session gone.
  for (int i = 0; i < 20 && st.ok(); ++i) {
    upload(*client, "a.jpg", "a", &st);
    if (st.ok()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(st.ok()) << "the killed session was never noticed";
  relay.stall_new_connections();
  test::CancelOnStall canceller(cancel, [&] { return relay.stalled(); });
  upload(*client, "b.jpg", "b", &st);
  EXPECT_LT(canceller.took_after_cancel(), 2s);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().full().find("cancelled"), std::string::npos) << st.error().full();
}

// sftp-server answers a folder read with at most 100 names: a folder of
// thousands comes in many answers, each name once, with its time.
TEST(Sftp, AFolderListingTakesEveryAnswerWithTheTimes) {
  Sshd server;
  ASSERT_TRUE(server.ok());
  MemoryKnownHosts hosts;
  auto client = connect_to(server, hosts);
  ASSERT_TRUE(client.ok()) << client.error().error.full();
  ASSERT_TRUE(client->make_dirs("many").ok());
  constexpr int kFiles = 2500;
  for (int i = 0; i < kFiles; ++i) test::write_file(server.home() / "many" / ("f" + std::to_string(i)), "");
  const fs::path dated = server.home() / "many" / "f1234";
  const timespec times[2] = {{1600000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dated.c_str(), times, 0), 0);
  auto listed = client->list_folder();
  ASSERT_TRUE(listed.ok()) << listed.error().full();
  std::set<std::string> names;
  for (const auto& e : listed.value()) {
    names.insert(e.name);
    if (e.name == "f1234") {
      EXPECT_EQ(e.mtime, 1700000000);
    }
  }
  EXPECT_EQ(listed->size(), static_cast<std::size_t>(kFiles)) << "no name twice, no dot entries";
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kFiles));
  // The session is in step afterwards.
  Status st;
  upload(client.value(), "after.jpg", "x", &st);
  EXPECT_TRUE(st.ok()) << st.error().full();
  SftpClient::close(std::move(client).value());
}

TEST(Sftp, AnUnknownNameIsALookupFailure) {
  MemoryKnownHosts hosts;
  SftpLimits limits;
  limits.connect = std::chrono::seconds(5);
  auto r = SftpClient::connect("no-such-host.invalid", 22, "u", "p", hosts, limits);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().ftp);
  EXPECT_EQ(r.error().ftp->kind, FtpErrorKind::Lookup);
  EXPECT_EQ(r.error().error.message(),
            "Couldn't find the server no-such-host.invalid (name lookup failed or timed out)");
}

}  // namespace
}  // namespace tvl::ftp::sftp

namespace tvl::ftp::sftp {
namespace {

// OpenSSH's sshd offering only modern algorithms, each set alone: the
// client takes every one, and the file is whole on the server.
TEST(Sftp, ServersOfOnlyModernAlgorithmsAreTaken) {
  struct Case {
    const char* label;
    const char* config;
    const char* host_key;
  };
  const Case cases[] = {
      {"chacha20-poly1305, ETM MAC, rsa-sha2-512",
       "Ciphers chacha20-poly1305@openssh.com\nMACs hmac-sha2-512-etm@openssh.com\nHostKeyAlgorithms rsa-sha2-512",
       "rsa"},
      {"AES-GCM, ETM MAC, rsa-sha2-256",
       "Ciphers aes256-gcm@openssh.com\nMACs hmac-sha2-256-etm@openssh.com\nHostKeyAlgorithms rsa-sha2-256", "rsa"},
      {"AES-CTR with an ETM MAC only", "Ciphers aes256-ctr\nMACs hmac-sha2-256-etm@openssh.com", "ed25519"},
      {"curve25519 key exchange only", "KexAlgorithms curve25519-sha256", "ecdsa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sshd server("internal-sftp", {}, c.config, c.host_key);
    ASSERT_TRUE(server.ok());
    MemoryKnownHosts hosts;
    auto client = connect_to(server, hosts);
    ASSERT_TRUE(client.ok()) << client.error().error.full();
    // Recorded as OpenSSH names the key ("ssh-rsa" whichever signature was
    // used), so a record stays valid when the signature changes.
    EXPECT_EQ(hosts.find("127.0.0.1", server.port()).value(), server_key(server, c.host_key));
    ASSERT_TRUE(client->make_dirs("modern").ok());
    const std::string data = test::pattern_bytes(3 << 20, 11);
    Status st;
    upload(client.value(), "m.jpg", data, &st);
    ASSERT_TRUE(st.ok()) << st.error().full();
    EXPECT_EQ(test::read_file(server.home() / "modern" / "m.jpg"), data);
    SftpClient::close(std::move(client).value());
  }
}

// A server whose only key exchange is one newer than this SSH library's
// (sntrup761): OpenSSH's own client connects, so the text must not blame the server.
TEST(Sftp, AServerOfOnlyNewerAlgorithmsIsNotBlamedForTheRefusal) {
  test::TempDir keys("/var/tmp");
  const fs::path key = keys.path() / "id_ed25519";
  ASSERT_TRUE(test::run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}));
  Sshd server("internal-sftp", key.string() + ".pub", "KexAlgorithms sntrup761x25519-sha512@openssh.com");
  ASSERT_TRUE(server.ok());
  const fs::path batch = keys.path() / "batch";
  test::write_file(batch, "put " + batch.string() + " newer.txt\n");
  EXPECT_TRUE(test::run(
      {"/usr/bin/sftp", "-q", "-b", batch.string(), "-P", std::to_string(server.port()), "-i", key.string(), "-o",
       "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", std::string(Sshd::kUser) + "@127.0.0.1"},
      keys.path() / "sftp.log"))
      << "OpenSSH's client takes the server";
  EXPECT_TRUE(fs::exists(server.home() / "newer.txt"));

  MemoryKnownHosts hosts;
  auto r = connect_to(server, hosts);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().ftp);
  EXPECT_EQ(r.error().ftp->refusal, SecurityRefusal::SshAlgorithmsNewer) << r.error().error.full();
  const auto shown = diagnose::connect_failure_message(r.error(), diagnose::Connectivity::Online);
  EXPECT_NE(shown.message.find("the server is fine, this program's SSH library is older"), std::string::npos)
      << shown.message;
  EXPECT_EQ(shown.message.find("firewall"), std::string::npos) << shown.message;
  EXPECT_TRUE(hosts.find("127.0.0.1", server.port()).value() == std::nullopt) << "no key was recorded";
}

}  // namespace
}  // namespace tvl::ftp::sftp
