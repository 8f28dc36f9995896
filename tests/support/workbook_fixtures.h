// The workbook fixtures of tests/fixtures/make_workbooks.py, written once per
// test program into a folder of its own (python3-openpyxl and python3-xlwt).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/build_paths.h"
#include "support/harness.h"

namespace tvl::test {

// A gtest suite base whose fixture() names a file the script wrote.
class WorkbookFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = std::make_unique<TempDir>();
    const std::string cmd = "/usr/bin/python3 " + tvl::test::source_path(TVL_FIXTURES).string() +
                            "/make_workbooks.py " + fixtures_->path().string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { fixtures_.reset(); }
  static std::filesystem::path fixture(const std::string& name) { return fixtures_->path() / name; }

 private:
  static inline std::unique_ptr<TempDir> fixtures_;
};

}  // namespace tvl::test
