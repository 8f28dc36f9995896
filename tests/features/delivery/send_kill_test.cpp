// Kill trials of a send of 60 photos over FTP to vsftpd and over SFTP to
// sshd, numbered as the send dialog numbers them: a child sends and is killed (SIGKILL) at a
// random moment, some of them while a rename the server has done waits for
// its answer; then a start (the interrupted send closed) and the dialog's
// default re-send of what was not delivered. Afterwards every photo is on the
// server exactly once and no temporary is left. TVL_SEND_KILLS sets the
// number of kills of each kind (the long run).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <thread>

#include "db/pool.h"
#include "features/delivery/destination_check.h"
#include "features/delivery/job_commands.h"
#include "features/delivery/records.h"
#include "ftp/fixtures.h"
#include "support/build_paths.h"
#include "support/harness.h"
#include "support/secrets_fixture.h"

extern char** environ;

namespace tvl::features::delivery {
namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 60;

pid_t spawn_child(const fs::path& db, const fs::path& photos, const std::string& folder, int hold_ms,
                  const std::string& password) {
  const std::string program = test::build_path(TVL_SEND_KILL_CHILD).string();
  std::vector<std::string> args = {program, db.string(), photos.string(), folder, std::to_string(hold_ms), password};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child is killed, so its temporary folders (its secrets store) are
  // never removed by it: they go beside its database, which the test removes.
  std::vector<std::string> vars = {"TMPDIR=" + db.parent_path().string()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).substr(0, 7) != "TMPDIR=") vars.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class SendKillTrials : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    test::ensure_secrets();
    ASSERT_TRUE(server_.ok());
    // Each photo's bytes are its own, so a file on the server names its photo.
    std::mt19937 gen(7);
    photos_ = dir_.path() / "photos";
    fs::create_directories(photos_);
    for (int i = 0; i < kPhotos; ++i) {
      std::string bytes(12000 + static_cast<std::size_t>(i) * 97, '\0');
      for (auto& c : bytes) c = static_cast<char>(gen());
      const auto path = photos_ / fmt::format("DSC_{:04}.jpg", i);
      ftp::test::write_file(path, bytes);
      by_content_[bytes] = path.string();
      paths_.push_back(path.string());
    }
  }

  // A database with the destination, as the program left it.
  fs::path make_database(const std::string& label) {
    const auto db = dir_.path() / label / "tarnsvale-local.db";
    fs::create_directories(db.parent_path());
    auto pool = db::open_pool(db);
    EXPECT_TRUE(pool.ok());
    test::CommandHarness harness;
    harness.state().manage(pool.value());
    const auto made = harness.invoke("ftp_destinations_create", {{"input",
                                                                  {{"name", "Wire"},
                                                                   {"host", "127.0.0.1"},
                                                                   {"port", port_},
                                                                   {"username", user_},
                                                                   {"transport", transport_},
                                                                   {"remote_path", root_},
                                                                   {"parallel_uploads", 2}}}});
    EXPECT_TRUE(made.ok) << made.error();
    return db;
  }

  // The photos whose bytes are in the server's folder `name`.
  std::set<std::string> on_server(const std::string& name) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(files_ / name)) {
      if (e.path().filename().string().starts_with(".")) continue;
      auto it = by_content_.find(ftp::test::read_file(e.path()));
      if (it != by_content_.end()) out.insert(it->second);
    }
    return out;
  }

  // The next start and the dialog's default re-send: what was delivered is
  // skipped. With `start_check`, the start's check of unanswered renames
  // runs as the program starts it, and the dialog asks for the delivery
  // state at once; the user presses Send once that check has ended.
  // Afterwards the history's marks are the server's folder.
  void restart_and_resend(const fs::path& db, const std::string& name, const std::string& label,
                          bool start_check = false) {
    const std::string folder = root_ + "/" + name;
    auto pool = db::open_pool(db);
    ASSERT_TRUE(pool.ok());
    ASSERT_TRUE(pool.value()->write([](db::Connection& c) { return fail_interrupted_sends(c); }).ok());
    test::CommandHarness harness;
    harness.state().manage(pool.value());
    auto network = std::make_shared<DeliveryNetwork>();
    network->retry_backoff = std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50)};
    harness.state().manage(network);
    ASSERT_TRUE(harness.invoke("ftp_destinations_set_password", {{"id", 1}, {"password", password_}}).ok);
    std::jthread checking;
    if (start_check) {
      auto check = arm_rename_check(*pool.value());
      harness.state().manage(check);
      checking =
          std::jthread([check, p = pool.value()] { resolve_unanswered_renames(*p, DeliveryNetwork{}, check.get()); });
    }
    const auto state = harness.invoke("ftp_delivery_state", {{"paths", paths_}});
    ASSERT_TRUE(state.ok) << label << ": " << state.error();
    if (checking.joinable()) checking.join();
    std::vector<std::string> rest;
    for (const auto& p : paths_) {
      if (!state.value["sent"].contains(p)) rest.push_back(p);
    }
    struct History {
      SendKillTrials& t;
      test::CommandHarness& harness;
      const std::string& name;
      const std::string& label;
      ~History() {
        const auto marks = harness.invoke("ftp_delivery_state", {{"paths", t.paths_}});
        std::set<std::string> marked;
        for (const auto& [path, m] : marks.value["sent"].items()) marked.insert(path);
        EXPECT_EQ(marked, t.on_server(name)) << label << ": the history is the server's folder";
      }
    } history{*this, harness, name, label};
    if (rest.empty()) return;
    const auto start =
        harness.invoke("ftp_reserve_seq", {{"destinationId", 1}, {"remoteDirs", {folder}}, {"count", rest.size()}});
    ASSERT_TRUE(start.ok) << label << ": " << start.error();
    Json parts = Json::array();
    for (std::size_t i = 0; i < rest.size(); ++i) parts.push_back({"Lions_", ""});
    const auto sent =
        harness.invoke("ftp_send", {{"destinationId", 1},
                                    {"filePaths", rest},
                                    {"remoteDirs", std::vector<std::string>(rest.size(), folder)},
                                    {"seqNames", {{"start", start.value}, {"digits", {4}}, {"parts", parts}}}});
    ASSERT_TRUE(sent.ok) << label << ": " << sent.error();
    EXPECT_EQ(sent.value["status"], "success") << label << ": " << sent.value.dump();
  }

  void trial(const std::string& kind, int k, std::chrono::microseconds delay, int hold_ms) {
    const std::string label = kind + " #" + std::to_string(k);
    const std::string name = kind + std::to_string(k);
    const std::string folder = root_ + "/" + name;
    const auto db = make_database(name);
    const pid_t pid = spawn_child(db, photos_, folder, hold_ms, password_);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    if (WIFSIGNALED(wait_child(pid))) ++killed_;
    restart_and_resend(db, name, label);
    expect_each_photo_once(name, label);
  }

  void expect_each_photo_once(const std::string& name, const std::string& label) {
    std::map<std::string, int> copies;
    int temporaries = 0;
    for (const auto& e : fs::directory_iterator(files_ / name)) {
      const auto file = e.path().filename().string();
      if (file.starts_with(".")) {
        ++temporaries;
        continue;
      }
      auto it = by_content_.find(ftp::test::read_file(e.path()));
      EXPECT_NE(it, by_content_.end()) << label << ": partial or foreign file " << file;
      if (it != by_content_.end()) ++copies[it->second];
    }
    int twice = 0;
    for (const auto& p : paths_) {
      EXPECT_EQ(copies[p], 1) << label << ": copies of " << p;
      if (copies[p] > 1) ++twice;
    }
    EXPECT_EQ(temporaries, 0) << label << ": temporaries left";
    if (twice > 0 || temporaries > 0) ++torn_;
    ++trials_;
  }

  void TearDown() override {
    std::printf("send kill trials: %d trials, %d ended mid-send, %d torn\n", trials_, killed_, torn_);
  }

  // The killed send's record, as the history, its CSV report and the
  // delivery marks read it, against what reached the server.
  void expect_record_is(test::CommandHarness& harness, const std::set<std::string>& delivered,
                        const std::string& label) {
    const auto send = harness.invoke("ftp_sends_get", {{"id", 1}});
    ASSERT_TRUE(send.ok) << label << ": " << send.error();
    if (send.value.is_null()) {
      EXPECT_TRUE(delivered.empty()) << label << ": photos on the server without a send";
      return;
    }
    EXPECT_EQ(send.value["success_count"], delivered.size()) << label;
    EXPECT_EQ(send.value["failure_count"], kPhotos - delivered.size()) << label;
    std::set<std::string> recorded;
    auto outcomes = parse_outcome_rows(send.value["outcomes_json"].get<std::string>());
    ASSERT_TRUE(outcomes.ok()) << label;
    for (const auto& o : *outcomes) {
      if (!o.ok) continue;
      EXPECT_TRUE(recorded.insert(o.source_path).second) << label << ": twice in the record " << o.source_path;
    }
    EXPECT_EQ(recorded, delivered) << label << ": the history";
    const auto csv = dir_.path() / (label + ".csv");
    ASSERT_TRUE(harness.invoke("delivery_csv_export_for_send", {{"sendId", 1}, {"outputPath", csv}}).ok);
    const std::string text = ftp::test::read_file(csv);
    std::size_t ok_rows = 0;
    for (std::size_t at = text.find(",ok,"); at != std::string::npos; at = text.find(",ok,", at + 1)) ++ok_rows;
    EXPECT_EQ(ok_rows, delivered.size()) << label << ": the CSV report";
    const auto state = harness.invoke("ftp_delivery_state", {{"paths", paths_}});
    ASSERT_TRUE(state.ok) << label << ": " << state.error();
    std::set<std::string> marked;
    for (const auto& [path, marks] : state.value["sent"].items()) marked.insert(path);
    EXPECT_EQ(marked, delivered) << label << ": the Sent marks";
  }

  // How long a whole send takes, for the range of the kills.
  std::chrono::microseconds full_send(const std::string& label, int hold_ms) {
    const auto db = make_database(label);
    const auto t0 = std::chrono::steady_clock::now();
    const int status = wait_child(spawn_child(db, photos_, root_ + "/" + label, hold_ms, password_));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  }

  static std::size_t pending_renames(db::DbPool& pool) {
    auto rows = pool.write([](db::Connection& c) { return c.query("SELECT id FROM ftp_send_renames"); });
    return rows.ok() ? rows->size() : 0;
  }

  // A send into the folder `name` killed once `renames` of its renames are
  // on their way (each holds its answer `hold_ms`).
  void kill_while_renames_wait(const fs::path& db, db::DbPool& pool, const std::string& name, int hold_ms,
                               std::size_t renames) {
    const pid_t pid = spawn_child(db, photos_, root_ + "/" + name, hold_ms, password_);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pending_renames(pool) < renames && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGKILL);
    wait_child(pid);
  }

  static int kills() {
    const char* wanted = std::getenv("TVL_SEND_KILLS");
    return wanted ? std::max(1, std::atoi(wanted)) : 3;
  }

  // The children write the SFTP host key they trusted into the data folder:
  // this test's own, never the user's.
  test::ScopedHome home_;
  ftp::test::Vsftpd server_{ftp::test::Vsftpd::Mode::Plain};
  // The destination: where it is, how to log in, the folder sent to and
  // where the server keeps that folder's files.
  std::uint16_t port_ = server_.port();
  std::string transport_ = "ftp", user_ = "anonymous", password_ = "guest", root_ = "/upload";
  fs::path files_ = server_.upload_dir();
  test::TempDir dir_;
  fs::path photos_;
  std::vector<std::string> paths_;
  std::map<std::string, std::string> by_content_;
  int trials_ = 0, killed_ = 0, torn_ = 0;
};

