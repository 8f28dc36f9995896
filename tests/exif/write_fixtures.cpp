/*
 * Builds the inputs of the write tests and reads the results back. Photos come from cjpeg and tags
 * are read by running exiftool, so a check does not depend on the writer being tested. Journal
 * entries are described from a photo on disk, then encoded and left in a folder for a replay to
 * find. Several helpers report failures through GoogleTest, so they belong inside a running test.
 */
#include "write_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "platform/child_spawn.h"

namespace tvl::exif::test {

// A file that cannot be opened gives an empty string, just like an empty file.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The ASSERT at the end leaves only this function, so after a failure the calling test carries on
// without a usable photo.
void make_jpeg(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, bool noise, int quality) {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // The seed depends only on the size, so equal sizes give equal noise: 96 by 64 seeds with 3040.
  std::mt19937 rng(width * 31 + height);
  ppm.reserve(ppm.size() + std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Noise compresses badly and gives a large file; the gradient gives a small one.
      if (noise) {
        for (int c = 0; c < 3; ++c) ppm.push_back(static_cast<char>(rng() & 0xFF));
      } else {
        ppm.push_back(static_cast<char>(x * 255 / std::max(width, 1u)));
        ppm.push_back(static_cast<char>(y * 255 / std::max(height, 1u)));
        ppm.push_back(static_cast<char>((x + y) & 0xFF));
      }
    }
  const auto ppm_path = path.string() + ".ppm";
  write_bytes(ppm_path, ppm);
  platform::ChildCommand c{"/usr/bin/cjpeg",
                           {"-quality", std::to_string(quality), "-outfile", path.string(), ppm_path}};
  auto run = platform::run_child(c);
  // Removed before the check, so that a failed cjpeg run leaves no stray file beside the photo.
  std::filesystem::remove(ppm_path);
  ASSERT_TRUE(run.ok() && run->exit_code == 0) << "cjpeg failed for " << path;
}

// Inserts comment segments directly after the two-byte start marker, which moves the rest of the
// JPEG back by 60004 bytes per comment. The input must hold at least that marker.
std::string with_leading_comments(const std::string& jpeg, int count) {
  std::string out = jpeg.substr(0, 2);
  for (int i = 0; i < count; ++i) {
    const std::size_t len = 60000;
    out += "\xFF\xFE";
    // The big-endian length counts its own two bytes: 60000 + 2 is 0xEA62, within the 16-bit
    // limit.
    out.push_back(static_cast<char>((len + 2) >> 8));
    out.push_back(static_cast<char>((len + 2) & 0xFF));
    out += std::string(len, 'c');
  }
  return out + jpeg.substr(2);
}

Json exiftool_tags(const std::filesystem::path& path, const std::vector<std::string>& tags) {
  // -G1 puts the specific group into the keys, giving names such as XMP-dc:Title that tag_text can
  // look up.
  platform::ChildCommand c{kExifTool, {"-j", "-G1", "-charset", "filename=utf8"}};
  for (const auto& t : tags) c.args.push_back("-" + t);
  c.args.push_back("--");
  c.args.push_back(path.string());
  auto run = platform::run_child(c);
  EXPECT_TRUE(run.ok());
  // A failed run or unreadable output is recorded as a test failure, and the empty object then
  // makes tag_text return "" instead of throwing.
  if (!run.ok()) return Json::object();
  auto j = parse_json(run->out);
  EXPECT_TRUE(j.ok()) << run->out << run->err;
  if (!j.ok() || !j->is_array() || j->empty()) return Json::object();
  return (*j)[0];
}

// Lists are joined with ", " and non-strings appear as JSON text, so ["k1", 3] reads "k1, 3". An
// absent tag cannot be told from an empty one.
std::string tag_text(const Json& tags, const std::string& name) {
  if (!tags.contains(name)) return "";
  const auto& v = tags[name];
  if (v.is_array()) {
    std::string s;
    for (const auto& item : v) {
      if (!s.empty()) s += ", ";
      s += item.is_string() ? item.get<std::string>() : item.dump();
    }
    return s;
  }
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// The title is inserted unescaped, so it must already be valid XML text.
std::string xmp_sidecar(const std::string& title) {
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
         " <rdf:Description rdf:about=''\n"
         "  xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
         "  <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>" +
         title +
         "</rdf:li></rdf:Alt></dc:title>\n"
         " </rdf:Description>\n"
         "</rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end='w'?>\n";
}

// Call this while the photo is still in its old state, since its inode, size and time are recorded
// as the old ones. The mode comes from the caller, not from the file.
journal::Entry patch_entry(const std::filesystem::path& photo, std::uint64_t offset, const std::string& old_text,
                           const std::string& new_text, mode_t mode) {
  struct stat st {};
  EXPECT_EQ(::stat(photo.c_str(), &st), 0) << photo;
  journal::Entry e;
  e.name = photo.filename().string();
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  // A patch in place does not change the file's length, so old_text and new_text should be equally
  // long.
  e.old_size = e.new_size = static_cast<std::uint64_t>(st.st_size);
  e.old_mtime = st.st_mtim;
  e.mode = mode;
  e.ranges.push_back({offset, std::vector<std::uint8_t>(old_text.begin(), old_text.end()),
                      std::vector<std::uint8_t>(new_text.begin(), new_text.end())});
  return e;
}

void leave_owed_journal(const std::filesystem::path& journals, const journal::Journal& journal,
                        const std::string& name) {
  std::filesystem::create_directories(journals);
  const auto bytes = journal::encode(journal);
  write_bytes(journals / name, std::string(bytes.begin(), bytes.end()));
}

// Writes the TVLJOURNAL1 layout by hand, without the journal's folder or the entries' device and
// inode numbers. Field order and widths are the format itself.
std::string legacy_journal_bytes(const std::vector<journal::Entry>& entries) {
  std::string out = "TVLJOURNAL1\n";
  auto number = [&](std::uint64_t v, int size) {
    // Little-endian: 258 in four bytes becomes 02 01 00 00.
    for (int i = 0; i < size; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto blob = [&](const auto& b) {
    number(b.size(), 8);
    out.append(b.begin(), b.end());
  };
  number(entries.size(), 4);
  for (const auto& e : entries) {
    blob(e.name);
    number(e.old_size, 8);
    number(e.new_size, 8);
    number(static_cast<std::uint64_t>(e.old_mtime.tv_sec), 8);
    number(static_cast<std::uint64_t>(e.old_mtime.tv_nsec), 8);
    number(e.mode, 4);
    number(e.inserted, 8);
    number(e.ranges.size(), 4);
    for (const auto& r : e.ranges) {
      number(r.offset, 8);
      blob(r.old_bytes);
      blob(r.new_bytes);
    }
  }
  // This is 64-bit FNV-1a over everything so far, header included; the hash itself and the END
  // line are not covered.
  std::uint64_t h = 14695981039346656037ull;
  for (char c : out) {
    // Without the cast, a byte above 0x7F could be sign-extended and flip the upper bits of the
    // hash.
    h ^= static_cast<std::uint8_t>(c);
    h *= 1099511628211ull;
  }
  number(h, 8);
  return out + "END\n";
}

}  // namespace tvl::exif::test
