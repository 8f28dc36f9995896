// The catalog fixture with a card of its own: a volume whose mount folder
// the test can unplug (rename away) and plug back, assets made from the
// files on it, and ExifTool reads of what the files hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "features/catalog/catalog_fixture.h"

namespace tvl::features::catalog_derivatives::test {

namespace fs = std::filesystem;
using commands::catalog::test::exiftool_set;
using commands::catalog::test::write_fake_raw;
using commands::catalog::test::write_jpeg;

class DerivativesTest : public commands::catalog::test::CatalogCommands {
 protected:
  void SetUp() override;

  // An asset of `rel` on the card (role as given), its meta_mtime the file's.
  std::int64_t add_asset(const std::string& rel, const std::string& role = "original");
  // A second instance of an asset.
  void add_instance(std::int64_t asset_id, const std::string& rel, const std::string& role);
  void unplug();
  void plug();
  // One tag as ExifTool prints it (-s3), trimmed.
  static std::string read_tag(const fs::path& file, const std::string& tag);
  std::string text(const std::string& sql);

  fs::path card_;
  std::int64_t volume_ = 0;
  int next_hash_ = 0;
};

}  // namespace tvl::features::catalog_derivatives::test
