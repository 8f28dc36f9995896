// A migrated database in a temporary folder for the matching tests, with
// shortcuts for the rows they need. Foreign keys are off, so subjects can
// name categories and jobs that were never created.
#pragma once

#include <cstdint>
#include <string>

#include "db/db_test_util.h"
#include "db/migrations.h"
#include "support/harness.h"

namespace tvl::detect_test {

class MatchDb {
 public:
  MatchDb() : conn_(db::test::open_at_version(dir_.path() / "t.db", static_cast<int>(db::migrations().size()))) {
    db::test::exec(conn_, "INSERT INTO organizations (id, name) VALUES (1, 'Org')");
  }
  db::Connection& conn() { return conn_; }

  void exec(const std::string& sql) { db::test::exec(conn_, sql); }

  // A player of organisation 1; NULL where a value is empty.
  void subject(std::int64_t id, const std::string& category, const std::string& jersey = "NULL",
               const std::string& subcategory = "NULL", int staff = 0) {
    exec(
        "INSERT INTO subjects (id, external_id, display_name, organization_id, category_id, subcategory_id, "
        "jersey_number, is_staff) VALUES (" +
        std::to_string(id) + ", 'P" + std::to_string(id) + "', 'Person', 1, " + category + ", " + subcategory + ", " +
        jersey + ", " + std::to_string(staff) + ")");
  }

 private:
  test::TempDir dir_;  // before the connection, which lives in it
  db::Connection conn_;
};

}  // namespace tvl::detect_test
