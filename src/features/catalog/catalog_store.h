// The photo catalog's tables: volumes, kept roots, assets (one per distinct
// content), file instances and derivative rows. Records, the statements of
// the ingest, refresh, pruning and removal, and the routines other modules
// share. Every function takes a connection its caller holds (a reader or
// the writer of DbPool). Derivative files are named here only by content
// hash; deleting them is the caller's work, inside the current store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db::catalog {

struct CatalogVolume {
  std::int64_t id = 0;
  std::string volume_uuid;
  std::string label;
  std::optional<std::string> mount_path;
  std::optional<std::int64_t> total_bytes;
  std::optional<std::string> last_seen_at;
  std::string created_at;
  bool is_online = false;  // computed when read: the mount path exists now
};

struct CatalogAsset {
  std::int64_t id = 0;
  std::string content_hash;
  std::optional<std::int64_t> capture_at;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::int64_t rating = 0;
  std::optional<std::string> color_label;
  std::optional<std::string> keywords;
  std::optional<std::string> people;
  std::string created_at;
  std::string updated_at;
};

struct CatalogFileInstance {
  std::int64_t id = 0;
  std::int64_t asset_id = 0;
  std::int64_t volume_id = 0;
  std::string rel_path;
  std::string filename;
  std::int64_t bytes = 0;
  std::string role;
  std::optional<std::string> verified_at;
};

// The thirteen searchable columns in their stored forms (lists as compact
// JSON array text), in column order.
struct MetaColumns {
  std::optional<std::string> people, keywords, caption, headline, title, city, state, location, creator, event,
      category, supp_categories, personality;
};

// A backslash before every %, _ and backslash, for LIKE ... ESCAPE '\'.
std::string escape_like(std::string_view text);

// The full path of a stored relative path: each non-empty "/" piece joined
// onto the mount path (an absolute piece replaces what was built).
std::string instance_path(std::string_view mount_path, std::string_view rel_path);

// True for 64 lower-case hexadecimal digits: the only texts that may name a
// derivative file.
bool is_content_hash(std::string_view text);

Result<std::vector<CatalogVolume>> list_volumes(Connection& conn);
Result<std::optional<CatalogAsset>> asset_by_hash(Connection& conn, std::string_view hash);
// Ordered by role as text ('jpeg', 'original', 'raw').
Result<std::vector<CatalogFileInstance>> file_instances_of_asset(Connection& conn, std::int64_t asset_id);
Result<std::optional<std::string>> derivative_path(Connection& conn, std::int64_t asset_id, std::string_view kind);

// Volumes.
Result<std::int64_t> upsert_volume(Connection& conn, std::string_view uuid, std::string_view label,
                                   std::string_view mount_path, std::optional<std::int64_t> total_bytes);
Status relink_volume(Connection& conn, std::int64_t id, std::string_view mount_path);

// Assets and instances.
Result<std::int64_t> insert_asset(Connection& conn, std::string_view hash, std::optional<std::int64_t> capture_at);
// Each non-null column replaces the stored value; nulls keep it.
Status merge_asset_meta(Connection& conn, std::int64_t asset_id, const MetaColumns& meta);
// Every column replaced, nulls included, with meta_mtime.
Status replace_asset_meta(Connection& conn, std::int64_t asset_id, const MetaColumns& meta,
                          std::optional<std::int64_t> meta_mtime);
// Replaces the columns only when one of them differs; answers whether the row changed.
Result<bool> update_asset_meta_if_changed(Connection& conn, std::int64_t asset_id, const MetaColumns& meta);
Status set_meta_mtime(Connection& conn, std::int64_t asset_id, std::int64_t mtime);
Status set_content_hash(Connection& conn, std::int64_t asset_id, std::string_view hash);
Status upsert_file_instance(Connection& conn, std::int64_t asset_id, std::int64_t volume_id, std::string_view rel_path,
                            std::string_view filename, std::int64_t bytes, std::string_view role);
Status upsert_derivative(Connection& conn, std::int64_t asset_id, std::string_view kind, std::string_view file_path,
                         std::int64_t bytes, std::int64_t gen_dim, std::int64_t gen_quality);
// Width and height only where NULL; updated_at always.
Status fill_dimensions(Connection& conn, std::int64_t asset_id, std::int64_t width, std::int64_t height);
Status touch_asset(Connection& conn, std::int64_t asset_id);

// An instance of a volume whose asset has both a thumb and a preview row.
struct KnownInstance {
  std::string rel_path;
  std::int64_t bytes = 0;
  std::string thumb_path;
  std::string preview_path;
};
Result<std::vector<KnownInstance>> known_instances(Connection& conn, std::int64_t volume_id);

struct InstanceRef {
  std::int64_t id = 0;
  std::string rel_path;
};
Result<std::vector<InstanceRef>> volume_instances(Connection& conn, std::int64_t volume_id);
// Instances whose rel_path begins with `scope` + "/" (every one for an empty scope).
Result<std::vector<InstanceRef>> instances_under(Connection& conn, std::int64_t volume_id, std::string_view scope);

// Removes AppleDouble ("._") instances catalog-wide; answers how many.
Result<std::int64_t> delete_appledouble_instances(Connection& conn);

// What a removal took out: rows, and the hashes of the assets that left
// (their derivative files are the caller's to delete).
struct Removed {
  std::int64_t instances = 0;
  std::int64_t assets = 0;
  std::vector<std::string> gone_hashes;
};
// Assets without any instance, deleted catalog-wide.
Result<Removed> delete_orphan_assets(Connection& conn);
// The prune step: in one immediate transaction, touch the assets that keep
// some instances, delete the listed instances and every asset left without any.
Result<Removed> prune_instances(Connection& conn, const std::vector<std::int64_t>& ids);
// A folder of a volume with everything below it ("" = the files at the
// volume's root), and its roots.
Result<Removed> remove_folder(Connection& conn, std::int64_t volume_id, std::string_view folder);
Result<std::optional<std::string>> volume_label(Connection& conn, std::int64_t volume_id);
Result<Removed> forget_volume(Connection& conn, std::int64_t volume_id);
// At most 500 ids per call.
Result<Removed> remove_assets(Connection& conn, const std::vector<std::int64_t>& ids);
inline constexpr std::size_t kRemoveChunk = 500;

// Roots.
Status record_root(Connection& conn, std::int64_t volume_id, std::string_view rel_path, std::string_view label);
Result<std::int64_t> remove_root(Connection& conn, std::int64_t volume_id, std::string_view rel_path);

// Refresh: the asset of a file, and every asset with its instances.
Result<std::optional<std::int64_t>> asset_at(Connection& conn, std::int64_t volume_id, std::string_view rel_path);
struct AssetInstanceRow {
  std::int64_t asset_id = 0;
  std::optional<std::int64_t> meta_mtime;
  std::string role;
  std::int64_t volume_id = 0;
  std::string rel_path;
};
Result<std::vector<AssetInstanceRow>> all_asset_instances(Connection& conn);

// After a write of `added` new assets: merges the search index's full-text
// segments into one when they are at least a tenth of the catalog (and a
// thousand). True when it merged.
Result<bool> compact_search_index(Connection& writer, std::int64_t added);

}  // namespace tvl::db::catalog
