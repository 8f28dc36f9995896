/*
 * Reads person names out of photo files through ExifTool and ties them to the photos asked for.
 * Both file-reading commands follow the same path: run ExifTool over groups of paths, join the
 * JSON elements, match elements back to paths, then take the names from each match. The headshot
 * command returns one name per file, while the job ingest looks each name up in an index of
 * subjects and stores the rows. The ingest takes the database lock for its snapshot and again for
 * its insert, but not while ExifTool runs. The last command only lists names already stored.
 */
#include "features/processing/processing_names.h"

#include <fmt/format.h>

#include <filesystem>
#include <unordered_map>

#include "base/logging.h"
#include "base/text.h"
#include "base/unicode.h"
#include "contract/features/processing/processing_names.commands.h"
#include "contract/features/processing/records.h"
#include "db/pool.h"
#include "exif/catalog_read.h"
#include "exif/exiftool.h"
#include "features/processing/iptc_person_store.h"
#include "platform/checked_path.h"
#include "platform/child_spawn.h"

namespace tvl::commands::processing {
namespace {

namespace fs = std::filesystem;

// Paths per ExifTool run, so that a large job stays well inside the
// command-line limit; every run answers the same as one would.
constexpr std::size_t kRunBytes = 256 * 1024;

// The result points into the given element, so it is valid only while that element lives and is
// not changed. Null covers both a missing key and an element that is not an object.
const Json* member(const Json& element, const char* key) {
  if (!element.is_object()) return nullptr;
  auto it = element.find(key);
  return it == element.end() ? nullptr : &*it;
}

// Elements without a text SourceFile all yield the empty key, so the matcher keeps just the last
// of them.
std::string source_key(const Json& element) {
  const Json* source = member(element, "SourceFile");
  return source != nullptr && source->is_string() ? source->get<std::string>() : std::string();
}

// Works on the text alone: "a/./b/../c.jpg" becomes "a/c.jpg". The disk is not consulted, so
// symbolic links are not resolved and the file need not exist.
std::string normalised(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// An empty result means the path has no name fit for matching, as with "photos/", ".." or a name
// that is not valid UTF-8; callers skip such paths.
std::string file_name(const std::string& path) {
  const fs::path p(path);
  if (!p.has_filename()) return {};
  const std::string name = p.filename().string();
  if (name == "." || name == ".." || !text::is_valid_utf8(name)) return {};
  return name;
}

// The first name of one property, or none; an empty text counts as a name.
std::optional<std::string> first_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    const std::string trimmed = unicode::trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    const auto comma = trimmed.find(',');
    if (comma == std::string::npos) return trimmed;
    // With " Ann Lee , Bob " the outer trim leaves "Ann Lee , Bob" and this returns "Ann Lee". A
    // text such as ", Bob" returns an empty name, which the caller takes as found, so it does not
    // go on to the second property.
    return unicode::trim_white_space(std::string_view(trimmed).substr(0, comma));
  }
  if (value->is_array()) {
    // List items are not split at commas: the first non-blank text is returned whole, so "Lee,
    // Ann" stays one name. Items that are not text are passed over.
    for (const auto& item : *value) {
      if (!item.is_string()) continue;
      std::string t = unicode::trim_white_space(item.get_ref<const std::string&>());
      if (!t.empty()) return t;
    }
  }
  return std::nullopt;
}

// ExifTool once per group of paths, the JSON elements of all runs in order.
Result<Json> run_person_read(const std::string& exiftool, const std::vector<std::string>& paths) {
  // Any failing run ends the whole read with an error, and the elements gathered from earlier runs
  // are dropped with it.
  Json all = Json::array();
  std::size_t next = 0;
  while (next < paths.size()) {
    platform::ChildCommand cmd = exif::write::bare_command(exiftool);
    cmd.arg("-j").arg("-charset").arg("filename=utf8").arg("-XMP:PersonInImage").arg("-XMP:PersonInImageName");
    // Ends the options; from here on only file paths are added.
    cmd.arg("--");
    std::size_t bytes = 0, count = 0;
    // The count == 0 test lets a path longer than the limit through on its own; without it the
    // inner loop would add nothing and the outer loop would never advance.
    while (next < paths.size() && (count == 0 || bytes + paths[next].size() < kRunBytes)) {
      // The extra byte stands for the separator after each path.
      bytes += paths[next].size() + 1;
      cmd.arg(paths[next++]);
      ++count;
    }
    // The limit is worked out from the number of files in this run, so it has to be set after the
    // group is filled.
    cmd.time_limit = exif::write::time_limit_for(count);
    auto run = platform::run_child(cmd);
    if (!run) return std::move(run).error().context("spawning exiftool");
    auto reply = TRY(person_reply(*run));
    for (auto& element : reply) all.push_back(std::move(element));
  }
  return all;
}

Result<std::vector<commands::processing::PersonInImage>> processing_read_person_in_image(
    Call&, const contract::processing_names::ProcessingReadPersonInImageArgs& args) {
  const auto paths = args.file_paths;
  // ExifTool is looked up before the empty check, so even an empty request fails when it cannot be
  // found.
  const std::string exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  std::vector<PersonInImage> out;
  if (paths.empty()) return out;
  const Json reply = TRY(run_person_read(exiftool, paths));
  const auto matched = match_person_reply(reply, paths);
  // The matcher returns one entry per path in the same order, so index i means the same file in
  // both lists. A file without a match or a name still gets an entry, with no name.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    out.push_back({paths[i], matched[i] ? first_person_name(*matched[i]) : std::nullopt});
  }
  return out;
}

