/*
 * Copies catalog photos into a folder or to a chosen path and puts metadata into exported
 * previews. Each copy is staged in a temporary file and synced before it takes its final name, so
 * a failed copy leaves no partial target behind. export_assets works through the ids one at a
 * time: a preview is copied from the stored derivative and then tagged, an original is copied from
 * an online instance chosen by volume and folder. Tagging first lets ExifTool copy the tags of a
 * reachable source file and falls back to arguments built from the catalog row. A copy or tagging
 * failure is noted for its asset and the loop goes on.
 */
#include "features/catalog_derivatives/export.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <utility>

#include "base/logging.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "exif/exiftool.h"
#include "features/catalog/catalog_internal.h"
#include "imaging/file_kind.h"
#include "platform/atomic_file.h"
#include "platform/child_spawn.h"

namespace tvl::features::catalog_derivatives {
namespace {

namespace fs = std::filesystem;
namespace cat = commands::catalog;

Error os_error(int err) { return Error(os_error_text(err)); }

// The bytes of `source` into the open `out`, then synced.
Status copy_into(const fs::path& source, int out) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // of a FIFO from waiting for a writer. The file type check below then turns such a file down
  // with EINVAL.
  auto in = TRY(UniqueFd::open(source, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  // The check is made on the open descriptor, not on the path, so it holds for the very file read
  // below even if the name is reassigned meanwhile.
  if (::fstat(in.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return Error(os_error_text(EINVAL));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    // One write may take fewer bytes than offered. With n = 65536 and a first write of 40000, the
    // second starts at buf + 40000 with 25536 bytes left.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      done += w;
    }
  }
  // The data must reach the disk before the caller commits the name; a sync error fails the whole
  // copy, and the staged file is then dropped.
  if (::fsync(out) != 0) return os_error(errno);
  return {};
}

// A copy of `source` in a temporary sibling of `target`, removed unless it
// is committed.
Result<platform::AtomicFile> stage_copy(const fs::path& source, const fs::path& target) {
  // A bare file name has an empty parent path, so the current folder stands in for it.
  platform::prepare_user_temp_folder(target.has_parent_path() ? target.parent_path() : fs::path("."));
  auto staged = TRY(platform::AtomicFile::create(target, 0644));
  TRY(copy_into(source, staged.fd()));
  return Result<platform::AtomicFile>(std::move(staged));
}

// Splits at the last dot and keeps the dot with the extension: "a.tar.gz" gives "a.tar" and ".gz".
// A name without a dot, or whose last dot is its first character like ".hidden", is all stem, so
// its numbered form is ".hidden 2".
std::pair<std::string, std::string> split_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Both paths are relative to the volume. The added "/" makes the match stop at a folder boundary:
// "2024" takes in "2024/a.jpg" but not "2024b/a.jpg". An empty folder means the volume root and
// matches everything.
bool in_folder(const std::string& rel, const std::string& folder) {
  return folder.empty() || rel == folder || rel.starts_with(folder + "/");
}

// lstat does not follow links, so a symbolic link counts as not plain, in line with copy_into,
// which would refuse to open it.
bool plain_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Texts past the cap are dropped, so the number of errors can be smaller than the number of
// failures; the counters in ExportResult keep counting.
void push_capped(std::vector<std::string>& errors, std::string text) {
  if (errors.size() < kExportErrorCap) errors.push_back(std::move(text));
}

// Gives an empty list for null, for text that is not valid JSON and for JSON that is not an array.
// One element that is not a string discards the whole list: ["a", 1] gives nothing, not "a". The
// result holds a value on every path, which bake_arguments relies on when it dereferences without
// a check.
std::optional<std::vector<std::string>> json_list(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  Json v = Json::parse(*text, nullptr, false);
  if (!v.is_array()) return out;
  for (const auto& item : v) {
    if (!item.is_string()) return std::vector<std::string>{};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Blank text becomes nothing. This matters because ExifTool deletes a tag when it gets an
// assignment with an empty value, so blank fields must yield no argument.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = unicode::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// Writes one value under both its IPTC and its XMP name so that readers of either standard see the
// same text. A city " Oslo " becomes -IPTC:City=Oslo and -XMP-photoshop:City=Oslo.
void push_pair(std::vector<std::string>& args, std::string_view iptc, std::string_view xmp,
               const std::optional<std::string>& value) {
  const auto v = trimmed(value);
  if (!v) return;
  args.push_back(fmt::format("-IPTC:{}={}", iptc, *v));
  args.push_back(fmt::format("-{}={}", xmp, *v));
}

std::string stderr_text(const platform::ChildOutput& out) { return unicode::trim_white_space(out.err); }

// Each argument is passed on separately, and the time limit is the one for a single file. An error
// here comes from running the child; the callers have to check exit_code themselves.
Result<platform::ChildOutput> run_exiftool(const std::string& program, std::vector<std::string> args) {
  platform::ChildCommand cmd = exif::write::bare_command(program);
  for (auto& a : args) cmd.arg(std::move(a));
  cmd.time_limit = exif::write::time_limit_for(1);
  return platform::run_child(cmd);
}

// The first reachable source file of the asset, a JPEG before anything else.
std::optional<std::string> export_source(db::DbPool& pool, std::int64_t asset_id) {
  // A failed query gives the same answer as no reachable file, which sends embed_export_metadata
  // to the catalog's fields instead of failing it.
  auto volumes = pool.write([](db::Connection& c) { return db::catalog::list_volumes(c); });
  if (!volumes) return std::nullopt;
  auto rows = pool.read([&](db::Connection& c) {
    return c.query("SELECT volume_id, rel_path FROM cat_file_instances WHERE asset_id = ?1", {asset_id});
  });
  if (!rows) return std::nullopt;
  std::optional<std::string> first;
  for (const auto& r : *rows) {
    const auto vid = r.int_at(0);
    const auto rel = r.text_at(1);
    if (!vid || !rel) continue;
    auto v = std::find_if(volumes->begin(), volumes->end(), [&](const auto& x) { return x.id == *vid; });
    if (v == volumes->end() || !v->is_online || !v->mount_path || v->mount_path->empty()) continue;
    const std::string path = db::catalog::instance_path(*v->mount_path, *rel);
    if (!plain_file(path)) continue;
    const std::string ext = fs::path(path).extension().string();
    // A JPEG ends the search at once; any other file is remembered only if it is the first, and is
    // used when no JPEG turns up in the remaining rows.
    if (!ext.empty() && imaging::is_jpeg(ext)) return path;
    if (!first) first = path;
  }
  return first;
}

// The struct is filled by position, so the column order of the SELECT, the indexes below and the
// member order of ExportAssetFields must change together. A failed query and a missing row both
// become errors that name the asset.
Result<ExportAssetFields> export_asset_fields(db::Connection& c, std::int64_t asset_id) {
  auto row = c.query_row(
      "SELECT people, keywords, capture_at, caption, headline, title, city, state, location, creator, event, "
      "category, supp_categories, personality FROM cat_assets WHERE id = ?1",
      {asset_id});
  if (!row) return Error(fmt::format("asset {}: {}", asset_id, row.error().message()));
  if (!*row) return Error(fmt::format("asset {}: Query returned no rows", asset_id));
  const db::Row& r = **row;
  return ExportAssetFields{r.text_at(0),  r.text_at(1),  r.int_at(2),   r.text_at(3), r.text_at(4),
                           r.text_at(5),  r.text_at(6),  r.text_at(7),  r.text_at(8), r.text_at(9),
                           r.text_at(10), r.text_at(11), r.text_at(12), r.text_at(13)};
}

}  // namespace

// The bytes are copied once; only the commit is repeated with new names. With "IMG.jpg" and "IMG
// 2.jpg" taken, the third attempt writes "IMG 3.jpg". Any error other than EEXIST ends the loop,
// since another name would not cure it.
Result<fs::path> copy_unique(const fs::path& source, const fs::path& folder, const std::string& wanted) {
  const fs::path first = folder / wanted;
  auto staged = TRY(stage_copy(source, first));
  const auto [stem, ext] = split_name(wanted);
  for (std::uint64_t n = 1;; ++n) {
    const fs::path target = n == 1 ? first : folder / fmt::format("{} {}{}", stem, n, ext);
    // Never replaces: a name taken by anything, even a moment ago by
    // another export, fails with EEXIST and the next name is tried.
    const int err = staged.commit_as(target, platform::Replace::No);
    if (err == 0) return target;
    if (err != EEXIST) return os_error(err);
  }
}

// Until the commit succeeds, `dest` keeps its old content, so a source that can't be read costs
// nothing.
Status copy_replacing(const fs::path& source, const fs::path& dest) {
  auto staged = TRY(stage_copy(source, dest));
  return staged.commit(platform::Replace::Yes);
}

// Only builds the path; whether the file exists is left to the caller. Mount "/Volumes/A/" with
// "b.jpg" gives "/Volumes/A/b.jpg", and mount "/" shrinks to an empty string and gives "/b.jpg".
std::optional<std::string> online_instance_path(const std::vector<db::catalog::CatalogVolume>& volumes,
                                                const db::catalog::CatalogFileInstance& instance) {
  auto v = std::find_if(volumes.begin(), volumes.end(), [&](const auto& x) { return x.id == instance.volume_id; });
  if (v == volumes.end() || !v->is_online || !v->mount_path) return std::nullopt;
  std::string mount = *v->mount_path;
  while (!mount.empty() && mount.back() == '/') mount.pop_back();
  return mount + "/" + instance.rel_path;
}

std::vector<ExportCandidate> export_candidates(const std::vector<db::catalog::CatalogFileInstance>& instances,
                                               const std::vector<db::catalog::CatalogVolume>& volumes) {
  std::vector<ExportCandidate> out;
  for (const auto& inst : instances) {
    auto path = online_instance_path(volumes, inst);
    if (path && plain_file(*path)) out.push_back({inst, std::move(*path)});
  }
  return out;
}

// `candidates` must not be empty, and the returned reference lives only as long as that vector.
// The folder counts only together with a volume; if no candidate satisfies both, the first one is
// taken.
const ExportCandidate& choose_candidate(const std::vector<ExportCandidate>& candidates,
                                        std::optional<std::int64_t> prefer_volume,
                                        const std::optional<std::string>& prefer_folder) {
  if (prefer_volume) {
    for (const auto& c : candidates) {
      if (c.instance.volume_id != *prefer_volume) continue;
      if (!prefer_folder || in_folder(c.instance.rel_path, *prefer_folder)) return c;
    }
  }
  return candidates.front();
}

std::string preview_stem(const std::optional<std::string>& filename) {
  const std::string base = filename.value_or("photo");
  const auto dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// An id listed twice is exported twice, the second copy under a numbered name. Errors passed on by
// TRY end the export and drop the counts so far, though files already written stay in the folder.
Result<ExportResult> export_assets(db::DbPool& pool, const std::vector<std::int64_t>& asset_ids, const fs::path& dest,
                                   ExportKind kind, std::optional<std::int64_t> prefer_volume,
                                   const std::optional<std::string>& prefer_folder) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  // An existing folder is no error for create_directories; the second test catches a destination
  // that is not a directory.
  if (ec || !fs::is_directory(dest)) return Error("creating " + dest.string());
  auto volumes = TRY(pool.write([](db::Connection& c) { return db::catalog::list_volumes(c); }));
  ExportResult result;
  for (const std::int64_t id : asset_ids) {
    if (kind == ExportKind::Preview) {
      std::optional<std::string> name;
      // The preview path and the file name are read in one call. The name comes from the instance
      // with the lowest id; without one, `name` stays empty and the copy is called
      // "photo_preview.jpg".
      auto preview = TRY(pool.write([&](db::Connection& c) -> Result<std::optional<std::string>> {
        auto p = TRY(db::catalog::derivative_path(c, id, "preview"));
        if (p) {
          auto row =
              c.query_row("SELECT filename FROM cat_file_instances WHERE asset_id = ?1 ORDER BY id LIMIT 1", {id});
          if (row && *row) name = (*row)->text_at(0);
        }
        return p;
      }));
      if (!preview) {
        ++result.assets_skipped;
        continue;
      }
      const std::string stem = preview_stem(name);
      auto written = copy_unique(*preview, dest, stem + "_preview.jpg");
      if (!written) {
        push_capped(result.errors, fmt::format("{}_preview.jpg: {}", stem, written.error().message()));
        ++result.assets_skipped;
        continue;
      }
      // The copy already stands under its final name, so a tagging failure adds an error text but
      // the file still counts as exported.
      if (auto embedded = embed_export_metadata(pool, id, *written); !embedded) {
        push_capped(result.errors, fmt::format("{}_preview.jpg metadata: {}", stem, embedded.error().message()));
      }
      ++result.files_exported;
    } else {
      auto instances = TRY(pool.write([&](db::Connection& c) { return db::catalog::file_instances_of_asset(c, id); }));
      const auto candidates = export_candidates(instances, volumes);
      // No reachable instance counts as skipped without an error text, unlike a copy that was
      // tried and failed.
      if (candidates.empty()) {
        ++result.assets_skipped;
        continue;
      }
      const ExportCandidate& chosen = choose_candidate(candidates, prefer_volume, prefer_folder);
      auto written = copy_unique(chosen.path, dest, chosen.instance.filename);
      if (!written) {
        push_capped(result.errors, fmt::format("{}: {}", chosen.instance.filename, written.error().message()));
        ++result.assets_skipped;
        continue;
      }
      ++result.files_exported;
    }
  }
  return result;
}

std::optional<std::vector<std::string>> bake_arguments(const ExportAssetFields& f, const std::string& copy) {
  const auto people = *json_list(f.people), keywords = *json_list(f.keywords);
  const auto supp = *json_list(f.supp_categories), personality = *json_list(f.personality);
  const std::optional<std::string>* texts[] = {&f.caption,  &f.headline, &f.title, &f.city,    &f.state,
                                               &f.location, &f.creator,  &f.event, &f.category};
  // A capture time of 0 counts as present, because the test asks whether the value is set, not
  // whether it is nonzero.
  bool any = !people.empty() || !keywords.empty() || !supp.empty() || !personality.empty() || f.capture_at;
  for (const auto* t : texts) any = any || trimmed(*t);
  if (!any) return std::nullopt;

  // ExifTool would otherwise keep a backup named with "_original" beside the exported file. The
  // coded character set marks the IPTC text as UTF-8.
  std::vector<std::string> args{"-overwrite_original", "-q", "-codedcharacterset=utf8"};
  // For list tags += adds one entry per argument, where a plain = for a single value would not
  // append to entries already in the file.
  for (const auto& p : people) args.push_back("-XMP-iptcExt:PersonInImage+=" + p);
  for (const auto& k : keywords) {
    args.push_back("-XMP-dc:Subject+=" + k);
    args.push_back("-IPTC:Keywords+=" + k);
  }
  if (f.capture_at) {
    const std::time_t t = static_cast<std::time_t>(*f.capture_at);
    std::tm tm{};
    char buf[32];
    // The time is written in UTC: 0 becomes 1970:01:01 00:00:00. If the conversion fails, the date
    // is left out and the other fields are still written.
    if (::gmtime_r(&t, &tm) != nullptr && std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm) > 0) {
      args.push_back(std::string("-DateTimeOriginal=") + buf);
    }
  }
  push_pair(args, "Caption-Abstract", "XMP-dc:Description", f.caption);
  push_pair(args, "Headline", "XMP-photoshop:Headline", f.headline);
  push_pair(args, "ObjectName", "XMP-dc:Title", f.title);
  push_pair(args, "City", "XMP-photoshop:City", f.city);
  push_pair(args, "Province-State", "XMP-photoshop:State", f.state);
  push_pair(args, "Sub-location", "XMP-iptcCore:Location", f.location);
  push_pair(args, "By-line", "XMP-dc:Creator", f.creator);
  push_pair(args, "Category", "XMP-photoshop:Category", f.category);
  if (const auto ev = trimmed(f.event)) args.push_back("-XMP-iptcExt:Event=" + *ev);
  for (const auto& s : supp) {
    const auto v = trimmed(s);
    if (!v) continue;
    args.push_back("-IPTC:SupplementalCategories+=" + *v);
    args.push_back("-XMP-photoshop:SupplementalCategories+=" + *v);
  }
  for (const auto& p : personality) {
    if (const auto v = trimmed(p)) args.push_back("-XMP-getty:Personality+=" + *v);
  }
  args.push_back(exif::write::file_argument(copy));
  return args;
}

Status embed_export_metadata(db::DbPool& pool, std::int64_t asset_id, const fs::path& copy) {
  if (const auto source = export_source(pool, asset_id)) {
    const std::string program = TRY(exif::exiftool::resolve_exiftool_path());
    auto out = run_exiftool(
        program, {"-overwrite_original", "-q", "-codedcharacterset=utf8", "-TagsFromFile",
                  exif::write::file_argument(*source), "-all:all",
                  "-Orientation=", "-ExifImageWidth=", "-ExifImageHeight=", exif::write::file_argument(copy.string())});
    if (!out) return std::move(out).error().context("running exiftool -TagsFromFile for preview export");
    // Only an exit code of 0 ends here. A nonzero one is logged and falls through to the catalog's
    // fields, whereas a child that could not be run is returned as an error.
    if (out->exit_code == 0) return {};
    logging::warn(cat::kTarget, "full metadata copy from {} failed ({}); falling back to DB bake", *source,
                  stderr_text(*out));
  }
  const auto fields = TRY(pool.read([&](db::Connection& c) { return export_asset_fields(c, asset_id); }));
  const auto args = bake_arguments(fields, copy.string());
  // With nothing to write the result is success, and ExifTool is not even looked up.
  if (!args) return {};
  const std::string program = TRY(exif::exiftool::resolve_exiftool_path());
  auto out = run_exiftool(program, *args);
  if (!out) return std::move(out).error().context("running exiftool");
  if (out->exit_code != 0) return Error("exiftool: " + stderr_text(*out));
  return {};
}

}  // namespace tvl::features::catalog_derivatives
