// Helpers for database tests: databases built to a chosen schema version,
// single values out of queries, and a log file that captures every record
// of the test process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/logging.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "support/harness.h"

namespace tvl::db::test {

// A writer connection on `path` with the pool's pragmas, migrated to
// `version` (0 leaves the file empty).
inline Connection open_at_version(const std::filesystem::path& path, int version) {
  auto conn = Connection::open(path, OpenMode::ReadWriteCreate);
  EXPECT_TRUE(conn.ok()) << (conn.ok() ? "" : conn.error().full());
  Connection c = std::move(conn).value();
  EXPECT_TRUE(c.exec_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = OFF").ok());
  auto run = run_migrations(c, migrations().first(static_cast<std::size_t>(version)));
  EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error().full());
  return c;
}

// Runs the rest of the list on `conn`.
inline void migrate_rest(Connection& conn) {
  auto run = run_migrations(conn, migrations());
  ASSERT_TRUE(run.ok()) << run.error().full();
}

inline void exec(Connection& conn, const std::string& sql) {
  auto st = conn.exec_batch(sql);
  ASSERT_TRUE(st.ok()) << sql << ": " << st.error().full();
}

inline Value scalar(Connection& conn, const std::string& sql, const Params& params = {}) {
  auto row = conn.query_row(sql, params);
  EXPECT_TRUE(row.ok()) << sql << ": " << (row.ok() ? "" : row.error().full());
  if (!row.ok() || !row.value()) return Value();
  return (*row.value())[0];
}

inline std::int64_t int_of(Connection& conn, const std::string& sql, const Params& params = {}) {
  Value v = scalar(conn, sql, params);
  return v.as_int() ? *v.as_int() : -1;
}

inline std::string text_of(Connection& conn, const std::string& sql, const Params& params = {}) {
  Value v = scalar(conn, sql, params);
  return v.as_text() ? *v.as_text() : std::string("<not text>");
}

// A test with the program's pool on a database file of its own; open()
// closes and opens it again, as a restart does.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void open() {
    pool_.reset();
    auto pool = open_pool(dir_.path() / kDbFileName);
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = std::move(pool).value();
  }

  ::tvl::test::TempDir dir_;
  std::shared_ptr<DbPool> pool_;
};

// Installs the process-wide logger once, writing to a file of its own, and
// answers that file. Tests compare the text written after a mark.
class LogCapture {
 public:
  static LogCapture& get() {
    static LogCapture instance;
    return instance;
  }
  std::size_t mark() const;
  std::string since(std::size_t mark) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  LogCapture();
  // The logger may still write after this: the open file outlives its name.
  ~LogCapture() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::filesystem::path path_;
};

}  // namespace tvl::db::test
