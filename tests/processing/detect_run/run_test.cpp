// The detection run of a job over generated JPEGs with the fixture models:
// progress and counters, the in-flight bound, the checks before the reset,
// the per-photo transaction, photo subjects, jersey-only suggestions, the
// refusal of a second run, the shadow rows of a deleted job and RAW photos
// read through their cached previews.
#include "processing/detect_run/run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "contract/processing/detect_run/records.h"
#include "db/detect_run_store.h"
#include "face/engine_fixtures.h"
#include "features/organizations/job_store.h"
#include "features/processing/review_queue_store.h"
#include "imaging/exif_writer.h"
#include "imaging/jpeg_encode.h"
#include "processing/detect_run/run_fixture.h"
#include "support/build_paths.h"

namespace tvl::detect_run_test {
namespace {

using tvl::processing::detect::DetectRunHooks;
using tvl::processing::detect::run_detect_job;

// Most tests fill a RunFixture, call run_detect_job on job 1 and compare the returned counts, the
// recorded progress events and the rows left in the tables. DetectRunHooks let a test act inside
// the run: before_analysis can count, block or copy files at a known moment, and it may be called
// from several threads, so shared values are atomic or locked. The tests of interrupted runs call
// fail_unfinished_detect_runs on what is left and then check one rule: a photo has status
// 'matched' exactly when it has face_detections rows.
std::vector<Json> progress_events(const test::RecordingApp& app) {
  std::vector<Json> out;
  for (const auto& [name, payload] : app.events()) {
    if (name == "detection-progress") out.push_back(payload);
  }
  return out;
}

TEST(DetectRun, EightPhotosGiveEightEventsWithAtMostSixInFlight) {
  RunFixture f;
  ASSERT_NE(f.engine(), nullptr);
  f.subject(10);
  f.reference(10, f.square_embedding());
  // Eight photos are more than the bound of six, so a run without the bound could exceed it. The
  // first starts as 'embedded' to show that a photo already past 'pending' is analysed too.
  for (int i = 0; i < 8; ++i) f.add_photo("p" + std::to_string(i) + ".jpg", i == 0 ? "embedded" : "pending");
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  DetectRunHooks hooks;
  hooks.before_analysis = [&](std::int64_t) {
    const int now = ++in_flight;
    int seen = most.load();
    // Raises the maximum without a lock. A failed exchange reloads `seen`, so with now = 4 and
    // seen = 3, if another thread stores 5 first, `seen` becomes 5 and the loop ends with the
    // higher value kept.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  };
  hooks.after_analysis = [&](std::int64_t) { --in_flight; };
  bool shadow_started = false;
  // The hook takes the shadow's inputs by value and only notes the call. One subject with one
  // reference gives a baseline of one entry.
  hooks.start_shadow = [&](tvl::processing::detect::ShadowRunInputs in) {
    shadow_started = true;
    EXPECT_EQ(in.baseline.size(), 1u);
  };

  auto result = run_detect_job(f.app(), f.state(), f.pool(), 1, hooks);
  ASSERT_TRUE(result.ok()) << result.error().full();
  // Comparing the dumped text pins the names and order of the keys as well as the counts.
  EXPECT_EQ(tvl::processing::detect::to_json(*result).dump(),
            R"({"total_photos":8,"processed":8,"errored":0,"faces_total":8,"auto_approved":8,"review":0,)"
            R"("unmatched":0})");
  EXPECT_LE(most.load(), 6);
  // The lower bound shows only that the hooks ran. How many analyses overlap depends on the
  // scheduler, so no higher figure can be demanded.
  EXPECT_GE(most.load(), 1);
  const auto events = progress_events(f.app());
  ASSERT_EQ(events.size(), 8u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // `completed` must climb from 1 to 8 in the order the events were sent, whichever photo
    // finishes first.
    EXPECT_EQ(events[i]["completed"], i + 1);
    EXPECT_EQ(events[i]["current_status"], "ok");
    EXPECT_EQ(events[i]["current_auto_approved"], 1);
  }
  // The keys are gathered in iteration order, so a moved field fails the comparison just as a
  // renamed one does.
  std::vector<std::string> keys;
  for (const auto& [k, v] : events[0].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"job_id", "total", "completed", "current_path", "current_faces",
                                      "current_auto_approved", "current_review", "current_status", "error_message"}));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM job_photos WHERE status = 'matched'"), 8);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM photo_subjects WHERE source = 'auto_approved'"), 8);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM face_detections WHERE model_version = 'adaface_ir101_ft_v5'"), 8);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM match_shadow_log WHERE job_id = 1 AND agree = 1"), 8);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM photo_focus WHERE face_count = 1 AND face_score IS NOT NULL"), 8);
  EXPECT_EQ(f.count("SELECT cascade_aws_calls_skipped_high FROM jobs WHERE id = 1"), 8);
  EXPECT_TRUE(shadow_started);
}

