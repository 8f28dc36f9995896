// The grown-reference shadow run: after a detection run, references grown
// from earlier folders of the organisation (photos in which a person
// captioned exactly one roster person by hand) are built, and every stored
// face of the job is decided once with the job's own references and once
// with the grown ones added. Only the four grown_ref_shadow tables and two
// log lines record the outcome; nothing reads it back. Runs on a blocking
// worker; holds no lock while it reads files or decides.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/grown_ref_store.h"
#include "db/pool.h"
#include "processing/detect/candidates.h"
#include "processing/detect_run/run.h"

namespace tvl::processing::grown_refs {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::processing::grown_refs";
inline constexpr std::size_t kMaxSources = 60;
inline constexpr std::size_t kMaxRefsPerSubject = 10;

// The matching key of a person's name: invisible characters dropped,
// ligatures and special letters spelled out, folded with the memo names' own
// rule (speech::mentions::fold_name), white space collapsed.
std::string name_key(std::string_view text);
// Whether one folder lies inside the other (or they are the same), compared
// case-insensitively as path components with "\" and "/" both separating.
bool folders_overlap(std::string_view a, std::string_view b);
// The unit-length mean of vectors of one length; none otherwise.
std::optional<std::vector<float>> mean_reference(std::span<const std::vector<float>> vectors);

struct GrownReference {
  std::int64_t subject_id = 0;
  std::int64_t source_job_id = 0;
  std::vector<std::int64_t> source_photo_ids;
  std::vector<float> vector;
};

// The twelve counters, in the column order of grown_ref_shadow_runs.
enum Counter : std::size_t {
  RosterSubjects,
  RunDays,
  SourcesLookedAt,
  CaptionedPhotos,
  NameNotOnRoster,
  NoCaptureTime,
  SameDay,
  NoStoredFace,
  HeadshotsDisagree,
  AdmittedFaces,
  ReferenceCount,
  SubjectsWithReference,
};

struct GrownHarvest {
  std::vector<GrownReference> references;
  std::array<std::uint64_t, tvl::db::kShadowCounters> counters{};
};

tvl::Result<GrownHarvest> harvest(tvl::db::Connection& conn, std::int64_t job_id, std::string_view model_version,
                                  std::span<const processing::detect::ReferenceEmbedding> baseline,
                                  float review_threshold);

// The whole run; failures end in one warning.
void run_shadow(tvl::db::DbPool& pool, const processing::detect::ShadowRunInputs& inputs);

}  // namespace tvl::processing::grown_refs