TEST_F(SendKillTrials, AKillAtARandomMomentThenTheResendDeliversEveryPhotoOnce) {
  const auto full = full_send("timing", 0);
  std::mt19937 gen(11);
  std::uniform_int_distribution<long> delay(full.count() / 10, std::max<long>(full.count(), 1000));
  for (int k = 0; k < kills(); ++k) trial("random", k, std::chrono::microseconds(delay(gen)), 0);
}

TEST_F(SendKillTrials, AKillWhileARenameWaitsForItsAnswerThenTheResendDeliversEveryPhotoOnce) {
  // Every rename holds its answer 40 ms: most kills land in that window.
  constexpr int kHoldMs = 40;
  const auto full = full_send("held-timing", kHoldMs);
  std::mt19937 gen(13);
  std::uniform_int_distribution<long> delay(full.count() / 5, full.count() * 9 / 10);
  for (int k = 0; k < kills(); ++k) trial("held", k, std::chrono::microseconds(delay(gen)), kHoldMs);
}

// The same over SFTP, where each connection's next file goes up while the
// last one's size check and rename are still to answer.
class SftpSendKillTrials : public SendKillTrials {
 protected:
  void SetUp() override {
    SendKillTrials::SetUp();
    ASSERT_TRUE(sshd_.ok());
    port_ = sshd_.port();
    transport_ = "sftp";
    user_ = ftp::test::Sshd::kUser;
    password_ = ftp::test::Sshd::kPassword;
    root_ = sshd_.home().string();
    files_ = sshd_.home();
  }
  ftp::test::Sshd sshd_;
};

