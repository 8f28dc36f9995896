// The send engine over a transport that answers renames by request id: the
// next file goes up while the last one's rename is on its way, and a file
// counts as sent only once that answer came. An in-memory server stands in
// for the real one, so that an answer can be held, refused or lost with its
// connection exactly where a case needs it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "features/delivery/send_engine.h"
#include "support/harness.h"

namespace tvl::features::delivery {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The files of one folder, and what happened to them, in order.
struct MemoryServer {
  std::mutex m;
  std::map<std::string, std::string> files;
  std::vector<std::string> log;
  // Renames over these final names are refused this many times.
  std::map<std::string, int> refuse_rename;
  // The connection ends right after the server did the rename to this name,
  // before its answer (and any other still to come) leaves.
  std::optional<std::string> drop_after_rename;
  // How long an upload takes until its last request is out, and how long
  // after that its size check answers; how long a rename's answer takes.
  milliseconds upload_time{0}, size_answer_after{0}, rename_answer_after{0};
  int connects = 0;

  void note(std::string what) {
    std::lock_guard lock(m);
    log.push_back(std::move(what));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(m);
    return log;
  }
  std::map<std::string, std::string> held() {
    std::lock_guard lock(m);
    return files;
  }
};

// One connection. Like the SFTP client, it answers by request id (an
// upload's end and a rename are answered later), and after a dropped
// connection the answers still to come are lost and the next request logs
// in again.
class MemoryUploader final : public Uploader {
 public:
  explicit MemoryUploader(MemoryServer& s) : s_(s) {}
  Status enter(const std::string&) override { return {}; }
  Result<std::uint64_t> upload_file(const std::string& name, const fs::path& path,
                                    const std::function<void(std::uint64_t)>& progress) override {
    auto answer = TRY(send_file(name, path, progress));
    return answer();
  }
  Result<std::uint64_t> upload_bytes(const std::string&, std::span<const std::uint8_t>,
                                     const std::function<void(std::uint64_t)>&) override {
    return Error("not used");
  }
  Result<StoreAnswer> send_file(const std::string& name, const fs::path& path,
                                const std::function<void(std::uint64_t)>& progress) override {
    log_in_again();
    s_.note("store " + name);
    std::this_thread::sleep_for(s_.upload_time);
    const std::string data = test::read_file(path);
    {
      std::lock_guard lock(s_.m);
      s_.files[name] = data;
    }
    if (progress) progress(data.size());
    const auto ready = Clock::now() + s_.size_answer_after;
    const int epoch = epoch_;
    return StoreAnswer([this, ready, epoch, name, size = data.size()]() -> Result<std::uint64_t> {
      std::this_thread::sleep_for(ready - Clock::now());
      if (epoch != epoch_) return Error("connection reset by peer");
      s_.note("checked " + name);
      return static_cast<std::uint64_t>(size);
    });
  }
  Status rename(const std::string& from, const std::string& to) override { return send_rename(from, to)(); }
  std::function<Status()> send_rename(const std::string& from, const std::string& to) override {
    log_in_again();
    const auto ready = Clock::now() + s_.rename_answer_after;
    const int epoch = epoch_;
    Status done = do_rename(from, to);
    return [this, ready, epoch, done, to] {
      std::this_thread::sleep_for(ready - Clock::now());
      if (epoch != epoch_) return Status(Error("connection reset by peer"));
      s_.note("answered " + to);
      return done;
    };
  }
  Status remove(const std::string& name) override {
    log_in_again();
    std::lock_guard lock(s_.m);
    s_.files.erase(name);
    return {};
  }
  bool last_failure_is_final() const override { return false; }
  void close() override {}
  bool folder_failure_is_final() const override { return true; }
  Result<std::optional<std::uint64_t>> size_of(const std::string& name) override {
    log_in_again();
    std::lock_guard lock(s_.m);
    auto it = s_.files.find(name);
    if (it == s_.files.end()) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(it->second.size());
  }
  Result<std::vector<std::string>> stale_temporaries(std::int64_t) override { return std::vector<std::string>{}; }
  void watch(const std::atomic<bool>*) override {}

