// Data-changing migrations, each replayed from the version before it on a
// small fixture, and the all-or-nothing rule of a migration run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "db/db_test_util.h"
#include "db/pool.h"
#include "support/harness.h"

namespace tvl::db::test {
namespace {

// Replays schema migrations against databases stopped at an older version and checks what became
// of their data. The table-driven tests go through one path: open at the version before a step,
// run the fixture's SQL, migrate to the end, then query. The later tests drive the migration run
// directly to check rollback, the missing tail, the refusal for lack of space and the resuming of
// a killed run. Those on the full-text step share one generator of photo rows and steer the free
// space through an environment variable. The last test goes through the pool's own open instead.
struct DataCase {
  const char* label;
  int before;                              // version the fixture is written at
  std::string fixture;                     // SQL run at that version
  std::function<void(Connection&)> check;  // after migrating to the end
};

void run_case(const DataCase& c) {
  SCOPED_TRACE(c.label);
  tvl::test::TempDir dir;
  // The fixture is written against the schema as it stood at this version, so its SQL may name
  // only tables and columns that exist there. A new step needs a case whose version is one below
  // it.
  Connection conn = open_at_version(dir.path() / "t.db", c.before);
  if (!c.fixture.empty()) exec(conn, c.fixture);
  migrate_rest(conn);
  // Every case runs on to the newest schema, so a check sees its data after all later steps too. A
  // new migration that reshapes these tables can therefore break an old case.
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), kSchemaVersion);
  c.check(conn);
}

TEST(Migrations, ThresholdRescueOfOldSeeds) {
  // These are updates, not inserts: they rely on the three keys already having rows at version 63.
  // For a key without a row the statement would change nothing and the case would test nothing.
  auto thresholds = [](const char* ast, const char* mt, const char* cnf) {
    return std::string("UPDATE settings SET value = '") + ast + "' WHERE key = 'auto_stamp_threshold';" +
           "UPDATE settings SET value = '" + mt + "' WHERE key = 'match_threshold';" + "UPDATE settings SET value = '" +
           cnf + "' WHERE key = 'candidate_noise_floor';";
  };
  auto expect = [](const char* ast, const char* mt, const char* cnf) {
    // Captures by value, since the check runs after this call has returned. What is copied are the
    // pointers, which stay valid because the arguments are string literals.
    return [=](Connection& c) {
      EXPECT_EQ(text_of(c, "SELECT value FROM settings WHERE key = 'auto_stamp_threshold'"), ast);
      EXPECT_EQ(text_of(c, "SELECT value FROM settings WHERE key = 'match_threshold'"), mt);
      EXPECT_EQ(text_of(c, "SELECT value FROM settings WHERE key = 'candidate_noise_floor'"), cnf);
    };
  };
  // The auto-stamp value decides whether anything is rescued: at 0.50 the other two stay at 0.65
  // and 0.30 although they are old seeds. Once it is 0.85, each of the others changes only if it
  // is still at its old seed, so 0.40 and 0.20 survive in the third case.
  const DataCase cases[] = {
      {"old seeds are all rescued", 63, thresholds("0.85", "0.65", "0.30"), expect("0.35", "0.25", "0.25")},
      {"a tuned auto-stamp keeps everything", 63, thresholds("0.50", "0.65", "0.30"), expect("0.50", "0.65", "0.30")},
      {"only the auto-stamp seed is old", 63, thresholds("0.85", "0.40", "0.20"), expect("0.35", "0.40", "0.20")},
  };
  for (const auto& c : cases) run_case(c);
}

