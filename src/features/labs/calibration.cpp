// labs_blur_calibration: scores every photo of a folder on a decode of at
// most 512 px, as the focus check does, and writes a report folder (CSV,
// contact sheet, thumbnails) into the cache. Read-only towards photos and
// the database. Each run gets a folder of its own: a run that starts in the
// same second as another gets "-2", "-3", … after the time stamp.
#include "features/labs/calibration.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <variant>

#include "base/runtime.h"
#include "base/text.h"
#include "contract/features/labs/calibration.commands.h"
#include "contract/features/labs/records.h"
#include "exif/embedded_preview.h"
#include "exif/exiftool.h"
#include "features/blur/photo_walk.h"
#include "features/blur/worker_count.h"
#include "features/labs/calibration_report.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_encode.h"
#include "imaging/orientation.h"
#include "imaging/pixel_ops.h"
#include "imaging/resize.h"
#include "platform/atomic_file.h"
#include "platform/checked_path.h"
#include "processing/focus/frame_score.h"
#include "processing/thumbnails/previews.h"

namespace tvl::features::labs {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kScoreLimit = 512;
constexpr std::uint32_t kThumbBox = 320;
constexpr int kThumbQuality = 75;
constexpr std::uint64_t kProgressEvery = 10;

using Outcome = std::variant<CalibrationRow, std::string>;

// A report replaced whole, so a run stopped half-way keeps the last one.
Status write_whole(const fs::path& path, const std::string& text) {
  return platform::write_file_atomic(path, text, {.create_mode = 0644}).context(fmt::format("write {}", path.string()));
}

}  // namespace

// Fits the size into a square of kThumbBox while keeping the proportions: 6000 x 4000 gives a
// factor of 0.0533 and 320 x 213. Smaller pictures are enlarged, so 160 x 100 becomes 320 x 200.
std::pair<std::uint32_t, std::uint32_t> thumb_size(std::uint32_t width, std::uint32_t height) {
  const double factor = std::min(static_cast<double>(kThumbBox) / width, static_cast<double>(kThumbBox) / height);
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // The floor of 1 keeps very long pictures drawable: 10000 x 10 scales to 320 x 0.32, which
  // rounds to 0 and is raised to 1.
  double w = std::max(1.0, std::round(width * factor));
  double h = std::max(1.0, std::round(height * factor));
  if (w > kMax) {
    w = kMax;
    h = std::max(1.0, std::round(height * (kMax / width)));
  }
  if (h > kMax) {
    h = kMax;
    w = std::max(1.0, std::round(width * (kMax / height)));
  }
  return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// Scores one photo and writes its thumbnail. Any error on the way returns early, and
// run_calibration lists it as a failure of this photo without stopping the others. It runs on
// several threads at once, so it shares nothing but its read-only arguments.
Result<CalibrationRow> calibrate_file(const std::string& path, std::size_t index,
                                      const std::optional<std::string>& exiftool, const fs::path& thumbs_dir) {
  CalibrationRow row;
  row.file_path = path;
  const fs::path p(path);
  row.file_name = p.has_filename() ? p.filename().string() : path;
  row.extension = imaging::lower_extension(path);
  row.raw = imaging::file_kind(path) == imaging::FileKind::Raw;
  auto decoded = TRY(exif::decode_embedded_preview(p, row.raw ? exiftool : std::nullopt));
  // Turned upright before anything is measured, so the score, the sizes in the row and the
  // thumbnail all refer to the same orientation.
  imaging::DecodedImage image = imaging::apply_orientation(std::move(decoded.image), decoded.orientation);
  // Only shrinks: a preview whose longer side is 512 or less is scored at its own size.
  if (std::max(image.width, image.height) > kScoreLimit) {
    // The pixels are moved out only when they are already RGB. `image` is not read again until the
    // resized picture replaces it below.
    const imaging::DecodedImage rgb =
        image.layout == imaging::PixelLayout::Rgb8 ? std::move(image) : imaging::to_rgb8(image);
    image = imaging::resize_rgb_to_fit(rgb, kScoreLimit, imaging::ResizeFilter::Lanczos3);
  }
  const auto score = processing::focus::frame_score(image);
  row.decoded_w = score.scored_w;
  row.decoded_h = score.scored_h;
  row.frame_score = score.score;
  row.low_confidence = score.low_confidence;
  // Named by the photo's place in the input list, since its rank is not known until all rows are
  // sorted. The row carries the name, so sorting does not part it from its picture.
  row.thumb = thumb_name(index);
  // Made from the picture already reduced for scoring, not from the full decode, which also keeps
  // the resampling cheap.
  const auto [tw, th] = thumb_size(image.width, image.height);
  const imaging::DecodedImage rgb = image.layout == imaging::PixelLayout::Rgb8 ? image : imaging::to_rgb8(image);
  const imaging::DecodedImage thumb = imaging::resample_u8(rgb, tw, th, imaging::ResizeFilter::Bilinear);
  const auto bytes = TRY(imaging::encode_jpeg(thumb, kThumbQuality, {}));
  // The thumbs folder must exist by now; the command creates it before the run starts.
  TRY(platform::write_file_atomic(
      thumbs_dir / row.thumb,
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())));
  return row;
}

