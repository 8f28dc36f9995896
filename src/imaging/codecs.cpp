/*
 * Picks an image format and hands the encoded bytes to that format's decoder. The two entries that
 * take a path first load the whole file through read_whole_file, capped by file_ceiling, then join
 * decode_detected in ending at decode_as, the one switch over decoders. They differ in what
 * settles the format: the content alone, the content with the extension as fallback, or the
 * extension alone. check_decode_limits is the size test that goes with these decoders. Nothing
 * here keeps state between calls, and failures come back as Error values.
 */
#include "imaging/codecs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imaging/codec_internal.h"
#include "imaging/file_kind.h"
#include "platform/open_file.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::imaging {

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Gif:
      return "GIF";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::Ico:
      return "ICO";
    case ImageFormat::Tga:
      return "TGA";
    case ImageFormat::Pnm:
      return "PNM";
    case ImageFormat::Hdr:
      return "Radiance HDR";
    case ImageFormat::Exr:
      return "OpenEXR";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "image";
}

std::optional<ImageFormat> format_from_extension(std::string_view ext) {
  struct Entry {
    std::string_view ext;
    ImageFormat format;
  };
  // JPEG by the file-kind rule; the other formats by this table.
  if (is_jpeg(ext)) return ImageFormat::Jpeg;
  // Matching is exact, so "PNG" or ".png" finds nothing; callers pass the text through
  // lower_extension first. Several spellings may share a format, as tif and tiff do.
  static constexpr Entry kTable[] = {
      {"png", ImageFormat::Png},   {"gif", ImageFormat::Gif}, {"webp", ImageFormat::WebP}, {"tif", ImageFormat::Tiff},
      {"tiff", ImageFormat::Tiff}, {"bmp", ImageFormat::Bmp}, {"ico", ImageFormat::Ico},   {"tga", ImageFormat::Tga},
      {"pbm", ImageFormat::Pnm},   {"pgm", ImageFormat::Pnm}, {"ppm", ImageFormat::Pnm},   {"pnm", ImageFormat::Pnm},
      {"pam", ImageFormat::Pnm},   {"hdr", ImageFormat::Hdr}, {"exr", ImageFormat::Exr},
  };
  for (const auto& entry : kTable) {
    if (entry.ext == ext) return entry.format;
  }
  return std::nullopt;
}

