// The team check through the real dispatcher, against the fake online
// service (tests/cloud/fake_service) with the fixture face models: linking
// picked teams, the roster apply with its references, local edits that
// survive, a new picture without a face, held leaves, concurrent checks,
// and the list and pause commands.
#include "features/cloud_teams/team_sync.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "cloud/fake_service.h"
#include "cloud/session.h"
#include "db/pool.h"
#include "face/engine_fixtures.h"
#include "face/local/local_engine.h"
#include "secrets/store.h"
#include "support/harness.h"
#include "support/secrets_fixture.h"

namespace tvl::features::cloud_teams {
namespace {

namespace fs = std::filesystem;
using face::local::loader::LocalEngine;

using test::ensure_secrets;

// A plain-text greyscale picture (the fake service serves text bodies): one
// bright square, which the fixture detector finds as a face, or none.
std::string headshot_pgm(bool face) {
  // The bright square is 80 by 80 pixels, because both upper bounds are exclusive: columns 100 to
  // 179 and rows 60 to 139 of a 320 by 240 picture. With face false no pixel passes the test and
  // the picture is black throughout.
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  std::ostringstream out;
  out << "P2\n" << kWidth << " " << kHeight << "\n255\n";
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool bright = face && x >= 100 && x < 180 && y >= 60 && y < 140;
      out << (bright ? "255 " : "0 ");
    }
    out << "\n";
  }
  return out.str();
}

// One roster entry as the online service sends it. The address and the jersey number are Json
// rather than strings so that a test can pass null, which is a different case from an empty text.
Json person(const std::string& id, const std::string& name, const Json& url, const Json& jersey = nullptr) {
  return {{"person_id", id},    {"name", name},        {"jersey_number", jersey}, {"position", nullptr},
          {"team_name", "U12"}, {"headshot_url", url}, {"is_indexed", nullptr}};
}

// Each test gets its own database, engine and fake service. The usual course is sign_in, then
// people() to set the online roster, then index_team() to link the team, and after that pairs of
// people() and sync_now() whose effect is read back with text().
class TeamSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_secrets();
    // Each test starts signed out. The concurrency test counts on this for its first call, and the
    // others sign in themselves.
    ASSERT_TRUE(::tvl::cloud::clear_session().ok());
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    // The commands and the helpers text() and exec() share this pool, so a test reads exactly what
    // a command has committed.
    harness_.state().manage(pool_);
    // The override lasts until SetUp returns, so it has to be made before the engine load that
    // follows and in the same scope.
    face::test::ScopedEnv env(face::local::loader::kFaceDetectorVar, std::nullopt);
    auto engine = LocalEngine::load(models_.config());
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    engine_ = *engine;
    LocalEngine::manage(harness_.state(), engine_);
    // people() later passes only team_people, while the tests still expect these pictures to be
    // served, so they rely on state() keeping the keys it is not given.
    service_.state(
        {{"team_categories",
          Json::array({{{"category_id", "cat-1"},
                        {"name", "Football &amp; Co"},
                        {"subcategories",
                         Json::array({{{"subcategory_id", "team-1"}, {"name", "U12"}, {"display_name", nullptr}}})}}})},
         {"files",
          {{"/headshots/face.pgm", headshot_pgm(true)},
           {"/headshots/blank.pgm", headshot_pgm(false)},
           {"/headshots/face2.pgm", headshot_pgm(true)}}}});
  }

  // The file must be one of the names listed under files in SetUp. The address itself matters as
  // well, since a changed address is what makes a check look at a picture again.
  std::string url(const std::string& file) { return service_.origin() + "/headshots/" + file; }
  // Replaces the whole roster of team-1. A person left out of the list has left the team as far as
  // the next check is concerned.
  void people(const Json& list) { service_.state({{"team_people", {{"team-1", list}}}}); }
  test::Answer call(const std::string& cmd, Json args = Json::object()) {
    return harness_.invoke(cmd, std::move(args));
  }
  // Links team-1 and returns the summary of the check that comes with it. The names go in with
  // their HTML entities, as the service delivers them, and are expected to be decoded on the way
  // to the database.
  Json index_team() {
    auto a = call("cloud_teams_index", {{"teams", Json::array({{{"cloud_category_id", "cat-1"},
                                                                {"cloud_category_name", "Football &amp; Co"},
                                                                {"cloud_subcategory_id", "team-1"},
                                                                {"cloud_name", "U12"},
                                                                {"cloud_display_name", nullptr}}})}});
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(a.ok) << a.error();
    return a.value;
  }
  // An age limit of 0 makes a team that was checked a moment ago due again. With the default limit
  // the check would pass it over and teams would be empty.
  Json sync_now() {
    auto a = call("cloud_teams_sync", {{"maxAgeMinutes", 0}});
    EXPECT_TRUE(a.ok) << a.error();
    return a.value;
  }
  std::string text(const std::string& sql) {
    return pool_->write([&](db::Connection& c) {
      auto row = c.query_row(sql);
      if (!row || !*row) return std::string("<none>");
      auto t = (*row)->text_at(0);
      if (t) return *t;
      auto i = (*row)->int_at(0);
      return i ? std::to_string(*i) : std::string("NULL");
    });
  }
  void exec(const std::string& sql) {
    pool_->write([&](db::Connection& c) { ASSERT_TRUE(c.execute(sql).ok()) << sql; });
  }

  // Members are destroyed in reverse order, so the service, the harness and the pool go before the
  // temporary folder that holds the database file. Keep dir_ above them.
  test::ScopedHome home_;
  test::TempDir dir_;
  face::test::ModelsDir models_{{"bright_tvl_face_det_v1.onnx=tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"}};
  std::shared_ptr<db::DbPool> pool_;
  std::shared_ptr<LocalEngine> engine_;
  test::CommandHarness harness_;
  ::tvl::cloud::test::FakeService service_;
};

