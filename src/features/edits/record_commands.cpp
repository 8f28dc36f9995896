// The ten commands of the adjustment and crop rows. Their paths are keys of
// the two tables, bound exactly as passed; none of them touches the file.
#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>

#include "contract/features/edits/record_commands.commands.h"
#include "features/edits/edit_commands.h"
#include "features/edits/edit_store.h"
#include "features/edits/render_commands.h"
#include "features/edits/rotate.h"

namespace tvl::features::edits {
namespace {

// Even this read goes through the pool's write call, because the store functions expect the
// writer's connection. A path without a row is a success holding an empty optional, so callers can
// tell it from a failed read.
Result<std::optional<AdjustRecord>> adjust_get(Call& call, const contract::edits_record_commands::AdjustGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string path = args.file_path;
  return TRY(pool->write([&](db::Connection& c) { return get_adjustments(c, path); }));
}

// The answer is keyed by path, so a path listed twice can appear only once and the map may be
// smaller than the list.
Result<std::map<std::string, AdjustRecord>> adjust_get_batch(
    Call& call, const contract::edits_record_commands::AdjustGetBatchArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto paths = args.file_paths;
  // An empty list is answered here without occupying the writer.
  if (paths.empty()) return std::map<std::string, AdjustRecord>{};
  return TRY(pool->write([&](db::Connection& c) { return get_adjustments(c, paths); }));
}

Status adjust_set(Call& call, const contract::edits_record_commands::AdjustSetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string path = args.file_path;
  // The record is built before the write starts, so the conversion does not hold up other users of
  // the writer.
  const auto adjust = processing::adjust::adjust_record(path, args.adjust);
  TRY(pool->write([&](db::Connection& c) { return set_adjustments(c, path, adjust); }));
  return {};
}

// The record is converted once and shared by the whole list. The store commits chunk by chunk, so
// the batch as a whole is not atomic: an error does not mean that no row was written.
Result<std::int64_t> adjust_set_batch(Call& call, const contract::edits_record_commands::AdjustSetBatchArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto paths = args.file_paths;
  // Each row gets its own path as it is written.
  const auto adjust = processing::adjust::adjust_record({}, args.adjust);
  if (paths.empty()) return 0;
  return TRY(pool->write([&](db::Connection& c) { return set_adjustments(c, paths, adjust); }));
}

Status adjust_clear(Call& call, const contract::edits_record_commands::AdjustClearArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string path = args.file_path;
  TRY(pool->write([&](db::Connection& c) { return clear_adjustments(c, path); }));
  return {};
}

// Counts deleted rows, not requested paths, so the answer can be lower than the length of the
// list. As with the batch write, chunks commit separately.
Result<std::int64_t> adjust_clear_batch(Call& call, const contract::edits_record_commands::AdjustClearBatchArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto paths = args.file_paths;
  if (paths.empty()) return 0;
  return TRY(pool->write([&](db::Connection& c) { return clear_adjustments(c, paths); }));
}

Result<std::optional<CropRecord>> crops_get(Call& call, const contract::edits_record_commands::CropsGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string path = args.file_path;
  return TRY(pool->write([&](db::Connection& c) { return get_crop(c, path); }));
}

Result<std::map<std::string, CropRecord>> crops_get_batch(
    Call& call, const contract::edits_record_commands::CropsGetBatchArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto paths = args.file_paths;
  if (paths.empty()) return std::map<std::string, CropRecord>{};
  return TRY(pool->write([&](db::Connection& c) { return get_crops(c, paths); }));
}

// The path goes in twice, as the key of the row and inside the record built from the page's input.
Status crops_set(Call& call, const contract::edits_record_commands::CropsSetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string path = args.file_path;
  const auto crop = processing::adjust::crop_record(path, args.crop);
  TRY(pool->write([&](db::Connection& c) { return set_crop(c, path, crop); }));
  return {};
}

// Reports only success or failure; unlike the batch clear of the adjustments, it gives no count of
// removed rows.
Status crops_clear(Call& call, const contract::edits_record_commands::CropsClearArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string path = args.file_path;
  TRY(pool->write([&](db::Connection& c) { return clear_crop(c, path); }));
  return {};
}

}  // namespace

// The single entry point for this feature: it also pulls in the render and rotate groups, so a
// further group of edit commands has to be hooked in here to be reachable through this call.
void register_edits_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_EDITS_RECORD_COMMANDS);
  register_render_commands(table);
  register_rotate_commands(table);
}

}  // namespace tvl::features::edits
