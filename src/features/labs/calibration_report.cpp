/*
 * Turns scored rows and decode failures into a CSV text and an HTML page, both returned as strings
 * for the caller to store. Row order carries meaning: percentiles picks scores by position and
 * calibration_html calls it on the rows as given, so sort_blurriest_first has to run before either
 * of them. The CSV and the page keep the order they receive, with the failures after the rows.
 * Text is made fit for its target where it is inserted, by csv_quoted for the CSV and html_escaped
 * for the page.
 */
#include "features/labs/calibration_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "tvl_core/stamp.h"

namespace tvl::features::labs {
namespace {

// The order is shared with the p1 to p50 headings in calibration_html, which prints the results by
// position.
constexpr std::array<double, 5> kFractions = {0.01, 0.05, 0.10, 0.25, 0.50};

// Orders floats as IEEE 754 totalOrder does: -NaN < -inf < … < -0 < +0 < … < +inf < +NaN.
std::int32_t total_order_key(float f) {
  // Positive floats already order correctly as integers; negative ones run backwards, so their
  // lower 31 bits are flipped. For example -0 (0x80000000) becomes -1, just below +0 at 0, and -2
  // ends up below -1.
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

std::string csv_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // A quote inside the field is doubled, so a"b is written as "a""b"; commas and line ends need
    // no change between the outer quotes.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The four characters that could end a text or an attribute early.
std::string html_escaped(std::string_view text) { return tvl_core::stamp::escape_xml(text); }

// Goes to fmt as an argument, not as part of the format string, so its braces need no doubling.
constexpr std::string_view kStyle =
    "body{background:#0f172a;color:#e2e8f0;font:14px/1.5 "
    "-apple-system,system-ui,sans-serif;margin:0;padding:24px}h1{font-size:18px;margin:0 0 "
    "4px}.sub{color:#94a3b8;font-size:12px;margin-bottom:16px}table.pct{border-collapse:collapse;margin:0 0 "
    "20px;font-size:13px}table.pct td,table.pct th{border:1px solid #334155;padding:4px "
    "12px;text-align:right}.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(240px,1fr));gap:12px}."
    "card{background:#1e293b;border-radius:8px;overflow:hidden}.card img{width:100%;display:block;background:#000}."
    "meta{padding:8px 10px;font-size:12px}.score{font-size:16px;font-weight:700;color:#22d3ee}.badge{display:inline-"
    "block;border-radius:4px;padding:1px 6px;font-size:10px;font-weight:700;margin-left:6px;vertical-align:2px}.raw{"
    "background:#334155;color:#cbd5e1}.low{background:#ffc107;color:#0f172a}.name{color:#94a3b8;word-break:break-"
    "all}";

}  // namespace

void sort_blurriest_first(std::vector<CalibrationRow>& rows) {
  // Comparing the floats directly would break the strict weak ordering that std::stable_sort
  // requires as soon as one score is NaN; the integer keys hold for such scores too.
  std::stable_sort(rows.begin(), rows.end(), [](const CalibrationRow& a, const CalibrationRow& b) {
    return total_order_key(a.frame_score) < total_order_key(b.frame_score);
  });
}

std::array<float, 5> percentiles(std::span<const CalibrationRow> rows) {
  std::vector<float> scores;
  for (const auto& r : rows) {
    // Dropping rows keeps the rest in ascending order, so the scores need no second sort.
    if (!r.low_confidence) scores.push_back(r.frame_score);
  }
  std::array<float, 5> out{};
  // Without a confident row the answer is five zeros; returning here also keeps size() - 1 below
  // from wrapping around.
  if (scores.empty()) return out;
  for (std::size_t k = 0; k < kFractions.size(); ++k) {
    // Takes the nearest existing score without interpolating, halves rounded up. With 11 scores
    // the positions 0.1, 0.5, 1, 2.5 and 5 become 0, 1, 1, 3 and 5.
    const auto index = static_cast<std::size_t>(std::round(static_cast<double>(scores.size() - 1) * kFractions[k]));
    out[k] = scores[std::min(index, scores.size() - 1)];
  }
  return out;
}

std::string thumb_name(std::size_t index) { return fmt::format("{:05}.jpg", index); }

std::string calibration_csv(std::span<const CalibrationRow> rows, std::span<const CalibrationFailure> failures) {
  std::string out = "file_path,extension,raw,decoded_w,decoded_h,low_confidence,frame_score\n";
  for (const auto& r : rows) {
    out += fmt::format("{},{},{},{},{},{},{:.2f}\n", csv_quoted(r.file_path), r.extension, r.raw ? 1 : 0, r.decoded_w,
                       r.decoded_h, r.low_confidence ? 1 : 0, r.frame_score);
  }
  for (const auto& f : failures) {
    std::string message = f.message;
    std::replace(message.begin(), message.end(), '\n', ' ');
    // Five empty fields keep the seven columns aligned, so the message lands in the frame_score
    // column; a reader of that column must expect text starting with FAILED there.
    out += fmt::format("{},,,,,,{}\n", csv_quoted(f.path), csv_quoted("FAILED: " + message));
  }
  return out;
}

std::string calibration_html(std::span<const CalibrationRow> rows, std::span<const CalibrationFailure> failures) {
  std::size_t low = 0;
  for (const auto& r : rows) low += r.low_confidence ? 1 : 0;
  std::string out;
  out.reserve(300 * rows.size() + 4096);
  out += fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Blur calibration — {} photos</title><style>{}"
      "</style></head><body><h1>Blur calibration — tile-max frame scores</h1><div class=\"sub\">{} scored · {} failed "
      "· {} low-confidence (decode &lt; 400px, excluded from percentiles — these never flag) · sorted blurriest first "
      "· higher = sharper</div>",
      rows.size(), kStyle, rows.size(), failures.size(), low);
  const auto p = percentiles(rows);
  out += fmt::format(
      "<table class=\"pct\"><tr><th>p1</th><th>p5</th><th>p10</th><th>p25</th><th>p50</th></tr><tr><td>{:.1f}</td>"
      "<td>{:.1f}</td><td>{:.1f}</td><td>{:.1f}</td><td>{:.1f}</td></tr></table>",
      p[0], p[1], p[2], p[3], p[4]);
  out += "<div class=\"grid\">";
  for (const auto& r : rows) {
    // The image address is relative, so the page has to be stored beside a folder named thumbs
    // that holds the files named in the rows. The badges are fixed markup and go in unescaped.
    out += fmt::format(
        "<div class=\"card\"><img src=\"thumbs/{}\" loading=\"lazy\" alt=\"\"><div class=\"meta\"><span "
        "class=\"score\">{:.1f}</span>{}{}<div class=\"name\">{} · {}×{}</div></div></div>",
        html_escaped(r.thumb), r.frame_score, r.raw ? "<span class=\"badge raw\">RAW</span>" : "",
        r.low_confidence ? "<span class=\"badge low\">LOW CONF</span>" : "", html_escaped(r.file_name), r.decoded_w,
        r.decoded_h);
  }
  out += "</div>";
  if (!failures.empty()) {
    out += "<h1 style=\"margin-top:24px\">Failed to decode</h1><div class=\"sub\">";
    for (const auto& f : failures) out += html_escaped(f.path) + " — " + html_escaped(f.message) + "<br>";
    out += "</div>";
  }
  out += "</body></html>";
  return out;
}

}  // namespace tvl::features::labs
