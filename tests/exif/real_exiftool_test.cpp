// Against the installed ExifTool: written fields read back, refused fields,
// per-file errors, the rdf:about retry, sidecars, protected files, the
// capture-date pass, tag copies and the generated configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "exif/capture_date_pass.h"
#include "exif/exiftool.h"
#include "exif/native_write.h"
#include "exif/private_files.h"
#include "exif/read_tags.h"
#include "exif/write_runs.h"
#include "processing/scan_fixtures.h"
#include "support/harness.h"

namespace tvl::exif::write {
namespace {

using test::TempDir;
using test::write_file;

// Two descriptions with different rdf:about values, "a" and "b". ExifTool refuses to write to such
// XMP unless it is given -m, so this packet provokes the retry.
constexpr const char* kRdfPacket =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='a' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/jpeg</dc:format>"
    "</rdf:Description><rdf:Description rdf:about='b' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
    "<xmp:Rating>2</xmp:Rating></rdf:Description></rdf:RDF></x:xmpmeta>";

// Works on real files in a fresh folder. `jpeg` makes them, `write` sends requests through
// write_chunk, the path that includes the retry with -m, and `tags` reads the result back through
// ExifTool, so a test checks what landed in the file and not only the reported outcome.
struct RealExifTool : ::testing::Test {
  TempDir dir;
  std::string exiftool;

