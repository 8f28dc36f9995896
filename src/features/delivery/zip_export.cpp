/*
 * Turns a list of source files into ZIP entries and reports an outcome for each one it gets
 * through. A plan decides whether a file is rendered to JPEG or keeps its bytes; files worth
 * deflating are compressed ahead by workers, while a single loop does the writing, so ZipWriter is
 * used from one thread and entries follow the input order. A file's own error is recorded and the
 * loop goes on, but a failed archive ends everything. The central directory must be finished
 * before the temporary is committed under the chosen name.
 */
#include "features/delivery/zip_export.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/logging.h"
#include "base/os_error.h"
#include "base/runtime.h"
#include "base/text.h"
#include "imaging/file_kind.h"
#include "imaging/xmp_sidecar.h"
#include "platform/atomic_file.h"

namespace tvl::features::delivery {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kZipTarget = "tarnsvale_local_lib::zip_export";
constexpr std::size_t kCopyChunk = 65536;
// Files up to this size are deflated whole, side by side with others.
constexpr std::uint64_t kDeflateWhole = 64u << 20;

// A file that cannot be examined gets the default DOS date; a missing timestamp does not fail the
// entry.
DosTime entry_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return dos_time_of(st.st_mtim.tv_sec);
}

// Takes the part after the last dot, so "a.tar.gz" gives "GZ". With no dot, or only a leading one
// as in ".profile", it returns a phrase that fits the error text in write_zip_export and matches
// no entry of kCompressed.
std::string upper_ext(std::string_view name) {
  const auto dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return "THIS FORMAT";
  std::string ext(name.substr(dot + 1));
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes of UTF-8 names can be.
  for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

// With any_position false a leading dot does not count as an extension: ".raw" stays whole, so
// adding ".jpg" gives ".raw.jpg". With true it is cut there too, leaving an empty stem.
std::string stem_before_dot(std::string_view name, bool any_position) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || (!any_position && dot == 0)) return std::string(name);
  return std::string(name.substr(0, dot));
}

// Formats that are compressed already (photos, RAW files, video, archives)
// do not shrink under deflate: they are stored, which costs nothing.
ZipMethod method_for(std::string_view name) {
  if (imaging::file_kind(std::string(name)) == imaging::FileKind::Raw) return ZipMethod::Store;
  std::string ext = upper_ext(name);
  if (imaging::is_jpeg(ext)) return ZipMethod::Store;
  static constexpr std::string_view kCompressed[] = {"HEIC", "HEIF", "AVIF", "PNG", "WEBP", "GIF", "JXL",
                                                     "MOV",  "MP4",  "M4V",  "AVI", "MKV",  "MTS", "ZIP",
                                                     "GZ",   "7Z",   "RAR",  "MP3", "AAC",  "M4A"};
  for (const auto k : kCompressed) {
    if (ext == k) return ZipMethod::Store;
  }
  return ZipMethod::Deflate;
}

// Streams one file through begin_entry, write and end_entry, and returns the number of source
// bytes read, not the compressed size. A read or write error discards the open entry, since
// begin_entry refuses to start another while one is open.
Result<std::uint64_t> copy_file_entry(ZipWriter& zip, const fs::path& source, const std::string& name) {
  const int raw = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return Error(os_error_text(errno)).context(fmt::format("opening {}", source.string()));
  UniqueFd fd(raw);
  struct stat st {};
  // The size is only a hint for choosing the local header's layout; the loop reads to end of file
  // whatever it says.
  const std::uint64_t hint = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  TRY(zip.begin_entry(name, dos_time_of(st.st_mtim.tv_sec), hint, method_for(name)).context("starting zip entry"));
  std::vector<std::uint8_t> buf(kCopyChunk);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because discarding and logging may overwrite it before the error text
      // is made.
      const int err = errno;
      logging::warn_if_failed(kZipTarget, zip.discard_entry(), "dropping the failed entry");
      return Error(os_error_text(err)).context("reading source");
    }
    if (n == 0) break;
    if (auto w = zip.write(std::span(buf.data(), static_cast<std::size_t>(n))); !w) {
      logging::warn_if_failed(kZipTarget, zip.discard_entry(), "dropping the failed entry");
      return std::move(w).error().context("writing zip entry");
    }
    total += static_cast<std::uint64_t>(n);
  }
  TRY(zip.end_entry().context("writing zip entry"));
  return total;
}

