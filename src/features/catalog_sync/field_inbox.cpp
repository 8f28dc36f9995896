/*
 * Receives files over HTTP into batch folders below an inbox directory and hands a batch to the
 * catalog ingest. An upload stores one file per request; a later commit names the same folder and
 * starts the ingest in the background, so its 202 means accepted and the outcome appears only in
 * the log. Both put the folder name through the same cleaning and check the resolved path. The
 * inbox path is read from the settings on each request, so changing it between upload and commit
 * makes the commit look elsewhere.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "api/wire.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unicode.h"
#include "db/pool.h"
#include "db/settings.h"
#include "features/catalog/catalog_ingest.h"
#include "features/catalog/catalog_internal.h"
#include "features/catalog_sync/endpoints.h"
#include "features/settings/path_settings.h"
#include "platform/atomic_file.h"

namespace tvl::features::catalog_sync {
namespace {

namespace fs = std::filesystem;
namespace catalog = commands::catalog;

constexpr std::string_view kInboxTarget = "tarnsvale_local_lib::commands::field_sync";
constexpr const auto& kInboxSetting = settings::keys::kFieldInboxDir;
// One path component on every common file system.
constexpr std::size_t kMaxNameBytes = 255;

// Whether `inner`, resolved, is a direct child of `root`, resolved: a batch
// folder that is a link to somewhere else is no inbox folder.
bool directly_under(const fs::path& root, const fs::path& inner) {
  // canonical follows links but fails on a path that does not exist, so a missing folder counts as
  // outside. Callers therefore create or find the folder before asking.
  std::error_code ec;
  const auto r = fs::canonical(root, ec);
  if (ec) return false;
  const auto i = fs::canonical(inner, ec);
  if (ec) return false;
  // The second test matters when the root is /, whose parent is itself: without it / would pass as
  // its own child.
  return i.parent_path() == r && i != r;
}

void catalog_inbox_folder(AppHandle& app, db::DbPool& pool, const std::string& root) {
  // Held until return, so it spans the whole ingest; a second commit that gets here meanwhile only
  // logs that the catalog is busy.
  catalog::TaskGuard guard;
  if (!guard.taken()) {
    logging::warn(kInboxTarget, "field inbox: catalog of {} failed: {}", root, catalog::kIngestBusy);
    return;
  }
  // The task borrows app, pool and root by reference, which holds only because join waits for it
  // to end.
  auto done = Runtime::global()
                  .spawn_blocking("field inbox ingest", [&] { return catalog::ingest_root(app, pool, root); })
                  .join();
  if (!done) {
    logging::warn(kInboxTarget, "field inbox: catalog of {} failed: {}", root, done.error().full());
    return;
  }
  auto summary = std::move(done).value();
  if (!summary) {
    logging::warn(kInboxTarget, "field inbox: catalog of {} failed: {}", root, summary.error().full());
    return;
  }
  logging::info(kInboxTarget, "field inbox: cataloged {}: {} new, {} existing", root, summary->new_assets,
                summary->existing_assets);
}

}  // namespace

fs::path default_inbox_dir() {
  const char* home = std::getenv("HOME");
  // Without a usable HOME the path is relative, so it depends on the process's working directory.
  fs::path base = home != nullptr && text::is_valid_utf8(home) ? fs::path(home) : fs::path(".");
  return base / "Pictures" / "Tarnsvale Field";
}

Result<fs::path> inbox_dir(db::DbPool& pool) {
  auto value = TRY(read_setting(pool, kInboxSetting));
  if (value) {
    const auto trimmed = unicode::trim_white_space(*value);
    // Checked again here: the row may have been written by something other
    // than settings_set (an older program, a restored backup).
    if (!trimmed.empty()) {
      // A refused folder is an error and does not fall back to the default, while an unset or
      // blank setting does.
      auto checked = commands::check_stored_folder(trimmed);
      if (!checked) return Error(fmt::format("the inbox folder is refused: {}", checked.error().message()));
      return std::move(checked).value();
    }
  }
  return default_inbox_dir();
}

// Turns a name from the query into one path component, or nothing. Separators are replaced before
// the checks, so a/b:c becomes a-b-c, and ../x becomes ..-x, which the leading dot then rules out.
std::optional<std::string> safe_name(std::string_view raw) {
  std::string out = unicode::trim_white_space(raw);
  for (char& c : out) {
    if (c == '/' || c == ':' || c == '\\') c = '-';
  }
  if (out.empty() || out.size() > kMaxNameBytes || out.front() == '.') return std::nullopt;
  for (unsigned char c : out) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  return out;
}

Reply inbox_upload(api::Exchange& ex, const RouterContext& ctx) {
  const auto folder_raw = api::query_param(ex.target(), "folder");
  const auto name_raw = api::query_param(ex.target(), "name");
  const auto declared = ex.content_length();
  if (!declared) return error_reply(411, "content-length required");
  if (*declared > ctx.net.max_upload_bytes) {
    return error_reply(413, fmt::format("file larger than {} bytes", ctx.net.max_upload_bytes));
  }
  const auto folder = folder_raw ? safe_name(*folder_raw) : std::nullopt;
  const auto name = name_raw ? safe_name(*name_raw) : std::nullopt;
  if (!folder || !name) return error_reply(400, "folder and name required");
  if (*declared == 0) return error_reply(400, "empty body");
  auto inbox = inbox_dir(*ctx.pool);
  if (!inbox) return error_reply(500, inbox.error().message());
  const fs::path batch = *inbox / *folder;
  std::error_code ec;
  fs::create_directories(batch, ec);
  if (ec) return error_reply(500, "mkdir: " + ec.message());
  // Comes after the creation because the folder must exist to be resolved; create_directories also
  // accepts an existing link to a directory, which this turns away.
  if (!directly_under(*inbox, batch)) return error_reply(400, "folder and name required");

  const fs::path stored = batch / *name;
  // Removed unless the whole body arrived and it was put in place.
  auto opened = platform::AtomicFile::create(stored, 0644);
  if (!opened) return error_reply(500, "write: " + opened.error().message());
  auto& temp = *opened;
  // Each piece goes straight to the temporary file, so nothing here gathers the whole upload in
  // memory. A failed write answers 500, a short body 400.
  const auto read = ex.stream_body(*declared, [&temp](std::string_view piece) { return temp.write(piece); });
  if (read.end == api::BodyEnd::SinkFailed) return error_reply(500, "write: " + read.error);
  if (read.end != api::BodyEnd::Complete || read.received != *declared) {
    logging::warn(kInboxTarget, "field inbox: {} in {} cut off at {} of {} bytes{}, not saved",
                  name_raw.value_or("(none)"), folder_raw.value_or("(none)"), read.received, *declared,
                  read.error.empty() ? std::string() : " (" + read.error + ")");
    return error_reply(400, "Veverur didn't get the whole file. Send it again.");
  }
  // A phone sending a photo again replaces the copy it sent before.
  if (auto st = temp.commit(platform::Replace::Yes); !st) return error_reply(500, "write: " + st.error().message());
  return sorted_reply(200, SortedJson{{"bytes", *declared}, {"ok", true}, {"path", stored.string()}});
}

Reply inbox_commit(const RouterContext& ctx, const std::optional<std::string>& folder_raw) {
  const auto folder = folder_raw ? safe_name(*folder_raw) : std::nullopt;
  if (!folder) return error_reply(400, "folder required");
  auto inbox = inbox_dir(*ctx.pool);
  if (!inbox) return error_reply(500, inbox.error().message());
  const fs::path batch = *inbox / *folder;
  std::error_code ec;
  if (!fs::is_directory(batch, ec) || !directly_under(*inbox, batch)) {
    return error_reply(404, "no such inbox folder");
  }
  // An early answer only. Another ingest may still start before the task below runs, and then the
  // guard in catalog_inbox_folder decides.
  if (catalog::CATALOG_RUNNING.load()) return error_reply(409, "a catalog ingest is already running");
  AppHandle* app = ctx.app;
  db::DbPool* pool = ctx.pool;
  // Copied into the task, which may outlive this call and its locals.
  const std::string root = batch.string();
  Runtime::global().spawn("field inbox commit", [app, pool, root] { catalog_inbox_folder(*app, *pool, root); });
  return sorted_reply(202, SortedJson{{"ok", true}, {"root", root}});
}

}  // namespace tvl::features::catalog_sync
