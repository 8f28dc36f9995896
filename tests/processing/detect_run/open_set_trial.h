// Open-set trials on the real face models and labelled photos kept beside
// the checkout (shared/fixtures/faces): photo 1 of some people indexed as
// references, the job's roster only them, every other photo decided as a
// job decides it. A face of someone with no reference must never be named
// automatically. Shared by the trial test and its benchmark.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "processing/detect/admission.h"
#include "processing/detect/match_decision.h"

namespace tvl::test::open_set {

// The fixture folder: TVL_REAL_FACES when set, else shared/fixtures/faces
// beside the checkout or any folder above it; none when it (or either
// model) is missing.
std::optional<std::filesystem::path> real_fixtures();

// The two models with the SCRFD detector, as a user installs them.
tvl::Result<std::shared_ptr<tvl::face::local::loader::LocalEngine>> load_real_engine(
    const std::filesystem::path& fixtures);

struct TrialPhoto {
  std::string path;
  bool headshot = false;
  std::string headshot_of;  // the person of a headshot
  int headshot_index = 0;   // 1 … 5
  tvl::face::local::pipeline::LocalAnalysis analysis;
  // Per face: the labelled person, empty for someone unknown.
  std::vector<std::string> people;
  // The photo's own size, and the size it was searched at.
  std::pair<std::uint32_t, std::uint32_t> size{};
  std::pair<std::uint32_t, std::uint32_t> detected_at{};
};

struct TrialSet {
  std::vector<std::string> people;  // the eight, sorted
  std::vector<TrialPhoto> photos;
  double ms_per_photo = 0;  // the analyses, measured once
  std::string model_id;     // the recogniser's, as its embeddings are stored
};

// Every photo of one set (people_padded or people_tight) analysed, headshots
// as headshot indexing reads them, group photos as a job does. With
// `enlarged_to`, the group photos are first enlarged to that longer side
// and saved as JPEGs, as a camera's photos come. Kept per process: the
// analyses are the slow part and never change.
tvl::Result<const TrialSet*> analysed_set(tvl::face::local::loader::LocalEngine& engine,
                                          const std::filesystem::path& set_dir, std::uint32_t enlarged_to = 0);

struct TrialScore {
  std::size_t on_roster_faces = 0;
  std::size_t auto_right = 0;
  std::size_t auto_wrong = 0;  // a roster face given another roster name
  std::size_t strangers = 0;
  std::size_t strangers_auto = 0;
  std::size_t review = 0;
  double recall() const;
  double precision() const;
  // Adds another roster's counts.
  void add(const TrialScore& other);
};

// The admissions of the trials: the program's defaults (the detector's
// floor only), and with faces under 60 % of the photo's largest left out,
// as the closed-set figures were measured.
struct TrialAdmission {
  const char* label;
  tvl::processing::detect::AdmissionSettings settings;
};
std::vector<TrialAdmission> trial_admissions();

// One roster: photos 1 … `references` of each of `roster` indexed, the rest
// decided with `base`'s thresholds (its references are replaced). Uses the
// same calibration, decision and photo settlement as a detection run. With
// TVL_TRIAL_TRACE set, each face of the roster not named is printed.
// `face_quality` false leaves the faces' quality out of the decision, and
// `recogniser_bars` false the recogniser's impostor floor and sure bar, to
// measure what each holds.
TrialScore run_roster(const TrialSet& set, std::span<const std::string> roster,
                      const tvl::processing::detect::MatchContext& base,
                      const tvl::processing::detect::AdmissionSettings& admission, int references = 1,
                      bool face_quality = true, bool recogniser_bars = true);

// The context a roster's decisions use: its references and its bars.
tvl::processing::detect::MatchContext roster_bars(const TrialSet& set, std::span<const std::string> roster,
                                                  const tvl::processing::detect::MatchContext& base,
                                                  int references = 1);

// The rosters of the trials: for each size, the people in turn from each
// starting point (8 rosters per size, wrapping around).
std::vector<std::vector<std::string>> rosters_of(std::span<const std::string> people, std::size_t size);

// Every roster of `size` of the people: each combination once.
std::vector<std::vector<std::string>> every_roster_of(std::span<const std::string> people, std::size_t size);

// Look-alikes simulated: each person off `roster` is decided against the
// roster's person nearest to them (the highest mean similarity of their
// faces to that person's references) alone, with no reference of their own
// and no other identity on the roster to lose to. All their faces are
// decided (every headshot and their faces in the group photos), as a job
// decides them, with the same calibration as a roster of that one person.
struct LookAlikeScore {
  std::size_t strangers = 0;
  std::size_t strangers_auto = 0;
  float highest = 0;               // the highest best score of a stranger's face
  std::vector<std::string> named;  // "stranger as member (score)" of each face named
};
// With `closer_to` above 0, each of the stranger's faces is first moved
// toward the member's nearest reference until it scores that against it: a
// look-alike as close as the measured ones, or closer.
LookAlikeScore run_lookalikes(const TrialSet& set, std::span<const std::string> roster,
                              const tvl::processing::detect::MatchContext& base,
                              const tvl::processing::detect::AdmissionSettings& admission, int references = 1,
                              bool face_quality = true, float closer_to = 0.0f);

// The similarities of every pair of faces of two different people in two
// different photos of the set: the impostor pairs the recogniser's floor is
// measured over.
std::vector<double> impostor_pairs(const TrialSet& set);

}  // namespace tvl::test::open_set
