// The write dispatcher, the native writer, same-field writes and the write
// records, on real files with the real ExifTool.
#include "exif/write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "exif/file_write_lock.h"
#include "exif/journal_replay.h"
#include "exif/native_write.h"
#include "exif/same_field.h"
#include "exif/write_journal.h"
#include "imaging/decode.h"
#include "platform/child_spawn.h"
#include "support/harness.h"
#include "write_fixtures.h"

namespace tvl::exif {
namespace {

using namespace tvl::exif::test;
using native_write::NativeError;
using native_write::NativeStatus;
using native_write::status_text;
using native_write::Written;
namespace fs = std::filesystem;

// stat follows symbolic links, so asking about a link gives the mode of the file it points to.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a
  // regular file's 0100444 compares equal to 0444.
  return st.st_mode & 07777;
}

// One plain field and one list field. The caption must stay first, because the Sidecars test reads
// it back as fields[0]. The keywords go in as one string joined with ", ", the same form in which
// tag_text gives a list back, so the tests can compare the two directly.
std::vector<WriteField> caption_and_keywords(const std::string& caption) {
  return {{"XMP-dc:Description", caption, false}, {"XMP-dc:Subject", "alpha, beta, gamma", true}};
}

// ---- records -------------------------------------------------------------

TEST(WriteRecords, FieldNeedsAllThreeKeys) {
  // In order: no tag, no value, no list, a null list, a number as the tag, and an array instead of
  // an object. A null counts as a missing flag and is not read as false.
  const char* cases[] = {
      R"({"value":"v","list":false})",         R"({"tag":"XMP-dc:Title","list":false})",
      R"({"tag":"XMP-dc:Title","value":"v"})", R"({"tag":"XMP-dc:Title","value":"v","list":null})",
      R"({"tag":5,"value":"v","list":false})", R"(["XMP-dc:Title"])",
  };
  for (const char* text : cases) {
    auto j = parse_json(text);
    // Each text is valid JSON, so the rejection below must come from the record conversion and not
    // from the parser.
    ASSERT_TRUE(j.ok());
    EXPECT_FALSE(from_json<WriteField>(*j).ok()) << text;
  }
  auto good = from_json<WriteField>(*parse_json(R"({"tag":"XMP-dc:Title","value":"v","list":true})"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->tag, "XMP-dc:Title");
  EXPECT_TRUE(good->list);
}

TEST(WriteRecords, MissingKeyNamesTheKey) {
  // The search looks for the key name inside the full message, so context added around it does not
  // break the test.
  auto r = from_json<WriteField>(*parse_json(R"({"tag":"XMP-dc:Title","value":"v"})"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().full().find("missing field `list`"), std::string::npos) << r.error().full();
}

TEST(WriteRecords, JsonForms) {
  // The exact text is compared, which pins the key order as well as the rule that a missing error
  // is written as null rather than left out.
  EXPECT_EQ(dump_json(to_json(WriteOutcome{"/p/a.jpg", true, std::nullopt})),
            R"({"file_path":"/p/a.jpg","ok":true,"error":null})");
  EXPECT_EQ(dump_json(to_json(WriteOutcome{"/p/a.jpg", false, "boom"})),
            R"({"file_path":"/p/a.jpg","ok":false,"error":"boom"})");
  PerFileApply req{"/p/b.NEF", {{"XMP-dc:Subject", "a, b", true}}};
  EXPECT_EQ(dump_json(to_json(req)),
            R"({"file_path":"/p/b.NEF","fields":[{"tag":"XMP-dc:Subject","value":"a, b","list":true}]})");
  // Writing and reading must be inverse: what to_json produced is fed straight back into
  // from_json.
  auto back = from_json<PerFileApply>(to_json(req));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->file_path, req.file_path);
  ASSERT_EQ(back->fields.size(), 1u);
  EXPECT_EQ(back->fields[0].value, "a, b");

  // An empty field list is a valid request, while a request without the key is rejected, so the
  // two must not be treated alike.
  auto empty = from_json<PerFileApply>(*parse_json(R"({"file_path":"/p/c.jpg","fields":[]})"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->fields.empty());
  EXPECT_FALSE(from_json<PerFileApply>(*parse_json(R"({"file_path":"/p/c.jpg"})")).ok());

  auto outcome = from_json<WriteOutcome>(*parse_json(R"({"file_path":"/x","ok":false,"error":"e"})"));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, (WriteOutcome{"/x", false, "e"}));
}

// ---- pure rules of the dispatcher ----------------------------------------

TEST(WriteDispatch, UnprotectRule) {
  // The table fixes the rule from both sides. The tag ignores case but must match whole and
  // untrimmed, so a trailing blank fails. The value is trimmed, including the no-break space
  // U+00A0 and the ideographic space U+3000, and must then be 0, false or no in any case. A blank
  // value, "00" and "no." do not count.
  struct Case {
    std::string tag, value;
    bool unprotects;
  } cases[] = {
      {"XMP-photomech:Tagged", "0", true},
      {"XMP-photomech:Tagged", "false", true},
      {"xmp-PHOTOMECH:tagged", " FALSE ", true},
      {"XMP-photomech:Tagged", "No", true},
      {"XMP-photomech:Tagged", "\u00a0no\u3000", true},
      {"XMP-photomech:Tagged", "\tfalse\n", true},
      {"XMP-photomech:Tagged", "", false},
      {"XMP-photomech:Tagged", "   ", false},
      {"XMP-photomech:Tagged", "off", false},
      {"XMP-photomech:Tagged", "n", false},
      {"XMP-photomech:Tagged", "no.", false},
      {"XMP-photomech:Tagged", "true", false},
      {"XMP-photomech:Tagged", "00", false},
      {"XMP-photomech:Tagge", "false", false},
      {"XMP-photomech:Tagged ", "false", false},
      {"XMP-photomech:Taggedx", "false", false},
      {"XMP-photomech:EditStatus", "false", false},
  };
  for (const auto& c : cases) {
    // The tag under test stands second, so a check that looked at the first field alone would fail
    // here.
    std::vector<WriteField> fields{{"XMP-dc:Title", "t", false}, {c.tag, c.value, false}};
    EXPECT_EQ(write::requests_unprotect(fields), c.unprotects) << "[" << c.tag << "] [" << c.value << "]";
  }
  EXPECT_FALSE(write::requests_unprotect({}));
}

// The rows follow one calculation. Workers are the processors, at most 4, and 0 processors count
// as 2. The chunk size is pending divided by workers, held between 25 and 200, and the chunk count
// is rounded up. 30 files on 4 workers would give about 8 each, raised to 25, so 2 chunks; 1000 on
// 4 would give 250, cut to 200, so 5 chunks. Nothing pending gives size 0 and no chunks, so there
// is no division by zero to fall into.
TEST(WriteDispatch, ChunkSizes) {
  struct Case {
    std::size_t pending;
    unsigned processors;
    std::size_t workers, size, chunks;
  } cases[] = {
      {30, 4, 4, 25, 2},   {1000, 4, 4, 200, 5}, {60, 0, 2, 30, 2},   {25, 4, 4, 25, 1},  {1, 16, 4, 25, 1},
      {201, 1, 1, 200, 2}, {800, 8, 4, 200, 4},  {801, 4, 4, 200, 5}, {100, 2, 2, 50, 2}, {0, 4, 4, 0, 0},
  };
  for (const auto& c : cases) {
    auto plan = write::plan_chunks(c.pending, c.processors);
    EXPECT_EQ(plan.workers, c.workers) << c.pending << "/" << c.processors;
    EXPECT_EQ(plan.chunk_size, c.size) << c.pending << "/" << c.processors;
    EXPECT_EQ(plan.chunks, c.chunks) << c.pending << "/" << c.processors;
  }
}

TEST(WriteDispatch, MergeFillsTheGapsInOrder) {
  std::vector<PerFileApply> reqs{{"/a", {}}, {"/b", {}}, {"/c", {}}, {"/d", {}}};
  // Builds a fresh vector for each call. An empty slot means the native writer left the request to
  // ExifTool; "/c" is a slot with a failure, which is a final answer.
  auto native = [] {
    return std::vector<std::optional<WriteOutcome>>{WriteOutcome{"/a", true, {}}, std::nullopt,
                                                    WriteOutcome{"/c", false, "read: x"}, std::nullopt};
  };
  // ExifTool's two results fill the two gaps, and the native results, the failed one included,
  // stay as they were.
  auto exact = write::merge_outcomes(reqs, native(), {{"/b", true, {}}, {"/d", false, "et"}});
  EXPECT_EQ(exact, (std::vector<WriteOutcome>{
                       {"/a", true, {}}, {"/b", true, {}}, {"/c", false, "read: x"}, {"/d", false, "et"}}));
  // With one result too few, the last gap still gets an outcome, a failure that names the
  // request's path, so the caller receives one outcome per request.
  auto fewer = write::merge_outcomes(reqs, native(), {{"/b", true, {}}});
  EXPECT_EQ(fewer[3], (WriteOutcome{"/d", false, "no writer produced a result"}));
  // A surplus result is dropped: the size stays that of the requests and "/zz" does not appear.
  auto more = write::merge_outcomes(reqs, native(), {{"/b", true, {}}, {"/d", true, {}}, {"/zz", true, {}}});
  EXPECT_EQ(more.size(), 4u);
  EXPECT_EQ(more[3], (WriteOutcome{"/d", true, {}}));

  // Just the empty slots are passed on. "/c" failed natively and is not tried again by ExifTool.
  auto pending = write::pending_after_native(reqs, native());
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].file_path, "/b");
  EXPECT_EQ(pending[1].file_path, "/d");
}