TEST(Migrations, DataSteps) {
  const DataCase cases[] = {
      {"stamped photos become embedded", 2,
       "INSERT INTO organizations (id, name) VALUES (1, 'o');"
       "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'j', 'j', 1);"
       "INSERT INTO job_photos (job_id, file_path, status) VALUES (1, '/a', 'stamped'), (1, '/b', 'pending');",
       [](Connection& c) {
         EXPECT_EQ(text_of(c, "SELECT group_concat(status, ',') FROM job_photos ORDER BY id"), "embedded,pending");
       }},
      {"a roster without rows still gets a backfilled version", 56,
       "INSERT INTO rosters (id, name, created_at, last_fetched_at) VALUES (1, 'a', '2020-01-01 00:00:00', "
       "'2021-02-03 04:05:06'), (2, 'b', '2022-01-01 00:00:00', NULL);"
       "INSERT INTO roster_rows (roster_id, shortcode, full_name) VALUES (1, 'h1', 'x'), (1, 'h2', 'y'), "
       "(1, 'h3', 'z');",
       [](Connection& c) {
         // The inner join drops a roster whose current_version_id points nowhere, so the two rows
         // expected below also prove that both rosters got a version, including the one without
         // roster rows.
         auto rows = c.query(
             "SELECT r.id, v.origin, v.row_count, v.created_at, v.fingerprint IS NULL, v.roster_name "
             "FROM rosters r JOIN roster_versions v ON v.id = r.current_version_id ORDER BY r.id");
         // A failed ASSERT returns from this lambda only, which is enough to keep the lines below
         // from reading a result that isn't there. The loop over the cases goes on.
         ASSERT_TRUE(rows.ok());
         ASSERT_EQ(rows->size(), 2u);
         EXPECT_EQ(*(*rows)[0].text_at(1), "backfill");
         EXPECT_EQ(*(*rows)[0].int_at(2), 3);
         // Roster 1 takes its last_fetched_at as the version's time. Roster 2 was never fetched
         // and falls back to its created_at, 2022-01-01.
         EXPECT_EQ(*(*rows)[0].text_at(3), "2021-02-03 04:05:06");
         EXPECT_EQ(*(*rows)[0].int_at(4), 1);
         EXPECT_EQ(*(*rows)[0].text_at(5), "a");  // snapshot filled by the rebuild
         EXPECT_EQ(*(*rows)[1].int_at(2), 0);
         EXPECT_EQ(*(*rows)[1].text_at(3), "2022-01-01 00:00:00");
         EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM roster_versions"), 2);
         // The backfill records only the count: roster 1 has row_count 3, yet no row is copied
         // into roster_version_rows.
         EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM roster_version_rows"), 0);
       }},
      {"secure destinations get the ftps transport", 76,
       "INSERT INTO ftp_destinations (id, name, host, secure) VALUES (1, 's', 'h', 1), (2, 'p', 'h', 0);",
       [](Connection& c) {
         EXPECT_EQ(text_of(c, "SELECT transport FROM ftp_destinations WHERE id = 1"), "ftps");
         EXPECT_EQ(text_of(c, "SELECT transport FROM ftp_destinations WHERE id = 2"), "ftp");
       }},
      {"derivative generation settings", 41,
       "INSERT INTO settings VALUES ('catalog_preview_dim', '1600');"
       "INSERT INTO cat_assets (id, content_hash) VALUES (1, 'h1'), (2, 'h2');"
       "INSERT INTO cat_derivatives (asset_id, kind, file_path) VALUES (1, 'preview', '/p'), (1, 'thumb', '/t'), "
       "(2, 'other', '/o');",
       [](Connection& c) {
         // The preview's size comes from the catalog_preview_dim setting in the fixture, 1600,
         // while the thumb gets 512 whatever that setting says. Both get quality 80, and a kind
         // that is neither keeps NULL.
         EXPECT_EQ(int_of(c, "SELECT gen_dim FROM cat_derivatives WHERE kind = 'preview'"), 1600);
         EXPECT_EQ(int_of(c, "SELECT gen_quality FROM cat_derivatives WHERE kind = 'preview'"), 80);
         EXPECT_EQ(int_of(c, "SELECT gen_dim FROM cat_derivatives WHERE kind = 'thumb'"), 512);
         EXPECT_EQ(int_of(c, "SELECT gen_quality FROM cat_derivatives WHERE kind = 'thumb'"), 80);
         EXPECT_TRUE(scalar(c, "SELECT gen_dim FROM cat_derivatives WHERE kind = 'other'").is_null());
       }},
      {"the subjects rebuild keeps ids and references and relaxes uniqueness", 32,
       "INSERT INTO organizations (id, name) VALUES (1, 'o');"
       "INSERT INTO categories (id, organization_id, name) VALUES (5, 1, 'c');"
       "INSERT INTO subjects (id, external_id, display_name, organization_id, category_id, jersey_number) "
       "VALUES (7, 'e1', 'Ann', 1, 5, '12');"
       "INSERT INTO face_embeddings (subject_id, embedding) VALUES (7, x'00');",
       [](Connection& c) {
         EXPECT_EQ(text_of(c, "SELECT display_name FROM subjects WHERE id = 7"), "Ann");
         // The embedding refers to subject 7 by id. It has to survive the replacement of the
         // subjects table, neither deleted along with the old one nor left pointing at another id.
         EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM face_embeddings WHERE subject_id = 7"), 1);
         // Same external id in another category is now allowed; the same one twice is not.
         EXPECT_TRUE(c.execute("INSERT INTO subjects (external_id, display_name, organization_id) "
                               "VALUES ('e1', 'Bob', 1)")
                         .ok());
         // Bob and Cid both have no category. A plain unique index treats NULLs as different and
         // would let Cid in, so the refusal shows that a missing category counts as one value in
         // the rule.
         EXPECT_FALSE(c.execute("INSERT INTO subjects (external_id, display_name, organization_id) "
                                "VALUES ('e1', 'Cid', 1)")
                          .ok());
         EXPECT_TRUE(scalar(c, "PRAGMA foreign_key_check").is_null());
       }},
      {"tags keep their rows through the reference rebuild", 58,
       "INSERT INTO rosters (id, name) VALUES (3, 'r');"
       "INSERT INTO photo_iptc_tags (id, file_path, tag_kind, roster_id, roster_code, sort_order) "
       "VALUES (9, '/x.jpg', 'person', 3, 'h1', 2);",
       [](Connection& c) {
         EXPECT_EQ(text_of(c, "SELECT roster_code FROM photo_iptc_tags WHERE id = 9"), "h1");
         EXPECT_EQ(int_of(c, "SELECT sort_order FROM photo_iptc_tags WHERE id = 9"), 2);
         exec(c, "PRAGMA foreign_keys = ON; DELETE FROM rosters WHERE id = 3");
         EXPECT_TRUE(scalar(c, "SELECT roster_id FROM photo_iptc_tags WHERE id = 9").is_null());
       }},
      {"destination watermarks become presets", 60,
       "INSERT INTO ftp_destinations (id, name, host, watermark_image_path, watermark_opacity) VALUES "
       "(4, 'Agency', 'h', '/wm.png', 55), (5, 'Blank', 'h', '   ', 80), (6, 'None', 'h', NULL, 80);",
       [](Connection& c) {
         // Only destination 4 has a usable path. The three spaces of destination 5 count as no
         // watermark, just as the NULL of destination 6 does.
         EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM watermark_presets"), 1);
         EXPECT_EQ(text_of(c, "SELECT name FROM watermark_presets"), "Agency (#4)");
         EXPECT_EQ(int_of(c, "SELECT opacity FROM watermark_presets"), 55);
         // The two tables are joined without a condition, which gives a single row only because
         // exactly one preset exists. The selected value is the comparison itself, 1 when the
         // destination points at that preset.
         EXPECT_EQ(int_of(c,
                          "SELECT d.watermark_preset_id = p.id FROM ftp_destinations d, watermark_presets p "
                          "WHERE d.id = 4"),
                   1);
         EXPECT_TRUE(scalar(c, "SELECT watermark_preset_id FROM ftp_destinations WHERE id = 5").is_null());
       }},
      {"feed snapshots of snap roster rows", 62,
       "INSERT INTO rosters (id, name, source_kind) VALUES (1, 's', 'snap'), (2, 't', 'tsv');"
       "INSERT INTO roster_rows (roster_id, shortcode, full_name, first_name, jersey, is_common_code) VALUES "
       "(1, 'a', 'A', 'Al', '7', 0), (1, 'b', 'B', NULL, NULL, 1), (2, 'c', 'C', 'Cy', '9', 0);",
       [](Connection& c) {
         // Row 'a' has no last name, position or team, and these become empty strings, not nulls
         // or absent keys. The comparison is on the text, so the order of the keys counts as well.
         EXPECT_EQ(text_of(c, "SELECT feed_json FROM roster_rows WHERE shortcode = 'a'"),
                   R"({"first_name":"Al","last_name":"","jersey":"7","position":"","team":""})");
         // Row 'b' is in the snap roster but is a common code, and row 'c' belongs to a tsv
         // roster. Neither gets a snapshot.
         EXPECT_TRUE(scalar(c, "SELECT feed_json FROM roster_rows WHERE shortcode = 'b'").is_null());
         EXPECT_TRUE(scalar(c, "SELECT feed_json FROM roster_rows WHERE shortcode = 'c'").is_null());
       }},
      {"catalog roots from the first path component", 71,
       "INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (1, 'u1', 'v');"
       "INSERT INTO cat_assets (id, content_hash) VALUES (1, 'h');"
       "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES "
       "(1, 1, 'Shoots/2024/a.jpg', 'a.jpg'), (1, 1, 'Shoots/b.jpg', 'b.jpg'), (1, 1, 'loose.jpg', 'loose.jpg');",
       [](Connection& c) {
         // Both files under Shoots give one root between them, and loose.jpg, which has no folder,
         // gives the root with an empty path and label. That one sorts first and prints as a bare
         // equals sign.
         EXPECT_EQ(text_of(c,
                           "SELECT group_concat(rel_path || '=' || label, ',') FROM "
                           "(SELECT * FROM cat_roots ORDER BY rel_path)"),
                   "=,Shoots=Shoots");
       }},
      {"ingest ledger backfill from the search index", 81,
       "INSERT INTO photo_index (file_path, mtime, file_size, capture_at, preserved_name_lc, indexed_at) VALUES "
       "('/d/a.jpg', 1, 1, 1700000000, 'img_1.cr3', '2024-01-01 00:00:00'),"
       "('/d/b.jpg', 1, 1, NULL, 'img_2.cr3', '2024-01-01 00:00:00'),"
       "('/d/c.jpg', 1, 1, 5, '', '2024-01-01 00:00:00');",
       [](Connection& c) {
         // Only the first photo has both a capture time and a preserved name. The second lacks the
         // time and the third has an empty name, so neither can form a frame key.
         EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM ingest_ledger"), 1);
         // The key is the name, the capture time and a third field, left empty here; the closing
         // bar has to stay.
         EXPECT_EQ(text_of(c, "SELECT frame_key FROM ingest_ledger"), "img_1.cr3|1700000000|");
         EXPECT_EQ(text_of(c, "SELECT ingested_at FROM ingest_ledger"), "2024-01-01 00:00:00");
         EXPECT_EQ(int_of(c, "SELECT backfilled FROM ingest_ledger"), 1);
       }},
      {"per-folder sequence seeds", 84,
       "INSERT INTO ftp_destinations (id, name, host, remote_path, filename_pattern, filename_seq_start) VALUES "
       "(1, 'a', 'h', '  /Photos/Game/  ', 'x_{seq}', 10), (2, 'b', 'h', '/', '{seq:3}', 1),"
       "(3, 'c', 'h', '/{date}', '{seq}', 1), (4, 'd', 'h', '/x', 'plain', 1), (5, 'e', 'h', '/y', '{seq}', 1);"
       "INSERT INTO ftp_sends (destination_id, destination_name, destination_host, file_count) VALUES "
       "(1, 'a', 'h', 4), (1, 'a', 'h', 9), (2, 'b', 'h', 2), (3, 'c', 'h', 1), (4, 'd', 'h', 1);",
       [](Connection& c) {
         // Destination 1 starts at 10 and its sends count 4 and 9 files: the seed is 10 + 9 = 19,
         // not 10 + 13. Destination 2 gives 1 + 2 = 3. The others get no row: 3 has a placeholder
         // in its path, 4 has no sequence in its pattern and 5 has never sent. The folder is
         // stored trimmed, in lower case and without its closing slash, but the root stays a
         // slash.
         EXPECT_EQ(text_of(c,
                           "SELECT group_concat(destination_id || ':' || remote_dir || ':' || next_seq, ',') "
                           "FROM (SELECT * FROM ftp_folder_seq ORDER BY destination_id)"),
                   "1:/photos/game:19,2:/:3");
       }},
      {"the photo index's texts get their full-text index", 95,
       "INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons, keywords, description, "
       "preserved_name_lc) VALUES ('/d/a.jpg', 9, 1, 1700000000, 'Åsa Öberg', 'soccer, Riverside', NULL, ''),"
       "('/d/b.jpg', 1700000500, 1, NULL, NULL, NULL, 'Second half at the riverside', 'img_2.cr3');",
       [](Connection& c) {
         EXPECT_EQ(int_of(c, "SELECT count(*) FROM photo_index"), 2);
         EXPECT_EQ(text_of(c, "SELECT preserved_name_lc FROM photo_index WHERE file_path = '/d/b.jpg'"), "img_2.cr3");
         // Newest first by rowid, each row's id in its low bits.
         EXPECT_EQ(text_of(c,
                           "SELECT group_concat(p.file_path, ',') FROM (SELECT rowid AS k FROM photo_index_text "
                           "WHERE photo_index_text MATCH 'riverside' ORDER BY rowid DESC) t "
                           "JOIN photo_index p ON p.id = (t.k & 268435455)"),
                   "/d/b.jpg,/d/a.jpg");
         // Typed without the accent and in lower case, the word still has to find 'Öberg'.
         EXPECT_EQ(int_of(c, "SELECT count(*) FROM photo_index_text WHERE photo_index_text MATCH 'oberg'"), 1);
         // The triggers keep it in step from here on.
         ASSERT_TRUE(c.execute("UPDATE photo_index SET keywords = 'cup' WHERE file_path = '/d/a.jpg'").ok());
         ASSERT_TRUE(c.execute("DELETE FROM photo_index WHERE file_path = '/d/b.jpg'").ok());
         // The update took the word away from photo a and the delete removed photo b, so a hit
         // left here would be a stale index entry.
         EXPECT_EQ(int_of(c, "SELECT count(*) FROM photo_index_text WHERE photo_index_text MATCH 'riverside'"), 0);
         EXPECT_EQ(int_of(c, "SELECT count(*) FROM photo_index_text WHERE photo_index_text MATCH 'cup'"), 1);
       }},
      {"unfinished-send marks move from the settings into a table of their own", 96,
       "INSERT INTO settings (key, value) VALUES ('cloud_unfinished_send:g-1', 'run-a'), "
       "('cloud_unfinished_send:g:2', 'run-b'), ('cloud_unfinished_send', 'x'), ('theme', 'navy'), "
       "('Cloud_unfinished_send:g3', 'y');",
       [](Connection& c) {
         // The gallery id is everything after the first colon of the key, so 'g:2' keeps its own
         // colon. The two keys without the exact prefix, one lacking the colon and one with a
         // capital C, don't become marks.
         EXPECT_EQ(text_of(c,
                           "SELECT group_concat(gallery_id || '=' || mark, ',') FROM (SELECT * FROM "
                           "cloud_unfinished_sends ORDER BY gallery_id)"),
                   "g-1=run-a,g:2=run-b");
         EXPECT_EQ(text_of(c,
                           "SELECT group_concat(key, ',') FROM (SELECT key FROM settings WHERE key IN "
                           "('cloud_unfinished_send', 'theme', 'Cloud_unfinished_send:g3') ORDER BY key)"),
                   "Cloud_unfinished_send:g3,cloud_unfinished_send,theme");
         // The prefix is 22 characters long with its colon. Comparing a substring keeps the case
         // exact and takes the underscores literally, where LIKE would ignore the case and read
         // each underscore as a wildcard.
         EXPECT_EQ(int_of(c, "SELECT count(*) FROM settings WHERE substr(key, 1, 22) = 'cloud_unfinished_send:'"), 0);
       }},
  };
  for (const auto& c : cases) run_case(c);
}

