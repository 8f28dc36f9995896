/*
 * Takes examples one at a time through parsing, image decoding and colour picking, and scores each
 * answer against its label. A line that cannot be read, parsed or decoded gets a message on `err`
 * but no row and no count, so the rates cover only examples whose image was decoded. The counts
 * gather in one Counters value, printed after the loop even when a read error cuts the input
 * short.
 */
#include "evaluate.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode.h"
#include "eval_row.h"
#include "line_reader.h"
#include "processing/detect/pick_by_color.h"
#include "text.h"

namespace trellin {
namespace {

using tvl::processing::detect::CategoryClusters;
using tvl::processing::detect::SubjectCategories;

// Each counter is 32 bits wide and stops at its largest value.
struct Counters {
  // Equals correct + wrong + no_pick as long as no counter has reached its limit.
  std::uint32_t total = 0;
  std::uint32_t correct = 0;
  std::uint32_t wrong = 0;
  std::uint32_t no_pick = 0;
};

void bump(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

void put(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

// A zero `whole` gives 0.0 instead of NaN, which the precision figure needs when no example got a
// pick.
double percent(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

// The picker's answer for one decoded example, and the number of candidates
// that brought clusters.
struct Outcome {
  std::optional<std::int64_t> pick;
  std::uint32_t with_clusters = 0;
};

// Moves the cluster lists out of `row`, so its candidates must not be read for clusters
// afterwards; the id, path and label stay intact for the caller's CSV row.
Outcome pick_for(EvalRow& row, const tvl::processing::detect::RgbImage& image) {
  Outcome outcome;
  std::vector<std::int64_t> ids;
  ids.reserve(row.candidates.size());
  SubjectCategories categories;
  CategoryClusters clusters;
  for (EvalCandidate& c : row.candidates) {
    ids.push_back(c.sid);
    // A repeated sid stays twice in `ids`, but its last category wins here.
    categories[c.sid] = c.category_id;
    // Must run before the move below takes the list. It counts candidates, not categories: two
    // candidates of one category, both with clusters, count as 2 though one list survives.
    if (!c.clusters.empty()) bump(outcome.with_clusters);
    // A later candidate of the same category replaces the list, even with
    // an empty one.
    clusters[c.category_id] = std::move(c.clusters);
  }
  const auto& [x, y, w, h] = row.bbox_norm;
  outcome.pick = tvl::processing::detect::pick_by_color(image.view(), x, y, w, h, ids, categories, clusters);
  return outcome;
}

}  // namespace

void evaluate(int fd, std::FILE* out, std::FILE* err) {
  Counters counters;
  put(out, "row_id,image,gt_sid,predicted_sid,correct,n_cands_with_clusters\n");

  LineReader reader(fd);
  std::string line;
  for (std::uint64_t index = 0;; ++index) {
    const LineReader::Status status = reader.next(line);
    if (status == LineReader::Status::kEnd) break;
    if (status == LineReader::Status::kError) {
      put(err, fmt::format("trellin: read error at line {}: {}\n", index, reader.error()));
      break;
    }
    if (status == LineReader::Status::kTooLong) {
      put(err,
          fmt::format("trellin: read error at line {}: line longer than {} bytes\n", index, LineReader::kMaxLineBytes));
      // The reader has already consumed the whole long line, so the next call starts on a fresh
      // one.
      continue;
    }
    if (!is_valid_utf8(line)) {
      put(err, fmt::format("trellin: read error at line {}: stream did not contain valid UTF-8\n", index));
      continue;
    }
    // A view into `line`, valid only until the next read changes that string. Trimming decodes
    // without checks, so the UTF-8 test has to come first.
    const std::string_view text = trim_unicode_space(line);
    if (text.empty() || text.front() == '#') continue;

    auto parsed = parse_eval_row(text);
    if (!parsed) {
      put(err, fmt::format("trellin: parse error at line {}: {}\n", index, parsed.error().message()));
      continue;
    }
    EvalRow& row = *parsed;
    auto image = decode_rgb8(row.image_path);
    if (!image) {
      put(err, fmt::format("trellin: cannot decode {}: {}\n", row.image_path, image.error().full()));
      continue;
    }
    const Outcome outcome = pick_for(row, *image);

    bump(counters.total);
    // Stays false without a pick, so such a row shows an empty predicted_sid and 0 for correct.
    const bool correct = outcome.pick && *outcome.pick == row.ground_truth_sid;
    if (!outcome.pick) {
      bump(counters.no_pick);
    } else if (correct) {
      bump(counters.correct);
    } else {
      bump(counters.wrong);
    }
    put(out, fmt::format("{},{},{},{},{},{}\n", csv_field(row.row_id), csv_field(row.image_path), row.ground_truth_sid,
                         outcome.pick ? std::to_string(*outcome.pick) : std::string(), correct ? 1 : 0,
                         outcome.with_clusters));
  }

  put(out, fmt::format("\n# total={} correct={} no_pick={} wrong={}\n", counters.total, counters.correct,
                       counters.no_pick, counters.wrong));
  if (counters.total > 0) {
    // Widened to 64 bits so that two counters at their limit cannot wrap when added. With
    // total=10, correct=6, wrong=2 and no_pick=2, picked is 8 and the rates are 60.0%, 80.0% and
    // 75.0%.
    const std::uint64_t picked = std::uint64_t{counters.correct} + counters.wrong;
    put(out, fmt::format("# accuracy={:.1f}%  pick_rate={:.1f}%  precision_when_picked={:.1f}%\n",
                         percent(counters.correct, counters.total), percent(picked, counters.total),
                         percent(counters.correct, picked)));
  }
}

}  // namespace trellin
