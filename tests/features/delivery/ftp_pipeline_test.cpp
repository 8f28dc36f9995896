// Sends whose next file's STOR goes out behind the last file's rename:
// against the real FTP servers through a link that holds each byte, and
// against a scripted server that refuses a rename, drops a command sent
// ahead or stops answering at a rename. And a cancel while a rename's
// answer is still to come, over FTP and SFTP, ends the send within 2 s.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "features/delivery/send_engine.h"
#include "forwarding_uploader.h"
#include "ftp/fake_servers.h"
#include "ftp/fixtures.h"
#include "ftp/known_hosts.h"

namespace tvl::features::delivery {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

constexpr const char* kFeatures = "211-Features:\r\n SIZE\r\n211 End";

std::vector<std::string> write_sources(const fs::path& dir, std::size_t n, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path p = dir / ("photo_" + std::to_string(i) + ".jpg");
    ftp::test::write_file(p, ftp::test::pattern_bytes(size + i, static_cast<unsigned>(i + 1)));
    out.push_back(p.string());
  }
  return out;
}

SendSettings settings_for(std::string transport, std::uint16_t port, std::string user, std::string password,
                          std::string folder) {
  SendSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.username = std::move(user);
  s.password = std::move(password);
  s.transport = std::move(transport);
  s.remote_path = std::move(folder);
  s.parallel_uploads = 1;
  s.retry_backoff = {milliseconds(1), milliseconds(1)};
  return s;
}

Result<SendReport, SendFailure> send(const SendSettings& settings, const std::vector<std::string>& files,
                                     SendOptions options = {}) {
  return run_ftp_send(settings, {}, {}, files, std::nullopt, std::nullopt, std::move(options));
}

// Every file of `folder` (this program's temporaries among them) by name.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out[e.path().filename().string()] = ftp::test::read_file(e);
  return out;
}

// The names a fake server holds in `folder` that are this program's temporaries.
std::vector<std::string> temporaries(const std::map<std::string, std::string>& held) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : held) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (is_temporary_name(name)) out.push_back(name);
  }
  return out;
}

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

// One connection to each real server through a link that holds each byte
// 50 ms each way (the data connections go straight to the server). One
// command at a time a file costs three and a half round trips (the STOR,
// the transfer's end, the size check with the next passive command, the
// rename); with the next STOR behind the rename and the size check sent as
// the data ends, two.
TEST(PipelinedFtpSend, EachFileCostsTwoRoundTripsAgainstTheRealServersThroughALongLink) {
  // TLS writes to a connection the server closed would raise it, as the program's run routine ignores it.
  std::signal(SIGPIPE, SIG_IGN);
  if (std::getenv("TVL_LOG")) logging::init_from_environment(std::nullopt);
  ftp::test::TempDir dir;
  const auto files = write_sources(dir.path(), 8, 20000);
  ftp::test::Vsftpd vsftpd(ftp::test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(vsftpd.ok());
  std::optional<ftp::test::Proftpd> proftpd;
  if (!ftp::test::Proftpd::install_root().empty()) proftpd.emplace();
  std::optional<ftp::test::PureFtpd> pure;
  if (!ftp::test::PureFtpd::install_root().empty()) pure.emplace();
  struct Case {
    const char* label;
    SendSettings settings;
    fs::path folder;
  };
  std::vector<Case> cases = {
      {"vsftpd", settings_for("ftp", vsftpd.port(), "anonymous", "guest", "/upload/in"), vsftpd.upload_dir() / "in"}};
  if (proftpd) {
    ASSERT_TRUE(proftpd->ok()) << proftpd->logs();
    ::setenv("SSL_CERT_FILE", proftpd->certs().ca.c_str(), 1);
    Case c{"ProFTPD over FTPS",
           settings_for("ftp", proftpd->port(), ftp::test::Proftpd::kUser, ftp::test::Proftpd::kPassword, "in"),
           proftpd->home() / "in"};
    c.settings.secure = true;
    cases.push_back(std::move(c));
  }
  if (pure) {
    ASSERT_TRUE(pure->ok());
    cases.push_back(
        {"Pure-FTPd",
         settings_for("ftp", pure->port(), ftp::test::PureFtpd::kUser, ftp::test::PureFtpd::kPassword, "in"),
         pure->home() / "in"});
  }
  constexpr auto kRoundTrip = milliseconds(100);
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    ftp::test::DelayRelay relay(static_cast<std::uint16_t>(c.settings.port), kRoundTrip / 2);
    c.settings.port = relay.port();
    std::mutex m;
    std::vector<Clock::time_point> landed;
    SendOptions options;
    options.on_file = [&](const FileOutcome& o) {
      std::lock_guard lock(m);
      if (o.ok) landed.push_back(Clock::now());
    };
    auto report = send(c.settings, files, std::move(options));
    ASSERT_TRUE(report.ok()) << report.error().error.full();
    ASSERT_EQ(report->success_count, files.size()) << report->outcomes.front().error.value_or("");
    // The median file: a server that runs out of TLS 1.3 sessions to resume
    // costs one file a new login.
    std::vector<Clock::duration> gaps;
    for (std::size_t k = 1; k < landed.size(); ++k) gaps.push_back(landed[k] - landed[k - 1]);
    std::sort(gaps.begin(), gaps.end());
    const auto per_file = gaps[gaps.size() / 2];
    // Halfway between two round trips and three and a half: a loaded
    // machine's own delays stay on the right side of it.
    EXPECT_LT(per_file, 11 * kRoundTrip / 4)
        << std::chrono::duration_cast<milliseconds>(per_file).count() << " ms a file";
    const auto held = files_in(c.folder);
    EXPECT_EQ(held.size(), files.size()) << "no temporary left";
    for (const auto& f : files)
      EXPECT_EQ(held.count(base_name(f)) ? held.at(base_name(f)) : "", ftp::test::read_file(f));
  }
  ::unsetenv("SSL_CERT_FILE");
}