  void SetUp() override {
    // No program folder exists at this path, so the search goes on to the installed copy. Without
    // one the tests are skipped, not failed.
    auto found = exiftool::resolve_exiftool_path("/nonexistent-program-dir");
    if (!found.ok()) GTEST_SKIP() << "ExifTool is not installed: " << found.error().message();
    exiftool = *found;
  }
  std::string jpeg(const std::string& name, const std::string& segments = {}) {
    auto p = dir.path() / name;
    std::filesystem::create_directories(p.parent_path());
    write_file(p, test::minimal_jpeg(segments));
    return p.string();
  }
  // Returns a copy of the tags, so t["name"] gives an empty string for a tag the file lacks. A
  // failed read is recorded as a test failure and gives an empty map, so the caller can go on.
  std::unordered_map<std::string, std::string> tags(const std::string& path, std::vector<std::string> names,
                                                    ViaSidecar via = ViaSidecar::No) {
    auto read = read_tags_parallel(exiftool, {path}, names, via, AllowFast::No);
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().full());
    return read.ok() ? read->at(0).tags : std::unordered_map<std::string, std::string>{};
  }
  // Outcomes come back in the order of the requests, and the tests index them that way.
  std::vector<WriteOutcome> write(const std::vector<PerFileApply>& requests) {
    std::vector<WriteOutcome> out;
    write_chunk(exiftool, requests, ", ", out);
    EXPECT_EQ(out.size(), requests.size());
    return out;
  }
};

TEST_F(RealExifTool, WrittenFieldsAndTheirTwinsReadBack) {
  auto a = jpeg("a.jpg");
  auto out = write({{a,
                     {{"XMP-dc:Title", "Final\nwhistle", false},
                      {"XMP-dc:Subject", "one, two", true},
                      {"XMP-dc:Rights", "  spaced  ", false}}}});
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  auto t = tags(a, {"XMP-dc:Title", "IPTC:ObjectName", "XMP-dc:Subject", "IPTC:Keywords", "XMP-dc:Rights"});
  // The requests name only XMP fields; the IPTC values checked here are the twins that the writer
  // adds. The line break and the outer spaces are there because an argument file holds one
  // argument per line, where both are easily lost.
  EXPECT_EQ(t["XMP-dc:Title"], "Final\nwhistle");
  EXPECT_EQ(t["IPTC:ObjectName"], "Final\nwhistle");
  EXPECT_EQ(t["XMP-dc:Subject"], "one, two");
  EXPECT_EQ(t["IPTC:Keywords"], "one, two");
  EXPECT_EQ(t["XMP-dc:Rights"], "  spaced  ");
}

// A title longer than IPTC's 64 bytes, names with accents: ExifTool alone
// would cut it at byte 64, inside "Leonard". Both writers cut it after the
// last whole name, and XMP keeps it whole.
TEST_F(RealExifTool, BothWritersCutALongIptcTitleAtAWholeName) {
  // 67 bytes but only 64 characters, as three letters take two bytes each, so a limit counted in
  // characters would let it through whole. The expected cut is 47 bytes long.
  const std::string title = "Zo\xC3\xAB \xC3\x85str\xC3\xB6m, Sheldon Cooper, Raj Koothrappali, Leonard Hofstadter";
  const std::string cut = "Zo\xC3\xAB \xC3\x85str\xC3\xB6m, Sheldon Cooper, Raj Koothrappali";
  // One keyword longer than IPTC's 64 bytes loses its last words.
  const std::string keyword =
      "\xC3\x86r\xC3\xB8 Harbour Regatta Under-Seventeen Championship Final Heat Winners Podium";
  // 61 bytes; with " Winners" it would be 69 and pass the limit of 64.
  const std::string keyword_cut = "\xC3\x86r\xC3\xB8 Harbour Regatta Under-Seventeen Championship Final Heat";
  // The second keyword shows that the limit holds for each keyword and not for the joined list:
  // the shortened one and ", short" make 68 bytes together and both stay.
  const std::vector<WriteField> fields{{"XMP-dc:Title", title, false}, {"XMP-dc:Subject", keyword + ", short", true}};
  auto by_exiftool = jpeg("exiftool.jpg");
  auto natively = jpeg("native.jpg");
  auto out = write({{by_exiftool, fields}});
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  auto native = native_write::write_batch_native({{natively, fields}});
  ASSERT_TRUE(native[0].has_value());
  EXPECT_TRUE(native[0]->ok) << native[0]->error.value_or("");
  for (const auto& path : {by_exiftool, natively}) {
    auto t = tags(path, {"XMP-dc:Title", "IPTC:ObjectName", "IPTC:Keywords"});
    EXPECT_EQ(t["XMP-dc:Title"], title) << path;
    EXPECT_EQ(t["IPTC:ObjectName"], cut) << path;
    EXPECT_EQ(t["IPTC:Keywords"], keyword_cut + ", short") << path;
  }
  // Reports the IPTC names of the fields that lose text. Further down the full title passes as a
  // Subject, because as a list it splits into four names that each fit.
  EXPECT_EQ(iptc_shortened(fields), (std::vector<std::string>{"IPTC:ObjectName", "IPTC:Keywords"}));
  // Names that fit each, and a date IPTC holds converted, are not shortened.
  EXPECT_EQ(iptc_shortened({{"XMP-dc:Title", cut, false},
                            {"XMP-dc:Subject", title, true},
                            {"XMP-photoshop:DateCreated", "2019:05:05 10:00:00", false}}),
            std::vector<std::string>{});
}

TEST_F(RealExifTool, RefusedFieldsAreNotReportedWritten) {
  // ExifTool 12.57 only warns about an undefined tag and still exits 0.
  auto bad = jpeg("bad.jpg"), mixed = jpeg("mixed.jpg"), good = jpeg("good.jpg");
  // All three files go into one call, so each warning has to be traced back to its own file, and
  // the good one must not be blamed for its neighbours.
  auto out = write({{bad, {{"XMP-nosuch:Foo", "x", false}}},
                    {mixed, {{"XMP-dc:Title", "kept", false}, {"XMP-photoshop:Urgency", "soon", false}}},
                    {good, {{"XMP-dc:Title", "fine", false}}}});
  EXPECT_FALSE(out[0].ok);
  EXPECT_NE(out[0].error->find("not defined"), std::string::npos) << *out[0].error;
  // One refused field fails the whole file, even though the title beside it is valid.
  EXPECT_FALSE(out[1].ok);
  EXPECT_NE(out[1].error->find("Urgency"), std::string::npos) << *out[1].error;
  EXPECT_TRUE(out[2].ok) << out[2].error.value_or("");
  EXPECT_EQ(tags(good, {"XMP-dc:Title"})["XMP-dc:Title"], "fine");

  // Again with nothing else in the call, so that no successful file can hide the refusal.
  auto alone = write({{bad, {{"XMP-nosuch:Foo", "x", false}}}});
  EXPECT_FALSE(alone[0].ok);
}

TEST_F(RealExifTool, AnErrorNamingOneFileFailsOnlyThatFile) {
  auto a = jpeg("a.jpg"), c = jpeg("c.jpg");
  const std::string missing = (dir.path() / "missing.jpg").string();
  auto out = write({{a, {{"XMP-dc:Title", "1", false}}},
                    {missing, {{"XMP-dc:Title", "2", false}}},
                    {c, {{"XMP-dc:Title", "3", false}}}});
  EXPECT_TRUE(out[0].ok);
  EXPECT_FALSE(out[1].ok);
  // The failing file sits in the middle, so an error pinned to the wrong position would show up in
  // the outcome before or after it.
  EXPECT_NE(out[1].error->find("missing.jpg"), std::string::npos);
  EXPECT_TRUE(out[2].ok);
}

TEST_F(RealExifTool, MismatchedRdfAboutIsWrittenAgainWithM) {
  auto rdf = jpeg("rdf.jpg", test::xmp_segment(kRdfPacket));
  auto plain = jpeg("plain.jpg");
  auto out = write({{plain, {{"XMP-dc:Title", "p", false}}}, {rdf, {{"XMP-dc:Title", "r", false}}}});
  EXPECT_TRUE(out[0].ok);
  EXPECT_TRUE(out[1].ok) << out[1].error.value_or("");
  // Only the second file needs the retry, and its new outcome has to land in its own slot, not in
  // that of the plain file.
  EXPECT_EQ(out[1].file_path, rdf);
  EXPECT_EQ(tags(rdf, {"XMP-dc:Title"})["XMP-dc:Title"], "r");

  // Without the retry the same write fails with exactly that error.
  auto second = jpeg("rdf2.jpg", test::xmp_segment(kRdfPacket));
  std::vector<WriteOutcome> once;
  // write_with_argfile with Retry::No shows the error that write_chunk recovers from. It must
  // consist of rdf:about errors alone, the condition checked below.
  write_with_argfile(exiftool, {{second, {{"XMP-dc:Title", "r", false}}}}, ", ", Retry::No, once);
  ASSERT_FALSE(once[0].ok);
  EXPECT_TRUE(exiftool::only_rdf_about_errors(*once[0].error)) << *once[0].error;
}

// The same property in two descriptions, once as an attribute and once as an
// element, as some phone cameras write it. ExifTool 12.57 leaves such XMP as
// it was with a minor warning and still exits 0.
std::string packet_with_twice(const std::string& ns, const std::string& prefix, const std::string& property) {
  // For prefix "xmp" and property "Rating", the first description carries xmp:Rating='4000' as an
  // attribute and the second holds the same value as an element.
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description xmlns:" +
         prefix + "='" + ns + "' " + prefix + ":" + property + "='4000'/><rdf:Description xmlns:" + prefix + "='" + ns +
         "'><" + prefix + ":" + property + ">4000</" + prefix + ":" + property +
         "></rdf:Description></rdf:RDF></x:xmpmeta>";
}

TEST_F(RealExifTool, CaptionsLandInXmpWithAMinorFlawThroughARetryWithM) {
  struct Case {
    const char* label;
    std::string packet;
  };
  const Case cases[] = {
      {"exif: property twice", packet_with_twice("http://ns.adobe.com/exif/1.0/", "exif", "PixelXDimension")},
      {"xmp: property twice", packet_with_twice("http://ns.adobe.com/xap/1.0/", "xmp", "Rating")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    const auto photo = jpeg("phone" + std::to_string(i) + ".jpg", test::xmp_segment(cases[i].packet));
    // Starts with the same bytes as `photo`, so the retry alone accounts for the different
    // results.
    const auto twin = jpeg("twin" + std::to_string(i) + ".jpg", test::xmp_segment(cases[i].packet));
    const std::vector<WriteField> caption = {{"XMP-dc:Description", "Sofía Núñez (U12) scores", false},
                                             {"XMP-dc:Subject", "Sofía Núñez, U12", true}};

    // Without -m the write does not land and says why.
    std::vector<WriteOutcome> once;
    // The exit code is 0 here, so the failure can only be told from the warning text.
    write_with_argfile(exiftool, {{twin, caption}}, ", ", Retry::No, once);
    ASSERT_EQ(once.size(), 1u);
    EXPECT_FALSE(once[0].ok);
    EXPECT_TRUE(once[0].error && once[0].error->starts_with("Warning: [Minor]")) << once[0].error.value_or("");
    EXPECT_EQ(tags(twin, {"XMP-dc:Description"})["XMP-dc:Description"], "") << "the minor flaw kept the XMP";

    auto out = write({{photo, caption}});
    EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
    // The caption is read back from both XMP and IPTC, because a write that landed in only one of
    // them would leave the two disagreeing.
    auto t = tags(photo, {"XMP-dc:Description", "XMP-dc:Subject", "IPTC:Caption-Abstract"});
    EXPECT_EQ(t["XMP-dc:Description"], "Sofía Núñez (U12) scores");
    EXPECT_EQ(t["XMP-dc:Subject"], "Sofía Núñez, U12");
    EXPECT_EQ(t["IPTC:Caption-Abstract"], "Sofía Núñez (U12) scores");
  }
}

TEST_F(RealExifTool, RawFilesWriteToSidecars) {
  auto raw = dir.path() / "IMG_2.DNG";
  write_file(raw, test::date_exif("2022:01:01 10:00:00"));
  // The raw file's bytes are kept to show that a write leaves them untouched, whatever it does to
  // the sidecar.
  const std::string before = test::read_file(raw);
  auto out = write({{raw.string(), {{"XMP-dc:Title", "sidecar", false}}}});
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  EXPECT_EQ(test::read_file(raw), before);
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "IMG_2.xmp"));
  // The raw file's path is passed, and ViaSidecar::Yes makes the read take its values from
  // IMG_2.xmp.
  auto t = tags(raw.string(), {"XMP-dc:Title"}, ViaSidecar::Yes);
  EXPECT_EQ(t["XMP-dc:Title"], "sidecar");

