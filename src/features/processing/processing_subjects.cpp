#include "features/processing/processing_subjects.h"

#include <cstdint>
#include <vector>

#include "contract/features/processing/processing_subjects.commands.h"
#include "contract/features/processing/records.h"
#include "db/pool.h"
#include "features/processing/photo_subject_store.h"

namespace tvl::commands::processing {
namespace {

Result<std::vector<db::PhotoSubjectEntry>> processing_list_photo_subjects(
    Call& call, const contract::processing_subjects::ProcessingListPhotoSubjectsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto photo_id = args.photo_id;
  const auto entries = TRY(pool->write([&](db::Connection& c) { return db::list_photo_subjects(c, photo_id); }));
  return entries;
}

Status processing_set_photo_subjects(Call& call,
                                     const contract::processing_subjects::ProcessingSetPhotoSubjectsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto photo_id = args.photo_id;
  const auto subject_ids = args.subject_ids;
  TRY(pool->write([&](db::Connection& c) { return db::replace_photo_subjects(c, photo_id, subject_ids); }));
  return {};
}

// One lock for the whole call; each photo is its own transaction, so a
// failure keeps the photos before it, leaves the failing one as it was and
// touches none after it.
Status processing_set_photo_subjects_bulk(
    Call& call, const contract::processing_subjects::ProcessingSetPhotoSubjectsBulkArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto photo_ids = args.photo_ids;
  const auto subject_ids = args.subject_ids;
  TRY(pool->write([&](db::Connection& c) -> Status {
    for (const std::int64_t photo_id : photo_ids) TRY(db::replace_photo_subjects(c, photo_id, subject_ids));
    return {};
  }));
  return {};
}

}  // namespace

void register_processing_subjects_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_PROCESSING_SUBJECTS); }

}  // namespace tvl::commands::processing
