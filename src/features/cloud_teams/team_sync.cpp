/*
 * Carries a team check from taking the permit to sending the closing events. run_guarded lets one
 * TeamSyncRun work at a time; run() settles the account, the pool, the teams and the face engine,
 * then sends the teams one after another through check_team. There a team is renamed, fetched,
 * planned, its pictures downloaded and the plan applied, with short separate database writes
 * between the requests. A failed fetch of one team's people stays in that team's result, while a
 * database error ends the run.
 */
#include "features/cloud_teams/team_sync.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "cloud/headshots.h"
#include "cloud/identity.h"
#include "cloud/session.h"
#include "contract/features/cloud_teams/records.h"
#include "db/pool.h"
#include "face/local/local_engine.h"
#include "features/cloud/commands.h"
#include "features/cloud_teams/headshots.h"
#include "features/cloud_teams/roster_apply.h"
#include "features/cloud_teams/roster_clean.h"
#include "features/cloud_teams/team_naming.h"
#include "platform/read_file.h"

namespace tvl::features::cloud_teams {
namespace {

using face::local::loader::LocalEngine;

// One permit; waiters are served in the order they arrived.
class FairPermit {
 public:
  // Takes the next ticket and sleeps until it is served. From a fresh state the first caller gets
  // ticket 0 while serving is 0 and goes straight on; a second gets 1 and waits until release()
  // raises serving to 1.
  void acquire() {
    const std::uint64_t ticket = tickets_.with_locked([](Tickets& t) { return t.next++; });
    tickets_.wait_then(
        turn_, [&](const Tickets& t) { return t.serving == ticket; }, [](Tickets&) {});
  }
  // Succeeds only when next equals serving, that is with neither a holder nor a waiter, so it
  // can't jump the queue. With one holder next is 1 and serving 0, and it refuses without drawing
  // a ticket.
  bool try_acquire() {
    return tickets_.with_locked([](Tickets& t) {
      if (t.next != t.serving) return false;
      ++t.next;
      return true;
    });
  }
  // Call once per permit obtained: with nobody waiting, an extra call pushes serving past next,
  // and a later acquire() would wait for a ticket already gone by. All waiters are woken because
  // each waits for its own number and a single wake-up could reach the wrong one.
  void release() {
    tickets_.with_locked([](Tickets& t) { ++t.serving; });
    turn_.notify_all();
  }

 private:
  struct Tickets {
    std::uint64_t next = 0;     // the next ticket to hand out
    std::uint64_t serving = 0;  // the ticket that holds the permit
  };
  Guarded<Tickets> tickets_;
  std::condition_variable turn_;
};

FairPermit& run_permit() {
  static FairPermit permit;
  return permit;
}

Guarded<std::optional<TeamSyncProgress>>& snapshot() {
  static Guarded<std::optional<TeamSyncProgress>> value;
  return value;
}

std::string team_label(const TeamLinkState& link) {
  if (link.cloud_display_name) return *link.cloud_display_name;
  if (link.cloud_name) return *link.cloud_name;
  return std::string(kDefaultTeamName);
}

// Two lowercase digits per byte, leading zero kept (0x0a gives "0a"), so 32 digest bytes make 64
// characters. The text is compared with stored hashes, so its format must stay the same.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// A present name trimmed and decoded (possibly empty); absent stays absent.
std::optional<std::string> online_name(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return decode_html_entities(unicode::trim_white_space(*v));
}

std::map<std::string, OnlineTeam> online_teams(const std::vector<features::cloud::RosterCategory>& categories) {
  std::map<std::string, OnlineTeam> out;
  for (const auto& c : categories) {
    for (const auto& s : c.subcategories) {
      out[s.subcategory_id] =
          OnlineTeam{c.category_id, online_name(c.name), online_name(s.name), online_name(s.display_name)};
    }
  }
  return out;
}

// run_guarded emits while it holds the permit and outside its try block, so an exception getting
// out of here would skip release() and leave later checks waiting.
void emit_event(AppHandle& app, EventName name, const Json& payload) {
  try {
    app.emit(name, payload);
  } catch (...) {
    // A failed emit is ignored: the check goes on.
  }
}

class TeamSyncRun {
 public:
  TeamSyncRun(AppHandle& app, const StateRegistry& state, const TeamSyncInput& input)
      : app_(app), state_(state), input_(input) {}

  Result<TeamSyncSummary> run();

