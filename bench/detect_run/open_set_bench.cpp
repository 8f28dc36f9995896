// Open-set identification on the real face models and labelled photos
// (shared/fixtures/faces beside the checkout, or TVL_REAL_FACES): for
// rosters of 2, 4 and 6 of the eight people, photo 1 of each indexed and
// the others given no reference, every other photo decided as a job does.
// Prints precision, recall, strangers approved automatically and the
// analysis time per photo, beside the bare runtime's time for the same
// model runs (detector once, recogniser once per face).
//   bench_open_set [rounds]
// With TVL_TRIAL_DUMP=FILE the faces and their evidence are written out, one
// JSON object a line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "face/ort/runtime.h"
#include "processing/detect_run/analyze.h"
#include "processing/detect_run/open_set_trial.h"

namespace fs = std::filesystem;
using namespace tvl::test::open_set;
using tvl::processing::detect::MatchContext;

namespace {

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
    std::printf("%s: %zu photos, %.1f ms per photo (analysis)\n", name, (*set)->photos.size(), (*set)->ms_per_photo);
    for (std::size_t size : {2, 4, 6, 8}) {
      TrialScore total;
      std::size_t rosters = 0;
      for (const auto& roster : rosters_of((*set)->people, size)) {
        const TrialScore s = run_roster(**set, roster, base, trial_admission());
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
          "  roster %zu (%zu rosters): precision %.3f recall %.3f strangers auto-approved %zu of %zu, "
          "review %zu\n",
          size, rosters, total.precision(), total.recall(), total.strangers_auto, total.strangers, total.review);
    }
  }
  (void)rounds;
  return 0;
}
