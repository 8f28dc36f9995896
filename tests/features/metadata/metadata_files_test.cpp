// XMP export and load, the tag read for photos and the capture-time commands
// with the real ExifTool on generated files.
#include "features/metadata/metadata_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <set>

#include "exif/exiftool.h"
#include "features/metadata/metadata_fixture.h"

namespace tvl::commands::test {
namespace {

namespace fs = std::filesystem;

// Adds two helpers to the shared fixture: one sends a capture-time adjustment in a single call,
// the other reads permission bits, so a test can check that a file is read-only again after a
// write.
class MetadataFiles : public MetadataCommands {
 protected:
  // Answers one entry for each path, in the order given. The call itself is expected to succeed; a
  // file that cannot be changed is reported inside its entry, with ok false and an error text. The
  // default direction is also sent for "set" and "restore".
  Json adjust(const std::vector<std::string>& paths, const std::string& mode, const std::string& value,
              const std::string& direction = "add") {
    return ok("metadata_adjust_datetime",
              {{"filePaths", paths}, {"mode", mode}, {"direction", direction}, {"value", value}});
  }
  // Masking with 07777 drops the file-type bits from st_mode, so a read-only regular file compares
  // equal to plain 0444.
  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(MetadataFiles, ExportReplacesAChosenFileAndLoadReadsItBack) {
  fs::create_directories(photos());
  const auto out = (photos() / "set.xmp").string();
  // The target already holds bytes that are no XMP, so the load below can pass only if the export
  // replaced the content.
  exif::test::write_bytes(out, "an older file the user chose to replace");
  ok("metadata_export_xmp",
     {{"xmpPath", out},
      {"fields",
       {field("XMP-dc:Subject", "A, B"), field("XMP-dc:Title", ""), field("XMP-photoshop:Headline", "Final")}}});
  Json loaded = ok("metadata_load_xmp_file", {{"xmpPath", out}});
  EXPECT_EQ(loaded["XMP-dc:Subject"], "A, B");
  EXPECT_EQ(loaded["XMP-dc:Title"], "") << "an empty value is written, not deleted";
  EXPECT_EQ(loaded["XMP-photoshop:Headline"], "Final");
  EXPECT_FALSE(loaded.contains("SourceFile"));
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(photos())) left += e.path().filename() != "set.xmp";
  EXPECT_EQ(left, 0u) << "no temporary file is left beside it";
  EXPECT_EQ(metadata::kXmpStubPacket.size(), 238u);