namespace {

// The length test must come first: it keeps memcmp inside the data, and makes empty or short input
// a plain mismatch.
bool starts_with(ByteView data, std::string_view magic) {
  return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

// The sv suffix matters for signatures that hold NUL bytes. Built from a plain literal, a
// string_view stops at the first NUL: the ICO signature would become empty and match any input,
// and "MM\0*" would shrink to "MM".
std::optional<ImageFormat> sniff_format(ByteView d) {
  using namespace std::string_view_literals;
  if (starts_with(d, "\xFF\xD8\xFF"sv)) return ImageFormat::Jpeg;
  if (starts_with(d, "\x89PNG\r\n\x1A\n"sv)) return ImageFormat::Png;
  if (starts_with(d, "GIF87a"sv) || starts_with(d, "GIF89a"sv)) return ImageFormat::Gif;
  // RIFF is a general container, so the form type at bytes 8 to 11 has to say WEBP; bytes 4 to 7
  // hold a length and are skipped.
  if (d.size() >= 12 && starts_with(d, "RIFF"sv) && std::memcmp(d.data() + 8, "WEBP", 4) == 0) return ImageFormat::WebP;
  if (starts_with(d, "II*\0"sv) || starts_with(d, "MM\0*"sv) || starts_with(d, "II+\0"sv) || starts_with(d, "MM\0+"sv))
    return ImageFormat::Tiff;
  if (starts_with(d, "BM"sv)) return ImageFormat::Bmp;
  if (starts_with(d, "\0\0\1\0"sv)) return ImageFormat::Ico;
  if (starts_with(d, "#?RADIANCE"sv) || starts_with(d, "#?RGBE"sv)) return ImageFormat::Hdr;
  if (starts_with(d, "\x76\x2F\x31\x01"sv)) return ImageFormat::Exr;
  // "P" and a digit alone would match ordinary text, so whitespace must follow: "P6\n" passes,
  // while "P65" and "P8\n" do not.
  if (d.size() >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7' &&
      (d[2] == ' ' || d[2] == '\t' || d[2] == '\n' || d[2] == '\r'))
    return ImageFormat::Pnm;
  return std::nullopt;
}

Status check_decode_limits(std::uint64_t width, std::uint64_t height, int channels, std::size_t bytes_per_sample,
                           const DecodeLimits& limits) {
  if (width == 0 || height == 0) return Error(fmt::format("image has an empty size ({}x{})", width, height));
  // An unset side is not checked. Limits are inclusive, so a side of exactly max_width passes. In
  // the message an unset limit prints as 0.
  if ((limits.max_width && width > *limits.max_width) || (limits.max_height && height > *limits.max_height)) {
    return Error(fmt::format("image of {}x{} is over the decode limit of {}x{} pixels", width, height,
                             limits.max_width.value_or(0), limits.max_height.value_or(0)));
  }
  std::uint64_t bytes = 0;
  // Both products are overflow-checked, because a wrapped result could look small enough to pass.
  // The sides alone do not settle it: 40000x40000 with 3 one-byte channels passes the standard
  // side limits but needs 4,800,000,000 bytes, over the 1,073,741,824 allowed.
  if (__builtin_mul_overflow(width, height, &bytes) ||
      __builtin_mul_overflow(bytes, static_cast<std::uint64_t>(channels) * bytes_per_sample, &bytes) ||
      bytes > limits.max_alloc) {
    return Error(fmt::format("image of {}x{} needs more than the decode memory limit of {} bytes", width, height,
                             limits.max_alloc));
  }
  return {};
}

// Only the JPEG decoder receives the full options; for other formats the jpeg_ fields have no
// effect and just the limits are passed on.
Result<DecodedImage> decode_as(ByteView data, ImageFormat format, const DecodeOptions& options) {
  switch (format) {
    case ImageFormat::Jpeg:
      return codec::decode_jpeg(data, options);
    case ImageFormat::Png:
      return codec::decode_png(data, options.limits);
    case ImageFormat::Gif:
      return codec::decode_gif(data, options.limits);
    case ImageFormat::WebP:
      return codec::decode_webp(data, options.limits);
    case ImageFormat::Tiff:
      return codec::decode_tiff(data, options.limits);
    case ImageFormat::Bmp:
      return codec::decode_bmp(data, options.limits);
    case ImageFormat::Ico:
      return codec::decode_ico(data, options.limits);
    case ImageFormat::Tga:
      return codec::decode_tga(data, options.limits);
    case ImageFormat::Pnm:
      return codec::decode_pnm(data, options.limits);
    case ImageFormat::Hdr:
      return codec::decode_hdr(data, options.limits);
    case ImageFormat::Exr:
      return codec::decode_exr(data, options.limits);
  }
  return Error("unknown image format");
}

Result<DecodedImage> decode_detected(ByteView data, const DecodeOptions& options) {
  const auto format = sniff_format(data);
  if (!format) return Error("the image format could not be determined");
  return decode_as(data, *format, options);
}

Result<PixelBuffer<std::uint8_t>> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto opened = platform::open_regular_file(path);
  if (!opened.ok()) return Error(fmt::format("{}: {}", path.string(), opened.error().message()));
  const platform::UniqueFd fd = std::move(opened).value();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error(fmt::format("{}: {}", path.string(), platform::os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) return Error(fmt::format("{}: not a regular file", path.string()));
  // Checked before the buffer is allocated, so an oversized file costs neither memory nor reading.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return Error(
        fmt::format("{}: file of {} bytes is over the read limit of {} bytes", path.string(), st.st_size, max_bytes));
  }
  PixelBuffer<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  // read may return fewer bytes than asked for, so the loop continues from done until the size
  // taken by fstat is reached. Bytes appended to the file after that are not read. An empty file
  // skips the loop and yields an empty buffer, not an error.
  while (done < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      // A signal interrupted the call before any byte arrived; done is unchanged, so the same read
      // is repeated.
      if (errno == EINTR) continue;
      return Error(fmt::format("{}: {}", path.string(), platform::os_error_text(errno)));
    }
    if (n == 0) break;  // the file shrank while being read
    done += static_cast<std::size_t>(n);
  }
  // Cuts off the tail that was never filled if the file ended early.
  data.resize(done);
  return data;
}

// The allowance is 64 MiB, so the standard limits give 1,073,741,824 + 67,108,864 = 1,140,850,688
// bytes.
std::uint64_t file_ceiling(const DecodeLimits& limits) { return limits.max_alloc + (64u << 20); }

Result<DecodedImage> decode_with_codecs(const std::filesystem::path& path, const DecodeOptions& options) {
  const auto by_ext = format_from_extension(lower_extension(path.string()));
  auto data = TRY(read_whole_file(path, file_ceiling(options.limits)));
  const auto sniffed = sniff_format(data);
  // A PNG named photo.jpg is decoded as PNG. The extension decides only when no signature matches,
  // which is how a TGA file gets its decoder.
  const auto format = sniffed ? sniffed : by_ext;
  if (!format) return Error("the image format could not be determined");
  return decode_as(data, *format, options);
}

Result<DecodedImage> decode_by_extension(const std::filesystem::path& path, std::uint64_t max_bytes) {
  const auto format = format_from_extension(lower_extension(path.filename().string()));
  // Tested before the read, so an unsupported name fails without the file being opened.
  if (!format)
    return Error(fmt::format("{}: the file name's extension names no supported image format", path.string()));
  // max_bytes bounds the pixels directly and the file through file_ceiling, which adds its
  // allowance on top.
  const DecodeLimits limits = DecodeLimits::alloc_only(max_bytes);
  auto data = TRY(read_whole_file(path, file_ceiling(limits)));
  DecodeOptions options;
  options.limits = limits;
  return decode_as(data, *format, options);
}

}  // namespace tvl::imaging