TEST_F(TeamSync, IndexingAFakeTeamCreatesSubjectsWithReferences) {
  ::tvl::cloud::test::sign_in(service_);
  // Five entries make one subject. The first p-1 is added and its second entry changes nothing,
  // p-2 has no address, p-3 has a picture without a face, and the id with a space is refused
  // without being counted as failed.
  people(Json::array({person("p-1", "Ren&#233;e &amp; Co", url("face.pgm"), "7"),
                      person("p-1",
                             "Ren\xC3\xA9"
                             "e Again",
                             url("face.pgm")),
                      person("p-2", "No Picture", nullptr), person("p-3", "Faceless", url("blank.pgm")),
                      person("bad id", "Refused", url("face.pgm"))}));
  const Json summary = index_team();
  EXPECT_EQ(summary["account_name"], "Harbor Photo");
  ASSERT_EQ(summary["teams"].size(), 1u) << summary.dump();
  const Json& team = summary["teams"][0];
  EXPECT_EQ(team["team"], "U12");
  EXPECT_EQ(team["added"], 1) << team.dump();
  EXPECT_EQ(team["no_picture"], 1);
  EXPECT_EQ(team["no_face"], 1);
  EXPECT_EQ(team["failed"], 0);
  EXPECT_EQ(team["leaves_held"], false);
  EXPECT_EQ(summary["skipped"], nullptr);

  // The literal is split after \xA9 because a hex escape swallows any hex digits that follow it,
  // and the letter e is one.
  EXPECT_EQ(text("SELECT display_name || '|' || jersey_number FROM subjects WHERE external_id = 'p-1'"),
            "Ren\xC3\xA9"
            "e & Co|7");
  EXPECT_EQ(text("SELECT COUNT(*) FROM subjects"), "1");
  EXPECT_EQ(text("SELECT name FROM categories"), "Football & Co");
  EXPECT_EQ(text("SELECT COUNT(*) FROM face_embeddings fe JOIN cloud_people cp ON cp.embedding_id = fe.id "
                 "WHERE cp.cloud_person_id = 'p-1' AND length(fe.embedding) = 2048"),
            "1");
  // A SHA-256 digest is 32 bytes, which is 64 characters when written in hex.
  EXPECT_EQ(text("SELECT length(headshot_sha256) FROM cloud_people"), "64");
  // The skip list maps a person to the picture address that gave no face. Storing the address, not
  // just the person, is what lets a new picture be tried later.
  EXPECT_EQ(text("SELECT skip_json FROM cloud_teams"), "{\"p-3\":\"" + url("blank.pgm") + "\"}");
  EXPECT_NE(text("SELECT checked_at FROM cloud_teams"), "NULL");
  EXPECT_NE(text("SELECT pictures_checked_at FROM cloud_teams"), "NULL");

  std::vector<std::string> stages;
  Json last_progress;
  int synced = 0;
  // The events are read before the next check runs, since that one would add its own and the count
  // of one synced event would no longer hold.
  for (const auto& [name, payload] : harness_.app().events()) {
    if (name == "cloud-teams-progress") {
      last_progress = payload;
      // Progress payloads are objects while the check runs and null at its end, so only objects
      // have a stage to read.
      if (payload.is_object()) stages.push_back(payload["stage"].get<std::string>());
    }
    if (name == "cloud-teams-synced") ++synced;
  }
  EXPECT_EQ(last_progress, nullptr) << "the end of the check";
  EXPECT_EQ(synced, 1);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "checking");
  EXPECT_NE(std::find(stages.begin(), stages.end(), "downloading"), stages.end());
  EXPECT_NE(std::find(stages.begin(), stages.end(), "indexing"), stages.end());

  // The faceless picture is not tried again while its address stays.
  const auto before = service_.requests("GET", "/headshots/blank.pgm").size();
  (void)sync_now();
  EXPECT_EQ(service_.requests("GET", "/headshots/blank.pgm").size(), before);

  const Json list = call("cloud_teams_list").value;
  ASSERT_EQ(list["orgs"].size(), 1u);
  EXPECT_EQ(list["orgs"][0]["cloud_client_id"], "c-1");
  ASSERT_EQ(list["teams"].size(), 1u);
  EXPECT_EQ(list["teams"][0]["subject_count"], 1);
  EXPECT_EQ(list["teams"][0]["sync_enabled"], true);
  EXPECT_EQ(list["progress"], nullptr);
}