// A file small enough to hold whole, read and deflated; nothing for a larger
// one, which is deflated as it streams into the archive.
std::optional<Result<DeflatedEntry>> read_and_deflate(const std::string& source) {
  const int raw = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::nullopt;  // the copy reports it, with its text
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kDeflateWhole)
    return std::nullopt;
  // The buffer is fixed at the size seen by fstat, so bytes appended later are not read. If the
  // file shrinks meanwhile, the loop meets end of file and the resize below trims the unused tail.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
  std::size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result<DeflatedEntry>(Error(os_error_text(errno)).context("reading source"));
    if (n == 0) break;
    at += static_cast<std::size_t>(n);
  }
  data.resize(at);
  return deflate_entry(data);
}

}  // namespace

std::string zip_entry_name(std::string_view file_name) {
  std::string out(file_name);
  // Control codes (a line break above all) would split the name in every
  // listing, and in the scripts that read it.
  for (auto& c : out) {
    // Works byte by byte, yet leaves UTF-8 letters whole: their bytes are 0x80 or more, and the
    // cast keeps them from looking negative and so below 0x20. "a:b.txt" becomes "a_b.txt".
    if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return out;
}

// The number goes before the last extension: with "IMG.jpg" and "IMG_1.jpg" taken, another
// "IMG.jpg" becomes "IMG_2.jpg".
std::string unique_entry_name(const std::set<std::string>& used, const std::string& name) {
  if (!used.contains(name)) return name;
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int n = 1; n <= 9999; ++n) {
    std::string candidate = fmt::format("{}_{}{}", stem, n, ext);
    if (!used.contains(candidate)) return candidate;
  }
  return stem + "_dup" + ext;
}

