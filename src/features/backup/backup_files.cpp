/*
 * Provides the folder, space and manifest helpers that backup and restore are built on. copy_tree
 * lists the regular files of a folder, copies them one after another through copy_whole with
 * progress and an optional cancel, and flushes them together at the end. write_manifest and
 * manifest_from_json are the two ends of one format: the header goes through the JSON library, the
 * file rows are appended as text, and reading refuses a row whose path isn't plainly relative or
 * whose digest is malformed. Nothing here keeps state between calls; progress and cancellation
 * belong to the catalog.
 */
#include "features/backup/backup_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "base/os_error.h"
#include "base/text.h"
#include "features/catalog/catalog_internal.h"
#include "features/delivery/send_paths.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace tvl::features::backup {
namespace {

namespace cat = commands::catalog;

}  // namespace

Error fs_error(const std::error_code& ec) { return Error(os_error_text(ec)); }

Result<fs::path> app_data_dir() {
  auto dir = paths::roaming_data_dir();
  if (!dir) return Error("could not name the roaming data folder").context("resolving app data dir");
  return *dir;
}

std::string path_text(const fs::path& p) { return text::to_utf8_lossy(p.native()); }

// The link itself is looked at, so a link to a directory is not a real one. A missing path or a
// failed lookup also gives false.
bool is_real_dir(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_directory(st);
}

std::vector<fs::path> list_files(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!is_real_dir(folder)) return out;
  std::error_code ec;
  // Links to folders aren't followed by default, and subfolders without read permission are passed
  // over rather than ending the walk.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A failed step ends the walk, and the files found up to then are returned.
    if (ec) break;
    // The entry's type comes from the folder listing: no stat per file.
    std::error_code sec;
    // is_regular_file follows links, so links have to be ruled out first. `sec` is tested after
    // each call because the next one overwrites it.
    if (it->is_symlink(sec) || sec || !it->is_regular_file(sec) || sec) continue;
    // A writer's temporary sibling is not a file of the folder yet.
    if (platform::temp_sibling_writer(path_text(it->path().filename()))) continue;
    out.push_back(it->path());
  }
  return out;
}

// An empty file gives 0, which is distinct from nothing for a file that can't be measured.
std::optional<std::uint64_t> size_of(const fs::path& file) {
  std::error_code ec;
  const auto n = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return n;
}

std::vector<std::uint64_t> file_sizes(const fs::path& folder) {
  std::vector<std::uint64_t> out;
  for (const auto& f : list_files(folder)) {
    if (auto n = size_of(f)) out.push_back(*n);
  }
  return out;
}

// A file that can't be measured still counts as a file, with 0 bytes, whereas file_sizes leaves it
// out.
DirTotals dir_totals(const fs::path& folder) {
  DirTotals t;
  for (const auto& f : list_files(folder)) {
    ++t.files;
    t.bytes += size_of(f).value_or(0);
  }
  return t;
}

// Works for a folder that is yet to be created by asking its nearest existing parent. The result
// is never 0.
std::uint64_t block_of(const fs::path& folder) {
  auto space = delivery::disk_space(delivery::nearest_existing_dir(folder));
  if (!space) return 4096;
  return std::max<std::uint64_t>(space->cluster_size, 1);
}

// Rounds up to whole blocks: 5000 bytes in blocks of 4096 give 9095 / 4096 = 2 blocks, or 8192. A
// size of 0 stays 0 and an exact multiple is unchanged. A block of 0 is taken as 1 to avoid
// dividing by zero.
std::uint64_t footprint(std::uint64_t size, std::uint64_t block) {
  if (block == 0) block = 1;
  return (size + block - 1) / block * block;
}

// Units are powers of 1024. Kilobytes round up, so 1025 bytes read "2 KB"; megabytes have one
// decimal below 10 and are cut to whole numbers from there, so 20000000 bytes read "19 MB".
std::string human_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1048576;
  constexpr std::uint64_t kGiB = 1073741824;
  if (bytes < kKiB) return fmt::format("{} bytes", bytes);
  if (bytes < kMiB) return fmt::format("{} KB", (bytes + kKiB - 1) / kKiB);
  if (bytes < 10 * kMiB) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  }
  if (bytes < kGiB) return fmt::format("{} MB", bytes / kMiB);
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

Status ensure_space(const fs::path& path, std::uint64_t needed, std::string_view label) {
  std::error_code ec;
  fs::path probe = path;
  if (!fs::exists(fs::symlink_status(path, ec)) || ec) probe = cat::volume_root_of(path.string());
  auto space = delivery::disk_space(probe);
  // A volume that can't be measured doesn't block the work; a full drive then shows up as an error
  // of the copy itself. Free space exactly equal to the need is enough.
  if (!space) return {};
  if (space->free_bytes < needed) {
    return Error(fmt::format("not enough space on {} for {}: needs about {}, has {} free", path_text(probe), label,
                             human_size(needed), human_size(space->free_bytes)));
  }
  return {};
}

