/*
 * Runs face detection for one job: claims the job, loads what matching needs, resets the job, has
 * its photos analysed by workers and stores what they find. The workers only analyse and push an
 * Outcome into a shared queue; the calling thread pops the outcomes and stores, counts and reports
 * each one, so the totals need no lock. Loading comes before the reset, so a job whose references
 * cannot be loaded is left as it was. The claim on the job and the record of the run's end hang on
 * destructors, which covers the early returns too.
 */
#include "processing/detect_run/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "contract/processing/detect_run/records.h"
#include "db/detect_run_store.h"
#include "db/detect_thresholds.h"
#include "db/match_settings.h"
#include "db/match_store.h"
#include "db/settings.h"
#include "db/team_kit_store.h"
#include "face/engine_status.h"
#include "face/local/embedding_blob.h"
#include "face/local/local_engine.h"
#include "processing/detect/color_clusters.h"
#include "processing/detect/jersey_wearers.h"
#include "processing/detect/subject_prototypes.h"
#include "processing/detect_run/analyze.h"
#include "processing/detect_run/approval_bar.h"
#include "processing/detect_run/photo_results.h"

namespace tvl::processing::detect {
namespace {

using tvl::Error;
using tvl::Result;
using tvl::db::Connection;
using tvl::face::local::loader::LocalEngine;
using tvl::face::local::pipeline::LocalAnalysis;

// The jobs with a run in progress in this process.
class RunningJobs {
 public:
  // The insert tells both answers at once under one lock: the first caller for an id gets true, a
  // second one gets false and changes nothing. A separate look-up before the insert would let two
  // callers both see the id as free.
  bool claim(std::int64_t job_id) {
    return jobs_.with_locked([&](std::set<std::int64_t>& jobs) { return jobs.insert(job_id).second; });
  }
  void release(std::int64_t job_id) {
    jobs_.with_locked([&](std::set<std::int64_t>& jobs) { jobs.erase(job_id); });
  }

 private:
  Guarded<std::set<std::int64_t>> jobs_;
};

// The set is created at the first call and deliberately not destroyed, so a claim released late,
// while the process is already tearing down its statics, still finds it.
RunningJobs& running_jobs() {
  static RunningJobs* jobs = std::make_unique<RunningJobs>().release();
  return *jobs;
}

// Holds a job's place in the running set for the life of a scope. The destructor releases only a
// claim that was won: a refused second run would otherwise free the job while the first run is
// still at work. Copying is ruled out because two copies would release the same claim twice.
class RunClaim {
 public:
  explicit RunClaim(std::int64_t job_id) : job_id_(job_id), owned_(running_jobs().claim(job_id)) {}
  ~RunClaim() {
    if (owned_) running_jobs().release(job_id_);
  }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  bool owned() const { return owned_; }

 private:
  std::int64_t job_id_;
  bool owned_;
};

// One photo's end, good or bad: the analysis or the error that took its place, with the id and
// path the run needs to store and report it.
struct Outcome {
  std::int64_t photo_id = 0;
  std::string path;
  Result<LocalAnalysis> analysis;
};

// The finished analyses, handed from the blocking workers to the run. The
// workers hold it through a shared pointer, so an abandoned run's stragglers
// still have somewhere to put their result.
struct OutcomeQueue {
  Guarded<std::deque<Outcome>> done;
  std::condition_variable ready;

