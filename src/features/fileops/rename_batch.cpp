/*
 * Renames files one after another and then brings along what belongs to each. rename_batch first
 * settles the target names of the whole batch, and reads which sources were sent while the
 * database still knows them by their old paths. Each file then goes through target_relative and
 * rename_in_place, and only after its move has worked do its rows, sidecar and memo follow. The
 * helpers for these get the old path as well, since they look for companions where the photo was.
 * A refused or failed file is recorded in the outcome and the loop goes on.
 */
#include "features/fileops/rename_batch.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "base/logging.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/unicode.h"
#include "features/fileops/follow_records.h"
#include "features/fileops/names.h"
#include "imaging/file_kind.h"
#include "platform/write_lock.h"
#include "processing/transfer/carry.h"
#include "processing/transfer/companions.h"
#include "processing/transfer/place_file.h"

namespace tvl::features::fileops {
namespace {

namespace fs = std::filesystem;
namespace transfer = processing::transfer;

Status rename_one(const fs::path& from, const fs::path& to) { return rename_noreplace(from, to); }

Result<fs::path> free_or_error(const fs::path& folder, const std::string& name) {
  auto free = free_name_in(folder, name);
  if (!free) return Error(fmt::format("no free name for {} in {}", name, folder.string()));
  return free->path;
}

// The components of a target name; refuses roots, drive prefixes and "..".
Result<fs::path> target_relative(const std::string& target) {
  fs::path rel;
  bool any = false;
  // The system would end the name at a NUL: "a.jpg\0.txt" would become
  // another name than the one asked for.
  if (target.find('\0') != std::string::npos) return Error(std::string(kNulInName));
  const fs::path raw(target);
  // Besides absolute paths this refuses a drive prefix, which a POSIX path takes for plain text:
  // C:x.jpg has no root path here.
  if (raw.has_root_path() || (target.size() >= 2 && target[1] == ':')) {
    return Error("unsafe path in target name: " + target);
  }
  for (const auto& part : raw) {
    const std::string text = part.string();
    if (text == "..") return Error("unsafe path in target name: " + target);
    // A backslash separates on the systems the names may come from.
    if (text.find('\\') != std::string::npos) {
      std::size_t start = 0;
      // The bound includes text.size(), and cut + 1 passes it after the last piece: a\b gives a
      // and b, then start is 4 against a size of 3 and the loop ends.
      while (start <= text.size()) {
        auto cut = text.find('\\', start);
        if (cut == std::string::npos) cut = text.size();
        const std::string piece = text.substr(start, cut - start);
        if (piece == "..") return Error("unsafe path in target name: " + target);
        if (!piece.empty() && piece != ".") {
          rel /= piece;
          any = true;
        }
        start = cut + 1;
      }
      continue;
    }
    if (text.empty() || text == ".") continue;
    rel /= text;
    any = true;
  }
  if (!any) return Error("empty target name: " + target);
  return rel;
}

// Every member's candidate is free or is its own source.
bool family_names_free(const std::vector<std::size_t>& members, const std::vector<std::string>& sources,
                       const std::vector<std::string>& targets, const std::string& folder, int suffix) {
  // A file's own present name counts as free, otherwise a family with one unchanged member would
  // be pushed to a suffix.
  for (auto i : members) {
    const auto parts = split_name(targets[i]);
    const fs::path candidate = fs::path(folder) / (parts.stem + transfer::suffix_letters(suffix) + parts.ext);
    if (!is_free(candidate) && candidate != fs::path(sources[i])) return false;
  }
  return true;
}

// Picks one suffix for a whole family: two or more files of one folder whose targets share a stem,
// ASCII case ignored. If Trip.JPG is taken by another file and Trip.CR3 is free, both move on to
// TripA. Without this, rename_in_place would suffix only the name in conflict and split the frame.
// If no suffix fits all members, the targets stay as they were.
void apply_stem_families(const std::vector<std::string>& sources, std::vector<std::string>& targets) {
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> families;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const fs::path src(sources[i]);
    if (!src.has_parent_path()) continue;
    families[{src.parent_path().string(), text::ascii_lower(split_name(targets[i]).stem)}].push_back(i);
  }
  for (const auto& [key, members] : families) {
    if (members.size() < 2) continue;
    if (family_names_free(members, sources, targets, key.first, 0)) continue;
    for (int n = 1; n <= transfer::kMaxSuffix; ++n) {
      if (!family_names_free(members, sources, targets, key.first, n)) continue;
      for (auto i : members) {
        const auto parts = split_name(targets[i]);
        targets[i] = parts.stem + transfer::suffix_letters(n) + parts.ext;
      }
      break;
    }
  }
}

// Moves at most one sidecar: the first existing candidate ends the search. For IMG_1.JPG becoming
// Trip.JPG that is IMG_1.xmp to Trip.xmp, or else IMG_1.JPG.xmp to Trip.JPG.xmp. A failure is
// logged and the photo keeps its new name.
void carry_sidecar(const fs::path& source, const fs::path& new_path) {
  const auto new_stem = transfer::file_stem(new_path);
  if (!source.has_parent_path() || !new_stem) return;
  const std::array<std::string, 2> new_names = {*new_stem + ".xmp", new_path.filename().string() + ".xmp"};
  const bool raw_twin = imaging::file_kind(source.string()) != imaging::FileKind::Raw && transfer::has_raw_twin(source);
  const auto candidates = transfer::xmp_sidecar_candidates(source);
  for (std::size_t k = 0; k < candidates.size() && k < new_names.size(); ++k) {
    if (k == 0 && raw_twin) continue;  // the stem sidecar is the RAW file's
    const auto& candidate = candidates[k];
    if (!transfer::is_regular_file_nofollow(candidate)) continue;
    const std::string name = candidate.filename().string();
    if (name == new_names[k]) return;
    if (auto moved = rename_in_place(source.parent_path(), candidate, name, new_names[k]); !moved) {
      logging::warn(kTransferTarget, "rename: sidecar {} → {} failed: {}", candidate.string(), new_names[k],
                    moved.error().message());
    }
    return;
  }
}

// Renames the memo to the photo's new stem unless a file that keeps the old stem still needs it.
// When a whole frame is in the batch, the first photo takes the memo along and the next finds none
// under the old stem.
void carry_memo(db::DbPool& pool, const fs::path& source, const fs::path& new_path,
                const std::set<std::string>& batch) {
  const auto memo = transfer::find_voice_memo(source);
  if (!memo) return;
  // A file of another kind gives way to any sibling photo, in the batch or not, hence the empty
  // set.
  const bool stays =
      is_memo_photo_kind(source.string()) ? memo_shared_outside(source, batch) : memo_shared_outside(source, {});
  if (stays) return;
  const auto new_stem = transfer::file_stem(new_path);
  if (!memo->has_parent_path() || !new_stem) return;
  const std::string name = memo->filename().string();
  const std::string new_name = *new_stem + split_name(name).ext;
  if (new_name == name) return;
  auto moved = rename_in_place(memo->parent_path(), *memo, name, new_name);
  if (!moved) {
    logging::warn(kTransferTarget, "rename: voice memo {} → {} failed: {}", memo->string(), new_name,
                  moved.error().message());
    return;
  }
  follow_records(pool, memo->string(), moved->string(), false);
}

void sync_index(db::DbPool& pool, const std::string& old_path, const std::string& new_path) {
  auto st = pool.write([&](db::Connection& c) -> Status {
    // A row already at the new path would stand beside the updated one, so it goes first. With
    // equal paths the delete would remove the very row to keep.
    if (new_path != old_path) TRY(c.execute("DELETE FROM photo_index WHERE file_path = ?1", {new_path}));
    TRY(c.execute("UPDATE photo_index SET file_path = ?1 WHERE file_path = ?2", {new_path, old_path}));
    return {};
  });
  if (!st) logging::warn(kTransferTarget, "rename: index sync failed for {}: {}", old_path, st.error().full());
}

}  // namespace

