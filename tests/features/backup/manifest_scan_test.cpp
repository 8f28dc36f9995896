// The quick manifest scan against the general parser: on every text it
// accepts it must answer exactly what the parser and manifest_from_json
// answer, and it must accept the writer's own manifests.
#include "features/backup/manifest_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "features/backup/backup_files.h"

namespace tvl::features::backup::test {
namespace {

// Gives a 64-character digest made of one repeated character. Callers pass a lower-case hex digit:
// a digest of 64 'E's is one of the texts the scan must refuse below. A different letter per row
// also lets an edit find exactly one row by its digest.
std::string sha(char c) { return std::string(64, c); }

// Builds the manifest that the tests here start from. Its literal values double as search keys:
// later cases look for "-5,", "90000,", "józef" or "ab/ab12-p.jpg" in the written text. Changing a
// value here means changing those edits too, or `replaced` reports a failure.
BackupManifest sample() {
  BackupManifest m;
  m.app_version = "1.4.0";
  m.created_at = "2026-03-01T10:00:00Z";
  m.platform = "linux";
  m.data_dir = "/home/józef/.local/share/com.tarnsvale.local";
  m.thumbnails_dir = m.data_dir + "/thumbnails";
  m.ref_thumbs_dir = m.data_dir + "/ref_thumbs";
  m.derivatives_dir = "/media/Zoë/store";
  m.include_previews = true;
  m.previews_mirror = "Tarnsvale-Previews";
  m.db_bytes = 1 << 20;
  m.thumbnail_files = 2;
  m.ref_thumb_files = 1;
  m.preview_files = 2;
  // The rows hold the edges of both number types: zero bytes and the largest unsigned 64-bit
  // count, and times that are negative, the smallest and the largest signed 64-bit value. One name
  // also has a space and letters outside ASCII.
  m.files = std::vector<ManifestFile>{
      {"tarnsvale-local.db", {1 << 20, 1'700'000'000'123'456'789, sha('a')}},
      {"thumbnails/1.jpg", {0, -5, sha('b')}},
      {"thumbnails/Ærø 2.jpg",
       {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), sha('c')}},
      {"ref_thumbs/7/a.jpg", {18, std::numeric_limits<std::int64_t>::max(), sha('d')}},
  };
  m.mirror_files =
      std::vector<ManifestFile>{{"ab/ab12-p.jpg", {90'000, 1, sha('e')}}, {"ab/ab12-t.jpg", {9, 0, sha('f')}}};
  return m;
}

// The reference: the lenient parse the writer used before, then the reader.
std::optional<std::string> parsed(const std::string& text) {
  // With the last argument false the parser throws nothing on bad text; it returns a discarded
  // value, which is turned into "no manifest" here.
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  auto m = manifest_from_json(j);
  if (!m) return std::nullopt;
  // Writing the manifest back gives one string, so two readings compare byte by byte without an
  // equality operator on the struct. The comparison reaches as far as the members that
  // write_manifest puts out.
  return write_manifest(*m);
}

// Same shape as `parsed`, so the two results compare directly. An empty result means that the scan
// declined the text.
std::optional<std::string> scanned(const std::string& text) {
  auto m = scan_manifest(text);
  if (!m) return std::nullopt;
  return write_manifest(*m);
}

// Changes the first match only and leaves later ones alone. When `from` is not found the test is
// marked as failed but goes on with the unchanged text, so a case whose edit no longer applies
// cannot pass unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The manifest's layout is the JSON writer's at two spaces: the writer
// that lays out the file lists itself gives the writer's bytes exactly,
// for every text a file name can hold.
TEST(ManifestWriter, GivesTheJsonWritersOwnBytes) {
  // The JSON writer's own layout of the whole manifest, its header members
  // as the writer gives them without lists.
  const auto reference = [](const BackupManifest& m) {
    // The header values come from write_manifest itself, so this reference checks layout and
    // lists, not whether a header value is right. The lists are dropped from a copy first, then
    // added back by the JSON library alone.
    BackupManifest header = m;
    header.files.reset();
    header.mirror_files.reset();
    Json j = Json::parse(write_manifest(header));
    const auto rows = [](const std::vector<ManifestFile>& files) {
      // Starts as an array, so a list with no rows is written as [] and not as null. Each row is
      // itself an array of four values in a fixed order: path, bytes, time, digest.
      Json out = Json::array();
      for (const auto& f : files)
        out.push_back(Json::array({f.path, f.digest.bytes, f.digest.mtime_ns, f.digest.sha256}));
      return out;
    };
    // Json keeps its members in the order they were added, so the lists are expected after the
    // header, with "files" before "mirror_files". An absent list adds no member at all.
    if (m.files) j["files"] = rows(*m.files);
    if (m.mirror_files) j["mirror_files"] = rows(*m.mirror_files);
    return j.dump(2);
  };
  BackupManifest odd = sample();
  // Covers the characters that JSON must escape (quote, backslash, control characters) beside ones
  // that stay as they are, such as 0x7F and multi-byte UTF-8. The empty name becomes an empty path
  // in the mirror list.
  for (const char* name : {"quote\"d.jpg", "back\\slash.jpg", "line\nbreak.jpg", "tab\tand\x01\x1f.jpg", "del\x7f.jpg",
                           "Zoë/日本.jpg", "a/b/c.jpg", ""}) {
    odd.files->push_back({std::string("thumbnails/") + name, {7, 8, sha('9')}});
    odd.mirror_files->push_back({name, {0, -1, sha('0')}});
  }
  // An absent list and an empty one are different states: reset() leaves the member out, while an
  // empty vector writes []. The cases below cover each list missing alone, both missing and both
  // empty.
  BackupManifest only_files = sample();
  only_files.mirror_files.reset();
  BackupManifest only_mirror = sample();
  only_mirror.files.reset();
  BackupManifest no_lists = sample();
  no_lists.files.reset();
  no_lists.mirror_files.reset();
  BackupManifest empty_lists = sample();
  empty_lists.files = std::vector<ManifestFile>{};
  empty_lists.mirror_files = std::vector<ManifestFile>{};
  BackupManifest one_row = sample();
  // A single row is the edge where no comma may follow a row, here next to a list without rows.
  one_row.files->resize(1);
  one_row.mirror_files = std::vector<ManifestFile>{};
  struct Case {
    const char* label;
    const BackupManifest& m;
  };
  const BackupManifest plain = sample();
  const Case cases[] = {{"the sample", plain},        {"odd names", odd},     {"only files", only_files},
                        {"only mirror", only_mirror}, {"no lists", no_lists}, {"empty lists", empty_lists},
                        {"one row", one_row}};
  for (const auto& c : cases) EXPECT_EQ(write_manifest(c.m), reference(c.m)) << c.label;
}

// The scan has to accept these texts, not merely avoid a wrong answer: declining one gives an
// empty result, which differs from the parser's text.
TEST(ManifestScan, ReadsTheWritersManifestsAsTheParserDoes) {
  BackupManifest without_previews = sample();
  without_previews.include_previews = false;
  without_previews.previews_mirror.reset();
  without_previews.mirror_files.reset();
  BackupManifest older = sample();  // a version before the file lists
  older.files.reset();
  older.mirror_files.reset();
  BackupManifest empty_lists = sample();
  empty_lists.files = std::vector<ManifestFile>{};
  empty_lists.mirror_files = std::vector<ManifestFile>{};
  const std::string pretty = write_manifest(sample());
  struct Case {
    const char* label;
    std::string text;
  };
  // These vary what a reader may meet in valid text: no whitespace, tabs and CRLF, another member
  // order. Lists written as null must read like missing lists. An unknown member is passed over
  // when its value is a plain number or word; the next test has one holding an object, which is
  // declined.
  const Case cases[] = {
      {"with previews", pretty},
      {"without previews", write_manifest(without_previews)},
      {"without file lists", write_manifest(older)},
      {"with empty lists", write_manifest(empty_lists)},
      {"compact", Json::parse(pretty).dump()},
      {"tabs and CRLF", replaced(replaced(pretty, "\n  \"format\"", "\r\n\t\"format\""), ",\n", " ,\r\n")},
      {"members in another order",
       replaced(replaced(pretty, "\"format\": 2,", ""), "\"platform\"", "\"format\": 2, \"platform\"")},
      {"lists written null", replaced(write_manifest(older), "\"preview_files\": 2",
                                      "\"preview_files\": 2, \"files\": null, \"mirror_files\": null")},
      {"a member it does not know",
       replaced(pretty, "\"format\": 2,", "\"format\": 2, \"note\": -12, \"flag\": false,")},
      {"a negative zero time", replaced(pretty, "-5,", "-0,")},
  };
  for (const auto& c : cases) {
    const auto want = parsed(c.text);
    // Has to stop the test here: if the parser refused the text too, two empty results would
    // compare equal and the case would prove nothing.
    ASSERT_TRUE(want) << c.label;
    EXPECT_EQ(scanned(c.text), want) << c.label;
  }
}

TEST(ManifestScan, LeavesEveryOtherTextToTheParser) {
  const std::string base = write_manifest(sample());
  struct Case {
    const char* label;
    std::string text;
  };
  // The two large numbers lie one past their limits: 18446744073709551616 is 2^64 and
  // 9223372036854775808 is 2^63. The UTF-8 cases are a lead byte without its continuation, C0 AF
  // as a two-byte form of '/', and ED A0 80, which encodes the surrogate U+D800. The NUL is added
  // as a counted string, because a plain literal would end before it.
  const Case cases[] = {
      {"an escape in a path", replaced(base, "thumbnails/1.jpg", "thumbnails/\\u0031.jpg")},
      {"an escaped quote", replaced(base, "1.4.0", "1.4\\\"0")},
      {"a repeated member", replaced(base, "\"format\": 2,", "\"format\": 2, \"format\": 1,")},
      {"a repeated list", replaced(base, "\"files\": [", "\"files\": [], \"files\": [")},
      {"a fraction", replaced(base, "\"format\": 2", "\"format\": 2.0")},
      {"an exponent", replaced(base, "\"format\": 2", "\"format\": 2e0")},
      {"a leading zero", replaced(base, "\"format\": 2", "\"format\": 02")},
      {"a number past 64 bits", replaced(base, "\"format\": 2", "\"format\": 18446744073709551616")},
      {"a time past 63 bits", replaced(base, "-5,", "9223372036854775808,")},
      {"negative bytes", replaced(base, "90000,", "-90000,")},
      {"a byte order mark", "\xEF\xBB\xBF" + base},
      {"a trailing comma", replaced(base, "\"format\": 2,", "\"format\": 2,,")},
      {"text after the object", base + " x"},
      {"a second object", base + "{}"},
      {"a NUL after the object", base + std::string(1, '\0')},
      {"a comment", replaced(base, "\"format\": 2,", "\"format\": 2, // two\n")},
      {"an invalid UTF-8 byte", replaced(base, "józef", "j\xF3zef")},
      {"an overlong form", replaced(base, "józef", "j\xC0\xAFzef")},
      {"an encoded surrogate", replaced(base, "józef", "j\xED\xA0\x80zef")},
      {"a control character", replaced(base, "józef", "j\tzef")},
      {"a row of five", replaced(base, "\"" + sha('e') + "\"", "\"" + sha('e') + "\", 1")},
      {"a row of three", replaced(base, ",\n      \"" + sha('e') + "\"", "")},
      {"a path out of the folder", replaced(base, "ab/ab12-p.jpg", "ab/../../etc")},
      {"an absolute path", replaced(base, "ab/ab12-p.jpg", "/etc/passwd")},
      {"an upper-case digest", replaced(base, sha('e'), std::string(64, 'E'))},
      {"a list of objects", replaced(base, "\"files\": [", "\"files\": [{},")},
      {"a list that is text", replaced(base, "\"mirror_files\": [", "\"mirror_files\": \"x\", \"y\": [")},
      {"an object member", replaced(base, "\"format\": 2,", "\"format\": 2, \"more\": {},")},
      {"a word cut short", replaced(base, "true", "tru")},
      {"a lone minus", replaced(base, "-5,", "-,")},
      {"a wrong type", replaced(base, "\"format\": 2", "\"format\": \"2\"")},
      {"a missing member", replaced(base, "\"platform\": \"linux\",", "")},
      {"cut short", base.substr(0, base.size() / 2)},
      {"an array", "[" + base + "]"},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(scan_manifest(c.text).has_value()) << c.label;
}

// Small random edits in the places that matter to a JSON reader: whatever
// the scan still accepts, the parser must read the same way.
TEST(ManifestScan, NeverDisagreesWithTheParserOnEditedTexts) {
  const std::string base = write_manifest(sample());
  // Holds JSON punctuation, digits and letters of its words, plus the two bytes of é and a lone
  // continuation byte, so edits can make or break UTF-8. The NUL is appended separately because
  // the literal would stop at it.
  const std::string alphabet = std::string("{}[],:\"\\-.0123456789eE \n\tntfa/\xC3\xA9\x80") + std::string(1, '\0');
  // The fixed seed gives the same edits on every run, so a disagreement can be repeated. Taking
  // values with % and not through a distribution keeps them equal across standard libraries too.
  std::mt19937 gen(105);
  int accepted = 0, disagreed = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(gen() % 3);
    for (int e = 0; e < edits; ++e) {
      // The text is never empty here, since at most three characters go from a long manifest, so
      // the remainder is defined. The position is always inside the text: an insertion lands
      // before an existing character, never after the last.
      const std::size_t at = gen() % text.size();
      const char c = alphabet[gen() % alphabet.size()];
      switch (gen() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        default:
          text.erase(at, 1);
      }
    }
    const auto quick = scanned(text);
    if (!quick) continue;
    ++accepted;
    // The count rises only on a disagreement, because && stops at the first false side. A text
    // that the scan takes and the parser refuses counts as one. Just the first five are printed in
    // full.
    if (quick != parsed(text) && ++disagreed <= 5) ADD_FAILURE() << "disagrees on:\n" << text;
  }
  EXPECT_EQ(disagreed, 0);
  // Many edits keep the text plain (a digit, a letter in a name): the
  // comparison has real cases.
  EXPECT_GT(accepted, 300);
}

}  // namespace
}  // namespace tvl::features::backup::test