// Quit stops the state's tasks and waits for them: an analysis in flight is
// waited for, and the photos not yet started fail at once, so the run ends.
TEST(DetectRun, QuitWaitsForTheAnalysesInFlightAndStartsNoMore) {
  RunFixture f;
  f.subject(10);
  f.reference(10, f.square_embedding());
  // Twelve photos are twice the in-flight bound, so some are still waiting when the stop comes.
  for (int i = 0; i < 12; ++i) f.add_photo("q" + std::to_string(i) + ".jpg");
  std::promise<void> first_started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  DetectRunHooks hooks;
  hooks.before_analysis = [&](std::int64_t) {
    // Only the first analysis to start signals and then blocks. A promise can be set only once, so
    // a second set_value would throw.
    if (++started == 1) {
      first_started.set_value();
      released.wait();
    }
  };
  // The run fills this on its own thread; it is read only after run.join().
  std::optional<Result<tvl::processing::detect::DetectJobResult>> result;
  std::thread run([&] { result.emplace(run_detect_job(f.app(), f.state(), f.pool(), 1, hooks)); });
  first_started.get_future().wait();
  // The stop comes after the first analysis has reported in, so at least one is certain to be in
  // flight.
  f.state().tasks().stop();
  // The blocked hook cannot finish within these 200 ms, so join_until has to give up and return
  // false.
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  EXPECT_FALSE(f.state().tasks().join_until(soon)) << "quit did not wait for the analysis in flight";
  // Released before the longer wait below, which could otherwise not succeed: the blocked analysis
  // would use up its 30 seconds.
  release.set_value();
  EXPECT_TRUE(f.state().tasks().join_until(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  run.join();
  ASSERT_TRUE(result && result->ok()) << (result && !result->ok() ? result->error().full() : "");
  EXPECT_GT((*result)->errored, 0u);
  EXPECT_LT(started.load(), 12);
  // The two counts being equal shows that each photo counted as errored failed because of the quit
  // and not for another reason.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM job_photos WHERE error_message = 'the program is quitting'"),
            static_cast<std::int64_t>((*result)->errored));
}

// The database as a kill leaves it while the third photo of a rerun is
// analysed (a copy of its files taken under the writer's lock), then the
// start's recovery: every photo's status matches its rows, and the run is
// marked failed.
TEST(DetectRun, AKillMidRunLeavesStatusesThatMatchTheRows) {
  RunFixture f;
  f.subject(10);
  f.reference(10, f.square_embedding());
  for (int i = 0; i < 8; ++i) f.add_photo("p" + std::to_string(i) + ".jpg");
  // A complete first run leaves eight matched photos with face rows, so the run below has old
  // results to clear.
  ASSERT_TRUE(run_detect_job(f.app(), f.state(), f.pool(), 1).ok());
  ASSERT_EQ(f.count("SELECT COUNT(*) FROM job_photos WHERE status = 'matched'"), 8);

  const fs::path left = f.dir() / "left";
  fs::create_directories(left);
  std::atomic<int> started{0};
  DetectRunHooks hooks;
  hooks.before_analysis = [&](std::int64_t) {
    // Calls other than the third return at once, so the copy is made a single time.
    if (++started != 3) return;
    // No write can land between the two copies while this callback holds the writer, so the
    // database and its WAL belong together. The t.db-shm file can be left out, as SQLite rebuilds
    // that index from the WAL.
    f.pool().write([&](db::Connection&) {
      for (const char* name : {"t.db", "t.db-wal"}) {
        if (fs::exists(f.dir() / name)) fs::copy_file(f.dir() / name, left / name);
      }
    });
  };
  // The original run goes on to its end and becomes idle; only the copy stays as it was in the
  // middle of the run.
  ASSERT_TRUE(run_detect_job(f.app(), f.state(), f.pool(), 1, hooks).ok());
  EXPECT_EQ(f.text("SELECT value FROM settings WHERE key = 'detect_status'"), "idle");

  auto reopened = db::open_pool(left / "t.db");
  ASSERT_TRUE(reopened.ok()) << reopened.error().full();
  auto& pool = **reopened;
  auto failed = pool.write([](db::Connection& c) { return db::fail_unfinished_detect_runs(c); });
  ASSERT_TRUE(failed.ok()) << failed.error().full();
  EXPECT_EQ(*failed, std::vector<std::int64_t>{1});
  pool.write([](db::Connection& c) {
    EXPECT_EQ(db::test::text_of(c, "SELECT value FROM settings WHERE key = 'detect_status'"), "failed");
    // `<>` compares two truth values, so the query counts mismatches of both kinds: a matched
    // photo without face rows and a photo with face rows that is not matched.
    EXPECT_EQ(db::test::int_of(c,
                               "SELECT COUNT(*) FROM job_photos p WHERE (p.status = 'matched') <> EXISTS "
                               "(SELECT 1 FROM face_detections d WHERE d.photo_id = p.id)"),
              0);
    // Some photos must still be pending, which shows that the copy was taken mid-run. On a
    // finished database the check above would prove little.
    EXPECT_GT(db::test::int_of(c, "SELECT COUNT(*) FROM job_photos WHERE status = 'pending'"), 0);
  });
  // A second start finds nothing left to do.
  auto again = pool.write([](db::Connection& c) { return db::fail_unfinished_detect_runs(c); });
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

// A process running detection again and again is killed at random moments;
// after each kill the start's recovery leaves every photo's status matching
// its rows. TVL_DETECT_KILLS sets the number of kills (`make crash-state`
// asks for hundreds).
TEST(DetectRun, RandomKillsLeaveStatusesThatMatchTheRows) {
  RunFixture f;
  f.subject(10);
  f.reference(10, f.square_embedding());
  for (int i = 0; i < 12; ++i) f.add_photo("p" + std::to_string(i) + ".jpg");
  const char* wanted = std::getenv("TVL_DETECT_KILLS");
  const int kills = wanted != nullptr ? std::atoi(wanted) : 3;
  // The fixed seed repeats the same delays on each execution, though where a kill lands still
  // depends on the speed of the machine.
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<unsigned> delay_us(0, 300'000);
  int killed_mid_run = 0;
  int broken = 0;
  const std::string child = tvl::test::build_path(TVL_DETECT_CRASH_CHILD).string();
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    int fds[2];
    // The child's standard output becomes the write end of this pipe, and its first line tells the
    // parent when to start the delay.
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::execl(child.c_str(), child.c_str(), (f.dir() / "t.db").c_str(), f.models().c_str(),
              face::test::kInstalledRuntime.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and buffered output inherited
      // from the parent, and the parent then reads an empty line instead of "ready".
      _exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its own copy of the write end, so a child that dies early gives end of
    // file here and not an endless wait. The delay below counts from this line, which keeps the
    // child's start-up out of it.
    std::string ready;
    for (char c = 0; ::read(fds[0], &c, 1) == 1 && c != '\n';) ready += c;
    ASSERT_EQ(ready, "ready");
    ::usleep(delay_us(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waiting for the child to be gone means its file locks are released before the recovery
    // writes to the same database.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fds[0]);
    // An exit of its own is a failure of the child and not a kill, so it is reported and the
    // round's remaining checks are skipped.
    if (!WIFSIGNALED(status)) {
      ADD_FAILURE() << "the child ended on its own with " << WEXITSTATUS(status);
      continue;
    }
    auto failed = f.pool().write([](db::Connection& c) { return db::fail_unfinished_detect_runs(c); });
    ASSERT_TRUE(failed.ok()) << failed.error().full();
    // An empty list means that the kill fell where no run was unfinished. Such rounds are still
    // checked but not counted as mid-run.
    if (!failed->empty()) ++killed_mid_run;
    const auto torn = f.count(
        "SELECT COUNT(*) FROM job_photos p WHERE (p.status = 'matched') <> EXISTS "
        "(SELECT 1 FROM face_detections d WHERE d.photo_id = p.id)");
    // A non-fatal check, so the remaining kills still take place and `broken` counts the bad
    // rounds for the summary.
    EXPECT_EQ(torn, 0);
    if (torn != 0) ++broken;
    EXPECT_EQ(f.text("SELECT value FROM settings WHERE key = 'detect_status'").find("running"), std::string::npos);
  }
  if (wanted != nullptr) {
    std::printf("detection kills %d: killed mid-run %d, trials with a status off its rows %d\n", kills, killed_mid_run,
                broken);
  }
}

// Each case plants values that must survive the refusal: a confirmed face row, a photo with status
// 'embedded' and a threshold of 0.99. A run that cleared old results before it checked the engine
// and the references would change them.
TEST(DetectRun, RefusalsLeaveTheTablesAsTheyWere) {
  struct Case {
    const char* label;
    bool engine;
    // Pasted into the statement unquoted, so X'0102' is stored as a two-byte blob and 'abc' as
    // text. Empty means that no reference is inserted.
    std::string corrupt_blob;  // SQL value of a stored reference
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no engine", false, "", std::string(tvl::processing::detect::kModelsLoading)},
      {"a corrupt reference", true, "X'0102'", "embedding 99 for subject 10 is corrupt: "},
      {"a reference stored as text", true, "'abc'", "embedding 99 for subject 10 is corrupt: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunFixture f({}, c.engine);
    f.subject(10);
    f.exec("UPDATE jobs SET cascade_high_threshold = 0.99 WHERE id = 1");
    const auto photo = f.add_photo("a.jpg", "embedded");
    f.exec("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, match_source) VALUES (" +
           std::to_string(photo) + ", 0, 0, 0.1, 0.1, X'', 'confirmed')");
    if (!c.corrupt_blob.empty()) {
      f.exec("INSERT INTO face_embeddings (id, subject_id, embedding, model_version) VALUES (99, 10, " +
             c.corrupt_blob + ", 'adaface_ir101_ft_v5')");
    }
    auto result = run_detect_job(f.app(), f.state(), f.pool(), 1);
    ASSERT_FALSE(result.ok());
    // rfind with position 0 matches only at the start, so this is a prefix test and the detail
    // after the colon is left open.
    EXPECT_EQ(result.error().message().rfind(c.error, 0), 0u) << result.error().message();
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM face_detections"), 1);
    EXPECT_EQ(f.text("SELECT status FROM job_photos"), "embedded");
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM jobs WHERE cascade_high_threshold = 0.99"), 1);
    EXPECT_TRUE(progress_events(f.app()).empty());
  }
}

// A database failure ends the whole run with an error, unlike an unreadable photo, which is marked
// and counted while the run goes on.
TEST(DetectRun, AFailingStatementRollsThatPhotoBack) {
  RunFixture f;
  f.subject(10);
  f.reference(10, f.square_embedding());
  const auto photo = f.add_photo("a.jpg");
  // The face row goes in, then its shadow row fails: the whole photo is
  // rolled back.
  f.exec("CREATE TRIGGER no_shadow BEFORE INSERT ON match_shadow_log BEGIN SELECT RAISE(ABORT, 'shadow refused'); END");
  auto result = run_detect_job(f.app(), f.state(), f.pool(), 1);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "shadow refused");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM face_detections"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM photo_subjects"), 0);
  // The status change belongs to the same transaction as the face row, so it is undone with it.
  EXPECT_EQ(f.text("SELECT status FROM job_photos WHERE id = " + std::to_string(photo)), "pending");
}

TEST(DetectRun, AnUnreadablePhotoIsMarkedCountedAndReported) {
  RunFixture f;
  f.add_photo("a.jpg");
  f.exec("INSERT INTO job_photos (job_id, file_path) VALUES (1, '" + (f.dir() / "gone.jpg").string() + "')");
  // The database file exists but is no picture, so this photo fails at decoding, while the one
  // above fails because the file is missing.
  f.exec("INSERT INTO job_photos (job_id, file_path) VALUES (1, '" + (f.dir() / "t.db").string() + "')");
  auto result = run_detect_job(f.app(), f.state(), f.pool(), 1);
  ASSERT_TRUE(result.ok()) << result.error().full();
  EXPECT_EQ(result->errored, 2u);
  // `processed` leaves out the errored photos: 1 processed and 2 errored make up the 3 of the job.
  EXPECT_EQ(result->processed, 1u);
  EXPECT_EQ(result->unmatched, 1u) << "no references: the face is unmatched";
  const auto events = progress_events(f.app());
  // A photo that fails sends an event too; otherwise the progress would stop at 1 of 3.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back()["completed"], 3);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM job_photos WHERE status = 'error' AND error_message LIKE 'local detect "
                    "failed for %'"),
            2);
  const std::string gone = f.text("SELECT error_message FROM job_photos WHERE file_path LIKE '%gone.jpg'");
  EXPECT_NE(gone.find("No such file or directory"), std::string::npos) << gone;
}

// The decoder cannot read a RAW file: the run reads its embedded preview
// through the browse cache (one recorded preview). A RAW file whose preview
// cannot be made is read itself (here a 1 x 1 picture without a face).
TEST(DetectRun, ARawPhotoIsAnalysedThroughItsCachedPreview) {
  RunFixture f;
  // Keeps the state folder of this test inside the fixture's temporary folder and away from the
  // user's own.
  face::test::ScopedEnv state("XDG_STATE_HOME", (f.dir() / "state").string());
  f.exec("INSERT INTO categories (id, organization_id, name) VALUES (3, 1, 'Football')");
  f.subject(10);
  f.exec("UPDATE subjects SET category_id = 3 WHERE id = 10");
  f.reference(10, f.square_embedding());
  // The same picture as RunFixture::photo() draws, so the face found in the preview fits the
  // reference made from square_embedding().
  auto preview = imaging::encode_jpeg(face::test::square_photo(320, 240, {100, 60, 180, 140}), 90, {});
  ASSERT_TRUE(preview.ok()) << preview.error().full();
  const auto add_raw = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = f.dir() / name;
    // The stream is a temporary and closes at the end of the statement, so the bytes are on disk
    // before the run opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.exec("INSERT INTO job_photos (job_id, file_path) VALUES (1, '" + path.string() + "')");
    return path.string();
  };
  const std::string raw = add_raw("a.nef", imaging::test::tiff_with_preview(*preview, 1));
  // Three bytes are no JPEG, so no preview can be made from this file and the run falls back to
  // the file itself.
  const std::string broken = add_raw("b.cr2", imaging::test::tiff_with_preview({1, 2, 3}, 1));

  auto result = run_detect_job(f.app(), f.state(), f.pool(), 1);
  ASSERT_TRUE(result.ok()) << result.error().full();
  EXPECT_EQ(result->processed, 2u);
  EXPECT_EQ(result->errored, 0u);
  EXPECT_EQ(result->auto_approved, 1u);
  EXPECT_EQ(f.text("SELECT status FROM job_photos WHERE file_path = '" + raw + "'"), "matched");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM photo_subjects WHERE subject_id = 10"), 1);
  EXPECT_EQ(f.text("SELECT sub_dir || ' ' || max_dim || ' ' || file_path FROM browse_thumb_cache"),
            "browse-previews 2560 " + raw);
  // A picture that was read but holds no face ends as 'unmatched', not 'error', which is why
  // `errored` is 0 above.
  EXPECT_EQ(f.text("SELECT status FROM job_photos WHERE file_path = '" + broken + "'"), "unmatched");
}