TEST(PipelinedFtpSend, ARefusedRenameFailsThatFileAloneAndTheStorBehindItIsTheNextFiles) {
  ftp::test::TempDir dir;
  const auto files = write_sources(dir.path(), 4, 3000);
  ftp::test::FakeFtpServer server(ftp::test::FakeFtpScript{
      .dirs = {"/", "/up"}, .feat_reply = kFeatures, .concurrent = true, .refused_renames = {"photo_1.jpg"}});
  auto report = send(settings_for("ftp", server.port(), "u", "p", "/up"), files);
  ASSERT_TRUE(report.ok()) << report.error().error.full();
  ASSERT_EQ(report->outcomes.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(report->outcomes[i].ok, i != 1) << report->outcomes[i].error.value_or("");
  }
  EXPECT_THAT(report->outcomes[1].error.value_or(""), HasSubstr("553 Rename refused by policy"));
  EXPECT_EQ(report->status, "partial");
  const auto held = server.stored();
  EXPECT_TRUE(temporaries(held).empty());
  EXPECT_FALSE(held.contains("/up/photo_1.jpg"));
  for (std::size_t i : {0, 2, 3}) EXPECT_EQ(held.at("/up/" + base_name(files[i])), ftp::test::read_file(files[i]));
  // The refused rename's replies were read before the next file's STOR
  // reply, which went out right behind it.
  const auto commands = server.commands();
  const auto rnto = std::find(commands.begin(), commands.end(), "RNTO photo_1.jpg");
  ASSERT_NE(rnto, commands.end());
  ASSERT_NE(rnto + 1, commands.end());
  EXPECT_THAT(*(rnto + 1), ::testing::StartsWith("STOR .photo_2.jpg."));
}

TEST(PipelinedFtpSend, AServerThatDropsAStorSentBehindARenameIsSentOneCommandAtATimeAfterOneGrace) {
  ftp::test::TempDir dir;
  const auto files = write_sources(dir.path(), 5, 3000);
  ftp::test::FakeFtpServer server(ftp::test::FakeFtpScript{
      .dirs = {"/", "/up"}, .feat_reply = kFeatures, .concurrent = true, .drop_stor_after_rnto = true});
  auto settings = settings_for("ftp", server.port(), "u", "p", "/up");
  // The grace of a command sent ahead is the reply time-out where that is shorter.
  settings.ftp_timeouts.reply = milliseconds(1500);
  const auto start = Clock::now();
  auto report = send(settings, files);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(report.ok()) << report.error().error.full();
  EXPECT_EQ(report->success_count, files.size()) << report->outcomes.front().error.value_or("");
  EXPECT_LT(took, milliseconds(1500) + std::chrono::seconds(3));
  const auto held = server.stored();
  EXPECT_TRUE(temporaries(held).empty());
  for (const auto& f : files) EXPECT_EQ(held.at("/up/" + base_name(f)), ftp::test::read_file(f));
  // One STOR went behind a rename and was dropped; the rest waited their turn.
  const auto commands = server.commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "(no reply)"), 1);
}

