// The catalog's search and browsing reads: the filter record with its SQL
// (every value bound, folder texts LIKE-escaped), count, one page of the
// list, the detail of one asset, folders, sub-folders, roots and totals.
// Read-only; the caller holds a reader of DbPool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "features/catalog/catalog_store.h"

namespace tvl::db::catalog {

enum class CatalogSort { CaptureDesc, CaptureAsc, FilenameAsc, FilenameDesc };

struct CatalogFilter {
  std::optional<std::string> text;
  std::optional<std::int64_t> volume_id;
  std::optional<std::int64_t> folder_volume_id;
  std::optional<std::string> folder;
  std::optional<std::string> person, keyword, caption, place, filename, title, creator, event;
  std::optional<std::int64_t> date_from, date_to;
  CatalogSort sort = CatalogSort::CaptureDesc;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

// Appends the filter's conditions to a query ending in "WHERE 1=1".
void push_filter_conditions(std::string& sql, Params& params, const CatalogFilter& filter);
// One condition group per word of `text` over the given columns of `a`.
void push_word_group(std::string& sql, Params& params, const std::optional<std::string>& text,
                     const std::vector<std::string_view>& columns);
// The words of a filter text: split at white space and control characters,
// words without any letter or digit dropped.
std::vector<std::string> filter_words(const std::optional<std::string>& text);

// Index: through the catalog search index when it helps and is current,
// the page led by the matches when they are few and by an ordered walk
// that tests each row when they are many (or no word can be looked up),
// giving up on that walk when the matches turn out sparse. IndexWalk:
// always the ordered walk against the look-ups' matches. RowWalk: always
// the walk that tests each row, to its end if need be. Scan: the catalog
// tables alone. All four answer the same rows.
enum class SearchPath { Index, IndexWalk, RowWalk, Scan };

// The filter's texts past the caps of query_text.h are refused with their
// text by both count_matching and list_matching.
Status check_filter_texts(const CatalogFilter& filter);

// `count_index` false leaves out the count index of free-text words (the
// look-ups alone, for comparison).
Result<std::int64_t> count_matching(Connection& conn, const CatalogFilter& filter, SearchPath path = SearchPath::Index,
                                    bool count_index = true);

struct CatalogListRow {
  std::int64_t asset_id = 0;
  std::string filename;
  std::optional<std::int64_t> capture_at;
  std::int64_t rating = 0;
  std::optional<std::int64_t> width, height;
  std::optional<std::string> thumb_path, preview_path;
  bool online = false;
  std::vector<std::string> volumes;
  std::optional<std::string> people, keywords;
  std::int64_t pending_edits = 0;
};
// The walk that tests each row gives up after this many rows plus fifty
// for every row of the page and of the offset, at most twice this many;
// `walk_rows` overrides it, and 0 leaves that walk out (the plans without
// it, for comparison).
inline constexpr std::int64_t kWalkRows = 20000;
Result<std::vector<CatalogListRow>> list_matching(Connection& conn, const CatalogFilter& filter,
                                                  SearchPath path = SearchPath::Index,
                                                  std::optional<std::int64_t> walk_rows = std::nullopt);

struct CatalogInstanceDetail {
  std::int64_t id = 0;
  std::string role, filename;
  std::int64_t bytes = 0;
  std::string volume_label;
  bool volume_online = false;
  std::string rel_path;
  std::optional<std::string> absolute_path;
};
struct CatalogAssetDetail {
  CatalogAsset asset;
  // caption, headline, title, city, state, location, creator, event,
  // category, supp_categories, personality
  std::vector<std::optional<std::string>> meta;
  std::vector<CatalogInstanceDetail> instances;
  std::optional<std::string> preview_path;
  std::int64_t pending_edits = 0;
};
inline constexpr const char* kMetaKeys[] = {"caption",  "headline",        "title",      "city",
                                            "state",    "location",        "creator",    "event",
                                            "category", "supp_categories", "personality"};
// Errors of the asset read are "asset {id}: {database text}".
Result<CatalogAssetDetail> load_asset_detail(Connection& conn, std::int64_t asset_id);

struct FolderCount {
  std::int64_t volume_id = 0;
  std::string folder;
  std::int64_t asset_count = 0, bytes = 0;
};
Result<std::vector<FolderCount>> folders(Connection& conn);

struct SubfolderCount {
  std::string name;
  std::int64_t asset_count = 0, bytes = 0;
  bool has_children = false;
};
Result<std::vector<SubfolderCount>> subfolders(Connection& conn, std::int64_t volume_id, std::string_view parent);

struct RootCount {
  std::int64_t volume_id = 0;
  std::string rel_path, label;
  std::int64_t asset_count = 0, bytes = 0;
  std::optional<std::string> last_indexed_at;
};
Result<std::vector<RootCount>> roots(Connection& conn);

struct CatalogStats {
  std::int64_t asset_count = 0, instance_count = 0, volume_count = 0, derivative_bytes = 0;
};
Result<CatalogStats> stats(Connection& conn);

}  // namespace tvl::db::catalog