 private:
  Result<std::vector<std::int64_t>> select_teams(const std::string& client_id);
  // The team's outcome, or none when it was passed over.
  Result<std::optional<TeamResult>> check_team(std::int64_t subcategory_id, std::uint64_t index, std::uint64_t total);
  Downloads download(const std::vector<std::pair<std::string, std::string>>& wanted, const TeamSyncProgress& base);

  AppHandle& app_;
  const StateRegistry& state_;
  const TeamSyncInput& input_;
  db::DbPool* pool_ = nullptr;
  TeamSyncSummary summary_;
  std::string account_name_;
  std::map<std::string, OnlineTeam> online_;
  std::unique_ptr<HeadshotEmbedder> embedder_;
};

Result<std::vector<std::int64_t>> TeamSyncRun::select_teams(const std::string& client_id) {
  if (const auto* index = std::get_if<IndexScope>(&input_.scope)) {
    if (index->teams.empty()) return Error(std::string(kNoTeamsPickedText));
    // The organization and the picked teams are linked in one transaction: an error on the third
    // of three picks returns before the commit and leaves organization_id unset.
    return pool_->write([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
      auto tx = TRY(c.begin(db::TxMode::Deferred));
      const std::int64_t org = TRY(upsert_account_organization(c, client_id, account_name_));
      std::vector<std::int64_t> ids;
      for (const auto& ref : index->teams) ids.push_back(TRY(link_team(c, org, ref)));
      TRY(tx.commit());
      summary_.organization_id = org;
      return ids;
    });
  }
  const auto& linked = std::get<LinkedScope>(input_.scope);
  // Only an organization already on record gets the upsert, so a check of linked teams doesn't
  // create one for an account that has none here.
  const auto org = TRY(pool_->write([&](db::Connection& c) -> Result<std::optional<std::int64_t>> {
    auto found = TRY(find_account_organization(c, client_id));
    if (found) TRY(upsert_account_organization(c, client_id, account_name_));
    return found;
  }));
  if (!org) {
    summary_.skipped = std::string(kNoOrgText);
    return std::vector<std::int64_t>{};
  }
  summary_.organization_id = *org;
  const auto teams = TRY(list_linked_teams(*pool_, *org));
  return pick_teams_to_check(teams, linked.subcategory_ids);
}

Result<TeamSyncSummary> TeamSyncRun::run() {
  if (!::tvl::cloud::load_session()) {
    summary_.skipped = std::string(kSignedOutText);
    return summary_;
  }
  auto me = ::tvl::cloud::fetch_auth_me();
  if (!me) return std::move(me).error().context("checking the Cloud account");
  account_name_ = me->client_name.value_or(std::string(kDefaultAccountName));
  summary_.account_name = account_name_;
  pool_ = db::DbPool::state(state_);
  if (pool_ == nullptr) return Error("the database is not open");

  const auto selected = TRY(select_teams(me->client_id));
  // Comes before the engine is asked for, so a check with no teams to handle succeeds even where
  // the face models aren't loaded.
  if (selected.empty()) return summary_;

  LocalEngine* engine = LocalEngine::state(state_);
  if (engine == nullptr) return Error(std::string(kNoEngineText));
  embedder_ = std::make_unique<EngineEmbedder>(*engine);

  auto categories = features::cloud::fetch_roster_categories();
  if (categories) {
    online_ = online_teams(*categories);
  } else {
    logging::warn(kLogTarget, "cloud sync: team list unavailable ({}); names unchanged this time",
                  categories.error().full());
  }

  for (std::size_t i = 0; i < selected.size(); ++i) {
    auto outcome = TRY(check_team(selected[i], i + 1, selected.size()));
    if (outcome) summary_.teams.push_back(std::move(*outcome));
  }
  return summary_;
}

// Fetches the pictures one at a time, so progress moves with each and a failure stays with its
// person. For three pictures the reported done runs 0, 1, 2 in the loop and 3 after it.
Downloads TeamSyncRun::download(const std::vector<std::pair<std::string, std::string>>& wanted,
                                const TeamSyncProgress& base) {
  Downloads out;
  auto report = [&](std::uint64_t done) {
    TeamSyncProgress p = base;
    p.stage = "downloading";
    p.done = done;
    p.count = wanted.size();
    emit_progress(app_, p);
  };
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    report(i);
    const auto& [person_id, url] = wanted[i];
    DownloadedPicture picture;
    auto rows = ::tvl::cloud::transfer::download_headshots(app_, {{person_id, url}});
    if (!rows) {
      picture.error = rows.error().full();
    } else if (rows->empty()) {
      picture.error = "download failed";
    } else if (!rows->front().file_path) {
      picture.error = rows->front().error.value_or("download failed");
    } else {
      const std::string& path = *rows->front().file_path;
      auto bytes = platform::read_whole_file(path);
      if (!bytes) {
        picture.error = fmt::format("reading {}: {}", path, bytes.error().text());
      } else {
        picture.path = path;
        picture.sha256 = sha256_hex(*bytes);
      }
    }
    out.insert_or_assign(person_id, std::move(picture));
  }
  if (!wanted.empty()) report(wanted.size());
  return out;
}

Result<std::optional<TeamResult>> TeamSyncRun::check_team(std::int64_t subcategory_id, std::uint64_t index,
                                                          std::uint64_t total) {
  using Passed = std::optional<TeamResult>;
  // Read afresh because the teams were selected before the earlier ones were checked, and the link
  // may have gone since; such a team is passed over, not reported as failed.
  auto link = TRY(pool_->write([&](db::Connection& c) { return load_team_link(c, subcategory_id); }));
  if (!link) return Passed{};
  // Picked teams are checked however recent their last check. For linked ones with a limit of
  // 3300, a check 3000 seconds ago passes the team over and one 3300 seconds ago doesn't; with no
  // known age the team is checked.
  if (input_.max_age_secs > 0 && std::holds_alternative<LinkedScope>(input_.scope)) {
    const auto age = TRY(pool_->write([&](db::Connection& c) { return seconds_since(c, link->checked_at); }));
    if (age && *age < input_.max_age_secs) return Passed{};
  }
  if (auto online = online_.find(link->cloud_subcategory_id); online != online_.end()) {
    auto renamed = pool_->write([&](db::Connection& c) { return apply_online_names(c, *link, online->second); });
    if (!renamed) {
      logging::warn(kLogTarget, "cloud sync: rename for team {} failed: {}", subcategory_id, renamed.error().full());
    }
    // The rename may have stored new names, and the label below is built from this copy, so the
    // link is loaded again.
    link = TRY(pool_->write([&](db::Connection& c) { return load_team_link(c, subcategory_id); }));
    if (!link) return Passed{};
  }
  const std::string label = team_label(*link);
  const TeamSyncProgress base{
      link->organization_id, subcategory_id, link->cloud_subcategory_id, label, index, total, "checking", 0, 0};
  emit_progress(app_, base);

  auto people = features::cloud::fetch_roster_people(link->cloud_subcategory_id, std::nullopt, std::nullopt,
                                                     static_cast<std::uint32_t>(kMaxTeamPeople));
  if (!people) {
    const std::string text = fmt::format("Couldn't check this team in {}: {}", account_name_, people.error().message());
    // The message is stored with the team as well as returned, so it outlasts this run. The
    // failure goes back as a value, which lets the remaining teams have their turn.
    TRY(pool_->write([&](db::Connection& c) {
      return c.execute("UPDATE cloud_teams SET last_error = ?1 WHERE subcategory_id = ?2", {text, subcategory_id});
    }));
    TeamResult failed;
    failed.subcategory_id = subcategory_id;
    failed.team = label;
    failed.error = text;
    return Passed{std::move(failed)};
  }
  std::vector<CleanPerson> cleaned;
  for (const auto& p : *people) {
    if (auto c = clean_cloud_person(p)) cleaned.push_back(std::move(*c));
  }
  const auto stored = TRY(pool_->write([&](db::Connection& c) { return linked_people(c, link->organization_id); }));
  TeamRosterPlan plan = plan_team(cleaned, people->size(), stored, *link);

  const auto picture_age =
      TRY(pool_->write([&](db::Connection& c) { return seconds_since(c, link->pictures_checked_at); }));
  // Due from 604800 seconds (seven days) on, and also when a time is stored but gives no age. With
  // no time stored it is false, and new people's pictures are still fetched through
  // PlanAction::New.
  const bool weekly = link->pictures_checked_at && (!picture_age || *picture_age >= kPictureRecheckSecs);

  std::vector<std::pair<std::string, std::string>> wanted;
  for (const auto& p : plan.people) {
    if (!p.person.headshot_url) continue;
    // Outside the weekly round only new people and changed pictures are fetched; the weekly round
    // takes every headshot that has a URL, to find changes the plan didn't notice.
    if (p.action == PlanAction::New || p.picture_changed || weekly) {
      wanted.emplace_back(p.person.person_id, *p.person.headshot_url);
    }
  }
  const Downloads downloads = download(wanted, base);

  std::map<std::int64_t, std::string> digests;
  if (weekly) {
    for (auto& p : plan.people) {
      if (p.action != PlanAction::Existing || p.picture_changed) continue;
      const auto got = downloads.find(p.person.person_id);
      if (got == downloads.end() || got->second.error) continue;
      // An Existing person must have an entry in stored: at() throws otherwise, and run_guarded
      // turns that into an error.
      const auto& s = stored.at(p.person.person_id);
      // With no hash on record there is nothing to compare, so the new hash is handed over in
      // digests and the picture doesn't count as changed. A different hash marks it changed, which
      // must happen before the plan goes into apply_input.
      if (!s.headshot_sha256) {
        digests[p.subject_id] = got->second.sha256;
      } else if (*s.headshot_sha256 != got->second.sha256) {
        p.picture_changed = true;
      }
    }
  }

  const ApplyProgress indexing = [this, &base](std::uint64_t done, std::uint64_t count) {
    TeamSyncProgress p = base;
    p.stage = "indexing";
    p.done = done;
    p.count = count;
    emit_progress(app_, p);
  };
  const ApplyInput apply_input{*link, label, plan, downloads, digests, weekly || !link->pictures_checked_at};
  TeamResult result =
      TRY(apply_team_sync(*pool_, apply_input, *embedder_, finish_subject_picture(state_, *pool_), indexing));
  if (result.added + result.updated + result.new_pictures + result.left + result.rejoined + result.failed > 0) {
    logging::info(kLogTarget, "cloud sync: {}: +{} updated {} pictures {} left {} back {} no-face {} failed {}{}",
                  label, result.added, result.updated, result.new_pictures, result.left, result.rejoined,
                  result.no_face, result.failed,
                  result.notes.empty() ? std::string() : " (first: " + result.notes.front() + ")");
  }
  return Passed{std::move(result)};
}

}  // namespace