// The size check goes out as the data ends, ahead of the transfer's reply
// (from the second file on, once the server has answered commands sent
// ahead). A server that answers it before that reply gets the file again
// over a new login, and its size checks after the transfer's reply.
TEST(PipelinedFtpSend, TheSizeCheckGoesOutAsTheDataEndsUnlessTheServerAnswersItDuringTheTransfer) {
  ftp::test::TempDir dir;
  const auto files = write_sources(dir.path(), 4, 3000);
  struct Case {
    const char* label;
    bool answers_during_transfer;
    std::ptrdiff_t sent_ahead, logins;
  };
  const Case cases[] = {
      {"a server that reads commands between transfers", false, 3, 1},
      {"a server that answers them during a transfer", true, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ftp::test::FakeFtpServer server(ftp::test::FakeFtpScript{.dirs = {"/", "/up"},
                                                             .feat_reply = kFeatures,
                                                             .concurrent = true,
                                                             .hold_transfer_reply = milliseconds(30),
                                                             .answer_ahead_first = c.answers_during_transfer});
    auto report = send(settings_for("ftp", server.port(), "u", "p", "/up"), files);
    ASSERT_TRUE(report.ok()) << report.error().error.full();
    EXPECT_EQ(report->success_count, files.size()) << report->outcomes.front().error.value_or("");
    const auto held = server.stored();
    EXPECT_TRUE(temporaries(held).empty());
    for (const auto& f : files) EXPECT_EQ(held.at("/up/" + base_name(f)), ftp::test::read_file(f));
    const auto commands = server.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "(ahead of the transfer's reply)"), c.sent_ahead);
    EXPECT_EQ(
        std::count_if(commands.begin(), commands.end(), [](const std::string& l) { return l.starts_with("USER "); }),
        c.logins);
  }
}

