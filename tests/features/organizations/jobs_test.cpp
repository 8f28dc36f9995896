// Jobs, their carry-over from earlier jobs on a folder, assignments, kit
// colours and thresholds through the real dispatcher on a real database.
#include <gtest/gtest.h>

#include "db/db_test_util.h"
#include "db/settings.h"
#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

using Names = std::vector<Json>;

// Drives the job, assignment and kit colour commands by name through the dispatcher and checks
// their answers, their error texts and the rows they leave. Each test builds its own
// organizations, jobs and subjects with the fixture's helpers, where ok() returns a command's
// answer and fails() its error. The commands share one database, so the order of creation matters:
// a new job copies roster and kit from an earlier job on its folder, and the folder lookup puts
// newer jobs first among equals. Direct SQL sets up states or checks results that the commands do
// not show.
TEST_F(OrgCommands, JobUpdateKeepsStatusAndFlagWhenLeftOutAndRefusesATakenJobId) {
  const std::int64_t o = org("Club");
  const std::int64_t j = job(o, "J1");
  job(o, "J2");
  job(org("Other"), "J3");
  // A job id is unique within its organization, so a second J1 in the same club is refused by the
  // database.
  EXPECT_EQ(fails("jobs_create", {{"payload", {{"external_id", "J1"}, {"name", "dup"}, {"organization_id", o}}}}),
            "UNIQUE constraint failed: jobs.organization_id, jobs.external_id");
  EXPECT_EQ(fails("jobs_create", {{"payload", {{"external_id", "J9"}, {"name", "x"}, {"organization_id", 777}}}}),
            "FOREIGN KEY constraint failed");

  ok("jobs_update", {{"payload",
                      {{"id", j},
                       {"external_id", "J1"},
                       {"name", "Day"},
                       {"status", "active"},
                       {"aws_enabled", true},
                       {"notes", "bring flash"}}}});
  // Status, flag and notes are all left out here, and they are not treated alike: status and flag
  // keep their values, while the notes are cleared to null.
  Json kept = ok("jobs_update", {{"payload", {{"id", j}, {"external_id", "J1"}, {"name", "Day 1"}}}});
  EXPECT_EQ(kept["status"], "active");
  EXPECT_EQ(kept["aws_enabled"], true);
  EXPECT_EQ(kept["notes"], nullptr);
  EXPECT_EQ(fails("jobs_update", {{"payload", {{"id", j}, {"external_id", "J2"}, {"name", "x"}}}}),
            "UNIQUE constraint failed: jobs.organization_id, jobs.external_id");
  // The refused update changed nothing: the job still has its old id.
  EXPECT_EQ(ok("jobs_get", {{"id", j}})["external_id"], "J1");
  ok("jobs_update", {{"payload", {{"id", j}, {"external_id", "J3"}, {"name", "x"}}}});  // J3 is another org's

  EXPECT_TRUE(ok("jobs_delete", {{"id", j}}).is_null());
  // A missing job is an error for an update, but a plain null for jobs_get below, and deleting
  // answers null too.
  EXPECT_EQ(fails("jobs_update", {{"payload", {{"id", j}, {"external_id", "J1"}, {"name", "x"}}}}),
            fmt::format("Job {} not found", j));
  EXPECT_EQ(ok("jobs_get", {{"id", j}}), nullptr);
}

TEST_F(OrgCommands, JobSwitchesAcceptOnlyTheirWordsAndNameAMissingJob) {
  const std::int64_t j = job(org("Club"), "J1");
  // The words are compared exactly, so "Medium" with a capital is refused where "medium" is
  // accepted below.
  EXPECT_EQ(fails("jobs_set_confidence_level", {{"id", j}, {"level", "Medium"}}),
            "unknown Required confidence: Medium");
  EXPECT_EQ(fails("jobs_set_match_scope", {{"id", j}, {"scope", "Global"}}), "unknown Vorlink scope: Global");
  // The word is valid here, so the error is about the job. Without it, an update that matches no
  // row would look like a success.
  EXPECT_EQ(fails("jobs_set_confidence_level", {{"id", 4321}, {"level", "high"}}), "no job 4321");
  ok("jobs_set_match_scope", {{"id", j}, {"scope", "global"}});
  ok("jobs_set_confidence_level", {{"id", j}, {"level", "medium"}});
  // The SELECT yields 1 only when both columns hold the new words, so one number checks the two
  // settings together.
  EXPECT_EQ(
      count(fmt::format("SELECT confidence_level = 'medium' AND match_scope = 'global' FROM jobs WHERE id = {}", j)),
      1);
  // Leaving the level out clears it to NULL, which puts the job back on the general threshold
  // setting.
  ok("jobs_set_confidence_level", {{"id", j}});
  EXPECT_EQ(count(fmt::format("SELECT confidence_level IS NULL FROM jobs WHERE id = {}", j)), 1);
}

