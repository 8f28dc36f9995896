/*
 * Checks the diagnostics report at two levels. The first tests run the real command on a temporary
 * home and database and read the answer as JSON, including a locked database and missing state.
 * The later ones hand text, scripts or engine hooks straight to the functions that fill single
 * fields, so log tails, distribution names, exiftool failures and engine states can be tried
 * without the matching installation. The command tests set up the home and its files first, then
 * the Report, and run the command last.
 */
#include "features/diagnostics/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "db/pool.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvl::Json;
using tvl::test::CommandHarness;
using tvl::test::ScopedHome;
using tvl::test::TempDir;

namespace {

// Creates missing parent folders, so callers can name nested paths directly. The stream is a
// temporary that closes at the end of the statement, so the content is on disk before the next
// step reads it.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Has to match the folder the command derives from the home; the native log is expected in a logs
// folder beside it.
fs::path cache_dir(const ScopedHome& home) { return home.home() / ".local/state/com.tarnsvale.local/browse-thumbs"; }

// A dispatcher with a database pool registered, ready to run the report. The constructor uses
// EXPECT because ASSERT returns from the function, which a constructor does not allow. db_dir is
// declared first so that it outlives the harness holding the pool.
struct Report {
  Report() {
    auto opened = tvl::db::open_pool(db_dir.path() / "tarnsvale-local.db");
    EXPECT_TRUE(opened.ok()) << opened.error().full();
    harness.state().manage(std::move(opened).value());
  }
  tvl::test::Answer run() { return harness.invoke("diagnostics_report"); }

  TempDir db_dir;
  CommandHarness harness;
};

TEST(Diagnostics, ReportsTheInstallationInOrder) {
  ScopedHome home;
  // Two plain files of 3 and 5 bytes give the expected count of 2 and total of 8. The file in the
  // subfolder and the symbolic link must add nothing to either.
  write_file(cache_dir(home) / "a.jpg", "abc");
  write_file(cache_dir(home) / "b.jpg", "12345");
  write_file(cache_dir(home) / "sub" / "inner.jpg", "not counted");
  fs::create_symlink(cache_dir(home) / "a.jpg", cache_dir(home) / "link.jpg");
  const auto log = home.home() / ".local/state/com.tarnsvale.local/logs/desktop.log";
  // The middle record comes from the face detector and has to be missing from the tail checked at
  // the end.
  write_file(log,
             "[t INFO  tarnsvale_local_lib] first\n[t INFO  tarnsvale_local_lib::face::local::detector] box\n"
             "[t WARN  tarnsvale_local_lib] second\n");

  Report report;
  auto answer = report.run();
  ASSERT_TRUE(answer.ok) << answer.error();
  const Json& r = answer.value;
  // Collected in the order of the answer and compared as a list, so a renamed, added or moved
  // field fails. The order is not alphabetical, so the JSON type has to keep the order of
  // insertion.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  const std::vector<std::string> expected_keys = {"app_version",
                                                  "build_profile",
                                                  "identifier",
                                                  "macos_version",
                                                  "arch",
                                                  "home",
                                                  "cache_dir",
                                                  "cache_exists",
                                                  "cache_count",
                                                  "cache_bytes",
                                                  "sample_thumb",
                                                  "exiftool_path",
                                                  "exiftool_exists",
                                                  "engine_available",
                                                  "engine_accelerated",
                                                  "engine_recognizer",
                                                  "engine_init_error",
                                                  "engine_selftest",
                                                  "engine_models",
                                                  "exiftool_ver",
                                                  "db_writable",
                                                  "db_error",
                                                  "subjects_count",
                                                  "categories_count",
                                                  "native_log_path",
                                                  "native_log_tail"};
  EXPECT_EQ(keys, expected_keys);