  // On a command line "-o" is ExifTool's output option, so a tag name of that form must be refused
  // before it can become an argument.
  EXPECT_EQ(fails("metadata_export_xmp", {{"xmpPath", out}, {"fields", {field("-o", "x")}}}), "invalid tag name: -o");
  EXPECT_NE(
      fails("metadata_export_xmp", {{"xmpPath", (photos() / "set.xmp" / "x.xmp").string()}, {"fields", Json::array()}})
          .find("export_xmp failed: "),
      std::string::npos);
  EXPECT_EQ(ok("metadata_load_xmp_file", {{"xmpPath", out}})["XMP-photoshop:Headline"], "Final")
      << "a failed export leaves the earlier file alone";
}

// ExifTool expands "%d", "%f" and the like in an output name; a sidecar name
// that holds them is the user's literal choice.
TEST_F(MetadataFiles, ExportTakesTheChosenNameLiterallyAndLeavesNothingElsewhere) {
  fs::create_directories(photos());
  // The temp folder is shared with other programs, so the names present beforehand are noted and
  // only new ones are judged at the end.
  const fs::path stub_folder = fs::temp_directory_path();
  std::set<std::string> temp_before;
  for (const auto& e : fs::directory_iterator(stub_folder)) temp_before.insert(e.path().filename().string());
  // In an ExifTool output name %d is the folder, %f the base name, %e the extension and %% a
  // single percent sign. Expanded, "100%%.xmp" would become "100%.xmp", and the listing below
  // would not match.
  for (const char* name : {"%d%f.xmp", "%-2d%f_%e.xmp", "100%%.xmp"}) {
    SCOPED_TRACE(name);
    const auto out = (photos() / name).string();
    ok("metadata_export_xmp", {{"xmpPath", out}, {"fields", {field("XMP-dc:Title", "Literal")}}});
    EXPECT_EQ(ok("metadata_load_xmp_file", {{"xmpPath", out}})["XMP-dc:Title"], "Literal");
  }
  std::vector<std::string> names;
  // The walk is recursive and yields folders as well as files, so a folder made by an expanded %d
  // would add a name and fail the comparison.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "photos"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"%-2d%f_%e.xmp", "%d%f.xmp", "100%%.xmp"})) << "no folder was made";
  for (const auto& e : fs::directory_iterator(stub_folder)) {
    const auto n = e.path().filename().string();
    if (!temp_before.count(n)) {
      EXPECT_FALSE(n.ends_with(".xmp") || n.ends_with(".tvl-tmp")) << n;
    }
  }
}

TEST_F(MetadataFiles, ReadForPhotosThroughSidecarsUnlessFromOriginal) {
  const auto a = jpeg("a.jpg");
  // raw() writes placeholder text, so a title for this file can come only from the IMG_1.xmp
  // beside it.
  const auto cr2 = raw("IMG_1.CR2");
  exif::test::write_bytes(photos() / "IMG_1.xmp", exif::test::xmp_sidecar("side title"));
  exiftool_write(a, {"-XMP-dc:Subject=k1", "-XMP-dc:Subject=k2", "-XMP-dc:Subject=k3"});
  // One path is asked for twice: answers follow the request by position, three for three, without
  // merging duplicates.
  Json read =
      ok("metadata_read_for_photos", {{"filePaths", {a, cr2, a}}, {"tags", {"XMP-dc:Subject", "XMP-dc:Title"}}});
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0]["tags"]["XMP-dc:Subject"], "k1, k2, k3");
  EXPECT_EQ(read[1]["file_path"], cr2);
  EXPECT_EQ(read[1]["tags"]["XMP-dc:Title"], "side title");
  EXPECT_EQ(read[2], read[0]);
  Json original = ok("metadata_read_for_photos",
                     {{"filePaths", {cr2}}, {"tags", {"XMP-dc:Title"}}, {"fromOriginal", true}, {"fast", true}});
  EXPECT_EQ(original[0]["tags"], Json::object());
  EXPECT_EQ(ok("metadata_read_for_photos", {{"filePaths", {a}}, {"tags", Json::array()}})[0]["tags"], Json::object());
  // With a dash in front, "execute" would be an ExifTool option and not a tag, so the name is
  // refused.
  EXPECT_EQ(fails("metadata_read_for_photos", {{"filePaths", {a}}, {"tags", {"execute"}}}),
            "invalid tag name: execute");
}

TEST_F(MetadataFiles, ShiftAndRestoreOnAJpegPutTheProtectionBack) {
  const auto a = jpeg("a.jpg");
  exiftool_write(a, {"-ExifIFD:DateTimeOriginal=2026:09:14 10:00:00", "-ExifIFD:CreateDate=2026:09:14 10:00:00"});
  ASSERT_EQ(::chmod(a.c_str(), 0444), 0);
  Json shifted = adjust({a}, "shift", "0 01:30:00");
  EXPECT_EQ(shifted[0].dump(), Json({{"file_path", a}, {"ok", true}, {"error", nullptr}}).dump());
  EXPECT_EQ(tag(a, "ExifIFD:DateTimeOriginal"), "2026:09:14 11:30:00");
  EXPECT_EQ(tag(a, "ExifIFD:CreateDate"), "2026:09:14 10:00:00") << "the camera's time is kept";
  EXPECT_EQ(mode_of(a), 0444u) << "read-only again after the write";
  // The second shift starts from the result of the first: 09:14 11:30 less one day is 09:13 11:30.
  adjust({a}, "shift", "1 00:00:00", "subtract");
  EXPECT_EQ(tag(a, "ExifIFD:DateTimeOriginal"), "2026:09:13 11:30:00");

  // Restore takes its time from CreateDate, which the shifts left at 10:00:00, so it works only as
  // long as no adjustment writes that tag.
  Json restored = adjust({a}, "restore", "");
  EXPECT_EQ(restored[0]["ok"], true);
  EXPECT_EQ(tag(a, "ExifIFD:DateTimeOriginal"), "2026:09:14 10:00:00");
  EXPECT_EQ(adjust({a}, "restore", "")[0]["error"], "already matches the camera's time");
  EXPECT_EQ(mode_of(a), 0444u);

  adjust({a}, "set", "2025:01:02 03:04:05");
  EXPECT_EQ(tag(a, "ExifIFD:DateTimeOriginal"), "2025:01:02 03:04:05");
}

