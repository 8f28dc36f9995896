// Folder listing (child folders, media files with progress events) and the
// index-free photo search. The file-system work runs on the blocking pool.
#include "features/browse/browse_listing.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "base/runtime.h"
#include "base/text.h"
#include "base/unicode.h"
#include "contract/features/browse/browse_listing.commands.h"
#include "contract/features/browse/records.h"
#include "contract/processing/scan/records.h"
#include "db/pool.h"
#include "exif/exiftool.h"
#include "exif/read_tags.h"
#include "features/browse/search_ratings.h"
#include "platform/checked_path.h"
#include "processing/scan/scan.h"

namespace tvl::commands::browse_listing {
namespace {

namespace fs = std::filesystem;
using processing::scan::ScannedFile;

// Applied after the sort in run_search, so the newest matches are the ones kept.
constexpr std::size_t kSearchLimit = 2000;

// A folder entry that is a real folder (links are not followed) and not
// hidden by a leading dot.
bool is_listed_folder(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (name.empty() || name.front() == '.') return false;
  std::error_code ec;
  const auto status = entry.symlink_status(ec);
  // An entry whose status cannot be read is left out, not reported.
  return !ec && fs::is_directory(status);
}

// Stops at the first folder that would be listed, so a large folder is read only as far as needed.
// A folder that cannot be opened counts as having no children.
bool has_child_folders(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (is_listed_folder(*it)) return true;
  }
  return false;
}

// Goes one level down and looks one level further for has_children. A folder that cannot be opened
// gives an empty list, and a read error part way keeps the children found so far.
std::vector<browse::FolderEntry> list_child_folders(const std::string& path) {
  std::vector<browse::FolderEntry> children;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!is_listed_folder(*it)) continue;
      const fs::path child = fs::path(path) / it->path().filename();
      // The texts are converted for the answer only; has_child_folders gets the unconverted path,
      // so it looks at the folder that is really on disk.
      children.push_back({.path = text::to_utf8_lossy(child.string()),
                          .name = text::to_utf8_lossy(it->path().filename().string()),
                          .has_children = has_child_folders(child)});
    }
  }
  // Case is ignored, so "archive" comes before "Beach". Names that differ only in case compare
  // equal and keep the order in which the directory gave them.
  std::stable_sort(children.begin(), children.end(), [](const browse::FolderEntry& a, const browse::FolderEntry& b) {
    return unicode::to_lower(a.name) < unicode::to_lower(b.name);
  });
  return children;
}

Result<std::vector<commands::browse::FolderEntry>> browse_list_directory(
    Call&, const contract::browse_listing::BrowseListDirectoryArgs& args) {
  const std::string path = args.path;
  // list_child_folders returns a plain vector, so the only error this command can report is one
  // from the join.
  return Runtime::global().spawn_blocking("list dir", [&] { return list_child_folders(path); }).join();
}

Result<std::vector<processing::scan::ScannedFile>> browse_list_photos(
    Call& call, const contract::browse_listing::BrowseListPhotosArgs& args) {
  const std::string folder = args.folder;
  const bool recursive = args.recursive;
  // A folder the user opens in Browse (by dialog, drop or the navigator)
  // joins the asset scope for this run, so its photos show at full size;
  // looking at a folder is no choice to write into it.
  if (!TRY(call.state<platform::PathPolicy>("paths"))->grants().allow_read_tree(folder)) {
    return Error(fmt::format("{} is not opened: it cannot be resolved, or it leads into a system folder", folder));
  }
  const auto scan_id = args.scan_id;
  AppHandle& app = call.app();
  processing::scan::ProgressFn progress;
  // Without a scan id, progress stays an empty function and no events are sent.
  if (scan_id) {
    // The id is copied into the callback, so each event names the scan it belongs to. The app is
    // borrowed, which holds because the walk is joined before this function returns.
    progress = [&app, id = *scan_id](const processing::scan::ScanProgress& p) {
      try {
        app.emit(contract::events::kBrowseScanProgress,
                 to_json(browse::BrowseScanProgress{.scan_id = id,
                                                    .phase = p.phase,
                                                    .done = static_cast<std::int64_t>(p.done),
                                                    .total = static_cast<std::int64_t>(p.total)}));
      } catch (...) {
        // A lost progress event changes nothing but a counter on screen.
      }
    };
  }
  auto files = Runtime::global().spawn_blocking("browse walk", [&] {
    return processing::scan::scan_folder(
        folder, recursive ? processing::scan::Recursive::Yes : processing::scan::Recursive::No, progress);
  });
  return TRY(files.join());
}

// ---- search ----

