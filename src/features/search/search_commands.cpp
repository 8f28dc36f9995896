/*
 * Connects the photo index to the command table. A handler fetches the pool from the call's state,
 * copies its arguments into a closure, runs that through blocking and returns the closure's result
 * or error. Cheap refusals, such as an empty list, a bad page size or an unacceptable query text,
 * are answered before a task is queued. register_search_commands adds the handlers to the table
 * and also gives the metadata code a hook for indexing the files it has written.
 */
#include "features/search/search_commands.h"

#include <fmt/format.h>

#include <type_traits>

#include "base/logging.h"
#include "base/query_text.h"
#include "base/runtime.h"
#include "contract/events.h"
#include "contract/features/search/records.h"
#include "contract/features/search/search_commands.commands.h"
#include "db/pool.h"
#include "exif/exiftool.h"
#include "features/metadata/metadata_apply.h"
#include "features/search/index_folder.h"
#include "features/search/index_store.h"
#include "features/search/launch_sweep.h"
#include "features/search/maintenance.h"
#include "features/search/search_page.h"
#include "features/search/search_query.h"
#include "features/search/search_text.h"
#include "platform/checked_path.h"

namespace tvl::features::search {
namespace {

// Runs `fn` (answering a Result) on the blocking pool and waits for it.
template <typename F>
std::invoke_result_t<F> blocking(std::string name, F fn) {
  // Two layers of failure meet here: a task that could not be joined becomes an Error of the
  // closure's own result type, and otherwise the closure's result is passed on unchanged. The
  // closure's type must therefore be constructible from an Error.
  auto joined = Runtime::global().spawn_blocking(std::move(name), std::move(fn)).join();
  if (!joined) return std::move(joined.error());
  return std::move(joined).value();
}

Result<IndexedPhotoView> index_one(Call& call, const contract::search_commands::IndexOneArgs& args) {
  db::DbPool* pool = TRY(call.state<db::DbPool>("pool"));
  const platform::CheckedPath path = args.file_path;
  // Takes a plain copy of the path text, so the task does not depend on the CheckedPath. A missing
  // ExifTool ends the command before the row is touched.
  return blocking("index", [pool, path = path.str()]() -> Result<IndexedPhotoView> {
    const std::string exiftool = TRY(exif::exiftool::resolve_exiftool_path());
    return view_of(TRY(reindex_file(*pool, exiftool_reader(exiftool), path)));
  });
}

Result<IndexFolderSummary> index_folder_command(Call& call, const contract::search_commands::IndexFolderArgs& args) {
  db::DbPool* pool = TRY(call.state<db::DbPool>("pool"));
  const platform::CheckedPath& root = args.root;
  // Two spellings of the root are kept: str() is used for the rules and the indexing, while
  // given() goes back to the page in progress events and in the summary, so it can match them to
  // its request.
  const std::string raw_root = root.given();
  const bool recursive = args.recursive;
  // The bare pointer is sound because blocking waits for the task, so the call outlives the
  // closure that uses it.
  AppHandle* app = &call.app();
  return blocking("index", [pool, app, raw_root, root = root.str(), recursive]() -> Result<IndexFolderSummary> {
    if (!is_indexable_root(root, home_folder())) return Error(std::string(kTooBroadText));
    const std::string exiftool = TRY(exif::exiftool::resolve_exiftool_path());
    // The page hears the root as it asked for it.
    const IndexProgress progress = [app, &raw_root](IndexFolderProgress p) {
      p.root = raw_root;
      app->emit(contract::events::kIndexFolderProgress, to_json(p));
    };
    IndexFolderSummary summary = TRY(index_folder(
        *pool, exiftool_reader(exiftool), root,
        recursive ? processing::scan::Recursive::Yes : processing::scan::Recursive::No, home_folder(), progress));
    summary.root = raw_root;
    return summary;
  });
}

Status index_promote_root(Call& call, const contract::search_commands::IndexPromoteRootArgs& args) {
  db::DbPool* pool = TRY(call.state<db::DbPool>("pool"));
  const platform::CheckedPath root = args.root_path;
  // Unlike index_folder_command, which answers an error for such a root, this succeeds without
  // enrolling it; the log line is the only trace.
  if (!is_indexable_root(root.str(), home_folder())) {
    logging::info(kTarget, "index_promote_root: {} is too broad to index, not enrolled", root.str());
    return {};
  }
  return blocking("index", [pool, root = root.str()]() -> Status {
    return pool->write([&](db::Connection& conn) { return promote_root(conn, root); });
  });
}

Result<std::vector<IndexedPhotoView>> search_index_command(Call& call,
                                                           const contract::search_commands::SearchIndexArgs& args) {
  db::DbPool* pool = TRY(call.state<db::DbPool>("pool"));
  const IndexQuery query = args.query;
  TRY(check_query_texts(query));
  return blocking("search", [pool, query]() -> Result<std::vector<IndexedPhotoView>> {
    auto found = search_index(*pool, query);
    // A database error passes through query_text::search_failure instead of reaching the page as
    // it stands.
    if (!found) return query_text::search_failure(kTarget, std::move(found).error());
    std::vector<IndexedPhotoView> rows;
    for (const auto& photo : *found) rows.push_back(view_of(photo));
    return rows;
  });
}

Result<SearchPageView> search_index_page_command(Call& call,
                                                 const contract::search_commands::SearchIndexPageArgs& args) {
  db::DbPool* pool = TRY(call.state<db::DbPool>("pool"));
  PageRequest request;
  request.query = args.query;
  request.after = args.after;
  // The default stands in only for an absent size; an explicit 0 is refused below.
  request.page_size = args.page_size.value_or(kDefaultPageSize);
  // The lower bound protects search_index_page, which fetches one row more than asked, drops it
  // and takes the cursor from the new last row. With a size of 0, one fetched row would be dropped
  // and the cursor read from an empty list.
  if (request.page_size < 1 || request.page_size > kMaxPageSize) {
    return Error(
        fmt::format("page size {} is out of range: a page holds 1 to {} rows", request.page_size, kMaxPageSize));
  }
  TRY(check_query_texts(request.query));
  return blocking("search", [pool, request]() -> Result<SearchPageView> {
    auto page = search_index_page(*pool, request);
    if (!page) return query_text::search_failure(kTarget, std::move(page).error());
    return view_of(std::move(page).value());
  });
}

Result<IndexStatus> index_status_command(Call& call) {
  db::DbPool* pool = TRY(call.state<db::DbPool>("pool"));
  // All of index_status's queries run in one hold of the write lock, so no other pool writer can
  // change the table between the root counts and the totals.
  return blocking("index", [pool] { return pool->write([](db::Connection& conn) { return index_status(conn); }); });
}

Result<std::vector<std::string>> index_verify_paths(Call& call,
                                                    const contract::search_commands::IndexVerifyPathsArgs& args) {
  db::DbPool* pool = TRY(call.state<db::DbPool>("pool"));
  const std::vector<std::string> paths = args.paths;
  if (paths.empty()) return std::vector<std::string>{};
  // Passes the pool, not a connection, so that slow file checks and folder probes happen without
  // the write lock.
  return blocking("index", [pool, paths]() -> Result<std::vector<std::string>> { return verify_paths(*pool, paths); });
}

Status index_remove_path(Call& call, const contract::search_commands::IndexRemovePathArgs& args) {
  db::DbPool* pool = TRY(call.state<db::DbPool>("pool"));
  // The text only selects a row: it is compared, never opened.
  const std::string path = args.file_path;
  return blocking("index", [pool, path]() -> Status {
    // The match is exact, so the text must be spelled as it was stored. The number of deleted rows
    // is dropped: removing a path that has no row is a success too.
    TRY(pool->write(
        [&](db::Connection& conn) { return conn.execute("DELETE FROM photo_index WHERE file_path = ?1", {path}); }));
    return {};
  });
}

Result<std::int64_t> index_set_preserved_names(Call& call,
                                               const contract::search_commands::IndexSetPreservedNamesArgs& args) {
  db::DbPool* pool = TRY(call.state<db::DbPool>("pool"));
  const auto rows = args.rows;
  if (rows.empty()) return std::int64_t{0};
  return blocking("index", [pool, rows]() -> Result<std::int64_t> {
    // The answer counts changed rows and can be lower than the number sent when some paths are not
    // indexed.
    return pool->write([&](db::Connection& conn) { return set_preserved_names(conn, rows); });
  });
}

Result<std::vector<PreservedNameRow>> index_preserved_names(
    Call& call, const contract::search_commands::IndexPreservedNamesArgs& args) {
  db::DbPool* pool = TRY(call.state<db::DbPool>("pool"));
  // A range of stored texts: compared, never opened.
  const std::string folder = args.folder;
  // When the flag is absent, only rows directly in the folder are answered.
  const bool recursive = args.recursive.value_or(false);
  return blocking("index", [pool, folder, recursive]() -> Result<std::vector<PreservedNameRow>> {
    return pool->write([&](db::Connection& conn) { return preserved_names(conn, folder, recursive); });
  });
}

}  // namespace

void register_search_commands(CommandTable& table) {
  // Files a metadata apply wrote get their rows read back from the files.
  commands::metadata::set_index_files([](db::DbPool& pool, const std::vector<std::string>& paths) {
    // Resolved at each call, not once at registration, so ExifTool need not be available when the
    // commands are registered.
    auto exiftool = exif::exiftool::resolve_exiftool_path();
    // False means only that ExifTool could not be resolved. Files that fail on their own still
    // lead to true: with 10 paths and 7 written, the warning says 3 of 10.
    if (!exiftool) return false;
    // index_paths logs why each file it could not write failed.
    if (const auto written = index_paths(pool, *exiftool, paths); written < paths.size())
      logging::warn(kTarget, "{} of {} written files are not indexed again", paths.size() - written, paths.size());
    return true;
  });
  // The handlers have internal linkage, so they can be named for the table only within this file.
  table.add_all(TVL_COMMANDS_SEARCH_COMMANDS);
}

}  // namespace tvl::features::search
