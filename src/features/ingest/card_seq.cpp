#include "features/ingest/card_seq.h"

#include <algorithm>

#include "base/json.h"
#include "db/settings.h"

namespace tvl::features::ingest {
namespace {

// The next numbers stay well inside what the page can show and add to.
constexpr std::int64_t kMaxSeq = 1'000'000'000;

// A profile may start at 0; a folder's number is 1 when absent or below 1.
std::int64_t stored_number(const Json& value, std::int64_t floor) {
  return value.is_number_integer() ? std::max<std::int64_t>(value.get<std::int64_t>(), floor) : 1;
}

}  // namespace

Result<std::int64_t> reserve_card_seq(db::Connection& conn, const CardSeqRequest& request) {
  if (request.mode != "global" && request.mode != "folder") return Error("invalid numbering: " + request.mode);
  if (request.count < 0 || request.count > kMaxSeq) return Error("invalid count: " + std::to_string(request.count));
  if (request.start < 0 || request.start > kMaxSeq) return Error("invalid start: " + std::to_string(request.start));
  auto tx = TRY(conn.begin(db::TxMode::Immediate));
  const bool global = request.mode == "global";
  Json all = Json::object();
  if (global) {
    auto text = TRY(settings::get(conn, settings::keys::kIngestProfiles));
    if (text) {
      all = Json::parse(*text, nullptr, false);
      if (!all.is_object()) return Error("the stored ingest profiles cannot be read");
    }
    // A profile never saved (the first "Default") keeps its number alone.
    if (!all.contains(request.key)) all[request.key] = Json::object();
    if (!all[request.key].is_object()) return Error("the stored ingest profile " + request.key + " cannot be read");
  } else {
    all = TRY(settings::get(conn, settings::keys::kIngestFolderSeq));
    if (!all.is_object()) all = Json::object();
  }
  Json& slot = global ? all[request.key]["seqStart"] : all[request.key];
  const std::int64_t stored = stored_number(slot, global ? 0 : 1);
  const std::int64_t first = request.seen && *request.seen == stored ? request.start : std::max(request.start, stored);
  slot = std::min(first + request.count, kMaxSeq);
  if (global) {
    TRY(settings::set_text(conn, settings::keys::kIngestProfiles, all.dump()));
  } else {
    TRY(settings::set(conn, settings::keys::kIngestFolderSeq, all));
  }
  TRY(tx.commit());
  return first;
}

}  // namespace tvl::features::ingest
