#include "features/fileops/trash.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/logging.h"
#include "features/fileops/names.h"
#include "imaging/file_kind.h"
#include "platform/glib_ptr.h"

namespace tvl::features::fileops {
namespace {

constexpr std::string_view kTrashTarget = "tarnsvale_local_lib::commands::processing";

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

bool is_gone(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0;
}

bool is_raw(const std::string& path) { return imaging::file_kind(path) == imaging::FileKind::Raw; }

void trash_sidecars_of(const std::string& photo, const std::set<std::string>& going) {
  if (!is_raw(photo)) return;
  for (const auto& sidecar : trashable_sidecars(photo, going)) {
    if (auto st = trash_item(sidecar.string()); !st) {
      logging::warn(kTrashTarget, "trash: sidecar {} failed: {}", sidecar.string(), st.error().full());
    }
  }
}

}  // namespace

Status trash_item(const std::string& path) {
  std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  const bool ok = g_file_trash(file.get(), nullptr, &raw);
  platform::GErrorPtr err(raw);
  if (!ok) return Error(platform::gerror_text(err.get()));
  return {};
}

std::vector<std::string> sidecars_to_trash(const std::vector<std::string>& paths) {
  const auto going = lowered_set(paths);
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (!is_raw(p)) continue;
    for (const auto& s : trashable_sidecars(p, going)) out.push_back(s.string());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TrashReport move_to_trash(const std::vector<std::string>& paths) {
  TrashReport report;
  report.total = static_cast<std::int64_t>(paths.size());
  const auto going = lowered_set(paths);
  // The freedesktop Trash moves one item at a time, so each photo is its
  // own attempt and one locked photo never holds back the others. The
  // read-only mode of a photo stays: trashing renames it, which the folder's
  // permission decides, and the file manager restores it as it was.
  for (const auto& photo : paths) {
    if (is_gone(photo)) {
      trash_sidecars_of(photo, going);
      report.outcomes.push_back({photo, true, std::nullopt});
      report.succeeded++;
      continue;
    }
    if (auto st = trash_item(photo); !st) {
      report.outcomes.push_back({photo, false, st.error().full()});
      report.failed++;
      continue;
    }
    trash_sidecars_of(photo, going);
    report.outcomes.push_back({photo, true, std::nullopt});
    report.succeeded++;
  }
  return report;
}

}  // namespace tvl::features::fileops
