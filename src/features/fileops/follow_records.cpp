/*
 * Carries the database records of a single file from its old path to its new one, and tells which
 * files have been delivered before. follow_records runs its steps as separate writes, so a failure
 * in one is logged and does not undo or stop the others. Within a step, related statements share a
 * transaction through in_transaction. sent_paths_among reads the send outcomes and the
 * path_renames breadcrumbs, the same table follow_records adds to when its sent flag is set. Paths
 * are matched as exact text, so callers must pass them as they were stored.
 */
#include "features/fileops/follow_records.h"

#include <filesystem>

#include "base/json.h"
#include "base/logging.h"
#include "features/catalog/catalog.h"
#include "features/catalog/catalog_store.h"
#include "processing/transfer/volume_id.h"

namespace tvl::features::fileops {
namespace {

// Runs `body` in a deferred transaction; rolled back unless it and the
// commit succeed.
template <typename F>
Status in_transaction(db::Connection& conn, F&& body) {
  auto tx = TRY(conn.begin(db::TxMode::Deferred));
  TRY(body());
  return tx.commit();
}

// Crops and adjustments change in one transaction, so a file never ends up with one of them at the
// new path and the other at the old.
Status follow_edits(db::Connection& conn, const std::string& old_path, const std::string& new_path) {
  return in_transaction(conn, [&]() -> Status {
    for (const char* table : {"photo_crops", "photo_adjustments"}) {
      // Deleted first and regardless of whether the old path has a row, so a file without edits
      // does not inherit those of a file that used to be at the new path. After the update this
      // delete would remove the moved row.
      TRY(conn.execute(fmt::format("DELETE FROM {} WHERE file_path = ?1", table), {new_path}));
      TRY(conn.execute(
          fmt::format("UPDATE {} SET file_path = ?1, updated_at = CURRENT_TIMESTAMP WHERE file_path = ?2", table),
          {new_path, old_path}));
    }
    return {};
  });
}

// Tags, job rows and the memo transcript succeed or fail together. The transcript is looked up by
// memo_path with the same two paths, so it follows when the moved file is the memo itself.
Status follow_tags(db::Connection& conn, const std::string& old_path, const std::string& new_path) {
  return in_transaction(conn, [&]() -> Status {
    TRY(conn.execute("DELETE FROM photo_iptc_tags WHERE file_path = ?1", {new_path}));
    TRY(conn.execute("UPDATE photo_iptc_tags SET file_path = ?1 WHERE file_path = ?2", {new_path, old_path}));
    // A file may have a row per job: none is cleared at the new path.
    TRY(conn.execute("UPDATE job_photos SET file_path = ?1 WHERE file_path = ?2", {new_path, old_path}));
    TRY(conn.execute("DELETE FROM photo_memo_transcripts WHERE memo_path = ?1", {new_path}));
    TRY(conn.execute("UPDATE photo_memo_transcripts SET memo_path = ?1 WHERE memo_path = ?2", {new_path, old_path}));
    return {};
  });
}

// The outcomes of one send: every {source_path, ok}; none when the text is
// not an array of such objects.
std::optional<std::vector<std::pair<std::string, bool>>> read_outcomes(const std::string& text) {
  // An empty array gives an empty list, which differs from none: the text was readable but names
  // no file.
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& item : *parsed) {
    if (!item.is_object()) return std::nullopt;
    auto source = item.find("source_path");
    auto ok = item.find("ok");
    // One malformed item voids the whole list, so a half-understood send contributes nothing.
    if (source == item.end() || ok == item.end() || !source->is_string() || !ok->is_boolean()) return std::nullopt;
    out.emplace_back(source->get<std::string>(), ok->get<bool>());
  }
  return out;
}

// The relative path of `path` on the volume mounted at `mount`.
std::optional<std::string> rel_on(const std::string& mount, const std::string& path) {
  // With the mount at root, the leading slashes are stripped and a path that does not start with
  // one is refused.
  if (mount == "/" || mount.empty()) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path.substr(path.find_first_not_of('/'));
  }
  // The slash is part of the prefix, so "/Volumes/Card2/a.jpg" is not taken for a file on
  // "/Volumes/Card". On that mount "/Volumes/Card/DCIM/a.jpg" gives "DCIM/a.jpg".
  if (!path.starts_with(mount + "/")) return std::nullopt;
  return path.substr(mount.size() + 1);
}

}  // namespace

