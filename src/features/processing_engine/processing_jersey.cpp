/*
 * Reads jersey numbers from headshots, for stored subjects or for a given list of files. The
 * re-read takes a lease, lists the subjects, and for each one checks for a face, decodes the
 * image, reads the number, stores it and sends an event; trouble with one subject becomes its
 * outcome and the run goes on. The second command shares only the decoding and reading steps: it
 * takes no lease, looks for no face and stores nothing.
 */
#include "features/processing_engine/processing_jersey.h"

#include <fmt/format.h>

#include <set>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "contract/features/processing_engine/processing_jersey.commands.h"
#include "contract/features/processing_engine/records.h"
#include "db/pool.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "face/ocr.h"
#include "features/processing/subject_refs_store.h"
#include "imaging/decode.h"
#include "imaging/pixel_ops.h"
#include "platform/checked_path.h"
#include "platform/read_file.h"

namespace tvl::commands::processing {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::processing::reindex_ocr";

using face::local::loader::LocalEngine;

// One re-read at a time over any subject: a run of one organisation
// excludes another run of it and a run over every organisation. Kept apart
// from the per-job run guard because these runs belong to organisations.
class ReindexRuns {
 public:
  // Holds one key in the running set for as long as it lives, so a run is released on each way out
  // of the command, early errors included.
  class Lease {
   public:
    Lease(ReindexRuns* runs, std::optional<std::int64_t> key) : runs_(runs), key_(key) {}
    // Clearing the source's pointer leaves one owner. Otherwise the temporary moved into the
    // Result would erase the key on destruction while the run is still going.
    Lease(Lease&& o) noexcept : runs_(std::exchange(o.runs_, nullptr)), key_(o.key_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (runs_ != nullptr) runs_->finish(key_);
    }

   private:
    ReindexRuns* runs_;
    std::optional<std::int64_t> key_;
  };

  // None organisation means every organisation.
  Result<Lease> try_start(std::optional<std::int64_t> organization) {
    // The check and the insert happen under one lock, so two callers cannot both find the way
    // free.
    return running_.with_locked([&](Keys& running) -> Result<Lease> {
      // The run in the way: every organisation's, else this one's, else
      // (for a run over all of them) any.
      std::optional<std::optional<std::int64_t>> clash;
      if (running.contains(std::nullopt)) {
        // The outer optional says whether there is a clash, the inner one whose. This sets the
        // outer to an empty inner value; assigning std::nullopt would clear the clash and let the
        // run start.
        clash = std::optional<std::int64_t>();
      } else if (organization ? running.contains(organization) : !running.empty()) {
        // With 4 and 7 running, a request for 5 starts, one for 7 is refused, and one for every
        // organisation is refused naming 4, the lowest key in the set.
        clash = organization ? organization : *running.begin();
      }
      if (clash) {
        const std::string whose = *clash ? fmt::format("organization {}", **clash) : "every organization";
        return Error(fmt::format("A jersey number re-read is already running for {}; wait for it to finish", whose));
      }
      running.insert(organization);
      return Lease(this, organization);
    });
  }

