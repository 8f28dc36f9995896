// Open-set identification on the real face models and labelled photos
// (shared/fixtures/faces beside the checkout, or TVL_REAL_FACES): for
// rosters of 2, 4, 6 and 8 of the eight people, photo 1 (then photos 1 and
// 2) of each indexed and the others given no reference, every other photo
// decided as a job does; then the group photos enlarged to a camera's
// 6000 pixels.
// Prints precision, recall, strangers approved automatically and the
// analysis time per photo, beside the bare runtime's time for the same
// model runs (detector once, recogniser once per face). Then, for every
// roster of 2, 4 and 6, the same with look-alikes simulated (each person off
// the roster decided against the nearest member alone) and the bars the
// decisions used, beside the recogniser's impostor floor measured again on
// the set's pairs of two people in two photos.
//   bench_open_set [rounds]
// With TVL_TRIAL_DUMP=FILE the faces and their evidence are written out, one
// JSON object a line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "face/ort/runtime.h"
#include "face/ort/session.h"
#include "platform/read_file.h"
#include "processing/detect_run/analyze.h"
#include "processing/detect_run/open_set_trial.h"

namespace fs = std::filesystem;
using namespace tvl::test::open_set;
using tvl::processing::detect::bar_in_use;
using tvl::processing::detect::floor_in_use;
using tvl::processing::detect::MatchContext;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same two models run bare on the runtime, for each photo one detector
// run on its 640 x 640 input and one recogniser run per face the pipeline
// found: what the model runs cost without decoding, letterboxing, alignment
// or the decision.
struct Bare {
  tvl::face::ort::Session detector;
  tvl::face::ort::Session recogniser;
};

tvl::Result<Bare> bare_sessions(const fs::path& models) {
  auto* runtime = TRY(tvl::face::ort::Runtime::init(fs::path(TVL_ORT_LIBRARY_DIR) / "libonnxruntime.so"));
  auto read = [](const fs::path& p) -> tvl::Result<std::vector<std::uint8_t>> {
    auto text = tvl::platform::read_whole_file(p);
    if (!text) return tvl::Error(p.string() + ": " + text.error().text());
    return std::vector<std::uint8_t>(text->begin(), text->end());
  };
  const auto det = TRY(read(models / "scrfd_10g_bnkps.onnx"));
  const auto rec = TRY(read(models / "tvl_face_rec_v0.onnx"));
  auto d = TRY(tvl::face::ort::Session::create(*runtime, det, tvl::face::ort::Provider::Cpu));
  auto r = TRY(tvl::face::ort::Session::create(*runtime, rec, tvl::face::ort::Provider::Cpu));
  return Bare{std::move(d), std::move(r)};
}

tvl::Result<double> bare_ms_per_photo(Bare& bare, const TrialSet& set, int rounds) {
  const std::vector<tvl::face::ort::Tensor> det_in{
      tvl::face::ort::Tensor({1, 3, 640, 640}, std::vector<float>(3 * 640 * 640, 0.1f))};
  const std::vector<tvl::face::ort::Tensor> rec_in{
      tvl::face::ort::Tensor({1, 3, 112, 112}, std::vector<float>(3 * 112 * 112, 0.1f))};
  TRY(bare.detector.run(det_in));  // warm-up
  TRY(bare.recogniser.run(rec_in));
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const TrialPhoto& photo : set.photos) {
      TRY(bare.detector.run(det_in));
      for (std::size_t i = 0; i < photo.analysis.faces.size(); ++i) TRY(bare.recogniser.run(rec_in));
    }
  }
  return ms_since(start) / static_cast<double>(rounds * set.photos.size());
}

