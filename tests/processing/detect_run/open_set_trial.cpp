/*
 * Measures how face matching treats people who have no reference, using real models on a labelled
 * photo set. The photos are analysed once into a cached TrialSet; the trials then index some
 * headshots as references, decide the remaining faces through the detection run's own admission,
 * decision and settlement functions, and count the outcomes. A photo's faces, its people labels
 * and its decisions are parallel lists, and the counting depends on their sharing one index.
 * Cached sets are shared between callers, so a trial that alters an embedding works on a copy.
 */
#include "processing/detect_run/open_set_trial.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "face/local/install_layout.h"
#include "imaging/decode.h"
#include "imaging/jpeg_encode.h"
#include "imaging/pixel_ops.h"
#include "imaging/resize.h"
#include "processing/detect_run/analyze.h"
#include "processing/detect_run/index_headshots.h"
#include "support/build_paths.h"

namespace tvl::test::open_set {
namespace {

namespace fs = std::filesystem;
using tvl::face::local::loader::LocalEngine;
using tvl::face::local::pipeline::LocalAnalysis;
using namespace tvl::processing::detect;

// Each person's folder must hold this many pictures, numbered from 1; a missing one makes
// analysed_set fail.
constexpr int kHeadshots = 5;

struct Label {
  const char* person;
  double x, y;
};

// The group photos' faces, as centres in fractions of the photo; "" is
// someone unknown.
const std::map<std::string, std::vector<Label>>& group_labels() {
  // The keys are also the file names without ".jpg", and analysed_set opens each of them, so an
  // entry needs its photo in the set folder. Built once; callers get a reference that stays valid.
  static const std::map<std::string, std::vector<Label>> labels = {
      {"bbt1", {{"raj", 0.19, 0.26}, {"leonard", 0.38, 0.29}, {"howard", 0.57, 0.26}, {"sheldon", 0.765, 0.20}}},
      {"bbt2", {{"leonard", 0.20, 0.35}, {"sheldon", 0.63, 0.34}, {"", 0.04, 0.25}}},
      {"bbt3",
       {{"sheldon", 0.11, 0.16},
        {"howard", 0.30, 0.33},
        {"penny", 0.47, 0.35},
        {"raj", 0.66, 0.37},
        {"leonard", 0.87, 0.37}}},
      {"bbt4",
       {{"amy", 0.16, 0.19},
        {"raj", 0.39, 0.20},
        {"bernadette", 0.87, 0.21},
        {"leonard", 0.14, 0.63},
        {"penny", 0.42, 0.58},
        {"sheldon", 0.73, 0.51}}},
      {"bbt5",
       {{"raj", 0.16, 0.44},
        {"penny", 0.28, 0.17},
        {"sheldon", 0.51, 0.34},
        {"leonard", 0.66, 0.19},
        {"howard", 0.81, 0.29}}},
  };
  return labels;
}

// The label whose centre lies in the face's box (the nearest of several);
// "" when none does.
std::string label_of(const tvl::face::local::pipeline::LocalFace& face, const std::vector<Label>& labels) {
  std::string best;
  double best_d = 1e9;
  for (const Label& l : labels) {
    // The box edges count as inside. A box from x 0.15 with width 0.08 spans 0.15 to 0.23, so a
    // label at 0.19 passes the horizontal test.
    if (l.x < face.x || l.x > face.x + face.w || l.y < face.y || l.y > face.y + face.h) continue;
    const double dx = l.x - (face.x + face.w / 2);
    const double dy = l.y - (face.y + face.h / 2);
    // Squared distances are enough for ordering. The strict comparison keeps the earlier label on
    // a tie, and a label "" competes like a named one.
    if (dx * dx + dy * dy < best_d) {
      best_d = dx * dx + dy * dy;
      best = l.person;
    }
  }
  return best;
}

bool has_models(const fs::path& dir) {
  return fs::exists(dir / "models" / "scrfd_10g_bnkps.onnx") && fs::exists(dir / "models" / "tvl_face_rec_v0.onnx");
}

}  // namespace

std::optional<fs::path> real_fixtures() {
  // An empty variable counts as unset. A set one is final: when its folder lacks a model the
  // answer is none, and the search below is not tried, so a wrong path does not silently use other
  // fixtures.
  if (const char* env = std::getenv("TVL_REAL_FACES"); env != nullptr && *env != '\0') {
    if (has_models(env)) return fs::path(env);
    return std::nullopt;
  }
  std::error_code ec;
  for (fs::path dir = tvl::test::source_dir(); !dir.empty(); dir = dir.parent_path()) {
    const fs::path candidate = dir / "shared" / "fixtures" / "faces";
    if (has_models(candidate)) return candidate;
    // The root folder is its own parent, so without this stop the loop would never end there.
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

tvl::Result<std::shared_ptr<LocalEngine>> load_real_engine(const fs::path& fixtures) {
  ::setenv(tvl::face::local::loader::kFaceDetectorVar, "scrfd", 1);
  // The detector variable is set before the load and overwrites any earlier value; it stays set
  // for the rest of the process.
  const tvl::face::local::loader::LoadConfig config{
      fixtures / "models", fs::path(TVL_ORT_LIBRARY_DIR) / "libonnxruntime.so", {}, {}};
  return LocalEngine::load(config);
}

// The photo enlarged to `long_edge` on its longer side, saved as a JPEG of
// quality 92 in `dir`.
tvl::Result<fs::path> enlarged_copy(const fs::path& photo, std::uint32_t long_edge, const fs::path& dir) {
  const tvl::imaging::DecodedImage small = tvl::imaging::to_rgb8_on_white(TRY(tvl::imaging::open_oriented(photo)));
  // One factor for both sides keeps the proportions: 1000 × 600 with a long edge of 3000 gives a
  // factor of 3 and a copy of 3000 × 1800.
  const double scale = static_cast<double>(long_edge) / std::max(small.width, small.height);
  const auto side = [&](std::uint32_t v) { return static_cast<std::uint32_t>(std::lround(v * scale)); };
  const tvl::imaging::DecodedImage large =
      tvl::imaging::resample_u8(small, side(small.width), side(small.height), tvl::imaging::ResizeFilter::Lanczos3);
  const std::vector<std::uint8_t> jpeg = TRY(tvl::imaging::encode_jpeg(large, 92));
  const fs::path out = dir / photo.filename();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the caller opens the returned path.
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  return out;
}

tvl::Result<const TrialSet*> analysed_set(LocalEngine& engine, const fs::path& set_dir, std::uint32_t enlarged_to) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<TrialSet>> cache;
  // Held through the whole analysis, so a second caller asking for the same set waits and then
  // finds it cached instead of analysing it again.
  const std::lock_guard lock(mutex);
  // The enlargement is part of the key, since the same folder gives different analyses at another
  // size. The pointer handed out stays valid because entries are never erased.
  const std::string key = set_dir.string() + "@" + std::to_string(enlarged_to);
  if (auto it = cache.find(key); it != cache.end()) return it->second.get();
  // The enlarged photos stay for the process, beside the cached analyses,
  // and go with it.
  struct Folders {
    std::vector<fs::path> made;
    ~Folders() {
      // The error code form of remove_all is used so that a folder that cannot be removed does not
      // throw out of a destructor at exit.
      std::error_code ec;
      for (const auto& dir : made) fs::remove_all(dir, ec);
    }
  };
  static Folders folders;
  const fs::path enlarged_dir =
      fs::temp_directory_path() / ("tvl-open-set-" + std::to_string(::getpid()) + "-" + std::to_string(enlarged_to));
  if (enlarged_to > 0) {
    fs::create_directories(enlarged_dir);
    folders.made.push_back(enlarged_dir);
  }

  auto set = std::make_unique<TrialSet>();
  set->model_id = std::string(engine.recognizer_model_id());
  for (const auto& entry : fs::directory_iterator(set_dir)) {
    if (entry.is_directory()) set->people.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified. Sorting makes the people's ids and the rosters built from this
  // list the same on each run.
  std::sort(set->people.begin(), set->people.end());
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& person : set->people) {
    for (int i = 1; i <= kHeadshots; ++i) {
      TrialPhoto photo;
      photo.path = (set_dir / person / (person + std::to_string(i) + ".png")).string();
      photo.headshot = true;
      photo.headshot_of = person;
      photo.headshot_index = i;
      photo.analysis = TRY(tvl::face::local::pipeline::analyze_file(engine, photo.path, true, nullptr,
                                                                    tvl::face::local::ScaleRetry::Always));
      // Every face found in a headshot gets the folder's person, including a second face if the
      // detector reports one.
      photo.people.assign(photo.analysis.faces.size(), person);
      set->photos.push_back(std::move(photo));
    }
  }
  for (const auto& [name, labels] : group_labels()) {
    TrialPhoto photo;
    photo.path = (set_dir / (name + ".jpg")).string();
    // From here the path names the enlarged copy; the file name is unchanged, so reports still
    // show the same photo name.
    if (enlarged_to > 0) photo.path = TRY(enlarged_copy(photo.path, enlarged_to, enlarged_dir)).string();
    tvl::face::local::pipeline::StageTimes times;
    photo.analysis = TRY(tvl::face::local::pipeline::analyze_file(engine, photo.path, true, &times));
    photo.detected_at = times.detected_at;
    for (const auto& face : photo.analysis.faces) {
      photo.people.push_back(label_of(face, labels));
      // The size is taken from the faces, so it stays 0 × 0 for a photo in which none was found.
      photo.size = {face.image_width, face.image_height};
    }
    set->photos.push_back(std::move(photo));
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  set->ms_per_photo = ms / static_cast<double>(std::max<std::size_t>(1, set->photos.size()));
  // Taken before the move below, after which `set` is null.
  const TrialSet* out = set.get();
  // Reached only when every photo was analysed. An earlier failure returns without caching
  // anything, so the next call starts over.
  cache.emplace(key, std::move(set));
  return out;
}

// The divisor includes faces the admission gates left out, so gating lowers recall. With no roster
// face at all the result is 1, which avoids dividing by zero.
double TrialScore::recall() const {
  return on_roster_faces == 0 ? 1.0 : static_cast<double>(auto_right) / static_cast<double>(on_roster_faces);
}

// Only automatic names count, not those left for review: 8 right, 1 wrong and 1 stranger named
// give 8 / 10 = 0.8. Naming nobody counts as 1.
double TrialScore::precision() const {
  const std::size_t named = auto_right + auto_wrong + strangers_auto;
  return named == 0 ? 1.0 : static_cast<double>(auto_right) / static_cast<double>(named);
}

std::vector<TrialAdmission> trial_admissions() {
  // The two admissions differ only in the last value, the share of the largest face's size.
  return {{"default admission", {0.7f, 0.0f, 0.0f}}, {"faces of 60 % of the largest", {0.7f, 0.0f, 0.6f}}};
}

// Summing counts before taking recall or precision weights each roster by its faces, unlike an
// average of the rosters' ratios.
void TrialScore::add(const TrialScore& o) {
  on_roster_faces += o.on_roster_faces;
  auto_right += o.auto_right;
  auto_wrong += o.auto_wrong;
  strangers += o.strangers;
  strangers_auto += o.strangers_auto;
  review += o.review;
}

namespace {

// Ids are positions in the sorted list of the whole set, starting at 1, not positions in a roster,
// so a person keeps the same id in each trial.
std::map<std::string, std::int64_t> person_ids(const TrialSet& set) {
  std::map<std::string, std::int64_t> ids;
  for (std::size_t i = 0; i < set.people.size(); ++i) ids[set.people[i]] = static_cast<std::int64_t>(i + 1);
  return ids;
}

bool holds(std::span<const std::string> people, const std::string& person) {
  return std::find(people.begin(), people.end(), person) != people.end();
}

// `base` with photos 1 … `references` of each of `people` as its only
// references, calibrated as a job calibrates.
MatchContext roster_context(const TrialSet& set, std::span<const std::string> people, const MatchContext& base,
                            int references, bool recogniser_bars = true) {
  MatchContext context = base;
  // The base supplies thresholds only. Any reference left in these lists would bring people from
  // outside the trial into the calibration and the decisions.
  context.all_references.clear();
  context.headshot_references.clear();
  context.outsider_references.clear();
  const auto ids = person_ids(set);
  // Numbered from 1 and unique within the context; move_toward finds a reference again by this id.
  std::int64_t embedding_id = 0;
  for (const TrialPhoto& photo : set.photos) {
    if (!photo.headshot || photo.headshot_index > references || !holds(people, photo.headshot_of)) continue;
    const auto* face = tvl::processing::index_headshots::chosen_face(photo.analysis, 0.0);
    // A headshot without a usable face adds no reference, so a roster member can end up with fewer
    // than `references`, or none.
    if (face == nullptr) continue;
    ReferenceEmbedding ref{++embedding_id, ids.at(photo.headshot_of), face->embedding};
    // Copied into the first list and moved into the second. The order matters: moving first would
    // leave an emptied embedding to copy.
    context.all_references.push_back(ref);
    context.headshot_references.push_back(std::move(ref));
  }
  // Must follow the loop, since the bars are worked out from the references gathered. An empty
  // model id leaves out the bars that belong to the recogniser.
  calibrate_context(context, recogniser_bars ? std::string_view(set.model_id) : std::string_view());
  return context;
}

// The photo's admitted faces decided and settled as a job does: per face,
// its decision, or none when the gates left it out.
std::vector<std::optional<MatchDecision>> decide_photo(const TrialPhoto& photo, const MatchContext& context,
                                                       const AdmissionSettings& admission, bool face_quality) {
  const std::vector<FaceForAdmission> gates = tvl::processing::detect::admission_inputs(photo.analysis);
  const std::vector<std::size_t> admitted = admitted_faces(gates, admission);
  const std::unordered_set<std::int64_t> none;
  std::vector<MatchDecision> decisions;
  for (std::size_t index : admitted) {
    const auto& face = photo.analysis.faces[index];
    const FaceEvidence evidence = face_quality ? tvl::processing::detect::face_evidence(face) : FaceEvidence{};
    decisions.push_back(decide_match(face.embedding, std::nullopt, std::nullopt, none, context, evidence));
  }
  // Settlement weighs the photo's faces against each other, so it runs once all of them are
  // decided and before the results are spread out.
  settle_photo(decisions);
  std::vector<std::optional<MatchDecision>> out(photo.analysis.faces.size());
  // `decisions` follows the admitted faces, not all faces. With three faces and 0 and 2 admitted,
  // decisions[1] goes to out[2], and out[1] stays empty.
  for (std::size_t k = 0; k < admitted.size(); ++k) out[admitted[k]] = decisions[k];
  return out;
}

// The face moved along the great circle toward the context's nearest
// reference until its similarity with it is `target` (bisection on the
// weight of the reference); unchanged when it is already that close.
void move_toward(std::vector<float>& face, const MatchContext& context, float target) {
  const auto c = score_candidates(face, context.all_references);
  if (c.empty() || c.front().score >= target) return;
  const ReferenceEmbedding* ref = nullptr;
  // The candidate carries an id and a score but the mixing needs the vector, so the reference is
  // looked up by id.
  for (const ReferenceEmbedding& r : context.all_references) {
    if (r.embedding_id == c.front().embedding_id) ref = &r;
  }
  if (ref == nullptr || ref->vector.size() != face.size()) return;
  const auto mixed = [&](double w) {
    std::vector<float> v(face.size());
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<float>(face[k] + w * ref->vector[k]);
    return v;
  };
  // The weight is first doubled until the similarity reaches the target, then the interval is
  // halved. If weight 3 is just enough, hi goes 1, 2, 4 and the midpoints 2 and 3 raise lo and
  // lower hi. The cap on hi ends the doubling when no weight can reach the target.
  double lo = 0;
  double hi = 1;
  while (cosine_similarity(mixed(hi), ref->vector) < target && hi < 1e6) hi *= 2;
  for (int i = 0; i < 50; ++i) {
    const double mid = (lo + hi) / 2;
    (cosine_similarity(mixed(mid), ref->vector) < target ? lo : hi) = mid;
  }
  // `hi` is the end that met the target, so the moved face does not fall just short of it as one
  // mixed with `lo` could.
  face = mixed(hi);
}

}  // namespace

MatchContext roster_bars(const TrialSet& set, std::span<const std::string> roster, const MatchContext& base,
                         int references) {
  return roster_context(set, roster, base, references);
}

TrialScore run_roster(const TrialSet& set, std::span<const std::string> roster, const MatchContext& base,
                      const AdmissionSettings& admission, int references, bool face_quality, bool recogniser_bars) {
  const MatchContext context = roster_context(set, roster, base, references, recogniser_bars);
  const auto ids = person_ids(set);
  TrialScore score;
  for (const TrialPhoto& photo : set.photos) {
    // The photos that served as references are skipped, as each would match itself. With one
    // reference per person, headshots 2 to 5 are still decided.
    if (photo.headshot && photo.headshot_index <= references) continue;
    const auto decided = decide_photo(photo, context, admission, face_quality);
    for (std::size_t i = 0; i < photo.people.size(); ++i) {
      const std::string& person = photo.people[i];
      // An empty label is someone unknown and always counts as a stranger, as does a known person
      // who is not on this roster.
      const bool on_roster = !person.empty() && holds(roster, person);
      if (on_roster) {
        ++score.on_roster_faces;
      } else {
        ++score.strangers;
      }
      // The face was counted above before this check, so one stopped by the gates still shows up
      // in the totals.
      if (!decided[i]) continue;
      const MatchDecision& d = *decided[i];
      // Strangers' faces are included here, so this is the whole review load and not only that of
      // the roster.
      if (d.source == tvl::db::MatchSource::Auto) ++score.review;
      if (std::getenv("TVL_TRIAL_TRACE") != nullptr && on_roster && d.source != tvl::db::MatchSource::AutoApproved) {
        std::fprintf(stderr, "miss %s %s: %s %.3f\n", photo.path.c_str(), person.c_str(),
                     std::string(tvl::db::match_source_text(d.source)).c_str(), d.score.value_or(0));
      }
      if (d.source != tvl::db::MatchSource::AutoApproved) continue;
      if (!on_roster) {
        ++score.strangers_auto;
      } else if (d.subject_id && *d.subject_id == ids.at(person)) {
        // The lookup cannot fail: this branch is reached only for roster people, and their ids
        // come from the same set.
        ++score.auto_right;
      } else {
        ++score.auto_wrong;
      }
    }
  }
  return score;
}

LookAlikeScore run_lookalikes(const TrialSet& set, std::span<const std::string> roster, const MatchContext& base,
                              const AdmissionSettings& admission, int references, bool face_quality, float closer_to) {
  LookAlikeScore score;
  for (const std::string& stranger : set.people) {
    if (holds(roster, stranger)) continue;
    // The member nearest to the stranger: the highest mean best score of the
    // stranger's faces against each member's references.
    std::string nearest;
    // Below the lowest possible cosine of -1, so the first member with any score is taken even if
    // the mean is negative.
    double nearest_mean = -2;
    for (const std::string& member : roster) {
      const std::vector<std::string> one{member};
      // Each member is tried alone, so the best score is always against that member's own
      // references.
      const MatchContext alone = roster_context(set, one, base, references);
      double sum = 0;
      std::size_t n = 0;
      for (const TrialPhoto& photo : set.photos) {
        for (std::size_t i = 0; i < photo.people.size(); ++i) {
          if (photo.people[i] != stranger) continue;
          const auto c = score_candidates(photo.analysis.faces[i].embedding, alone.all_references);
          if (c.empty()) continue;
          sum += static_cast<double>(c.front().score);
          ++n;
        }
      }
      // On equal means the earlier roster member is kept, which makes the roster's order the
      // tie-break.
      if (n > 0 && sum / static_cast<double>(n) > nearest_mean) {
        nearest_mean = sum / static_cast<double>(n);
        nearest = member;
      }
    }
    // Nothing was comparable: either the stranger has no face in the set or no member has a
    // reference.
    if (nearest.empty()) continue;
    const std::vector<std::string> one{nearest};
    const MatchContext alone = roster_context(set, one, base, references);
    for (const TrialPhoto& photo : set.photos) {
      if (std::find(photo.people.begin(), photo.people.end(), stranger) == photo.people.end()) continue;
      // The set is cached and shared, so embeddings are moved in a copy and later trials still see
      // the measured ones.
      TrialPhoto moved = photo;
      if (closer_to > 0.0f) {
        for (std::size_t i = 0; i < moved.people.size(); ++i) {
          if (moved.people[i] == stranger) move_toward(moved.analysis.faces[i].embedding, alone, closer_to);
        }
      }
      // The whole photo is decided although only the stranger is counted, so the other faces take
      // part in the settlement as they do in a job.
      const auto decided = decide_photo(moved, alone, admission, face_quality);
      for (std::size_t i = 0; i < photo.people.size(); ++i) {
        if (photo.people[i] != stranger) continue;
        ++score.strangers;
        if (!decided[i]) continue;
        const MatchDecision& d = *decided[i];
        // Covers faces that were not named too, which shows how near a stranger came to the bar.
        // It starts at 0, so negative scores do not show.
        if (d.score) score.highest = std::max(score.highest, *d.score);
        if (d.source != tvl::db::MatchSource::AutoApproved) continue;
        ++score.strangers_auto;
        score.named.push_back(fmt::format("{} in {} as {} ({:.3f})", stranger, fs::path(photo.path).filename().string(),
                                          nearest, d.score.value_or(0)));
      }
    }
  }
  return score;
}

std::vector<double> impostor_pairs(const TrialSet& set) {
  struct Face {
    // These pointers and the span refer into `set`, which must outlive the list; only plain
    // numbers are returned.
    const TrialPhoto* photo;
    const std::string* person;
    std::span<const float> embedding;
  };
  std::vector<Face> faces;
  for (const TrialPhoto& photo : set.photos) {
    for (std::size_t i = 0; i < photo.people.size(); ++i) {
      if (!photo.people[i].empty()) faces.push_back({&photo, &photo.people[i], photo.analysis.faces[i].embedding});
    }
  }
  std::vector<double> out;
  for (std::size_t a = 0; a < faces.size(); ++a) {
    for (std::size_t b = a + 1; b < faces.size(); ++b) {
      // Starting b after a gives each pair once. Faces in one photo are skipped even when the
      // people differ, and unknown faces were left out above because two of them might be the same
      // person.
      if (faces[a].photo == faces[b].photo || *faces[a].person == *faces[b].person) continue;
      out.push_back(cosine_similarity(faces[a].embedding, faces[b].embedding));
    }
  }
  return out;
}

std::vector<std::vector<std::string>> rosters_of(std::span<const std::string> people, std::size_t size) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t start = 0; start < people.size(); ++start) {
    std::vector<std::string> roster;
    // The modulo wraps past the end: people A, B, C with size 2 give AB, BC and CA. A size above
    // the number of people would repeat names within a roster.
    for (std::size_t k = 0; k < size; ++k) roster.push_back(people[(start + k) % people.size()]);
    out.push_back(std::move(roster));
  }
  return out;
}

std::vector<std::vector<std::string>> every_roster_of(std::span<const std::string> people, std::size_t size) {
  std::vector<std::vector<std::string>> out;
  // No such roster exists, and the fill below would run past the end of `pick`.
  if (size > people.size()) return out;
  std::vector<bool> pick(people.size(), false);
  // Putting the picks first gives the greatest arrangement, from which prev_permutation visits all
  // the others. For A, B, C and size 2 the masks are 110, 101 and 011, giving AB, AC and BC. Size
  // 0 gives a single empty roster.
  std::fill(pick.begin(), pick.begin() + static_cast<std::ptrdiff_t>(size), true);
  do {
    std::vector<std::string> roster;
    for (std::size_t i = 0; i < people.size(); ++i) {
      if (pick[i]) roster.push_back(people[i]);
    }
    out.push_back(std::move(roster));
  } while (std::prev_permutation(pick.begin(), pick.end()));
  return out;
}

}  // namespace tvl::test::open_set
