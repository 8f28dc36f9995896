// A real database behind the real dispatcher for the catalog tests, a
// private derivative store, and generated photo trees: JPEGs of chosen
// sizes, RAW files (bytes that only their name makes RAW), metadata
// written by the real ExifTool, hidden files and links.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/pool.h"
#include "support/harness.h"

namespace tvl::commands::catalog::test {

namespace fs = std::filesystem;

// Writes a JPEG of width x height whose pixels depend on `seed`.
void write_jpeg(const fs::path& path, std::uint32_t width, std::uint32_t height, int seed);
// Writes bytes that only the file name makes a RAW file.
void write_fake_raw(const fs::path& path, int seed);
// Runs the real ExifTool with these arguments on `file` (in place).
void exiftool_set(const fs::path& file, const std::vector<std::string>& args);

class CatalogCommands : public ::testing::Test {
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
  Json ingest(const fs::path& root) { return ok("catalog_ingest", {{"root", root.string()}}); }
  // Every "catalog-ingest-progress" payload so far.
  std::vector<Json> progress();
  std::int64_t scalar(const std::string& sql);
  // Files of the derivative store.
  std::vector<fs::path> store_files() const;

  tvl::test::TempDir dir_;
  fs::path photos_;
  fs::path store_;
  std::shared_ptr<db::DbPool> pool_;
  tvl::test::CommandHarness harness_;
};

}  // namespace tvl::commands::catalog::test