Result<ZipExportSummary> write_zip_export(const ZipExportOptions& o, const std::vector<std::string>& files,
                                          const CropMap& crops, const AdjustMap& adjustments) {
  if (files.empty()) return Error("no files selected");
  const fs::path parent = o.output.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error(os_error_text(ec)).context(fmt::format("creating output directory {}", parent.string()));
  }
  // The archive takes its name only once it is whole; until then an earlier
  // archive of that name stays as it was.
  // An export killed here before left its temporary; this one sweeps it.
  platform::prepare_user_temp_folder(parent.empty() ? fs::path(".") : parent);
  auto temp = platform::AtomicFile::create(o.output, 0644);
  if (!temp) return std::move(temp).error().context(fmt::format("creating zip {}", o.output.string()));
  // The writer closes its own descriptor when it finishes; the temporary
  // keeps one (and its lock) until it is put in place.
  UniqueFd writer_fd(::fcntl(temp->fd(), F_DUPFD_CLOEXEC, 0));
  if (!writer_fd.valid()) return Error(os_error_text(errno)).context(fmt::format("creating zip {}", o.output.string()));
  auto created = ZipWriter::on(std::move(writer_fd));
  if (!created) return std::move(created).error().context(fmt::format("creating zip {}", o.output.string()));
  ZipWriter zip = std::move(created).value();

  processing::render::RenderSettings render;
  render.max_long_edge = o.max_long_edge;
  render.dont_enlarge = o.dont_enlarge;
  // Zero or less means no choice was made and gives 92; 250 is capped to 100.
  render.jpeg_quality = o.jpeg_quality <= 0 ? 92 : std::min<std::int64_t>(o.jpeg_quality, 100);
  render.max_file_size_kb = o.max_file_size_kb;
  render.sharpen = o.sharpen;
  render.watermark = o.watermark;
  render.exiftool = o.exiftool;
  // One lasting ExifTool for the archive's renders, which run one at a time.
  render.exiftool_sessions = processing::render::metadata_sessions(o.exiftool, 1);
  // A size cap alone counts as resizing, because it too can be met only by rendering.
  const bool resize = o.max_long_edge > 0 || o.max_file_size_kb > 0;

  // A watermark forces rendering only if it could show: a path that is not blank, an opacity above
  // zero and an image file that exists. Otherwise it does not by itself turn plain copies into
  // renders.
  bool marks = false;
  if (o.watermark && !text::trim_ascii_space(o.watermark->image_path).empty() && o.watermark->opacity_pct > 0) {
    std::error_code ec;
    marks = fs::is_regular_file(o.watermark->image_path, ec);
  }
  const bool render_requested = resize || o.sharpen != processing::render::SharpenLevel::Off || marks;
  // What becomes of one file: rendered to JPEG, or archived as it is.
  struct Plan {
    std::optional<processing::adjust::CropRecord> crop;
    std::optional<processing::adjust::AdjustRecord> adjust;
    bool renderable = false, jpeg = false, rendered = false;
  };
  // Called by the workers as well as the writing loop, so it must only read what it captures. Both
  // calls must also reach the same decision, or a file would be deflated for nothing.
  auto plan_for = [&](const std::string& source, const std::string& file_name) {
    Plan p;
    if (auto it = crops.find(source); it != crops.end() && processing::adjust::is_active(it->second))
      p.crop = it->second;
    if (auto it = adjustments.find(source); it != adjustments.end() && processing::adjust::is_active(it->second))
      p.adjust = it->second;
    p.renderable = imaging::is_raster(file_name) || imaging::file_kind(file_name) == imaging::FileKind::Raw;
    p.jpeg = imaging::is_jpeg(file_name);
    // Resize, sharpening or a watermark renders every format that can be rendered. A quality, crop
    // or adjustment alone renders only JPEGs: with quality 80 and nothing else, "a.jpg" is encoded
    // again while "a.png" is archived unchanged.
    if (render_requested) {
      p.rendered = p.renderable;
    } else if (o.jpeg_quality > 0 || p.crop || p.adjust) {
      p.rendered = p.jpeg;
    }
    return p;
  };

  ZipExportSummary summary;
  summary.outcomes.reserve(files.size());
  std::set<std::string> used;
  // Files archived as they are and deflated (not photos, which are stored)
  // are read and deflated side by side, a window at a time, then written in
  // order.
  const std::size_t window = std::max<std::size_t>(std::thread::hardware_concurrency(), 1) * 2;
  std::vector<std::optional<Result<DeflatedEntry>>> deflated;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const std::string& source = files[index];
    if (index % window == 0) {
      // Resets the slots to empty at each window start, so a result from the previous window
      // cannot be taken for a file in this one.
      deflated.assign(std::min(window, files.size() - index), std::nullopt);
      // A file the workers did not reach is read and deflated in its turn below.
      auto ran = parallel_for(Runtime::global(), deflated.size(), {}, [&](std::size_t k) {
        const std::string& file = files[index + k];
        const std::string file_name = fs::path(file).filename().string();
        if (file_name.empty() || plan_for(file, file_name).rendered || method_for(file_name) == ZipMethod::Store)
          return;
        // Each call writes only its own slot and the vector is not resized meanwhile, so no lock
        // is needed.
        deflated[k] = read_and_deflate(file);
      });
      logging::warn_if_failed(kZipTarget, ran, "deflating ahead");
    }
    auto& ready = deflated[index % window];
    ZipOutcome outcome{source, 0, false, std::nullopt};
    // A lambda so that TRY and each early return end only this file; its error becomes the
    // outcome's text and the loop continues.
    auto one = [&]() -> Result<std::pair<std::uint64_t, std::optional<std::string>>> {
      const fs::path path(source);
      const std::string file_name = path.filename().string();
      if (file_name.empty() || !text::is_valid_utf8(file_name)) return Error("could not extract file name");
      const Plan plan = plan_for(source, file_name);
      const auto& crop = plan.crop;
      const auto& adjust = plan.adjust;
      const bool renderable = plan.renderable;
      const bool jpeg = plan.jpeg;
      const bool rendered = plan.rendered;
      if (!rendered && (crop || adjust)) {
        logging::info(kZipTarget,
                      "zip-export: {} archived as-is — its saved crop/adjustments are not baked into this file type",
                      source);
      }
      // Fails the file instead of archiving it unchanged, so an archive requested at a reduced
      // size or with a watermark does not silently hold an original.
      if (render_requested && !renderable) {
        const char* reason = resize ? "for a resized archive" : marks ? "to composite a watermark onto" : "to sharpen";
        return Error(fmt::format("cannot render this file type {} — {} can only be archived at its original size",
                                 reason, upper_ext(file_name)));
      }
      // A rendered file that was not a JPEG changes extension, so "DSC1.NEF" becomes "DSC1.jpg"; a
      // JPEG keeps its own spelling. The name is made unique after this step, since "DSC1.NEF" and
      // "DSC1.jpg" may now collide.
      std::string name = zip_entry_name(rendered && !jpeg ? stem_before_dot(file_name, false) + ".jpg" : file_name);
      name = unique_entry_name(used, name);
      // Reserved before any byte is written, so a file that fails still holds its name. ZipWriter
      // also remembers names of discarded entries and would refuse a second use.
      used.insert(name);
      std::uint64_t bytes = 0;
      if (rendered) {
        const auto jpeg_bytes = TRY(
            processing::render::render_for_send(path, render, crop, adjust, processing::render::KeepOrientation::No));
        TRY(zip.begin_entry(name, entry_time(path), jpeg_bytes.size(), ZipMethod::Store).context("starting zip entry"));
        if (auto w = zip.write(jpeg_bytes); !w) {
          logging::warn_if_failed(kZipTarget, zip.discard_entry(), "dropping the failed entry");
          return std::move(w).error().context("writing zip entry");
        }
        TRY(zip.end_entry().context("writing zip entry"));
        bytes = jpeg_bytes.size();
      } else if (ready && *ready) {
        const DeflatedEntry& entry = **ready;
        TRY(zip.add_deflated(name, entry_time(path), entry.crc, entry.size, entry.bytes).context("writing zip entry"));
        // Counts the size before compression, as the other two branches do, so total_bytes is not
        // the size of the archive.
        bytes = entry.size;
      } else if (ready) {
        return Error(ready->error());
      } else {
        bytes = TRY(copy_file_entry(zip, path, name));
      }
      std::optional<std::string> sidecar_name;
      if (o.embed_metadata && !rendered && imaging::file_kind(source) == imaging::FileKind::Raw) {
        if (auto sidecar = imaging::find_xmp_sidecar(path)) {
          // Built from the entry's final name so the pair stays matched: a second "A.CR2" stored
          // as "A_1.CR2" gets "A_1.xmp". If that name is taken, the sidecar is left out.
          std::string side = stem_before_dot(name, true) + ".xmp";
          if (!used.contains(side)) {
            if (auto copied = copy_file_entry(zip, *sidecar, side); copied) {
              used.insert(side);
            } else {
              // A sidecar that cannot be copied is only logged; the RAW file itself is already in
              // the archive and still counts as a success.
              logging::warn(kZipTarget, "zip-export: sidecar {} failed: {}", sidecar->string(), copied.error().full());
            }
          }
        }
      }
      return std::pair{bytes, sidecar_name};
    };
    auto done = one();
    // A full disk ends the export: an archive missing files is no delivery.
    if (zip.failed()) {
      return Error(fmt::format("writing zip archive {}: {}", o.output.string(), done ? "" : done.error().full()));
    }
    if (done) {
      outcome.ok = true;
      outcome.bytes = done->first;
      ++summary.success_count;
      summary.total_bytes += outcome.bytes;
    } else {
      outcome.error = done.error().full();
      ++summary.failure_count;
    }
    summary.outcomes.push_back(std::move(outcome));
    ready.reset();  // its memory goes as soon as it is written
  }
  if (auto finished = zip.finish(); !finished) {
    return Error(fmt::format("finalizing zip archive {}: {}", o.output.string(), finished.error().full()));
  }
  // The user picked this name in the save dialog, which asked before
  // replacing an earlier archive.
  if (auto placed = temp->commit(platform::Replace::Yes); !placed) {
    return Error(fmt::format("finalizing zip archive {}: {}", o.output.string(), placed.error().message()));
  }
  // Three files written and one failed gives "partial"; "failed" means that none succeeded.
  summary.status = summary.failure_count == 0 ? "success" : summary.success_count > 0 ? "partial" : "failed";
  summary.output_path = text::to_utf8_lossy(o.output.string());
  return summary;
}

}  // namespace tvl::features::delivery