// Thresholds are held in single precision and widened for the answer, so 0.45 reads
// 0.44999998807907104. The test compares the JSON text, because a value computed in double
// precision would print as 0.45 and differ.
TEST_F(OrgCommands, AutoThresholdIsTheWidenedSinglePrecisionValue) {
  const std::int64_t o = org("Club");
  const std::int64_t medium = job(o, "M");
  const std::int64_t plain = job(o, "P");
  ok("jobs_set_confidence_level", {{"id", medium}, {"level", "medium"}});
  const auto threshold = [&](std::int64_t id) { return dump_json(ok("jobs_auto_threshold", {{"id", id}})); };

  EXPECT_EQ(threshold(medium), "0.44999998807907104");
  ok("settings_set", {{"key", "auto_approve_enabled"}, {"value", "false"}});
  // With automatic approval switched off, a job that has a level gets 1.01 in single precision, a
  // threshold above 1.
  EXPECT_EQ(threshold(medium), "1.0099999904632568");
  EXPECT_EQ(threshold(plain), "0.3499999940395355");  // no level: the setting, whatever the switch says
  ok("settings_set", {{"key", "auto_stamp_threshold"}, {"value", "0.4"}});
  EXPECT_EQ(threshold(plain), "0.4000000059604645");
  // An unknown job is no error here: it answers like a job without a level.
  EXPECT_EQ(threshold(99999), threshold(plain));
  // No trimming: the page cannot store " 0.4", and a row an older program left reads as the default.
  EXPECT_NE(fails("settings_set", {{"key", "auto_stamp_threshold"}, {"value", " 0.4"}}).find("expected a number"),
            std::string::npos);
  EXPECT_EQ(threshold(plain), "0.4000000059604645");
  // The row is written straight to the database, past the check in settings_set that has just
  // refused the same text.
  ASSERT_TRUE(pool_
                  ->write([](db::Connection& c) {
                    return db::upsert_setting(c, settings::keys::kAutoStampThreshold.key, " 0.4");
                  })
                  .ok());
  // A stored text that does not parse gives the default 0.35, not the 0.4 that was valid before
  // it.
  EXPECT_EQ(threshold(plain), "0.3499999940395355");
  // "inf" does pass as a number, but JSON has no way to write infinity, so the answer becomes
  // null.
  ok("settings_set", {{"key", "auto_stamp_threshold"}, {"value", "inf"}});
  EXPECT_EQ(threshold(plain), "null");
}