 private:
  using Keys = std::set<std::optional<std::int64_t>>;
  void finish(std::optional<std::int64_t> key) {
    running_.with_locked([&](Keys& running) { running.erase(key); });
  }
  Guarded<Keys> running_;
};

// One registry for the whole process, built on first use. Leases keep a plain pointer to it, so it
// has to outlive them.
ReindexRuns& reindex_runs() {
  static ReindexRuns runs;
  return runs;
}

// The number is set only with "updated". The command tallies by these texts, and a status it does
// not know is counted as an error.
struct Outcome {
  std::string status;  // "updated", "no_digits", "skipped" or "error"
  std::optional<std::string> number;
  std::optional<std::string> message;
};

// Whether the headshot shows a face: the analysis from the file's bytes on
// the blocking pool. None when the analysis is unavailable.
std::optional<bool> headshot_has_face(const StateRegistry& state, const std::string& path) {
  LocalEngine* engine = LocalEngine::state(state);
  if (engine == nullptr) return std::nullopt;
  auto task = Runtime::global().spawn_blocking("reindex-detect", [engine, path]() -> Result<bool> {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return Error(fmt::format("reading {}: {}", path, bytes.error().text()));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    auto analysis = face::local::pipeline::analyze_image(*engine, {data, bytes->size()}, false, std::nullopt);
    if (!analysis) return std::move(analysis).error();
    return !analysis->faces.empty();
  });
  // Two layers can fail: the join, when the worker itself broke down, and the Result inside it,
  // when reading or analysing the file failed. Both are logged here and become none, so the caller
  // sees them just like a missing engine.
  auto joined = task.join();
  if (!joined) {
    logging::warn(kTarget, "reindex: local detect worker panicked: {}", joined.error().full());
    return std::nullopt;
  }
  if (!*joined) {
    logging::warn(kTarget, "reindex: local detect failed for {}: {}", path, joined->error().full());
    return std::nullopt;
  }
  return **joined;
}

// The number in a decoded image: none when there is none.
Result<std::optional<std::string>> read_number(const StateRegistry& state, const imaging::DecodedImage& image) {
  // An image already in Rgb8 is used as it is; any other layout is converted first, so the reader
  // gets a single layout.
  const auto rgb = image.layout == imaging::PixelLayout::Rgb8 ? image : imaging::to_rgb8_on_white(image);
  return face::ocr::read_headshot_jersey_number(state, rgb);
}

Outcome reread_subject(const StateRegistry& state, db::DbPool& pool, const db::SubjectHeadshot& s) {
  if (!s.source) {
    return {"skipped", {}, "No headshot source available (no embedding source path, no thumbnail)."};
  }
  const std::string& path = *s.source;
  const auto face = headshot_has_face(state, path);
  // Three answers: an empty optional means the analysis could not be done, false that it found no
  // face, true that there is one. Hence the test of the optional first and of its value after.
  if (!face) {
    return {
        "error",
        {},
        fmt::format("detect failed: local face engine unavailable for {} — the on-device models are required", path)};
  }
  if (!*face) return {"no_digits", {}, "No face detected in headshot."};
  auto decoded = imaging::open_oriented(path);
  if (!decoded) return {"error", {}, "image open failed: " + decoded.error().message()};
  auto number = read_number(state, *decoded);
  if (!number) return {"error", {}, "OCR error: " + number.error().message()};
  // Returns before the store, so a headshot without a readable number leaves the subject's
  // existing number untouched.
  if (!*number) return {"no_digits", {}, {}};
  auto stored = pool.write([&](db::Connection& c) { return db::store_jersey_number(c, s.id, **number); });
  if (!stored) return {"error", {}, "DB update failed: " + stored.error().message()};
  return {"updated", **number, {}};
}

Result<ReindexJerseyResult> processing_reindex_jersey_numbers(
    Call& call, const contract::processing_engine_processing_jersey::ProcessingReindexJerseyNumbersArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto organization = args.organization_id;
  // Taken before the subjects are listed, so a refused run reads nothing, and held in a local
  // until the command returns.
  const auto lease = TRY(reindex_runs().try_start(organization));
  const auto subjects =
      TRY(pool->write([&](db::Connection& c) { return db::subjects_with_headshot(c, organization); }));
  ReindexJerseyResult result;
  result.total = static_cast<std::int64_t>(subjects.size());
  std::int64_t completed = 0;
  // Each subject adds to exactly one counter, so the four sum to total: 5 subjects could be 2
  // updated, 1 no_digits, 1 skipped and 1 errored.
  for (const auto& s : subjects) {
    const Outcome o = reread_subject(call.state_registry(), *pool, s);
    if (o.status == "updated") {
      ++result.updated;
    } else if (o.status == "no_digits") {
      ++result.no_digits;
    } else if (o.status == "skipped") {
      ++result.skipped_no_source;
    } else {
      ++result.errored;
    }
    // The braces are evaluated left to right, and completed is raised before it is copied, so the
    // first event carries 1. It goes out after the number is stored.
    const ReindexOcrProgress event{result.total, ++completed, s.id, s.display_name, o.status, o.number, o.message};
    try {
      call.app().emit(contract::events::kReindexOcrProgress, to_json(event));
    } catch (...) {
      // Nobody may be listening; the run goes on.
    }
  }
  return result;
}

Result<std::vector<HeadshotNumber>> processing_ocr_headshot_numbers(
    Call& call, const contract::processing_engine_processing_jersey::ProcessingOcrHeadshotNumbersArgs& args) {
  const auto paths = args.file_paths;
  const StateRegistry& state = call.state_registry();
  // The worker borrows state and paths by reference, which holds only because this function joins
  // it before returning.
  auto task = Runtime::global().spawn_blocking("headshot-numbers", [&state, &paths] {
    std::vector<HeadshotNumber> out;
    for (const auto& path : paths) {
      // Stays empty when the file cannot be opened, the reading fails or there is no number; the
      // three are not told apart. Every path gets its entry, in the order given, repeated paths
      // included.
      std::optional<std::string> number;
      if (auto decoded = imaging::open_oriented(path)) {
        if (auto read = read_number(state, *decoded)) number = std::move(read).value();
      }
      out.push_back({path, std::move(number)});
    }
    return out;
  });
  return task.join();
}

}  // namespace

void register_processing_jersey_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_PROCESSING_ENGINE_PROCESSING_JERSEY);
}

}  // namespace tvl::commands::processing