IptcPersonsIngestResult ingest_result(std::int64_t job_id, std::int64_t photos, std::int64_t resolved,
                                      std::int64_t unresolved) {
  // The middle figure is the number of names found, so it always equals resolved plus unresolved.
  return IptcPersonsIngestResult{job_id, photos, resolved + unresolved, resolved, unresolved};
}

Result<commands::processing::IptcPersonsIngestResult> processing_ingest_iptc_persons(
    Call& call, const contract::processing_names::ProcessingIngestIptcPersonsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  // Holds what the ExifTool step needs from the database, so that the lock can be released before
  // that step starts.
  struct Snapshot {
    std::vector<db::UnreadPhoto> photos;
    std::unordered_map<std::string, std::int64_t> index;
  };
  auto snapshot = TRY(pool->write([&](db::Connection& c) -> Result<Snapshot> {
    Snapshot s;
    s.photos = TRY(db::photos_without_person_names(c, job_id));
    // With nothing to read, the organisation and the subject names are not queried at all.
    if (s.photos.empty()) return s;
    const std::int64_t org = TRY(db::job_organization(c, job_id));
    // Assigned subjects first (a later one of the same name replaces an
    // earlier), then the organisation's for names not taken yet.
    for (auto& n : TRY(db::assigned_subject_names(c, job_id))) s.index[n.display_name] = n.id;
    for (auto& n : TRY(db::organization_subject_names(c, org))) s.index.try_emplace(n.display_name, n.id);
    return s;
  }));
  // Returns before ExifTool is looked up, so a job with no unread photos succeeds even where
  // ExifTool is not installed.
  if (snapshot.photos.empty()) return ingest_result(job_id, 0, 0, 0);

  const std::string exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  std::vector<std::string> paths;
  paths.reserve(snapshot.photos.size());
  // Paths are pushed in the order of the snapshot's photos; the loop below relies on this to pair
  // matched[i] with photos[i].
  for (const auto& p : snapshot.photos) paths.push_back(p.file_path);
  const Json reply = TRY(run_person_read(exiftool, paths));
  const auto matched = match_person_reply(reply, paths);

  std::vector<db::PersonNameRow> rows;
  std::int64_t resolved = 0, unresolved = 0;
  for (std::size_t i = 0; i < snapshot.photos.size(); ++i) {
    // A photo without a matching element adds no row, yet it is still counted in the photo total
    // returned at the end.
    if (!matched[i]) continue;
    for (auto& name : person_names(*matched[i])) {
      // The lookup compares exact text: "ann lee" does not find a subject shown as "Ann Lee". Such
      // a name is stored all the same, without a subject, and counts as unresolved.
      auto it = snapshot.index.find(name);
      std::optional<std::int64_t> subject;
      if (it != snapshot.index.end()) subject = it->second;
      ++(subject ? resolved : unresolved);
      // The name is moved away here, so the lookup above has to come first.
      rows.push_back({snapshot.photos[i].id, std::move(name), subject});
    }
  }
  // All rows go to the store in a single call after the reading is done; if any ExifTool run
  // failed, this is not reached and nothing is stored.
  TRY(pool->write([&](db::Connection& c) { return db::insert_person_names(c, rows); }));
  return ingest_result(job_id, static_cast<std::int64_t>(snapshot.photos.size()), resolved, unresolved);
}

