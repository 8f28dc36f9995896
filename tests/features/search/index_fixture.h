// A real database in a temporary folder, generated JPEGs tagged with the
// real ExifTool, and short readers of the stored index rows, for the photo
// index tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.h"
#include "platform/child_spawn.h"
#include "support/harness.h"
#include "write_fixtures.h"

namespace tvl::features::search::test {

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
  }

  std::filesystem::path root() const { return dir_.path() / "photos"; }

  // A JPEG at `rel` under the photo folder, tagged with ExifTool arguments
  // such as "-XMP-dc:Title=Final".
  std::string jpeg(const std::string& rel, const std::vector<std::string>& tags = {}) {
    const auto p = root() / rel;
    std::filesystem::create_directories(p.parent_path());
    exif::test::make_jpeg(p, 16, 12);
    if (!tags.empty()) exiftool_write(p.string(), tags);
    return p.string();
  }
  static void exiftool_write(const std::string& path, const std::vector<std::string>& args) {
    platform::ChildCommand c{exif::test::kExifTool, {"-overwrite_original", "-sep", ", "}};
    for (const auto& a : args) c.args.push_back(a);
    c.args.push_back("--");
    c.args.push_back(path);
    auto run = platform::run_child(c);
    ASSERT_TRUE(run.ok() && run->exit_code == 0) << path << ": " << (run.ok() ? run->err : "spawn");
  }

  // One stored column of a path's row (nothing for NULL; "<no row>" when the
  // row is missing).
  std::optional<std::string> column(const std::string& path, const std::string& name) {
    auto row = pool_->write([&](db::Connection& c) {
      return c.query_row("SELECT " + name + " FROM photo_index WHERE file_path = ?1", {path});
    });
    EXPECT_TRUE(row.ok());
    if (!row.ok() || !*row) return std::string("<no row>");
    const auto& v = (**row)[0];
    if (v.is_null()) return std::nullopt;
    if (auto i = v.as_int()) return std::to_string(*i);
    return *v.as_text();
  }
  bool has_row(const std::string& path) { return column(path, "file_path") != std::optional<std::string>("<no row>"); }
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    auto row = pool_->write([&](db::Connection& c) { return c.query_row(sql, params); });
    EXPECT_TRUE(row.ok() && *row);
    return row.ok() && *row ? (**row).int_at(0).value_or(-1) : -1;
  }
  void exec(const std::string& sql, const db::Params& params = {}) {
    auto r = pool_->write([&](db::Connection& c) { return c.execute(sql, params); });
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().full();
  }
  // A row for a real file under the photo folder (so it survives the file
  // check), with the people's names as its only text.
  std::string indexed(const std::string& rel, const std::string& persons, std::optional<std::int64_t> capture,
                      std::int64_t mtime = 1) {
    const auto p = root() / rel;
    std::filesystem::create_directories(p.parent_path());
    exif::test::write_bytes(p, "x");
    exec(
        "INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons, persons_lc, preserved_name_lc) "
        "VALUES (?1, ?2, 1, ?3, ?4, lower(?4), '')",
        {p.string(), mtime, capture, persons});
    return p.string();
  }
  // A row written straight into the table, as an earlier run left it.
  void stored_row(const std::string& path, std::int64_t mtime = 1, const db::Value& preserved = "") {
    exec("INSERT INTO photo_index (file_path, mtime, file_size, preserved_name_lc) VALUES (?1, ?2, 0, ?3)",
         {path, mtime, preserved});
  }

  tvl::test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
};

}  // namespace tvl::features::search::test