// The pipeline over the same photos again, as indexing and a job read them.
tvl::Result<double> pipeline_ms_per_photo(tvl::face::local::loader::LocalEngine& engine, const TrialSet& set,
                                          int rounds) {
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const TrialPhoto& photo : set.photos) {
      const auto retry =
          photo.headshot ? tvl::face::local::ScaleRetry::Always : tvl::face::local::ScaleRetry::SmallPhotos;
      TRY(tvl::face::local::pipeline::analyze_file(engine, photo.path, true, nullptr, retry));
    }
  }
  return ms_since(start) / static_cast<double>(rounds * set.photos.size());
}

// The group photos of a set enlarged to a camera's size, analysed as a job
// analyses them (decoded at the DCT scales the detector and the faces need)
// and from the bytes of the same files (decoded whole), beside the bare
// runtime for the same model runs.
int camera_size(tvl::face::local::loader::LocalEngine& engine, const fs::path& fixtures, int rounds) {
  constexpr std::uint32_t kLongEdge = 6000;
  auto set = analysed_set(engine, fixtures / "people_tight", kLongEdge);
  auto bare = bare_sessions(fixtures / "models");
  if (!set || !bare) {
    std::fprintf(stderr, "camera-size photos: %s\n", set ? bare.error().full().c_str() : set.error().full().c_str());
    return 1;
  }
  TrialSet groups;
  std::vector<std::vector<std::uint8_t>> bytes;
  for (const TrialPhoto& photo : (*set)->photos) {
    if (photo.headshot) continue;
    groups.photos.push_back(photo);
    auto text = tvl::platform::read_whole_file(photo.path);
    if (!text) return 1;
    bytes.emplace_back(text->begin(), text->end());
  }
  const auto timed = [&](bool whole) -> tvl::Result<double> {
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t i = 0; i < groups.photos.size(); ++i) {
        if (whole) {
          TRY(tvl::face::local::pipeline::analyze_image(engine, bytes[i], true, std::nullopt));
        } else {
          TRY(tvl::face::local::pipeline::analyze_file(engine, groups.photos[i].path, true));
        }
      }
    }
    return ms_since(start) / static_cast<double>(rounds * groups.photos.size());
  };
  const auto reduced_ms = timed(false);
  const auto whole_ms = timed(true);
  const auto bare_ms = bare_ms_per_photo(*bare, groups, rounds);
  if (!reduced_ms || !whole_ms || !bare_ms) {
    std::fprintf(stderr, "timing failed\n");
    return 1;
  }
  std::size_t faces = 0;
  for (const TrialPhoto& photo : groups.photos) faces += photo.analysis.faces.size();
  std::printf(
      "group photos at %u pixels long (%zu photos, %zu faces): analysis %.1f ms per photo as a job reads them, "
      "%.1f ms decoded whole; bare runtime %.1f ms per photo\n",
      kLongEdge, groups.photos.size(), faces, *reduced_ms, *whole_ms, *bare_ms);
  return 0;
}

