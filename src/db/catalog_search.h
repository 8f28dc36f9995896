// The catalog's search index: a derived, rebuildable SQLite file beside the
// database, attached to every connection as "search". It holds, per asset,
// the searchable columns and the file names in ASCII lower case under a
// case-sensitive trigram full-text index (so a phrase matches exactly where
// LIKE '%word%' matches), the preferred file name under a NOCASE index,
// and a rowid-only index that free-text counts read (see kLongestPiece).
// Temporary triggers on the writer note every change of cat_assets and
// cat_file_instances, and the store's writers fold them into the index
// inside their own transactions (flush_search_index); a generation
// number bumped by the same triggers in both files tells whether the index
// is current (a crash between the two files' commits, a database put back
// from a backup or a migration all leave the two numbers apart). Queries use it only when it is; otherwise they scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db::catalog {

// The catalog's side of the generation lives in SQLite's own sqlite_sequence
// table under this name, which no table has: a row there is part of the
// catalog's file and its transactions but of none of its tables.
inline constexpr std::string_view kSearchGenerationKey = "catalog_search_generation";

// "<name>.search" beside the database file "<name>.db".
std::filesystem::path search_index_path(const std::filesystem::path& db_path);

// On the writer: attaches (creating when missing) the index, rebuilds it
// when it is not current (or `catalog_changed`, e.g. after a migration),
// and installs the triggers. When the index cannot be used the catalog's
// generation is dropped and triggers that drop it again on every catalog
// write are installed instead, so a later start rebuilds.
Status open_search_index(Connection& writer, const std::filesystem::path& db_path, bool catalog_changed);
// Only the triggers that drop the catalog's generation (no index at all).
Status install_search_invalidation(Connection& writer);
// On a reader: attaches the index read-only when its file exists.
Status attach_search_reader(Connection& reader, const std::filesystem::path& db_path);

// Refills every index table from the catalog tables and sets a fresh
// generation in both files, in one transaction.
Status rebuild_search_index(Connection& writer);
// Brings the index up to date with the rows the triggers noted as changed,
// inside the caller's transaction (or its own). Every writer of cat_assets
// and cat_file_instances calls it before it commits; until then the index
// is not current and queries scan. Does nothing without an index.
Status flush_search_index(Connection& writer);

// While one lives on this thread, flush_search_index on its connection does
// nothing, and `finish` flushes once: for one transaction that writes many
// rows, since no reader sees the index before the commit. Left unfinished
// (a failed transaction), the changes still wait for the next flush, and
// until then queries scan.
class DeferredSearchFlush {
 public:
  explicit DeferredSearchFlush(Connection& writer);
  ~DeferredSearchFlush();
  DeferredSearchFlush(const DeferredSearchFlush&) = delete;
  DeferredSearchFlush& operator=(const DeferredSearchFlush&) = delete;
  Status finish();

 private:
  Connection& writer_;
  Connection* outer_;
};
// True when the index is attached, its generation equals the catalog's and
// no change waits for a flush.
// Read both inside one transaction for a consistent answer.
Result<bool> search_index_current(Connection& conn);

// The count index ("search_count", rowids only): per asset every run of one
// or two characters of its metadata and file names, every run of three of
// its file names, and each metadata piece
// (a run between ASCII white space, which no filter word holds) of three
// characters or more whole, up to this many bytes; a longer piece gives
// kLongPiece instead. The pieces ever kept whole are listed under a trigram
// index of their own ("search_pieces").
inline constexpr std::size_t kLongestPiece = 256;
inline constexpr std::string_view kLongPiece = "\x01";

// The count index's expression for the assets that hold `word` (ASCII lower
// case is the only folding; no LIKE wildcards): for fewer than three
// characters, those whose metadata or file names hold it; else those whose
// metadata holds it inside a piece kept whole, as the union of the pieces
// that contain it, and for three characters also the assets whose file
// names hold it. Empty when no piece holds it; nothing when more than
// `most_pieces` do, a union too long to be worth it.
Result<std::optional<std::string>> count_expression(Connection& conn, std::string_view word, std::size_t most_pieces);
// The count index's expression for one term, quoted.
std::string count_term(std::string_view term);

// The trigram phrase of a literal piece of a word: ASCII lower case (the
// only folding LIKE does), double quotes doubled. Empty when the piece has
// fewer than three characters, the shortest a trigram index can look up.
std::string search_phrase(std::string_view literal);

}  // namespace tvl::db::catalog
