/*
 * Asks ExifTool for a fixed set of tags on many files and turns its JSON reply into one record per
 * path. read_catalog_meta runs the process and passes the parsed reply to match_catalog_reply,
 * which indexes the records by normalised path and then walks the inputs, so the order and number
 * of results follow the inputs and not the reply. The differing shapes a tag value can have are
 * evened out by json_value_to_list and json_value_to_text. list_column_text and list_column_json
 * convert lists to and from their stored column text.
 */
#include "exif/catalog_read.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "base/logging.h"
#include "base/text.h"
#include "base/unicode.h"
#include "exif/exiftool.h"
#include "platform/child_spawn.h"

namespace tvl::exif::read {
namespace {

// The pointer leads into `object` and is valid only as long as that lives; null means the key is
// absent.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::vector<std::string> list_of(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v ? json_value_to_list(*v) : std::vector<std::string>{};
}

std::optional<std::string> text_of(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v ? json_value_to_text(*v) : std::nullopt;
}

// The second key is also tried when the first is present but blank, since blank text comes back as
// nothing.
std::optional<std::string> text_of(const Json& object, const char* first, const char* second) {
  auto t = text_of(object, first);
  return t ? t : text_of(object, second);
}

// The keys carry no group because ExifTool is run without -G: the XMP and the IPTC headline both
// arrive as "Headline". A second key is needed only where the two standards name the tag
// differently, as with Title and ObjectName.
CatalogMeta record_from(const Json& object) {
  CatalogMeta m;
  m.people = list_of(object, "PersonInImage");
  if (m.people.empty()) m.people = list_of(object, "PersonInImageName");
  m.keywords = list_of(object, "Keywords");
  // Subject is merged into the keywords by exact, case-sensitive comparison: keywords [Goal,
  // Final] and subjects [Final, Cup] give [Goal, Final, Cup].
  for (auto& subject : list_of(object, "Subject")) {
    if (std::find(m.keywords.begin(), m.keywords.end(), subject) == m.keywords.end()) {
      m.keywords.push_back(std::move(subject));
    }
  }
  m.caption = text_of(object, "Description", "Caption-Abstract");
  m.headline = text_of(object, "Headline");
  m.title = text_of(object, "Title", "ObjectName");
  m.city = text_of(object, "City");
  m.state = text_of(object, "State", "Province-State");
  m.location = text_of(object, "Location", "Sub-location");
  m.creator = text_of(object, "Creator", "By-line");
  m.event = text_of(object, "Event");
  m.category = text_of(object, "Category");
  m.supp_categories = list_of(object, "SupplementalCategories");
  m.personality = list_of(object, "Personality");
  return m;
}

// The spelling both sides are compared in: "a//b/./c.jpg" and "a/b/c.jpg"
// name the same file; ExifTool echoes what it was given, but may tidy it.
std::string lexically_normalised(std::string_view path) {
  // Works on the text alone: the disk is not touched and symbolic links are not resolved, so a
  // file that has since vanished still matches.
  return std::filesystem::path(std::string(path)).lexically_normal().string();
}

CatalogMeta failed_record() {
  CatalogMeta m;
  m.read_ok = false;
  return m;
}

}  // namespace

bool CatalogMeta::is_empty() const {
  // path and read_ok don't count, so a failed record is empty as well; test read_ok first to tell
  // unknown fields from blank ones.
  return people.empty() && keywords.empty() && !caption && !headline && !title && !city && !state && !location &&
         !creator && !event && !category && supp_categories.empty() && personality.empty();
}

const std::vector<std::string>& catalog_tag_arguments() {
  static const std::vector<std::string> kTags = {
      "-XMP:PersonInImage",
      "-XMP:PersonInImageName",
      "-IPTC:Keywords",
      "-XMP-dc:Subject",
      "-XMP-dc:Description",
      "-IPTC:Caption-Abstract",
      "-XMP-photoshop:Headline",
      "-IPTC:Headline",
      "-XMP-dc:Title",
      "-IPTC:ObjectName",
      "-XMP-photoshop:City",
      "-IPTC:City",
      "-XMP-photoshop:State",
      "-IPTC:Province-State",
      "-XMP-iptcCore:Location",
      "-IPTC:Sub-location",
      "-XMP-dc:Creator",
      "-IPTC:By-line",
      "-XMP-iptcExt:Event",
      "-XMP-photoshop:Category",
      "-IPTC:Category",
      "-XMP-photoshop:SupplementalCategories",
      "-IPTC:SupplementalCategories",
      "-XMP-getty:Personality",
  };
  return kTags;
}