void dump(const TrialSet& set, const std::string& label, std::ofstream& out) {
  for (const TrialPhoto& photo : set.photos) {
    for (std::size_t i = 0; i < photo.analysis.faces.size(); ++i) {
      const auto& f = photo.analysis.faces[i];
      const auto e = tvl::processing::detect::face_evidence(f);
      out << "{\"set\":\"" << label << "\",\"photo\":\"" << fs::path(photo.path).filename().string()
          << "\",\"headshot\":" << (photo.headshot ? 1 : 0) << ",\"index\":" << photo.headshot_index << ",\"person\":\""
          << photo.people[i] << "\",\"det\":" << f.score << ",\"sharp\":" << f.quality.value_or(-1) << ",\"w\":" << f.w
          << ",\"h\":" << f.h << ",\"side\":" << e.side_px << ",\"yaw\":" << e.yaw << ",\"emb\":[";
      for (std::size_t k = 0; k < f.embedding.size(); ++k) out << (k ? "," : "") << f.embedding[k];
      out << "]}\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const auto fixtures = real_fixtures();
  if (!fixtures) {
    std::fprintf(stderr, "no real face fixtures (shared/fixtures/faces or TVL_REAL_FACES)\n");
    return 2;
  }
  auto engine = load_real_engine(*fixtures);
  if (!engine) {
    std::fprintf(stderr, "load failed: %s\n", engine.error().full().c_str());
    return 1;
  }
  std::ofstream dump_out;
  if (const char* path = std::getenv("TVL_TRIAL_DUMP")) dump_out.open(path);
  for (const char* name : {"people_padded", "people_tight"}) {
    auto set = analysed_set(**engine, *fixtures / name);
    if (!set) {
      std::fprintf(stderr, "%s: %s\n", name, set.error().full().c_str());
      return 1;
    }
    if (dump_out.is_open()) dump(**set, name, dump_out);
    const MatchContext base;
    auto bare = bare_sessions(*fixtures / "models");
    if (!bare) {
      std::fprintf(stderr, "bare runtime: %s\n", bare.error().full().c_str());
      return 1;
    }
    const auto pipeline_ms = pipeline_ms_per_photo(**engine, **set, rounds);
    const auto bare_ms = bare_ms_per_photo(*bare, **set, rounds);
    if (!pipeline_ms || !bare_ms) {
      std::fprintf(stderr, "timing failed\n");
      return 1;
    }
    std::printf(
        "%s: %zu photos; analysis %.1f ms per photo; bare runtime (1 detector run + 1 recogniser run per "
        "face) %.1f ms per photo\n",
        name, (*set)->photos.size(), *pipeline_ms, *bare_ms);
    double decide_ms = 0;
    std::size_t decided_photos = 0;
    for (const TrialAdmission& admission : trial_admissions()) {
      for (int references : {1, 2}) {
        for (std::size_t size : {2, 4, 6, 8}) {
          TrialScore total;
          std::size_t rosters = 0;
          for (const auto& roster : rosters_of((*set)->people, size)) {
            const auto started = Clock::now();
            const TrialScore s = run_roster(**set, roster, base, admission.settings, references);
            decide_ms += ms_since(started);
            decided_photos += (*set)->photos.size() - (*set)->people.size() * static_cast<std::size_t>(references);
            total.on_roster_faces += s.on_roster_faces;
            total.auto_right += s.auto_right;
            total.auto_wrong += s.auto_wrong;
            total.strangers += s.strangers;
            total.strangers_auto += s.strangers_auto;
            total.review += s.review;
            ++rosters;
            if (size == 8) break;
          }
          std::printf(
              "  %s, %d reference(s) each, roster %zu (%zu rosters): precision %.3f recall %.3f strangers "
              "auto-approved %zu of %zu, review %zu\n",
              admission.label, references, size, rosters, total.precision(), total.recall(), total.strangers_auto,
              total.strangers, total.review);
        }
      }
    }
    // The recogniser's impostor floor measured again on this set, beside
    // the one shipped, and every roster of 2, 4 and 6 with look-alikes
    // simulated: the bars the decisions used, and what they held.
    {
      const std::vector<double> pairs = impostor_pairs(**set);
      const auto [mean, spread] = tvl::processing::detect::fit_normal(pairs);
      const double highest = pairs.empty() ? 0.0 : *std::max_element(pairs.begin(), pairs.end());
      const auto* shipped = tvl::processing::detect::impostor_floor_for((*set)->model_id);
      std::printf(
          "  impostor pairs (two people, two photos): %zu, mean %.4f, spread %.4f, highest %.3f; normal tail at "
          "1e-5 %.4f, at 1e-6 %.4f; shipped floor %.3f, sure bar %.3f\n",
          pairs.size(), mean, spread, highest,
          tvl::processing::detect::normal_tail(mean, spread, tvl::processing::detect::kImpostorFloorRate),
          tvl::processing::detect::normal_tail(mean, spread, tvl::processing::detect::kImpostorSureRate),
          shipped ? shipped->floor : 0.0f, shipped ? shipped->sure : 0.0f);
    }
    for (const TrialAdmission& admission : trial_admissions()) {
      for (int references : {1, 2}) {
        for (std::size_t size : {2, 4, 6}) {
          TrialScore total;
          std::size_t look_strangers = 0;
          std::size_t look_named = 0;
          float look_highest = 0;
          std::set<std::pair<float, float>> bars;
          std::string bar_text;
          const auto rosters = every_roster_of((*set)->people, size);
          const auto started = Clock::now();
          std::size_t photos = 0;
          for (const auto& roster : rosters) {
            const TrialScore s = run_roster(**set, roster, base, admission.settings, references);
            total.add(s);
            const MatchContext used = roster_bars(**set, roster, base, references);
            bars.emplace(floor_in_use(used), bar_in_use(used));
            if (bar_text.empty()) bar_text = used.bar_reason;
            photos += (*set)->photos.size() - (*set)->people.size() * static_cast<std::size_t>(references);
            const LookAlikeScore l = run_lookalikes(**set, roster, base, admission.settings, references);
            look_strangers += l.strangers;
            look_named += l.strangers_auto;
            look_highest = std::max(look_highest, l.highest);
          }
          const double decide = ms_since(started) / static_cast<double>(std::max<std::size_t>(1, photos));
          std::printf(
              "  every roster of %zu (%zu), %s, %d reference(s) each: precision %.3f recall (auto) %.3f strangers "
              "auto-approved %zu of %zu; look-alikes auto-approved %zu of %zu (highest %.3f); %.1f ms per photo "
              "(analysis) + %.3f ms (decision)\n",
              size, rosters.size(), admission.label, references, total.precision(), total.recall(),
              total.strangers_auto, total.strangers, look_named, look_strangers, look_highest, (*set)->ms_per_photo,
              decide);
          for (const auto& [floor, sure] : bars) {
            std::printf("    bars used: floor %.3f, sure bar %.3f\n", floor, sure);
          }
          std::printf("    as the status names them: %s\n", bar_text.c_str());
        }
      }
    }
    // Look-alikes made closer: each stranger's faces moved toward the
    // nearest member's reference until they score as the measured
    // look-alikes did (0.36 to 0.42), or more; rosters of 2, one reference
    // each, the default admission.
    for (float closer_to : {0.36f, 0.39f, 0.42f, 0.45f, 0.50f}) {
      std::size_t strangers = 0;
      std::size_t named = 0;
      for (const auto& roster : every_roster_of((*set)->people, 2)) {
        const LookAlikeScore l =
            run_lookalikes(**set, roster, base, trial_admissions().front().settings, 1, true, closer_to);
        strangers += l.strangers;
        named += l.strangers_auto;
      }
      std::printf("  look-alikes moved to %.2f against the member: auto-approved %zu of %zu\n", closer_to, named,
                  strangers);
    }
    // Each piece measured: the faces' quality left out.
    for (const TrialAdmission& admission : trial_admissions()) {
      for (int references : {1, 2}) {
        std::size_t named = 0;
        std::size_t strangers = 0;
        for (std::size_t size : {2, 4, 6}) {
          for (const auto& roster : rosters_of((*set)->people, size)) {
            const TrialScore s = run_roster(**set, roster, base, admission.settings, references, false);
            named += s.strangers_auto;
            strangers += s.strangers;
          }
        }
        std::printf(
            "  without the face quality bar, %s, %d reference(s) each, rosters of 2, 4 and 6: strangers "
            "auto-approved %zu of %zu\n",
            admission.label, references, named, strangers);
      }
    }
    std::printf("  the decision (references, calibration, every face, the photo settled): %.3f ms per photo\n",
                decide_ms / static_cast<double>(std::max<std::size_t>(1, decided_photos)));
  }
  return camera_size(**engine, *fixtures, rounds);
}
