/*
 * Flattens a finished run's outcome into one JSON object, keeping the outcome's own field names as
 * keys. The keys are the same for every run, so a reader tests values, not whether a key exists.
 */
#include "processing/transfer/outcome.h"

namespace tvl::processing::transfer {

Json to_json(const TransferOutcome& o) {
  // Starts as an array so that a run without failures yields [] and not null.
  Json failed = Json::array();
  for (const auto& f : o.failed) failed.push_back(Json{{"source", f.source}, {"error", f.error}});
  // Stays null unless the run recorded a full disk.
  Json disk_full = nullptr;
  if (o.disk_full) {
    const auto& d = *o.disk_full;
    // An unreadable free space becomes null, which keeps it distinct from a measured 0.
    disk_full = Json{{"first_source", d.first_source},
                     {"copied", d.copied},
                     {"not_copied", d.not_copied},
                     {"free_bytes", d.free_bytes ? Json(*d.free_bytes) : Json(nullptr)},
                     {"not_copied_sources", d.not_copied_sources}};
  }
  return Json{{"total", o.total},
              {"succeeded", o.succeeded},
              {"failed", std::move(failed)},
              {"renamed", o.renamed},
              {"skipped", o.skipped},
              {"destination_folder", o.destination_folder},
              {"final_paths", o.final_paths},
              {"stamped_paths", o.stamped_paths},
              {"stamp_refused", o.stamp_refused},
              {"disk_full", std::move(disk_full)},
              {"cancelled", o.cancelled},
              {"cancelled_sources", o.cancelled_sources},
              {"companions_landed", o.companions_landed},
              {"moves_finished", o.moves_finished}};
}

}  // namespace tvl::processing::transfer