bool cancelled_at(AppHandle& app, std::string_view phase, std::uint64_t i, std::uint64_t n, bool cancellable) {
  // Only items 0, 50, 100 and so on report progress and look for a cancel, so a request may take
  // effect up to 50 items late.
  if (i % 50 != 0) return false;
  if (cancellable && cat::cancel_requested()) {
    // Progress is sent as n of n on a cancel too, so the phase doesn't stay open at a partial
    // count.
    cat::emit_progress(app, phase, n, n, "");
    return true;
  }
  cat::emit_progress(app, phase, i, n, "");
  return false;
}

Result<CopyTreeResult> copy_tree(AppHandle& app, const fs::path& source, const fs::path& target, std::string_view phase,
                                 bool cancellable) {
  // Listed once up front, which fixes the total for the progress; files added to the source later
  // aren't copied. A missing source gives an empty list, and the target is still created.
  const auto files = list_files(source);
  const std::uint64_t n = files.size();
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fs_error(ec).context("creating " + path_text(target));
  FolderSyncs folders;
  folders.add(target);
  cat::emit_progress(app, phase, 0, n, "");
  CopyTreeResult r;
  for (std::uint64_t i = 0; i < n; ++i) {
    // A cancel returns before sync_all: the files copied so far stay in the target without having
    // been flushed, so the caller must look at `cancelled` before it treats the tree as complete.
    if (cancelled_at(app, phase, i, n, cancellable)) {
      r.cancelled = true;
      return r;
    }
    // Keeps the layout below the source: /a/b/c copied from /a to /t becomes /t/b/c.
    const fs::path to = target / files[i].lexically_relative(source);
    r.bytes += TRY(copy_whole(files[i], to)).bytes;
    folders.add(to.parent_path());
    folders.add_file(to);
    ++r.files;
  }
  TRY(folders.sync_all(target));
  cat::emit_progress(app, phase, n, n, "");
  return r;
}

namespace {

// A text as the JSON writer writes it: most paths need no escape and are
// copied as they are; the rest go through the writer itself.
void append_text(std::string& out, const std::string& s) {
  // Control characters, quotes and backslashes need escapes in JSON, and bytes from 0x80 up are
  // left to the writer as well.
  const bool plain = std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) {
    out += Json(s).dump();
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

// A file list as `Json::dump(2)` lays it out one level in, written
// directly: a mirror of many thousand previews is most of the manifest.
void append_rows(std::string& out, const std::vector<ManifestFile>& files) {
  if (files.empty()) {
    out += "[]";
    return;
  }
  // 200 bytes a row is an estimate to save regrowth; longer rows just make the string grow.
  out.reserve(out.size() + files.size() * 200);
  out += "[\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ManifestFile& f = files[i];
    out += i == 0 ? "    [\n      " : ",\n    [\n      ";
    append_text(out, f.path);
    out += ",\n      ";
    out += std::to_string(f.digest.bytes);
    out += ",\n      ";
    out += std::to_string(f.digest.mtime_ns);
    out += ",\n      ";
    append_text(out, f.digest.sha256);
    out += "\n    ]";
  }
  out += "\n  ]";
}

}  // namespace

std::string write_manifest(const BackupManifest& m) {
  Json j = Json::object();
  j["format"] = m.format;
  j["app_version"] = m.app_version;
  j["created_at"] = m.created_at;
  j["platform"] = m.platform;
  j["data_dir"] = m.data_dir;
  j["thumbnails_dir"] = m.thumbnails_dir;
  j["ref_thumbs_dir"] = m.ref_thumbs_dir;
  j["derivatives_dir"] = m.derivatives_dir;
  j["include_previews"] = m.include_previews;
  j["previews_mirror"] = m.previews_mirror ? Json(*m.previews_mirror) : Json(nullptr);
  j["db_bytes"] = m.db_bytes;
  j["thumbnail_files"] = m.thumbnail_files;
  j["ref_thumb_files"] = m.ref_thumb_files;
  j["preview_files"] = m.preview_files;
  // Rows of [path, bytes, mtime_ns, sha256] follow the header's members,
  // in the writer's own layout, before its closing line.
  std::string out = j.dump(2);
  if (!m.files && !m.mirror_files) return out;
  // The dump ends in a line break and a closing brace. Those two characters are cut so that more
  // members can follow, and are put back after the lists.
  out.resize(out.size() - 2);
  for (const auto& [key, list] : {std::pair{"files", &m.files}, std::pair{"mirror_files", &m.mirror_files}}) {
    // A list that is absent is left out altogether, while one that is present but empty is written
    // as []. Reading keeps the two apart.
    if (!*list) continue;
    out += ",\n  \"";
    out += key;
    out += "\": ";
    append_rows(out, **list);
  }
  out += "\n}";
  return out;
}

