/*
 * Builds test images out of parts and takes results apart again. One cjpeg run supplies a cached
 * base image; other helpers cut its APP0 off or out and splice hand-made segments in behind SOI.
 * On the reading side, a single segment walk feeds the layout, packet and Photoshop lookups, which
 * expect well-formed segments. External programs go through one fork-and-exec runner that turns
 * failure into an empty optional, and the files they read live in a temporary folder that must
 * outlast the call.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tvl_core::testing {
namespace {

// The byte order is a parameter because JPEG lengths are big-endian while a TIFF block may use
// either order. 0x8769 becomes 87 69 in big-endian and 69 87 in little-endian.
void put16(Bytes& b, std::uint16_t v, bool be) {
  if (be) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  } else {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}
void put32(Bytes& b, std::uint32_t v, bool be) {
  for (int k = 0; k < 4; ++k) {
    int shift = be ? 24 - 8 * k : 8 * k;
    b.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}
// Overwrites four bytes that are already there, for offsets known just after later data has been
// laid out. The caller must have reserved them with put32.
void set32(Bytes& b, std::size_t at, std::uint32_t v, bool be) {
  for (int k = 0; k < 4; ++k) {
    int shift = be ? 24 - 8 * k : 8 * k;
    b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> shift);
  }
}

Bytes make_plain_jpeg() {
  TempDir dir;
  // A 32x24 noisy image so the scan data is not trivially small.
  std::string ppm = "P6\n32 24\n255\n";
  // A fixed seed makes the noise, and so the input to cjpeg, the same on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 32 * 24 * 3; ++i) ppm.push_back(static_cast<char>(rng() & 0xFF));
  auto in = dir.write("in.ppm", to_bytes(ppm));
  auto out = run({"cjpeg", "-quality", "85", in.string()});
  // A missing program and a failing one both arrive here as an empty optional. Throwing stops the
  // test from going on with an unusable image.
  if (!out || out->size() < 20) throw std::runtime_error("cjpeg failed");
  return to_bytes(*out);
}

}  // namespace

const Bytes& plain_jpeg() {
  // A function-local static runs cjpeg once per process, on first use. If that throws, nothing is
  // cached and the next call tries again.
  static const Bytes kJpeg = make_plain_jpeg();
  return kJpeg;
}

Bytes bare_jpeg() {
  const Bytes& p = plain_jpeg();
  // Bytes 0 and 1 are SOI, 2 and 3 the APP0 marker, 4 and 5 its length. The length counts itself
  // but not the marker, so the segment ends at 4 + length: a length of 16 puts the next marker at
  // byte 20. This relies on cjpeg writing APP0 first.
  std::size_t app0_len = (std::size_t{p[4]} << 8) | p[5];
  Bytes out(p.begin(), p.begin() + 2);
  out.insert(out.end(), p.begin() + 4 + static_cast<std::ptrdiff_t>(app0_len), p.end());
  return out;
}

// The stored length is the payload plus its own two bytes and must fit 16 bits, so a payload may
// hold up to 65533 bytes.
Bytes segment(std::uint8_t marker, const Bytes& payload) {
  Bytes out{0xFF, marker};
  put16(out, static_cast<std::uint16_t>(payload.size() + 2), true);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
Bytes segment(std::uint8_t marker, std::string_view payload) { return segment(marker, to_bytes(payload)); }

Bytes xmp_segment(std::string_view packet) {
  return segment(0xE1, std::string(stamp::kXmpIdentifier) + std::string(packet));
}

Bytes app13_segment(const Bytes& payload) { return segment(0xED, payload); }

// Segments are copied in as given, without looking at their headers. Tests use this to plant
// broken lengths and markers.
Bytes jpeg_with(const std::vector<Bytes>& segments) {
  Bytes bare = bare_jpeg();
  Bytes out(bare.begin(), bare.begin() + 2);
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), bare.begin() + 2, bare.end());
  return out;
}

// Lays the block out front to back: an 8-byte header, IFD0, the Exif IFD, then the string values.
// Offsets count from the first byte of the block, so they equal positions in the buffer. Those not
// yet known are written as 0 and filled in later.
Bytes tiff_block(bool be, const std::vector<ExifTag>& tags, const std::vector<std::uint16_t>& ifd0_extra) {
  Bytes b;
  b.push_back(be ? 'M' : 'I');
  b.push_back(be ? 'M' : 'I');
  put16(b, 42, be);
  put32(b, 8, be);
  // IFD0: the Exif pointer plus extra tags (LONG 0).
  std::uint16_t n0 = static_cast<std::uint16_t>(1 + ifd0_extra.size());
  put16(b, n0, be);
  // An IFD entry is a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value. The value
  // therefore starts 8 bytes in, at 18 for this first entry.
  std::size_t ptr_value = b.size() + 8;
  put16(b, 0x8769, be);
  put16(b, 4, be);
  put32(b, 1, be);
  put32(b, 0, be);
  for (std::uint16_t t : ifd0_extra) {
    put16(b, t, be);
    put16(b, 4, be);
    put32(b, 1, be);
    put32(b, 0, be);
  }
  put32(b, 0, be);  // no IFD1
  std::size_t exif_ifd = b.size();
  // Without extra tags the Exif IFD starts at 26: 8 of header, 2 of entry count, 12 of entry and 4
  // for the next-IFD link.
  set32(b, ptr_value, static_cast<std::uint32_t>(exif_ifd), be);
  put16(b, static_cast<std::uint16_t>(tags.size()), be);
  std::vector<std::size_t> value_fields;
  for (const ExifTag& t : tags) {
    put16(b, t.tag, be);
    put16(b, t.type, be);
    // The count includes the trailing NUL that is appended with the value further down.
    put32(b, static_cast<std::uint32_t>(t.value.size() + 1), be);
    value_fields.push_back(b.size());
    put32(b, 0, be);
  }
  put32(b, 0, be);
  for (std::size_t k = 0; k < tags.size(); ++k) {
    // The end of the buffer is where this value is about to go, so the offset must be set before
    // the insert. With one tag and no extras that is 26 + 2 + 12 + 4 = 44.
    set32(b, value_fields[k], static_cast<std::uint32_t>(b.size()), be);
    b.insert(b.end(), tags[k].value.begin(), tags[k].value.end());
    b.push_back(0);
  }
  return b;
}

Bytes exif_segment(const Bytes& tiff) {
  // The explicit size of 6 keeps the two NULs, which a view built from the bare literal would
  // drop.
  Bytes payload = to_bytes(std::string_view("Exif\0\0", 6));
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return segment(0xE1, payload);
}

Bytes psir(const std::vector<iim::ImageResource>& resources) { return iim::encode_resources(resources); }
Bytes records(const std::vector<iim::IimRecord>& recs) { return iim::encode_records(recs); }
iim::IimRecord rec(std::uint8_t record, std::uint8_t dataset, std::string_view data) {
  return {record, dataset, to_bytes(data)};
}

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A rewrite replaces the file outright. In-place patches overwrite bytes of a copy and cannot
// change its size. Any other outcome returns the original unchanged.
Bytes apply(const Bytes& original, const merge::MergeOutcome& outcome) {
  if (auto* r = std::get_if<merge::MergeOutcome::Rewrite>(&outcome.value)) return r->bytes;
  Bytes out = original;
  if (auto* p = std::get_if<merge::MergeOutcome::InPlace>(&outcome.value)) {
    for (const merge::Patch& patch : p->patches) {
      if (patch.offset + patch.bytes.size() > out.size()) throw std::runtime_error("patch out of range");
      std::copy(patch.bytes.begin(), patch.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    }
  }
  return out;
}

// The child writes to a pipe that the parent drains until end of file or the deadline. Draining
// comes before waitpid, since a child with more output than the pipe holds would block and never
// exit.
std::optional<std::string> run(const std::vector<std::string>& argv, int timeout_seconds) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    dup2(fds[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached just when execvp fails. _exit skips the exit handlers and buffered output inherited
    // from the parent, and the non-zero status makes the parent answer none.
    _exit(127);
  }
  // The parent must drop its own write end, or read would not report end of file after the child
  // exits.
  close(fds[1]);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool timed_out = false;
  char buf[65536];
  while (true) {
    // Recomputed on each pass, so a child that keeps trickling output cannot stretch the total
    // time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left.count()));
    // A poll that times out or is interrupted goes back to the deadline check at the top of the
    // loop.
    if (r <= 0) continue;
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  // The kill must come before waitpid, which would otherwise wait for the overdue child to finish
  // by itself. The wait is needed in both cases to reap it.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tvl-core-XXXXXX").string();
  // mkdtemp replaces the X characters in the buffer itself, so the string has to be writable and
  // holds the real name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which matters inside a destructor.
  std::filesystem::remove_all(path_, ec);
}
// The stream closes on return, so the data has been flushed by the time the caller hands the path
// to another program.
std::filesystem::path TempDir::write(const std::string& name, const Bytes& bytes) const {
  auto p = path_ / name;
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::vector<std::pair<std::string, std::string>> exiftool_tags(const std::filesystem::path& file) {
  auto out = run({"exiftool", "-G1", "-a", "-s", "-S", "-XMP:all", "-IPTC:all", "-CurrentIPTCDigest", "-IPTCDigest",
                  "-charset", "iptc=UTF8", file.string()});
  std::vector<std::pair<std::string, std::string>> tags;
  if (!out) return tags;
  std::istringstream in(*out);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first ": ", so a value that contains the same two characters stays whole.
    // Lines without it are dropped, and a failed run looks the same as a file without tags.
    std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    tags.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return tags;
}

// The listing may hold the same tag more than once; the first one wins.
std::optional<std::string> exiftool_value(const std::filesystem::path& file, std::string_view group_tag) {
  for (auto& [k, v] : exiftool_tags(file))
    if (k == group_tag) return v;
  return std::nullopt;
}

std::string exiv2_print(const std::filesystem::path& file) { return run({"exiv2", "-pa", file.string()}).value_or(""); }

std::optional<std::string> decode_ppm(const std::filesystem::path& file) {
  return run({"djpeg", "-ppm", file.string()});
}

}  // namespace tvl_core::testing

namespace tvl_core::testing {
namespace {

// A half-open range: start is the 0xFF byte, end is one past the last payload byte.
struct Seg {
  std::uint8_t marker;
  std::size_t start;
  std::size_t end;
};

// Collects APPn and COM segments from just after SOI. stop receives the first other marker, or
// stays 0 when the bytes run out or a segment boundary is not 0xFF.
std::vector<Seg> segments_of(const Bytes& j, std::uint8_t* stop) {
  std::vector<Seg> out;
  std::size_t i = 2;
  *stop = 0;
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    std::uint8_t m = j[i + 1];
    if (!(m == 0xFE || (m >= 0xE0 && m <= 0xEF))) {
      *stop = m;
      break;
    }
    std::size_t len = (std::size_t{j[i + 2]} << 8) | j[i + 3];
    out.push_back({m, i, i + 2 + len});
    i += 2 + len;
  }
  return out;
}

bool payload_starts(const Bytes& j, const Seg& s, std::string_view id) {
  // The payload begins after 4 bytes of marker and length. Its size is compared first, so a short
  // segment does not match on bytes that belong to the next one.
  return s.end - s.start - 4 >= id.size() &&
         std::equal(id.begin(), id.end(), j.begin() + static_cast<std::ptrdiff_t>(s.start + 4));
}

}  // namespace

// The identifier tests come before the general branch, so an APP1 or APP13 with another payload
// falls through and is named by number: 0xED - 0xE0 gives APP13. A walk that ended without a
// marker adds "?0" at the end.
std::vector<std::string> layout(const Bytes& jpeg) {
  std::uint8_t stop = 0;
  std::vector<std::string> out;
  for (const Seg& s : segments_of(jpeg, &stop)) {
    if (s.marker == 0xE1 && payload_starts(jpeg, s, stamp::kXmpIdentifier)) {
      out.push_back("XMP");
    } else if (s.marker == 0xE1 && payload_starts(jpeg, s, std::string_view("Exif\0\0", 6))) {
      out.push_back("EXIF");
    } else if (s.marker == 0xED && payload_starts(jpeg, s, stamp::kPhotoshopIdentifier)) {
      out.push_back("PS");
    } else if (s.marker == 0xFE) {
      out.push_back("COM");
    } else {
      out.push_back("APP" + std::to_string(s.marker - 0xE0));
    }
  }
  switch (stop) {
    case 0xDB:
      out.push_back("DQT");
      break;
    case 0xC0:
      out.push_back("SOF0");
      break;
    case 0xC4:
      out.push_back("DHT");
      break;
    case 0xDA:
      out.push_back("SOS");
      break;
    default:
      out.push_back("?" + std::to_string(stop));
  }
  return out;
}

// Takes the first XMP segment and skips its 4-byte header and the 29-byte identifier, leaving the
// bare packet text.
std::string packet_of(const Bytes& jpeg) {
  std::uint8_t stop = 0;
  for (const Seg& s : segments_of(jpeg, &stop))
    if (s.marker == 0xE1 && payload_starts(jpeg, s, stamp::kXmpIdentifier))
      return std::string(jpeg.begin() + static_cast<std::ptrdiff_t>(s.start + 4 + 29),
                         jpeg.begin() + static_cast<std::ptrdiff_t>(s.end));
  return {};
}

// Unlike packet_of, this keeps the identifier at the front of the returned bytes, and the tests
// pass them to the resource parser in that form.
std::optional<Bytes> photoshop_of(const Bytes& jpeg) {
  std::uint8_t stop = 0;
  for (const Seg& s : segments_of(jpeg, &stop))
    if (s.marker == 0xED && payload_starts(jpeg, s, stamp::kPhotoshopIdentifier))
      return Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(s.start + 4),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(s.end));
  return std::nullopt;
}

}  // namespace tvl_core::testing

namespace tvl_core::testing {

// The counterpart of bare_jpeg: exactly the bytes it removes, from the marker at 2 up to 4 +
// length.
Bytes jfif_segment() {
  const Bytes& p = plain_jpeg();
  std::size_t len = (std::size_t{p[4]} << 8) | p[5];
  return Bytes(p.begin() + 2, p.begin() + 4 + static_cast<std::ptrdiff_t>(len));
}

// Attributes and inner text go in unescaped and unchecked, so tests can plant malformed content.
// Attributes must bring their own leading space, as they follow rdf:about directly.
std::string simple_packet(std::string_view desc_attrs, std::string_view inner, std::size_t padding) {
  std::string p =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\"";
  p += desc_attrs;
  p += ">";
  p += inner;
  p += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
  p.append(padding, ' ');
  p += "<?xpacket end=\"w\"?>";
  return p;
}

}  // namespace tvl_core::testing

namespace tvl_core::testing {

bool same_pixels(const Bytes& before, const Bytes& after) {
  TempDir dir;
  auto a = decode_ppm(dir.write("a.jpg", before));
  auto b = decode_ppm(dir.write("b.jpg", after));
  // Two failed decodes must not count as equal, hence the checks on both results before the
  // comparison.
  return a && b && !a->empty() && *a == *b;
}

}  // namespace tvl_core::testing