// The query narrows by file name alone, which many folders may share; the full path rebuilt from
// mount and relative path then decides. False means that no instance was found at the old path or
// that the new path is outside its volume.
Result<bool> rekey_catalog_instance(db::Connection& conn, const std::string& old_path, const std::string& new_path) {
  const std::string old_name = std::filesystem::path(old_path).filename().string();
  const std::string new_name = std::filesystem::path(new_path).filename().string();
  auto rows =
      TRY(conn.query("SELECT fi.id, fi.volume_id, v.mount_path, fi.rel_path FROM cat_file_instances fi "
                     "JOIN cat_volumes v ON v.id = fi.volume_id WHERE fi.filename = ?1 AND v.mount_path IS NOT NULL",
                     {old_name}));
  bool moved = false;
  for (const auto& row : rows) {
    const auto mount = row.text_at(2).value_or("");
    if (db::catalog::instance_path(mount, row.text_at(3).value_or("")) != old_path) continue;
    auto rel = rel_on(mount, new_path);
    if (!rel) continue;  // another volume: the next prune forgets it
    // Each matching row gets its own transaction, so an error on a later row leaves the earlier
    // ones moved.
    auto tx = TRY(conn.begin(db::TxMode::Deferred));
    // Clears another instance that already claims the target path. The id condition spares the row
    // being moved in case it already holds that relative path.
    TRY(conn.execute("DELETE FROM cat_file_instances WHERE volume_id = ?1 AND rel_path = ?2 AND id <> ?3",
                     {*row.int_at(1), *rel, *row.int_at(0)}));
    TRY(conn.execute("UPDATE cat_file_instances SET rel_path = ?1, filename = ?2 WHERE id = ?3",
                     {*rel, new_name, *row.int_at(0)}));
    TRY(tx.commit());
    moved = true;
  }
  return moved;
}

void follow_records(db::DbPool& pool, const std::string& old_path, const std::string& new_path, bool sent,
                    bool refresh_catalog) {
  // Equal paths must stop here: the delete at the new path in the steps below would otherwise
  // remove the file's own records.
  if (old_path == new_path) return;
  if (auto st = pool.write([&](db::Connection& c) { return follow_edits(c, old_path, new_path); }); !st) {
    logging::warn(kTransferTarget, "move/rename: crop + adjustment records did not follow {} -> {}: {}", old_path,
                  new_path, st.error().full());
  }

  // OR REPLACE makes SQLite drop a ledger row already at the new path if a uniqueness constraint
  // would otherwise reject the update.
  auto changed = pool.write([&](db::Connection& c) {
    return c.execute("UPDATE OR REPLACE ingest_ledger SET dest_path = ?1 WHERE dest_path = ?2", {new_path, old_path});
  });
  // When no ledger row changed, the volume identity is not looked up at all.
  if (!changed) {
    logging::warn(kTransferTarget, "move/rename: ingest ledger did not follow {} -> {}: {}", old_path, new_path,
                  changed.error().full());
  } else if (*changed > 0) {
    // The identity is read without the lock: a mount table read may be slow.
    const std::string identity = processing::transfer::VolumeIdCache().identity(new_path);
    // This is a second write, found by the new path because the first has already renamed the row.
    // If it fails, the row keeps its new path together with its former volume identity.
    auto st = pool.write([&](db::Connection& c) {
      return c.execute("UPDATE ingest_ledger SET dest_volume_uuid = ?1 WHERE dest_path = ?2", {identity, new_path});
    });
    if (!st) {
      logging::warn(kTransferTarget, "move/rename: ingest ledger did not follow {} -> {}: {}", old_path, new_path,
                    st.error().full());
    }
  }

  if (auto st = pool.write([&](db::Connection& c) { return follow_tags(c, old_path, new_path); }); !st) {
    logging::warn(kTransferTarget, "move/rename: tag ledger + job records did not follow {} -> {}: {}", old_path,
                  new_path, st.error().full());
  }

  // Send outcomes keep the path the file had when it was delivered, so without this row the
  // history would no longer be found under the new path.
  if (sent) {
    auto st = pool.write([&](db::Connection& c) {
      return c.execute("INSERT INTO path_renames (old_path, new_path) VALUES (?1, ?2)", {old_path, new_path});
    });
    if (!st) {
      logging::warn(kTransferTarget, "move/rename: sent-history breadcrumb not written for {} -> {}: {}", old_path,
                    new_path, st.error().full());
    }
  }

  // Queued catalog edits are keyed by the instance: without this step the
  // next prune would take the file for gone and drop them.
  auto instance = pool.write([&](db::Connection& c) { return rekey_catalog_instance(c, old_path, new_path); });
  // The refresh runs only after an instance has moved, and its failure is logged without taking
  // the re-key back.
  if (!instance) {
    logging::warn(kTransferTarget, "move/rename: catalog instance did not follow {} -> {}: {}", old_path, new_path,
                  instance.error().full());
  } else if (*instance && refresh_catalog) {
    if (auto st = commands::catalog::refresh_assets_for_paths(pool, {new_path}); !st) {
      logging::warn(kTransferTarget, "move/rename: catalog refresh failed for {}: {}", new_path, st.error().full());
    }
  }
}