  // One thread waits on the queue, the run's own, so waking one waiter is enough.
  void push(Outcome o) {
    done.with_locked([&](std::deque<Outcome>& d) { d.push_back(std::move(o)); });
    ready.notify_one();
  }
  // Blocks without a time limit until something is there, so the caller may pop only as many times
  // as outcomes were promised. The in-flight count of the run keeps that balance. The front is
  // moved out under the lock, which hands the outcomes over in the order they were finished.
  Outcome pop() {
    return done.wait_then(
        ready, [](const std::deque<Outcome>& d) { return !d.empty(); },
        [](std::deque<Outcome>& d) {
          Outcome o = std::move(d.front());
          d.pop_front();
          return o;
        });
  }
};

// The result is a view of one of the two texts, so the text passed for the disabled case has to
// outlive its use; the calls here pass literals.
std::string_view enabled_or(bool enabled, std::string_view disabled) { return enabled ? "enabled" : disabled; }

// "0", "off" and "false" switch it off, byte for byte.
bool shadow_enabled(Connection& conn) {
  // A setting that is missing or cannot be read counts as on. The comparison is exact, so "Off" or
  // "off " leaves the shadow run on as well.
  auto value = tvl::settings::stored_text(conn, tvl::settings::keys::kGrownRefsShadowEnabled);
  if (!value.ok() || !value->has_value()) return true;
  const std::string& v = **value;
  return !(v == "0" || v == "off" || v == "false");
}

// Log text for a list of colours: a cluster with rgb 0x1A2B3C and 12 samples becomes "#1a2b3c
// (w=12)", further ones follow after a comma, and an empty list gives an empty string.
std::string cluster_text(const std::vector<ColorCluster>& clusters) {
  std::string out;
  for (const ColorCluster& c : clusters) {
    if (!out.empty()) out += ", ";
    out += fmt::format("#{:02x}{:02x}{:02x} (w={})", (c.rgb >> 16) & 0xFF, (c.rgb >> 8) & 0xFF, c.rgb & 0xFF,
                       c.sample_count);
  }
  return out;
}

// Mixes two scopes: total and completed describe the run, the current_ fields this one photo. A
// null error means the photo went through; otherwise its text is copied into the event, so the
// pointer need only live for the call.
tvl::Json progress(std::int64_t job_id, std::uint64_t total, std::uint64_t completed, const std::string& path,
                   const PhotoCounts& counts, const std::string* error) {
  return to_json(DetectionProgress{
      .job_id = job_id,
      .total = total,
      .completed = completed,
      .current_path = path,
      .current_faces = counts.faces,
      .current_auto_approved = counts.auto_approved,
      .current_review = counts.review,
      .current_status = error != nullptr ? "error" : "ok",
      .error_message = error != nullptr ? std::optional<std::string>(*error) : std::nullopt,
  });
}

}  // namespace

// A photo that fails to analyse is counted and the run goes on; an error is returned only when the
// run could not be prepared or a photo's results could not be stored. Errors before the reset
// return without finish_detect_run, since the object that calls it does not exist yet.
Result<DetectJobResult> run_detect_job(tvl::AppHandle& app, tvl::StateRegistry& state, tvl::db::DbPool& pool,
                                       std::int64_t job_id, const DetectRunHooks& hooks) {
  // 1. Mode and engine; nothing is written without an engine.
  const std::string mode = pool.write([](Connection& c) {
    // An unset or unreadable mode falls back to the key's default. The value is only logged here;
    // nothing below branches on it.
    const auto& key = tvl::settings::keys::kInferenceMode;
    auto v = tvl::settings::get(c, key);
    return v.ok() && v->has_value() ? **v : std::string(*key.fallback);
  });
  LocalEngine* engine = LocalEngine::state(state);
  if (engine == nullptr) return Error(tvl::face::engine_unavailable_text(state, kModelsLoading));
  // Declared before run_end, so it is destroyed after it: the end of this run is recorded before
  // another run can claim the same job.
  RunClaim claim(job_id);
  if (!claim.owned()) return Error(std::string(kRunAlreadyRunning));
  tvl::logging::info(kDetectTarget, "detect_job {}: stored_mode={} local_ready={} (local-only)", job_id, mode, true);

  // 2. and 3. Thresholds, gates and switches.
  const auto thresholds = pool.write([&](Connection& c) { return tvl::db::job_cascade_thresholds(c, job_id); });
  tvl::logging::info(kDetectTarget, "detect_job {}: auto {:.2f} review {:.2f}", job_id, thresholds.auto_approve,
                     thresholds.match);
  const AdmissionSettings admission = pool.write([](Connection& c) { return read_admission_settings(c); });
  const auto switches = pool.write([](Connection& c) { return tvl::db::read_detect_job_switches(c); });
  // Above zero the setting is a fraction of the largest face: 0.25 is logged as "ON @ 25% of
  // largest in photo". Zero or less is logged as off.
  const std::string bbox = admission.min_bbox_of_largest > 0
                               ? fmt::format("ON @ {:.0f}% of largest in photo", admission.min_bbox_of_largest * 100)
                               : std::string("off");
  tvl::logging::info(kDetectTarget, "detect_job {}: jersey OCR boost {} · team color boost {} · bbox filter {}", job_id,
                     enabled_or(switches.jersey_boost, "DISABLED (signal still captured for reports)"),
                     enabled_or(switches.color_sampling, "DISABLED (color sampling skipped too)"), bbox);

  // 6. to 9. Scope, model version and references, decoded and checked
  // before anything of the job changes.
  const std::string model_version(engine->recognizer_model_id());
  const std::string model_file = engine->recognizer_path().filename().string();
  // The references are asked for with the model id of the loaded recognizer, the same id that
  // later goes into the stored results and the shadow run.
  JobReferences refs = TRY(load_job_references(pool, job_id, model_version));
  const std::string scope = refs.scope;
  const bool global = scope == "global";
  const bool v2 = refs.guardrail;

  // Lives in this call's frame and is filled step by step down to calibrate_context. After that it
  // is only read, through a const pointer, while photos are stored.
  MatchContext context;
  context.all_references = std::move(refs.all);
  context.headshot_references = std::move(refs.headshots);
  if (v2) {
    const auto prototypes = subject_prototypes(context.all_references);
    tvl::logging::info(kDetectTarget,
                       "detect_job {}: LABS references_v2 ON — embeddings={} (alternates={}) prototypes={}", job_id,
                       context.all_references.size(),
                       context.all_references.size() - context.headshot_references.size(), prototypes.size());
  }

  context.outsider_references = std::move(refs.outsiders);
  tvl::logging::info(kDetectTarget, "detect_job {}: open-set check against {} reference(s) outside the scope", job_id,
                     context.outsider_references.size());

  // 10. to 12. Jersey numbers and wearers.
  const bool pick_one = !global;
  const auto numbers = pool.write([&](Connection& c) { return tvl::db::load_scope_jersey_numbers(c, global, job_id); });
  // Numbers and wearers that cannot be read end the run, unlike the colour data further down,
  // which the run can do without.
  if (!numbers) return Error(numbers.error().message());
  for (const auto& [subject, number] : *numbers) context.jersey_numbers[subject] = number;
  const float noise_floor = pool.write([](Connection& c) { return tvl::db::read_candidate_noise_floor(c); });
  const auto wearer_rows = pool.write([&](Connection& c) {
    return global ? tvl::db::load_library_jersey_wearers(c) : tvl::db::load_job_jersey_wearers(c, job_id);
  });
  if (!wearer_rows) return Error(wearer_rows.error().message());
  const WearersByNumber wearers = group_jersey_wearers(*wearer_rows);
  const double body_height = body_height_factor(engine->detector_is_scrfd());
  tvl::logging::info(kDetectTarget, "detect_job {}: match_scope={} roster_size={} jersey_known={}", job_id, scope,
                     context.all_references.size(), context.jersey_numbers.size());

  // 13. Colour context; unreadable parts stay empty.
  std::vector<std::int64_t> subject_ids;
  // A subject can have several references, so the ids are made unique. The sort has to come first
  // because std::unique drops only neighbouring repeats: 7, 3, 7 becomes 3, 7, 7 and then 3, 7.
  for (const auto& r : context.all_references) subject_ids.push_back(r.subject_id);
  std::sort(subject_ids.begin(), subject_ids.end());
  subject_ids.erase(std::unique(subject_ids.begin(), subject_ids.end()), subject_ids.end());
  auto categories = pool.write([&](Connection& c) { return tvl::db::load_subject_categories(c, subject_ids); });
  if (categories) context.categories = std::move(categories).value();
  std::vector<std::int64_t> category_ids;
  for (const auto& [subject, category] : context.categories) category_ids.push_back(category);
  std::sort(category_ids.begin(), category_ids.end());
  category_ids.erase(std::unique(category_ids.begin(), category_ids.end()), category_ids.end());
  auto loaded = pool.write([&](Connection& c) { return load_category_color_clusters(c, category_ids); });
  CategoryClusters clusters = loaded ? std::move(loaded).value() : CategoryClusters{};
  // Stays empty when the team colour filter is off for the job and also when the kit cannot be
  // read; the log lines below report both cases as off.
  tvl::db::KitMap kit;
  pool.write([&](Connection& c) {
    if (!tvl::db::team_color_filter_enabled(c, job_id)) return;
    auto read = tvl::db::job_team_kit(c, job_id);
    if (read) kit = std::move(read).value();
  });
  tvl::logging::info(kDetectTarget, "detect_job {}: jersey color gate {} (kit colors for {} team(s))", job_id,
                     kit.empty() ? "off" : "ON", kit.size());
  // Copied, not moved: the job's kit is merged into the context's copy alone, and the log lines
  // below still count and list the category clusters as they were loaded.
  context.clusters = clusters;
  merge_job_kit(context.clusters, kit);
  set_job_decision(context, thresholds, v2);
  calibrate_context(context, model_version, model_file);
  tvl::logging::info(kDetectTarget, "detect_job {}: approval bar {}", job_id, context.bar_reason);
  if (auto* status = tvl::face::EngineStatus::state(state)) status->approval_bar(context.bar_reason);
  tvl::logging::info(kDetectTarget, "detect_job {}: combined scoring {} (jersey boost {}, color boost {})", job_id,
                     kit.empty() ? "off" : "ON (color-validated)", "on", "off");
  std::size_t cluster_count = 0;
  for (const auto& [category, list] : clusters) cluster_count += list.size();
  tvl::logging::info(kDetectTarget,
                     "detect_job {}: team_color_clusters_known={} centroids across {} categories ({} categories in "
                     "roster)",
                     job_id, cluster_count, clusters.size(), category_ids.size());
  for (const auto& [category, list] : clusters) {
    tvl::logging::info(kDetectTarget, "  cat {} → {} kit cluster(s): {}", category, list.size(), cluster_text(list));
  }

  // 14. The colour-region model.
  const bool region_model = switches.color_region_model && engine->color_region() != nullptr;
  if (region_model)
    tvl::logging::info(kDetectTarget, "detect_job: v0 color+region model ENABLED for chest-crop sampling");

  // 4. and 15. Everything is loaded: the job is reset and its photos listed
  // in one transaction.
  const auto photos = pool.write([&](Connection& c) {
    return tvl::db::reset_job_for_run(c, job_id, thresholds.auto_approve, thresholds.match, v2);
  });
  // Leaving here is still before run_end is built, so a job whose reset failed gets no end of run
  // recorded.
  if (!photos) return Error(photos.error().message());
  // However the pass ends in this process, the run is over; a run that a
  // kill ends is failed at the next start.
  struct RunEnd {
    tvl::db::DbPool& pool;
    std::int64_t job_id;
    // A destructor has no way to return the failure, so it is logged.
    ~RunEnd() {
      auto ended = pool.write([&](Connection& c) { return tvl::db::finish_detect_run(c, job_id); });
      if (!ended)
        tvl::logging::warn(kDetectTarget, "detect_job {}: run end not recorded: {}", job_id, ended.error().full());
    }
  } run_end{pool, job_id};

  // Holds plain pointers to context and wearers in this frame. That works because the storing
  // happens on this thread, inside the loop below; the inputs must not be handed to a worker.
  PhotoStoreInputs inputs;
  inputs.job_id = job_id;
  inputs.admission = admission;
  inputs.noise_floor = noise_floor;
  inputs.context = &context;
  inputs.wearers = &wearers;
  inputs.body_height = body_height;
  inputs.pick_one = pick_one;
  inputs.model_version = model_version;
  inputs.color_sampling = switches.color_sampling;
  inputs.color_region_engine = region_model ? engine : nullptr;

  DetectJobResult result;
  result.total_photos = photos->size();
  std::uint64_t completed = 0;
  std::uint64_t photos_with_suggestions = 0;
  std::uint64_t candidate_rows = 0;

  // 16. to 19. At most six analyses in flight; outcomes in completion order.
  auto queue = std::make_shared<OutcomeQueue>();
  std::size_t next = 0;
  std::size_t in_flight = 0;
  // Callers check that a photo is left before calling. The in-flight count goes up before the
  // spawn, so a refused spawn, which pushes its own failed outcome, is balanced by a pop like any
  // other.
  const auto start_next = [&] {
    // A copy, since a worker can outlast the photo list when the run returns early. The pool and
    // the engine are captured as plain pointers and have to outlive such workers too.
    const tvl::db::RunPhoto photo = (*photos)[next++];
    ++in_flight;
    // The state's set, so that quit waits for the analyses in flight; once
    // it has stopped, the photo fails at once and the run ends.
    const bool started = state.tasks().spawn_blocking(
        "detect-photo", [queue, pool = &pool, engine, photo, before = hooks.before_analysis,
                         after = hooks.after_analysis](std::stop_token) {
          // Whatever happens here, an outcome is pushed: the run counts on
          // one per photo started.
          Outcome o{photo.id, photo.file_path, Error("local detect worker panicked: unknown exception")};
          // An exception of an unknown type leaves the error the outcome was created with. A
          // std::exception replaces it with its own text, even one thrown by the after hook once
          // the analysis was done.
          try {
            if (before) before(photo.id);
            o.analysis = analyze_photo_guarded(*pool, engine, true, photo.file_path, false);
            if (after) after(photo.id);
          } catch (const std::exception& e) {
            o.analysis = Error(fmt::format("local detect worker panicked: {}", e.what()));
          } catch (...) {
          }
          queue->push(std::move(o));
        });
    if (!started) queue->push(Outcome{photo.id, photo.file_path, Error("the program is quitting")});
  };
  while (next < photos->size() && in_flight < kMaxDetectInFlight) start_next();
  // With 20 photos, six are started up front and each outcome popped starts one more, until all 20
  // are started and the rest drain. A job without photos skips the loop and ends with zero totals.
  while (in_flight > 0) {
    Outcome outcome = queue->pop();
    --in_flight;
    ++completed;
    if (!outcome.analysis) {
      const std::string message = outcome.analysis.error().message();
      ++result.errored;
      // The photo's error is counted in the run either way; a row that could
      // not say so is logged.
      tvl::logging::warn_if_failed(kDetectTarget, pool.write([&](Connection& c) {
        // Written by this thread in a transaction of its own; if that fails, the run still counts
        // the error and moves on.
        return tvl::db::set_job_photo_status(c, outcome.photo_id, "error", message, std::nullopt);
      }),
                                   "storing the error of photo " + std::to_string(outcome.photo_id));
      app.emit(contract::events::kDetectionProgress,
               progress(job_id, result.total_photos, completed, outcome.path, PhotoCounts{}, &message));
    } else {
      // Photos are stored one after another on this thread, in the order their analyses finish,
      // which need not be the order of the list.
      auto counts = store_photo_results(pool, inputs, outcome.photo_id, outcome.path, *outcome.analysis);
      // The photos still in flight finish on their own and are dropped.
      if (!counts) return Error(counts.error().message());
      ++result.processed;
      result.faces_total += counts->faces;
      result.auto_approved += counts->auto_approved;
      result.review += counts->review;
      result.unmatched += counts->unmatched;
      // Counts photos, not suggestions: a photo with three suggestions adds one.
      if (counts->suggestions > 0) ++photos_with_suggestions;
      candidate_rows += counts->candidate_rows;
      app.emit(contract::events::kDetectionProgress,
               progress(job_id, result.total_photos, completed, outcome.path, *counts, nullptr));
    }
    // The next photo starts only once this one is stored, so a slow database holds the analyses
    // back and finished ones cannot pile up in the queue.
    if (next < photos->size()) start_next();
  }

  // 20. to 23. The end of the pass.
  tvl::logging::info(kDetectTarget,
                     "detect_job {}: jersey-only suggestions on {} photo(s), {} candidate row(s), {} wearer scope",
                     job_id, photos_with_suggestions, candidate_rows, pick_one ? "team" : "global");
  // The photos are already stored at this point, so a failure here is logged and the totals are
  // still returned.
  tvl::logging::warn_if_failed(
      kDetectTarget, pool.write([&](Connection& c) { return tvl::db::record_run_end(c, job_id, result.total_photos); }),
      "recording the end of detect_job " + std::to_string(job_id));
  // The hook is tested first, so without one the setting is not read. The hook is called while the
  // job is still claimed and before the end of the run is recorded.
  if (hooks.start_shadow && pool.write([](Connection& c) { return shadow_enabled(c); })) {
    ShadowRunInputs shadow;
    shadow.job_id = job_id;
    shadow.model_version = model_version;
    // With the guardrail on, the baseline is the headshots alone, without the alternates;
    // otherwise it is the full set of references.
    shadow.baseline = v2 ? context.headshot_references : context.all_references;
    // A copy, because the original ends with this call while the shadow run may go on after it.
    shadow.context = context;
    hooks.start_shadow(std::move(shadow));
  }
  return result;
}

}  // namespace tvl::processing::detect
