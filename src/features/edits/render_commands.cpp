/*
 * Answers the edit mode's render requests. Handlers copy what they need out of the call, then wait
 * for a job on the blocking pool. Except for straightening, which works from the path alone, jobs
 * take the photo's base from the shared PreviewBase, and either measure it or write a JPEG and
 * answer its path. The slots remember the base, the last crop, the contrast layer and the last
 * outputs under text keys, so moving a slider repeats only the tone work. A job takes the lock
 * several times, so slots may change between its steps and it works on its own copies.
 */
#include "features/edits/render_commands.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/logging.h"
#include "base/runtime.h"
#include "contract/features/edits/render_commands.commands.h"
#include "features/edits/measure.h"
#include "imaging/jpeg_encode.h"
#include "imaging/pixel_ops.h"
#include "platform/atomic_file.h"
#include "platform/checked_path.h"
#include "processing/adjust/crop.h"
#include "processing/adjust/curve.h"
#include "processing/adjust/kernel.h"
#include "processing/adjust/straighten.h"
#include "processing/thumbnails/previews.h"

namespace tvl::features::edits {

using commands::adjust::BaseSlots;
using commands::adjust::PreviewBase;
using processing::adjust::AdjustRecord;
using processing::adjust::CropRecord;

namespace {

constexpr std::size_t kKeptPreviews = 4;
// Together with the process id these counters give every render a new file name, such as
// preview-4242-0.jpg, so a new render does not overwrite a path already answered.
std::atomic<std::uint64_t> PREVIEW_SEQ{0};
std::atomic<std::uint64_t> BEFORE_SEQ{0};

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs `fn` on the blocking pool; a job that dies becomes "<name> task join: ...".
template <typename F>
std::invoke_result_t<F> blocking(std::string name, F fn) {
  // Joining holds the calling thread until the job ends. An error returned by `fn` itself travels
  // inside the joined value, so `fn` must return a Status or Result that can also carry the join
  // error.
  auto joined = Runtime::global().spawn_blocking(std::move(name), std::move(fn)).join();
  if (!joined) return std::move(joined).error();
  return std::move(joined).value();
}

// The page's crop of the photo at `path`, if it sent one.
std::optional<CropRecord> crop_of(const std::string& path, const std::optional<processing::adjust::CropInput>& crop) {
  // No crop stays distinct from a crop record here, and crop_key turns it into "none".
  if (!crop) return std::nullopt;
  return processing::adjust::crop_record(path, *crop);
}

// A check that fails reads as a missing file, so the caller renders again instead of meeting an
// exception.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

Result<std::size_t> write_preview_jpeg(const imaging::DecodedImage& rgb, const std::filesystem::path& path) {
  auto bytes = imaging::encode_jpeg(rgb, kPreviewQuality);
  if (!bytes) return Error(fmt::format("encoding preview: {}", bytes.error().message()));
  // A page reading the preview sees the old one or the new one, never a
  // part; a cache file is made again, so it is not synced.
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto w =
          platform::write_file_atomic(path, view, {.create_mode = 0644, .durability = platform::Durability::Unsynced});
      !w) {
    return Error(fmt::format("writing {}: {}", path.string(), w.error().message()));
  }
  return bytes->size();
}

// The cache folder and its previews sub-folder, before any job starts.
Result<std::filesystem::path> preview_folder() {
  auto cache = TRY(processing::thumbnails::app_cache_dir());
  return processing::thumbnails::ensure_cache_subdir(cache, kPreviewDir);
}

// The uncropped base. Loading happens under the lock, so a second request for the same photo waits
// and then finds it in the slots. The answer is a copy, which stays valid when another job
// replaces the slot.
Result<imaging::DecodedImage> whole_base(PreviewBase& state, const std::string& path) {
  return state.with_lock([&](BaseSlots& slots) -> Result<imaging::DecodedImage> {
    if (const auto* found = commands::adjust::lookup_base(slots, path)) return imaging::DecodedImage(*found);
    auto loaded = TRY(commands::adjust::load_base(path));
    commands::adjust::remember_base(slots, path, loaded);
    return loaded;
  });
}

// Decodes between two short lock scopes, unlike whole_base, so other requests can use the slots
// meanwhile. The price is that two jobs may decode the same photo at once.
Status warm_base(PreviewBase& state, const std::string& path) {
  const bool cached =
      state.with_lock([&](BaseSlots& slots) { return commands::adjust::lookup_base(slots, path) != nullptr; });
  if (cached) return {};
  auto loaded = TRY(commands::adjust::load_base(path));
  state.with_lock([&](BaseSlots& slots) { commands::adjust::remember_base(slots, path, std::move(loaded)); });
  return {};
}

Result<AdjustPreviewResult> render_preview(PreviewBase& state, const std::string& path, const AdjustRecord& adjust,
                                           const std::optional<CropRecord>& crop, const std::filesystem::path& folder) {
  const auto start = Clock::now();
  // Requests are compared by rounded text: sliders at 0.1231 and 0.1234 both read "0.123," and
  // count as the same preview.
  const std::string ckey = crop_key(crop), akey = adjust_key(adjust);
  std::optional<AdjustPreviewResult> repeated =
      state.with_lock([&](BaseSlots& slots) -> std::optional<AdjustPreviewResult> {
        const auto& last = slots.last_preview;
        // The file check matters because pruning can delete the remembered preview, for instance
        // after another process wrote newer ones to the folder; the request is then rendered
        // again.
        if (last && last->path == path && last->crop_key == ckey && last->adjust_key == akey &&
            file_exists(last->output_path)) {
          return AdjustPreviewResult{.path = last->output_path, .histogram = histogram_answer(last->histogram)};
        }
        return std::nullopt;
      });
  if (repeated) return *repeated;

  CroppedBase base = TRY(cropped_base(state, path, crop, ckey));
  const auto local_start = Clock::now();
  std::shared_ptr<const processing::adjust::LocalContrastBase> layer;
  const auto& s = adjust.sliders;
  // The limit fits the three decimals of the adjust key. With both sliders this close to zero the
  // costly layer is skipped and a null pointer goes to apply_adjustments.
  if (std::fabs(s.clarity) > 0.0005f || std::fabs(s.texture) > 0.0005f) {
    // The shared pointer is copied out under the lock, so the layer lives on in this job even if
    // another request replaces the slot.
    layer = state.with_lock([&](BaseSlots& slots) -> std::shared_ptr<const processing::adjust::LocalContrastBase> {
      if (slots.contrast_layer && slots.contrast_layer->path == path && slots.contrast_layer->crop_key == ckey)
        return slots.contrast_layer->layer;
      return nullptr;
    });
    // The layer depends on the photo and crop but not on the sliders, so it is kept for the next
    // slider move. It is computed outside the lock, which is taken again only to store it.
    if (!layer) {
      layer = std::make_shared<const processing::adjust::LocalContrastBase>(
          processing::adjust::local_contrast_base(imaging::to_rgb8_on_white(base.image)));
      state.with_lock([&](BaseSlots& slots) {
        slots.contrast_layer = commands::adjust::ContrastEntry{path, ckey, layer};
      });
    }
  }
  const double local_ms = ms_since(local_start);
  const auto lut_start = Clock::now();
  AdjustRecord record = adjust;
  record.file_path = path;
  // Moves the image out of `base`, so the contrast layer must have been built before this; only
  // the timings of `base` are used afterwards.
  imaging::DecodedImage frame = processing::adjust::apply_adjustments(std::move(base.image), record, layer.get());
  const double lut_ms = ms_since(lut_start);

  const auto encode_start = Clock::now();
  const auto out = folder / fmt::format("preview-{}-{}.jpg", ::getpid(), PREVIEW_SEQ.fetch_add(1));
  // compute_histogram reads three bytes per pixel, so any other layout has to be converted before
  // it.
  if (frame.layout != imaging::PixelLayout::Rgb8) frame = imaging::to_rgb8(frame);
  // Taken from the adjusted frame rather than the file, so JPEG losses do not show in the
  // histogram.
  AdjustHistogram histogram = compute_histogram(frame);
  const std::size_t bytes = TRY(write_preview_jpeg(frame, out));
  if (logging::enabled(logging::Level::Debug, kAdjustTarget)) {
    logging::debug(kAdjustTarget,
                   "adjust_preview {}x{} total={:.0f}ms decode={:.0f} crop={:.0f} local={:.0f} lut={:.0f} "
                   "encode={:.0f} ({} KB)",
                   frame.width, frame.height, ms_since(start), base.decode_ms, base.crop_ms, local_ms, lut_ms,
                   ms_since(encode_start), bytes / 1024);
  }
  // Runs after the write so that the new file counts among the newest ones.
  prune_previews(folder);
  const std::string out_text = out.string();
  // Reached only once the file is written, since a failure has already returned above; a failed
  // render leaves the previous entry in place.
  state.with_lock([&](BaseSlots& slots) {
    slots.last_preview = commands::adjust::PreviewEntry{path, ckey, akey, out_text, histogram};
  });
  return AdjustPreviewResult{.path = out_text, .histogram = histogram_answer(histogram)};
}

// The comparison picture has the crop but no adjustments, so the path and crop key alone decide
// whether the last file can be answered again.
Result<std::string> render_before(PreviewBase& state, const std::string& path, const std::optional<CropRecord>& crop,
                                  const std::filesystem::path& folder) {
  const std::string ckey = crop_key(crop);
  std::optional<std::string> repeated = state.with_lock([&](BaseSlots& slots) -> std::optional<std::string> {
    const auto& last = slots.last_before;
    if (last && last->path == path && last->crop_key == ckey && file_exists(last->output_path))
      return last->output_path;
    return std::nullopt;
  });
  if (repeated) return *repeated;
  CroppedBase base = TRY(cropped_base(state, path, crop, ckey));
  const imaging::DecodedImage frame = imaging::to_rgb8_on_white(base.image);
  const auto out = folder / fmt::format("before-{}-{}.jpg", ::getpid(), BEFORE_SEQ.fetch_add(1));
  TRY(write_preview_jpeg(frame, out));
  const std::string out_text = out.string();
  state.with_lock([&](BaseSlots& slots) {
    // prune_previews matches only names starting with "preview-", so the replaced file is deleted
    // here. The comparison protects the file just written, and a failed removal is ignored.
    if (slots.last_before && slots.last_before->output_path != out_text) {
      std::error_code ec;
      std::filesystem::remove(slots.last_before->output_path, ec);
    }
    slots.last_before = commands::adjust::BeforeEntry{path, ckey, out_text};
  });
  return out_text;
}

Status adjust_warm(Call& call, const contract::edits_render_commands::AdjustWarmArgs& args) {
  auto* state = TRY(call.state<PreviewBase>("base"));
  const std::string path = args.file_path.str();
  return blocking("warm", [state, path] { return warm_base(*state, path); });
}

// Measures the cropped photo before any adjustment; the histogram of the adjusted frame comes with
// the preview's answer instead.
Result<features::edits::HistogramAnswer> adjust_histogram(
    Call& call, const contract::edits_render_commands::AdjustHistogramArgs& args) {
  auto* state = TRY(call.state<PreviewBase>("base"));
  const std::string path = args.file_path.str();
  const auto crop = crop_of(path, args.crop);
  return blocking("histogram", [state, path, crop]() -> Result<HistogramAnswer> {
    CroppedBase base = TRY(cropped_base(*state, path, crop, crop_key(crop)));
    return histogram_answer(compute_histogram(imaging::to_rgb8_on_white(base.image)));
  });
}

// Works on the whole photo, so the proposed values do not depend on the crop. The curve is left at
// its default because only sliders are proposed.
Result<features::edits::AutoValues> adjust_auto(Call& call,
                                                const contract::edits_render_commands::AdjustAutoArgs& args) {
  auto* state = TRY(call.state<PreviewBase>("base"));
  const std::string path = args.file_path.str();
  return blocking("auto-tone", [state, path]() -> Result<AutoValues> {
    const imaging::DecodedImage base = TRY(whole_base(*state, path));
    return AutoValues{.sliders = auto_tone(imaging::to_rgb8_on_white(base)), .curve = {}};
  });
}

Result<features::edits::AdjustSampleWbResult> adjust_sample_wb(
    Call& call, const contract::edits_render_commands::AdjustSampleWbArgs& args) {
  auto* state = TRY(call.state<PreviewBase>("base"));
  const std::string path = args.file_path.str();
  const auto crop = crop_of(path, args.crop);
  const float x = args.x;
  const float y = args.y;
  // Written as a negated range test so that NaN is refused too: every comparison with NaN is
  // false. Sampling converts these fractions to integers and relies on this check.
  if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return Error("click landed outside the photo");
  return blocking("sample", [state, path, crop, x, y]() -> Result<AdjustSampleWbResult> {
    // The click is a fraction of the cropped frame, so the same crop must be applied before x and
    // y mean anything.
    CroppedBase base = TRY(cropped_base(*state, path, crop, crop_key(crop)));
    const WhiteBalance wb = TRY(sample_white_balance(imaging::to_rgb8_on_white(base.image), x, y));
    return AdjustSampleWbResult{.temp = f32_shown(wb.temp), .tint = f32_shown(wb.tint)};
  });
}

Result<features::edits::AdjustPreviewResult> adjust_preview(
    Call& call, const contract::edits_render_commands::AdjustPreviewArgs& args) {
  auto* state = TRY(call.state<PreviewBase>("base"));
  const std::string path = args.file_path.str();
  const auto adjust = processing::adjust::adjust_record(path, args.adjust);
  const auto crop = crop_of(path, args.crop);
  // The folder is prepared before the job is queued, so a failure here returns without starting
  // any render.
  const auto folder = TRY(preview_folder());
  return blocking("preview",
                  [state, path, adjust, crop, folder] { return render_preview(*state, path, adjust, crop, folder); });
}

Result<std::string> adjust_before(Call& call, const contract::edits_render_commands::AdjustBeforeArgs& args) {
  auto* state = TRY(call.state<PreviewBase>("base"));
  const std::string path = args.file_path.str();
  const auto crop = crop_of(path, args.crop);
  const auto folder = TRY(preview_folder());
  return blocking("before", [state, path, crop, folder] { return render_before(*state, path, crop, folder); });
}

// Has three outcomes: an error, an empty success when no tilt was found, and the angle. An angle
// that is not finite also ends up as the empty success.
Result<std::optional<double>> crop_auto_straighten(
    Call&, const contract::edits_render_commands::CropAutoStraightenArgs& args) {
  const std::string path = args.file_path.str();
  return blocking("straighten", [path]() -> Result<std::optional<double>> {
    auto tilt = processing::adjust::detect_tilt(path);
    // The whole chain, so the reason follows the path.
    if (!tilt) return Error(tilt.error().full());
    if (!*tilt) return std::optional<double>{};
    return f32_shown(**tilt);
  });
}

}  // namespace