// After a whole run no photo waits: those without a face are done too, and
// the summary the screens share counts none pending.
TEST(DetectRun, PhotosWithoutFacesAreNotLeftPending) {
  RunFixture f;
  f.subject(10);
  f.reference(10, f.square_embedding());
  f.add_photo("face.jpg");
  for (const char* name : {"empty1.jpg", "empty2.jpg"}) {
    const fs::path path = f.dir() / name;
    // A rectangle of no area leaves the picture without a bright square, so the fixture detector
    // has nothing to find.
    face::test::write_jpeg(path, face::test::square_photo(320, 240, {0, 0, 0, 0}));
    f.exec("INSERT INTO job_photos (job_id, file_path) VALUES (1, '" + path.string() + "')");
  }
  auto result = run_detect_job(f.app(), f.state(), f.pool(), 1);
  ASSERT_TRUE(result.ok()) << result.error().full();
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM job_photos WHERE status = 'pending'"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM job_photos WHERE status = 'unmatched' AND file_path LIKE '%empty%'"), 2);
  auto summary = f.pool().write([](db::Connection& c) { return db::job_match_summary(c, 1); });
  ASSERT_TRUE(summary.ok()) << summary.error().full();
  EXPECT_EQ(summary->pending_photos, 0);
  EXPECT_EQ(summary->total_photos, 3);
  EXPECT_EQ(summary->matched_photos, 1);
  // The three groups add up to the total: 0 pending, 1 matched and 2 scanned without a match make
  // 3.
  EXPECT_EQ(summary->scanned_unmatched_photos, 2);
}

