// One labelled example of the evaluation input and its strict reader. A
// record is one line of JSON: an object with the keys below (any order,
// unknown keys ignored, none twice) or an array of the values in declared
// order. Faults are reported in the reader's usual words followed by
// " at line 1 column C", C the 1-based byte column within the text given.
// Pure functions, safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "processing/detect/color.h"

namespace trellin {

struct EvalCandidate {
  std::int64_t sid = 0;
  std::int64_t category_id = 0;
  std::vector<tvl::processing::detect::ColorCluster> clusters;
};

struct EvalRow {
  std::string row_id;
  std::string image_path;
  std::array<double, 4> bbox_norm{};  // x, y, w, h as fractions of the image
  std::int64_t ground_truth_sid = 0;
  std::vector<EvalCandidate> candidates;
};

// `text` is one record with its surrounding white space already removed.
tvl::Result<EvalRow> parse_eval_row(std::string_view text);

}  // namespace trellin