void emit_progress(AppHandle& app, const std::optional<TeamSyncProgress>& progress) {
  // Stored before the event goes out, so a listener that answers the event by calling
  // progress_snapshot() doesn't get an older record.
  snapshot().with_locked([&](std::optional<TeamSyncProgress>& v) { v = progress; });
  emit_event(app, contract::events::kCloudTeamsProgress, progress ? to_json(*progress) : Json(nullptr));
}

std::optional<TeamSyncProgress> progress_snapshot() {
  return snapshot().with_locked([](const std::optional<TeamSyncProgress>& v) { return v; });
}

Result<TeamSyncSummary> run_guarded(AppHandle& app, const StateRegistry& state, const TeamSyncInput& input) {
  FairPermit& permit = run_permit();
  if (input.wait == WaitMode::Wait) {
    permit.acquire();
  } else if (!permit.try_acquire()) {
    return Error(std::string(kBusyText));
  }
  Result<TeamSyncSummary> result = Error("the team check did not run");
  try {
    result = TeamSyncRun(app, state, input).run();
  } catch (const std::exception& e) {
    result = Error(std::string("team check: ") + e.what());
  }
  // The permit must still be held here: if the next check could start first, this null would wipe
  // out the progress it had just published.
  emit_progress(app, std::nullopt);
  if (result) emit_event(app, contract::events::kCloudTeamsSynced, to_json(*result));
  permit.release();
  return result;
}

void hourly_attempt(AppHandle& app, const StateRegistry& state) {
  auto* pool = db::DbPool::state(state);
  if (pool == nullptr) return;
  auto orgs = pool->write([](db::Connection& c) { return linked_orgs(c); });
  if (!orgs || orgs->empty()) return;
  if (!::tvl::cloud::load_session()) return;
  // An empty LinkedScope sets no limit on the team ids. The 3300 seconds are 300 short of an hour,
  // so a team checked by the previous pass is normally due again, while one checked a few minutes
  // ago is passed over.
  auto run = run_guarded(app, state, TeamSyncInput{LinkedScope{}, kDefaultMaxAgeSecs, WaitMode::GiveUp});
  if (!run) logging::warn(kLogTarget, "cloud sync (hourly): {}", run.error().full());
}

}  // namespace tvl::features::cloud_teams