TEST(Migrations, AFailingMigrationRollsBackTheWholeRun) {
  tvl::test::TempDir dir;
  Connection conn = open_at_version(dir.path() / "t.db", 60);
  // A migration's place in the list, counted from 1, is its version. Taking the first 69 makes the
  // one added below number 70, and a database at 60 runs nine real steps before it reaches the
  // failure.
  std::vector<Migration> list(migrations().begin(), migrations().begin() + 69);
  // The table is created before the unknown function stops the step, so the rollback has to undo
  // work of the failing step itself as well as that of the finished ones.
  list.push_back(Migration{"CREATE TABLE photo_memo_transcripts (x); SELECT no_such_function();"});
  auto run = run_migrations(conn, list);
  ASSERT_FALSE(run.ok());
  EXPECT_NE(run.error().full().find("migration 70 failed"), std::string::npos) << run.error().full();
  EXPECT_NE(run.error().full().find("no_such_function"), std::string::npos);
  EXPECT_EQ(run.error().full().find("CREATE TABLE"), std::string::npos) << "the SQL stays out: " << run.error().full();
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 60);
  // The first two names belong to steps that had already succeeded in this run and the third to
  // the failing one. None may remain, and the two columns checked below must be gone too.
  EXPECT_EQ(int_of(conn,
                   "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('watermark_presets', 'photo_focus', "
                   "'photo_memo_transcripts')"),
            0);
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM pragma_table_info('roster_rows') WHERE name = 'feed_json'"), 0);
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM pragma_table_info('ftp_destinations') WHERE name = 'sharpen'"), 0);
  EXPECT_FALSE(conn.in_transaction());
}