std::vector<std::string> json_value_to_list(const Json& value) {
  std::vector<std::string> out;
  auto keep = [&out](std::string_view piece) {
    std::string t = unicode::trim_white_space(piece);
    if (!t.empty()) out.push_back(std::move(t));
  };
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = s.find(',', start);
      // "Goal, ,Final," is cut into "Goal", " ", "Final" and "", of which keep() stores Goal and
      // Final. The piece after the last comma is handled before the loop ends.
      keep(std::string_view(s).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (value.is_array()) {
    // Array items are not split at commas: ["Paris, France"] stays one entry, while the plain
    // string "Paris, France" gives two.
    for (const auto& item : value) {
      if (item.is_string()) keep(item.get_ref<const std::string&>());
    }
  }
  return out;
}

std::optional<std::string> json_value_to_text(const Json& value) {
  // ExifTool writes number-like values without quotes, so a headline of 2024 arrives as a JSON
  // number and would be lost without this case.
  if (value.is_number()) return dump_json(value);
  if (value.is_string()) {
    std::string t = unicode::trim_white_space(value.get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return t;
  }
  if (value.is_array()) {
    auto list = json_value_to_list(value);
    if (list.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(list, ", "));
  }
  return std::nullopt;
}

std::optional<std::string> list_column_text(const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  return dump_json(Json(list));
}

Json list_column_json(const std::optional<std::string>& column) {
  if (!column) return nullptr;
  auto parsed = parse_json(*column);
  // The original text is kept whole, not split: a column holding Goal, Final becomes ["Goal,
  // Final"]. Valid JSON of another kind, such as 2024, takes the same path.
  if (!parsed.ok() || !parsed->is_array()) return Json::array({*column});
  Json out = Json::array();
  for (const auto& item : *parsed)
    if (item.is_string()) out.push_back(item);
  return out;
}

Result<std::vector<CatalogMeta>> match_catalog_reply(const Json& reply, const std::vector<std::string>& paths) {
  if (!reply.is_array()) return Error("exiftool returned non-array JSON");
  std::unordered_map<std::string, CatalogMeta> by_path;
  // If the reply names the same normalised path twice, the later element replaces the earlier one.
  for (const auto& element : reply) {
    if (!element.is_object()) continue;  // names no file, so matches no input
    const Json* source = member(element, "SourceFile");
    if (source == nullptr || !source->is_string()) continue;
    // An "Error" member means ExifTool could not read the file: its fields
    // are unknown, and treating them as empty would wipe stored metadata.
    by_path[lexically_normalised(source->get_ref<const std::string&>())] =
        member(element, "Error") ? failed_record() : record_from(element);
  }
  std::vector<CatalogMeta> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    auto it = by_path.find(lexically_normalised(path));
    // The record is copied, not moved out of the map, because two inputs such as "a//b.jpg" and
    // "a/b.jpg" can share one entry; each then gets its own spelling as path.
    CatalogMeta m = it == by_path.end() ? failed_record() : it->second;
    m.path = path;
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<CatalogMeta>> read_catalog_meta(const std::string& exiftool, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::vector<CatalogMeta>{};
  platform::ChildCommand cmd{exiftool, {}, write::time_limit_for(paths.size())};
  cmd.arg("-j").arg("-charset").arg("filename=utf8");
  for (const auto& tag : catalog_tag_arguments()) cmd.arg(tag);
  // ExifTool names a file it could not read in the reply only when asked.
  cmd.arg("-Error");
  cmd.arg("--");
  for (const auto& p : paths) cmd.arg(p);
  auto run = platform::run_child(cmd);
  if (!run) return std::move(run).error().context("spawning exiftool");
  // The reply is parsed before the exit code is looked at: ExifTool exits nonzero when a single
  // file fails, and the records of the others are still good.
  auto reply = parse_json(run->out);
  if (!reply) {
    return Error(fmt::format("exiftool failed ({}): {}", reply.error().message(), text::to_utf8_lossy(run->err)));
  }
  if (run->exit_code != 0) {
    logging::warn(kTarget, "exiftool exited nonzero but returned JSON — continuing: {}",
                  unicode::trim_white_space(run->err));
  }
  return match_catalog_reply(*reply, paths);
}

}  // namespace tvl::exif::read
