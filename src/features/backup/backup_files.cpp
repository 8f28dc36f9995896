#include "features/backup/backup_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <set>
#include <system_error>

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

void sync_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
  platform::sync_folder(file.parent_path());
}

namespace {

// Copies one file over `to` keeping the source's modification time (the
// mirror's up-to-date test reads it) and checks the copy's size.
Result<std::uint64_t> copy_one(const fs::path& from, const fs::path& to, bool durable) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return fs_error(ec);
  const auto expected = size_of(from);
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) || ec) {
    return Error(ec ? os_error_text(ec) : std::string("not copied")).context("copying " + path_text(from));
  }
  const auto mtime = fs::last_write_time(from, ec);
  if (!ec) fs::last_write_time(to, mtime, ec);
  const auto got = fs::file_size(to, ec);
  if (ec) return fs_error(ec);
  if (!expected || got != *expected) return Error("size mismatch copying " + path_text(from));
  if (durable) sync_file(to);
  return got;
}

}  // namespace

Result<fs::path> app_data_dir() {
  auto dir = paths::roaming_data_dir();
  if (!dir) return Error("could not name the roaming data folder").context("resolving app data dir");
  return *dir;
}

std::string path_text(const fs::path& p) { return text::to_utf8_lossy(p.native()); }

bool is_real_dir(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_directory(st);
}

std::vector<fs::path> list_files(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!is_real_dir(folder)) return out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    const auto st = it->symlink_status(sec);
    if (sec || fs::is_directory(st) || fs::is_symlink(st)) continue;
    if (fs::is_regular_file(st)) out.push_back(it->path());
  }
  return out;
}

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

DirTotals dir_totals(const fs::path& folder) {
  DirTotals t;
  for (const auto& f : list_files(folder)) {
    ++t.files;
    t.bytes += size_of(f).value_or(0);
  }
  return t;
}

std::uint64_t block_of(const fs::path& folder) {
  auto space = delivery::disk_space(delivery::nearest_existing_dir(folder));
  if (!space) return 4096;
  return std::max<std::uint64_t>(space->cluster_size, 1);
}

std::uint64_t footprint(std::uint64_t size, std::uint64_t block) {
  if (block == 0) block = 1;
  return (size + block - 1) / block * block;
}

std::string human_size(std::uint64_t bytes) {
  constexpr std::uint64_t kGiB = 1073741824;
  if (bytes < kGiB) return fmt::format("{} MB", bytes / 1048576);
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

Status ensure_space(const fs::path& path, std::uint64_t needed, std::string_view label) {
  std::error_code ec;
  fs::path probe = path;
  if (!fs::exists(fs::symlink_status(path, ec)) || ec) probe = cat::volume_root_of(path.string());
  auto space = delivery::disk_space(probe);
  if (!space) return {};
  if (space->free_bytes < needed) {
    return Error(fmt::format("not enough space on {} for {}: needs about {}, has {} free", path_text(probe), label,
                             human_size(needed), human_size(space->free_bytes)));
  }
  return {};
}

Result<CopyTreeResult> copy_tree(AppHandle& app, const fs::path& source, const fs::path& target, std::string_view phase,
                                 bool cancellable) {
  const auto files = list_files(source);
  const std::uint64_t n = files.size();
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fs_error(ec).context("creating " + path_text(target));
  cat::emit_progress(app, phase, 0, n, "");
  CopyTreeResult r;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % 50 == 0) {
      if (cancellable && cat::cancel_requested()) {
        cat::emit_progress(app, phase, n, n, "");
        r.cancelled = true;
        return r;
      }
      cat::emit_progress(app, phase, i, n, "");
    }
    const fs::path& from = files[i];
    r.bytes += TRY(copy_one(from, target / from.lexically_relative(source), true));
    ++r.files;
  }
  cat::emit_progress(app, phase, n, n, "");
  return r;
}

Result<MirrorSyncResult> sync_previews_mirror(AppHandle& app, const fs::path& store, const fs::path& mirror) {
  std::error_code ec;
  fs::create_directories(mirror, ec);
  if (ec) return fs_error(ec).context("creating " + path_text(mirror));
  MirrorSyncResult r;
  std::set<fs::path> wanted;
  std::vector<std::pair<fs::path, fs::path>> plan;
  for (const auto& file : list_files(store)) {
    const fs::path rel = file.lexically_relative(store);
    wanted.insert(rel);
    std::error_code sec;
    const auto size = fs::file_size(file, sec);
    const auto time = sec ? fs::file_time_type{} : fs::last_write_time(file, sec);
    if (sec) continue;
    const fs::path copy = mirror / rel;
    std::error_code mec;
    const auto msize = fs::file_size(copy, mec);
    const auto mtime = mec ? fs::file_time_type{} : fs::last_write_time(copy, mec);
    if (!mec && msize == size && mtime >= time) {
      ++r.skipped;
    } else {
      plan.emplace_back(file, copy);
    }
  }
  const std::uint64_t n = plan.size();
  if (n > 0) {
    const auto block = block_of(mirror);
    std::uint64_t need = 0;
    for (const auto& [from, to] : plan) need += footprint(size_of(from).value_or(0), block);
    TRY(ensure_space(mirror, need, fmt::format("{} preview files", n)));
  }
  cat::emit_progress(app, "backup", 0, n, "");
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % 50 == 0) {
      if (cat::cancel_requested()) {
        cat::emit_progress(app, "backup", n, n, "");
        r.cancelled = true;
        return r;
      }
      cat::emit_progress(app, "backup", i, n, "");
    }
    r.bytes += TRY(copy_one(plan[i].first, plan[i].second, false));
    ++r.copied;
  }
  cat::emit_progress(app, "backup", n, n, "");
  for (const auto& file : list_files(mirror)) {
    if (wanted.count(file.lexically_relative(mirror)) != 0) continue;
    std::error_code rec;
    if (fs::remove(file, rec) && !rec) ++r.removed;
  }
  return r;
}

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
  return j.dump(2);
}

Result<BackupManifest> parse_manifest(std::string_view text) {
  const Json j = TRY(parse_json(text));
  RecordReader r(j, "BackupManifest",
                 {"format", "app_version", "created_at", "platform", "data_dir", "thumbnails_dir", "ref_thumbs_dir",
                  "derivatives_dir", "include_previews", "previews_mirror", "db_bytes", "thumbnail_files",
                  "ref_thumb_files", "preview_files"});
  TRY(r.check());
  BackupManifest m;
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
  return m;
}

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