// The ExifTool path names nothing that exists, so the empty answer has to come without starting
// it.
TEST(WriteDispatch, EmptyBatchStartsNothing) {
  EXPECT_TRUE(write::write_batch("/nonexistent/exiftool", {}).empty());
  EXPECT_TRUE(native_write::write_batch_native({}).empty());
}

TEST(NativeWrite, SummaryLine) {
  // The counts add up to the number of items: 2 in place, 1 sidecar and 2 refused make 5. Refused
  // items are the ones counted as "to ExifTool", and their reasons are tallied in the brackets.
  std::vector<NativeStatus> s{NativeStatus(Written::InPlace), NativeStatus(NativeError::refused("not-native")),
                              NativeStatus(Written::Sidecar), NativeStatus(Written::InPlace),
                              NativeStatus(NativeError::refused("not-native"))};
  EXPECT_EQ(native_write::summary_line(s),
            "native write: 5 item(s) \u2014 in-place 2, rewrite 0, sidecar 1, no-op 0, failed 0, to ExifTool 2 "
            "[not-native\u00d72]");
  // "walk-error" comes first and more often in the input but is listed second, so the reasons are
  // sorted by name, not by count or arrival. The failed item's text does not appear among them.
  std::vector<NativeStatus> t{NativeStatus(Written::Noop),
                              NativeStatus(Written::Rewrite),
                              NativeStatus(NativeError::failed("read: x")),
                              NativeStatus(NativeError::refused("walk-error")),
                              NativeStatus(NativeError::refused("sidecar-not-utf8")),
                              NativeStatus(NativeError::refused("walk-error"))};
  EXPECT_EQ(native_write::summary_line(t),
            "native write: 6 item(s) \u2014 in-place 0, rewrite 1, sidecar 0, no-op 1, failed 1, to ExifTool 3 "
            "[sidecar-not-utf8\u00d71, walk-error\u00d72]");
  // With nothing refused the brackets are left out altogether.
  EXPECT_EQ(native_write::summary_line({}),
            "native write: 0 item(s) \u2014 in-place 0, rewrite 0, sidecar 0, no-op 0, failed 0, to ExifTool 0");
}

TEST(NativeWrite, GroupsRequestsThatShareAFile) {
  // Requests 0 and 2 share the stem sidecar IMG_1.xmp. Request 4 shares a name with 0 but none
  // with 2, so a group must grow through its members and not by comparing with one key. Requests 1
  // and 3 are the same path once "./" is removed, and 5 lies in another folder.
  std::vector<PerFileApply> reqs{{"/p/IMG_1.CR2", {}}, {"/p/a.jpg", {}},         {"/p/IMG_1.NEF", {}},
                                 {"/p/./a.jpg", {}},   {"/p/IMG_1.CR2.NEF", {}}, {"/q/IMG_1.NEF", {}}};
  // IMG_1.CR2.NEF's stem sidecar is IMG_1.CR2.xmp, the full-name sidecar of
  // IMG_1.CR2.
  EXPECT_EQ(native_write::group_by_file(reqs), (std::vector<std::vector<std::size_t>>{{0, 2, 4}, {1, 3}, {5}}));
}

// ---- native writer on real files -----------------------------------------

struct NativeFiles : ::testing::Test {
  // GoogleTest builds a new fixture object for each test, so each one starts with its own
  // directory and file names may repeat between tests.
  tvl::test::TempDir dir;
  fs::path at(const std::string& name) const { return dir.path() / name; }
};

// One batch with the three ways a request can go: a PNG that is left to ExifTool, a RAW file whose
// data goes into a sidecar, and a JPEG that is written itself. The JPEG is last, so the results
// also show that the slots follow the request order.
TEST_F(NativeFiles, MixedBatch) {
  make_jpeg(at("a.jpg"), 64, 48);
  write_bytes(at("b.png"), "not really a png");
  write_bytes(at("c.NEF"), "raw stand-in bytes");
  const std::string nef_before = read_bytes(at("c.NEF"));
  std::vector<PerFileApply> reqs{{at("b.png"), caption_and_keywords("Caption b")},
                                 {at("c.NEF"), caption_and_keywords("Caption c")},
                                 {at("a.jpg"), caption_and_keywords("Caption a \u00e9\u00e8")}};
  auto out = native_write::write_batch_native(reqs);
  ASSERT_EQ(out.size(), 3u);
  // An empty slot is not an error. It is what pending_after_native later picks up for ExifTool.
  EXPECT_FALSE(out[0].has_value());
  ASSERT_TRUE(out[1].has_value());
  // The outcome names the RAW file that was asked for, not the sidecar that was written.
  EXPECT_EQ(*out[1], (WriteOutcome{at("c.NEF"), true, std::nullopt}));
  ASSERT_TRUE(out[2].has_value());
  EXPECT_TRUE(out[2]->ok) << out[2]->error.value_or("");

  EXPECT_EQ(read_bytes(at("c.NEF")), nef_before);
  ASSERT_TRUE(fs::exists(at("c.xmp")));
  // With no sidecar present, the new one takes the stem name. The full-name form is used when such
  // a file already exists, as the Sidecars test shows.
  EXPECT_FALSE(fs::exists(at("c.NEF.xmp")));
  auto side = exiftool_tags(at("c.xmp"), {"XMP-dc:Description", "XMP-dc:Subject"});
  EXPECT_EQ(tag_text(side, "XMP-dc:Description"), "Caption c");
  EXPECT_EQ(tag_text(side, "XMP-dc:Subject"), "alpha, beta, gamma");

  auto jpg =
      exiftool_tags(at("a.jpg"), {"XMP-dc:Description", "XMP-dc:Subject", "IPTC:Caption-Abstract", "IPTC:Keywords"});
  EXPECT_EQ(tag_text(jpg, "XMP-dc:Description"), "Caption a \u00e9\u00e8");
  EXPECT_EQ(tag_text(jpg, "XMP-dc:Subject"), "alpha, beta, gamma");
  // A JPEG carries the caption and keywords twice, in XMP and in the older IPTC fields, and both
  // must hold the same text, accents included.
  EXPECT_EQ(tag_text(jpg, "IPTC:Caption-Abstract"), "Caption a \u00e9\u00e8");
  EXPECT_EQ(tag_text(jpg, "IPTC:Keywords"), "alpha, beta, gamma");
  EXPECT_TRUE(imaging::decode_any(at("a.jpg")).ok());
}

TEST_F(NativeFiles, InPlaceThenSameLengthIsInPlaceAndKeepsImageBytes) {
  make_jpeg(at("a.jpg"), 64, 48);
  // This first write has to bring the metadata into a bare JPEG, so how it does so is not pinned.
  // It sets the stage for the second write.
  auto first = native_write::write_native({at("a.jpg"), caption_and_keywords("first caption")});
  ASSERT_TRUE(first.status.ok()) << status_text(first.status);
  const std::string before = read_bytes(at("a.jpg"));
  // "first caption" and "other caption" are both 13 bytes, so the new text fits exactly over the
  // old and no byte after it has to move.
  auto second = native_write::write_native({at("a.jpg"), caption_and_keywords("other caption")});
  EXPECT_EQ(second.status, NativeStatus(Written::InPlace));
  const std::string after = read_bytes(at("a.jpg"));
  ASSERT_EQ(after.size(), before.size());
  // Only the metadata changed: the image data from the scan header on is
  // byte-identical.
  const auto sos = before.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  // The scan header sits at the same offset as before, so the metadata in front of it kept its
  // total length.
  EXPECT_EQ(after.find("\xFF\xDA"), sos);
  EXPECT_EQ(after.substr(sos), before.substr(sos));
  EXPECT_EQ(tag_text(exiftool_tags(at("a.jpg"), {"XMP-dc:Description"}), "XMP-dc:Description"), "other caption");
  // Neither temporary files nor journals may stay beside the photo, so the directory may hold
  // nothing but the JPEG.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().extension(), ".jpg") << "left behind: " << e.path();
}

TEST_F(NativeFiles, ReadOnlyJpegIsReadOnlyAgain) {
  make_jpeg(at("ro.jpg"), 32, 32);
  ASSERT_EQ(::chmod(at("ro.jpg").c_str(), 0444), 0);
  // The short caption is written first and the longer one then needs more room. The read-only mode
  // must come back after both, whichever way the writer took.
  for (const char* caption : {"one", "a much longer caption so that the file is rewritten once"}) {
    auto r = native_write::write_native({at("ro.jpg"), caption_and_keywords(caption)});
    EXPECT_TRUE(r.status.ok()) << status_text(r.status);
    EXPECT_EQ(mode_of(at("ro.jpg")), 0444u);
    EXPECT_EQ(tag_text(exiftool_tags(at("ro.jpg"), {"XMP-dc:Description"}), "XMP-dc:Description"), caption);
  }
}