// Scores all photos in parallel, then builds both report files on the calling thread from the
// collected slots. A photo that fails costs only its own row, while a failed join or report write
// fails the whole run.
Result<BlurCalibrationResult> run_calibration(const std::vector<std::string>& paths,
                                              const std::optional<std::string>& exiftool, const fs::path& report_dir,
                                              const fs::path& thumbs_dir, Clock::time_point started, AppHandle& app) {
  const std::size_t total = paths.size();
  // Each call writes only its own slot, and parallel_for returns after every
  // call: the slots need no lock.
  std::vector<std::optional<Outcome>> slots(total);
  // Counts finished photos, failed ones included, so the progress reaches the total even when some
  // cannot be decoded.
  std::atomic<std::uint64_t> done{0};
  TRY(blur::named_join(parallel_for(
                           Runtime::global(), total, std::stop_token{},
                           [&](std::size_t i) {
                             auto result = calibrate_file(paths[i], i, exiftool, thumbs_dir);
                             Outcome outcome =
                                 result ? Outcome(std::move(result).value()) : Outcome(result.error().message());
                             slots[i] = std::move(outcome);
                             // The value is taken from the increment itself, so each call gets a
                             // different number and exactly one sees the total. Reading the
                             // counter again could skip or repeat a step.
                             const std::uint64_t d = ++done;
                             // For 25 photos the events carry 10, 20 and 25. They are sent from
                             // the worker threads without a lock, so two close together may arrive
                             // out of order.
                             if (d % kProgressEvery == 0 || d == total) {
                               const LabsBlurProgress payload{.done = static_cast<std::int64_t>(d),
                                                              .total = static_cast<std::int64_t>(total)};
                               app.emit(contract::events::kLabsBlurProgress, to_json(payload));
                             }
                           },
                           blur::worker_count(total, blur::WorkerRange{})),
                       "blur calibration"));
  std::vector<CalibrationRow> rows;
  std::vector<CalibrationFailure> failures;
  for (std::size_t i = 0; i < total; ++i) {
    // The slot is read without checking that it is filled: the join above returns early on
    // failure, so this point is reached only after every index has run.
    if (auto* row = std::get_if<CalibrationRow>(&*slots[i])) {
      rows.push_back(std::move(*row));
    } else {
      // Failures keep the order of the input list; only the scored rows are sorted.
      failures.push_back({paths[i], std::get<std::string>(*slots[i])});
    }
  }
  // Sorted once before either file is written, so the CSV and the contact sheet list the photos in
  // the same order.
  sort_blurriest_first(rows);
  const fs::path csv = report_dir / "blur-calibration.csv";
  const fs::path html = report_dir / "blur-calibration.html";
  TRY(write_whole(csv, calibration_csv(rows, failures)));
  TRY(write_whole(html, calibration_html(rows, failures)));
  std::uint64_t low = 0;
  for (const auto& r : rows) low += r.low_confidence ? 1 : 0;
  return BlurCalibrationResult{
      .report_dir = report_dir.string(),
      .csv_path = csv.string(),
      .html_path = html.string(),
      .total_files = static_cast<std::int64_t>(total),
      .scored = static_cast<std::int64_t>(rows.size()),
      .failed = static_cast<std::int64_t>(failures.size()),
      .low_confidence = static_cast<std::int64_t>(low),
      .elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(),
  };
}

// Claims a folder by creating it rather than by first testing whether the name is free, so two
// runs cannot both take the same one. The base is made with its parents beforehand because
// create_directory makes only the last level.
Result<fs::path> make_report_dir(const fs::path& base, const std::string& stamp) {
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return Error(fmt::format("create {}: {}", base.string(), ec.message()));
  for (int n = 1;; ++n) {
    const fs::path candidate = base / (n == 1 ? stamp : fmt::format("{}-{}", stamp, n));
    // create_directory answers false for a folder that exists: another run's.
    if (fs::create_directory(candidate, ec)) return candidate;
    // Tells a real error from a name already taken; without it, an unwritable base would keep the
    // loop counting without end.
    if (ec) return Error(fmt::format("create {}: {}", candidate.string(), ec.message()));
  }
}

namespace {

Result<features::labs::BlurCalibrationResult> labs_blur_calibration(
    Call& call, const contract::labs_calibration::LabsBlurCalibrationArgs& args) {
  // Taken before the folder is listed, so elapsed_ms covers the walk and the setup as well as the
  // scoring.
  const auto started = Clock::now();
  const std::string folder = args.folder;
  const auto recursive = args.recursive;
  const auto paths = blur::list_photos(folder, recursive ? blur::Depth::Tree : blur::Depth::Direct);
  // Checked before any folder is made, so an empty selection leaves no empty report behind.
  if (paths.empty()) return Error("No supported photos found in that folder.");
  std::optional<std::string> exiftool;
  // Not finding exiftool is no error: the run goes on, and raw files are decoded without its path.
  if (auto found = exif::exiftool::resolve_exiftool_path()) exiftool = *found;
  const fs::path cache = TRY(processing::thumbnails::app_cache_dir());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const fs::path report_dir = TRY(make_report_dir(cache / "blur-calibration", fmt::format("{:%Y%m%d-%H%M%S}", local)));
  const fs::path thumbs_dir = report_dir / "thumbs";
  std::error_code ec;
  fs::create_directories(thumbs_dir, ec);
  if (ec) return Error(fmt::format("create {}: {}", thumbs_dir.string(), ec.message()));
  AppHandle& app = call.app();
  // The lambda borrows the locals of this function by reference, which holds only because the join
  // below waits for it before they go out of scope.
  auto task = Runtime::global().spawn_blocking(
      "blur calibration", [&] { return run_calibration(paths, exiftool, report_dir, thumbs_dir, started, app); });
  // The inner TRY unwraps the task's own outcome, the outer one the result of run_calibration.
  return TRY(TRY(task.join()));
}

}  // namespace

std::vector<CommandEntry> calibration_commands() { return TVL_COMMANDS_LABS_CALIBRATION; }

}  // namespace tvl::features::labs