  // Now the sidecar exists and is rewritten in place.
  out = write({{raw.string(), {{"XMP-dc:Title", "again", false}}}});
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  auto read = read_tags_parallel(exiftool, {raw.string()}, {"XMP-dc:Title"}, ViaSidecar::Yes, AllowFast::No);
  ASSERT_TRUE(read.ok());
  // The entry carries the path that was asked for and not that of the sidecar, so callers can
  // match results to their own list.
  EXPECT_EQ(read->at(0).file_path, raw.string());
  EXPECT_EQ(read->at(0).tags.at("XMP-dc:Title"), "again");
}

TEST_F(RealExifTool, ProtectedFileIsWrittenAndStaysProtected) {
  auto a = jpeg("locked.jpg");
  ::chmod(a.c_str(), 0444);
  auto out = write({{a, {{"XMP-dc:Title", "through the lock", false}}}});
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  struct stat st {};
  ::stat(a.c_str(), &st);
  // A writer that puts a new file in place of the old one has to carry the mode over; otherwise
  // the photo would come back writable.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(tags(a, {"XMP-dc:Title"})["XMP-dc:Title"], "through the lock");
}

TEST_F(RealExifTool, CaptureDatesFollowACaptionWrite) {
  // 36868 is EXIF's DateTimeDigitized, which ExifTool calls CreateDate, and 36867 is
  // DateTimeOriginal. Type 2 is text, and the count of 20 covers the 19 characters and the closing
  // NUL.
  auto create_only =
      jpeg("create.jpg",
           test::exif_segment(test::build_tiff(true, {}, {{36868, 2, 20, test::ascii("2021:06:07 08:09:10")}})));
  auto both =
      jpeg("both.jpg", test::exif_segment(test::build_tiff(true, {},
                                                           {{36867, 2, 20, test::ascii("2020:01:02 03:04:05")},
                                                            {36868, 2, 20, test::ascii("2021:06:07 08:09:10")}})));
  auto explicit_date =
      jpeg("explicit.jpg",
           test::exif_segment(test::build_tiff(true, {}, {{36868, 2, 20, test::ascii("2021:06:07 08:09:10")}})));
  // The first two files ask only for a caption, so any date they hold afterwards was derived from
  // EXIF. The third brings its own date, which has to win.
  auto out = write({{create_only, {{"XMP-dc:Description", "caption", false}}},
                    {both, {{"XMP-dc:Description", "caption", false}}},
                    {explicit_date,
                     {{"XMP-dc:Description", "caption", false}, {"XMP-photoshop:DateCreated", "2019:05:05", false}}}});
  for (const auto& o : out) EXPECT_TRUE(o.ok) << o.error.value_or("");
  const std::vector<std::string> names = {"IPTC:DateCreated", "XMP-photoshop:DateCreated"};
  auto a = tags(create_only, names);
  // Only the day is taken over: "2021:06:07 08:09:10" becomes "2021:06:07".
  EXPECT_EQ(a["IPTC:DateCreated"], "2021:06:07");
  EXPECT_EQ(a["XMP-photoshop:DateCreated"], "2021:06:07");
  auto b = tags(both, names);
  // With both dates present, DateTimeOriginal from 2020 wins over the 2021 one.
  EXPECT_EQ(b["IPTC:DateCreated"], "2020:01:02");
  EXPECT_EQ(b["XMP-photoshop:DateCreated"], "2020:01:02");
  auto c = tags(explicit_date, names);
  // The requested day stands, though EXIF says 2021:06:07, and its IPTC twin follows the request
  // too.
  EXPECT_EQ(c["XMP-photoshop:DateCreated"], "2019:05:05");
  EXPECT_EQ(c["IPTC:DateCreated"], "2019:05:05");

  // A file that already has an XMP date is left alone by the condition.
  auto xmp_dated =
      jpeg("xmpdated.jpg",
           test::exif_segment(test::build_tiff(true, {}, {{36868, 2, 20, test::ascii("2021:06:07 08:09:10")}})));
  std::vector<WriteOutcome> ignored;
  write_with_argfile(exiftool, {{xmp_dated, {{"XMP-photoshop:DateCreated", "2018:01:01", false}}}}, ", ", Retry::No,
                     ignored);
  // The pass is called directly on a file whose XMP date, 2018:01:01, differs from its EXIF date.
  // Without the condition it would overwrite that with 2021:06:07.
  capture_date_pass(exiftool, {xmp_dated});
  EXPECT_EQ(tags(xmp_dated, names)["XMP-photoshop:DateCreated"], "2018:01:01");
}