// The metadata needles of a query, with the tags they are looked for in.
std::vector<std::pair<const char*, const std::optional<std::string>*>> metadata_needles(
    const commands::browse::SearchQuery& q) {
  // The pointers lead into q, so the result must not outlive the query it was made from.
  return {{"XMP-iptcExt:PersonInImage", &q.persons},
          {"XMP-photoshop:Headline", &q.headline},
          {"XMP-dc:Title", &q.title},
          {"XMP-dc:Subject", &q.keywords},
          {"XMP-dc:Description", &q.description}};
}

std::string needle_of(const std::optional<std::string>& value) {
  // An empty result stands for "no condition" wherever needles are used. "  Anna " becomes "anna";
  // the text it is looked for in must be lowered the same way, since the search itself is an exact
  // substring test.
  if (!value) return {};
  return unicode::to_lower(text::trim_ascii_space(*value));
}

// The first second of a "YYYY-MM-DD" day in the capture-time frame.
std::optional<std::int64_t> day_start(const std::optional<std::string>& value) {
  // Only the length and the two dashes are checked here; whether the rest makes a date is left to
  // parse_exif_datetime.
  if (!value || value->size() != 10 || (*value)[4] != '-' || (*value)[7] != '-') return std::nullopt;
  // The EXIF form has colons in the date too: "2024-03-05" becomes "2024:03:05 00:00:00".
  std::string exif = *value + " 00:00:00";
  exif[4] = exif[7] = ':';
  return processing::scan::parse_exif_datetime(exif);
}

// The capture time wins over the modification time. The date filter and the final sort both use
// this, so a file is ordered by the same date it was filtered on.
std::optional<std::int64_t> date_of(const ScannedFile& f) { return f.capture_at ? f.capture_at : f.modified_at; }

// The search request in normal form: needles are trimmed and lowered, both date bounds are
// inclusive seconds, and an absent value sets no condition.
struct Query {
  std::string text;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::optional<std::int64_t> min_rating;
  std::optional<std::int64_t> max_rating;
  std::vector<std::string> colors;
  bool unrated_only = false;
  std::vector<std::pair<std::string, std::string>> metadata;  // tag, needle
  // Decides whether run_search loads ratings at all. Without them each file looks unrated, so a
  // new condition on the rating record must be added here as well.
  bool needs_ratings() const { return min_rating || max_rating || !colors.empty() || unrated_only; }
};

// A day that is not "YYYY-MM-DD" is refused: dropping it would search every
// day without a word.
Result<std::optional<std::int64_t>> day_of(const std::optional<std::string>& value, const char* key) {
  // A missing or blank day is a success without a value, which means no bound on that side.
  if (!value || text::trim_ascii_space(*value).empty()) return std::optional<std::int64_t>();
  if (auto d = day_start(*value)) return std::optional<std::int64_t>(*d);
  return Error(fmt::format("invalid args `query` for command `search_photos`: {}: \"{}\" is not a day (YYYY-MM-DD)",
                           key, *value));
}

Result<Query> read_query(const commands::browse::SearchQuery& in) {
  Query q;
  q.text = needle_of(in.text);
  q.from = TRY(day_of(in.date_from, "date_from"));
  // The upper bound is the last second of its day, 24 * 3600 - 1 after the first. With both days
  // set to 2024-03-05 the range runs from 00:00:00 to 23:59:59 of that day.
  if (auto to = TRY(day_of(in.date_to, "date_to"))) q.to = *to + 86399;
  q.min_rating = in.min_rating;
  q.max_rating = in.max_rating;
  q.colors = in.colors;
  q.unrated_only = in.include_unrated_only;
  for (const auto& [tag, value] : metadata_needles(in)) {
    std::string needle = needle_of(*value);
    // A blank needle must not be kept: it would still demand that the tag exists, and a non-empty
    // list makes run_search call ExifTool.
    if (!needle.empty()) q.metadata.emplace_back(tag, std::move(needle));
  }
  return q;
}

// The tests that need no file to be opened: name, date and rating record. run_search applies them
// first so that ExifTool reads only the files that are left.
bool passes_quick(const ScannedFile& f, const Query& q,
                  const std::unordered_map<std::string, db::RatingRecord>& ratings) {
  if (!q.text.empty() && unicode::to_lower(f.file_name).find(q.text) == std::string::npos) return false;
  // A file with neither a capture nor a modification time is not held to the date bounds.
  if (const auto date = date_of(f)) {
    if (q.from && *date < *q.from) return false;
    if (q.to && *date > *q.to) return false;
  }
  auto record = ratings.find(f.file_path);
  // Rated means that the path has a record, whatever number it holds. A file without one counts as
  // 0 in the range tests: a maximum of 2 lets it through, a minimum of 1 drops it.
  const bool rated = record != ratings.end();
  if (q.unrated_only && rated) return false;
  const std::int64_t rating = rated ? record->second.rating : 0;
  if (q.min_rating && rating < *q.min_rating) return false;
  if (q.max_rating && rating > *q.max_rating) return false;
  // One matching label is enough, compared exactly as written. A record without a label fails as
  // soon as any colour is asked for.
  if (!q.colors.empty()) {
    if (!rated || !record->second.color_label) return false;
    if (std::find(q.colors.begin(), q.colors.end(), *record->second.color_label) == q.colors.end()) return false;
  }
  return true;
}