TEST_F(MetadataFiles, ValuesModesAndFilesThatCannotChange) {
  const auto bare = jpeg("bare.jpg");
  const auto mov = (photos() / "clip.mov").string();
  Json r = adjust({mov, bare}, "shift", "0 01:00:00");
  EXPECT_EQ(r[0]["error"], "unsupported extension: " + mov);
  EXPECT_EQ(r[1]["ok"], false) << "a file without a capture time is left unchanged";
  EXPECT_EQ(r[1]["error"], "No writable tags set");
  EXPECT_EQ(adjust({bare}, "restore", "")[0]["error"], "This file has no camera Create Date to restore from.");

  struct Case {
    const char* label;
    std::string mode, value, error;
  };
  // "2026:02:30" has the right shape but names a day February lacks, so the check goes beyond the
  // pattern. The empty "set" matters because ExifTool takes an assignment with no value as a
  // deletion.
  for (const Case& c :
       {Case{"capitalised mode", "Shift", "0 01:00:00", "invalid mode: Shift"},
        Case{"empty set deletes nothing", "set", "", "invalid set value: \"\""},
        Case{"not a real date", "set", "2026:02:30 10:00:00", "invalid set value: \"2026:02:30 10:00:00\""},
        Case{"an option as value", "shift", "0 01:00:00 -all=", "invalid shift value: \"0 01:00:00 -all=\""},
        Case{"empty shift", "shift", "", "invalid shift value: \"\""}}) {
    // No files are passed, so the refusal has to come from the arguments alone.
    EXPECT_EQ(fails("metadata_adjust_datetime",
                    {{"filePaths", Json::array()}, {"mode", c.mode}, {"direction", "add"}, {"value", c.value}}),
              c.error)
        << c.label;
  }
  // A shift that names no direction of the two would otherwise add.
  EXPECT_EQ(fails("metadata_adjust_datetime",
                  {{"filePaths", Json::array()}, {"mode", "shift"}, {"direction", "back"}, {"value", "0 01:00:00"}}),
            "invalid direction: back");
  // Valid arguments with no files succeed with an empty array, which shows that the empty list did
  // not cause the refusals above.
  EXPECT_EQ(adjust({}, "restore", ""), Json::array());
}

TEST_F(MetadataFiles, RawFilesChangeOnlyTheirSidecars) {
  const auto bare = raw("A.CR2");
  const auto sided = raw("B.NEF");
  exif::test::write_bytes(photos() / "B.xmp", exif::test::xmp_sidecar("t"));
  exiftool_write((photos() / "B.xmp").string(), {"-XMP-exif:DateTimeOriginal=2026:09:14 10:00:00"});
  ASSERT_EQ(::chmod(bare.c_str(), 0444), 0);
  Json r = adjust({bare, sided}, "set", "2026:09:14 12:00:00");
  EXPECT_EQ(r[0]["ok"], true) << r.dump();
  EXPECT_EQ(r[1]["ok"], true) << r.dump();
  EXPECT_EQ(tag((photos() / "A.xmp").string(), "XMP-exif:DateTimeOriginal"), "2026:09:14 12:00:00");
  EXPECT_EQ(tag((photos() / "B.xmp").string(), "XMP-exif:DateTimeOriginal"), "2026:09:14 12:00:00");
  EXPECT_EQ(exif::test::read_bytes(bare), "raw stand-in bytes");
  EXPECT_EQ(mode_of(bare), 0444u);
  // The RAW stand-in holds no camera time to restore from.
  EXPECT_EQ(adjust({sided}, "restore", "")[0]["error"], "This file has no camera Create Date to restore from.");
}