TEST_F(RealExifTool, TagCopy) {
  auto src = jpeg("src.jpg"), dst = jpeg("dst.jpg");
  ASSERT_TRUE(write({{src, {{"XMP-dc:Title", "copied", false}, {"XMP-dc:Rights", "src rights", false}}}})[0].ok);
  ASSERT_TRUE(write({{dst, {{"XMP-dc:Rights", "dst rights", false}}}})[0].ok);
  // The last argument lists tags to leave out of the copy, so the title comes across while dst
  // keeps its own rights.
  auto copy = exiftool::copy_tags_from_file(exiftool, src, dst, exiftool::StripFirst::No, {"XMP-dc:Rights"});
  ASSERT_TRUE(copy.ok()) << copy.error().full();
  auto t = tags(dst, {"XMP-dc:Title", "XMP-dc:Rights"});
  EXPECT_EQ(t["XMP-dc:Title"], "copied");
  EXPECT_EQ(t["XMP-dc:Rights"], "dst rights");
  // ExifTool saves a backup under this name unless told to overwrite the original.
  EXPECT_FALSE(std::filesystem::exists(dst + "_original"));

  auto rdf = jpeg("rdfdst.jpg", test::xmp_segment(kRdfPacket));
  // The target has the mismatched rdf:about values, so this copy succeeds only if tag copies are
  // retried as well.
  auto retried = exiftool::copy_tags_from_file(exiftool, src, rdf, exiftool::StripFirst::No, {});
  EXPECT_TRUE(retried.ok()) << retried.error().full();
  EXPECT_EQ(tags(rdf, {"XMP-dc:Title"})["XMP-dc:Title"], "copied");

  auto failed =
      exiftool::copy_tags_from_file(exiftool, (dir.path() / "none.jpg").string(), dst, exiftool::StripFirst::Yes, {});
  ASSERT_FALSE(failed.ok());
  // What follows the prefix is ExifTool's own message, passed on unchanged down to its closing
  // line break.
  EXPECT_TRUE(failed.error().message().starts_with("exiftool tagsFromFile failed: ")) << failed.error().message();
  EXPECT_TRUE(failed.error().message().ends_with("\n"));
}