TEST_F(NativeFiles, LongFilesMergeFromTheHeadOrTheWholeFile) {
  make_jpeg(at("big.jpg"), 700, 500, true, 95);
  // A smaller photo would be read whole and this test would pass without touching the long-file
  // path, so the size is checked first.
  ASSERT_GE(fs::file_size(at("big.jpg")), native_write::kHeadBytes);
  // Metadata segments that start beyond the first 256 KiB.
  write_bytes(at("deep.jpg"), with_leading_comments(read_bytes(at("big.jpg")), 5));
  for (const char* name : {"big.jpg", "deep.jpg"}) {
    // Taken after any padding was added, so the growth checked at the end of the loop comes from
    // the write alone.
    const auto size = fs::file_size(at(name));
    auto r = native_write::write_native({at(name), caption_and_keywords(std::string("long ") + name)});
    EXPECT_TRUE(r.status.ok()) << name << ": " << status_text(r.status);
    EXPECT_TRUE(imaging::decode_any(at(name)).ok()) << name;
    EXPECT_EQ(tag_text(exiftool_tags(at(name), {"XMP-dc:Description"}), "XMP-dc:Description"),
              std::string("long ") + name);
    EXPECT_GT(fs::file_size(at(name)), size);
  }
}

// A growing photo on a file system without block insertion becomes a new
// file: the new head, then the old bytes from the scan data on, moved in
// whole chunks, across chunk boundaries and with a tail that ends inside a
// block.
TEST_F(NativeFiles, ACopiedPhotoKeepsEveryImageByte) {
  // The switch is process-wide. Turning it off makes the writer copy the photo even where the file
  // system could insert blocks.
  native_write::set_block_insertion(false);
  struct Restore {
    // A destructor restores the switch, because a failing ASSERT returns from the test at once and
    // would skip a plain call at the end.
    ~Restore() { native_write::set_block_insertion(true); }
  } restore;
  make_jpeg(at("seed.jpg"), 64, 48);
  const std::string seed = read_bytes(at("seed.jpg"));
  struct Case {
    const char* name;
    std::size_t size;
  } cases[] = {{"small.jpg", seed.size()},
               {"one-block-tail.jpg", 4096 * 3 + 1},
               {"chunks.jpg", (std::size_t{4} << 20) + 5000},
               {"whole-blocks.jpg", std::size_t{1} << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes after the end marker stand for the image data: each byte of the
    // tail differs from its neighbours, so a shifted or repeated block shows.
    std::string bytes = seed;
    // i * 131 alone repeats every 256 bytes, so every 4096-byte block would look the same. Adding
    // i / 4096 shifts the pattern by one per block: offset 0 gives 0, offset 4096 gives 1. A block
    // copied to its neighbour's place is therefore noticed.
    for (std::size_t i = bytes.size(); i < c.size; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 4096) & 0xFF));
    write_bytes(at(c.name), bytes);
    // 3000 characters are far more than a bare JPEG has room for, so the file has to grow and the
    // outcome must be Rewrite.
    auto r = native_write::write_native({at(c.name), caption_and_keywords(std::string(3000, 'c'))});
    ASSERT_EQ(r.status, NativeStatus(Written::Rewrite)) << status_text(r.status);
    const std::string after = read_bytes(at(c.name));
    const auto sos = bytes.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    // Beyond showing growth, this keeps the subtraction in the comparison below from wrapping: the
    // tail from the scan header on cannot be longer than the new file. The tail is matched against
    // the end of the new file, because its start has moved.
    ASSERT_GT(after.size(), bytes.size());
    // Compared whole rather than printed: the files are megabytes long.
    EXPECT_TRUE(after.compare(after.size() - (bytes.size() - sos), std::string::npos, bytes, sos) == 0);
    EXPECT_EQ(tag_text(exiftool_tags(at(c.name), {"XMP-dc:Description"}), "XMP-dc:Description"),
              std::string(3000, 'c'));
  }
}

TEST_F(NativeFiles, ExactlyHeadSizedJpeg) {
  // Pad a JPEG after its end marker to exactly 256 KiB: a long file.
  make_jpeg(at("exact.jpg"), 64, 48);
  std::string bytes = read_bytes(at("exact.jpg"));
  // resize would cut a longer file instead of padding it, so the photo must start out below the
  // limit.
  ASSERT_LT(bytes.size(), native_write::kHeadBytes);
  // A file of exactly kHeadBytes sits on the border between being read whole and being treated as
  // long, where a wrong comparison would show. Zero bytes after the end marker are not part of the
  // image.
  bytes.resize(native_write::kHeadBytes, '\0');
  write_bytes(at("exact.jpg"), bytes);
  auto r = native_write::write_native({at("exact.jpg"), caption_and_keywords("exact")});
  EXPECT_TRUE(r.status.ok()) << status_text(r.status);
  EXPECT_EQ(tag_text(exiftool_tags(at("exact.jpg"), {"XMP-dc:Description"}), "XMP-dc:Description"), "exact");
}

// Covers which sidecar is chosen and when the native writer stands back. Each case has its own
// file stem, so all of them share one directory without touching each other's sidecars.
TEST_F(NativeFiles, Sidecars) {
  struct Case {
    std::string raw;
    std::optional<std::pair<std::string, std::string>> existing;  // name, bytes
    std::vector<WriteField> fields;
    NativeStatus expected;
    std::string written;      // the sidecar that holds the data afterwards ("" for none)
    std::string not_created;  // a sidecar name that must not exist afterwards
  } cases[] = {
      {"IMG_1.CR2", std::pair{"IMG_1.CR2.xmp", xmp_sidecar("old title")}, caption_and_keywords("full name"),
       NativeStatus(Written::Sidecar), "IMG_1.CR2.xmp", "IMG_1.xmp"},
      {"IMG_2.NEF", std::pair{"IMG_2.xmp", std::string(" \n\t ")}, caption_and_keywords("blank sidecar"),
       NativeStatus(Written::Sidecar), "IMG_2.xmp", "IMG_2.NEF.xmp"},
      {"IMG_3.NEF", std::pair{"IMG_3.xmp", xmp_sidecar("Caf\xe9")}, caption_and_keywords("latin"),
       NativeStatus(NativeError::refused("sidecar-not-utf8")), "", ""},
      {"IMG_4.NEF", std::pair{"IMG_4.xmp", std::string("just some notes")}, caption_and_keywords("notes"),
       NativeStatus(NativeError::refused("sidecar-not-xmp")), "", ""},
      {"IMG_5.NEF",
       std::nullopt,
       {{"XMP-dc:Description", "  ", false}, {"XMP-dc:Title", "", false}},
       NativeStatus(Written::Noop),
       "",
       "IMG_5.xmp"},
  };
  for (const auto& c : cases) {
    write_bytes(at(c.raw), "raw bytes");
    std::string before;
    if (c.existing) write_bytes(at(c.existing->first), c.existing->second);
    auto r = native_write::write_native({at(c.raw), c.fields});
    EXPECT_EQ(r.status, c.expected) << c.raw << ": " << status_text(r.status);
    // A refusal leaves the outcome empty so that ExifTool gets its turn; success and failure both
    // fill it. This is the link between a status and the empty slots of a batch.
    EXPECT_EQ(r.outcome.has_value(), c.expected.ok() || c.expected.error().kind != NativeError::Kind::Refused) << c.raw;
    // A refused write must leave the user's file byte for byte as it was, since ExifTool works on
    // it next.
    if (c.existing && c.written.empty()) {
      EXPECT_EQ(read_bytes(at(c.existing->first)), c.existing->second) << c.raw << " changed its sidecar";
    }
    if (!c.written.empty()) {
      // The first field of each case that names a written sidecar is the description, so fields[0]
      // is the expected text.
      auto tags = exiftool_tags(at(c.written), {"XMP-dc:Description"});
      EXPECT_EQ(tag_text(tags, "XMP-dc:Description"), c.fields[0].value) << c.raw;
    }
    if (!c.not_created.empty()) {
      EXPECT_FALSE(fs::exists(at(c.not_created))) << c.raw;
    }
    // The RAW file itself is not written in any of the cases.
    EXPECT_EQ(read_bytes(at(c.raw)), "raw bytes");
  }
  // The existing title survived the merge.
  EXPECT_EQ(tag_text(exiftool_tags(at("IMG_1.CR2.xmp"), {"XMP-dc:Title"}), "XMP-dc:Title"), "old title");
}

TEST_F(NativeFiles, MissingFilesFail) {
  // A missing photo counts as failed and not as refused, so the outcome is final and the request
  // is not passed on to ExifTool.
  auto jpg = native_write::write_native({at("gone.jpg"), caption_and_keywords("x")});
  ASSERT_FALSE(jpg.status.ok());
  EXPECT_EQ(jpg.status.error().kind, NativeError::Kind::Failed);
  // rfind with position 0 tests for a prefix: the message must begin with the step that failed,
  // while the system's own text after it is left open.
  EXPECT_EQ(jpg.status.error().text.rfind("read: ", 0), 0u) << jpg.status.error().text;
  ASSERT_TRUE(jpg.outcome.has_value());
  // The outcome shown to the caller carries the same text as the status.
  EXPECT_EQ(jpg.outcome->error, jpg.status.error().text);
  // No orphan sidecar for a RAW file that is not there.
  auto raw = native_write::write_native({at("gone.NEF"), caption_and_keywords("x")});
  ASSERT_FALSE(raw.status.ok());
  EXPECT_EQ(raw.status.error().kind, NativeError::Kind::Failed);
  EXPECT_FALSE(fs::exists(at("gone.xmp")));
}