bool is_sha256_hex(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

Result<std::vector<ManifestFile>> read_file_list(const Json& rows, std::string_view key) {
  const auto bad = [&](std::size_t i) { return Error(fmt::format("invalid value: row {} of `{}`", i, key)); };
  if (!rows.is_array()) return Error(fmt::format("invalid type: `{}` must be a list", key));
  std::vector<ManifestFile> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    // The shape and length are tested before any element is indexed. The byte count must be
    // unsigned, while the time may be negative, as it is for files dated before 1970.
    if (!row.is_array() || row.size() != 4 || !row[0].is_string() || !row[1].is_number_unsigned() ||
        !row[2].is_number_integer() || !row[3].is_string()) {
      return bad(i);
    }
    ManifestFile f;
    f.path = row[0].get<std::string>();
    f.digest.bytes = row[1].get<std::uint64_t>();
    f.digest.mtime_ns = row[2].get<std::int64_t>();
    f.digest.sha256 = row[3].get<std::string>();
    // One bad row fails the whole list, so a caller never gets part of a manifest. A path such as
    // "../x" is caught here, before it can be joined to a folder.
    if (!plain_relative(f.path) || !is_sha256_hex(f.digest.sha256)) return bad(i);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

Result<BackupManifest> parse_manifest(std::string_view text) { return manifest_from_json(TRY(parse_json(text))); }

Result<BackupManifest> manifest_from_json(const Json& j) {
  RecordReader r(j, "BackupManifest",
                 {"format", "app_version", "created_at", "platform", "data_dir", "thumbnails_dir", "ref_thumbs_dir",
                  "derivatives_dir", "include_previews", "previews_mirror", "db_bytes", "thumbnail_files",
                  "ref_thumb_files", "preview_files", "files", "mirror_files"});
  TRY(r.check());
  BackupManifest m;
  // Stored as read: the number isn't compared with a supported format here, which is left to the
  // caller. Likewise the file counts aren't matched against the lists.
  m.format = TRY(r.req<std::uint32_t>("format"));
  m.app_version = TRY(r.req<std::string>("app_version"));
  m.created_at = TRY(r.req<std::string>("created_at"));
  m.platform = TRY(r.req<std::string>("platform"));
  m.data_dir = TRY(r.req<std::string>("data_dir"));
  m.thumbnails_dir = TRY(r.req<std::string>("thumbnails_dir"));
  m.ref_thumbs_dir = TRY(r.req<std::string>("ref_thumbs_dir"));
  m.derivatives_dir = TRY(r.req<std::string>("derivatives_dir"));
  m.include_previews = TRY(r.req<bool>("include_previews"));
  m.previews_mirror = TRY(r.opt<std::string>("previews_mirror"));
  m.db_bytes = TRY(r.req<std::int64_t>("db_bytes"));
  m.thumbnail_files = TRY(r.req<std::uint64_t>("thumbnail_files"));
  m.ref_thumb_files = TRY(r.req<std::uint64_t>("ref_thumb_files"));
  m.preview_files = TRY(r.req<std::uint64_t>("preview_files"));
  for (auto [key, out] : {std::pair{"files", &m.files}, std::pair{"mirror_files", &m.mirror_files}}) {
    // A missing member and a null one mean the same: the optional stays empty.
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    *out = TRY(read_file_list(*it, key));
  }
  return m;
}

// Accepts "ab/x" but refuses "ab//x", "ab/", "./x" and "ab/../x", as each part between slashes
// must be a real name. A NUL is refused because system calls would end the path there.
bool plain_relative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos) return false;
  if (!text::is_valid_utf8(rel)) return false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', at);
    const std::string_view part = rel.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

// Judges the text alone and touches no file; the result may name something that doesn't exist.
std::optional<fs::path> inside(const fs::path& root, std::string_view rel) {
  if (!plain_relative(rel)) return std::nullopt;
  return root / fs::path(std::string(rel));
}

// Compares whole components and not characters, so /a/bc is not within /a/b. A path is within
// itself. Both sides are normalised as text, without resolving links.
bool is_within(const fs::path& inner, const fs::path& outer) {
  const fs::path a = inner.lexically_normal();
  const fs::path b = outer.lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
    ++ai;
  }
  return true;
}

}  // namespace tvl::features::backup