// The server stops answering exactly when a rename reaches it (or, over
// SFTP, the link stalls once the rename is sent), and the send is
// cancelled at that moment. An FTP server that still takes a new login is
// asked what became of the file and keeps no temporary; an SFTP server
// that answers nothing more leaves the rename to the next send.
TEST(SendCancel, AWaitForARenamesAnswerEndsWithinTwoSecondsOfTheCancel) {
  std::signal(SIGPIPE, SIG_IGN);
  ftp::test::TempDir dir;
  ftp::test::Sshd sshd;
  ASSERT_TRUE(sshd.ok());
  ftp::test::StallingRelay stalling(sshd.port());
  ftp::MemoryKnownHosts known_hosts;
  struct Case {
    const char* label;
    std::size_t files;
    std::size_t stall_at;  // the rename (from 0) the server stops at
    bool sftp;
  };
  const Case cases[] = {
      {"FTP, the last file's rename", 3, 2, false},
      {"FTP, a rename with the next file's STOR behind it", 4, 1, false},
      {"SFTP, the last file's rename", 2, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto files = write_sources(dir.path(), c.files, 4000);
    auto cancel = std::make_shared<CancelFlag>();
    std::atomic<Clock::rep> asked{0};
    auto cancel_now = [&] {
      asked = Clock::now().time_since_epoch().count();
      cancel->request();
    };
    std::optional<ftp::test::FakeFtpServer> ftp_server;
    SendSettings settings;
    SendOptions options;
    options.cancel = cancel;
    std::set<std::string> unanswered;
    options.on_rename_unanswered = [&](const std::string& source) { unanswered.insert(source); };
    if (c.sftp) {
      settings = settings_for("sftp", stalling.port(), ftp::test::Sshd::kUser, ftp::test::Sshd::kPassword, "in");
      settings.known_hosts = &known_hosts;
      options.connector = [&](const SendSettings& s) -> Result<std::unique_ptr<Uploader>, ftp::ConnectFailure> {
        auto real = connect_uploader(s);
        if (!real) return std::move(real).error();
        return std::unique_ptr<Uploader>(std::make_unique<RenameHook>(
            std::move(real).value(), static_cast<int>(c.stall_at) + 1, [&] { cancel_now(); },
            [&] { stalling.stall(); }));
      };
    } else {
      ftp_server.emplace(ftp::test::FakeFtpScript{.dirs = {"/", "/up"},
                                                  .feat_reply = kFeatures,
                                                  .concurrent = true,
                                                  .stall_at_rnto = c.stall_at,
                                                  .on_stall = cancel_now});
      settings = settings_for("ftp", ftp_server->port(), "u", "p", "/up");
    }
    auto report = send(settings, files, std::move(options));
    const auto done = Clock::now().time_since_epoch().count();
    ASSERT_TRUE(report.ok()) << report.error().error.full();
    ASSERT_NE(asked.load(), 0);
    EXPECT_LT(Clock::duration(done - asked.load()), std::chrono::seconds(2));
    EXPECT_EQ(report->status, "cancelled");
    EXPECT_EQ(report->success_count, c.stall_at);
    EXPECT_EQ(report->failure_count, 0u);
    EXPECT_GE(report->cancelled_count, 1u);
    EXPECT_EQ(report->cancelled_count + report->not_attempted_count, c.files - c.stall_at);
    // Cancelled, whatever line below names what the held server may keep.
    const std::string held_error = report->outcomes[c.stall_at].error.value_or("");
    EXPECT_EQ(held_error.substr(0, held_error.find('\n')), kCancelled) << held_error;
    if (c.sftp) {
      EXPECT_EQ(unanswered, std::set<std::string>{files[c.stall_at]});
    } else {
      EXPECT_TRUE(unanswered.empty()) << "the new login told the rename was not done";
      const auto held = ftp_server->stored();
      EXPECT_TRUE(temporaries(held).empty());
      for (std::size_t i = 0; i < c.files; ++i)
        EXPECT_EQ(held.contains("/up/" + base_name(files[i])), i < c.stall_at) << i;
    }
  }
}

// Holds every upload until `open()` holds (at most 10 s), so that a
// connection's first file waits for a moment the test sets up.
class GatedUploader final : public ForwardingUploader {
 public:
  GatedUploader(std::unique_ptr<Uploader> real, std::function<bool()> open)
      : ForwardingUploader(std::move(real)), open_(std::move(open)) {}
  Result<std::uint64_t> upload_file(const std::string& n, const fs::path& p,
                                    const std::function<void(std::uint64_t)>& cb) override {
    wait();
    return real().upload_file(n, p, cb);
  }
  Result<std::uint64_t> upload_bytes(const std::string& n, std::span<const std::uint8_t> d,
                                     const std::function<void(std::uint64_t)>& cb) override {
    wait();
    return real().upload_bytes(n, d, cb);
  }
  Result<StoreAnswer> send_file(const std::string& n, const fs::path& p,
                                const std::function<void(std::uint64_t)>& cb) override {
    wait();
    return real().send_file(n, p, cb);
  }
  Result<StoreAnswer> send_bytes(const std::string& n, std::span<const std::uint8_t> d,
                                 const std::function<void(std::uint64_t)>& cb) override {
    wait();
    return real().send_bytes(n, d, cb);
  }
  std::function<Status()> send_rename(const std::string& from, const std::string& to) override {
    return real().send_rename(from, to);
  }

 private:
  void wait() {
    for (int i = 0; i < 1000 && !open_(); ++i) std::this_thread::sleep_for(milliseconds(10));
  }
  std::function<bool()> open_;
};

// The server stops answering while a connection of the send opens: the
// first one (nothing is sent), an extra one opened beside the first while
// the first uploads, or the new one after the server dropped the first
// mid-file. The cancel ends the whole send within 2 s as
// "cancelled", the connection that was opening among what ends.
TEST(SendCancel, ACancelWhileAConnectionOpensEndsTheSendWithinTwoSeconds) {
  std::signal(SIGPIPE, SIG_IGN);
  ftp::test::TempDir dir;
  const auto files = write_sources(dir.path(), 4, 4000);
  ftp::test::Sshd sshd;
  ASSERT_TRUE(sshd.ok());
  struct Case {
    const char* label;
    bool sftp;
    std::int64_t connections;
    bool arm_after_extra_login;  // else from the start
    std::size_t chunk;           // the client's chunk (from 1) that never reaches the server
    std::string opening;         // how the opening connection ended, when the send opened it
    bool drop_session = false;   // the server drops the first file's session; new ones are held
  };
  const Case cases[] = {
      {"SFTP, the second connection opening its channel", true, 2, true, 1, "cancelled: opening SFTP session"},
      {"SFTP, the first connection's key exchange", true, 1, false, 1, "cancelled: the SSH key exchange"},
      {"FTP, the first connection's answer to PASS", false, 1, false, 2, "cancelled: logging in"},
      {"FTP, the second connection's answer to TYPE I", false, 2, true, 1, "cancelled: logging in"},
      {"SFTP, the client's new login after a dropped session", true, 1, false, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ftp::test::FakeFtpServer ftp_server(
        ftp::test::FakeFtpScript{.dirs = {"/", "/up"}, .feat_reply = kFeatures, .concurrent = true});
    ftp::test::StallingRelay relay(c.sftp ? sshd.port() : ftp_server.port());
    ftp::MemoryKnownHosts known_hosts;
    SendSettings settings =
        c.sftp ? settings_for("sftp", relay.port(), ftp::test::Sshd::kUser, ftp::test::Sshd::kPassword, "in")
               : settings_for("ftp", relay.port(), "u", "p", "/up");
    settings.known_hosts = &known_hosts;
    settings.parallel_uploads = c.connections;
    // Far beyond the 2 s a cancel may take, whatever waits.
    settings.sftp_limits = {std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(10)};
    settings.ftp_timeouts = {std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(10),
                             std::chrono::seconds(10)};
    // The send keeps this hook for its extra connections only: the link
    // stalls once the first connection's first upload is about to go.
    std::atomic<bool> uploading{false};
    if (c.arm_after_extra_login) {
      settings.login_hooks.after = [&] {
        for (int i = 0; i < 1000 && !uploading; ++i) std::this_thread::sleep_for(milliseconds(10));
        relay.stall_at_client_chunk(c.chunk);
      };
    } else if (c.chunk > 0) {
      relay.stall_at_client_chunk(c.chunk);
    }
    auto cancel = std::make_shared<CancelFlag>();
    SendOptions options;
    options.cancel = cancel;
    std::mutex m;
    std::vector<std::string> failed_connects;
    options.connector = [&](const SendSettings& s) -> Result<std::unique_ptr<Uploader>, ftp::ConnectFailure> {
      auto real = connect_uploader(s);
      if (!real) {
        std::lock_guard lock(m);
        failed_connects.push_back(real.error().error.full());
        return std::move(real).error();
      }
      return std::unique_ptr<Uploader>(std::make_unique<GatedUploader>(std::move(real).value(), [&] {
        if (!uploading.exchange(true) && c.drop_session) {
          relay.stall_new_connections();
          sshd.kill_sessions();
        }
        return relay.stalled() || c.drop_session;
      }));
    };
    ftp::test::CancelOnStall canceller([&] { cancel->request(); }, [&] { return relay.stalled(); });
    auto report = send(settings, files, std::move(options));
    EXPECT_LT(canceller.took_after_cancel(), std::chrono::seconds(2));
    ASSERT_TRUE(report.ok()) << report.error().error.full();
    EXPECT_EQ(report->status, "cancelled");
    EXPECT_EQ(report->success_count, 0u);
    EXPECT_EQ(report->failure_count, 0u);
    EXPECT_EQ(report->cancelled_count + report->not_attempted_count, files.size());
    // The first connection uploads while an extra one opens, or its file waits for the new login.
    EXPECT_EQ(report->cancelled_count, c.arm_after_extra_login || c.drop_session ? 1u : 0u);
    EXPECT_EQ(failed_connects, c.opening.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opening});
    EXPECT_TRUE(relay.stalled()) << "no connection was opening";
  }
}

}  // namespace
}  // namespace tvl::features::delivery