TEST_F(NativeFiles, AnOversizedSidecarIsRefusedBeforeItIsRead) {
  write_bytes(at("BIG.NEF"), "raw bytes");
  // A sparse 4 GiB sidecar that begins like a real one: reading it whole
  // would take 4 GiB of memory.
  write_bytes(at("BIG.xmp"), xmp_sidecar("old title"));
  // The shift is done in off_t, because 4 << 30 does not fit into a 32-bit int.
  const off_t size = off_t{4} << 30;
  // Extending with truncate adds a hole, so the test takes next to no disk space while the file
  // reports 4 GiB.
  ASSERT_EQ(::truncate(at("BIG.xmp").c_str(), size), 0);
  auto r = native_write::write_native({at("BIG.NEF"), caption_and_keywords("too big")});
  EXPECT_EQ(r.status, NativeStatus(NativeError::failed("read sidecar: the sidecar is larger than 16 MiB")))
      << status_text(r.status);
  // The size is compared instead of the contents, which would mean reading the 4 GiB that the test
  // is about not reading.
  EXPECT_EQ(fs::file_size(at("BIG.xmp")), static_cast<std::uintmax_t>(size)) << "the sidecar is left as it was";
}

TEST_F(NativeFiles, AFileChangedDuringTheWriteIsNotOverwritten) {
  make_jpeg(at("a.jpg"), 64, 48);
  // Gives the photo its metadata first, so that the later caption of the same length, "start
  // value" against "other value", can be patched in place.
  ASSERT_TRUE(native_write::write_native({at("a.jpg"), caption_and_keywords("start value")}).status.ok());
  write_bytes(at("n.NEF"), "raw");
  write_bytes(at("n.xmp"), xmp_sidecar("sidecar"));
  std::string theirs;
  // The hook runs for each write once the new data is ready and before it is put in place. It
  // plays the other program by making the file longer and remembers what it saved, so the test can
  // tell whose bytes survived.
  native_write::set_before_commit_hook([&](const fs::path& p) {
    // Another program saves the file between our read and our rename.
    std::string bytes = read_bytes(p);
    // The added bytes keep the file readable for the next case: a newline after the XMP text, or
    // bytes after the JPEG's end marker.
    bytes += p.extension() == ".xmp" ? "\n" : "trailing";
    write_bytes(p, bytes);
    theirs = bytes;
  });
  struct Case {
    // The prefix names the step that noticed the change. The three cases lead to a patch in place,
    // a rewrite forced by 6000 characters, and a sidecar write, so each way of committing has its
    // own check covered.
    std::string name, caption, prefix;
  } cases[] = {{"a.jpg", "other value", "in-place write: "},
               {"a.jpg", std::string(6000, 'r'), "rewrite: "},
               {"n.NEF", "sidecar caption", "write sidecar: "}};
  for (const auto& c : cases) {
    auto r = native_write::write_native({at(c.name), caption_and_keywords(c.caption)});
    EXPECT_EQ(r.status, NativeStatus(NativeError::failed(c.prefix + "the file changed on disk during the write")))
        << c.name;
    // For the RAW request the file at risk is the sidecar, so that is the one the hook changed and
    // the one to compare.
    const fs::path written = c.name == "n.NEF" ? at("n.xmp") : at(c.name);
    EXPECT_EQ(read_bytes(written), theirs) << c.name;
  }
  // The hook is process-wide and refers to the local string theirs, so it has to be removed before
  // this test ends.
  native_write::set_before_commit_hook({});
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tvl-tmp"), std::string::npos) << e.path();
}

// The CR2 and the NEF share the sidecar IMG_7.xmp, and same.jpg is asked for twice in each round.
// Every pair writes different fields, so a request that worked from an older copy of the file
// would wipe its partner's field, and one of the four checks below would fail.
TEST_F(NativeFiles, RequestsOnOneFileInOneBatchAreAllKept) {
  make_jpeg(at("same.jpg"), 64, 48);
  write_bytes(at("IMG_7.CR2"), "raw");
  write_bytes(at("IMG_7.NEF"), "raw");
  std::vector<PerFileApply> reqs;
  for (int round = 0; round < 3; ++round) {
    reqs.push_back({at("IMG_7.CR2"), {{"XMP-dc:Title", "title from cr2", false}}});
    reqs.push_back({at("IMG_7.NEF"), {{"XMP-dc:Description", "description from nef", false}}});
    reqs.push_back({at("same.jpg"), {{"XMP-dc:Title", "jpeg title", false}}});
    reqs.push_back({at("same.jpg"), {{"XMP-photoshop:Headline", "jpeg headline", false}}});
  }
  auto out = native_write::write_batch_native(reqs);
  // The slot is tested before it is used: an empty one would mean a request was left to ExifTool,
  // which must not happen for these files.
  for (const auto& o : out) EXPECT_TRUE(o && o->ok) << (o ? o->error.value_or("") : "not taken");
  auto side = exiftool_tags(at("IMG_7.xmp"), {"XMP-dc:Title", "XMP-dc:Description"});
  EXPECT_EQ(tag_text(side, "XMP-dc:Title"), "title from cr2");
  EXPECT_EQ(tag_text(side, "XMP-dc:Description"), "description from nef");
  auto jpg = exiftool_tags(at("same.jpg"), {"XMP-dc:Title", "XMP-photoshop:Headline"});
  EXPECT_EQ(tag_text(jpg, "XMP-dc:Title"), "jpeg title");
  EXPECT_EQ(tag_text(jpg, "XMP-photoshop:Headline"), "jpeg headline");
}

// A packet in the form ExifTool and cameras write, with the given
// rdf:about and a rating.
std::string rated_packet(const std::string& about) {
  // The attributes use single quotes and the packet ends with 2000 blanks of padding, so a reader
  // that expects double quotes or no padding would miss the rating. The about text is inserted as
  // it is and must not contain a quote.
  return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
         " <rdf:Description rdf:about='" +
         about +
         "'\n  xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
         "  <xmp:Rating>3</xmp:Rating>\n"
         " </rdf:Description>\n"
         "</rdf:RDF>\n"
         "</x:xmpmeta>\n" +
         std::string(2000, ' ') + "\n<?xpacket end='w'?>";
}

std::string xmp_segment(const std::string& packet) {
  // The length 29 is given because the identifier ends with a zero byte, which a constructor
  // taking just the literal would drop.
  const std::string payload = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
  // The length field counts its own two bytes but not the marker. A packet of 2400 bytes gives
  // 2400 + 29 + 2 = 2431, stored high byte first as 09 7F. The field has 16 bits, so the packet
  // must stay below 64 KiB.
  const std::size_t len = payload.size() + 2;
  return std::string("\xFF\xE1", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + payload;
}

// The JPEG with `segment` inserted right after the marker segment `after`
// (0xC0 for the frame header), as cameras and editors place late packets.
std::string with_segment_after(const std::string& jpeg, unsigned char after, const std::string& segment) {
  // Starts behind the two-byte start marker and hops from segment to segment by their lengths. The
  // wanted marker has to come before the scan data, because the compressed bytes after it have no
  // length fields to follow.
  std::size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    // The bytes are made unsigned first; a length byte of 0x80 or more would otherwise turn
    // negative where char is signed.
    const std::size_t len = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
    // len includes its own two bytes, so the segment ends at i + 2 + len. A segment at offset 2
    // with length 16 ends at offset 20, and the new one is placed there.
    if (marker == after) return jpeg.substr(0, i + 2 + len) + segment + jpeg.substr(i + 2 + len);
    i += 2 + len;
  }
  // Reports the problem and returns the photo unchanged, so a case without its packet cannot pass
  // unnoticed.
  ADD_FAILURE() << "no such marker";
  return jpeg;
}

