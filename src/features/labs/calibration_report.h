// The two report files of the blur calibration lab, built in memory from
// the scored rows (sorted blurriest first by the caller) and the failures:
// the CSV (RFC 4180 quoting of every text field that can hold a quote,
// comma or line end) and the HTML contact sheet (every text taken from a
// path or message escaped for &, <, > and "). Pure.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tvl::features::labs {

struct CalibrationRow {
  std::string file_path;
  std::string file_name;
  std::string extension;
  std::string thumb;
  std::uint32_t decoded_w = 0;
  std::uint32_t decoded_h = 0;
  float frame_score = 0;
  bool raw = false;
  bool low_confidence = false;
};

struct CalibrationFailure {
  std::string path;
  std::string message;
};

// Stable, by frame score under the IEEE 754 total order.
void sort_blurriest_first(std::vector<CalibrationRow>& rows);

// p1, p5, p10, p25 and p50 of the confident rows' scores (rows sorted).
std::array<float, 5> percentiles(std::span<const CalibrationRow> rows);

std::string calibration_csv(std::span<const CalibrationRow> rows, std::span<const CalibrationFailure> failures);
std::string calibration_html(std::span<const CalibrationRow> rows, std::span<const CalibrationFailure> failures);

// "00042.jpg": the index with at least five digits.
std::string thumb_name(std::size_t index);

}  // namespace tvl::features::labs