Result<fs::path> rename_in_place(const fs::path& folder, const fs::path& source, const std::string& current_name,
                                 const std::string& new_name) {
  auto guard = platform::write_lock::unlock_for_write(source);
  auto result = [&]() -> Result<fs::path> {
    // Going from img_1.jpg straight to IMG_1.jpg, a file system that ignores case would report the
    // new name as taken by the file itself, and the file would get a suffix.
    if (current_name != new_name && unicode::to_lower(current_name) == unicode::to_lower(new_name)) {
      const auto temp = TRY(free_or_error(folder, new_name + ".tvltmp"));
      TRY(rename_one(source, temp));
      guard.path = temp;
      // On a file system that ignores case the old name is gone now.
      auto dest = free_or_error(folder, new_name);
      Status second = dest ? rename_one(temp, *dest) : Status(Error(dest.error().message()));
      if (second) {
        guard.path = *dest;
        return *dest;
      }
      // If going back fails too, guard.path still names the temporary, where the file is.
      if (rename_one(temp, source)) guard.path = source;
      return Error(second.error().message());
    }
    const auto dest = TRY(free_or_error(folder, new_name));
    TRY(rename_one(source, dest));
    guard.path = dest;
    return dest;
  }();
  platform::write_lock::relock(guard);
  return result;
}