Result<std::set<std::string>> sent_paths_among(db::DbPool& pool, const std::vector<std::string>& paths) {
  std::set<std::string> found;
  if (paths.empty()) return found;
  // Duplicates in the input collapse here, which is what makes the size comparison that ends the
  // scan correct.
  const std::set<std::string> wanted(paths.begin(), paths.end());
  return pool.write([&](db::Connection& conn) -> Result<std::set<std::string>> {
    // A running send's outcomes are rows of their own until it settles.
    auto stmt = TRY(conn.prepare(
        "SELECT outcomes_json FROM ftp_sends WHERE success_count > 0 UNION ALL SELECT '[' || outcome_json || ']' "
        "FROM ftp_send_outcomes"));
    while (TRY(stmt.step())) {
      const auto row = stmt.row();
      // A null or non-text value fails the whole call, whereas text that does not parse as
      // outcomes is merely skipped.
      if (row.is_null(0) || !row[0].as_text()) return Error("ftp_sends.outcomes_json is not text");
      auto outcomes = read_outcomes(*row[0].as_text());
      if (!outcomes) continue;
      for (const auto& [source, ok] : *outcomes) {
        if (ok && wanted.contains(source)) found.insert(source);
      }
      // Only wanted paths are inserted, so equal sizes mean that each one has been found and
      // further rows cannot add any.
      if (found.size() == wanted.size()) break;
    }
    // SQLite limits the number of bound parameters per statement, so the paths go in chunks: 1200
    // of them make queries of 500, 500 and 200.
    for (std::size_t start = 0; start < paths.size(); start += kSentChunk) {
      const std::size_t n = std::min(kSentChunk, paths.size() - start);
      std::string marks;
      db::Params params;
      for (std::size_t k = 0; k < n; ++k) {
        // Placeholders and parameters grow in the same loop and must stay equal in number; three
        // paths give "?,?,?".
        marks += k == 0 ? "?" : ",?";
        params.emplace_back(paths[start + k]);
      }
      auto rows =
          TRY(conn.query("SELECT DISTINCT new_path FROM path_renames WHERE new_path IN (" + marks + ")", params));
      for (const auto& r : rows) {
        if (auto p = r.text_at(0)) found.insert(*p);
      }
    }
    return found;
  });
}

}  // namespace tvl::features::fileops