TEST_F(OrgCommands, FolderLookupRanksByProcessingStateThenNewestFirst) {
  const std::int64_t o = org("Club");
  const std::int64_t done = job(o, "A", "/shoots/f");
  const std::int64_t partly = job(o, "B", "/shoots/f");
  const std::int64_t fresh = job(o, "C", "/shoots/f");
  const std::int64_t empty = job(o, "D", "/shoots/f");
  // The trailing slash makes this another folder: paths are compared as text, and job E is missing
  // from the result below. The different case in "/Shoots/f" finds nothing either.
  job(o, "E", "/shoots/f/");
  // A has its one photo processed, B one of two, C none of one, and D has no photos at all.
  exec(
      fmt::format("INSERT INTO job_photos (job_id, file_path, processed_at) VALUES ({0}, 'a', 'x'), ({1}, 'b', 'x'), "
                  "({1}, 'c', NULL), ({2}, 'd', NULL)",
                  done, partly, fresh));
  // Fully processed comes before partly processed, although A is older than B. C and D share the
  // last rank, and there the newer D goes first.
  EXPECT_EQ(column(ok("jobs_for_source_folder", {{"path", "/shoots/f"}}), "id"), (Names{done, partly, empty, fresh}));
  EXPECT_TRUE(ok("jobs_for_source_folder", {{"path", "/Shoots/f"}}).empty());

  // Only a job nothing has touched yet is discarded, with its photos.
  EXPECT_EQ(ok("jobs_discard_unprocessed", {{"id", partly}}), false);
  EXPECT_EQ(ok("jobs_discard_unprocessed", {{"id", fresh}}), true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE file_path = 'd'"), 0);
  const std::int64_t detected = job(o, "F");
  exec(fmt::format("INSERT INTO job_photos (job_id, file_path) VALUES ({}, 'e')", detected));
  // last_insert_rowid() is the photo inserted just before, so no other insert may come between the
  // two statements. The photo is unprocessed but has a detected face, which is enough to keep its
  // job.
  exec(
      "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding) "
      "VALUES (last_insert_rowid(), 0, 0, 1, 1, x'')");
  EXPECT_EQ(ok("jobs_discard_unprocessed", {{"id", detected}}), false);
  // An unknown job answers false, the same as a job that may not be discarded.
  EXPECT_EQ(ok("jobs_discard_unprocessed", {{"id", 5555}}), false);
}

TEST_F(OrgCommands, ANewJobInheritsRosterAndKitFromItsOwnOrganizationOnly) {
  const std::int64_t o = org("Club");
  const std::int64_t rival = org("Rival");
  const std::int64_t cat = category(o, "Home");
  const std::int64_t ann = subject(o, "P1", "Ann", {{"category_id", cat}});
  const std::int64_t bob = subject(o, "P2", "Bob", {{"category_id", cat}});
  const std::int64_t older = job(o, "J4", "/f");
  assign(older, ann, "E-ann");
  ok("team_color_add", {{"jobId", older}, {"categoryId", cat}, {"rgb", 0x102030}});
  // The last argument turns off the roster copy alone. The kit colours and their switch are still
  // taken over from J4.
  const std::int64_t newer = job(o, "J9", "/f", false);  // no roster copy, but the kit and its switch
  EXPECT_TRUE(ok("assignments_list_for_job", {{"jobId", newer}}).empty());
  EXPECT_EQ(ok("team_color_status", {{"jobId", newer}})["enabled"], true);
  // Bob is put on the newer job while Ann stays on the older one, so the next job shows which of
  // them it copied from.
  assign(newer, bob, "E-bob");
  // Another organization's job on the same folder is no source.
  const std::int64_t foreign = job(rival, "R1", "/f");
  const std::int64_t rival_cat = category(rival, "Away");
  assign(foreign, subject(rival, "R", "Rex", {{"category_id", rival_cat}}), "E-rex");
  ok("team_color_add", {{"jobId", foreign}, {"categoryId", rival_cat}, {"rgb", 0xFFFFFF}});

  // The mark is set just before the job is created, so the log read below holds none of the
  // messages of the earlier jobs.
  auto mark = db::test::LogCapture::get().mark();
  const std::int64_t latest = job(o, "J12", "/f");
  // Bob alone is inherited: the source is the newest earlier job of the same organization, not all
  // of them together, or Ann would be here too.
  EXPECT_EQ(column(ok("assignments_list_for_job", {{"jobId", latest}}), "stamp_value"), (Names{"E-bob"}));
  // group_concat joins all colours of the job into one text, so equality with 1056816, the decimal
  // form of 0x102030, proves both the value and that there is just one row.
  EXPECT_EQ(count(fmt::format("SELECT group_concat(rgb) = '{}' FROM job_team_kit WHERE job_id = {}", 0x102030, latest)),
            1);
  const std::string log = db::test::LogCapture::get().since(mark);
  EXPECT_NE(
      log.find(fmt::format("jobs_create {}: inherited 1 roster assignment(s) from prior job for folder /f", latest)),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(fmt::format("jobs_create {}: inherited 1 team kit color(s) from prior job for folder /f", latest)),
            std::string::npos);

  // Without a folder there is no earlier job to copy from, so roster, kit and switch stay at their
  // starting values.
  const std::int64_t unfoldered = job(o, "J13");
  EXPECT_TRUE(ok("assignments_list_for_job", {{"jobId", unfoldered}}).empty());
  EXPECT_EQ(ok("team_color_status", {{"jobId", unfoldered}})["enabled"], false);
  Json created = ok("jobs_get", {{"id", unfoldered}});
  EXPECT_EQ(created["status"], "draft");
  EXPECT_EQ(created["aws_enabled"], false);
}

TEST_F(OrgCommands, BulkAssignmentCountsEveryItemOnce) {
  const std::int64_t o = org("Club");
  const std::int64_t j = job(o, "J");
  const std::int64_t other = job(o, "K");
  const std::int64_t a = subject(o, "1", "carl");
  const std::int64_t b = subject(o, "2", "anna");
  const std::int64_t c = subject(o, "3", "Bert");
  const auto item = [](std::int64_t job_id, std::int64_t subject_id, const char* code) {
    return Json{{"job_id", job_id}, {"subject_id", subject_id}, {"stamp_value", code}};
  };
  // The six items in turn: created, skipped because carl is already on the job, refused for the
  // taken code E1, refused for the wrong job, refused for an unknown subject, and created. The
  // counts 2, 1 and 3 add up to six, and the last item shows that an error does not stop the ones
  // after it.
  Json result = ok("assignments_create_bulk", {{"jobId", j},
                                               {"items",
                                                {item(j, a, "E1"), item(j, a, "E9"), item(j, b, "E1"),
                                                 item(other, c, "E3"), item(j, 999, "E4"), item(j, c, "E5")}}});
  EXPECT_EQ(result["created"], 2);
  EXPECT_EQ(result["skipped_duplicate"], 1);
  EXPECT_EQ(result["errored"], 3);
  EXPECT_EQ(column(result["errors"], "message"),
            (Names{"UNIQUE constraint failed: job_assignments.job_id, job_assignments.stamp_value",
                   fmt::format("subject {} carries job_id {} but bulk is scoped to {}", c, other, j),
                   "FOREIGN KEY constraint failed"}));
  // The list is ordered by name and not by insertion, since carl was assigned first.
  EXPECT_EQ(column(ok("assignments_list_for_job", {{"jobId", j}}), "subject_display_name"), (Names{"Bert", "carl"}));
  EXPECT_EQ(ok("assignments_create_bulk", {{"jobId", j}, {"items", Json::array()}}),
            Json::parse(R"({"created":0,"skipped_duplicate":0,"errored":0,"errors":[]})"));

  // Carl is already assigned to the first job. A subject counts as a duplicate within one job, so
  // a second job may have him as well.
  Json one = ok("assignments_create",
                {{"payload", {{"job_id", other}, {"subject_id", a}, {"stamp_value", "X"}, {"secondary_code", "S"}}}});
  // An update replaces the whole entry: a secondary code that is left out is cleared to null.
  EXPECT_EQ(ok("assignments_update", {{"payload", {{"id", one["id"]}, {"stamp_value", "Y"}}}})["secondary_code"],
            nullptr);
  EXPECT_EQ(fails("assignments_update", {{"payload", {{"id", 42}, {"stamp_value", "Y"}}}}),
            "Assignment 42 not found after update");
  // Deleting an assignment that does not exist succeeds quietly, while updating one is an error.
  EXPECT_TRUE(ok("assignments_delete", {{"id", 42}}).is_null());
}

TEST_F(OrgCommands, BulkAssignmentStopsWhenTheDatabaseEndsTheTransaction) {
  const std::int64_t o = org("Club");
  const std::int64_t j = job(o, "J");
  Json items = Json::array();
  for (int i = 0; i < 40; ++i) {
    const std::int64_t s = subject(o, std::to_string(i), "P" + std::to_string(i));
    // The number at the end keeps the codes unique, since the letters repeat after 26 items: items
    // 0 and 26 both use "a". The length makes the 40 rows need about 120,000 characters.
    items.push_back(
        {{"job_id", j}, {"subject_id", s}, {"stamp_value", std::string(3000, 'a' + i % 26) + std::to_string(i)}});
  }
  // A database that cannot grow: SQLite answers that it is full (told to the
  // user as a full disk) and ends the transaction by itself.
  const std::int64_t pages = count("PRAGMA page_count");
  exec(fmt::format("PRAGMA max_page_count = {}", pages + 3));
  auto answer = call("assignments_create_bulk", {{"jobId", j}, {"items", items}});
  // The limit is lifted before the checks, because a failing ASSERT leaves the test at once and
  // would skip this line.
  exec("PRAGMA max_page_count = 1000000");
  ASSERT_FALSE(answer.ok);
  // A full database ends the whole batch with one error. Counting it per item, as with a
  // constraint, would report rows as created that went away with the transaction.
  EXPECT_EQ(answer.error(), "no assignments were saved: The disk holding the data folder is full");
  // The rows that had fitted before the database was full are gone too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_assignments"), 0);
}

TEST_F(OrgCommands, KitColoursTurnTheSwitchOnAndListTheJobsTeamsByName) {
  const std::int64_t o = org("Club");
  const std::int64_t j = job(o, "J");
  const std::int64_t blue = category(o, "Blue");
  const std::int64_t alpha = category(o, "alpha");
  const std::int64_t unused = category(o, "Unused");
  assign(j, subject(o, "1", "A", {{"category_id", alpha}}), "E1");
  assign(j, subject(o, "2", "B", {{"category_id", blue}}), "E2");
  assign(j, subject(o, "3", "C", {{"category_id", blue}}), "E3");
  // D has no category and so adds no team to the list below.
  assign(j, subject(o, "4", "D"), "E4");
  // Green is added twice. The second time is accepted without an error, and the colour is held
  // once.
  for (std::int64_t rgb : {0x00FF00, 0x0000FF, 0x00FF00}) {
    ok("team_color_add", {{"jobId", j}, {"categoryId", blue}, {"rgb", rgb}});
  }
  // No assigned subject belongs to this category, so it is missing from the job's teams although
  // it has a colour.
  ok("team_color_add", {{"jobId", j}, {"categoryId", unused}, {"rgb", 1}});
  // These are the nearest values outside the range on both sides: one below 0 and one above
  // 0xFFFFFF.
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{0x1000000}}) {
    EXPECT_EQ(fails("team_color_add", {{"jobId", j}, {"categoryId", blue}, {"rgb", bad}}),
              fmt::format("rgb {} is not a colour: it must lie between 0 and 0xFFFFFF", bad));
  }
  EXPECT_EQ(fails("team_color_add", {{"jobId", j}, {"categoryId", 999}, {"rgb", 5}}), "FOREIGN KEY constraint failed");
  // Blue appears once although two subjects wear it, with its colours in ascending order, 255
  // before 65280. It stands before alpha because capitals come first in byte order; a sort
  // ignoring case would turn them round. Alpha is listed with no colours, since its subject is on
  // the job.
  EXPECT_EQ(dump_json(ok("team_color_status", {{"jobId", j}})),
            fmt::format(R"({{"enabled":true,"teams":[{{"category_id":{},"name":"Blue","colors":[255,65280]}},)"
                        R"({{"category_id":{},"name":"alpha","colors":[]}}]}})",
                        blue, alpha));
  ok("team_color_remove", {{"jobId", j}, {"categoryId", blue}, {"rgb", 255}});
  ok("team_color_remove", {{"jobId", j}, {"categoryId", blue}, {"rgb", 65280}});
  // Adding a colour turns the switch on, but removing the last one leaves it on. It goes off
  // through the explicit command below.
  EXPECT_EQ(ok("team_color_status", {{"jobId", j}})["enabled"], true);
  ok("team_color_set_enabled", {{"jobId", j}, {"enabled", false}});
  EXPECT_EQ(ok("team_color_status", {{"jobId", j}})["enabled"], false);
  // An unknown job answers with the switch off and no teams instead of failing.
  EXPECT_EQ(dump_json(ok("team_color_status", {{"jobId", 9876}})), R"({"enabled":false,"teams":[]})");
}

}  // namespace
}  // namespace tvl::commands::test