 private:
  void log_in_again() {
    if (!dropped_) return;
    dropped_ = false;
    std::lock_guard lock(s_.m);
    ++s_.connects;
  }
  Status do_rename(const std::string& from, const std::string& to) {
    std::lock_guard lock(s_.m);
    if (auto it = s_.refuse_rename.find(to); it != s_.refuse_rename.end() && it->second > 0) {
      --it->second;
      s_.log.push_back("refused " + to);
      return Error("the server refused: permission denied");
    }
    auto it = s_.files.find(from);
    if (it == s_.files.end()) return Error("the server refused: no such file");
    s_.files[to] = std::move(it->second);
    s_.files.erase(from);
    s_.log.push_back("renamed " + to);
    if (s_.drop_after_rename == to) {
      s_.drop_after_rename.reset();
      dropped_ = true;
      ++epoch_;
    }
    return {};
  }
  MemoryServer& s_;
  bool dropped_ = false;
  int epoch_ = 0;
};

struct Sent {
  Result<SendReport, SendFailure> report;
  // The log of the server with each recorded outcome in its place.
  std::vector<std::string> events;
};

std::vector<std::string> write_sources(const fs::path& dir, std::size_t n) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path p = dir / ("src" + std::to_string(i) + ".bin");
    test::write_file(p, std::string(1000 + i, static_cast<char>('a' + i % 26)));
    paths.push_back(p.string());
  }
  return paths;
}

Sent send(MemoryServer& server, const std::vector<std::string>& files, bool numbered) {
  SendSettings settings;
  settings.transport = "sftp";
  settings.parallel_uploads = 1;
  settings.retry_backoff = {milliseconds(1), milliseconds(1)};
  SendOptions options;
  options.connector = [&](const SendSettings&) -> Result<std::unique_ptr<Uploader>, ftp::ConnectFailure> {
    {
      std::lock_guard lock(server.m);
      ++server.connects;
    }
    return std::unique_ptr<Uploader>(std::make_unique<MemoryUploader>(server));
  };
  options.on_file = [&](const FileOutcome& o) {
    server.note(std::string(o.ok ? "recorded " : "failed ") + o.remote_name.value_or(o.source_path));
  };
  if (numbered) {
    SeqNames names;
    names.start = 1;
    names.digits = {3};
    names.parts.assign(files.size(), {"game_", ""});
    options.seq_names = names;
  }
  auto report = run_ftp_send(settings, {}, {}, files, std::nullopt, std::nullopt, std::move(options));
  return Sent{std::move(report), server.events()};
}

std::ptrdiff_t at(const std::vector<std::string>& events, const std::string& event) {
  const auto it = std::find(events.begin(), events.end(), event);
  return it == events.end() ? -1 : it - events.begin();
}

std::ptrdiff_t first_starting(const std::vector<std::string>& events, const std::string& prefix) {
  const auto it =
      std::find_if(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(prefix); });
  return it == events.end() ? -1 : it - events.begin();
}

TEST(PipelinedSend, TheNextFileGoesUpWhileTheLastSizeCheckAndRenameAreAnsweredAndCountsOnlyOnceAnswered) {
  test::TempDir dir;
  const std::size_t n = 8;
  const auto files = write_sources(dir.path(), n);
  MemoryServer server;
  server.upload_time = milliseconds(50);
  server.size_answer_after = milliseconds(50);
  server.rename_answer_after = milliseconds(50);
  const auto started = Clock::now();
  const Sent sent = send(server, files, false);
  const auto took = Clock::now() - started;
  ASSERT_TRUE(sent.report.ok()) << sent.report.error().error.full();
  EXPECT_EQ(sent.report->status, "success");
  EXPECT_EQ(sent.report->success_count, n);
  // A file held until its size check answered (let alone its rename) takes
  // at least its upload and that answer: no such order can be this quick.
  EXPECT_LT(took, n * (server.upload_time + server.size_answer_after));
  const auto& e = sent.events;
  for (std::size_t k = 0; k < n; ++k) {
    const std::string name = "src" + std::to_string(k) + ".bin";
    const auto checked = first_starting(e, "checked ." + name + ".");
    const auto renamed = at(e, "renamed " + name);
    const auto answered = at(e, "answered " + name);
    ASSERT_GE(checked, 0) << name;
    EXPECT_GT(renamed, checked) << "the rename goes out only once the size check answered: " << name;
    EXPECT_GT(answered, renamed) << name;
    EXPECT_GT(at(e, "recorded " + name), answered) << "recorded only once its rename answered: " << name;
    if (k + 1 < n) {
      const std::string next = "src" + std::to_string(k + 1) + ".bin";
      const auto next_store = first_starting(e, "store ." + next + ".");
      ASSERT_GE(next_store, 0) << next;
      EXPECT_LT(next_store, checked) << next << " went up while the size check of " << name << " was out";
    }
  }
  const auto held = server.held();
  EXPECT_EQ(held.size(), n);
  for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(held.at("src" + std::to_string(k) + ".bin"), test::read_file(files[k]));
}

