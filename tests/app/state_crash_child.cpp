// Child of the kill tests of saved state, ended by an injected _exit at a
// fixed point or by its parent's SIGKILL at a random moment. It drives the
// real commands on the database in <data dir> and prints a line on standard
// output for every step the program acknowledged:
//   ratings <data dir> <rounds> <photo>...: sets ratings 1..5 in turn on all
//     photos, printing "ack <rating>" after each answer; with rounds 1 the
//     XMP writer is held first and the child ends right after the answer,
//     before any mirror is written.
//   roster <data dir> <rounds> <stop step>: imports rosters the way the
//     import wizard does (create, team settings, rows, code sets, mark
//     imported), printing "imported <id>" after the last step; <stop step>
//     (1..4) ends the child after that step of the first import, 0 never.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/pool.h"
#include "features/metadata/ratings.h"
#include "support/harness.h"

namespace {

using tvl::Json;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& what, const tvl::test::Answer& a) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), a.error().c_str());
  _exit(3);
}

int ratings(tvl::test::CommandHarness& h, long rounds, const std::vector<std::string>& photos) {
  if (rounds == 1) {
    // The mirror never starts: the kill falls between answer and mirror.
    tvl::commands::ratings::enqueue_xmp_write([] { ::pause(); });
  }
  for (long i = 0; rounds == 0 || i < rounds; ++i) {
    const int rating = static_cast<int>(i % 5) + 1;
    auto a = h.invoke("ratings_set_rating_batch", {{"paths", photos}, {"rating", rating}});
    if (!a.ok) fail("ratings_set_rating_batch", a);
    say("ack " + std::to_string(rating));
  }
  _exit(0);
}

Json team_settings() {
  Json out = Json::array();
  for (int t = 0; t < 12; ++t) {
    out.push_back({{"team_name", "Team " + std::to_string(t)},
                   {"prefix", "t" + std::to_string(t)},
                   {"suffix", ""},
                   {"sort_index", t}});
  }
  return out;
}

Json roster_rows() {
  Json out = Json::array();
  for (int r = 0; r < 24; ++r) {
    out.push_back({{"shortcode", "t" + std::to_string(r % 12) + "p" + std::to_string(r)},
                   {"full_name", "Player " + std::to_string(r)},
                   {"team", "Team " + std::to_string(r % 12)},
                   {"prefix", ""},
                   {"suffix", ""},
                   {"sort_index", r}});
  }
  return out;
}

int roster(tvl::test::CommandHarness& h, long rounds, int stop_step) {
  const Json teams = team_settings(), rows = roster_rows();
  for (long i = 0; rounds == 0 || i < rounds; ++i) {
    auto stop = [&](int step) {
      if (i == 0 && step == stop_step) _exit(0);
    };
    auto created = h.invoke("rosters_create", {{"input",
                                                {{"name", "Import " + std::to_string(i)},
                                                 {"teams_json", "[]"},
                                                 {"source_kind", "xlsx"},
                                                 {"source_file", "/shoots/league.xlsx"},
                                                 {"auto_update", false}}}});
    if (!created.ok) fail("rosters_create", created);
    const std::int64_t id = created.value.get<std::int64_t>();
    stop(1);
    auto settings = h.invoke("roster_team_settings_replace", {{"rosterId", id}, {"settings", teams}});
    if (!settings.ok) fail("roster_team_settings_replace", settings);
    stop(2);
    auto replaced = h.invoke("roster_rows_replace", {{"rosterId", id}, {"rows", rows}, {"origin", "import"}});
    if (!replaced.ok) fail("roster_rows_replace", replaced);
    stop(3);
    auto sets =
        h.invoke("roster_code_set_assignments_replace_for_roster", {{"rosterId", id}, {"setIds", Json::array()}});
    if (!sets.ok) fail("roster_code_set_assignments_replace_for_roster", sets);
    stop(4);
    auto marked = h.invoke("rosters_mark_imported", {{"id", id}});
    if (!marked.ok) fail("rosters_mark_imported", marked);
    say("imported " + std::to_string(id));
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string area = argv[1];
  // Its own process group: the parent's kill takes the ExifTool children
  // too, as a power cut would.
  ::setpgid(0, 0);
  auto pool = tvl::db::open_pool(std::string(argv[2]) + "/tarnsvale-local.db");
  if (!pool) {
    std::fprintf(stderr, "%s\n", pool.error().full().c_str());
    return 3;
  }
  tvl::test::CommandHarness h;
  h.state().manage(std::move(pool).value());
  const long rounds = std::atol(argv[3]);
  say("ready");
  if (area == "ratings") return ratings(h, rounds, std::vector<std::string>(argv + 4, argv + argc));
  if (area == "roster" && argc == 5) return roster(h, rounds, std::atoi(argv[4]));
  return 2;
}