  EXPECT_EQ(r["identifier"], "com.tarnsvale.local");
  // The distribution of the machine the test runs on.
  EXPECT_EQ(r["macos_version"], tvl::commands::distribution_name(tvl::test::read_file("/etc/os-release")));
  // Guards the comparison above, which would also hold if both sides had fallen back to the
  // placeholder.
  EXPECT_NE(r["macos_version"], "(unknown)");
  EXPECT_EQ(r["home"], home.home().string());
  EXPECT_EQ(r["cache_dir"], cache_dir(home).string());
  EXPECT_EQ(r["cache_exists"], true);
  EXPECT_EQ(r["cache_count"], 2);
  EXPECT_EQ(r["cache_bytes"], 8);
  // The order in which a directory is read is not fixed, so either photo may be the sample; the
  // link and the nested file may not.
  const std::string sample = r["sample_thumb"].get<std::string>();
  EXPECT_TRUE(sample == (cache_dir(home) / "a.jpg").string() || sample == (cache_dir(home) / "b.jpg").string())
      << sample;
  // The exiftool fields are checked only where it is installed at this path, so the test also
  // passes on machines without it.
  if (fs::exists("/usr/bin/exiftool")) {
    EXPECT_EQ(r["exiftool_exists"], true);
    EXPECT_TRUE(r["exiftool_ver"].get<std::string>().starts_with("OK — v")) << r["exiftool_ver"];
  }
  // This program carries no face engine.
  EXPECT_EQ(r["engine_available"], false);
  EXPECT_EQ(r["engine_recognizer"], "(unavailable)");
  EXPECT_EQ(r["engine_init_error"], "the face engine is not part of this build");
  EXPECT_EQ(r["engine_selftest"], "(engine unavailable — see init error)");
  EXPECT_EQ(r["db_writable"], true);
  EXPECT_TRUE(r["db_error"].is_null());
  EXPECT_EQ(r["subjects_count"], 0);
  EXPECT_EQ(r["categories_count"], 0);
  EXPECT_EQ(r["native_log_path"], log.string());
  EXPECT_EQ(r["native_log_tail"],
            (Json{"[t INFO  tarnsvale_local_lib] first", "[t WARN  tarnsvale_local_lib] second"}));
}

// A missing cache folder is not an error: the command still succeeds, and cache_exists is the one
// field checked here that differs from an empty folder. No log was written either, so the tail is
// an empty array and not null.
TEST(Diagnostics, EmptyAndMissingCacheFolders) {
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "empty" : "missing");
    ScopedHome home;
    if (exists) fs::create_directories(cache_dir(home));
    Report report;
    auto answer = report.run();
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["cache_exists"], exists);
    EXPECT_EQ(answer.value["cache_count"], 0);
    EXPECT_EQ(answer.value["cache_bytes"], 0);
    EXPECT_TRUE(answer.value["sample_thumb"].is_null());
    EXPECT_EQ(answer.value["native_log_tail"], Json::array());
  }
}

TEST(Diagnostics, ALockedDatabaseIsReportedNotWritable) {
  ScopedHome home;
  Report report;
  auto other = tvl::db::Connection::open(report.db_dir.path() / "tarnsvale-local.db", tvl::db::OpenMode::ReadWrite);
  ASSERT_TRUE(other.ok());
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without changing anything. The report,
  // working on the same file through its own pool, can then read but not write.
  ASSERT_TRUE(other->exec_batch("BEGIN IMMEDIATE;").ok());
  auto answer = report.run();
  // The lock shows up in the db_ fields, not as a failed command: a report about a troubled
  // installation still has to arrive.
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["db_writable"], false);
  EXPECT_NE(answer.value["db_error"].get<std::string>().find("database is locked"), std::string::npos)
      << answer.value["db_error"];
  ASSERT_TRUE(other->exec_batch("ROLLBACK;").ok());
}

TEST(Diagnostics, Rejections) {
  {
    // A dispatcher without a pool: the command is refused before it runs, with a message that
    // names the missing state.
    CommandHarness no_pool;
    auto answer = no_pool.invoke("diagnostics_report");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(),
              "state not managed for field `pool` on command `diagnostics_report`. Register the state at start-up "
              "before calling this command.");
  }
  ScopedHome home;
  Report report;
  // Both variables have to go, since either one is enough to place the state folder:
  // XDG_STATE_HOME directly, HOME through its default below .local/state. The pool is already
  // registered, so the cache folder is what fails.
  unsetenv("HOME");
  unsetenv("XDG_STATE_HOME");
  auto answer = report.run();
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error().starts_with("cache dir: ")) << answer.error();
}

