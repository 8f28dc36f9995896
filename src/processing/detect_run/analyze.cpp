/*
 * Runs the local engine on a photo and converts rows and results into what matching takes.
 * analyze_photo_local hands the work to a blocking worker, where analyze_photo_guarded picks the
 * preview or the photo and analyze_photo_blocking calls the engine. Failures on that path,
 * exceptions included, come back as error results. The remaining functions turn an analysis into
 * admission inputs, face evidence and jersey readings, and stored rows into reference embeddings.
 */
#include "processing/detect_run/analyze.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "base/logging.h"
#include "base/runtime.h"
#include "face/local/embedding_blob.h"
#include "platform/unique_fd.h"
#include "processing/detect/match_decision.h"
#include "processing/thumbnails/previews.h"

namespace tvl::processing::detect {

using tvl::Error;
using tvl::Result;
using tvl::face::local::pipeline::LocalAnalysis;

Result<LocalAnalysis> analyze_photo_blocking(tvl::face::local::loader::LocalEngine& engine, const std::string& path,
                                             bool skip_jersey) {
  // The decoder reads the file itself; a file that cannot be opened fails
  // here with the system's message.
  if (auto opened = tvl::platform::UniqueFd::open(path, O_RDONLY); !opened)
    return Error(fmt::format("{}: {}", path, std::strerror(errno)));
  return tvl::face::local::pipeline::analyze_image(engine, {}, skip_jersey, std::filesystem::path(path));
}

// Runs on the calling thread; analyze_photo_local is the variant that moves it to a worker.
Result<LocalAnalysis> analyze_photo_guarded(tvl::db::DbPool& pool, tvl::face::local::loader::LocalEngine* engine,
                                            bool engine_ready, const std::string& path, bool skip_jersey) {
  if (engine == nullptr || !engine_ready) return Error(std::string(kEngineUnavailable));
  try {
    // The preview's failure (already logged) is not the photo's: the photo
    // itself may still decode.
    auto preview = tvl::processing::thumbnails::browse_preview_path(pool, path);
    // The preview stands in for the photo when there is one; the error below names the photo's own
    // path either way.
    auto analysis = analyze_photo_blocking(*engine, preview ? *preview : path, skip_jersey);
    if (!analysis) return Error(fmt::format("local detect failed for {}: {}", path, analysis.error().full()));
    return analysis;
  } catch (const std::exception& e) {
    return Error(fmt::format("local detect worker panicked: {}", e.what()));
  } catch (...) {
    return Error("local detect worker panicked: unknown exception");
  }
}

Result<LocalAnalysis> analyze_photo_local(tvl::db::DbPool& pool, tvl::face::local::loader::LocalEngine* engine,
                                          bool engine_ready, const std::string& path, bool skip_jersey) {
  if (engine == nullptr || !engine_ready) return Error(std::string(kEngineUnavailable));
  // pool and engine are borrowed, not copied; that holds because join below waits for the worker
  // before this function returns.
  auto task = tvl::Runtime::global().spawn_blocking("local-detect", [&pool, engine, path, skip_jersey] {
    return analyze_photo_guarded(pool, engine, true, path, skip_jersey);
  });
  auto joined = task.join();
  // Two results are nested: the outer one tells whether the worker finished, the inner one is the
  // analysis with its own error.
  if (!joined) return Error(fmt::format("local detect worker panicked: {}", joined.error().message()));
  return std::move(joined).value();
}

// One entry per face in the same order, so an index here is also an index into analysis.faces. A
// missing quality stays empty rather than becoming 0.
std::vector<FaceForAdmission> admission_inputs(const LocalAnalysis& analysis) {
  std::vector<FaceForAdmission> out;
  out.reserve(analysis.faces.size());
  for (const auto& f : analysis.faces) {
    std::optional<float> sharpness;
    if (f.quality) sharpness = static_cast<float>(*f.quality);
    out.push_back({static_cast<float>(f.score), sharpness, static_cast<float>(f.w), static_cast<float>(f.h)});
  }
  return out;
}

FaceEvidence face_evidence(const tvl::face::local::pipeline::LocalFace& face) {
  FaceEvidence e;
  // Without the image's size the box can't be turned into pixels, so the evidence counts as not
  // measured.
  e.measured = face.image_width > 0 && face.image_height > 0;
  e.detector_score = static_cast<float>(face.score);
  if (face.quality) e.sharpness = static_cast<float>(*face.quality);
  // The box is in fractions of the image: 0.1 by 0.2 in an 800 by 600 image is 80 by 120 pixels,
  // so the side is 80.
  e.side_px = static_cast<float>(std::min(face.w * face.image_width, face.h * face.image_height));
  const auto& l = face.landmarks;
  const float ex = l[1].x - l[0].x;
  const float ey = l[1].y - l[0].y;
  const float eyes = std::sqrt(ex * ex + ey * ey);
  if (eyes > 0) {
    // The nose along the line of the eyes, from their midpoint: 0 when the
    // face looks at the camera, about ±0.5 in a half profile.
    const float nx = l[2].x - (l[0].x + l[1].x) / 2;
    const float ny = l[2].y - (l[0].y + l[1].y) / 2;
    // The projection onto the eye line ignores how far the nose sits below it, and follows a
    // tilted head. Eyes at (100, 100) and (140, 100) with the nose at (130, 120) give (10 * 40 +
    // 20 * 0) / 1600 = 0.25, within kGoodYaw.
    e.yaw = (nx * ex + ny * ey) / (eyes * eyes);
  } else {
    // Eyes on one point give no line to measure along; 1 lies beyond kGoodYaw, so the face counts
    // as turned away.
    e.yaw = 1.0f;
  }
  return e;
}

std::vector<JerseyReading> jersey_readings(const LocalAnalysis& analysis) {
  std::vector<JerseyReading> out;
  out.reserve(analysis.jersey_reads.size());
  for (const auto& r : analysis.jersey_reads) {
    out.push_back({r.text, static_cast<double>(r.confidence), {r.x, r.y, r.w, r.h}});
  }
  return out;
}

// All or nothing: the first row that doesn't decode fails the whole call, and headshots may by
// then hold the rows before it.
Result<std::vector<ReferenceEmbedding>> decode_references(std::span<const tvl::db::ScopedReferenceRow> rows,
                                                          std::vector<ReferenceEmbedding>* headshots) {
  std::vector<ReferenceEmbedding> all;
  all.reserve(rows.size());
  for (const auto& row : rows) {
    const tvl::db::Blob* blob = row.embedding.as_blob();
    auto vector = blob != nullptr ? tvl::face::local::pipeline::embedding_from_blob(*blob)
                                  : Result<std::vector<float>>(Error("stored value is not a BLOB"));
    if (!vector) {
      return Error(
          fmt::format("embedding {} for subject {} is corrupt: {}", row.id, row.subject_id, vector.error().message()));
    }
    ReferenceEmbedding ref{row.id, row.subject_id, std::move(vector).value()};
    // The copy has to be made before the next line moves ref away.
    if (headshots != nullptr && !row.alternate) headshots->push_back(ref);
    all.push_back(std::move(ref));
  }
  return all;
}

std::vector<ReferenceEmbedding> decode_outsider_references(std::span<const tvl::db::ScopedReferenceRow> rows) {
  std::vector<ReferenceEmbedding> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // Decoded one row at a time so that a corrupt row costs only itself, where a single call over
    // all rows would fail them together.
    auto decoded = decode_references(std::span(&row, 1), nullptr);
    if (!decoded) {
      tvl::logging::warn(kDetectTarget, "open-set: {}; left out", decoded.error().message());
      continue;
    }
    // A successful call over one row returns exactly one element, so front() is valid.
    out.push_back(std::move(decoded->front()));
  }
  return out;
}

}  // namespace tvl::processing::detect