TEST(Migrations, AnOlderDatabaseRunsOnlyTheMissingTail) {
  tvl::test::TempDir dir;
  Connection conn = open_at_version(dir.path() / "t.db", 88);
  // A value changed at version 88 has to come through the remaining steps untouched.
  exec(conn, "UPDATE settings SET value = 'kept' WHERE key = 'detect_status'");
  auto run = run_migrations(conn, migrations());
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->from, 88);
  EXPECT_EQ(run->to, kSchemaVersion);
  EXPECT_EQ(text_of(conn, "SELECT value FROM settings WHERE key = 'detect_status'"), "kept");
  // Running the same list again on a current database is no error; it reports that nothing was
  // migrated.
  auto again = run_migrations(conn, migrations());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->migrated());
}

// A photo index of `rows` rows at version 95, each with a person, keywords
// and a caption, all holding the word "riverside".
Connection photo_index_at_95(const std::filesystem::path& path, int rows) {
  Connection conn = open_at_version(path, 95);
  // Row i gets both its times as 1700000000 + i, so the order of insertion is also the order in
  // time, which the check on id 4321 further down relies on. The first row of the recursion is
  // made without looking at ?1, so rows has to be at least 1.
  auto st = conn.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons, keywords, description, "
      "preserved_name_lc) SELECT '/shoots/game/img_' || i || '.jpg', 1700000000 + i, 1, 1700000000 + i, "
      "'Player ' || i || ' Berg', 'soccer, riverside, u' || (i % 17), 'Second half at the riverside, frame ' || i, "
      "'img_' || i || '.cr3' FROM n",
      {rows});
  // An EXPECT, because an ASSERT returns without a value and can't be used in a function that
  // returns a connection.
  EXPECT_TRUE(st.ok()) << st.error().full();
  return conn;
}