// Narrows in steps from cheap to costly: walk the roots, load ratings if a condition needs them,
// apply the quick tests, read tags of the survivors, then sort and cut. Runs on the blocking pool.
Result<std::vector<ScannedFile>> run_search(db::DbPool& pool, const std::vector<std::string>& roots, const Query& q) {
  std::vector<ScannedFile> files;
  std::unordered_set<std::string> seen;
  for (const auto& root : roots) {
    if (needle_of(root).empty()) continue;
    for (auto& f : processing::scan::scan_folder(root, processing::scan::Recursive::Yes)) {
      // Roots may overlap: with both /p and /p/2024 given, a photo in the second is met twice but
      // kept once. The path is copied into the set before the record is moved.
      if (seen.insert(f.file_path).second) files.push_back(std::move(f));
    }
  }
  std::unordered_map<std::string, db::RatingRecord> ratings;
  if (!files.empty() && q.needs_ratings()) {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.file_path);
    ratings = TRY(pool.write([&](db::Connection& c) { return db::ratings_for_paths(c, paths); }));
  }
  std::vector<ScannedFile> kept;
  for (auto& f : files) {
    if (passes_quick(f, q, ratings)) kept.push_back(std::move(f));
  }
  if (!q.metadata.empty()) {
    // With no survivors the answer is known, and the search succeeds even where ExifTool cannot be
    // found.
    if (kept.empty()) return kept;
    const std::string exiftool = TRY(exif::exiftool::resolve_exiftool_path());
    std::vector<std::string> paths, tags;
    for (const auto& f : kept) paths.push_back(f.file_path);
    for (const auto& [tag, needle] : q.metadata) tags.push_back(tag);
    auto read = TRY(exif::write::read_tags_parallel(exiftool, paths, tags, exif::write::ViaSidecar::Yes,
                                                    exif::write::AllowFast::No));
    // Tags are matched to files by path, so the order in which the parallel read returns them does
    // not matter.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> by_path;
    for (auto& t : read) by_path[t.file_path] = std::move(t.tags);
    std::vector<ScannedFile> matched;
    for (auto& f : kept) {
      auto found = by_path.find(f.file_path);
      // A file for which no tags came back cannot match.
      if (found == by_path.end()) continue;
      // Every needle must be found in its own tag: title "lake" with keyword "dog" needs both. A
      // tag the file lacks fails the test.
      const bool all = std::all_of(q.metadata.begin(), q.metadata.end(), [&](const auto& tag_needle) {
        auto value = found->second.find(tag_needle.first);
        return value != found->second.end() &&
               unicode::to_lower(value->second).find(tag_needle.second) != std::string::npos;
      });
      if (all) matched.push_back(std::move(f));
    }
    kept = std::move(matched);
  }
  // Newest first. A file without any date sorts as 0, and files of the same time keep the order of
  // the walk.
  std::stable_sort(kept.begin(), kept.end(), [](const ScannedFile& a, const ScannedFile& b) {
    return date_of(a).value_or(0) > date_of(b).value_or(0);
  });
  // Cutting must follow the sort: of 2500 matches the 500 oldest are dropped.
  if (kept.size() > kSearchLimit) kept.resize(kSearchLimit);
  return kept;
}

Result<std::vector<processing::scan::ScannedFile>> search_photos(
    Call& call, const contract::browse_listing::SearchPhotosArgs& args) {
  // Read before anything else, so a malformed day is refused before any folder is walked.
  const Query query = TRY(read_query(args.query));
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // Blank roots are skipped, as the search always did; the others are checked.
  std::vector<std::string> roots;
  for (const auto& root : args.roots) {
    if (text::trim_ascii_space(root).empty()) continue;
    // One root that fails the check refuses the whole search. The walk then uses the path that the
    // check returned, not the text that was passed in.
    roots.push_back(TRY(platform::check_path(call, "roots", root, platform::PathUse::Folder)).str());
  }
  auto task = Runtime::global().spawn_blocking("search", [&] { return run_search(*pool, roots, query); });
  return TRY(TRY(task.join()));
}

}  // namespace

void register_browse_listing_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_BROWSE_LISTING); }

}  // namespace tvl::commands::browse_listing