TEST_F(TeamSync, LocalEditsSurviveUntilTheOnlineValueChanges) {
  ::tvl::cloud::test::sign_in(service_);
  people(Json::array({person("p-1", "Ann Lee", url("face.pgm"), "7")}));
  (void)index_team();
  // The edit is made straight in subjects and leaves cloud_people alone. A check compares the
  // online value with the one remembered there, not with the subject, so an unchanged "Ann Lee"
  // and "7" must leave "Annie Lee" and "70" standing.
  exec("UPDATE subjects SET display_name = 'Annie Lee', jersey_number = '70' WHERE external_id = 'p-1'");
  Json team = sync_now()["teams"][0];
  EXPECT_EQ(team["updated"], 0) << team.dump();
  EXPECT_EQ(text("SELECT display_name || '|' || jersey_number FROM subjects"), "Annie Lee|70");

  // Both online values differ from the remembered ones now, so both local edits give way. A jersey
  // number that turns null online counts as a change too and clears the local 70.
  people(Json::array({person("p-1", "Ann Lee-Smith", url("face.pgm"), nullptr)}));
  team = sync_now()["teams"][0];
  EXPECT_EQ(team["updated"], 1) << team.dump();
  EXPECT_EQ(text("SELECT display_name || '|' || COALESCE(jersey_number, 'NULL') FROM subjects"), "Ann Lee-Smith|NULL");
  EXPECT_EQ(text("SELECT COALESCE(cloud_jersey, 'NULL') FROM cloud_people"), "NULL");
}