TEST_F(SftpSendKillTrials, AKillAtARandomMomentThenTheResendDeliversEveryPhotoOnce) {
  const auto full = full_send("timing", 0);
  std::mt19937 gen(17);
  std::uniform_int_distribution<long> delay(full.count() / 10, std::max<long>(full.count(), 1000));
  for (int k = 0; k < kills(); ++k) trial("random", k, std::chrono::microseconds(delay(gen)), 0);
}

// The start asks the server about the renames the killed send never heard
// back about: the delivery marks show every photo that is on the server
// before any re-send runs.
TEST_F(SendKillTrials, TheStartRecordsWhatTheServerSaysOfUnansweredRenames) {
  const auto db = make_database("start");
  auto pool = db::open_pool(db);
  ASSERT_TRUE(pool.ok());
  auto pending = [&] { return pending_renames(*pool.value()); };
  kill_while_renames_wait(db, *pool.value(), "start", 200, 1);
  ASSERT_TRUE(pool.value()->write([](db::Connection& c) { return fail_interrupted_sends(c); }).ok());
  test::CommandHarness harness;
  harness.state().manage(pool.value());
  ASSERT_TRUE(harness.invoke("ftp_destinations_set_password", {{"id", 1}, {"password", password_}}).ok);
  EXPECT_GE(pending(), 1U) << "the kill came while renames waited for their answers";
  resolve_unanswered_renames(*pool.value(), DeliveryNetwork{});
  EXPECT_EQ(pending(), 0U);

  // A temporary the kill left whole is no delivered photo; the next send sweeps it.
  const auto delivered = on_server("start");
  const auto state = harness.invoke("ftp_delivery_state", {{"paths", paths_}});
  ASSERT_TRUE(state.ok) << state.error();
  std::set<std::string> marked;
  for (const auto& [path, marks] : state.value["sent"].items()) marked.insert(path);
  EXPECT_EQ(marked, delivered);
  EXPECT_FALSE(delivered.empty());
  expect_record_is(harness, delivered, "held");
}