TEST(CaptureTimeCommandLines, ArgumentsInOrder) {
  auto shift = metadata::shift_capture_time_command("/usr/bin/exiftool", true, "-=", "0 01:00:00", true, "/p/A.CR2");
  std::vector<std::string> tail(shift.args.end() - 10, shift.args.end());
  // Here the ExifTool codes are wanted: for /p/A.CR2, "%d%f.xmp" becomes /p/A.xmp, the sidecar
  // beside the RAW. The "--" ends the options, so a path that starts with a dash is still read as
  // a file.
  EXPECT_EQ(tail, (std::vector<std::string>{"-m", "-overwrite_original", "-charset", "filename=utf8",
                                            "-DateTimeOriginal-=0 01:00:00", "-ModifyDate-=0 01:00:00", "-o",
                                            "%d%f.xmp", "--", "/p/A.CR2"}));
  auto restore = metadata::restore_capture_time_command("/usr/bin/exiftool", false, true, "/p/A.CR2", "/p/A.xmp");
  std::vector<std::string> rtail(restore.args.end() - 8, restore.args.end());
  // The source named by -tagsFromFile has to come before the assignment that copies from it. In
  // that assignment the target tag is on the left of "<" and the source tag on the right.
  EXPECT_EQ(rtail,
            (std::vector<std::string>{"-overwrite_original", "-charset", "filename=utf8", "-tagsFromFile", "/p/A.CR2",
                                      "-XMP-exif:DateTimeOriginal<ExifIFD:DateTimeOriginal", "--", "/p/A.xmp"}));
}