Result<transfer::TransferOutcome> rename_batch(db::DbPool& pool, const std::vector<std::string>& sources,
                                               const std::vector<std::string>& target_names) {
  if (sources.size() != target_names.size()) {
    return Error(fmt::format("rename_batch: sources ({}) and target_names ({}) length mismatch", sources.size(),
                             target_names.size()));
  }
  std::vector<std::string> targets = target_names;
  apply_stem_families(sources, targets);
  // A failed query gives an empty set, so the renames go on with no file treated as sent.
  const auto sent = sent_paths_among(pool, sources).value_or(std::set<std::string>{});

  transfer::TransferOutcome out;
  out.total = sources.size();
  if (!sources.empty() && fs::path(sources[0]).has_parent_path()) {
    out.destination_folder = fs::path(sources[0]).parent_path().string();
  }
  const auto batch = lowered_set(sources);

  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& src_text = sources[i];
    const fs::path src(src_text);
    auto fail = [&](std::string message) { out.failed.push_back({src_text, std::move(message)}); };
    auto rel = target_relative(targets[i]);
    if (!rel) {
      fail(rel.error().message());
      continue;
    }
    if (!src.has_parent_path() || !src.has_filename()) {
      fail("source has no parent directory");
      continue;
    }
    const std::string current = src.filename().string();
    if (current == targets[i]) {
      out.succeeded++;
      out.final_paths.push_back(src_text);
      continue;
    }
    // A target with folders moves the file into that subfolder of its own.
    const fs::path folder = src.parent_path() / rel->parent_path();
    const std::string name = rel->filename().string();
    auto moved = rename_in_place(folder, src, current, name);
    if (!moved) {
      fail(moved.error().message());
      continue;
    }
    // Counts a file whose name was taken, so that it landed under another one.
    if (moved->filename().string() != name) out.renamed++;
    const std::string new_text = moved->string();

    if (auto carried = transfer::carry_photo_rows(pool, transfer::CarryMode::Move, src_text, new_text); !carried) {
      ++out.carry_failed;
      logging::warn(kTransferTarget, "rename: the rating or focus of {} did not follow it to {}: {}", src_text,
                    new_text, carried.error().full());
    }
    follow_records(pool, src_text, new_text, sent.contains(src_text));
    sync_index(pool, src_text, new_text);
    carry_sidecar(src, *moved);
    carry_memo(pool, src, *moved, batch);

    out.final_paths.push_back(new_text);
    out.succeeded++;
  }
  return out;
}

}  // namespace tvl::features::fileops