TEST_F(RealExifTool, ReadsMatchSameNamedFilesAndUseFastMode) {
  auto a = jpeg("a/x.jpg", test::exif_segment(test::date_exif("2020:01:02 03:04:05")) +
                               test::jpeg_segment(0xE2, std::string(64, 'p')));
  auto b = jpeg("b/x.jpg", test::jpeg_segment(0xE2, std::string(64, 'p')));
  ASSERT_TRUE(write({{a, {{"XMP-dc:Title", "in a", false}}}, {b, {{"XMP-dc:Title", "in b", false}}}})[0].ok);
  // Both files are called x.jpg and are asked for in the reverse of the order they were written,
  // so matching by bare name or by write order would swap the titles.
  auto read =
      read_tags_parallel(exiftool, {b, a}, {"XMP-dc:Title", "ExifIFD:DateTimeOriginal", "Composite:DateTimeOriginal"},
                         ViaSidecar::No, AllowFast::Yes);
  ASSERT_TRUE(read.ok()) << read.error().full();
  EXPECT_EQ(read->at(0).tags.at("XMP-dc:Title"), "in b");
  EXPECT_EQ(read->at(1).tags.at("XMP-dc:Title"), "in a");
  EXPECT_EQ(read->at(1).tags.at("ExifIFD:DateTimeOriginal"), "2020:01:02 03:04:05");
  // A tag the file does not have is missing from the map, not present with an empty value.
  EXPECT_FALSE(read->at(0).tags.contains("ExifIFD:DateTimeOriginal"));
}