TEST(DetectRun, AHandMadeLinkIsKeptAndApprovalsGiveOneRow) {
  RunFixture f;
  f.subject(10);
  f.subject(11);
  const auto embedding = f.square_embedding();
  f.reference(10, embedding);
  const auto tagged = f.add_photo("a.jpg");
  const auto fresh = f.add_photo("b.jpg");
  f.exec("INSERT INTO photo_subjects (photo_id, subject_id, source, confidence) VALUES (" + std::to_string(tagged) +
         ", 10, 'manual', 0.9)");
  // The second run meets the link the first one made for b.jpg, so a plain insert on each approval
  // would show up as a second row or an error.
  for (int run = 0; run < 2; ++run) {
    auto result = run_detect_job(f.app(), f.state(), f.pool(), 1);
    ASSERT_TRUE(result.ok()) << result.error().full();
  }
  // The run approves the same person on this photo, yet the row keeps its source and its 0.9.
  EXPECT_EQ(f.text("SELECT source || ' ' || confidence FROM photo_subjects WHERE photo_id = " + std::to_string(tagged)),
            "manual 0.9");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM photo_subjects WHERE photo_id = " + std::to_string(fresh) +
                    " AND source = 'auto_approved' AND confidence IS NULL"),
            1);
  // One link per photo. Subject 11 has no reference and gains none.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM photo_subjects"), 2);
}