// A sidecar with a million attributes, a million levels of nesting or 200 MB
// of bytes is refused before ExifTool sees it, or stopped at ExifTool's
// memory or time limit with a text that names the cause; meanwhile an
// ordinary sidecar still loads. Lowered limits keep it quick.
TEST_F(MetadataFiles, HostileSidecarsAreRefusedOrStoppedAtALimitThatIsNamed) {
  fs::create_directories(photos());
  // The rdf:Description start tag is still open at the end of this text, so a body can add
  // attributes to it; each body has to close it itself, with "/>" or ">".
  const std::string head =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
  const std::string tail = "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  const auto write = [&](const std::string& name, const std::string& body) {
    const auto path = (photos() / name).string();
    exif::test::write_bytes(path, head + body + tail);
    return path;
  };
  // A million attributes come to about 15.9 million bytes, over the size limit; 400,000 come to
  // about 6.3 million, under it, and so reach ExifTool.
  auto attributes = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += " xmp:a" + std::to_string(i) + "=\"v\"";
    return out + "/>";
  };
  // With the three outer elements and xmp:a, the total depth is the argument plus 4: 97 gives 101
  // and is refused, 96 gives 100 and loads. Each level costs 7 bytes, so 700,000 levels are about
  // 4.9 million bytes and pass the size limit.
  auto nested = [](std::size_t depth) {
    std::string out = "><xmp:a>";
    for (std::size_t i = 0; i < depth; ++i) out += "<b>";
    out += "x";
    for (std::size_t i = 0; i < depth; ++i) out += "</b>";
    return out + "</xmp:a></rdf:Description>";
  };
  // x:xmpmeta, rdf:RDF and rdf:Description make three levels; what follows
  // opens none.
  const std::string skipped = "><!-- <a><a> --><![CDATA[<a><a>]]><xmp:n q=\"<a>\"/>";
  const std::string huge = (photos() / "huge.xmp").string();
  exif::test::write_bytes(huge, head + ">");
  // 200u << 20 is 209,715,200 bytes and is reported as "200.0 MB", so a megabyte in that message
  // is 2^20 bytes.
  fs::resize_file(huge, 200u << 20);  // sparse: quick to make
  const std::string plain = write("plain.xmp", " xmp:Label=\"Blue\"/>");

  exif::write::set_memory_limit(96u << 20);
  // Finding one of the causes is enough: with 400,000 attributes, one machine may run out of
  // memory where another runs out of time first.
  struct Case {
    const char* label;
    std::string path;
    std::vector<std::string> causes;
    // The tag-count case is about the count: on a busy machine ExifTool may
    // take over 3 s to answer it, which would prove nothing.
    std::chrono::seconds time_limit = std::chrono::seconds(3);
  };
  // Building the list writes most of the files, so that work is not counted in the loop's timing.
  // In the last case substr(1) drops the ">" that nested() starts with, because skipped has
  // already closed the start tag.
  const Case cases[] = {
      {"200 MB", huge, {"huge.xmp is 200.0 MB: an XMP sidecar over 8.0 MB is not loaded"}},
      {"a million attributes", write("attrs.xmp", attributes(1'000'000)), {"over 8.0 MB is not loaded"}},
      {"12,000 attributes: ExifTool answers, the answer is refused before the parse",
       write("attrs-12k.xmp", attributes(12'000)),
       {"attrs-12k.xmp holds more than 10000 tags: an XMP sidecar that large is not loaded"},
       std::chrono::seconds(15)},
      {"400,000 attributes, under the size limit",
       write("attrs-under.xmp", attributes(400'000)),
       {"exiftool read_xmp_file failed: ran out of memory (limit 96.0 MB)",
        "exiftool read_xmp_file failed: timed out after 3 s"}},
      {"700,000 levels deep: refused before ExifTool runs",
       write("deep.xmp", nested(700'000)),
       {"deep.xmp nests its elements more than 100 deep: an XMP sidecar like that is not loaded"}},
      {"just past the depth bound, behind a comment, CDATA and quoted '>' that open nothing",
       write("deep-101.xmp", skipped + nested(97).substr(1)),
       {"deep-101.xmp nests its elements more than 100 deep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    exif::write::set_time_limit({c.time_limit, std::chrono::milliseconds(0)});
    const auto started = std::chrono::steady_clock::now();
    // launch::async forces a separate thread; a deferred call would run only at get(), and the
    // plain load would have nothing beside it. The lambda holds references, so get() must come
    // before c goes out of scope.
    auto pending = std::async(std::launch::async, [&] {
      return call("metadata_load_xmp_file", {{"xmpPath", c.path}});
    });
    // Other commands answer meanwhile.
    EXPECT_EQ(ok("metadata_load_xmp_file", {{"xmpPath", plain}})["XMP-xmp:Label"], "Blue");
    const auto answer = pending.get();
    EXPECT_FALSE(answer.ok);
    bool named = false;
    for (const auto& cause : c.causes) named = named || answer.error().find(cause) != std::string::npos;
    EXPECT_TRUE(named) << answer.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  // 2ull keeps the shift out of int range trouble: 2 << 30 does not fit a 32-bit int. Both limits
  // outlast a call, so they are raised again here before the next load.
  exif::write::set_memory_limit(2ull << 30);
  exif::write::set_time_limit({});
  // At the bound itself the sidecar still loads.
  const auto at_bound =
      call("metadata_load_xmp_file", {{"xmpPath", write("deep-100.xmp", skipped + nested(96).substr(1))}});
  EXPECT_TRUE(at_bound.ok) << at_bound.error();
}

}  // namespace
}  // namespace tvl::commands::test
