/*
 * Writes pending catalog edits into the photo files they belong to. Edits are grouped by asset,
 * and each group is handled on its own: find the reachable files, hold the asset if its metadata
 * file changed since an edit was made, write the text fields through ExifTool, then store rating
 * and label, refresh the catalog from the files and remove the edits. The order matters, as the
 * edits go last and a failed text write stops the steps after it. An asset that is offline, in
 * conflict or failed is counted and the loop moves on.
 */
#include "features/catalog_derivatives/flush.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/logging.h"
#include "exif/catalog_read.h"
#include "exif/exiftool.h"
#include "features/catalog/catalog.h"
#include "features/catalog/catalog_internal.h"
#include "features/catalog/catalog_store.h"
#include "features/catalog_derivatives/export.h"
#include "features/catalog_derivatives/pending_store.h"
#include "features/metadata/metadata_apply.h"
#include "features/metadata/ratings.h"

namespace tvl::features::catalog_derivatives {
namespace {

namespace cat = commands::catalog;
constexpr std::string_view kPhase = "write-back";

struct Candidate {
  std::string role;
  std::string path;
};

// Keeps the order of `instances`, which decides the fallback in metadata_file. The error code
// overload makes an unreadable path count as missing instead of throwing.
std::vector<Candidate> reachable_files(const std::vector<db::catalog::CatalogFileInstance>& instances,
                                       const std::vector<db::catalog::CatalogVolume>& volumes) {
  std::vector<Candidate> out;
  for (const auto& inst : instances) {
    auto path = online_instance_path(volumes, inst);
    std::error_code ec;
    if (path && std::filesystem::is_regular_file(*path, ec)) out.push_back({inst.role, std::move(*path)});
  }
  return out;
}

// The file whose time the catalog keeps as meta_mtime.
std::string metadata_file(const std::vector<Candidate>& files) {
  auto first_of = [&](std::string_view role) -> const Candidate* {
    for (const auto& f : files)
      if (f.role == role) return &f;
    return nullptr;
  };
  const Candidate* primary = first_of("raw");
  if (primary == nullptr) primary = first_of("original");
  // `files` must not be empty; flush_pending_edits skips such assets before it calls this.
  if (primary == nullptr) primary = &files.front();
  const std::string target = exif::write::metadata_target(primary->path);
  // A target different from the primary file wins. When the primary file would hold its own
  // metadata, a file with the role "jpeg" is preferred to it.
  if (target != primary->path) return target;
  if (const Candidate* jpeg = first_of("jpeg")) return jpeg->path;
  return primary->path;
}

Json parsed(const std::string& text) {
  Json v = Json::parse(text, nullptr, false);
  return v.is_discarded() ? Json(nullptr) : v;
}

// One asset's edits, split by how they are written: `fields` go through ExifTool, rating and label
// through the ratings store. has_label tells an edit that sets no label from the absence of a
// label edit.
struct Translated {
  std::vector<exif::WriteField> fields;
  std::optional<std::int64_t> rating;
  bool has_label = false;
  std::optional<std::string> label;
};

Translated translate(const std::vector<PendingEdit>& edits) {
  Translated t;
  for (const auto& e : edits) {
    const Json v = parsed(e.value);
    if (e.field_id == "rating") {
      // A value that is not an integer, null included, counts as 0. The clamp after the loop
      // brings the rest into range: 7 becomes 5 and -1 becomes 0.
      t.rating = v.is_number_integer() ? v.get<std::int64_t>() : 0;
    } else if (e.field_id == "color_label") {
      t.has_label = true;
      t.label = v.is_string() && !v.get_ref<const std::string&>().empty() ? std::optional(v.get<std::string>())
                                                                          : std::nullopt;
    } else {
      std::string text;
      if (e.is_list) {
        // List items are joined into one text, and is_list goes along with it: ["a","b"] becomes
        // "a, b".
        for (const auto& item : exif::read::json_value_to_list(v)) text += (text.empty() ? "" : ", ") + item;
      } else {
        text = value_as_text(v).value_or("");
      }
      t.fields.push_back({e.tag, text, e.is_list});
    }
  }
  if (t.rating) t.rating = std::clamp<std::int64_t>(*t.rating, 0, 5);
  return t;
}

// The error of the first failed file, or nothing when every file was written.
std::optional<std::string> write_text_fields(const std::optional<std::string>& exiftool,
                                             const std::vector<std::string>& paths,
                                             const std::vector<exif::WriteField>& fields) {
  // This test comes before the one for ExifTool, so an asset with only rating or label edits does
  // not fail when ExifTool is unavailable.
  if (fields.empty()) return std::nullopt;
  if (!exiftool) return std::string("ExifTool unavailable");
  if (auto refusal = exif::write::first_tag_refusal(fields)) return *refusal;
  for (const auto& outcome : commands::metadata::write_field_batch(*exiftool, paths, fields)) {
    if (!outcome.ok) return fmt::format("{}: {}", outcome.file_path, outcome.error.value_or("write failed"));
  }
  return std::nullopt;
}

void store_rating_and_label(AppHandle& app, db::DbPool& pool, const std::vector<std::string>& paths,
                            const Translated& t) {
  if (t.rating) {
    const auto rating = static_cast<std::int32_t>(*t.rating);
    if (auto stored = commands::ratings::store_ratings_mirrored(app, pool, paths, rating); !stored)
      logging::warn(cat::kTarget, "write-back rating db failed: {}", stored.error().full());
  }
  if (t.has_label) {
    if (auto stored = commands::ratings::store_color_labels_mirrored(app, pool, paths, t.label); !stored)
      logging::warn(cat::kTarget, "write-back color db failed: {}", stored.error().full());
  }
  // The re-read that follows must see the mirrored XMP.
  if (t.rating || t.has_label) commands::ratings::drain_xmp_queue();
}

}  // namespace

// A database error passed on by TRY ends the run and loses the counts, but assets finished before
// it stay written.
Result<FlushResult> flush_pending_edits(AppHandle& app, db::DbPool& pool) {
  FlushResult result;
  auto edits = TRY(pool.read([](db::Connection& c) { return load_flushable_edits(c); }));
  if (edits.empty()) return result;
  std::map<std::int64_t, std::vector<PendingEdit>> groups;
  // The map visits assets by ascending id, and edits of one asset keep the order in which they
  // were loaded.
  for (auto& e : edits) groups[e.asset_id].push_back(std::move(e));

  auto volumes = TRY(pool.write([](db::Connection& c) { return db::catalog::list_volumes(c); }));
  const auto exiftool = cat::exiftool_program();
  const std::uint64_t total = groups.size();
  cat::emit_progress(app, kPhase, 0, total, "");

  std::uint64_t k = 0;
  for (const auto& [asset_id, asset_edits] : groups) {
    // Cancelling takes effect between assets, so none is left half done; the remaining edits are
    // not touched.
    if (cat::cancel_requested()) {
      result.cancelled = true;
      break;
    }
    cat::emit_progress(app, kPhase, k++, total, "");
    auto instances =
        TRY(pool.write([&, id = asset_id](db::Connection& c) { return db::catalog::file_instances_of_asset(c, id); }));
    const auto files = reachable_files(instances, volumes);
    if (files.empty()) {
      ++result.skipped_offline;
      continue;
    }
    const auto mtime = cat::file_mtime_secs(metadata_file(files));
    std::vector<PendingEdit> conflicting;
    for (const auto& e : asset_edits) {
      // An edit conflicts when the file's time differs from the one noted with it: base 1000
      // against 1060 now. Approved edits and edits without a base time pass.
      if (e.status != "approved" && e.base_mtime && mtime != e.base_mtime) conflicting.push_back(e);
    }
    // One conflicting edit holds back the whole asset, but only the conflicting ones are marked.
    if (!conflicting.empty()) {
      TRY(pool.write([&](db::Connection& c) { return mark_conflict(c, conflicting); }));
      ++result.held_conflicts;
      continue;
    }

    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    const Translated t = translate(asset_edits);
    // The failure is recorded on all edits of the asset, rating and label included, because those
    // are not stored after a failed text write.
    if (auto failure = write_text_fields(exiftool, paths, t.fields)) {
      TRY(pool.write([&](db::Connection& c) { return mark_failed(c, asset_edits, *failure); }));
      ++result.failed;
      continue;
    }
    store_rating_and_label(app, pool, paths, t);
    // The files already hold the new values, so a failed refresh is only logged and the edits are
    // still removed.
    if (auto refreshed = cat::refresh_assets_for_paths(pool, paths); !refreshed) {
      logging::warn(cat::kTarget, "write-back refresh failed for asset {}: {}", asset_id, refreshed.error().full());
    }
    // Removing the edits last means that a run broken off earlier leaves them in place to be
    // written again.
    TRY(pool.write([&](db::Connection& c) { return delete_written(c, asset_edits); }));
    ++result.assets_flushed;
    result.fields_written += static_cast<std::int64_t>(asset_edits.size());
  }
  cat::emit_progress(app, kPhase, total, total, "");
  return result;
}

}  // namespace tvl::features::catalog_derivatives