TEST_F(RealExifTool, GeneratedConfigurationIsPrivateAndDeclaresTheNamespaces) {
  auto a = jpeg("ns.jpg");
  // ExifTool refuses undefined namespaces, as the XMP-nosuch case shows, so this write relies on a
  // definition being in force for each group it names.
  auto out = write(
      {{a, {{"XMP-Tarnsvale:CardFolder", "103EOS_D", false}, {"XMP-GettyImagesGIFT:Personality", "Ann, Bo", true}}}});
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  // ExifTool 12.57 knows the GIFT namespace itself and names its group
  // "XMP-getty" when reading.
  auto t = tags(a, {"XMP-Tarnsvale:CardFolder", "XMP-getty:Personality"});
  EXPECT_EQ(t["XMP-Tarnsvale:CardFolder"], "103EOS_D");
  EXPECT_EQ(t["XMP-getty:Personality"], "Ann, Bo");

  auto config = config_file_path();
  ASSERT_TRUE(config);
  struct stat file {
  }, folder{};
  // lstat does not follow links, so a link in place of the file or its folder would be judged by
  // its own mode and not by that of its target.
  ASSERT_EQ(::lstat(config->c_str(), &file), 0);
  ASSERT_EQ(::lstat(config->parent_path().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(config->filename(), "tarnsvale-exiftool.config");
  // The file on disk has to match the generated text byte for byte, which also rules out a partly
  // written one.
  EXPECT_EQ(test::read_file(*config), config_file_text());
  // No argument file outlives its run.
  for (const auto& e : std::filesystem::directory_iterator(config->parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("tvl-args-")) << e.path();
}

}  // namespace
}  // namespace tvl::exif::write