Result<std::vector<db::StoredPersonName>> processing_photo_iptc_persons(
    Call& call, const contract::processing_names::ProcessingPhotoIptcPersonsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto photo_id = args.photo_id;
  const auto names = TRY(pool->write([&](db::Connection& c) { return db::person_names_of_photo(c, photo_id); }));
  return names;
}

}  // namespace

// Judges a run by its output before its exit status. Both streams are converted to UTF-8 lossily
// first, so odd bytes in a file name or message cannot make the conversion fail.
Result<Json> person_reply(const platform::ChildOutput& run) {
  auto reply = parse_json(text::to_utf8_lossy(run.out));
  if (!reply) {
    return Error(fmt::format("exiftool failed ({}): {}", reply.error().message(), text::to_utf8_lossy(run.err)));
  }
  // The exit status matters only when no reply came: ExifTool exits 1 when
  // one of many files could not be read.
  if (run.exit_code != 0) {
    logging::warn(exif::read::kTarget, "exiftool exited nonzero but returned JSON — continuing: {}",
                  unicode::trim_white_space(text::to_utf8_lossy(run.err)));
  }
  if (!reply->is_array()) return Error("exiftool returned non-array JSON");
  return std::move(reply).value();
}

// The maps point into reply, which must outlive the call, while the returned elements are copies
// that the caller owns.
std::vector<std::optional<Json>> match_person_reply(const Json& reply, const std::vector<std::string>& paths) {
  // A later element with the same source replaces an earlier one.
  std::unordered_map<std::string, const Json*> exact;
  if (reply.is_array()) {
    for (const auto& element : reply) exact[source_key(element)] = &element;
  }
  std::unordered_map<std::string, std::vector<const Json*>> by_normal, by_name;
  // Built from the exact map rather than from the reply, so elements repeated with the same source
  // count once and do not look ambiguous.
  for (const auto& [key, element] : exact) {
    by_normal[normalised(key)].push_back(element);
    if (auto name = file_name(key); !name.empty()) by_name[name].push_back(element);
  }
  // Counts how often each file name was asked for. If "/a/x.jpg" and "/b/x.jpg" are both
  // requested, x.jpg counts 2 and neither path may match by name alone.
  std::unordered_map<std::string, std::size_t> requested_names;
  for (const auto& p : paths) {
    if (auto name = file_name(p); !name.empty()) ++requested_names[name];
  }
  // Gives the element only when the key has exactly one; with two or more there is no telling
  // which belongs to the path.
  const auto only = [](const auto& map, const std::string& key) -> const Json* {
    auto it = map.find(key);
    return it != map.end() && it->second.size() == 1 ? it->second.front() : nullptr;
  };
  std::vector<std::optional<Json>> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    const Json* found = nullptr;
    // The steps run from strictest to loosest. Once a normalised form is known, the choice ends
    // there: if several elements share it, the path gets none and the file name is not tried.
    if (auto it = exact.find(p); it != exact.end()) {
      found = it->second;
    } else if (by_normal.contains(normalised(p))) {
      found = only(by_normal, normalised(p));
    } else if (auto name = file_name(p); !name.empty() && requested_names[name] == 1) {
      found = only(by_name, name);
    }
    out.push_back(found ? std::optional<Json>(*found) : std::nullopt);
  }
  return out;
}

// The second property is read only when the first yields no names; the two are never merged.
std::vector<std::string> person_names(const Json& element) {
  const auto list = [&](const char* key) {
    const Json* v = member(element, key);
    return v ? exif::read::json_value_to_list(*v) : std::vector<std::string>{};
  };
  auto names = list("PersonInImage");
  return names.empty() ? list("PersonInImageName") : names;
}

std::optional<std::string> first_person_name(const Json& element) {
  // An optional holding an empty text still counts as true here, so only a missing or blank first
  // property leads to the second.
  if (auto name = first_of(member(element, "PersonInImage"))) return name;
  return first_of(member(element, "PersonInImageName"));
}

void register_processing_names_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_PROCESSING_NAMES); }

}  // namespace tvl::commands::processing