// Overrides the free space that the migration run sees, for as long as the object lives. The
// variable belongs to the whole process and is removed at the end, not put back to an earlier
// value, so two of these must not overlap: the end of the inner one would clear the outer one's
// setting.
struct FreeBytes {
  explicit FreeBytes(const char* bytes) { ::setenv("TVL_TEST_FREE_BYTES", bytes, 1); }
  ~FreeBytes() { ::unsetenv("TVL_TEST_FREE_BYTES"); }
};

// The full-text index is several times the photo index: on a disk without
// room for it and its log the upgrade is refused before it writes, with the
// amounts needed and free and without any SQL; with room it runs.
TEST(Migrations, TheFullTextIndexIsRefusedWithoutTheSpaceForItAndNothingChanges) {
  tvl::test::TempDir dir;
  const auto path = dir.path() / "t.db";
  Connection conn = photo_index_at_95(path, 3'000);
  {
    // 20,000,000 bytes divided by 1,048,576 is 19.07, which the message rounds to the 19.1 MB
    // expected below. The enclosing block ends this setting before the roomy one is made.
    FreeBytes free("20000000");
    auto run = run_migrations(conn, migrations());
    ASSERT_FALSE(run.ok());
    const std::string text = run.error().full();
    EXPECT_EQ(run.error().message(), kDiskFullText);
    EXPECT_TRUE(text.starts_with(std::string(kDiskFullText) + ": upgrading the catalog needs ")) << text;
    EXPECT_NE(text.find(" on the disk holding " + dir.path().string() + ", and 19.1 MB are free; nothing was changed"),
              std::string::npos)
        << text;
    for (const char* sql : {"CREATE", "INSERT", "SELECT", "photo_index"}) {
      EXPECT_EQ(text.find(sql), std::string::npos) << sql << " in " << text;
    }
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 95);
    // These are the full-text index and the tables the step works with. One of them left behind
    // would show that the refusal came after the first write.
    EXPECT_EQ(int_of(conn,
                     "SELECT count(*) FROM sqlite_master WHERE name IN ('photo_index_text', 'migration_fill', "
                     "'photo_index_keyed', 'migration_order')"),
              0);
    EXPECT_EQ(int_of(conn, "SELECT count(*) FROM pragma_table_info('photo_index') WHERE name = 'id'"), 0);
    // The estimate uses an attached database of this name. It has to be detached again on refusal,
    // as the same connection goes on to migrate below.
    EXPECT_EQ(int_of(conn, "SELECT count(*) FROM pragma_database_list WHERE name = 'migration_estimate'"), 0);
  }
  // The estimate stays within reach of what the index takes: a disk of a
  // few hundred megabytes is enough for these 3,000 rows.
  FreeBytes roomy("400000000");
  auto run = run_migrations(conn, migrations());
  ASSERT_TRUE(run.ok()) << run.error().full();
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM photo_index_text WHERE photo_index_text MATCH 'riverside'"), 3'000);
  // The persons column holds 'Player i Berg' for every row, so each row must match both words,
  // whatever their order.
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM photo_index_text WHERE photo_index_text MATCH 'berg AND player'"),
            3'000);
  EXPECT_EQ(int_of(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'migration_fill'"), 0);
}

// The photo index is copied, then its full-text index filled, a slice at a
// time, each slice committed; a run killed after the first slice of either
// step goes on from there, and every row ends up in the table and the index
// exactly once.
TEST(Migrations, AnUpgradeKilledPartWayGoesOnFromItsLastSlice) {
  // Deliberately no multiple of the slice: with slices of 2,000 rows the reports run 2,000, 4,000,
  // 5,000, and the last slice is a short one of 1,000. The literal numbers expected below depend
  // on both sizes.
  constexpr int kRows = 5'000;
  const std::string copying = "copying the photo index";
  const std::string indexing = "building the photo index's full-text index";
  for (const std::string& killed_in : {copying, indexing}) {
    SCOPED_TRACE(killed_in);
    tvl::test::TempDir dir;
    const auto path = dir.path() / "t.db";
    { Connection conn = photo_index_at_95(path, kRows); }
    // The connection that filled the catalog was closed by its block before this, and the child
    // opens its own. An SQLite connection must not be carried across a fork.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto opened = Connection::open(path, OpenMode::ReadWrite);
      if (!opened.ok()) ::_exit(3);
      (void)run_migrations(*opened, migrations(), [&](const MigrationStep& step) {
        // The report with done at 0 is passed over, so the child stops at the first finished
        // slice. _exit runs no destructors, so the connection is never closed and nothing is
        // tidied up. The exit codes tell the cases apart: 0 for stopping here, 3 for a failed
        // open, 4 for a run that returned without getting here.
        if (step.what == killed_in && step.done >= kFillSlice) ::_exit(0);  // as a kill right after the slice
      });
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto opened = Connection::open(path, OpenMode::ReadWrite);
    ASSERT_TRUE(opened.ok()) << opened.error().full();
    Connection& conn = *opened;
    // The version moves only when the whole step is done. Until then the catalog counts as version
    // 95, and the row in migration_fill says how far it got.
    EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 95);
    // Phase 0 is the copy and phase 1 the indexing, and done counts within the phase. In both
    // cases it stands at one slice.
    EXPECT_EQ(int_of(conn, "SELECT phase FROM migration_fill WHERE version = 96"), killed_in == copying ? 0 : 1);
    EXPECT_EQ(int_of(conn, "SELECT done FROM migration_fill WHERE version = 96"), kFillSlice);
    std::vector<std::pair<std::string, std::int64_t>> seen;
    auto run = run_migrations(conn, migrations(), [&](const MigrationStep& step) {
      // No other step may report here, and the total stays the full row count after a restart, not
      // the number of rows left.
      EXPECT_EQ(step.version, 96);
      EXPECT_EQ(step.total, kRows);
      seen.emplace_back(step.what, step.done);
    });
    ASSERT_TRUE(run.ok()) << run.error().full();
    // Each step reports where it starts, then each slice.
    std::vector<std::pair<std::string, std::int64_t>> expected;
    // Killed in the copy, the run starts its reports at 2,000, finishes the copy and then indexes
    // from 0. Killed in the indexing, it must not mention the copy again. The last two reports are
    // the same for both and are added below.
    if (killed_in == copying) {
      expected = {{copying, 2'000}, {copying, 4'000}, {copying, 5'000}, {indexing, 0}, {indexing, 2'000}};
    } else {
      expected = {{indexing, 2'000}};
    }
    expected.insert(expected.end(), {{indexing, 4'000}, {indexing, 5'000}});
    EXPECT_EQ(seen, expected) << "it went on, not from zero";
    EXPECT_EQ(int_of(conn, "PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(int_of(conn, "SELECT count(*) FROM photo_index"), kRows);
    EXPECT_EQ(int_of(conn, "SELECT count(DISTINCT file_path) FROM photo_index"), kRows);
    // The ids follow the photos' order, as the one-batch copy gave them.
    EXPECT_EQ(text_of(conn, "SELECT file_path FROM photo_index WHERE id = 4321"), "/shoots/game/img_4321.jpg");
    // A row indexed twice would push the count above kRows and a skipped one would leave it short,
    // so this one number covers both.
    EXPECT_EQ(int_of(conn, "SELECT count(*) FROM photo_index_text WHERE photo_index_text MATCH 'riverside'"), kRows);
    EXPECT_EQ(int_of(conn, "SELECT count(*) FROM photo_index_text WHERE photo_index_text MATCH 'frame AND 4999'"), 1);
    EXPECT_EQ(int_of(conn,
                     "SELECT count(*) FROM sqlite_master WHERE name IN ('migration_fill', 'migration_order', "
                     "'photo_index_keyed')"),
              0);
    // The table written last is the one the triggers keep in step.
    ASSERT_TRUE(conn.execute("DELETE FROM photo_index WHERE file_path = '/shoots/game/img_7.jpg'").ok());
    EXPECT_EQ(int_of(conn, "SELECT count(*) FROM photo_index_text WHERE photo_index_text MATCH 'riverside'"),
              kRows - 1);
  }
}

// The program's open of an older catalog reports the upgrade's steps as it
// goes and leaves the log emptied behind it.
TEST(Migrations, OpeningAnOlderCatalogReportsTheUpgradeAndLeavesTheLogSmall) {
  tvl::test::TempDir dir;
  const auto path = dir.path() / std::string(kDbFileName);
  { Connection conn = photo_index_at_95(path, 4'500); }
  std::vector<std::pair<std::string, std::int64_t>> seen;
  auto pool = open_pool(path, [&](const MigrationStep& step) { seen.emplace_back(step.what, step.done); });
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  ASSERT_FALSE(seen.empty());
  // A fresh upgrade starts its reports at 0, unlike the resumed one above.
  EXPECT_EQ(seen.front(), (std::pair<std::string, std::int64_t>{"copying the photo index", 0}));
  EXPECT_EQ(seen.back(), (std::pair<std::string, std::int64_t>{"building the photo index's full-text index", 4'500}));
  std::error_code ec;
  // If the log file were missing, file_size would return the largest possible value and this would
  // fail, so the check also needs the file to exist. That is why it runs while the pool is still
  // open.
  EXPECT_LT(std::filesystem::file_size(path.string() + "-wal", ec), 4u << 20) << "checkpointed after the last step";
  auto found = (*pool)->read([](Connection& c) {
    return c.query_row("SELECT count(*) FROM photo_index_text WHERE photo_index_text MATCH 'riverside'");
  });
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((**found).int_at(0), 4'500);
}

}  // namespace
}  // namespace tvl::db::test