// At most 150 lines are kept, the newest ones: of 300 lines, 150 to 299 remain. In the detector
// case the filter has to run before the cut; cutting the 210 lines first would leave 150 detector
// records and, after filtering, nothing. Text that is not valid UTF-8 gives an empty tail, even
// for its readable lines.
TEST(Diagnostics, NativeLogTail) {
  // Builds n numbered lines, so the first and last entries of a tail show exactly where the cut
  // fell.
  auto lines = [](int n, const std::string& stem) {
    std::string out;
    for (int i = 0; i < n; ++i) out += stem + std::to_string(i) + "\n";
    return out;
  };
  struct Case {
    const char* label;
    std::string text;
    std::size_t size;
    std::string first;
    std::string last;
  };
  const Case cases[] = {
      {"short log", "a\r\nb\n", 2, "a", "b"},
      {"long log keeps the newest", lines(300, "line "), 150, "line 150", "line 299"},
      {"detector records are dropped before the cut",
       lines(10, "old ") + lines(100, "[x tvl::face::local::detector] ") +
           lines(100, "[x tvl::face::local::jersey_detector] "),
       10, "old 0", "old 9"},
      {"no final line feed", "a\nb", 2, "a", "b"},
      {"not UTF-8", "a\n\xff\xfe\n", 0, "", ""},
      {"empty", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto tail = tvl::commands::native_log_tail(c.text);
    ASSERT_EQ(tail.size(), c.size);
    // front and back on an empty list are undefined, so the empty cases end with the size check.
    if (!tail.empty()) {
      EXPECT_EQ(tail.front(), c.first);
      EXPECT_EQ(tail.back(), c.last);
    }
  }
}

// PRETTY_NAME wins if it has a value; an empty one counts as absent, as the Gentoo case shows.
// Then NAME is used, followed by VERSION if there is one: Alpine and 3.20 give Alpine 3.20. Quotes
// of either kind are removed, and inside double quotes a backslash before a quote or a dollar sign
// goes too.
TEST(Diagnostics, DistributionFromOsRelease) {
  struct Case {
    const char* label;
    const char* text;
    const char* expect;
  } cases[] = {
      {"pretty name in double quotes", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"single quotes", "PRETTY_NAME='Fedora Linux 40'\n", "Fedora Linux 40"},
      {"unquoted", "PRETTY_NAME=Arch\n", "Arch"},
      {"escapes inside double quotes", "PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"\n", "A \"quoted\" $name"},
      {"name and version without a pretty name", "# comment\nNAME=Alpine\nVERSION=\"3.20\"\n", "Alpine 3.20"},
      {"name only", "NAME=Gentoo\nPRETTY_NAME=\n", "Gentoo"},
      {"nothing usable", "ID=x\nnot an assignment\n", "(unknown)"},
      {"empty file", "", "(unknown)"},
  };
  for (const auto& c : cases) EXPECT_EQ(tvl::commands::distribution_name(c.text), c.expect) << c.label;
}

TEST(Diagnostics, ExiftoolVersionOutcomes) {
  TempDir dir;
  // Writes an executable shell script that plays exiftool and returns its path, so each outcome
  // can be forced without the real program.
  auto script = [&](const char* name, const std::string& body) {
    auto p = dir.path() / name;
    write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
  };
  struct Case {
    const char* label;
    // A Result, because the search for exiftool can itself fail; that error is passed through and
    // appears after NOT FOUND.
    tvl::Result<std::string> path;
    std::chrono::milliseconds limit;
    std::string expect;
  };
  // Output is trimmed, so ' 12.57' becomes v12.57, and a failure quotes what the script wrote to
  // stderr. The hanging script uses exec so that sleep replaces the shell: stopping that one
  // process is enough, and no child is left holding the output open. Its limit of 200 ms is far
  // below the 30 seconds it would sleep.
  const Case cases[] = {
      {"prints its version", script("ok", "echo ' 12.57'"), 5s, "OK — v12.57"},
      {"fails", script("fails", "echo 'boom' >&2; exit 3"), 5s, "EXEC FAILED (status 3): boom"},
      {"hangs", script("hangs", "exec sleep 30"), 200ms, "EXEC FAILED (status timed out after 200 ms): "},
      {"cannot start", (dir.path() / "missing").string(), 5s,
       "COULD NOT EXECUTE (missing, not executable or on a noexec mount?): No such file or directory (os error 2)"},
      {"not found", tvl::Error("exiftool binary not found"), 5s, "NOT FOUND: exiftool binary not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(tvl::commands::exiftool_version_text(c.path, c.limit), c.expect);
  }
}

}  // namespace

namespace {

// An engine that records what it analysed and fails on request.
class FakeEngine : public tvl::commands::ReportEngine {
 public:
  explicit FakeEngine(std::string recognizer, bool fail = false) : recognizer_(std::move(recognizer)), fail_(fail) {}
  std::string recognizer() const override { return recognizer_; }
  bool accelerated() const override { return true; }
  tvl::Status analyze_file(const std::string& path) override {
    // Recorded before the failure is decided, so a failed analysis counts as an attempt too.
    analysed.push_back(path);
    // The context is put in front of the message, giving "reading /cache/a.jpg: no such file" as
    // the self-test case expects.
    if (fail_) return tvl::Error("no such file").context("reading " + path);
    return {};
  }
  std::vector<std::string> analysed;

 private:
  std::string recognizer_;
  bool fail_;
};

TEST(Diagnostics, EngineFields) {
  using tvl::commands::add_engine_fields;
  using tvl::commands::EngineHooks;
  // Captured by reference in the first hook and checked again after the loop, so it has to live as
  // long as the test.
  FakeEngine running("arcface r100 (cpu)");
  // The first hook answers the engine that is already running, the second loads one. An engine
  // from the first is used as it is; if there is none, the second is tried.
  const EngineHooks started{[&] { return &running; }, nullptr};
  const EngineHooks on_demand{
      [] { return nullptr; },
      [] {
        return tvl::Result<std::unique_ptr<tvl::commands::ReportEngine>>(std::make_unique<FakeEngine>("loaded now"));
      }};
  // Here the first hook is an empty function instead of one that returns null. Both count as no
  // running engine, so the load is tried and its error, context first, becomes engine_init_error.
  const EngineHooks failing_load{nullptr, [] {
                                   return tvl::Result<std::unique_ptr<tvl::commands::ReportEngine>>(
                                       tvl::Error("models folder missing").context("loading recogniser"));
                                 }};
  const EngineHooks broken_engine{[] {
                                    // Static, because the hook returns a bare pointer that has to
                                    // stay valid after the lambda has ended.
                                    static FakeEngine broken("broken", true);
                                    return &broken;
                                  },
                                  nullptr};
  const std::optional<std::string> sample = "/cache/a.jpg";
  struct Case {
    const char* label;
    const EngineHooks* hooks;
    // Without a sample the engine is still reported as available, but the self-test is skipped and
    // says why.
    std::optional<std::string> sample;
    Json expected;
  };
  const Case cases[] = {
      {"running at start-up",
       &started,
       sample,
       {{"engine_available", true},
        {"engine_accelerated", true},
        {"engine_recognizer", "arcface r100 (cpu)"},
        {"engine_init_error", nullptr},
        {"engine_selftest", "ran OK (detect + embed pipeline executed)"}}},
      {"no sample image",
       &started,
       std::nullopt,
       {{"engine_available", true},
        {"engine_accelerated", true},
        {"engine_recognizer", "arcface r100 (cpu)"},
        {"engine_init_error", nullptr},
        {"engine_selftest", "(no sample image on disk — browse a folder first)"}}},
      {"loaded for the report",
       &on_demand,
       sample,
       {{"engine_available", true},
        {"engine_accelerated", true},
        {"engine_recognizer", "loaded now"},
        {"engine_init_error", "engine was not running at startup but inits on demand"},
        {"engine_selftest", "ran OK (detect + embed pipeline executed)"}}},
      {"load fails",
       &failing_load,
       sample,
       {{"engine_available", false},
        {"engine_accelerated", false},
        {"engine_recognizer", "(unavailable)"},
        {"engine_init_error", "loading recogniser: models folder missing"},
        {"engine_selftest", "(engine unavailable — see init error)"}}},
      {"self-test fails",
       &broken_engine,
       sample,
       {{"engine_available", true},
        {"engine_accelerated", true},
        {"engine_recognizer", "broken"},
        {"engine_init_error", nullptr},
        {"engine_selftest", "FAILED: reading /cache/a.jpg: no such file"}}},
  };
  for (const auto& c : cases) {
    tvl::commands::DiagnosticsReport report;
    add_engine_fields(report, c.hooks, c.sample);
    const Json written = to_json(report);
    Json got = Json::object();
    for (const auto& [key, value] : written.items()) {
      // Keeps the engine fields this function is tested for; engine_models is left out of the
      // comparison.
      if (key.starts_with("engine_") && key != "engine_models") got[key] = value;
    }
    // Comparing the dumped text makes the order of the fields count as well as their values, and a
    // failure prints both sides.
    EXPECT_EQ(got.dump(), c.expected.dump()) << c.label;
  }
  // Two cases use this engine but only one has a sample, so a single analysis proves that the
  // self-test did not run without an image.
  EXPECT_EQ(running.analysed, (std::vector<std::string>{"/cache/a.jpg"}));
}

}  // namespace
