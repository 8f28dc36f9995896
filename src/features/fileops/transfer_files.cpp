/*
 * Copies, moves or renders photos into one destination folder and brings their companions and
 * records along. transfer_files checks the options and the folder, registers the run under its id
 * and lets a Transfer take the files in order. For each file, decide gathers what is asked of it,
 * and one settles name and conflicts before render_one or place_bytes writes anything; sidecar,
 * memo and database rows follow only after that succeeded. Through the table behind runs(),
 * cancel_transfer can stop a run from another thread. A failed file goes into the outcome and the
 * rest go on.
 */
#include "features/fileops/transfer_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/os_error.h"
#include "base/text.h"
#include "features/edits/edit_store.h"
#include "features/fileops/follow_records.h"
#include "features/fileops/names.h"
#include "imaging/file_kind.h"
#include "platform/atomic_file.h"
#include "processing/adjust/records.h"
#include "processing/render/lossless.h"
#include "processing/transfer/carry.h"
#include "processing/transfer/companions.h"
#include "processing/transfer/ingest_run.h"
#include "processing/transfer/place_file.h"

namespace tvl::features::fileops {
namespace {

namespace fs = std::filesystem;
namespace transfer = processing::transfer;
namespace render = processing::render;
using transfer::OnTaken;
using transfer::Placement;

// Cancel marks by run id; "every run" marks each run that is going.
struct Runs {
  std::map<std::string, int> active;  // run id -> runs under it
  std::set<std::string> cancelled;
};
Guarded<Runs>& runs() {
  static Guarded<Runs> r;
  return r;
}

bool run_cancelled(const std::string& id) {
  return runs().with_locked([&](const Runs& r) { return r.cancelled.contains(id); });
}

// Registers a run for its length; a cancel that came first still counts.
class RunScope {
 public:
  explicit RunScope(std::string id) : id_(std::move(id)) {
    runs().with_locked([&](Runs& r) { r.active[id_]++; });
  }
  ~RunScope() {
    runs().with_locked([&](Runs& r) {
      // Only the last run under an id drops the cancel mark; dropped earlier, it would let the
      // others go on, and kept, it would stop a later run with the same id at once.
      if (--r.active[id_] == 0) {
        r.active.erase(id_);
        r.cancelled.erase(id_);
      }
    });
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  std::string id_;
};

// By the lower-cased path of the source.
std::optional<ExportFormat> own_format(const std::string& lower_path) {
  // A path with another ending, such as .cr3, has no format of its own here, so it cannot be
  // rendered when the original format is asked for.
  if (imaging::is_jpeg(lower_path)) return ExportFormat::Jpeg;
  if (lower_path.ends_with(".png")) return ExportFormat::Png;
  if (lower_path.ends_with(".tif") || lower_path.ends_with(".tiff")) return ExportFormat::Tiff;
  return std::nullopt;
}

const char* format_extension(ExportFormat f) {
  switch (f) {
    case ExportFormat::Png:
      return "png";
    case ExportFormat::Tiff:
      return "tif";
    default:
      return "jpg";
  }
}

// A stem fit for a file name: separators to "-", control characters to a
// space, runs of "-" and "." shortened, spaces, "-" and "." trimmed.
std::string clean_stem(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    // Example: a//b.. shrinks to "a-b." in this loop, and the trim at the end leaves a-b.
    if (c == '/' || c == ':' || c == '\\') c = '-';
    if (u < 0x20 || u == 0x7F) c = ' ';
    if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      c = ' ';
      // This control character is two bytes long; its second byte must not be copied.
      ++i;
    }
    if ((c == '-' || c == '.') && !out.empty() && out.back() == c) continue;
    out.push_back(c);
  }
  // Text made of nothing but spaces, dashes and dots gives an empty stem, and target_name_for
  // falls back on the file's own name.
  const auto first = out.find_first_not_of(" -.");
  if (first == std::string::npos) return "";
  const auto last = out.find_last_not_of(" -.");
  return out.substr(first, last - first + 1);
}

// Puts the asked stem before the old extension: Trip for IMG_1.CR3 gives Trip.CR3. A name with no
// dot or only a final one gives the stem alone.
std::string target_name_for(const std::string& file_name, const std::optional<std::string>& stem) {
  if (!stem || stem->empty()) return file_name;
  const std::string cleaned = clean_stem(*stem);
  if (cleaned.empty()) return file_name;
  const auto dot = file_name.rfind('.');
  if (dot == std::string::npos || dot + 1 == file_name.size()) return cleaned;
  return cleaned + file_name.substr(dot);
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (a.lexically_normal() == b.lexically_normal()) return true;
  // A hard link or a link to the source is the source too.
  struct stat sa {
  }, sb{};
  // Device and inode together name one file; stat follows links, and a path it cannot read counts
  // as a different file.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool exists_nofollow(const fs::path& p) { return !is_free(p); }

// Replaces `target` with the file produced by `make` at a temporary
// sibling, so a failure leaves the old target whole.
template <typename Make>
Status replace_through_temp(const fs::path& target, Make&& make) {
  static std::atomic<std::uint64_t> counter{0};
  const fs::path temp = platform::temp_sibling(target, ::getpid(), counter.fetch_add(1));
  auto placed = make(Placement{target.parent_path(), temp.filename().string(), 0, OnTaken::Refuse});
  if (!placed) return Error(placed.error().message);
  // Placed by the copier (size-checked, synced) under a temporary's name,
  // then put over the target: replacing it is what was asked.
  if (const int err = platform::rename_file(placed->path, target, platform::Replace::Yes); err != 0) {
    ::unlink(placed->path.c_str());
    return Error(os_error_text(err));
  }
  return {};
}

// The owner may write the landed copy, so later metadata writes work.
void clear_write_protection(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    logging::warn(kTransferTarget,
                  "transfer: could not clear write protection on {}: {} — metadata writes to this file will fail",
                  target.string(), os_error_text(errno));
    return;
  }
  if ((st.st_mode & S_IWUSR) != 0) return;
  // The mask drops the file type bits and keeps the permissions: 0444 becomes 0644.
  if (::chmod(target.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) {
    logging::warn(kTransferTarget,
                  "transfer: could not clear write protection on {}: {} — metadata writes to this file will fail",
                  target.string(), os_error_text(errno));
    return;
  }
  logging::info(kTransferTarget, "transfer: cleared write protection on {}", target.string());
}

std::string upper_ext_or_these(const std::string& name) {
  const auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos || dot + 1 == name.size() ? "these" : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

// What decide finds out about one file before anything is written; one may still drop the crop and
// adjustments or change the name.
struct FileDecision {
  std::string target_name;
  std::optional<processing::adjust::CropRecord> crop;
  std::optional<processing::adjust::AdjustRecord> adjust;
  bool watermark_active = false;
  bool needs_render = false;
  // Format to write; none when the original format is asked for and own_format knows none.
  std::optional<ExportFormat> output;
  // The chosen format differs from the source's own: true for a RAW file going to JPEG, false for
  // a JPEG going to JPEG.
  bool conversion = false;
  bool renderable = false;
};

class Transfer {
 public:
  Transfer(db::DbPool& pool, const std::string& dest, const TransferOptions& opt)
      : pool_(pool), dest_(dest), opt_(opt), sessions_(render::metadata_sessions(opt.exiftool, 1)) {}

  void run(const std::vector<std::string>& paths, transfer::TransferOutcome& out) {
    // Asked before the first move, while the old paths still hold; a failed query leaves the set
    // empty. Copies do not read it.
    if (!opt_.copy) sent_ = sent_paths_among(pool_, paths).value_or(std::set<std::string>{});
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // The mark is looked at only between files, so a file in work is finished first.
      if (run_cancelled(opt_.run_id)) {
        out.cancelled = true;
        break;
      }
      std::optional<std::string> stem;
      // The index is in range because transfer_files has compared both lengths.
      if (opt_.target_stems) stem = (*opt_.target_stems)[i];
      one(paths[i], stem, out);
    }
  }

 private:
  FileDecision decide(const fs::path& source, const std::string& file_name, const std::optional<std::string>& stem) {
    FileDecision d;
    d.target_name = target_name_for(file_name, stem);
    const std::string text = source.string();
    if (opt_.apply_crops) {
      if (auto c = edits::load_crop(pool_, text); c && processing::adjust::is_active(*c)) d.crop = c;
    }
    if (opt_.apply_adjustments) {
      if (auto a = edits::load_adjustments(pool_, text); a && processing::adjust::is_active(*a)) d.adjust = a;
    }
    if (opt_.watermark) {
      const auto& w = *opt_.watermark;
      // Without a regular image file, or with an opacity below 1, the watermark is left off and
      // does not force a render.
      d.watermark_active = !text::trim_ascii_space(w.image_path).empty() && w.opacity_pct >= 1 &&
                           transfer::is_regular_file_nofollow(w.image_path);
    }
    // Any one of these means the bytes cannot go as they are. A conversion is kept apart, since a
    // plain change from PNG to JPEG sets none of them.
    d.needs_render = d.crop || d.adjust || opt_.sharpen != render::SharpenLevel::Off || d.watermark_active ||
                     opt_.jpeg_quality != 0 || opt_.max_file_size_kb >= 1 || opt_.max_long_edge >= 1;
    const std::string lower = text::ascii_lower(text);
    // IMG_1.CR3 with the original format gets no output and is therefore not renderable, so a
    // plain copy takes its bytes.
    d.output = opt_.format == ExportFormat::Original ? own_format(lower) : std::optional<ExportFormat>(opt_.format);
    d.conversion = opt_.format != ExportFormat::Original && own_format(lower) != opt_.format;
    const auto kind = imaging::file_kind(text);
    d.renderable = (imaging::is_raster(text) || kind == imaging::FileKind::Raw) && d.output.has_value();
    return d;
  }

  void fail(transfer::TransferOutcome& out, const std::string& source, std::string error) {
    out.failed.push_back({source, std::move(error)});
  }

  // Takes one file from checks to records. The order matters: refusals and skips come first and
  // change nothing, then the bytes land, and only then is target final, so that the sidecar, memo
  // and rows are given the place actually used.
  void one(const std::string& source_text, const std::optional<std::string>& stem, transfer::TransferOutcome& out) {
    const fs::path source(source_text);
    struct stat st {};
    // A link to a folder is refused too. A stat that fails is let through to the later steps.
    if (::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return fail(out, source_text, "is a folder, not a photo");
    if (!source.has_filename()) return fail(out, source_text, "could not extract file name");
    const std::string file_name = source.filename().string();
    auto d = decide(source, file_name, stem);

    if (!opt_.copy && d.conversion) return fail(out, source_text, "format conversion requires Copy mode");
    if (opt_.copy && !d.renderable) {
      // needs_render would be too wide a test here, because it includes saved crops and
      // adjustments. Those are only logged when they cannot be baked in; a size, quality, format,
      // watermark or sharpening that cannot be met fails the file.
      const bool asks = opt_.jpeg_quality != 0 || opt_.max_file_size_kb >= 1 || opt_.max_long_edge >= 1 ||
                        d.conversion || d.watermark_active || opt_.sharpen != render::SharpenLevel::Off;
      if (asks) {
        const std::string ext = upper_ext_or_these(file_name);
        std::string reason;
        if (!d.output) {
          reason = "it cannot be written in its own format — choose JPEG, PNG or TIFF as the export format";
        } else if (d.watermark_active) {
          reason =
              fmt::format("this build cannot render {} files, so there is nothing to composite a watermark onto", ext);
        } else if (opt_.sharpen != render::SharpenLevel::Off) {
          reason = fmt::format("this build cannot render {} files, so there is nothing to sharpen", ext);
        } else {
          reason = fmt::format("this build cannot render {} files", ext);
        }
        return fail(out, source_text, "cannot produce the export you asked for: " + reason);
      }
      if (d.crop || d.adjust) {
        logging::info(kTransferTarget,
                      "transfer: {} copied as-is — its saved crop/adjustments cannot be baked into this file type, "
                      "and they stay with the original",
                      source_text);
      }
      // Nothing is baked in: the file goes as its bytes.
      d.crop.reset();
      d.adjust.reset();
    }
    // IMG_1.CR3 going to JPEG becomes IMG_1.jpg. This comes before the conflict checks, which must
    // see the final name.
    if (d.conversion && d.output) d.target_name = split_name(d.target_name).stem + "." + format_extension(*d.output);
    // Only a copy is rendered; a move takes the bytes even when a crop is saved.
    const bool rendered = opt_.copy && d.renderable && (d.needs_render || d.conversion);

    // Where the file goes.
    fs::path target = dest_ / d.target_name;
    bool renamed = false;
    if (opt_.on_conflict == ConflictPolicy::Skip && exists_nofollow(target)) {
      out.skipped++;
      return;
    }
    // The renderer writes to the path it is given, so its free name is chosen here; bytes get
    // theirs in place_bytes while being placed.
    if (opt_.on_conflict == ConflictPolicy::Rename && rendered) {
      auto free = free_name_in(dest_, d.target_name);
      if (!free) return fail(out, source_text, "no free name for " + d.target_name + " in the destination");
      target = free->path;
      renamed = free->changed;
    }
    // Without this, Overwrite would put a file over itself. It also means that a byte copy into
    // the photo's own folder under its own name is skipped under Rename, not given a suffix.
    if (exists_nofollow(target) && same_file(target, source)) {
      out.skipped++;
      return;
    }

    // Act.
    if (rendered) {
      if (auto st = render_one(source, target, d); !st)
        return fail(out, source_text, "transform failed: " + st.error().full());
    } else {
      auto placed = place_bytes(source, target);
      if (!placed) {
        // Skip policy: a file that appeared at the name meanwhile stays.
        if (placed.error().code == EEXIST && opt_.on_conflict == ConflictPolicy::Skip) {
          out.skipped++;
          return;
        }
        return fail(out, source_text, placed.error().message);
      }
      if (*placed != target) renamed = true;
      target = *placed;
    }
    if (renamed) out.renamed++;
    if (opt_.copy || rendered) clear_write_protection(target);

    carry_sidecar(source, target);
    carry_memo(source, target);
    const auto mode = opt_.copy ? transfer::CarryMode::Copy : transfer::CarryMode::Move;
    // A rendered copy is new pixels: its focus is measured afresh.
    const auto focus = rendered ? transfer::WithFocus::No : transfer::WithFocus::Yes;
    if (auto carried = transfer::carry_photo_rows(pool_, mode, source_text, target.string(), focus); !carried) {
      ++out.carry_failed;
      logging::warn(kTransferTarget, "{}: the rating or focus of {} did not follow it to {}: {}",
                    opt_.copy ? "copy" : "move", source_text, target.string(), carried.error().full());
    }
    if (!opt_.copy) follow_records(pool_, source_text, target.string(), sent_.contains(source_text));
    out.final_paths.push_back(target.string());
    out.succeeded++;
  }

  Status render_one(const fs::path& source, const fs::path& target, const FileDecision& d) {
    render::ExportSettings s;
    s.max_long_edge = opt_.max_long_edge;
    s.dont_enlarge = opt_.dont_enlarge;
    s.jpeg_quality = opt_.jpeg_quality;
    s.max_file_size_kb = opt_.max_file_size_kb;
    s.exiftool = opt_.exiftool;
    s.exiftool_sessions = sessions_;
    s.embed_metadata = opt_.embed_metadata ? render::EmbedMetadata::Yes : render::EmbedMetadata::No;
    s.watermark = d.watermark_active ? opt_.watermark : std::nullopt;
    s.sharpen = opt_.sharpen;
    // renderable guarantees that output is set, so anything but JPEG here is PNG or TIFF.
    if (d.output == ExportFormat::Jpeg) return render::render_to_file(source, target, d.crop, d.adjust, s);
    const auto lossless = d.output == ExportFormat::Png ? render::LosslessFormat::Png : render::LosslessFormat::Tiff;
    return render::render_lossless_to_file(source, target, d.crop, d.adjust, s, lossless);
  }

  // Copies or moves the bytes; answers where the file landed.
  Result<fs::path, transfer::OsFailure> place_bytes(const fs::path& source, const fs::path& target) {
    auto put = [&](Placement where) -> Result<transfer::Placed, transfer::OsFailure> {
      if (opt_.copy) return transfer::copy_new_file(std::move(where), source);
      auto moved = TRY(transfer::move_new_file(std::move(where), source));
      if (moved.source_kept) return *moved.source_kept;
      return moved.placed;
    };
    const std::string name = target.filename().string();
    // If nothing is at the target, Overwrite takes the ordinary way below with Refuse, so a file
    // that appears meanwhile is reported and not replaced.
    if (opt_.on_conflict == ConflictPolicy::Overwrite && exists_nofollow(target)) {
      auto st = replace_through_temp(target, put);
      if (!st) return transfer::OsFailure{0, st.error().message()};
      return target;
    }
    const auto on_taken = opt_.on_conflict == ConflictPolicy::Rename ? OnTaken::NextSuffix : OnTaken::Refuse;
    auto placed = put(Placement{dest_, name, 0, on_taken});
    if (!placed) {
      if (placed.error().message == transfer::kNoFreeName) {
        return transfer::OsFailure{0, "no free name for " + name + " in the destination"};
      }
      return placed.error();
    }
    return placed->path;
  }

  // Takes the XMP sidecar along only from RAW to RAW, so a JPEG rendered from a RAW file gets
  // none. Failures are logged and do not undo the transfer of the photo.
  void carry_sidecar(const fs::path& source, const fs::path& target) {
    if (imaging::file_kind(source.string()) != imaging::FileKind::Raw ||
        imaging::file_kind(target.string()) != imaging::FileKind::Raw) {
      return;
    }
    const auto sidecar = transfer::find_xmp_sidecar(source);
    const auto to = transfer::xmp_sidecar_path(target);
    if (!sidecar || !to || *sidecar == *to) return;
    auto copy = [&](Placement where) { return transfer::copy_new_file(std::move(where), *sidecar); };
    Status st;
    // Under Rename and Skip a sidecar already at the new name stays, and the refusal is logged.
    if (exists_nofollow(*to) && opt_.on_conflict == ConflictPolicy::Overwrite) {
      st = replace_through_temp(*to, copy);
    } else if (auto placed = copy(Placement{to->parent_path(), to->filename().string(), 0, OnTaken::Refuse}); !placed) {
      st = Error(placed.error().message);
    }
    if (!st) {
      logging::warn(kTransferTarget, "transfer: sidecar {} → {} failed: {}", sidecar->string(), to->string(),
                    st.error().message());
      return;
    }
    // Copied first and removed second, so a failed copy leaves the source's sidecar in place. It
    // also stays while another RAW file of the frame still needs it.
    if (!opt_.copy && !raw_partner_stays(source, {})) {
      if (::unlink(sidecar->c_str()) != 0) {
        logging::warn(kTransferTarget, "transfer: source sidecar {} left behind after move: {}", sidecar->string(),
                      os_error_text(errno));
      }
    }
  }

  // Copies the memo when the photo is copied or when other files of its frame stay behind, and
  // moves it otherwise. Its records follow only the move, as a copy leaves the original memo where
  // they point.
  void carry_memo(const fs::path& source, const fs::path& target) {
    const auto memo = transfer::find_voice_memo(source);
    if (!memo) return;
    fs::path to = target;
    // Trip.CR3 gives Trip.WAV; the memo takes the stem the photo landed with, suffix included.
    to.replace_extension("WAV");
    const Placement where{to.parent_path(), to.filename().string(), 0, OnTaken::Refuse};
    auto warn = [&](const std::string& why) {
      logging::warn(kTransferTarget, "transfer: voice memo {} did not carry: {}", memo->string(), why);
    };
    // In a move the photo has already left when this is asked, so partners are files still there.
    const bool partner_stays = !opt_.copy && !transfer::capture_partners(source).empty();
    if (opt_.copy || partner_stays) {
      // A partner left behind keeps its memo; only a photo of a frame gets a copy.
      if (partner_stays && !is_memo_photo_kind(source.string())) return;
      if (auto placed = transfer::copy_new_file(where, *memo); !placed) return warn(placed.error().message);
      if (partner_stays) clear_write_protection(to);
      return;
    }
    auto moved = transfer::move_new_file(where, *memo);
    if (!moved) return warn(moved.error().message);
    if (moved->source_kept) return warn(moved->source_kept->message);
    follow_records(pool_, memo->string(), moved->placed.path.string(), false);
  }

  db::DbPool& pool_;
  fs::path dest_;
  // Held by reference: the options must outlive the object, which transfer_files ensures by using
  // it up within its own call.
  const TransferOptions& opt_;
  std::set<std::string> sent_;
  // The rendered copies share one lasting ExifTool, ended with the run.
  std::shared_ptr<render::ExifToolSessions> sessions_;
};

}  // namespace

// Matches exact lower-case words; other text, even Rename with a capital, gives none.
std::optional<ConflictPolicy> parse_conflict_policy(std::string_view text) {
  if (text == "rename") return ConflictPolicy::Rename;
  if (text == "skip") return ConflictPolicy::Skip;
  if (text == "overwrite") return ConflictPolicy::Overwrite;
  return std::nullopt;
}

std::optional<ExportFormat> parse_export_format(std::string_view text) {
  if (text == "source" || text == "original") return ExportFormat::Original;
  if (text == "jpg" || text == "jpeg") return ExportFormat::Jpeg;
  if (text == "png") return ExportFormat::Png;
  if (text == "tif" || text == "tiff") return ExportFormat::Tiff;
  return std::nullopt;
}

// A given id is marked even when no run has it yet, and a run that starts under it later stops
// before its first file. Without an id only the runs active at this moment are marked, and later
// ones are not affected.
void cancel_transfer(const std::optional<std::string>& run_id) {
  runs().with_locked([&](Runs& r) {
    if (run_id) {
      r.cancelled.insert(*run_id);
      return;
    }
    for (const auto& [id, count] : r.active) r.cancelled.insert(id);
  });
}

// Answers an error only when the stems do not match the files or the destination cannot be
// prepared; a failed file is reported inside the outcome.
Result<transfer::TransferOutcome> transfer_files(db::DbPool& pool, const std::vector<std::string>& paths,
                                                 const std::string& dest, const TransferOptions& options) {
  if (options.target_stems && options.target_stems->size() != paths.size()) {
    return Error(
        fmt::format("target_stems ({}) must match the files ({})", options.target_stems->size(), paths.size()));
  }
  TRY(transfer::ensure_destination(dest));
  RunScope scope(options.run_id);
  transfer::TransferOutcome out;
  out.total = paths.size();
  out.destination_folder = dest;
  Transfer(pool, dest, options).run(paths, out);
  return out;
}

}  // namespace tvl::features::fileops
