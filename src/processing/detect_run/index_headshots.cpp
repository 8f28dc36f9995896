/*
 * Turns headshot images into subjects with a stored face embedding, and gives existing subjects an
 * embedding for the current recogniser from their thumbnails. index_headshots and
 * embed_missing_thumbnails share one path per item: analyze_headshot on the blocking pool,
 * chosen_face, the blob encoding, then a database write. An item that fails is recorded and
 * counted and the batch goes on, with a progress event after each one. After a batch of new
 * subjects the organization's approval bar is calibrated once; heal_embeddings runs the thumbnail
 * path over the organizations and needs both the pool and a loaded engine.
 */
#include "processing/detect_run/index_headshots.h"

#include <filesystem>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "contract/processing/detect_run/records.h"
#include "db/detect_run_store.h"
#include "db/headshot_store.h"
#include "db/org_store.h"
#include "face/engine_status.h"
#include "face/local/embedding_blob.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "face/ocr.h"
#include "imaging/decode.h"
#include "imaging/pixel_ops.h"
#include "processing/detect/match_decision.h"
#include "processing/detect_run/analyze.h"
#include "processing/detect_run/approval_bar.h"

namespace tvl::processing::index_headshots {
namespace {

using tvl::Error;
using tvl::Result;
using tvl::db::Connection;
using tvl::face::local::loader::LocalEngine;
using tvl::face::local::pipeline::LocalAnalysis;

// Stands in for the engine's model id when none is loaded. No embedding is stored under it,
// because items fail before the write without an engine; it only serves to ask which subjects lack
// a reference.
constexpr std::string_view kFallbackModel = "adaface_ir101_ft_v2";

// Read once per batch, so the items of a batch share one engine, model id and score limit.
struct Recogniser {
  LocalEngine* engine = nullptr;
  std::string unavailable;  // what a headshot answers without an engine
  std::string model_id;
  std::string model_file;  // empty without an engine
  double min_score = 0.0;
};

Recogniser recogniser(const tvl::StateRegistry& state) {
  Recogniser r;
  r.engine = LocalEngine::state(state);
  if (r.engine == nullptr) r.unavailable = tvl::face::engine_unavailable_text(state, kEngineUnavailable);
  r.model_id = r.engine != nullptr ? std::string(r.engine->recognizer_model_id()) : std::string(kFallbackModel);
  if (r.engine != nullptr) r.model_file = r.engine->recognizer_path().filename().string();
  // The 0.0 without an engine is not used for a choice, since items stop at the engine check
  // first.
  r.min_score = r.engine != nullptr ? min_face_score(*r.engine) : 0.0;
  return r;
}

// Returns the trimmed text: " 12 " gives "12", and a value of blanks alone counts as not given.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = tvl::unicode::trim_white_space(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// Runs after the subject exists and is best effort: an unread number or a failed store is logged
// and leaves the subject as created.
void read_jersey_number(const tvl::StateRegistry& state, tvl::db::DbPool& pool, const std::string& path,
                        std::int64_t subject_id) {
  const auto number = headshot_jersey_number(state, path);
  if (!number) {
    tvl::logging::info(kTarget, "ocr: headshot {} → no jersey number found → subject {} jersey_number stays NULL", path,
                       subject_id);
    return;
  }
  tvl::logging::info(kTarget, "ocr: headshot {} → jersey #{} → subject {}", path, *number, subject_id);
  if (auto st = pool.write([&](Connection& c) { return tvl::db::set_subject_jersey_number(c, subject_id, *number); });
      !st) {
    tvl::logging::warn(kTarget, "ocr: jersey #{} not stored for subject {}: {}", *number, subject_id,
                       st.error().full());
  }
}

// The organization's references after new ones: genuine and impostor pairs
// set the approval bar its runs will use, named in the engine status.
void calibrate_organization(const tvl::StateRegistry& state, tvl::db::DbPool& pool, std::int64_t organization_id,
                            std::span<const std::int64_t> subject_ids, const Recogniser& rec) {
  const auto text = tvl::processing::detect::organization_approval_bar(pool, organization_id, subject_ids,
                                                                       {rec.model_id, rec.model_file});
  // No bar means there was nothing new or the references could not be read; the status then keeps
  // the bar it had.
  if (!text) return;
  tvl::logging::info(kTarget, "index_headshots: approval bar {}", *text);
  if (auto* status = tvl::face::EngineStatus::state(state)) status->approval_bar(*text);
}

}  // namespace

// The task holds the engine by reference, which is sound because this function joins it before
// returning; the path is copied into it. A failure of the task itself and a failure of the
// analysis reach the caller as the same kind of error.
Result<LocalAnalysis> analyze_headshot(LocalEngine& engine, const std::string& path, bool skip_jersey) {
  auto task = tvl::Runtime::global().spawn_blocking("index-headshots", [&engine, path, skip_jersey] {
    return tvl::face::local::pipeline::analyze_file(engine, path, skip_jersey, nullptr,
                                                    tvl::face::local::ScaleRetry::Always);
  });
  auto joined = task.join();
  if (!joined) return joined.error();
  return std::move(joined).value();
}

// Returns a pointer into `analysis`, which must outlive its use, or null when there are no faces
// or none reaches the limit. With a limit of 0.8, scores 0.75, 0.92, 0.92 give the third face and
// a lone 0.75 gives null.
const tvl::face::local::pipeline::LocalFace* chosen_face(const LocalAnalysis& analysis, double min_score) {
  const tvl::face::local::pipeline::LocalFace* best = nullptr;
  bool any_reaches = false;
  for (const auto& f : analysis.faces) {
    if (f.score >= min_score) any_reaches = true;
    // ">=" lets the later of two equal scores win.
    if (best == nullptr || f.score >= best->score) best = &f;
  }
  return any_reaches ? best : nullptr;
}

std::optional<std::string> headshot_jersey_number(const tvl::StateRegistry& state, const std::string& path) {
  // The nested results keep three failures apart: the task did not finish, the image did not open,
  // or the reading failed. Each gets its own warning below, and all of them give none.
  auto task = tvl::Runtime::global().spawn_blocking(
      "headshot-jersey", [&state, path]() -> Result<Result<std::optional<std::string>>> {
        auto decoded = tvl::imaging::open_oriented(path);
        if (!decoded) return decoded.error();
        // Pixels that are already Rgb8 are moved out of the decoded image; other layouts are
        // converted, with white behind them.
        const auto rgb = decoded->layout == tvl::imaging::PixelLayout::Rgb8 ? std::move(decoded).value()
                                                                            : tvl::imaging::to_rgb8_on_white(*decoded);
        return tvl::face::ocr::read_headshot_jersey_number(state, rgb);
      });
  auto joined = task.join();
  if (!joined) {
    tvl::logging::warn(kTarget, "ocr: headshot {} → OCR error: {}", path, joined.error().full());
    return std::nullopt;
  }
  if (!*joined) {
    tvl::logging::warn(kTarget, "ocr: headshot {} → could not open as image (HEIC? unsupported?): {}", path,
                       joined->error().full());
    return std::nullopt;
  }
  const auto& read = **joined;
  if (!read) {
    tvl::logging::warn(kTarget, "ocr: headshot {} → OCR error: {}", path, read.error().full());
    return std::nullopt;
  }
  // An image that was read but shows no number also ends here, as none and without a warning.
  return *read;
}

// For a SCRFD detector a limit of 0.0 leaves the choice to the highest score alone; with any other
// detector at least one face must reach 0.8.
double min_face_score(const LocalEngine& engine) { return engine.detector_is_scrfd() ? 0.0 : 0.8; }

// `position` counts from 1, as the callers raise it before the call, so the last item reports
// completed equal to total.
void emit_progress(tvl::AppHandle& app, std::int64_t organization_id, std::uint64_t total, std::uint64_t position,
                   const IndexHeadshotItem& item) {
  const tvl::Json j = to_json(IndexHeadshotsProgress{
      .organization_id = organization_id,
      .total = total,
      .completed = position,
      .current_path = item.file_path,
      .current_external_id = item.external_id,
      .status = item.status,
      .error_message = item.error_message,
  });
  try {
    app.emit(contract::events::kIndexHeadshotsProgress, j);
  } catch (...) {
    // An event that cannot be delivered is dropped.
  }
}

// Works through the items one after another, and the result holds one entry per input in the same
// order. Only a created item carries a subject id, and the calibration at the end relies on that.
IndexHeadshotsResult index_headshots(tvl::AppHandle& app, const tvl::StateRegistry& state, tvl::db::DbPool& pool,
                                     const TeamChoice& team, const std::vector<IndexHeadshotInput>& items,
                                     const ThumbnailWriter& write_thumbnail) {
  IndexHeadshotsResult result;
  result.organization_id = team.organization_id;
  result.total = items.size();
  std::optional<std::string> team_name;
  if (team.subcategory_id) {
    auto name = pool.read([&](Connection& c) { return tvl::db::subcategory_team_name(c, *team.subcategory_id); });
    // The trimming only tests for a blank name; a name with content is kept exactly as stored. A
    // failed lookup leaves the team name out and does not stop the batch.
    if (name) team_name = trimmed_or_none(*name) ? *name : std::nullopt;
  }
  const Recogniser rec = recogniser(state);

  std::uint64_t position = 0;
  for (const IndexHeadshotInput& in : items) {
    IndexHeadshotItem item{in.file_path, in.external_id, "", std::nullopt, std::nullopt, std::nullopt, false};
    // Returns nothing, so a step can end the item with "return fail(...)"; the counter comes in by
    // reference to let each failure choose its own tally.
    const auto fail = [&](std::string status, std::string message, std::uint64_t& counter) {
      item.status = std::move(status);
      item.error_message = std::move(message);
      ++counter;
    };
    // Called on the spot so that a return inside ends only this item; the entry and its progress
    // event below still follow.
    [&] {
      if (tvl::unicode::trim_white_space(in.external_id).empty()) {
        return fail("missing_external_id", "This person has no Person ID.", result.errored);
      }
      const std::string duplicate_text =
          fmt::format("A subject with Person ID '{}' already exists in this organization.", in.external_id);
      // Asked before the analysis, so a known Person ID costs no inference, and before the engine
      // check, so a duplicate is reported as one even without an engine.
      auto count = pool.write([&](Connection& c) {
        return tvl::db::count_subjects_with_external_id(c, team.organization_id, in.external_id);
      });
      if (!count) return fail("error", count.error().message(), result.errored);
      if (*count > 0) return fail("duplicate_external_id", duplicate_text, result.duplicate);
      if (rec.engine == nullptr) return fail("error", rec.unavailable, result.errored);
      auto analysis = analyze_headshot(*rec.engine, in.file_path, true);
      if (!analysis) return fail("error", analysis.error().full(), result.errored);
      const auto* face = chosen_face(*analysis, rec.min_score);
      if (face == nullptr) return fail("no_face", "No face detected in this image.", result.no_face);
      item.face_confidence = face->score;
      auto blob = tvl::face::local::pipeline::embedding_to_blob(face->embedding);
      if (!blob) return fail("error", "Embedding encode failed: " + blob.error().message(), result.errored);
      const tvl::db::HeadshotSubject subject{in.external_id,
                                             in.display_name,
                                             team.organization_id,
                                             team.category_id,
                                             team.subcategory_id,
                                             team_name,
                                             trimmed_or_none(in.jersey_number),
                                             trimmed_or_none(in.position)};
      auto created = pool.write([&](Connection& c) {
        return tvl::db::create_headshot_subject(c, subject,
                                                {std::move(*blob), in.file_path, face->score, rec.model_id});
      });
      if (!created) return fail("error", "DB insert failed: " + created.error().message(), result.errored);
      // An empty value means the insert found the Person ID already taken, which can happen when
      // it was added after the count above.
      if (!created->has_value()) {
        // Cleared so that this item looks the same as a duplicate found by the earlier count.
        item.face_confidence.reset();
        return fail("duplicate_external_id", duplicate_text, result.duplicate);
      }
      const std::int64_t id = **created;
      item.status = "created";
      item.subject_id = id;
      ++result.created;
      std::optional<std::string> writer_error;
      // The writer may be unset. When set it has three outcomes: a thumbnail, nothing to write, or
      // an error, and only the error's text reaches the warning.
      if (write_thumbnail) {
        auto written = write_thumbnail(id, in.file_path);
        if (written && written->has_value()) {
          item.thumbnail_written = true;
        } else if (!written) {
          writer_error = written.error().full();
        }
      }
      // The subject stays created without a thumbnail, so such an item counts in both `created`
      // and `no_thumbnail`.
      if (!item.thumbnail_written) {
        ++result.no_thumbnail;
        tvl::logging::warn(kTarget, "index_headshots: subject {} created with NO thumbnail from {} ({})", id,
                           in.file_path, writer_error ? "Some(" + *writer_error + ")" : std::string("None"));
      }
      // A number given with the input wins; the image is read only when that number is missing or
      // blank.
      if (!trimmed_or_none(in.jersey_number)) read_jersey_number(state, pool, in.file_path, id);
    }();
    result.items.push_back(item);
    emit_progress(app, team.organization_id, result.total, ++position, result.items.back());
  }
  std::vector<std::int64_t> created;
  for (const IndexHeadshotItem& item : result.items) {
    if (item.subject_id) created.push_back(*item.subject_id);
  }
  // Done once after the loop, so the bar takes in the whole batch; with no created subjects it
  // does nothing.
  calibrate_organization(state, pool, team.organization_id, created, rec);
  return result;
}

// Covers the subjects without a reference under the current model id, so a subject embedded here
// is not listed by the next call for the same model. Only embeddings are added: subjects,
// thumbnails and the approval bar are left alone.
Result<IndexHeadshotsResult> embed_missing_thumbnails(tvl::AppHandle& app, const tvl::StateRegistry& state,
                                                      tvl::db::DbPool& pool, std::int64_t organization_id) {
  const Recogniser rec = recogniser(state);
  const auto subjects = TRY(
      pool.write([&](Connection& c) { return tvl::db::subjects_missing_reference(c, organization_id, rec.model_id); }));
  IndexHeadshotsResult result;
  result.organization_id = organization_id;
  result.total = subjects.size();
  std::uint64_t position = 0;
  for (const auto& s : subjects) {
    // The subject and its thumbnail already exist, so both fields are filled from the start;
    // success shows in the status here, not in subject_id.
    IndexHeadshotItem item{s.thumbnail_path, s.external_id, "", s.id, std::nullopt, std::nullopt, true};
    const auto fail = [&](std::string status, std::string message, std::uint64_t& counter) {
      item.status = std::move(status);
      item.error_message = std::move(message);
      ++counter;
    };
    [&] {
      std::error_code ec;
      // An error while checking the path is treated like a missing file.
      if (!std::filesystem::exists(s.thumbnail_path, ec) || ec) {
        return fail("error", "file not found: " + s.thumbnail_path, result.errored);
      }
      if (rec.engine == nullptr) return fail("error", rec.unavailable, result.errored);
      auto analysis = analyze_headshot(*rec.engine, s.thumbnail_path, false);
      if (!analysis) return fail("error", analysis.error().full(), result.errored);
      const auto* face = chosen_face(*analysis, rec.min_score);
      if (face == nullptr) return fail("no_face", "No face detected in this image.", result.no_face);
      item.face_confidence = face->score;
      auto blob = tvl::face::local::pipeline::embedding_to_blob(face->embedding);
      if (!blob) return fail("error", "Embedding encode failed: " + blob.error().message(), result.errored);
      auto inserted = pool.write([&](Connection& c) {
        return tvl::db::insert_face_embedding(c, s.id, {std::move(*blob), s.thumbnail_path, face->score, rec.model_id});
      });
      if (!inserted) return fail("error", inserted.error().message(), result.errored);
      item.status = "created";
      ++result.created;
    }();
    result.items.push_back(item);
    emit_progress(app, organization_id, result.total, ++position, result.items.back());
  }
  return result;
}

// Without a pool or an engine it logs and returns, as nothing could be embedded. An organization
// that fails is logged and the next one is still tried.
void heal_embeddings(tvl::AppHandle& app, const tvl::StateRegistry& state) {
  auto* pool = tvl::db::DbPool::state(state);
  if (pool == nullptr) {
    tvl::logging::warn(kTarget, "embedding heal: DbPool not managed yet, skipping");
    return;
  }
  if (LocalEngine::state(state) == nullptr) {
    tvl::logging::info(kTarget, "embedding heal: no face engine loaded, skipping");
    return;
  }
  auto orgs = pool->write([](Connection& c) { return tvl::db::list_organizations(c); });
  if (!orgs) {
    tvl::logging::warn(kTarget, "embedding heal: failed to list organizations: {}", orgs.error().full());
    return;
  }
  std::uint64_t total = 0;
  for (const auto& org : *orgs) {
    auto healed = embed_missing_thumbnails(app, state, *pool, org.id);
    if (!healed) {
      tvl::logging::warn(kTarget, "embedding heal: org {} failed: {}", org.id, healed.error().full());
      continue;
    }
    // Organizations where nothing was embedded stay out of the log; their failed items are not
    // mentioned here either.
    if (healed->created == 0) continue;
    total += healed->created;
    tvl::logging::info(kTarget, "embedding heal: org {} re-embedded {} subject(s) for the current model", org.id,
                       healed->created);
  }
  if (total == 0) {
    tvl::logging::info(kTarget, "embedding heal complete: nothing to re-embed");
    return;
  }
  tvl::logging::info(kTarget, "embedding heal complete: {} subject(s) re-embedded", total);
  try {
    // Sent once, after all organizations, and only when at least one subject was embedded; the
    // payload is the total count.
    app.emit(contract::events::kEmbeddingsHealed, tvl::Json(total));
  } catch (...) {
    // Nobody listens for it; a failed delivery is dropped.
  }
}

}  // namespace tvl::processing::index_headshots