TEST(PipelinedSend, ARenameRefusedOrLostWithItsConnectionFailsOrRetriesThatFileAlone) {
  struct Case {
    const char* label;
    int refusals;          // of file 3's rename
    bool dropped;          // the connection ends after the server renamed file 3
    bool file_three_sent;  // in the end
    int connects;          // the first one and the retries' new ones
  };
  const Case cases[] = {
      {"refused once: tried again on a new connection", 1, false, true, 2},
      {"refused every time: file 3 fails, its number goes to the next file", 3, false, false, 3},
      {"done, but its answer lost with the connection: found done, delivered once", 0, true, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const std::size_t n = 6;
    const auto files = write_sources(dir.path(), n);
    MemoryServer server;
    // File 3's draft name is its final one; with numbers, it is the third number.
    server.refuse_rename["game_003.bin"] = c.refusals;
    if (c.dropped) server.drop_after_rename = "game_003.bin";
    const Sent sent = send(server, files, true);
    ASSERT_TRUE(sent.report.ok()) << sent.report.error().error.full();
    const auto& outcomes = sent.report->outcomes;
    ASSERT_EQ(outcomes.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
      if (k == 2 && !c.file_three_sent) {
        EXPECT_FALSE(outcomes[k].ok);
        EXPECT_NE(outcomes[k].error.value_or("").find("refused to rename"), std::string::npos)
            << outcomes[k].error.value_or("");
      } else {
        EXPECT_TRUE(outcomes[k].ok) << k << ": " << outcomes[k].error.value_or("");
      }
    }
    EXPECT_EQ(server.connects, c.connects);
    // Every delivered file once, under the numbers 1 to the count without a
    // gap, holding its own bytes; no temporary left.
    const auto held = server.held();
    std::set<std::string> expected_names;
    std::size_t delivered = 0;
    for (const auto& o : outcomes) {
      if (!o.ok) continue;
      ++delivered;
      ASSERT_TRUE(o.remote_name);
      ASSERT_TRUE(held.contains(*o.remote_name)) << *o.remote_name;
      EXPECT_EQ(held.at(*o.remote_name), test::read_file(o.source_path)) << *o.remote_name;
      expected_names.insert(*o.remote_name);
    }
    std::set<std::string> numbered;
    for (std::size_t k = 1; k <= delivered; ++k) numbered.insert(fmt::format("game_{:03}.bin", k));
    EXPECT_EQ(expected_names, numbered);
    EXPECT_EQ(held.size(), delivered);
    for (const auto& [name, data] : held) EXPECT_FALSE(is_temporary_name(name)) << name;
    // Each outcome was recorded after its file's last rename answer.
    for (const auto& o : outcomes) {
      if (!o.ok) continue;
      const auto recorded = at(sent.events, "recorded " + *o.remote_name);
      ASSERT_GE(recorded, 0) << *o.remote_name;
      const auto last_rename = std::find_if(sent.events.rbegin(), sent.events.rend(),
                                            [&](const std::string& s) { return s == "renamed " + *o.remote_name; });
      EXPECT_LT(sent.events.rend() - last_rename - 1, recorded) << *o.remote_name;
    }
  }
}

}  // namespace
}  // namespace tvl::features::delivery
