// The fresh schema a new database gets against the database the migrations
// build, object by object and row by row, and the rules of writing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>

#include "db/db_test_util.h"
#include "support/harness.h"

namespace tvl::db::test {
namespace {

constexpr const char* kRegenerate =
    "the fresh schema no longer matches the migrations; after appending a migration, rebuild and run "
    "build/tools/fresh_schema/write_fresh_schema src/db/fresh_schema.cpp";

// What a database holds, in an order that does not depend on how it was
// built: its objects, every table's rows as SQL literals, the file's pragmas.
struct Snapshot {
  std::vector<std::string> objects;
  std::vector<std::string> rows;
  std::vector<std::string> pragmas;
};

// Returns the first column of each row. A value that is not text, NULL included, becomes "<not
// text>", so callers wrap columns in quote or coalesce. A failed query marks the test as failed
// and gives an empty list.
std::vector<std::string> texts(Connection& conn, const std::string& sql) {
  auto rows = conn.query(sql);
  EXPECT_TRUE(rows.ok()) << sql << ": " << (rows.ok() ? "" : rows.error().full());
  std::vector<std::string> out;
  if (!rows.ok()) return out;
  for (const auto& r : *rows) out.push_back(r.text_at(0).value_or("<not text>"));
  return out;
}

Snapshot snapshot(Connection& conn) {
  Snapshot s;
  // Indexes that SQLite makes by itself have a NULL sql column. Without coalesce the whole
  // concatenation would be NULL and the object's name would be lost.
  for (auto object : texts(conn,
                           "SELECT type || ' ' || name || ' on ' || tbl_name || ': ' || coalesce(sql, '') FROM "
                           "sqlite_master ORDER BY type, name")) {
    // Runs of whitespace become one space, so a statement laid out differently in the two sources
    // still compares equal.
    s.objects.push_back(std::regex_replace(object, std::regex("\\s+"), " "));
  }
  for (const auto& table : texts(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::string literals;
    // Builds one SQL expression per table. Columns a and b give quote("a") || ', ' || quote("b"),
    // and a row holding 1 and NULL then reads "1, NULL". As quote turns NULL into a word, one NULL
    // cannot blank the row.
    for (const auto& column : texts(conn, "SELECT name FROM pragma_table_xinfo('" + table + "') ORDER BY cid")) {
      literals += (literals.empty() ? "" : " || ', ' || ") + ("quote(\"" + column + "\")");
    }
    for (const auto& row : texts(conn, "SELECT " + literals + " FROM \"" + table + "\"")) {
      s.rows.push_back(table + ": " + row);
    }
  }
  // The rows were selected without ORDER BY, so sorting removes any dependence on storage order.
  std::sort(s.rows.begin(), s.rows.end());
  for (std::string pragma :
       {"user_version", "application_id", "auto_vacuum", "encoding", "page_size", "integrity_check"}) {
    for (const auto& value : texts(conn, "SELECT quote(" + pragma + ") FROM pragma_" + pragma)) {
      s.pragmas.push_back(pragma + " = " + value);
    }
  }
  // No line is added when every foreign key holds, so a violation on one side only shows up as a
  // difference.
  for (const auto& problem :
       texts(conn, "SELECT quote(\"table\") || ' ' || quote(parent) FROM pragma_foreign_key_check")) {
    s.pragmas.push_back("foreign_key_check: " + problem);
  }
  return s;
}

// The lines only one side holds, each marked with its side; empty when equal.
std::string differences(std::vector<std::string> migrated, std::vector<std::string> fresh) {
  // set_difference needs sorted input; the vectors are copies, so the caller's order stays.
  // Duplicates count: a line held twice on one side and once on the other is reported once.
  std::sort(migrated.begin(), migrated.end());
  std::sort(fresh.begin(), fresh.end());
  std::vector<std::string> only_migrated, only_fresh;
  std::set_difference(migrated.begin(), migrated.end(), fresh.begin(), fresh.end(), std::back_inserter(only_migrated));
  std::set_difference(fresh.begin(), fresh.end(), migrated.begin(), migrated.end(), std::back_inserter(only_fresh));
  std::string out;
  for (const auto& line : only_migrated) out += "\n  migrations only: " + line;
  for (const auto& line : only_fresh) out += "\n  fresh schema only: " + line;
  return out;
}

Connection empty_writer(const std::filesystem::path& path) {
  // The pool's pragmas, with nothing migrated.
  return open_at_version(path, 0);
}

TEST(FreshSchemaBatch, MatchesWhatTheMigrationsBuild) {
  tvl::test::TempDir dir;
  // This side runs the migrations one by one, while migrate_to_current below may take the fresh
  // batch because its file is empty.
  Connection migrated = open_at_version(dir.path() / "migrated.db", kSchemaVersion);
  Connection fresh = empty_writer(dir.path() / "fresh.db");
  auto run = migrate_to_current(fresh);
  ASSERT_TRUE(run.ok()) << run.error().full();
  // Without this check, a fall back to migrating would compare the migrations with themselves and
  // pass.
  EXPECT_TRUE(run->fresh) << "fresh schema of version " << fresh_schema().version << ", migrations up to "
                          << kSchemaVersion << ": " << kRegenerate;
  EXPECT_EQ(run->from, 0);
  EXPECT_EQ(run->to, kSchemaVersion);

  const Snapshot want = snapshot(migrated);
  const Snapshot got = snapshot(fresh);
  // Comparing with an empty string makes a failure print the lines that differ, not two whole
  // snapshots.
  EXPECT_EQ(differences(want.objects, got.objects), "") << kRegenerate;
  EXPECT_EQ(differences(want.rows, got.rows), "") << kRegenerate;
  EXPECT_EQ(differences(want.pragmas, got.pragmas), "") << kRegenerate;
  // Seeded settings, the statistics of the catalog migration and the
  // counters of rebuilt tables are all part of it.
  EXPECT_FALSE(want.rows.empty());
}

TEST(FreshSchemaBatch, IsWrittenWholeOrNotAtAll) {
  struct Case {
    const char* label;
    const char* before;  // SQL run on the empty file first
    db::FreshSchema schema;
    const char* error;
  };
  // The first batch creates a table before its unknown function fails, so the rollback has
  // finished work to undo. The other two carry a harmless batch, so the error has to come from the
  // state of the file.
  const Case cases[] = {
      {"a failing batch rolls back", "",
       db::FreshSchema{kSchemaVersion, "CREATE TABLE settings (key TEXT); SELECT no_such_function();"},
       "no_such_function"},
      {"a database that holds a table is refused", "CREATE TABLE mine (x)", db::FreshSchema{kSchemaVersion, "SELECT 1"},
       "not empty"},
      {"a database with a version is refused", "PRAGMA user_version = 3", db::FreshSchema{kSchemaVersion, "SELECT 1"},
       "not empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tvl::test::TempDir dir;
    Connection conn = empty_writer(dir.path() / "t.db");
    if (*c.before) exec(conn, c.before);
    // Taken after the setup SQL, so the table or version it made belongs to the expected state.
    const Snapshot before = snapshot(conn);
    auto run = create_schema(conn, c.schema);
    ASSERT_FALSE(run.ok());
    EXPECT_NE(run.error().full().find(c.error), std::string::npos) << run.error().full();
    // The failure must not leave a transaction open on the caller's connection.
    EXPECT_FALSE(conn.in_transaction());
    const Snapshot after = snapshot(conn);
    EXPECT_EQ(after.objects, before.objects);
    EXPECT_EQ(after.pragmas, before.pragmas);
  }
}

// Only an empty file takes the shortcut; everything else keeps migrating.
TEST(FreshSchemaBatch, OtherDatabasesMigrate) {
  struct Case {
    const char* label;
    int version;
    const char* extra;
    bool ok;
    // Compared only when ok is true; the refused cases put 0 here.
    int from;
  };
  // The cases keep a pointer into this string, so it has to outlive them.
  const std::string newer = "PRAGMA user_version = " + std::to_string(kSchemaVersion + 1);
  // The third case has version 0 migrations and then a raised user_version: a file without tables
  // is still refused when its version is too high.
  const Case cases[] = {
      {"an older database runs the missing tail", 88, "", true, 88},
      {"an up-to-date database is left alone", kSchemaVersion, "", true, kSchemaVersion},
      {"a newer empty file is refused", 0, newer.c_str(), false, 0},
      {"a newer database is refused", kSchemaVersion, newer.c_str(), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tvl::test::TempDir dir;
    Connection conn = open_at_version(dir.path() / "t.db", c.version);
    if (*c.extra) exec(conn, c.extra);
    auto run = migrate_to_current(conn);
    ASSERT_EQ(run.ok(), c.ok) << (run.ok() ? "" : run.error().full());
    if (!run.ok()) {
      EXPECT_NE(run.error().full().find("newer"), std::string::npos) << run.error().full();
      // A refusal leaves the higher version number as it was.
      EXPECT_EQ(int_of(conn, "PRAGMA user_version"), kSchemaVersion + 1);
      continue;
    }
    EXPECT_FALSE(run->fresh);
    // For the up-to-date case the start equals the end, so no step ran; for the older one the run
    // starts at 88 and ends at kSchemaVersion.
    EXPECT_EQ(run->from, c.from);
    EXPECT_EQ(int_of(conn, "PRAGMA user_version"), kSchemaVersion);
  }
}

}  // namespace
}  // namespace tvl::db::test