std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  // Moves on by one byte after a hit, so overlapping hits count too.
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(NativeFiles, PacketsAsCamerasAndEditorsLeaveThem) {
  make_jpeg(at("plain.jpg"), 64, 48);
  const std::string plain = read_bytes(at("plain.jpg"));
  // The same identifier as in xmp_segment, zero byte included, so that counting it counts packets
  // and not other uses of the address.
  const std::string xmp_id("http://ns.adobe.com/xap/1.0/\0", 29);
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      // After the quantisation tables and the frame header.
      {"late packet after SOF0", with_segment_after(plain, 0xC0, xmp_segment(rated_packet("")))},
      {"uuid rdf:about",
       with_segment_after(plain, 0xE0, xmp_segment(rated_packet("uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path photo = at("case.jpg");
    write_bytes(photo, c.bytes);
    // The writer has to find the packet wherever it stands and merge into it. A second packet at
    // the usual place would leave two descriptions of one photo.
    auto r = native_write::write_native({photo, caption_and_keywords("new caption")});
    EXPECT_TRUE(r.status.ok()) << status_text(r.status);
    const std::string after = read_bytes(photo);
    EXPECT_EQ(count_of(after, xmp_id), 1u) << "one packet only";
    auto tags = exiftool_tags(photo, {"XMP-xmp:Rating", "XMP-dc:Description", "IPTC:Caption-Abstract"});
    // The rating was in the packet before the write and is not among the written fields, so it
    // shows that the old contents were merged and not replaced.
    EXPECT_EQ(tag_text(tags, "XMP-xmp:Rating"), "3");
    EXPECT_EQ(tag_text(tags, "XMP-dc:Description"), "new caption");
    EXPECT_EQ(tag_text(tags, "IPTC:Caption-Abstract"), "new caption");
    EXPECT_TRUE(imaging::decode_any(photo).ok());
    // Plain ExifTool still writes the photo (no mixed rdf:about).
    auto run = platform::run_child(
        platform::ChildCommand{kExifTool, {"-overwrite_original", "-XMP-dc:Title=later title", "--", photo.string()}});
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_EQ(tag_text(exiftool_tags(photo, {"XMP-dc:Title"}), "XMP-dc:Title"), "later title");
  }
}

// Equal bytes alone would not prove that nothing was written, so the file's identity is compared
// as well.
TEST_F(NativeFiles, WritingTheSameValuesAgainChangesNothing) {
  make_jpeg(at("same.jpg"), 64, 48);
  write_bytes(at("n.NEF"), "raw");
  for (const char* name : {"same.jpg", "n.NEF"}) {
    SCOPED_TRACE(name);
    auto first = native_write::write_native({at(name), caption_and_keywords("the same caption")});
    ASSERT_TRUE(first.status.ok()) << status_text(first.status);
    // For the RAW request the file to watch is its sidecar, since the RAW file would stay the same
    // in any case.
    const fs::path written = std::string(name) == "n.NEF" ? at("n.xmp") : at(name);
    const std::string before = read_bytes(written);
    struct stat st0;
    ASSERT_EQ(::stat(written.c_str(), &st0), 0);
    auto second = native_write::write_native({at(name), caption_and_keywords("the same caption")});
    EXPECT_EQ(second.status, NativeStatus(Written::Noop));
    EXPECT_EQ(read_bytes(written), before);
    struct stat st1;
    ASSERT_EQ(::stat(written.c_str(), &st1), 0);
    // A new inode number would mean that a new file was renamed over the old one, and a new
    // modification time that the old one was written in place.
    EXPECT_EQ(st1.st_ino, st0.st_ino);
    EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
  }
}

TEST_F(NativeFiles, ABatchLargerThanTheOpenFileLimit) {
  make_jpeg(at("base.jpg"), 32, 24);
  std::vector<PerFileApply> reqs;
  // 300 photos against a limit of 200 descriptors. Copies of one small JPEG keep the setup cheap.
  for (int i = 0; i < 300; ++i) {
    const fs::path p = at("IMG_" + std::to_string(i) + ".jpg");
    fs::copy_file(at("base.jpg"), p);
    reqs.push_back({p, caption_and_keywords("first")});
  }
  // Fewer descriptors than photos: the writer must not hold them all open.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit low = old_limit;
  // Just the soft limit is lowered. The hard limit stays, so the old value can be set again
  // afterwards without privileges.
  low.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Two rounds, because the first adds metadata to bare photos and the second changes metadata
  // that is already there, and either way could hold files open.
  for (const char* caption : {"first", "second"}) {
    for (auto& r : reqs) r.fields = caption_and_keywords(caption);
    auto out = native_write::write_batch_native(reqs);
    for (const auto& o : out) EXPECT_TRUE(o && o->ok) << (o ? o->error.value_or("") : "not taken");
  }
  ::setrlimit(RLIMIT_NOFILE, &old_limit);
  // The last photo is read back, which a batch that ran out of descriptors along the way would not
  // have reached.
  EXPECT_EQ(tag_text(exiftool_tags(reqs[299].file_path, {"XMP-dc:Description"}), "XMP-dc:Description"), "second");
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().extension(), ".jpg") << "left behind: " << e.path();
}

// Photos in "photos", the program's private journal folder elsewhere, and
// what lies outside the photo folder in "outside".
struct OwedJournals : ::testing::Test {
  // Two separate directories: the tests delete, rename and link folders under dir, and the
  // journals in data must not be hit by that.
  tvl::test::TempDir dir, data;
  void SetUp() override {
    fs::create_directories(photos());
    fs::create_directories(outside());
    // The folder setting is process-wide, so TearDown clears it again for the tests that follow.
    // The directory itself is not created here.
    journal::set_journal_folder(journals());
  }
  void TearDown() override { journal::set_journal_folder({}); }
  fs::path photos() const { return dir.path() / "photos"; }
  fs::path outside() const { return dir.path() / "outside"; }
  fs::path journals() const { return data.path() / "write-journals"; }
  fs::path photo(const std::string& name) const { return photos() / name; }
  // canonical resolves links, which a temporary directory may contain, and throws if the folder is
  // missing. A test must therefore call this before it moves the photo folder away.
  std::string real_photos() const { return fs::canonical(photos()).string(); }
  // Looks at the top level of the journal folder for finished journals. The iterator throws if the
  // folder does not exist, so the folder has to be there by then.
  bool journal_left() const {
    for (const auto& e : fs::directory_iterator(journals()))
      if (e.path().extension() == ".tvlj") return true;
    return false;
  }
};

// A complete journal is carried out again, because the killed writer may have stopped anywhere in
// its patch. A truncated one means that the writer died before it touched the photo, so it is
// dropped and the photo stays.
TEST_F(OwedJournals, ReplayedForwardWhenCompleteDroppedWhenCutShort) {
  // Both texts are 17 bytes, as a patch entry requires, and start at offset 5, right after "head
  // ".
  const std::string old_bytes = "old caption bytes", new_bytes = "new caption bytes";
  struct Case {
    const char* label;
    bool complete;
    std::string expected;
  } cases[] = {{"complete: forward", true, new_bytes}, {"cut short: nothing was touched", false, old_bytes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string photo_bytes = "head " + old_bytes + " tail";
    write_bytes(photo("p.jpg"), photo_bytes);
    // Killed while the photo was unprotected for the patch.
    auto bytes = journal::encode({real_photos(), {patch_entry(photo("p.jpg"), 5, old_bytes, new_bytes, 0444)}});
    // Makes sure the full journal can be read, so that the truncated case fails for the missing
    // byte and no other reason.
    ASSERT_TRUE(journal::decode(bytes).has_value());
    // One missing byte at the end must be enough to make the journal count as incomplete.
    if (!c.complete) bytes.pop_back();
    fs::create_directories(journals());
    write_bytes(journals() / "a.tvlj", std::string(bytes.begin(), bytes.end()));
    if (c.complete) {
      // Killed half-way through the patch.
      write_bytes(photo("p.jpg"), "head new cap" + old_bytes.substr(7) + " tail");
    }
    journal::replay_owed();
    EXPECT_FALSE(journal_left());
    EXPECT_EQ(read_bytes(photo("p.jpg")), "head " + c.expected + " tail");
    // The entry says 0444 while the photo on disk is writable, so a replay also has to put the
    // protection back. With the truncated journal the mode stays as the test created it.
    EXPECT_EQ(mode_of(photo("p.jpg")), c.complete ? 0444u : 0644u);
    // The test created this folder with default permissions, so the replay must have narrowed them
    // to the owner.
    EXPECT_EQ(mode_of(journals()), 0700u);
    ::chmod(photo("p.jpg").c_str(), 0644);
  }
}

TEST_F(OwedJournals, AReplayNeverReachesOutsideTheFolderItWasWrittenFor) {
  const std::string old_text = "OLD", new_text = "NEW";
  // Both files are 16 bytes with OLD at offset 4. A replay that compared no more than size and old
  // text would change this file to NEW, and the check below would see it.
  const std::string secret = "key OLD material";  // the same size as the photo
  struct Case {
    const char* label;
    // Changes the folder after the journal was written; answers the journal.
    std::function<journal::Journal(OwedJournals&)> tamper;
    // Expected to stay when the photo folder itself was replaced, and to be dropped in the other
    // three cases, where the folder is still the real one but the entry no longer fits.
    bool journal_kept;
  } cases[] = {
      {"the photo is now a link to a file outside",
       [&](OwedJournals& t) {
         // The entry is made before the swap, so it carries the identity of the real photo and not
         // that of the file behind the link.
         journal::Journal j{t.real_photos(), {patch_entry(t.photo("p.jpg"), 4, old_text, new_text, 0644)}};
         fs::remove(t.photo("p.jpg"));
         fs::create_symlink(t.outside() / "secret", t.photo("p.jpg"));
         return j;
       },
       false},
      {"the folder is now a link to a folder outside",
       [&](OwedJournals& t) {
         journal::Journal j{t.real_photos(), {patch_entry(t.photo("p.jpg"), 4, old_text, new_text, 0644)}};
         // Puts a file with the photo's name and the old text behind the link, so that following
         // the link would lead to something that looks right to patch.
         fs::copy_file(t.outside() / "secret", t.outside() / "p.jpg");
         ::chmod((t.outside() / "p.jpg").c_str(), 0600);
         fs::rename(t.photos(), t.dir.path() / "moved");
         fs::create_directory_symlink(t.outside(), t.photos());
         return j;
       },
       true},
      {"the photo is another file now",
       [&](OwedJournals& t) {
         journal::Journal j{t.real_photos(), {patch_entry(t.photo("p.jpg"), 4, old_text, new_text, 0644)}};
         fs::remove(t.photo("p.jpg"));
         // The path, the size and the text at the offset all match the journal, so the entry's
         // recorded identity and time are what is left to tell the files apart.
         write_bytes(t.photo("p.jpg"), secret);
         return j;
       },
       false},
      {"an entry names a file outside the folder",
       [&](OwedJournals& t) {
         // This entry describes the outside file truthfully, identity and size included, so its
         // name is the one thing that can give it away. The mode 0666 differs from the file's
         // 0600, so a mode that was applied would show as well.
         auto e = patch_entry(t.outside() / "secret", 4, old_text, new_text, 0666);
         e.name = "../outside/secret";
         return journal::Journal{t.real_photos(), {e}};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A case may leave a link in place of the folder. remove_all deletes a link itself and not
    // what it points to, and everything is then built anew.
    fs::remove_all(photos());
    fs::remove_all(dir.path() / "moved");
    fs::remove_all(outside());
    fs::create_directories(photos());
    fs::create_directories(outside());
    write_bytes(outside() / "secret", secret);
    // 0600 differs from every mode in the journals, so the mode check below notices a replay that
    // changed permissions without changing bytes.
    ASSERT_EQ(::chmod((outside() / "secret").c_str(), 0600), 0);
    write_bytes(photo("p.jpg"), "img OLD tail....");
    const auto j = c.tamper(*this);
    leave_owed_journal(journals(), j);
    journal::replay_owed();
    for (const char* name : {"secret", "p.jpg"}) {
      // A second file outside exists just in the case that swaps the folder; elsewhere there is
      // nothing to compare.
      if (!fs::exists(outside() / name)) continue;
      EXPECT_EQ(read_bytes(outside() / name), secret) << name;
      EXPECT_EQ(mode_of(outside() / name), 0600u) << name;
    }
    EXPECT_EQ(journal_left(), c.journal_kept);
    // The journal kept by one case must not be replayed in the next. Removing a file that is
    // already gone is not an error.
    fs::remove(journals() / "left.tvlj");
  }
}

// A journal lying beside the photos is acted on if the private folder holds a record for it,
// because anyone who can write to the photo folder can put a file there. Even then neither the
// journal nor the photo may be a link.
TEST_F(OwedJournals, AnOlderVersionsJournalBesideThePhotosOnlyWithItsRecord) {
  const std::string old_text = "OLD", new_text = "NEW";
  const std::string photo_bytes = "img OLD tail....";
  struct Case {
    const char* label;
    bool recorded;      // the older version's record in the private folder
    bool journal_link;  // the journal beside the photo is a link to one outside
    bool photo_link;    // the photo is a link to a file outside
    std::string expected;
  } cases[] = {
      {"recorded: the program's own, replayed", true, false, false, "img NEW tail...."},
      {"planted: no record", false, false, false, photo_bytes},
      {"recorded, but a link to a journal outside", true, true, false, photo_bytes},
      {"recorded, naming a link to a file outside", true, false, true, photo_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(photos());
    fs::remove_all(outside());
    fs::remove_all(journals());
    fs::create_directories(photos());
    fs::create_directories(outside());
    fs::create_directories(journals());
    write_bytes(outside() / "secret", photo_bytes);
    ASSERT_EQ(::chmod((outside() / "secret").c_str(), 0600), 0);
    write_bytes(photo("p.jpg"), photo_bytes);
    // Made while the photo is still a plain file, so in the link case the entry describes the
    // photo that was replaced.
    auto e = patch_entry(photo("p.jpg"), 4, old_text, new_text, 0666);
    if (c.photo_link) {
      fs::remove(photo("p.jpg"));
      fs::create_symlink(outside() / "secret", photo("p.jpg"));
    }
    // The numbers at the end tie this journal to its record, which is named "7.7.folder".
    const fs::path legacy = photo(".tvl-journal.7.7");
    if (c.journal_link) {
      write_bytes(outside() / "journal", legacy_journal_bytes({e}));
      fs::create_symlink(outside() / "journal", legacy);
    } else {
      write_bytes(legacy, legacy_journal_bytes({e}));
      ::chmod(legacy.c_str(), 0600);
    }
    // The record is a link in the private folder that leads to the photo folder.
    if (c.recorded) fs::create_symlink(photos(), journals() / "7.7.folder");
    journal::replay_owed();
    EXPECT_EQ(read_bytes(outside() / "secret"), photo_bytes);
    EXPECT_EQ(mode_of(outside() / "secret"), 0600u);
    if (!c.photo_link) {
      EXPECT_EQ(read_bytes(photo("p.jpg")), c.expected);
    }
    // The program's own goes once replayed; anything else stays where it was.
    EXPECT_EQ(fs::is_symlink(legacy) || fs::exists(legacy), !c.recorded || c.journal_link);
    // Holds for the refused journals too: a record that led to nothing is removed as well.
    EXPECT_EQ(fs::is_symlink(journals() / "7.7.folder"), false) << "the record is used once";
    if (c.journal_link) {
      // The journal that the link points to belongs to somebody else and must be neither used up
      // nor altered.
      EXPECT_EQ(read_bytes(outside() / "journal"), legacy_journal_bytes({e}));
    }
  }
}

// The first write adds metadata and the second changes it, and after both the photo folder holds
// just the photo.
TEST_F(OwedJournals, WritesKeepTheirJournalsInThePrivateFolderAndLeaveNone) {
  make_jpeg(photo("a.jpg"), 64, 48);
  for (const char* caption : {"a first caption", "a second one"}) {
    auto out = native_write::write_batch_native({{photo("a.jpg"), caption_and_keywords(caption)}});
    ASSERT_TRUE(out[0] && out[0]->ok) << (out[0] ? out[0]->error.value_or("") : "not taken");
  }
  EXPECT_EQ(tag_text(exiftool_tags(photo("a.jpg"), {"XMP-dc:Description"}), "XMP-dc:Description"), "a second one");
  for (const auto& e : fs::directory_iterator(photos())) EXPECT_EQ(e.path().filename(), "a.jpg");
  EXPECT_FALSE(journal_left());
  // The test did not create this folder, so its owner-only mode comes from the code under test.
  EXPECT_EQ(mode_of(journals()), 0700u);
}

TEST_F(OwedJournals, LeftoversOfAnEarlierProcessWithThisPidNeverBlockAWrite) {
  make_jpeg(photo("a.jpg"), 64, 48);
  const std::string pid = std::to_string(::getpid());
  // Older than this process: what an earlier one with the same pid left.
  const fs::path leftovers[] = {photo(".journal." + pid + ".0.tvl-tmp"), photo(".a.jpg." + pid + ".0.tvl-tmp"),
                                journals() / (".journal." + pid + ".0.tvl-tmp")};
  fs::create_directories(journals());
  for (const auto& p : leftovers) {
    write_bytes(p, "left by a killed writer");
    // Sets the times to 1000 seconds after 1970, clearly before this process began, which is what
    // marks the files as left over and not in use.
    const timespec old_times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old_times, 0), 0);
  }
  // Growing by inserting blocks and growing by copying use temporary files differently, so the
  // leftovers have to be harmless to both. The 9000 characters make sure that the first write has
  // to grow the file.
  for (const bool insertion : {true, false}) {
    native_write::set_block_insertion(insertion);
    auto out = native_write::write_batch_native(
        {{photo("a.jpg"),
          caption_and_keywords(std::string(insertion ? "grows " : "and copies ") + std::string(9000, 'x'))}});
    ASSERT_TRUE(out[0] && out[0]->ok) << (out[0] ? out[0]->error.value_or("") : "not taken");
  }
  native_write::set_block_insertion(true);
  // The writes may leave some of the old files behind; after this call none of them may exist.
  journal::replay_owed();  // as at the next start
  for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
}

// ---- per-file write lock --------------------------------------------------

TEST(FileWriteLock, SharedKeysWaitDisjointKeysDoNot) {
  // The path is normalised first, so two spellings of one file get the same keys. A RAW file also
  // locks both possible sidecar names, because it is not yet known which one will be written.
  EXPECT_EQ(write::file_lock_keys("/p/x/../IMG.CR2"),
            (std::vector<std::string>{"/p/IMG.CR2", "/p/IMG.xmp", "/p/IMG.CR2.xmp"}));
  EXPECT_EQ(write::file_lock_keys("/p/a.jpg"), (std::vector<std::string>{"/p/a.jpg"}));
  std::atomic<int> stage{0};
  // Held in an optional so that the lock can be released in the middle of the test.
  std::optional<write::FileWriteLock> held;
  held.emplace(write::file_lock_keys("/p/IMG.CR2"));
  { write::FileWriteLock other(write::file_lock_keys("/p/b.jpg")); }  // does not wait
  std::jthread waiter([&] {
    // IMG.NEF and IMG.CR2 are different files, but both may write IMG.xmp, so the waiter has to
    // stop at that shared key.
    write::FileWriteLock shared(write::file_lock_keys("/p/IMG.NEF"));  // shares /p/IMG.xmp
    stage = 2;
  });
  // Gives the waiter time to reach the lock. If it starts late the next check still passes, so a
  // slow machine cannot make the test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 0);
  held.reset();
  // Joining first makes sure that the final stage has been stored before it is read.
  waiter.join();
  EXPECT_EQ(stage.load(), 2);
  // With every lock released, the table of held keys must be empty, or it would grow with each
  // file ever written.
  EXPECT_EQ(write::held_file_lock_count(), 0u);
}

// A killed ExifTool write leaves "<file>_exiftool_tmp"; taking the file's
// keys removes one older than every write in flight and leaves a newer one,
// which may belong to a write that is still going on.
TEST(FileWriteLock, ClearsExifToolLeftoversOlderThanEveryWriteInFlight) {
  tvl::test::TempDir dir;
  const auto photo = dir.path() / "s00.jpg";
  const auto raw = dir.path() / "s01.CR2";
  const auto leftover = [](const std::filesystem::path& p) { return p.string() + "_exiftool_tmp"; };
  // The age is set through the modification time, so a leftover from an hour ago needs no waiting.
  auto plant = [](const std::string& path, std::chrono::seconds age) {
    exif::test::write_bytes(path, "half a file");
    const auto when = std::filesystem::file_time_type::clock::now() - age;
    std::filesystem::last_write_time(path, when);
  };
  struct Case {
    const char* label;
    std::string temp;
    std::filesystem::path locked;
    std::chrono::seconds age;
    bool in_flight_since_before;  // another write began before the leftover was made
    bool removed;
  };
  const Case cases[] = {
      {"a photo's leftover from a killed run", leftover(photo), photo, std::chrono::seconds(3600), false, true},
      {"a RAW sidecar's leftover", (dir.path() / "s01.xmp").string() + "_exiftool_tmp", raw, std::chrono::seconds(3600),
       false, true},
      {"newer than a write in flight", leftover(photo), photo, std::chrono::seconds(0), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<write::FileWriteLock> other;
    if (c.in_flight_since_before) {
      // The other lock is on an unrelated file. Its start time alone matters: the leftover made 20
      // milliseconds later is newer than a write in flight and must stay.
      other.emplace(write::file_lock_keys((dir.path() / "other.jpg").string()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    plant(c.temp, c.age);
    { write::FileWriteLock lock(write::file_lock_keys(c.locked.string())); }
    EXPECT_EQ(!std::filesystem::exists(c.temp), c.removed);
    // Clears the leftover that was meant to stay; for the cases where it is already gone this does
    // nothing.
    std::filesystem::remove(c.temp);
  }
}

// Two threads change different fields of the same photo. Each write reads the file, merges and
// stores it, so without a lock around the whole sequence one thread could store an old copy and
// undo the other's last change.
TEST_F(NativeFiles, ConcurrentBatchesOnOneFileLoseNoUpdate) {
  make_jpeg(at("c.jpg"), 64, 48);
  constexpr int kRounds = 12;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Alternate the lengths so that both in-place patches and rewrites race.
        std::string v = (t == 0 ? "title " : "headline ") + std::string(static_cast<std::size_t>(i % 3) * 40, 'x') +
                        std::to_string(i);
        std::vector<WriteField> f{{t == 0 ? "XMP-dc:Title" : "XMP-photoshop:Headline", v, false}};
        auto out = write::write_batch(kExifTool, {{at("c.jpg"), f}});
        EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
      }
    });
  }
  // Destroying the threads joins them, so the photo is read after both have finished.
  threads.clear();
  auto tags = exiftool_tags(at("c.jpg"), {"XMP-dc:Title", "XMP-photoshop:Headline"});
  EXPECT_EQ(tag_text(tags, "XMP-dc:Title").rfind("title ", 0), 0u);
  EXPECT_EQ(tag_text(tags, "XMP-photoshop:Headline").rfind("headline ", 0), 0u);
  // The last round is 11 and its value ends in "11". No earlier value does: round 1 ends in "x1".
  EXPECT_TRUE(tag_text(tags, "XMP-dc:Title").ends_with(std::to_string(kRounds - 1)));
  EXPECT_TRUE(tag_text(tags, "XMP-photoshop:Headline").ends_with(std::to_string(kRounds - 1)));
}

// ---- the dispatcher with the real ExifTool --------------------------------

TEST_F(NativeFiles, BatchGoesNativeThenExifToolInRequestOrder) {
  make_jpeg(at("a.jpg"), 64, 48);
  make_jpeg(at("c.jpg"), 64, 48);
  make_jpeg(at("ro.jpg"), 64, 48);
  write_bytes(at("b.NEF"), "raw stand-in");
  // The sidecar is not valid UTF-8, so the native writer refuses it and this request has to go
  // through ExifTool, between others that were done natively.
  write_bytes(at("b.xmp"), xmp_sidecar("Caf\xe9"));  // Latin-1: ExifTool's job
  write_bytes(at("d.CR2"), "raw stand-in");
  ASSERT_EQ(::chmod(at("ro.jpg").c_str(), 0444), 0);
  std::vector<PerFileApply> reqs{
      {at("a.jpg"), caption_and_keywords("caption a")},   {at("b.NEF"), caption_and_keywords("caption b")},
      {at("c.jpg"), caption_and_keywords("caption c")},   {at("d.CR2"), caption_and_keywords("caption d")},
      {at("ro.jpg"), caption_and_keywords("caption ro")}, {at("e.txt"), caption_and_keywords("caption e")}};
  auto out = write::write_batch(kExifTool, reqs);
  ASSERT_EQ(out.size(), reqs.size());
  // Results that came from two writers must line up with the requests again.
  for (std::size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(out[i].file_path, reqs[i].file_path);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(out[i].ok) << out[i].file_path << ": " << out[i].error.value_or("");
  EXPECT_FALSE(out[5].ok);
  // e.txt was not created, yet the message is about its extension, so the extension decides before
  // the file is looked for.
  EXPECT_EQ(out[5].error, "unsupported extension: " + at("e.txt").string());

  for (const char* name : {"a.jpg", "c.jpg", "ro.jpg"}) {
    auto tags = exiftool_tags(at(name), {"XMP-dc:Description", "IPTC:Keywords"});
    // Builds the expected caption from the file name: "a" and "c" are the first letter alone, and
    // "ro" needs its second letter added.
    EXPECT_EQ(tag_text(tags, "XMP-dc:Description"), std::string("caption ") + name[0] + (name[0] == 'r' ? "o" : ""));
    EXPECT_EQ(tag_text(tags, "IPTC:Keywords"), "alpha, beta, gamma") << name;
  }
  EXPECT_EQ(tag_text(exiftool_tags(at("b.xmp"), {"XMP-dc:Description"}), "XMP-dc:Description"), "caption b");
  EXPECT_EQ(tag_text(exiftool_tags(at("d.xmp"), {"XMP-dc:Subject"}), "XMP-dc:Subject"), "alpha, beta, gamma");
  EXPECT_EQ(read_bytes(at("b.NEF")), "raw stand-in");
  EXPECT_EQ(mode_of(at("ro.jpg")), 0444u);
}

// Values that ask for it turn 0444 into 0644 once the write has succeeded. "off", blank and "true"
// leave the photo protected, although the write itself succeeds for them too.
TEST_F(NativeFiles, TaggedFalseUnprotects) {
  struct Case {
    std::string name, value;
    bool native;  // a JPEG, else a PNG that ExifTool writes
    mode_t after;
  } cases[] = {
      {"u1.jpg", " FALSE ", true, 0644}, {"u2.jpg", "No", true, 0644},   {"u3.jpg", "off", true, 0444},
      {"u4.jpg", "", true, 0444},        {"u5.jpg", "true", true, 0444},
  };
  std::vector<PerFileApply> reqs;
  for (const auto& c : cases) {
    make_jpeg(at(c.name), 32, 32);
    ASSERT_EQ(::chmod(at(c.name).c_str(), 0444), 0);
    // The title gives each photo a real change to write, whatever its Tagged value does.
    reqs.push_back({at(c.name), {{"XMP-dc:Title", "t " + c.name, false}, {"XMP-photomech:Tagged", c.value, false}}});
  }
  // A failed write is never unprotected.
  write_bytes(at("broken.png"), "no png at all");
  ASSERT_EQ(::chmod(at("broken.png").c_str(), 0444), 0);
  // The request asks for the protection to be lifted, so it is the failed write alone that must
  // prevent it.
  reqs.push_back({at("broken.png"), {{"XMP-photomech:Tagged", "false", false}}});
  auto out = write::write_batch(kExifTool, reqs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(out[i].ok) << cases[i].name << ": " << out[i].error.value_or("");
    EXPECT_EQ(mode_of(at(cases[i].name)), cases[i].after) << cases[i].name;
  }
  EXPECT_FALSE(out.back().ok);
  EXPECT_EQ(mode_of(at("broken.png")), 0444u);

  WriteOutcome plain{at("u1.jpg"), true, std::nullopt};
  // The function works on the outcome it is given, and a photo that is already writable must leave
  // that outcome a success.
  write::clear_lock_after_write(plain);  // already writable: nothing changes
  EXPECT_EQ(plain, (WriteOutcome{at("u1.jpg"), true, std::nullopt}));
  WriteOutcome gone{at("gone.jpg"), true, std::nullopt};
  write::clear_lock_after_write(gone);
  // If the protection cannot be lifted, the earlier success turns into a failure, and the message
  // begins with the step that went wrong.
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error.value_or("").rfind("clear the lock: ", 0), 0u);
}

// ---- same-field writes -----------------------------------------------------

TEST_F(NativeFiles, SameFieldsIntoManyFiles) {
  make_jpeg(at("a.jpg"), 48, 32);
  make_jpeg(at("d.jpg"), 48, 32);
  write_bytes(at("b.NEF"), "nef bytes");
  write_bytes(at("e.CR2"), "cr2 bytes");
  write_bytes(at("e.xmp"), xmp_sidecar("kept"));
  ASSERT_EQ(::chmod(at("d.jpg").c_str(), 0444), 0);
  std::vector<std::string> paths{at("a.jpg"), at("b.NEF"), at("c.txt"), at("d.jpg"), at("e.CR2")};
  auto fields = caption_and_keywords("same caption");
  auto out = write::write_same_fields(kExifTool, paths, fields);
  ASSERT_EQ(out.size(), 5u);
  std::vector<std::string> order;
  for (const auto& o : out) order.push_back(o.file_path);
  // The results are not in request order: RAW and unsupported files come first and the JPEGs after
  // them, each group in its own input order. Callers must therefore match results by file_path and
  // not by index.
  EXPECT_EQ(order, (std::vector<std::string>{at("b.NEF"), at("c.txt"), at("e.CR2"), at("a.jpg"), at("d.jpg")}));
  EXPECT_EQ(out[1], (WriteOutcome{at("c.txt"), false, "unsupported extension: " + at("c.txt").string()}));
  for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_TRUE(out[i].ok) << out[i].file_path << out[i].error.value_or("");
  EXPECT_EQ(read_bytes(at("b.NEF")), "nef bytes");
  EXPECT_EQ(tag_text(exiftool_tags(at("b.xmp"), {"XMP-dc:Description"}), "XMP-dc:Description"), "same caption");
  // The sidecar existed already, so the new caption has to be merged in and the old title kept.
  auto e = exiftool_tags(at("e.xmp"), {"XMP-dc:Description", "XMP-dc:Title"});
  EXPECT_EQ(tag_text(e, "XMP-dc:Description"), "same caption");
  EXPECT_EQ(tag_text(e, "XMP-dc:Title"), "kept");
  for (const char* n : {"a.jpg", "d.jpg"})
    EXPECT_EQ(tag_text(exiftool_tags(at(n), {"IPTC:Caption-Abstract"}), "IPTC:Caption-Abstract"), "same caption");
  EXPECT_EQ(mode_of(at("d.jpg")), 0444u);

  // No fields: every path succeeds and nothing runs (this ExifTool does not exist).
  auto none = write::write_same_fields("/nonexistent/exiftool", paths, {});
  ASSERT_EQ(none.size(), 5u);
  // Here the results do follow the request order, and even the unsupported c.txt succeeds, because
  // with nothing to write no file is looked at.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(none[i], (WriteOutcome{paths[i], true, std::nullopt}));
}

TEST_F(NativeFiles, SameFieldsFailuresPerFile) {
  make_jpeg(at("a.jpg"), 48, 32);
  write_bytes(at("broken.jpg"), "not a jpeg");
  // Both JPEGs are in one call; the unreadable one must not spoil the result of its neighbour.
  auto out = write::write_same_fields(kExifTool, {at("a.jpg"), at("broken.jpg")}, caption_and_keywords("x"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  EXPECT_FALSE(out[1].ok);
  EXPECT_FALSE(out[1].error.value_or("").empty());

  // The single-file call and the batch call report a failed start with different prefixes, "spawn
  // failed: " and "spawn: ", and both are pinned here.
  auto spawn = write::write_fields_one("/nonexistent/exiftool", at("a.jpg"), caption_and_keywords("x"));
  EXPECT_FALSE(spawn.ok);
  EXPECT_EQ(spawn.error.value_or("").rfind("spawn failed: ", 0), 0u) << spawn.error.value_or("");
  auto run = write::write_same_fields("/nonexistent/exiftool", {at("a.jpg")}, caption_and_keywords("x"));
  EXPECT_EQ(run[0].error.value_or("").rfind("spawn: ", 0), 0u) << run[0].error.value_or("");
  // The tag becomes part of a command line argument behind a dash, so a name that is not a plain
  // tag is rejected before it gets that far, and the message quotes it whole.
  const std::vector<WriteField> hostile{{"-o /tmp/x", "v", false}};
  auto bad = write::write_fields_one(kExifTool, at("a.jpg"), hostile);
  EXPECT_EQ(bad, (WriteOutcome{at("a.jpg"), false, "invalid tag name: -o /tmp/x"}));
}

TEST(SameFields, SidecarCommand) {
  std::vector<WriteField> f{{"XMP-dc:Title", "T", false}, {"XMP-photomech:Tagged", "true", false}};
  write::SidecarWrite raster{"/usr/bin/exiftool", f, true, false, "/p/a.jpg"};
  auto c = write::sidecar_write_command(raster, false);
  std::vector<std::string> args = c.args;
  // The leading -config pair may or may not be there, so it is cut off before the fixed part is
  // compared.
  if (args.size() >= 2 && args[0] == "-config") args.erase(args.begin(), args.begin() + 2);
  EXPECT_EQ(args,
            (std::vector<std::string>{"-overwrite_original", "-codedcharacterset=utf8", "-charset", "filename=utf8",
                                      "-sep", ", ", "-XMP-dc:Title=T", "-IPTC:ObjectName=T",
                                      "-XMP-photomech:Tagged=true", "-Photoshop:IPTCDigest=new", "--", "/p/a.jpg"}));
  write::SidecarWrite raw{"/usr/bin/exiftool", f, false, true, "/p/-b.NEF"};
  args = write::sidecar_write_command(raw, true).args;
  if (args.size() >= 2 && args[0] == "-config") args.erase(args.begin(), args.begin() + 2);
  // A RAW file gets neither the IPTC copy nor the digest. ExifTool writes to "%d%f.xmp" instead,
  // its pattern for the same folder and stem, so "/p/-b.NEF" leads to "/p/-b.xmp" and the RAW file
  // is just read.
  EXPECT_EQ(args, (std::vector<std::string>{"-m", "-overwrite_original", "-codedcharacterset=utf8", "-charset",
                                            "filename=utf8", "-sep", ", ", "-XMP-dc:Title=T",
                                            "-XMP-photomech:Tagged=true", "-o", "%d%f.xmp", "--", "/p/-b.NEF"}));
}

TEST(SameFields, StatPathsAndFailures) {
  tvl::test::TempDir dir;
  const auto a = dir.path() / "a.jpg", b = dir.path() / "b.jpg";
  write_bytes(a, "12345");
  write_bytes(b, "");
  // 1 second and 500,000,000 nanoseconds are 1500 milliseconds, the unit of the stamp, so the
  // fraction has to be carried over.
  timespec times[2] = {{1, 500'000'000}, {1, 500'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  // Five seconds before 1970. Such a time becomes 0 and not a negative number.
  timespec before[2] = {{-5, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), before, 0), 0);
  auto stamps = write::stat_paths({a, (dir.path() / "missing.jpg").string(), b});
  // The missing file is left out, so the result can be shorter than the input and has to be
  // matched by path.
  EXPECT_EQ(stamps, (std::vector<write::FileStamp>{{a, 1500, 5}, {b, 0, 0}}));

  std::vector<std::string> paths{"/p/1", "/p/2"};
  Result<std::vector<WriteOutcome>> ok =
      std::vector<WriteOutcome>{{"/p/1", true, {}}, {"/p/2", false, std::nullopt}, {"/p/3", false, "bad"}};
  // With per-file results, the pairs come from the outcomes and not from the path list: "/p/3" is
  // reported although it is not in paths. A failure without a text gets a general one.
  EXPECT_EQ(write::collect_failures(paths, ok),
            (std::vector<write::FailurePair>{{"/p/2", "ExifTool write failed"}, {"/p/3", "bad"}}));
  Result<std::vector<WriteOutcome>> err = Error("no such file").context("exiftool binary not found");
  // When the whole run failed there are no outcomes, so each path receives the same message, with
  // the context in front of the cause.
  EXPECT_EQ(write::collect_failures(paths, err),
            (std::vector<write::FailurePair>{{"/p/1", "exiftool binary not found: no such file"},
                                             {"/p/2", "exiftool binary not found: no such file"}}));
  EXPECT_TRUE(write::fail_all({}, "x").empty());
}

}  // namespace
}  // namespace tvl::exif
