// The embed job of a job (every photo with a subject link gets its people's
// caption fields written through ExifTool, one photo at a time, with a
// "processing-progress" event after each) and the auto-approve threshold
// command. A job runs one embed, detection or reindex at a time. Blocking:
// runs on the command's task and takes the write lock only per statement.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/dispatch.h"
#include "base/error.h"
#include "base/json.h"
#include "exif/write_records.h"

namespace tvl::db {
class DbPool;
}

namespace tvl::commands::processing {

struct EmbedJobResult {
  std::int64_t total = 0;
  std::int64_t embedded = 0;
  std::int64_t errored = 0;
  std::int64_t skipped = 0;  // nothing is skipped; kept for the interface
  // The IPTC tags written shorter than their composed text, with the photos
  // each was cut on; none when nothing was cut.
  std::optional<std::vector<exif::ShortenedTag>> iptc_shortened;
};
struct ProcessingProgress {
  std::int64_t job_id = 0;
  std::int64_t total = 0;
  std::int64_t completed = 0;
  std::string current_path;
  std::string current_status;  // "embedded" or "error"
  std::optional<std::string> error_message;
};
void emit_processing_progress(AppHandle& app, const ProcessingProgress& progress);

// Brings the catalog up to date with the rewritten files; its failure is
// only logged.
using CatalogRefresh = std::function<Status(const std::vector<std::string>& paths)>;

// Fails before any write when ExifTool is missing or the photos cannot be
// listed, and at once when a photo's 'embedded' status cannot be recorded;
// a failed write is recorded on its photo and the job goes on.
Result<EmbedJobResult> embed_job(AppHandle& app, db::DbPool& pool, std::int64_t job_id, const CatalogRefresh& refresh);

void register_processing_run_commands(CommandTable& table);

}  // namespace tvl::commands::processing