TEST(DetectRun, AJerseyHitWithThreeWearersGivesThreeSuggestions) {
  RunFixture f({true});
  // No face passes the score gate, so only the number in the photo counts.
  f.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('detection_quality_threshold', '1.5')");
  // The stored number has spaces around it and the model reads "7", so the match must ignore the
  // padding.
  for (std::int64_t id : {20, 21, 22}) f.subject(id, "' 7 '");
  const auto photo = f.add_photo("a.jpg");
  auto result = run_detect_job(f.app(), f.state(), f.pool(), 1);
  ASSERT_TRUE(result.ok()) << result.error().full();
  EXPECT_EQ(result->faces_total, 0u);
  // The hit counts once for review although it writes three rows, one for each wearer.
  EXPECT_EQ(result->review, 1u);
  // These rows come from the number alone, so they carry an empty embedding and no confidence.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM face_detections WHERE match_source = 'ocr_only' AND length(embedding) = 0 "
                    "AND match_confidence IS NULL AND ocr_number = '7'"),
            3);
  EXPECT_EQ(f.text("SELECT status FROM job_photos WHERE id = " + std::to_string(photo)), "matched");
  EXPECT_EQ(progress_events(f.app()).back()["current_review"], 1);
}

TEST(DetectRun, ASecondRunOfTheSameJobIsRefused) {
  RunFixture f;
  f.add_photo("a.jpg");
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  DetectRunHooks hooks;
  // Holds the first run inside its only analysis. The wait gives up the mutex while it sleeps, so
  // the test thread can take it to read `entered` and set `release`.
  hooks.before_analysis = [&](std::int64_t) {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  // A placeholder that the runner thread overwrites; it is read only after the join.
  Result<tvl::processing::detect::DetectJobResult> first = Error("not run");
  std::thread runner([&] { first = run_detect_job(f.app(), f.state(), f.pool(), 1, hooks); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  // Called while the first run is still held, as it might otherwise be over already. No hooks are
  // passed, so this call cannot block on `release`.
  auto second = run_detect_job(f.app(), f.state(), f.pool(), 1);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  runner.join();
  // The assertions wait until after the join: a fatal one returns from the test, and destroying a
  // thread that is still joinable terminates the program.
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), tvl::processing::detect::kRunAlreadyRunning);
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_EQ(first->processed, 1u);
  auto third = run_detect_job(f.app(), f.state(), f.pool(), 1);
  EXPECT_TRUE(third.ok()) << "the claim ends with the run";
}

TEST(DetectRun, DeletingAJobDeletesItsShadowRows) {
  RunFixture f;
  const auto photo = std::to_string(f.add_photo("a.jpg"));
  // A second job with the same rows shows whether the delete is limited to one job; clearing whole
  // tables would fail the checks on job 2.
  f.exec("INSERT INTO jobs (id, external_id, name, organization_id) VALUES (2, 'J2', 'Other', 1)");
  for (const char* job : {"1", "2"}) {
    f.exec(std::string("INSERT INTO match_shadow_log (job_id, photo_id) VALUES (") + job + ", 1)");
    f.exec(std::string("INSERT INTO grown_ref_shadow_log (job_id, photo_id) VALUES (") + job + ", 1)");
    f.exec(std::string("INSERT INTO grown_ref_shadow_refs (job_id, subject_id, source_job_id, faces) VALUES (") + job +
           ", 1, 1, 1)");
    f.exec(std::string("INSERT INTO grown_ref_shadow_runs (job_id, roster_subjects, run_days, sources_looked_at, "
                       "captioned_photos, name_not_on_roster, no_capture_time, same_day, no_stored_face, "
                       "headshots_disagree, admitted_faces, reference_count, subjects_with_reference) VALUES (") +
           job + ", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
  }
  // This table has no job column and is tied to the job through its photo, so the row must go when
  // the photo of job 1 does.
  f.exec("INSERT INTO grown_ref_shadow_photos (photo_id, capture_at) VALUES (" + photo + ", 5)");
  auto deleted = f.pool().write([](db::Connection& c) { return db::delete_job(c, 1); });
  ASSERT_TRUE(deleted.ok()) << deleted.error().full();
  for (const char* table :
       {"match_shadow_log", "grown_ref_shadow_log", "grown_ref_shadow_refs", "grown_ref_shadow_runs"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(f.count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE job_id = 1"), 0);
    EXPECT_EQ(f.count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE job_id = 2"), 1);
  }
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM grown_ref_shadow_photos"), 0);
}

// The look-alike of another team: the person's own reference is indexed in
// the organization but they are not on this job's roster.
TEST(DetectRun, PeopleOffTheRosterAreNeverApprovedAsTheirLookAlikes) {
  struct Other {
    std::int64_t id;
    // The cosine between this person's reference and the face in the photo, so it acts as their
    // score against subject 10's 0.45.
    float cosine;
    int organization;
    // Off the roster means no job_assignments row; the reference is stored either way.
    bool assigned;
    bool staff;
  };
  struct Case {
    const char* label;
    std::vector<Other> others;
    const char* source;  // subject 10 scores 0.45, above the recogniser's sure bar
    // The subject id stored on the face row, which is set even when the source is 'unmatched'.
    std::int64_t matched;
  };
  // A rival at 0.75 leads subject 10 by 0.30, and the face is left unmatched with 10 still noted
  // on it. At 0.47 the lead is only 0.02, so the face becomes 'auto', without a link. An assigned
  // staff member at 0.75 has the same effect as a person off the roster. A rival from organization
  // 2 has no effect, and only an assigned person who is not staff takes over as the match, as 20
  // does in the last case.
  const std::vector<Case> cases = {
      {"nobody else indexed", {}, "auto_approved", 10},
      {"off the roster at 0.75", {{20, 0.75f, 1, false, false}}, "unmatched", 10},
      {"off the roster, another organization", {{20, 0.75f, 2, false, false}}, "auto_approved", 10},
      {"staff of the job at 0.75", {{20, 0.75f, 1, true, true}}, "unmatched", 10},
      {"off the roster at 0.47: a close call", {{20, 0.47f, 1, false, false}}, "auto", 10},
      {"on the roster at 0.47: a close call", {{20, 0.47f, 1, true, false}}, "auto", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunFixture f;
    const auto face = f.square_embedding();
    f.subject(10);
    f.reference(10, at_cosine_to(face, 0.45f, 3));
    for (const Other& o : c.others) {
      f.subject(o.id, "NULL", o.assigned, o.organization, o.staff);
      // Axis 5 here and axis 3 above tilt the references in different directions, so they are not
      // near copies of each other, while each keeps its chosen cosine to the face.
      f.reference(o.id, at_cosine_to(face, o.cosine, 5));
    }
    f.add_photo("a.jpg");
    auto result = run_detect_job(f.app(), f.state(), f.pool(), 1);
    ASSERT_TRUE(result.ok()) << result.error().full();
    EXPECT_EQ(f.text("SELECT match_source || ' ' || matched_subject_id FROM face_detections"),
              std::string(c.source) + " " + std::to_string(c.matched));
    // Only 'auto_approved' links the person to the photo; 'auto' and 'unmatched' leave
    // photo_subjects empty.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM photo_subjects"), std::string(c.source) == "auto_approved" ? 1 : 0);
  }
}

}  // namespace
}  // namespace tvl::detect_run_test
