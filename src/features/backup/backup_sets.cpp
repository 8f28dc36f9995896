#include "features/backup/backup_sets.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "base/guarded.h"
#include "base/os_error.h"
#include "base/runtime.h"
#include "features/backup/auto_backup.h"
#include "features/backup/manifest_scan.h"
#include "features/catalog/catalog_internal.h"
#include "platform/atomic_file.h"
#include "platform/read_file.h"

namespace tvl::features::backup {
namespace {

namespace cat = commands::catalog;

std::optional<BackupManifest> read_manifest_of(const fs::path& folder) {
  auto text = platform::read_whole_file(folder / kManifestName, kManifestCap);
  if (!text) return std::nullopt;
  if (auto plain = scan_manifest(*text)) return plain;
  // Only what the writer takes over depends on it, and a digest taken over
  // wrongly is caught at the restore: the lenient parser is enough.
  const Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  auto m = manifest_from_json(j);
  if (!m) return std::nullopt;
  return std::move(m).value();
}

std::map<std::string, FileDigest> by_path(const std::vector<ManifestFile>& files) {
  std::map<std::string, FileDigest> out;
  for (const auto& f : files) out.emplace(f.path, f.digest);
  return out;
}

// The earlier digest when `file` is still the file it described.
std::optional<FileDigest> vouched(const std::map<std::string, FileDigest>& known, const std::string& rel,
                                  const std::optional<FileStamp>& now) {
  if (!now) return std::nullopt;
  const auto it = known.find(rel);
  if (it == known.end() || it->second.bytes != now->bytes || it->second.mtime_ns != now->mtime_ns) return std::nullopt;
  return it->second;
}

std::string rel_text(const fs::path& file, const fs::path& root) { return path_text(file.lexically_relative(root)); }

// A manifest file as it lies on the drive. Manifests are replaced whole (a
// new inode) and an edit in place moves the time, so the same identity is
// the same text.
struct ManifestIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const ManifestIdentity&) const = default;
};

