// A populated catalog in a private data folder behind the real dispatcher:
// an organization with subjects whose headshots live in the data folder's
// thumbnails, reference thumbnails, catalog assets with previews in the
// default store, and settings; plus a fake external drive for the
// automatic backup.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/pool.h"
#include "support/harness.h"

namespace tvl::features::backup::test {

namespace fs = std::filesystem;

// Lists the new digest of `folder`'s database in its manifest, as a crafted
// backup whose manifest agrees with its files would.
void relist_database(const fs::path& folder);
// Runs `sql` on the database of the backup in `folder` and relists it.
void change_backup_db(const fs::path& folder, const std::string& sql);

// 64 hex digits made from `n`.
std::string hash_of(int n);
void write_bytes(const fs::path& file, const std::string& bytes);

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override;

  tvl::test::Answer call(const std::string& cmd, Json args = Json::object()) { return harness_.invoke(cmd, args); }
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.error();
    return a.value;
  }
  std::string fails(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    EXPECT_FALSE(a.ok) << cmd << " answered " << a.value.dump();
    return a.error();
  }
  Json backup(const fs::path& dest, bool previews) {
    return ok("catalog_backup", {{"destDir", dest.string()}, {"includePreviews", previews}});
  }
  std::string text(const std::string& sql);
  std::int64_t scalar(const std::string& sql);
  void exec(const std::string& sql);
  // Names directly inside the data folder, sorted.
  std::vector<std::string> data_entries() const;
  // The only Tarnsvale-Backup-… folder directly inside `dest`.
  static fs::path only_backup(const fs::path& dest);

  tvl::test::ScopedHome home_;
  tvl::test::TempDir out_;  // destinations and other machines
  fs::path data_;
  fs::path store_;
  std::shared_ptr<db::DbPool> pool_;
  tvl::test::CommandHarness harness_;
};

}  // namespace tvl::features::backup::test
