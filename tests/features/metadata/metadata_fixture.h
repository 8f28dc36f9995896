// A real database behind the real dispatcher, a folder of generated photos
// and the real ExifTool to read them back, for the metadata command tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_spawn.h"
#include "support/org_fixture.h"
#include "write_fixtures.h"

namespace tvl::commands::test {

class MetadataCommands : public OrgCommands {
 protected:
  std::filesystem::path photos() const { return dir_.path() / "photos"; }
  // A generated JPEG in the photo folder, answered as its path text.
  std::string jpeg(const std::string& name) {
    std::filesystem::create_directories(photos());
    const auto p = photos() / name;
    exif::test::make_jpeg(p, 16, 12);
    return p.string();
  }
  std::string raw(const std::string& name) {
    std::filesystem::create_directories(photos());
    const auto p = photos() / name;
    exif::test::write_bytes(p, "raw stand-in bytes");
    return p.string();
  }
  // One tag read back by ExifTool ("" when absent; lists joined with ", ").
  static std::string tag(const std::string& path, const std::string& name) {
    return exif::test::tag_text(exif::test::exiftool_tags(path, {name}), name);
  }
  // ExifTool's JSON value of a tag (an array for a list with several items).
  static Json tag_json(const std::string& path, const std::string& name) {
    Json tags = exif::test::exiftool_tags(path, {name});
    return tags.contains(name) ? tags[name] : Json(nullptr);
  }
  static void exiftool_write(const std::string& path, const std::vector<std::string>& args) {
    platform::ChildCommand c{exif::test::kExifTool, {"-overwrite_original"}};
    for (const auto& a : args) c.args.push_back(a);
    c.args.push_back("--");
    c.args.push_back(path);
    auto run = platform::run_child(c);
    ASSERT_TRUE(run.ok() && run->exit_code == 0) << path << ": " << (run.ok() ? run->err : "spawn");
  }
  // One field of a write request.
  static Json field(const std::string& tag, const std::string& value, bool list = false) {
    return Json{{"tag", tag}, {"value", value}, {"list", list}};
  }
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (const auto& [event, payload] : harness_.app().events())
      if (event == name) out.push_back(payload);
    return out;
  }
};

}  // namespace tvl::commands::test