// Killed at a random moment with its outcomes still on their way to the
// database: the next start settles the send from what landed and asks the
// server about the renames it never heard back about; then its record, the
// CSV report and the marks all say what reached the server, nothing less.
TEST_F(SendKillTrials, AKilledSendsRecordAtTheNextStartIsWhatReachedTheServer) {
  const auto full = full_send("record-timing", 0);
  std::mt19937 gen(19);
  std::uniform_int_distribution<long> delay(full.count() / 10, std::max<long>(full.count() * 9 / 10, 1000));
  for (int k = 0; k < kills(); ++k) {
    const std::string name = "record" + std::to_string(k);
    const std::string label = "record #" + std::to_string(k);
    const auto db = make_database(name);
    const pid_t pid = spawn_child(db, photos_, root_ + "/" + name, 0, password_);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(gen)));
    ::kill(pid, SIGKILL);
    wait_child(pid);
    auto pool = db::open_pool(db);
    ASSERT_TRUE(pool.ok());
    ASSERT_TRUE(pool.value()->write([](db::Connection& c) { return fail_interrupted_sends(c); }).ok());
    test::CommandHarness harness;
    harness.state().manage(pool.value());
    ASSERT_TRUE(harness.invoke("ftp_destinations_set_password", {{"id", 1}, {"password", password_}}).ok);
    resolve_unanswered_renames(*pool.value(), DeliveryNetwork{});
    fs::create_directories(files_ / name);
    expect_record_is(harness, on_server(name), label);
  }
}

// The same server taking 2 s to log in (vsftpd counts that delay in whole
// seconds): the start's check is still logging in when the send dialog asks
// for the delivery state right after the restart. The state waits for the
// check, so the dialog's default re-send skips what the check found
// delivered: every photo once, and the history is the server's folder.
class SlowLoginSendKill : public SendKillTrials {
 protected:
  void SetUp() override {
    SendKillTrials::SetUp();
    ASSERT_TRUE(slow_.ok());
    port_ = slow_.port();
    files_ = slow_.upload_dir();
  }
  ftp::test::Vsftpd slow_{ftp::test::Vsftpd::Mode::Plain, "DNS:localhost,IP:127.0.0.1", "delay_successful_login=2\n"};
};

TEST_F(SlowLoginSendKill, TheStateAskedRightAfterTheRestartWaitsForTheStartsCheck) {
  const auto db = make_database("slow");
  auto pool = db::open_pool(db);
  ASSERT_TRUE(pool.ok());
  kill_while_renames_wait(db, *pool.value(), "slow", 300, 2);
  ASSERT_GE(pending_renames(*pool.value()), 1U) << "the kill came while renames waited for their answers";
  restart_and_resend(db, "slow", "slow login", true);
  expect_each_photo_once("slow", "slow login");
}

}  // namespace
}  // namespace tvl::features::delivery
