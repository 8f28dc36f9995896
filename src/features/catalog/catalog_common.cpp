/*
 * Serves the catalog tasks with a one-at-a-time guard, SHA-256 content hashes, path arithmetic
 * against a mount, bounded preview settings, and the rendering, naming and deletion of preview and
 * thumbnail JPEGs. The content hash ties these together: it names both derivative files, and its
 * first two digits pick their folder in the store. render_derivatives first tries to work on a
 * JPEG's own colour planes, and falls back to a full decode when that route yields nothing. The
 * folder must exist before a derivative is written, so derivative_dir_for comes before a render.
 * State shared between threads is limited to the running and cancel flags.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <thread>

#include "base/logging.h"
#include "contract/features/catalog/records.h"
#include "db/settings.h"
#include "exif/embedded_preview.h"
#include "exif/exiftool.h"
#include "features/catalog/catalog.h"
#include "features/catalog/catalog_internal.h"
#include "imaging/decode.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_encode.h"
#include "imaging/jpeg_planes.h"
#include "imaging/orientation.h"
#include "imaging/preview_files.h"
#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace tvl::commands::catalog {

std::atomic<bool> CATALOG_RUNNING{false};
std::atomic<bool> CATALOG_CANCEL{false};

// The exchange tests and sets in one step, so of two guards built at once just one sees false and
// is taken. The other leaves both flags alone.
TaskGuard::TaskGuard() : taken_(!CATALOG_RUNNING.exchange(true)) {
  // Clears a cancel left over from an earlier task. A refused guard must not do this, or it would
  // wipe out a cancel meant for the running task.
  if (taken_) CATALOG_CANCEL.store(false);
}

TaskGuard::~TaskGuard() {
  // A refused guard skips this, since it would otherwise mark the catalog free while the holder
  // still works.
  if (taken_) CATALOG_RUNNING.store(false);
}

void emit_progress(AppHandle& app, std::string_view phase, std::uint64_t done, std::uint64_t total,
                   std::string_view current) {
  const CatalogIngestProgress payload{.phase = std::string(phase),
                                      .done = static_cast<std::int64_t>(done),
                                      .total = static_cast<std::int64_t>(total),
                                      .current = std::string(current)};
  try {
    app.emit(contract::events::kCatalogIngestProgress, to_json(payload));
  } catch (...) {
    // A progress event that cannot be sent never stops a task.
  }
}

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Takes the error number as an argument, so errno is read before any formatting can change it.
// ENOENT ends in "(os error 2)".
std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace

// Feeds the file to SHA-256 in pieces of up to 1 MiB and returns 64 lower-case hex digits. An
// empty file is not an error: it gets the hash of zero bytes.
Result<std::string> content_hash(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(os_text(errno)).context(fmt::format("open {}", path.string()));
  platform::UniqueFd file(fd);
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Error("sha256 unavailable");
  // Left unfilled: zeroing a mebibyte for every file costs more than hashing a small one.
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.get(), kChunk);
    if (n < 0) {
      // A signal may interrupt a read before any byte arrives; nothing was consumed, so the same
      // read is simply repeated.
      if (errno == EINTR) continue;
      return Error(os_text(errno)).context("read");
    }
    if (n == 0) break;
    // A read may return less than a full piece, so just the first n bytes count; the rest of the
    // buffer is unfilled or holds older data.
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string out;
  out.reserve(len * 2);
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: byte 0x3c gives '3' and then 'c'.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::optional<std::int64_t> file_mtime_secs(const std::filesystem::path& path) {
  struct stat st {};
  // A time before 1970 is reported like a failed stat, as no time at all.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

namespace {

// The components of a path text: "/" alone for the root, then each name.
std::vector<std::string_view> components(std::string_view p) {
  // The views point into the text of `p`, which must outlive the result. "/a//b/./c" gives "/",
  // "a", "b", "c": empty names and "." are dropped.
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.emplace_back("/");
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    if (slash > start && p.substr(start, slash - start) != ".") out.push_back(p.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Byte offset in `path` just after the components that match `mount`, or
// nothing when the mount is not a prefix.
std::optional<std::size_t> rest_offset(std::string_view mount, std::string_view path) {
  const auto m = components(mount);
  std::size_t pos = 0;
  // With mount "/Volumes/A" and path "/Volumes/A/x.jpg", pos goes to 1 after the root, 8 after
  // "Volumes", 10 after "A", and 11 once the last slash is skipped. An empty mount has no
  // components and so matches any path.
  for (const auto& want : m) {
    if (want == "/") {
      if (!path.starts_with('/')) return std::nullopt;
      while (pos < path.size() && path[pos] == '/') ++pos;
      continue;
    }
    for (;;) {
      // Skip "." components and separators.
      while (pos < path.size() && path[pos] == '/') ++pos;
      // Matches a "." that is a whole component, so a name such as ".hidden" is kept and compared.
      if (path.substr(pos).starts_with("./") || path.substr(pos) == ".") {
        pos += 1;
        continue;
      }
      break;
    }
    const std::size_t end = std::min(path.find('/', pos), path.size());
    // Whole names are compared, so mount "/Volumes/A" does not match "/Volumes/AB/x". When the
    // path has run out, the empty name differs from `want` and ends the match.
    if (path.substr(pos, end - pos) != want) return std::nullopt;
    pos = end;
  }
  while (pos < path.size() && path[pos] == '/') ++pos;
  return pos;
}

}  // namespace

// Compares text alone and never asks the file system. The mount itself counts as lying under it.
bool lies_under(std::string_view mount, std::string_view path) { return rest_offset(mount, path).has_value(); }

std::string relative_to_mount(std::string_view mount, std::string_view path) {
  auto off = rest_offset(mount, path);
  // A path outside the mount comes back whole, so a caller that must tell the two cases apart asks
  // lies_under first. The mount itself gives an empty text.
  if (!off) return std::string(path);
  return std::string(path.substr(*off));
}

bool path_is_missing(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return false;
  // Other failures, such as a denied permission, do not count as missing. The prune after an
  // ingest forgets files on this answer, so it must mean the path is really gone.
  return errno == ENOENT || errno == ENOTDIR;
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a link to a regular file gives false, as does a path that
  // cannot be read.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::size_t ingest_worker_count() {
  const unsigned n = std::thread::hardware_concurrency();
  // Zero means the number of processors is unknown.
  if (n == 0) return 4;
  // The test keeps the unsigned subtraction from wrapping on one processor. With the clamp below,
  // 1 or 2 processors give 2 workers, 6 give 4, and 16 give 8.
  const std::size_t wanted = n > 2 ? n - 2 : 0;
  return std::clamp<std::size_t>(wanted, 2, 8);
}

std::optional<std::string> exiftool_program() {
  auto p = exif::exiftool::resolve_exiftool_path();
  // The reason for the failure is dropped; callers treat a missing tool as a normal case and go on
  // without it.
  if (!p) return std::nullopt;
  return std::move(p).value();
}

namespace {

// An optional "+" and one or more ASCII digits, nothing else.
template <typename T>
std::optional<T> parse_unsigned(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  // from_chars accepts no plus sign, so it is removed here. A second one fails the digit test
  // below.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits that overflow T end here: "300" is no value for an 8-bit number.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

PreviewSettings preview_settings_from(const std::optional<std::string>& dim,
                                      const std::optional<std::string>& quality) {
  PreviewSettings s;
  // Text that does not parse keeps the default, while a number out of range is pulled to the
  // nearest limit: "500" becomes 1024 and "9000" becomes 4096.
  if (auto d = parse_unsigned<std::uint32_t>(dim)) s.dim = std::clamp<std::uint32_t>(*d, 1024, 4096);
  // Parsing into 8 bits comes before the clamp, so "200" becomes 95 but "300" does not parse and
  // keeps the default.
  if (auto q = parse_unsigned<std::uint8_t>(quality)) s.quality = std::clamp<int>(*q, 60, 95);
  return s;
}

PreviewSettings preview_settings(db::DbPool& pool) {
  auto read = [&pool](const settings::TextKey& key) -> std::optional<std::string> {
    auto v = pool.write([&](db::Connection& c) { return settings::stored_text(c, key); });
    // A failed query counts as a setting that is not stored, so the default applies and the caller
    // sees no error.
    return v ? *v : std::nullopt;
  };
  return preview_settings_from(read(settings::keys::kCatalogPreviewDim), read(settings::keys::kCatalogPreviewQuality));
}

Result<std::filesystem::path> derivative_dir_for(const std::filesystem::path& store, std::string_view hash) {
  const std::filesystem::path dir = store / std::string(hash.substr(0, 2));
  std::error_code ec;
  // An existing folder is no error, so workers whose hashes share the first two digits can all
  // call this.
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return Error(fmt::format("{} (os error {})", ec.message(), ec.value()))
        .context(fmt::format("creating {}", dir.string()));
  return dir;
}

std::filesystem::path preview_file(const std::filesystem::path& store, std::string_view hash) {
  // Builds the path without touching the disk. The ingest composes the same "-p.jpg" and "-t.jpg"
  // names itself, so a change of naming must be made in both places, or deletion would miss the
  // files.
  return store / std::string(hash.substr(0, 2)) / (std::string(hash) + "-p.jpg");
}

std::filesystem::path thumb_file(const std::filesystem::path& store, std::string_view hash) {
  return store / std::string(hash.substr(0, 2)) / (std::string(hash) + "-t.jpg");
}

std::uint64_t delete_derivative_files(const std::filesystem::path& store, const std::vector<std::string>& hashes) {
  std::uint64_t removed = 0;
  for (const auto& h : hashes) {
    // A hash that is not 64 hex digits could name a path outside the store.
    if (!db::catalog::is_content_hash(h)) continue;
    for (const auto& f : {preview_file(store, h), thumb_file(store, h)}) {
      // Counts files, not hashes, so one hash adds up to 2. A file that is absent or cannot be
      // removed is passed over silently, and a repeated hash adds nothing more.
      if (::unlink(f.c_str()) == 0) ++removed;
    }
  }
  return removed;
}

namespace {

std::span<const std::uint8_t> profile_of(const std::optional<std::vector<std::uint8_t>>& icc) {
  // The span borrows the bytes of `icc`, which must stay alive until the encoder is done with
  // them.
  return icc ? std::span<const std::uint8_t>(*icc) : std::span<const std::uint8_t>{};
}

Status write_derivative(Result<std::vector<std::uint8_t>> bytes, const DerivativeRequest& req) {
  // Taking the encoder's whole result lets its failure pass through here before the target is
  // touched.
  if (!bytes) return std::move(bytes).error();
  platform::AtomicWriteOptions options;
  options.durability = req.durability;
  auto written = platform::write_file_atomic(
      req.target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), options);
  if (!written) return std::move(written).error().context(fmt::format("writing {}", req.target.string()));
  return {};
}

struct Upright {
  imaging::DecodedImage image;
  std::optional<std::vector<std::uint8_t>> icc;
  // The upright size of the whole picture, which a reduced decode is smaller than.
  std::pair<std::uint32_t, std::uint32_t> size;
};

// A file decoded directly (no ExifTool) is decoded at the smallest fast DCT
// scale that still covers `wanted`: the derivatives are resampled from it
// anyway, and a 24 MP photo decodes in a quarter of the time at half size.
Result<Upright> decode_upright(const std::filesystem::path& source, const std::optional<std::string>& exiftool,
                               std::uint32_t wanted) {
  Upright u;
  if (exiftool) {
    auto decoded = exif::decode_embedded_preview(source, exiftool);
    if (!decoded) return std::move(decoded).error();
    // Turned before the size is taken, because a quarter turn swaps width and height. The size on
    // this branch is that of the embedded preview; `wanted` plays no part.
    u.image = imaging::apply_orientation(std::move(decoded->image), decoded->orientation);
    u.size = {u.image.width, u.image.height};
  } else {
    auto decoded = imaging::open_oriented_reduced(source, wanted, imaging::JpegScales::Fast);
    if (!decoded) return Error(fmt::format("decode {}: {}", source.string(), decoded.error().message()));
    u.image = std::move(decoded->image);
    // Taken from the decoder's report and not from the pixels: a 6000x4000 photo decoded at half
    // scale holds 3000x2000 but still reports 6000x4000.
    u.size = {decoded->width, decoded->height};
  }
  u.icc = imaging::read_icc_profile(source);
  return u;
}

Status write_jpeg(const imaging::DecodedImage& image, const DerivativeRequest& req,
                  const std::optional<std::vector<std::uint8_t>>& icc) {
  return write_derivative(imaging::encode_jpeg(image, req.quality, profile_of(icc)), req);
}

// A 4:2:0 JPEG that fits the preview is encoded again from its own planes,
// and its thumbnail scaled plane by plane: half the samples of RGB to scale,
// and the colour is not halved a second time. An upright one is encoded as
// it decodes, so its planes are never held whole. Nothing for any other
// file.
std::optional<Result<std::pair<std::uint32_t, std::uint32_t>>> render_from_planes(
    const std::filesystem::path& source, const DerivativeRequest& preview,
    const std::optional<DerivativeRequest>& thumb) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  // The result has three meanings: nothing sends the caller on to the full decode, an error is
  // final, and a size means the files are written. Each return of nothing comes before the first
  // write.
  if (!imaging::is_jpeg(source.string())) return std::nullopt;
  const imaging::Orientation orientation = imaging::exif_orientation(source);
  const auto icc = imaging::read_icc_profile(source);
  // Dereferences `thumb`, so it may run only when a thumbnail was asked for.
  const auto write_thumb = [&](const imaging::YccPlanes& small) -> Status {
    return write_derivative(imaging::encode_ycc_planes(small, thumb->quality, profile_of(icc)), *thumb);
  };
  // EXIF values 2 to 8 call for a mirror or a turn. Value 1, and anything outside the range, is
  // taken as upright.
  if (orientation < 2 || orientation > 8) {
    auto made = imaging::transcode_ycc_planes(source, preview.long_edge, preview.quality, profile_of(icc),
                                              thumb ? thumb->long_edge : 0);
    if (!made) return std::nullopt;
    // TRY returns from the function around it, so the steps sit in a lambda whose errors become a
    // Result. Directly in the outer function they would have to fit its optional return type.
    const auto rendered = [&]() -> Result<Size> {
      auto t = TRY(std::move(*made));
      TRY(write_derivative(std::move(t.jpeg), preview));
      if (t.half) {
        TRY(write_thumb(imaging::downscale_halved_planes(*t.half, thumb->long_edge)));
      } else if (t.whole) {
        const auto small = imaging::downscale_planes_to_fit(*t.whole, thumb->long_edge);
        // No scaled copy means the planes already fit the limit, so they are encoded as they are.
        TRY(write_thumb(small ? *small : *t.whole));
      }
      return Size{t.width, t.height};
    };
    return rendered();
  }
  auto decoded = imaging::decode_ycc_planes(source, preview.long_edge);
  if (!decoded) return std::nullopt;
  auto planes = imaging::orient_planes(std::move(*decoded), orientation);
  if (!planes) return std::nullopt;
  const auto rendered = [&]() -> Result<Size> {
    TRY(write_derivative(imaging::encode_ycc_planes(*planes, preview.quality, profile_of(icc)), preview));
    if (thumb) {
      const auto small = imaging::downscale_planes_to_fit(*planes, thumb->long_edge);
      TRY(write_thumb(small ? *small : *planes));
    }
    // The luma plane has the full resolution in 4:2:0, while the colour planes are halved. Its
    // size is read after the turn.
    return Size{planes->y.width, planes->y.height};
  };
  return rendered();
}

}  // namespace

Result<std::pair<std::uint32_t, std::uint32_t>> render_derivatives(const std::filesystem::path& source,
                                                                   const std::optional<std::string>& exiftool,
                                                                   const std::optional<DerivativeRequest>& preview,
                                                                   const std::optional<DerivativeRequest>& thumb,
                                                                   const std::optional<std::filesystem::path>& alt) {
  // When just the thumbnail is missing, it is made from the existing preview instead of the
  // source. If that is not a plain file, the source is used after all.
  const bool from_alt = !preview && alt && is_plain_file(*alt);
  if (!exiftool && preview) {
    // An error from this route is returned too, without a second attempt through the full decode.
    if (auto done = render_from_planes(source, *preview, thumb)) return std::move(*done);
  }
  // One decode serves both files, so it must cover the larger: edges of 2048 and 400 ask for 2048.
  // With neither requested this is 0, and 512 is used below.
  const std::uint32_t wanted = std::max(preview ? preview->long_edge : 0, thumb ? thumb->long_edge : 0);
  auto up = TRY(from_alt ? decode_upright(*alt, std::nullopt, thumb ? thumb->long_edge : 512)
                         : decode_upright(source, exiftool, wanted != 0 ? wanted : 512));
  const std::pair<std::uint32_t, std::uint32_t> size = up.size;
  // Scaled copies are made only where a picture is larger than its limit.
  std::optional<imaging::DecodedImage> preview_image;
  if (preview) {
    preview_image = imaging::downscale_to_fit(up.image, preview->long_edge);
    TRY(write_jpeg(preview_image ? *preview_image : up.image, *preview, up.icc));
  }
  if (thumb) {
    // The thumbnail is scaled from the smaller preview copy when there is one. This is a
    // reference, so both images must live until the thumbnail is written.
    const imaging::DecodedImage& from = preview_image ? *preview_image : up.image;
    auto small = imaging::downscale_to_fit(from, thumb->long_edge);
    TRY(write_jpeg(small ? *small : from, *thumb, up.icc));
  }
  return size;
}

db::catalog::MetaColumns meta_columns(const exif::read::CatalogMeta& m) {
  using exif::read::list_column_text;
  // Values are matched to the columns by position, so this order must follow the fields of
  // MetaColumns. Two swapped values of the same type would still compile and land in the wrong
  // columns.
  return {list_column_text(m.people),
          list_column_text(m.keywords),
          m.caption,
          m.headline,
          m.title,
          m.city,
          m.state,
          m.location,
          m.creator,
          m.event,
          m.category,
          list_column_text(m.supp_categories),
          list_column_text(m.personality)};
}

}  // namespace tvl::commands::catalog