// Fixed decimals make equal crops give equal text; the full frame without rotation reads
// "0.000000,0.000000,1.000000,1.000000,0.0000", which differs from "none".
std::string crop_key(const std::optional<CropRecord>& crop) {
  if (!crop) return "none";
  return fmt::format("{:.6f},{:.6f},{:.6f},{:.6f},{:.4f}", crop->crop_x, crop->crop_y, crop->crop_w, crop->crop_h,
                     crop->rotation_deg);
}

// The photo's path is not part of this key, so it has to be compared separately, as render_preview
// does. A slider at 1.5 contributes "1.500,".
std::string adjust_key(const AdjustRecord& adjust) {
  std::string key;
  for (float v : processing::adjust::slider_values(adjust.sliders)) key += fmt::format("{:.3f},", v);
  return key + processing::adjust::curve_to_stored_text(adjust.curve);
}

// Decoding and cropping both run under the lock, so parallel requests for one photo and crop do
// the work once. Since it takes the lock itself, callers invoke it between their own lock scopes.
Result<CroppedBase> cropped_base(PreviewBase& state, const std::string& path, const std::optional<CropRecord>& crop,
                                 const std::string& key) {
  return state.with_lock([&](BaseSlots& slots) -> Result<CroppedBase> {
    CroppedBase out;
    const auto decode_start = Clock::now();
    const imaging::DecodedImage* base = commands::adjust::lookup_base(slots, path);
    if (base == nullptr) {
      auto loaded = TRY(commands::adjust::load_base(path));
      commands::adjust::remember_base(slots, path, std::move(loaded));
      // Relies on remember_base placing the new entry first. The pointer refers into the slots and
      // is used only while the lock is held.
      base = &slots.bases.front().image;
      out.decode_ms = ms_since(decode_start);
    }
    if (!(slots.cropped && slots.cropped->path == path && slots.cropped->crop_key == key)) {
      const auto crop_start = Clock::now();
      // The cut is made on a copy, so the base stays whole for the next crop. An inactive crop
      // stores the uncut copy under its own key.
      imaging::DecodedImage copy = *base;
      if (crop && processing::adjust::is_active(*crop)) copy = processing::adjust::apply_crop(std::move(copy), *crop);
      slots.cropped = commands::adjust::CroppedEntry{path, key, std::move(copy)};
      out.crop_ms = ms_since(crop_start);
    }
    // Copies once more because render_preview moves the image into the adjustments, while the slot
    // has to keep its own for the next request.
    out.image = slots.cropped->image;
    return out;
  });
}

// Collects all names before deleting any, so removals cannot disturb the directory walk. A folder
// that cannot be opened yields an empty list and nothing is deleted.
void prune_previews(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> previews;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 8 || !name.starts_with("preview-") || !name.ends_with(".jpg")) continue;
    std::error_code time_ec;
    const auto when = it->last_write_time(time_ec);
    // A file whose time cannot be read, perhaps because it just vanished, is left out of the
    // ranking and not deleted.
    if (!time_ec) previews.emplace_back(when, it->path());
  }
  if (previews.size() <= kKeptPreviews) return;
  std::sort(previews.begin(), previews.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // With six previews, indexes 4 and 5 are the two oldest and go. The error code is overwritten on
  // each pass, so one failed removal does not stop the rest.
  for (std::size_t i = kKeptPreviews; i < previews.size(); ++i) std::filesystem::remove(previews[i].second, ec);
}

void register_render_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_EDITS_RENDER_COMMANDS); }

}  // namespace tvl::features::edits
