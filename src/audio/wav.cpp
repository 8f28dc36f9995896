/*
 * Reads a WAV file into mono float samples at kTargetRate. read_mono_16k walks the chunks up to
 * the sample data, decodes it in batches while averaging the channels of each frame, and passes
 * the result to resample_to_16k. One Reader goes through all the parsing functions and carries the
 * file position, so fields must be read in file order. Failures return as errors that mostly carry
 * the stage they happened in.
 */
#include "audio/wav.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>

#include "base/os_error.h"

namespace tvl::audio::wav {
namespace {

constexpr const char* kShortRead = "Failed to read enough bytes.";

enum class SampleFormat { Int, Float };

struct Format {
  SampleFormat format = SampleFormat::Int;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  // Size of the stored sample container, which sets the byte stride when decoding.
  std::uint16_t bits = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads through the stdio buffer, counting what is left of the file so a
// declared length can be checked before it is trusted.
class Reader {
 public:
  Reader(std::FILE* f, std::uint64_t size) : f_(f), left_(size) {}

  // After a failure the file position and left_ may disagree, so callers give up on the file at
  // the first error.
  Status read(void* out, std::size_t n) {
    if (n > left_ || std::fread(out, 1, n, f_) != n) return Error(kShortRead);
    left_ -= n;
    return {};
  }
  Status skip(std::uint64_t n) {
    // Seeking past the end of a file succeeds, so this test is what reports a truncated chunk.
    if (n > left_) return Error(kShortRead);
    if (n > 0 && fseeko(f_, static_cast<off_t>(n), SEEK_CUR) != 0) return Error(os_error_text(errno));
    left_ -= n;
    return {};
  }
  // Built byte by byte, so the result is little-endian whatever the host's byte order.
  Result<std::uint16_t> u16() {
    unsigned char b[2];
    TRY(read(b, 2));
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  Result<std::uint32_t> u32() {
    unsigned char b[4];
    TRY(read(b, 4));
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }
  std::uint64_t left() const { return left_; }

 private:
  std::FILE* f_;
  std::uint64_t left_;
};

// Expects the reader just behind the chunk's length field and leaves it at the next chunk.
// consumed counts the bytes taken so far, so that the rest can be skipped at the end.
Result<Format> read_fmt(Reader& r, std::uint32_t len) {
  if (len < 16) return Error("invalid fmt chunk size");
  const std::uint16_t tag = TRY(r.u16());
  Format f;
  f.channels = TRY(r.u16());
  f.rate = TRY(r.u32());
  const std::uint32_t byte_rate = TRY(r.u32());
  const std::uint16_t block_align = TRY(r.u16());
  f.bits = TRY(r.u16());
  (void)byte_rate;
  std::uint32_t consumed = 16;
  if (tag == 1 || tag == 3) {
    // 17 bytes leave room for only half of the two-byte extension size.
    if (len == 17) return Error("unexpected fmt chunk size");
    if (len >= 18) {
      const std::uint16_t cb = TRY(r.u16());
      consumed = 18;
      // The extension size must match the bytes that remain or be zero: a length of 20 with size 0
      // passes, and its two extra bytes are skipped below.
      if (cb != len - 18u && cb != 0) return Error("unexpected WAVEFORMATEX size");
    }
    f.format = tag == 1 ? SampleFormat::Int : SampleFormat::Float;
  } else if (tag == 0xFFFE) {
    if (len != 40) return Error("unexpected fmt chunk size");
    const std::uint16_t cb = TRY(r.u16());
    if (cb != 22) return Error("unexpected WAVEFORMATEXTENSIBLE size");
    // Only checked against the container size. 24 valid bits in a 32-bit container decode as
    // 32-bit samples, which keeps the scale because valid bits sit at the top.
    const std::uint16_t valid_bits = TRY(r.u16());
    TRY(r.u32());  // channel mask
    unsigned char guid[16];
    TRY(r.read(guid, 16));
    consumed = 40;
    // The first two bytes of the GUID carry the format code; the remaining fourteen are not
    // compared.
    const std::uint16_t sub = static_cast<std::uint16_t>(guid[0] | (guid[1] << 8));
    if (sub == 1) {
      f.format = SampleFormat::Int;
    } else if (sub == 3) {
      f.format = SampleFormat::Float;
    } else {
      return Error("the wave format of the file is not supported");
    }
    if (valid_bits > f.bits) return Error("sample bits exceeds size of sample");
  } else {
    return Error("the wave format of the file is not supported");
  }
  if (f.channels == 0) return Error("file contains zero channels");
  if (f.bits == 0) return Error("bits per sample is 0");
  if (f.bits % 8 != 0) return Error("bits per sample is not a multiple of 8");
  if (tag == 3 && f.bits != 32) return Error("bits per sample is not 32");
  // Decoding steps through frames without gaps, so the declared frame size must equal channels
  // times sample bytes, such as 4 for 16-bit stereo.
  if (static_cast<std::uint32_t>(block_align) != static_cast<std::uint32_t>(f.channels) * (f.bits / 8)) {
    return Error("inconsistent fmt chunk");
  }
  // Whatever follows the known fields, and the pad byte of an odd chunk.
  TRY(r.skip(len - consumed + (len & 1u)));
  return f;
}

struct Header {
  Format format;
  // Bytes as declared in the file; read_mono_16k compares it with what is left before allocating.
  std::uint32_t data_len = 0;
};

// On success the reader stands on the first byte of sample data.
Result<Header> read_header(Reader& r) {
  char tag[4];
  if (!r.read(tag, 4) || std::memcmp(tag, "RIFF", 4) != 0) return Error("no RIFF tag found");
  // The declared RIFF size is ignored; the limits come from the real file size.
  TRY(r.u32());
  if (!r.read(tag, 4) || std::memcmp(tag, "WAVE", 4) != 0) return Error("no WAVE tag found");
  std::optional<Format> format;
  // Each pass consumes at least the 8 header bytes, so a file without a data chunk ends in a
  // short-read error. A second fmt chunk ahead of the data replaces the first.
  for (;;) {
    char id[4];
    TRY(r.read(id, 4));
    const std::uint32_t len = TRY(r.u32());
    if (std::memcmp(id, "fmt ", 4) == 0) {
      format = TRY(read_fmt(r, len));
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (!format) return Error("missing fmt chunk");
      if (len % (format->bits / 8) != 0) return Error("data chunk length is not a multiple of sample size");
      return Header{*format, len};
    } else {
      // Chunks are padded to even length, so 5 declared bytes skip 6. The 64-bit sum keeps a
      // length of 0xFFFFFFFF from wrapping to 0.
      TRY(r.skip(static_cast<std::uint64_t>(len) + (len & 1u)));
    }
  }
}

// Reads bits / 8 bytes at p and relies on the caller to admit only the widths handled here.
// Integers scale to -1 up to just under 1.
float decode_one(const unsigned char* p, std::uint16_t bits, SampleFormat format) {
  if (format == SampleFormat::Float) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
  switch (bits) {
    case 8:
      // 8-bit samples are unsigned with silence at 128: 0 gives -1.0 and 255 gives 0.9921875.
      return static_cast<float>(static_cast<int>(p[0]) - 128) * 0.0078125f;
    case 16:
      return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) * (1.0f / 32768.0f);
    case 24: {
      std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      // Extends the sign by hand: bytes FF FF FF read as 0xFFFFFF and become -1.
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    default: {
      const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                              (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
      return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f);
    }
  }
}

std::string reading_context(const Format& f) {
  if (f.format == SampleFormat::Float) return "reading f32 samples";
  return fmt::format("reading {}-bit samples", f.bits);
}

// Shared by the reported duration and the resampler so that both round down alike. The negated
// comparison also catches NaN, which zero samples at rate zero would give.
std::uint64_t output_length(std::uint64_t n, std::uint32_t rate) {
  if (rate == kTargetRate) return n;
  const double ratio = static_cast<double>(rate) / kTargetRate;
  const double len = std::floor(static_cast<double>(n) / ratio);
  if (!(len > 0)) return 0;
  if (len >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(len);
}

}  // namespace

// Windowed-sinc interpolation: each output is a weighted mean of up to 33 source samples around
// its position. At 48000 Hz, with kTargetRate at 16000, output 10 sits on source sample 30 and
// draws on samples 14 to 46.
std::vector<float> resample_to_16k(std::span<const float> x, std::uint32_t rate, std::size_t max_out) {
  if (rate == kTargetRate) {
    return {x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), max_out))};
  }
  const double ratio = static_cast<double>(rate) / kTargetRate;
  // When the rate goes down, the sinc is stretched to filter out frequencies the target rate
  // cannot hold; when it goes up, the cutoff stays at 1.
  const double cutoff = std::min(static_cast<double>(kTargetRate) / rate, 1.0);
  const auto n = static_cast<std::int64_t>(x.size());
  const std::size_t out_len = static_cast<std::size_t>(std::min<std::uint64_t>(output_length(x.size(), rate), max_out));
  std::vector<float> out(out_len);
  constexpr double pi = std::numbers::pi;
  for (std::size_t i = 0; i < out_len; ++i) {
    const double p = static_cast<double>(i) * ratio;
    const auto centre = static_cast<std::int64_t>(std::floor(p));
    double acc = 0.0;
    double wsum = 0.0;
    // Near either end of the input the taps are cut off; dividing by the sum of the weights used
    // keeps the level constant there.
    for (std::int64_t j = std::max<std::int64_t>(centre - 16, 0); j <= centre + 16 && j < n; ++j) {
      const double t = p - static_cast<double>(j);
      // A fractional position puts the first tap more than 16 away, where the cosine would rise
      // again, so the weight is forced to zero.
      const double w = std::abs(t / 16.0) >= 1.0 ? 0.0 : (std::cos(pi * t / 16.0) + 1.0) / 2.0;
      const double tc = t * cutoff;
      // The limit of sin(x)/x at zero, which would otherwise be 0/0.
      const double s = std::abs(tc) < 1e-9 ? 1.0 : std::sin(pi * tc) / (pi * tc);
      const double g = w * s * cutoff;
      acc += static_cast<double>(x[static_cast<std::size_t>(j)]) * g;
      wsum += g;
    }
    out[i] = std::abs(wsum) > 1e-9 ? static_cast<float>(acc / wsum) : 0.0f;
  }
  return out;
}

Result<WavAudio> read_mono_16k(const std::string& path) {
  const std::string opening = "opening " + path;
  File file(std::fopen(path.c_str(), "rbe"));
  if (!file) return Error(os_error_text(errno)).context(opening);
  struct stat st {};
  if (fstat(fileno(file.get()), &st) != 0) return Error(os_error_text(errno)).context(opening);
  // st_size bounds every later read, and it is a byte length only for a regular file.
  if (!S_ISREG(st.st_mode)) return Error("not a regular file").context(opening);
  // Must come before the first read on the stream.
  std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  Reader reader(file.get(), static_cast<std::uint64_t>(st.st_size));
  auto header = read_header(reader);
  if (!header) return std::move(header).error().context(opening);
  const Format& f = header->format;
  // Has to precede output_length and the resampler, which both divide by a ratio made from the
  // rate.
  if (f.rate == 0) return Error("unsupported WAV: sample rate 0");
  // read_fmt lets other multiples of 8 through, such as 64-bit extensible float, but decode_one
  // has no case for them.
  const bool known =
      f.format == SampleFormat::Float ? f.bits == 32 : (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
  if (!known) {
    return Error(fmt::format("unsupported WAV: {}-bit {}", f.bits, f.format == SampleFormat::Int ? "Int" : "Float"));
  }
  // A length beyond the end of the file would otherwise be allocated first.
  if (header->data_len > reader.left()) return Error(kShortRead).context(reading_context(f));

  const std::size_t bytes_per_sample = f.bits / 8;
  const std::uint64_t total_samples = header->data_len / bytes_per_sample;
  // Drops a trailing partial frame: 7 stereo samples make 3 frames.
  const std::uint64_t total_frames = total_samples / f.channels;
  WavAudio audio;
  audio.sample_rate = f.rate;
  audio.channels = f.channels;
  // Describes the whole file even when the samples are capped: 48000 frames at 48 kHz make 16000
  // outputs and 1000 ms, with kTargetRate at 16000.
  audio.duration_ms = output_length(total_frames, f.rate) * 1000 / kTargetRate;
  // Only the frames behind the first kMaxOutputSamples outputs are read,
  // with the 16 source frames the last output's taps reach beyond.
  const std::uint64_t wanted_frames =
      static_cast<std::uint64_t>(std::ceil(static_cast<double>(kMaxOutputSamples) * f.rate / kTargetRate)) + 17;
  const std::uint64_t frames = std::min(total_frames, wanted_frames);

  std::vector<float> mono(static_cast<std::size_t>(frames));
  // One buffer of 4096 frames serves every batch, so the raw bytes are never held in full.
  std::vector<unsigned char> block(static_cast<std::size_t>(f.channels) * bytes_per_sample * 4096);
  const float divisor = static_cast<float>(f.channels);
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t batch = std::min<std::uint64_t>(frames - done, 4096);
    const std::size_t frame_bytes = static_cast<std::size_t>(f.channels) * bytes_per_sample;
    auto read = reader.read(block.data(), static_cast<std::size_t>(batch) * frame_bytes);
    if (!read) return std::move(read).error().context(reading_context(f));
    for (std::uint64_t k = 0; k < batch; ++k) {
      const unsigned char* p = block.data() + k * frame_bytes;
      float sum = 0.0f;
      // The channels are averaged rather than summed, so full-scale integer input stays within -1
      // to 1.
      for (std::uint16_t c = 0; c < f.channels; ++c) sum += decode_one(p + c * bytes_per_sample, f.bits, f.format);
      mono[static_cast<std::size_t>(done + k)] = sum / divisor;
    }
    done += batch;
  }
  // The cap is applied again here, because the 17 extra source frames could otherwise yield
  // outputs beyond it.
  audio.samples = resample_to_16k(mono, f.rate, kMaxOutputSamples);
  return audio;
}

}  // namespace tvl::audio::wav
