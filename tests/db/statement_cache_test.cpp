// Statements that execute() and query() keep prepared between calls: each
// call still sees its own parameters and the schema as it is now, and a
// kept statement holds no lock or snapshot that another connection or a
// schema change would wait on.
#include <gtest/gtest.h>

#include <string>

#include "db/db_test_util.h"

namespace tvl::db::test {
namespace {

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open(dir_.path() / "cache.db", OpenMode::ReadWriteCreate);
    ASSERT_TRUE(c.ok()) << c.error().full();
    conn_.emplace(std::move(c).value());
    exec(*conn_, "PRAGMA journal_mode = WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE)");
  }
  tvl::test::TempDir dir_;
  std::optional<Connection> conn_;
};

TEST_F(StatementCacheTest, ARepeatedTextTakesEachCallsOwnParameters) {
  Connection& c = *conn_;
  const std::string insert = "INSERT INTO t (name) VALUES (?1)";
  for (const char* name : {"ann", "bo", "cy"}) ASSERT_TRUE(c.execute(insert, {name}).ok());
  // A failed run leaves the kept statement usable for the next one.
  auto duplicate = c.execute(insert, {"bo"});
  ASSERT_FALSE(duplicate.ok());
  EXPECT_NE(duplicate.error().message().find("UNIQUE constraint failed"), std::string::npos);
  ASSERT_TRUE(c.execute(insert, {"dee"}).ok());
  // A NULL bound now is not the text bound last time.
  ASSERT_TRUE(c.execute(insert, {nullptr}).ok());
  const std::string find = "SELECT id FROM t WHERE name IS ?1";
  EXPECT_EQ(int_of(c, find, {"cy"}), 3);
  EXPECT_EQ(int_of(c, find, {"dee"}), 4);
  EXPECT_EQ(int_of(c, find, {nullptr}), 5);
  auto rows = c.query("SELECT name FROM t WHERE id > ?1 ORDER BY id", {2});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[1].text_at(0), "dee");
  EXPECT_EQ(c.query("SELECT name FROM t WHERE id > ?1 ORDER BY id", {4})->size(), 1u);
  EXPECT_FALSE(c.execute("SELECT 1; SELECT 2").ok()) << "still one statement per call";
}

TEST_F(StatementCacheTest, KeptStatementsFollowTheSchemaAndBlockNothing) {
  Connection& c = *conn_;
  ASSERT_TRUE(c.execute("INSERT INTO t (name) VALUES ('ann')").ok());
  const std::string all = "SELECT * FROM t";
  EXPECT_EQ(c.query(all)->front().size(), 2u);
  exec(c, "ALTER TABLE t ADD COLUMN age INTEGER");
  EXPECT_EQ(c.query(all)->front().size(), 3u) << "prepared again for the new column";

  // Another connection writes and checkpoints the whole log away: no kept
  // statement holds a snapshot of this one's.
  auto other = Connection::open(dir_.path() / "cache.db", OpenMode::ReadWrite);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->execute("INSERT INTO t (name) VALUES ('bo')").ok());
  auto checkpoint = other->query_row("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(checkpoint.ok() && *checkpoint);
  EXPECT_EQ((**checkpoint).int_at(0), 0) << "the checkpoint was not kept waiting";
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM t"), 2);

  // More texts than are kept, each run twice: the oldest make way.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) EXPECT_EQ(int_of(c, "SELECT " + std::to_string(i) + " + COUNT(*) FROM t"), i + 2);
  }

  // A text with a long list written into it runs, kept or not.
  std::string ids = "0";
  for (int i = 1; i < 3000; ++i) ids += "," + std::to_string(i);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM t WHERE id IN (" + ids + ")"), 2);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM t WHERE id IN (" + ids + ")"), 2);

  exec(c, "DROP TABLE t");
  auto gone = c.query(all);
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().message().find("no such table: t"), std::string::npos);
}

}  // namespace
}  // namespace tvl::db::test