TEST_F(TeamSync, ANewPictureWithoutAFaceKeepsTheOldReference) {
  ::tvl::cloud::test::sign_in(service_);
  people(Json::array({person("p-1", "Ann Lee", url("face.pgm"))}));
  (void)index_team();
  // The id is kept to tell a retained reference from one that was deleted and made anew.
  const std::string old_ref = text("SELECT embedding_id FROM cloud_people");
  people(Json::array({person("p-1", "Ann Lee", url("blank.pgm"))}));
  Json team = sync_now()["teams"][0];
  EXPECT_EQ(team["no_face"], 1) << team.dump();
  EXPECT_EQ(team["new_pictures"], 0);
  EXPECT_EQ(team["notes"], Json::array({"Ann Lee: the new headshot has no usable face, kept the old one"}));
  EXPECT_EQ(text("SELECT embedding_id FROM cloud_people"), old_ref);
  // The stored address stays with the picture the reference was made from, not with the one that
  // was turned down.
  EXPECT_EQ(text("SELECT cloud_headshot_url FROM cloud_people"), url("face.pgm"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM face_embeddings WHERE id = " + old_ref), "1");

  // A picture with a face at a new address replaces the reference.
  people(Json::array({person("p-1", "Ann Lee", url("face2.pgm"))}));
  team = sync_now()["teams"][0];
  EXPECT_EQ(team["new_pictures"], 1) << team.dump();
  // The replaced embedding is deleted, not merely unlinked, so old references do not pile up or go
  // on matching.
  EXPECT_EQ(text("SELECT COUNT(*) FROM face_embeddings WHERE id = " + old_ref), "0");
  EXPECT_EQ(text("SELECT skip_json FROM cloud_teams"), "{}");
}

TEST_F(TeamSync, PeopleCountsDecideWhetherLeavesAreHeld) {
  ::tvl::cloud::test::sign_in(service_);
  people(Json::array({person("p-1", "Ann Lee", url("face.pgm"))}));
  (void)index_team();
  // Strangers without pictures: p-1 is missing from each of these lists, and no stranger becomes a
  // subject, so the queries below still find one row.
  auto others = [](std::size_t n) {
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(person("x" + std::to_string(i), "X", nullptr));
    return list;
  };
  struct Case {
    std::size_t count;
    bool held;
    int left;
  };
  // The order matters. An empty list and one of 2000 people are both taken as unreliable and hold
  // p-1 on the team, whereas 1999 people are believed and p-1 leaves. That case comes last because
  // a person can leave only once.
  for (const Case c : {Case{0, true, 0}, Case{2000, true, 0}, Case{1999, false, 1}}) {
    people(others(c.count));
    const Json team = sync_now()["teams"][0];
    EXPECT_EQ(team["leaves_held"], c.held) << c.count;
    EXPECT_EQ(team["left"], c.left) << c.count;
    // A held check leaves its reason on the team, and the next check that goes through clears it
    // again.
    EXPECT_EQ(text("SELECT COALESCE(last_error, 'NULL') FROM cloud_teams"),
              c.held ? "Cloud sent no people for this team (or more than Veverur asks for), so nobody was moved off it."
                     : "NULL")
        << c.count;
  }
  // Leaving takes the subject off the team but keeps the subject, which is what makes the rejoin
  // below possible.
  EXPECT_EQ(text("SELECT COALESCE(subcategory_id, 'NULL') FROM subjects"), "NULL");
  EXPECT_NE(text("SELECT left_team_at FROM cloud_people"), "NULL");

  // Back on the team: rejoined, not updated.
  people(Json::array({person("p-1", "Ann Lee", url("face.pgm"))}));
  const Json team = sync_now()["teams"][0];
  EXPECT_EQ(team["rejoined"], 1) << team.dump();
  EXPECT_EQ(team["updated"], 0);
  EXPECT_EQ(text("SELECT COALESCE(left_team_at, 'NULL') FROM cloud_people"), "NULL");
}

TEST_F(TeamSync, ConcurrentChecksBothReturnAndTheSignedOutCheckSkips) {
  // Being signed out is not an error: the command succeeds and gives the reason in skipped.
  auto signed_out = call("cloud_teams_sync");
  ASSERT_TRUE(signed_out.ok) << signed_out.error();
  EXPECT_EQ(signed_out.value["skipped"], "Not signed in to Tarnsvale Cloud.");
  EXPECT_EQ(signed_out.value["account_name"], nullptr);

  ::tvl::cloud::test::sign_in(service_);
  people(Json::array({person("p-1", "Ann Lee", url("face.pgm"))}));
  (void)index_team();
  // Each check reads the account slowly, so the two overlap.
  service_.script({{"method", "GET"},
                   {"path", "/api/auth/me"},
                   {"delay_ms", 400},
                   {"times", 2},
                   {"json",
                    {{"user",
                      {{"user_id", "u-1"},
                       {"client_id", "c-1"},
                       {"email", "pat@example.org"},
                       {"client", {{"client_name", "Harbor Photo"}}}}}}}});
  test::Answer first;
  test::Answer second;
  // Both checks pass an age limit of 0, otherwise the later one could find the team fresh and
  // report no teams. Each thread writes its own answer, and the answers are read only after both
  // joins.
  std::thread a([&] { first = call("cloud_teams_sync", {{"maxAgeMinutes", 0}}); });
  std::thread b([&] { second = call("cloud_teams_sync", {{"maxAgeMinutes", 0}}); });
  a.join();
  b.join();
  ASSERT_TRUE(first.ok) << first.error();
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(first.value["teams"].size(), 1u);
  EXPECT_EQ(second.value["teams"].size(), 1u);

  // The start-up task's check gives way to a running one and sends nothing.
  service_.script({{"method", "GET"},
                   {"path", "/api/auth/me"},
                   {"delay_ms", 1500},
                   {"json", {{"user", {{"user_id", "u-1"}, {"client_id", "c-1"}, {"email", "pat@example.org"}}}}}});
  // Counted before the thread starts, so that the loop below can tell when the new check's request
  // has arrived.
  const auto asked = service_.requests("GET", "/api/auth/me").size();
  test::Answer running;
  std::thread c([&] { running = call("cloud_teams_sync", {{"maxAgeMinutes", 0}}); });
  // Once the count moves, the running check is waiting out the 1500 ms reply, which is the time in
  // which the next call has to be refused.
  while (service_.requests("GET", "/api/auth/me").size() == asked)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto events = harness_.app().events().size();
  // Called directly to choose GiveUp, which fails at once instead of waiting for its turn.
  auto refused =
      run_guarded(harness_.app(), harness_.state(), TeamSyncInput{LinkedScope{}, kDefaultMaxAgeSecs, WaitMode::GiveUp});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "A Cloud check is already running.");
  // A refused check must not send progress, since a null payload from it would look like the end
  // of the one still running.
  EXPECT_EQ(harness_.app().events().size(), events);
  c.join();
  EXPECT_TRUE(running.ok) << running.error();

  // A fresh team is passed over by the default age limit.
  EXPECT_TRUE(call("cloud_teams_sync").value["teams"].empty());
}

TEST_F(TeamSync, CommandsRefuseBadInput) {
  EXPECT_EQ(call("cloud_teams_set_sync", {{"subcategoryId", 99}, {"enabled", false}}).error(),
            "That team isn't linked to Cloud.");
  EXPECT_EQ(call("cloud_teams_index", {{"teams", Json::array()}}).error(), "No teams picked.");
  // One id over the length limit, an empty one, and three with a character that is not allowed. A
  // hyphen is fine, as team-1 shows. This test never signs in, so the ids are checked before an
  // account is needed.
  for (const std::string& bad :
       {std::string(65, 'a'), std::string(), std::string("a b"), std::string("a.b"), std::string("a_b")}) {
    EXPECT_EQ(call("cloud_teams_index",
                   {{"teams", Json::array({{{"cloud_category_id", "c"}, {"cloud_subcategory_id", bad}}})}})
                  .error(),
              "Invalid team id")
        << bad;
  }
  EXPECT_NE(call("cloud_teams_index", {{"teams", Json::array({{{"cloud_category_id", "c"}}})}})
                .error()
                .find("missing field `cloud_subcategory_id`"),
            std::string::npos);
  // None of the refused calls left a link behind, and with nothing linked the lists are empty
  // arrays, not null.
  const Json empty = call("cloud_teams_list").value;
  EXPECT_EQ(empty, (Json{{"orgs", Json::array()}, {"teams", Json::array()}, {"progress", nullptr}}));
}

}  // namespace
}  // namespace tvl::features::cloud_teams