std::optional<ManifestIdentity> identity_of(const fs::path& manifest) {
  struct stat st {};
  if (::lstat(manifest.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ManifestIdentity{st.st_dev, st.st_ino, st.st_size,
                          std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The lists of the manifest this process wrote last: the next backup to the
// same drive takes them over without reading and parsing that manifest
// again, wherever its folder has been renamed to since.
struct KeptLists {
  ManifestIdentity id;
  std::map<std::string, FileDigest> files;
  std::map<std::string, FileDigest> mirror_files;
};

Guarded<std::optional<KeptLists>>& kept_lists() {
  static Guarded<std::optional<KeptLists>> kept;
  return kept;
}

}  // namespace

void remember_backup(const fs::path& folder, const std::vector<ManifestFile>& files,
                     const std::optional<std::vector<ManifestFile>>& mirror_files) {
  const auto id = identity_of(folder / kManifestName);
  std::optional<KeptLists> lists;
  if (id)
    lists = KeptLists{*id, by_path(files), mirror_files ? by_path(*mirror_files) : std::map<std::string, FileDigest>{}};
  kept_lists().with_locked([&](std::optional<KeptLists>& kept) { kept = std::move(lists); });
}

void forget_remembered_backup() {
  kept_lists().with_locked([](std::optional<KeptLists>& kept) { kept.reset(); });
}

std::string replaced_name(const std::string& sha256) { return ".replaced/" + sha256; }

std::optional<PreviousBackup> latest_complete_backup(const fs::path& dest) {
  const auto dirs = list_backup_dirs(dest);
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    if (const auto id = identity_of(*it / kManifestName)) {
      auto hit = kept_lists().with_locked([&](const std::optional<KeptLists>& kept) -> std::optional<PreviousBackup> {
        if (!kept || kept->id != *id) return std::nullopt;
        return PreviousBackup{*it, kept->files, kept->mirror_files};
      });
      if (hit) return hit;
    }
    auto m = read_manifest_of(*it);
    if (!m || !m->files) continue;
    PreviousBackup p;
    p.dir = *it;
    p.files = by_path(*m->files);
    if (m->mirror_files) p.mirror_files = by_path(*m->mirror_files);
    return p;
  }
  return std::nullopt;
}

std::vector<BackupManifest> complete_manifests(const fs::path& dest) {
  std::vector<BackupManifest> out;
  for (const auto& dir : list_backup_dirs(dest)) {
    if (auto m = read_manifest_of(dir)) out.push_back(std::move(*m));
  }
  return out;
}

Result<TreeBackup> back_up_tree(AppHandle& app, const fs::path& source, const fs::path& folder, const std::string& rel,
                                const PreviousBackup* previous, FolderSyncs& folders) {
  const fs::path target = folder / rel;
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fs_error(ec).context("creating " + path_text(target));
  folders.add(target);
  const auto files = list_files(source);
  const std::uint64_t n = files.size();
  cat::emit_progress(app, "backup", 0, n, "");
  TreeBackup r;
  // The folder the last link went into: most files share one.
  fs::path made = target;
  for (std::uint64_t i = 0; i < n; ++i) {
    (void)cancelled_at(app, "backup", i, n, false);
    const std::string name = rel + "/" + rel_text(files[i], source);
    const fs::path to = folder / name;
    std::optional<FileDigest> taken;
    if (previous) {
      const fs::path earlier = previous->dir / name;
      const auto now = stamp_of(files[i]);
      // Only a file the earlier manifest describes, whose source has not
      // changed since, is shared between the two backups.
      if (auto d = vouched(previous->files, name, now); d && vouched(previous->files, name, stamp_of(earlier))) {
        ec.clear();
        if (to.parent_path() != made) {
          fs::create_directories(to.parent_path(), ec);
          if (!ec) made = to.parent_path();
        }
        if (!ec && ::link(earlier.c_str(), to.c_str()) == 0) taken = d;
      }
    }
    if (taken) {
      ++r.linked;
    } else {
      taken = TRY(copy_whole(files[i], to));
      folders.add_file(to);
    }
    folders.add(to.parent_path());
    r.bytes += taken->bytes;
    ++r.files;
    r.listed.push_back({name, *taken});
  }
  cat::emit_progress(app, "backup", n, n, "");
  return r;
}

// One stat per file on each side, as for a plain file-tree sync.
MirrorPlan plan_mirror(const fs::path& store, const fs::path& mirror) {
  MirrorPlan plan;
  // The two sides are listed side by side, as a sync's two ends are.
  std::vector<std::pair<std::string, FileStamp>> in_store, in_mirror;
  const auto listed = parallel_for(
      Runtime::global(), 2, {},
      [&](std::size_t side) {
        const fs::path& folder = side == 0 ? store : mirror;
        if (is_real_dir(folder)) (side == 0 ? in_store : in_mirror) = list_stamps(folder);
      },
      2);
  if (!listed) {
    // The pool could not take the second side: this thread lists both.
    in_store = is_real_dir(store) ? list_stamps(store) : std::vector<std::pair<std::string, FileStamp>>{};
    in_mirror = is_real_dir(mirror) ? list_stamps(mirror) : std::vector<std::pair<std::string, FileStamp>>{};
  }
  // The listing order of a folder is the file system's; a sorted plan
  // copies and lists in the same order on every run. With both sides
  // sorted, one pass pairs them.
  const auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::sort(in_store.begin(), in_store.end(), by_name);
  std::sort(in_mirror.begin(), in_mirror.end(), by_name);
  plan.wanted.reserve(in_store.size());
  std::size_t m = 0;
  for (auto& [rel, at_store] : in_store) {
    while (m < in_mirror.size() && in_mirror[m].first < rel) plan.gone.push_back(in_mirror[m++].first);
    const bool held = m < in_mirror.size() && in_mirror[m].first == rel;
    if (!held || in_mirror[m].second.bytes != at_store.bytes || in_mirror[m].second.mtime_ns < at_store.mtime_ns) {
      plan.to_copy.push_back(rel);
    }
    if (held) ++m;
    plan.wanted.push_back(std::move(rel));
  }
  for (; m < in_mirror.size(); ++m) plan.gone.push_back(in_mirror[m].first);
  for (auto& [rel, at] : in_mirror) plan.in_mirror.emplace_hint(plan.in_mirror.end(), std::move(rel), at);
  return plan;
}

namespace {

// Mirror files some complete backup in `dest` still lists.
// Mirror files some complete backup in `dest` still lists: by path, and
// the set-aside older versions by their digest's name.
std::set<std::string> listed_by_backups(const fs::path& dest) {
  std::set<std::string> kept;
  for (const auto& m : complete_manifests(dest)) {
    if (!m.mirror_files) continue;
    for (const auto& f : *m.mirror_files) {
      kept.insert(f.path);
      kept.insert(replaced_name(f.digest.sha256));
    }
  }
  return kept;
}

// The versions of each mirror file that complete backups list.
std::map<std::string, std::vector<FileDigest>> listed_versions(const fs::path& dest) {
  std::map<std::string, std::vector<FileDigest>> out;
  for (const auto& m : complete_manifests(dest)) {
    if (!m.mirror_files) continue;
    for (const auto& f : *m.mirror_files) out[f.path].push_back(f.digest);
  }
  return out;
}

// Before `rel` is replaced: when a complete backup lists the version the
// mirror holds now, that version moves aside instead of being lost.
Status set_aside(const fs::path& mirror, const std::string& rel, const FileStamp& now,
                 const std::map<std::string, std::vector<FileDigest>>& versions, FolderSyncs& folders) {
  const auto it = versions.find(rel);
  if (it == versions.end()) return {};
  for (const auto& d : it->second) {
    if (d.bytes != now.bytes || d.mtime_ns != now.mtime_ns) continue;
    const fs::path aside = mirror / replaced_name(d.sha256);
    std::error_code ec;
    fs::create_directories(aside.parent_path(), ec);
    if (ec) return fs_error(ec).context("creating " + path_text(aside.parent_path()));
    // A version already aside under its digest is the same bytes: keep that one.
    if (const int err = platform::rename_file(mirror / rel, aside, platform::Replace::No); err != 0 && err != EEXIST) {
      return Error(os_error_text(err)).context("setting aside " + path_text(mirror / rel));
    }
    folders.add(aside.parent_path());
    return {};
  }
  return {};
}

}  // namespace

bool mirror_up_to_date(const fs::path& store, const fs::path& mirror) {
  const MirrorPlan plan = plan_mirror(store, mirror);
  if (!plan.to_copy.empty()) return false;
  if (plan.gone.empty()) return true;
  const auto kept = listed_by_backups(mirror.parent_path());
  return std::all_of(plan.gone.begin(), plan.gone.end(), [&](const std::string& rel) { return kept.count(rel) != 0; });
}

Result<MirrorSyncResult> sync_previews_mirror(AppHandle& app, const fs::path& store, const fs::path& mirror,
                                              const MirrorPlan& plan, const PreviousBackup* previous,
                                              FolderSyncs& folders) {
  std::error_code ec;
  fs::create_directories(mirror, ec);
  if (ec) return fs_error(ec).context("creating " + path_text(mirror));
  folders.add(mirror);
  MirrorSyncResult r;
  const std::uint64_t n = plan.to_copy.size();
  r.skipped = plan.wanted.size() - n;
  if (n > 0) {
    const auto block = block_of(mirror);
    std::uint64_t need = 0;
    for (const auto& rel : plan.to_copy) need += footprint(size_of(store / rel).value_or(0), block);
    TRY(ensure_space(mirror, need, fmt::format("{} preview files", n)));
  }
  std::map<std::string, FileDigest> copied;
  // Read only when a file the mirror holds is about to change.
  std::optional<std::map<std::string, std::vector<FileDigest>>> versions;
  cat::emit_progress(app, "backup", 0, n, "");
  for (std::uint64_t i = 0; i < n; ++i) {
    if (cancelled_at(app, "backup", i, n, true)) {
      r.cancelled = true;
      return r;
    }
    const std::string& rel = plan.to_copy[i];
    const fs::path to = mirror / rel;
    if (const auto held = plan.in_mirror.find(rel); held != plan.in_mirror.end()) {
      if (!versions) versions = listed_versions(mirror.parent_path());
      TRY(set_aside(mirror, rel, held->second, *versions, folders));
    }
    const auto d = TRY(copy_whole(store / rel, to));
    folders.add(to.parent_path());
    folders.add_file(to);
    r.bytes += d.bytes;
    ++r.copied;
    copied.emplace(rel, d);
  }
  cat::emit_progress(app, "backup", n, n, "");

  static const std::map<std::string, FileDigest> kNone;
  const auto& known = previous ? previous->mirror_files : kNone;
  r.listed.reserve(plan.wanted.size());
  for (const auto& rel : plan.wanted) {
    if (auto it = copied.find(rel); it != copied.end()) {
      r.listed.push_back({rel, it->second});
      continue;
    }
    // Not copied, so the mirror holds it as the plan found it.
    const auto found = plan.in_mirror.find(rel);
    const auto at = found == plan.in_mirror.end() ? std::nullopt : std::optional<FileStamp>(found->second);
    if (auto d = vouched(known, rel, at)) {
      r.listed.push_back({rel, *d});
      continue;
    }
    r.listed.push_back({rel, TRY(digest_file(mirror / rel))});
  }

  if (!plan.gone.empty()) {
    const auto kept = listed_by_backups(mirror.parent_path());
    for (const auto& rel : plan.gone) {
      if (kept.count(rel) != 0) continue;
      std::error_code rec;
      if (fs::remove(mirror / rel, rec) && !rec) ++r.removed;
    }
  }
  return r;
}

}  // namespace tvl::features::backup
