/*
 * Runs kill trials one after another and collects every broken rule as a line of text. A trial
 * spawns the child program on a new folder, waits for its "ready" line, then kills it or lets it
 * end, and only afterwards reads the acknowledgements left in the pipe. Restart then opens the
 * same data in this process and runs the recovery, and the trial compares the stored state with
 * what it expects. Failures are gathered in the shared figures, not thrown, so later trials still
 * run.
 */
#include "app/state_crash_trials.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include "app/interrupted_work.h"
#include "db/pool.h"
#include "exif/exiftool.h"
#include "features/metadata/ratings.h"
#include "support/build_paths.h"
#include "support/harness.h"
#include "write_fixtures.h"

namespace tvl::app::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 12;
// Differs from 1, the first rating the child sets, so a fixed trial can tell the saved rating from
// the old one in the files.
constexpr int kStaleRating = 3;  // what the files say before the trial

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

// Starts the program with its standard output on a pipe. Both pipe ends close on exec and only the
// dup2 copy stays open in the child. The parent closes its own write end, as otherwise read_rest
// would never see the end of the output.
Child spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when exec fails. _exit skips the exit handlers and buffers copied from the
    // parent.
    _exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Reads one byte at a time so that nothing after the newline is taken: the lines that follow
// belong to read_rest. Output that ends early gives a short or empty line, which the callers treat
// as a failed start.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Reads until each holder of the write end has gone, so it is called after finish. What the child
// wrote before its death is still in the pipe.
std::vector<std::string> read_rest(int fd) {
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  std::vector<std::string> lines;
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Ends the child (its whole group) after `delay_us`, or lets it end on its
// own when it stops at a fixed point; answers whether it was killed.
bool finish(Child& child, unsigned delay_us, bool kill) {
  // The negative pid addresses the process group, which the child creates before it prints
  // "ready".
  if (kill) {
    ::usleep(delay_us);
    ::kill(-child.pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  // ExifTool children of the group may outlive the wait by a moment.
  if (kill) ::kill(-child.pid, SIGKILL);
  // False when the child reached its own _exit first, even if a kill was sent, so such a trial is
  // not counted as a kill.
  return WIFSIGNALED(status);
}

// The program's start on the trial's data folder: the pool, the recovery of
// interrupted work and its owed mirrors written.
struct Restart {
  // The order matters: the commands need the managed pool, recovery finds the owed mirrors, and
  // draining the queue writes them before a trial reads the files. If the database can't be
  // opened, pool stays null and error says why.
  explicit Restart(const fs::path& data) {
    auto opened = db::open_pool(data / db::kDbFileName);
    if (!opened) {
      error = opened.error().full();
      return;
    }
    pool = std::move(opened).value();
    h.state().manage(pool);
    recover_interrupted_work(h.app(), *pool);
    commands::ratings::drain_xmp_queue();
  }
  tvl::test::CommandHarness h;
  std::shared_ptr<db::DbPool> pool;
  std::string error;
};

void ratings_trial(const fs::path& dir, const StateCrashConfig& config, unsigned delay, StateCrashFigures& fig) {
  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  std::vector<std::string> paths;
  for (int i = 0; i < kPhotos; ++i) {
    paths.push_back((photos / fmt::format("p{}.jpg", i)).string());
    exif::test::make_jpeg(paths.back(), 16, 12);
  }
  const auto exiftool = exif::exiftool::resolve_exiftool_path();
  // A non-empty result is taken as a failure. The trial stops there, because without the old
  // rating in the files the import would prove nothing.
  if (!commands::ratings::sync_ratings_to_xmp(exiftool, paths, kStaleRating).empty()) {
    fig.problems.push_back("the stale ratings could not be written");
    return;
  }
  // The order is the child's argument order: area, data folder, rounds, then the photos. Rounds 0
  // means it goes on until killed.
  std::vector<std::string> args = {tvl::test::build_path(TVL_STATE_CRASH_CHILD).string(), "ratings",
                                   (dir / "data").string(), config.fixed ? "1" : "0"};
  args.insert(args.end(), paths.begin(), paths.end());
  fs::create_directories(dir / "data");
  Child child = spawn(args);
  if (read_line(child.out) != "ready") {
    fig.problems.push_back("the child did not start");
    finish(child, 0, true);
    return;
  }
  if (finish(child, delay, !config.fixed)) ++fig.kills;
  // In a fixed trial the child held its XMP writer, so there is no late file write to wait for.
  if (!config.fixed) ::usleep(config.restart_us);
  // Stays 0 when the kill came before the first acknowledgement.
  int last = 0;
  for (const auto& line : read_rest(child.out)) {
    if (line.rfind("ack ", 0) == 0) {
      last = std::stoi(line.substr(4));
      ++fig.acknowledged;
    }
  }
  ::close(child.out);

  Restart start(dir / "data");
  if (!start.pool) {
    fig.problems.push_back("restart: " + start.error);
    return;
  }
  // The acknowledged rating, or the one whose batch was under way.
  const int next = last == 0 ? 1 : last % 5 + 1;
  // The kill can fall after a batch was stored but before its "ack" was printed, so two ratings
  // are allowed. After "ack 5" they are 5 and 1, as the child starts over; with no acknowledgement
  // they are 3, from the files, and 1.
  const int before = last == 0 ? kStaleRating : last;
  auto answer = start.h.invoke("ratings_import_from_xmp", {{"paths", paths}});
  if (!answer.ok) {
    fig.problems.push_back("import: " + answer.error());
    return;
  }
  std::map<std::string, int> got;
  for (const auto& r : answer.value) got[r["file_path"]] = r["rating"].get<int>();
  for (const auto& p : paths) {
    // A photo missing from the answer counts as 0, which no random trial accepts.
    const int r = got.contains(p) ? got[p] : 0;
    const bool fine = config.fixed ? r == last : (r == before || r == next);
    if (!fine) {
      fig.problems.push_back(fmt::format("{}: rating {} after acknowledged {} ({} acknowledged in all)",
                                         fs::path(p).filename().string(), r, last, fig.acknowledged));
    }
  }
}

void roster_trial(const fs::path& dir, const StateCrashConfig& config, unsigned delay, StateCrashFigures& fig) {
  fs::create_directories(dir / "data");
  // The child wants exactly these arguments for a roster, so the stop step is passed even when it
  // is 0.
  Child child = spawn({tvl::test::build_path(TVL_STATE_CRASH_CHILD).string(), "roster", (dir / "data").string(),
                       config.stop_step > 0 ? "1" : "0", std::to_string(config.stop_step)});
  if (read_line(child.out) != "ready") {
    fig.problems.push_back("the child did not start");
    finish(child, 0, true);
    return;
  }
  if (finish(child, delay, config.stop_step == 0)) ++fig.kills;
  for (const auto& line : read_rest(child.out)) {
    if (line.rfind("imported ", 0) == 0) ++fig.acknowledged;
  }
  ::close(child.out);

  Restart start(dir / "data");
  if (!start.pool) {
    fig.problems.push_back("restart: " + start.error);
    return;
  }
  // Read in two ways, through the command and straight from the table, so that a roster stored but
  // not listed shows up as a difference in the counts.
  auto listed = start.h.invoke("rosters_list");
  auto rows = start.pool->write([](db::Connection& c) {
    return c.query(
        "SELECT r.id, r.last_fetched_at IS NOT NULL, (SELECT COUNT(*) FROM roster_rows x WHERE x.roster_id = r.id), "
        "(SELECT COUNT(*) FROM roster_team_settings t WHERE t.roster_id = r.id) FROM rosters r");
  });
  if (!listed.ok || !rows) {
    fig.problems.push_back("reading the rosters failed");
    return;
  }
  if (listed.value.size() != rows->size()) {
    fig.problems.push_back(fmt::format("{} rosters stored, {} listed", rows->size(), listed.value.size()));
  }
  for (const auto& r : *rows) {
    // 24 and 12 have to match the rows and teams the child sends. An import cut after step 2 and
    // left in place would show 0 rows and 12 teams.
    if (r.int_at(1) != 1 || r.int_at(2) != 24 || r.int_at(3) != 12) {
      fig.problems.push_back(fmt::format("roster {}: imported {}, {} rows, {} teams", r.int_at(0).value_or(0),
                                         r.int_at(1).value_or(0), r.int_at(2).value_or(0), r.int_at(3).value_or(0)));
    }
  }
}

}  // namespace

StateCrashFigures run_state_crash_trials(const fs::path& folder, const StateCrashConfig& config) {
  StateCrashFigures fig;
  // The same seed gives the same series of delays, though where a kill lands still depends on the
  // machine's timing.
  std::mt19937 rng(config.seed);
  std::uniform_int_distribution<unsigned> delay(0, config.max_delay_us);
  for (int t = 0; t < config.trials; ++t) {
    const fs::path dir = folder / fmt::format("trial-{}", t);
    fs::create_directories(dir);
    const std::size_t before = fig.problems.size();
    if (config.area == "ratings") ratings_trial(dir, config, delay(rng), fig);
    if (config.area == "roster") roster_trial(dir, config, delay(rng), fig);
    // Only the problems added by this trial get its number; earlier ones already have theirs.
    for (std::size_t i = before; i < fig.problems.size(); ++i)
      fig.problems[i] = fmt::format("trial {}: {}", t, fig.problems[i]);
    ++fig.trials;
    std::error_code ec;
    // With the error code, a folder that can't be removed does not throw and end the run.
    fs::remove_all(dir, ec);
  }
  return fig;
}

}  // namespace tvl::app::test
