// The metadata copy of rendered photos through lasting ExifTool sessions,
// against the real ExifTool: the same file as an ExifTool run per photo
// (IPTC, XMP, EXIF, GPS, non-ASCII text, hostile names, a RAW sidecar), one
// process for many photos and threads, and an ExifTool that hangs or dies
// in the middle: that photo goes out without its metadata, the next one
// gets a new process, and none is left running.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "base/json.h"
#include "exif/exiftool.h"
#include "exif/private_files.h"
#include "exif_writer.h"
#include "fixtures.h"
#include "imaging/jpeg_encode.h"
#include "platform/child_spawn.h"
#include "processing/render/render.h"
#include "raw_fixture.h"

namespace tvl::processing::render::session_tests {
namespace {

namespace fs = std::filesystem;
using imaging::DecodedImage;
using imaging::test::TempDir;

// A failed lookup is recorded as a test failure, but a usable string still comes back: a fatal
// assertion cannot be used in a function that returns a value.
std::string exiftool() {
  auto tool = exif::exiftool::resolve_exiftool_path();
  EXPECT_TRUE(tool.ok()) << tool.error().message();
  return tool.ok() ? *tool : "exiftool";
}

// The samples follow from the index alone, so each call with the same size gives the same pixels.
// The first pixel is 0, 7, 14, and the remainder by 251 keeps every value within a byte.
DecodedImage gradient(std::uint32_t w, std::uint32_t h) {
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7) % 251);
  return DecodedImage::rgb8(w, h, std::move(px));
}

// Only the orientation is set here; the text tags come later from ExifTool. A fatal assertion in
// this helper leaves the helper, not the test that called it.
void write_untagged(const fs::path& path, std::optional<std::uint32_t> orientation) {
  auto jpeg = imaging::encode_jpeg(gradient(240, 160), 90);
  ASSERT_TRUE(jpeg.ok());
  imaging::test::ExifFields fields;
  fields.orientation = orientation;
  imaging::test::write_bytes(path, imaging::test::with_exif(*jpeg, fields));
}

// One ExifTool run tags every file.
void tag_photos(const std::vector<fs::path>& paths, const std::vector<std::string>& tags) {
  // With -overwrite_original ExifTool leaves no "_original" backup beside the photo. The coded
  // character set marks the IPTC text as UTF-8, without which its non-ASCII characters would not
  // read back as written.
  platform::ChildCommand c{exiftool(), {"-overwrite_original", "-codedcharacterset=utf8"}};
  for (const auto& t : tags) c.arg(t);
  c.arg("--");
  for (const auto& p : paths) c.arg(p.string());
  auto run = platform::run_child(c);
  ASSERT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->err : run.error().message());
}

void write_photo(const fs::path& path, std::optional<std::uint32_t> orientation, const std::vector<std::string>& tags) {
  write_untagged(path, orientation);
  if (!tags.empty()) tag_photos({path}, tags);
}

// ExifTool's grouped read of each file's metadata (one run), without the
// properties of the file itself (its name, folder, times).
std::vector<Json> grouped_reads(const std::vector<fs::path>& files) {
  // -G1 puts the specific group before each tag, which gives the keys the tests look up, such as
  // "IFD0:Artist". -a keeps duplicate tags, so a tag copied twice shows up in a comparison.
  platform::ChildCommand c{exiftool(), {"-j", "-G1", "-a", "--System:all", "--"}};
  for (const auto& f : files) c.arg(f.string());
  auto run = platform::run_child(c);
  // The result has one entry per file from the start. When the run or the parse fails, the entries
  // stay empty, and indexing by file position still stays within the vector.
  std::vector<Json> records(files.size());
  if (!run || run->exit_code != 0) return records;
  auto parsed = parse_json(run->out);
  if (!parsed || !parsed->is_array() || parsed->size() != files.size()) return records;
  for (std::size_t i = 0; i < files.size(); ++i) {
    records[i] = (*parsed)[i];
    // SourceFile holds the path, which differs between the two folders being compared and would
    // make equal metadata look different.
    records[i].erase("SourceFile");
  }
  return records;
}

// The index is valid even after a failed run, since the list has as many entries as files were
// passed.
Json grouped_read(const fs::path& file) { return grouped_reads({file})[0]; }

std::vector<fs::path> private_metadata_temporaries() {
  std::vector<fs::path> found;
  auto dir = exif::private_dir();
  if (!dir) return found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(*dir, ec)) {
    // The process id in the prefix limits the search to this process's files, so another test
    // program working in the same folder at the same time does not disturb the result.
    if (e.path().filename().string().starts_with(fmt::format("tvl-meta-{}-", ::getpid()))) found.push_back(e.path());
  }
  return found;
}

// The limit of 120 halves the 240 x 160 test photos to 120 x 80, so the renders really scale. A
// null pointer for the sessions selects the route that the session results are compared with.
RenderSettings resized(std::shared_ptr<ExifToolSessions> sessions) {
  RenderSettings s;
  s.max_long_edge = 120;
  s.sharpen = SharpenLevel::Low;
  s.exiftool = exiftool();
  s.exiftool_sessions = std::move(sessions);
  return s;
}

// Keywords and Subject are each given twice, which ExifTool collects into lists, so a copy has to
// carry several values of one tag. The quotes and angle brackets in the description must come back
// unchanged.
const std::vector<std::string> kRichTags = {
    "-EXIF:Artist=Åsa Öberg-Nuñez",
    "-EXIF:Copyright=© 2026 Lagfoto",
    "-EXIF:DateTimeOriginal=2026:05:17 14:03:22",
    "-EXIF:Make=Tarn",
    "-IPTC:Caption-Abstract=Lag Ö – vårens match, rad 1",
    "-IPTC:Keywords=fotboll",
    "-IPTC:Keywords=lag 7",
    "-IPTC:ObjectName=Mål ⚽",
    "-XMP-dc:Description=Zoë and Ümit, \"front row\" <left>",
    "-XMP-dc:Subject=Ärlig",
    "-XMP-dc:Subject=日本語",
    "-XMP-photoshop:Headline=Spring",
    "-GPSLatitude=59.3293",
    "-GPSLatitudeRef=N",
    "-GPSLongitude=18.0686",
    "-GPSLongitudeRef=E",
    "-GPSAltitude=21.5",
};

TEST(MetadataSessions, CopiesMatchAnExifToolRunPerPhotoByteForByte) {
  // Writing to an ExifTool that has ended would raise SIGPIPE and kill the test program; when the
  // signal is ignored, the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  struct Case {
    const char* label;
    std::string name;
    std::optional<std::uint32_t> orientation;
  };
  // The names are ones that ExifTool could take for something else. "-all=.jpg" looks like an
  // option that deletes tags; in an argument file with one argument per line, a line break splits
  // a name, and a leading space or "#" is dropped or starts a comment. Orientations 6 and 8 are
  // quarter turns, 3 is a half turn.
  const Case cases[] = {
      {"plain", "plain.jpg", std::nullopt},           {"turned upright", "turned.jpg", 6},
      {"leading dash", "-all=.jpg", std::nullopt},    {"line break", "two\nlines.jpg", 8},
      {"not UTF-8", "bad\xff\xfe.jpg", std::nullopt}, {"surrounding spaces and a hash", " #spaced .jpg ", 3},
  };
  std::vector<fs::path> sources;
  for (const auto& c : cases) {
    sources.push_back(dir / c.name);
    write_untagged(sources.back(), c.orientation);
  }
  tag_photos(sources, kRichTags);
  // With a limit of one session, the count at the end shows whether a single process served all
  // the photos.
  auto sessions = std::make_shared<ExifToolSessions>(exiftool(), 1);
  fs::create_directories(dir / "run");
  fs::create_directories(dir / "session");
  std::vector<fs::path> outputs;
  std::vector<bool> same_bytes;
  // Each round adds two outputs, the run's and then the session's, so photo i has its reads at 2 *
  // i and 2 * i + 1. A failed render ends the test, which keeps these pairs in step.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    auto one_run = render_for_send(sources[i], resized(nullptr), std::nullopt, std::nullopt, KeepOrientation::No);
    auto session = render_for_send(sources[i], resized(sessions), std::nullopt, std::nullopt, KeepOrientation::No);
    ASSERT_TRUE(one_run.ok()) << one_run.error().full();
    ASSERT_TRUE(session.ok()) << session.error().full();
    // Under one name in two folders, so that the reads differ only by content.
    const std::string name = std::to_string(i) + ".jpg";
    imaging::test::write_bytes(dir / "run" / name, *one_run);
    imaging::test::write_bytes(dir / "session" / name, *session);
    outputs.push_back(dir / "run" / name);
    outputs.push_back(dir / "session" / name);
    // The byte comparison is kept for later, so that it is reported after the metadata reads,
    // which show where two files differ.
    same_bytes.push_back(*one_run == *session);
  }
  const std::vector<Json> reads = grouped_reads(outputs);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const Json& read = reads[2 * i + 1];
    EXPECT_EQ(reads[2 * i].dump(1), read.dump(1));
    EXPECT_TRUE(same_bytes[i]) << "the files differ beyond what ExifTool reads";
    // Really carried over, not two equal files without metadata.
    EXPECT_EQ(read.value("IFD0:Artist", ""), "Åsa Öberg-Nuñez");
    EXPECT_EQ(read.value("IPTC:Caption-Abstract", ""), "Lag Ö – vårens match, rad 1");
    EXPECT_EQ(read.value("XMP-dc:Description", ""), "Zoë and Ümit, \"front row\" <left>");
    EXPECT_TRUE(read.contains("GPS:GPSLatitude")) << read.dump(1);
    // The pixels are already turned upright, so the source's orientation must not be carried over:
    // a viewer would turn the picture a second time.
    EXPECT_EQ(read.value("IFD0:Orientation", ""), "Horizontal (normal)");
    const bool turned = cases[i].orientation == 6 || cases[i].orientation == 8;
    // A source of 240 x 160 with orientation 6 or 8 stands upright as 160 x 240 and shrinks to 80
    // x 120, so its width is 80. The half turn of orientation 3 keeps the width at 120.
    EXPECT_EQ(read.value("ExifIFD:ExifImageWidth", 0), turned ? 80 : 120);
  }
  EXPECT_EQ(sessions->started(), 1u) << "one ExifTool for every photo";
  // The session is still open here, so its temporaries must go after each photo and not only when
  // the set is destroyed.
  EXPECT_TRUE(private_metadata_temporaries().empty());
}

// Signal 0 only asks whether the process exists. Errors other than ESRCH, such as EPERM, count as
// running, and so does a process that has ended but has not been waited for; false therefore means
// it has also been reaped.
bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// An ExifTool that misbehaves on its first start only (hangs, or reads the
// request and dies) and is the real one afterwards; every start's pid is
// written down.
fs::path misbehaving_exiftool(const TempDir& dir, const std::string& misdeed) {
  // mkdir succeeds only for the first start, so the folder "once" serves as the flag for the
  // misdeed. The final exec replaces the shell and keeps its process id, so the id written to
  // "pids" is that of ExifTool itself. With "true" as the misdeed, the script only records its
  // starts.
  const fs::path script = dir / "exiftool";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "echo $$ >> '" << (dir / "pids").string() << "'\n"
                        << "if mkdir '" << (dir / "once").string() << "' 2>/dev/null; then " << misdeed << "; fi\n"
                        << "exec '" << exiftool() << "' \"$@\"\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(MetadataSessions, ARawSidecarGoesThroughTheSameSession) {
  TempDir dir;
  auto preview = imaging::encode_jpeg(gradient(120, 80), 90);
  ASSERT_TRUE(preview.ok());
  const auto raw = test::raw_with_sidecar(dir.path(), *preview, "Från sidecar");
  // Every start of ExifTool on the session route is counted.
  const fs::path counted = misbehaving_exiftool(dir, "true");
  auto sessions = std::make_shared<ExifToolSessions>(counted.string(), 1);
  // The comparison route calls the real ExifTool directly, so its runs add no line to the "pids"
  // file.
  RenderSettings plain;
  plain.exiftool = exiftool();
  RenderSettings shared;
  // The settings name the counting script too, not just the session set. A separate ExifTool run
  // started from these settings would thus also write a line and break the count of one.
  shared.exiftool = counted.string();
  shared.exiftool_sessions = sessions;
  auto one_run = render_for_send(raw, plain, std::nullopt, std::nullopt, KeepOrientation::No);
  auto session = render_for_send(raw, shared, std::nullopt, std::nullopt, KeepOrientation::No);
  // Two more renders on the same set must equal the first session result, so nothing may carry
  // over from one photo to the next. The session's own success is tested here because its
  // assertion comes only after the loop.
  for (int again = 0; again < 2; ++again) {
    auto more = render_for_send(raw, shared, std::nullopt, std::nullopt, KeepOrientation::No);
    ASSERT_TRUE(more.ok()) << more.error().full();
    EXPECT_TRUE(session.ok() && *more == *session);
  }
  ASSERT_TRUE(one_run.ok()) << one_run.error().full();
  ASSERT_TRUE(session.ok()) << session.error().full();
  fs::create_directories(dir / "run");
  fs::create_directories(dir / "session");
  imaging::test::write_bytes(dir / "run" / "out.jpg", *one_run);
  imaging::test::write_bytes(dir / "session" / "out.jpg", *session);
  const Json read = grouped_read(dir / "session" / "out.jpg");
  EXPECT_EQ(grouped_read(dir / "run" / "out.jpg").dump(1), read.dump(1));
  EXPECT_TRUE(*one_run == *session);
  EXPECT_EQ(read.value("XMP-dc:Title", ""), "Från sidecar");
  EXPECT_EQ(read.value("XMP-tiff:Orientation", ""), "Horizontal (normal)");
  // The preview, the orientation, the copy and the sidecar of three photos:
  // one ExifTool start.
  EXPECT_EQ(sessions->started(), 1u);
  // started() covers what the session set itself launched; the script's lines also cover starts
  // made around it.
  std::ifstream pids(dir.path() / "pids");
  std::string line;
  int starts = 0;
  while (std::getline(pids, line)) ++starts;
  EXPECT_EQ(starts, 1);
}

TEST(MetadataSessions, ThreadsShareAtMostTheLimit) {
  TempDir dir;
  const fs::path source = dir / "team.jpg";
  write_photo(source, 6, {"-XMP-dc:Title=Lag 3"});
  // Six threads with three renders each put 18 photos through at most two processes, so threads
  // have to share sessions.
  auto sessions = std::make_shared<ExifToolSessions>(exiftool(), 2);
  ASSERT_TRUE(sessions);
  constexpr int kThreads = 6;
  constexpr int kEach = 3;
  // All slots exist before the threads start, and each thread writes only its own: thread 2 in
  // round 1 uses 2 * 3 + 1 = 7. No lock is needed, as no slot is shared and the vectors never
  // grow.
  std::vector<std::vector<std::uint8_t>> outputs(kThreads * kEach);
  std::vector<std::string> failures(kThreads * kEach);
  {
    // The jthreads join when this block ends, so the results below are read only after every
    // thread has finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int k = 0; k < kEach; ++k) {
          auto out = render_for_send(source, resized(sessions), std::nullopt, std::nullopt, KeepOrientation::No);
          if (out) {
            outputs[t * kEach + k] = std::move(out).value();
          } else {
            // The error text is stored and checked on the main thread, where an empty string means
            // that the render succeeded.
            failures[t * kEach + k] = out.error().full();
          }
        }
      });
    }
  }
  for (const auto& f : failures) EXPECT_EQ(f, "");
  for (const auto& o : outputs) EXPECT_TRUE(o == outputs[0]) << "every copy the same file";
  imaging::test::write_bytes(dir / "out.jpg", outputs[0]);
  EXPECT_EQ(grouped_read(dir / "out.jpg").value("XMP-dc:Title", ""), "Lag 3");
  // How many sessions start depends on how the threads overlap, so only the range from one to the
  // limit of two is fixed.
  EXPECT_GE(sessions->started(), 1u);
  EXPECT_LE(sessions->started(), 2u);
  EXPECT_EQ(metadata_sessions(std::nullopt, 4), nullptr);
}

// As every failure of the metadata copy, a session's degrades: that photo's
// pixels go out without metadata, and the next photo gets a new ExifTool.
TEST(MetadataSessions, AHungOrDeadExifToolCostsThatPhotoItsMetadataAndTheNextGetsANewOne) {
  std::signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* label;
    std::string misdeed;
    std::string reason;
  };
  // "exec sleep 60" replaces the shell under the same process id and never answers. The other
  // misdeed takes one line of input before it exits, so the process is lost after a request has
  // begun rather than before.
  const Case cases[] = {
      {"hangs", "exec sleep 60", "exiftool session: no answer within 2 s"},
      {"dies mid-request", "head -n 1 >/dev/null; exit 7", "exiftool session: ExifTool ended with status 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The short limit keeps the hanging case brief; it is lifted before the second render.
    exif::write::set_time_limit({std::chrono::milliseconds(1500), std::chrono::milliseconds(0)});
    TempDir dir;
    const fs::path source = dir / "photo.jpg";
    write_photo(source, std::nullopt, {"-EXIF:Artist=Kim"});
    const fs::path tool = misbehaving_exiftool(dir, c.misdeed);
    {
      // The set lives in this inner block so that it is destroyed before the process ids are
      // checked, while the folder with the "pids" file remains.
      auto sessions = std::make_shared<ExifToolSessions>(tool.string(), 1);
      const auto started = std::chrono::steady_clock::now();
      auto first = render_for_send(source, resized(sessions), std::nullopt, std::nullopt, KeepOrientation::No);
      ASSERT_TRUE(first.ok()) << first.error().full();
      imaging::test::write_bytes(dir / "bare.jpg", *first);
      // resized() still names the working ExifTool in the settings; only the session set uses the
      // script. An empty artist therefore also shows that no separate run stepped in for the
      // failed session.
      EXPECT_EQ(grouped_read(dir / "bare.jpg").value("IFD0:Artist", ""), "") << "the pixels alone, " << c.reason;
      // Ten seconds is far below the 60 seconds of the sleep, so a render that waits for the hung
      // process to end by itself fails here.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
      EXPECT_TRUE(private_metadata_temporaries().empty());

      // The new ExifTool gets the limit a photo has: starting one alone
      // takes a loaded machine more than the short limit of the misdeed.
      exif::write::set_time_limit({});
      auto second = render_for_send(source, resized(sessions), std::nullopt, std::nullopt, KeepOrientation::No);
      ASSERT_TRUE(second.ok()) << second.error().full();
      imaging::test::write_bytes(dir / "out.jpg", *second);
      EXPECT_EQ(grouped_read(dir / "out.jpg").value("IFD0:Artist", ""), "Kim");
      // One start is the misbehaving process and the other its replacement; the set's limit of one
      // does not stop a lost session from being replaced.
      EXPECT_EQ(sessions->started(), 2u);
    }
    // The set is gone: every process it started has ended and been reaped.
    std::ifstream pids(dir / "pids");
    std::set<pid_t> seen;
    // The loop ends when no further number can be read. The set drops repeated ids, so a size of
    // two means two different processes.
    for (pid_t pid = 0; pids >> pid;) seen.insert(pid);
    EXPECT_EQ(seen.size(), 2u);
    for (pid_t pid : seen) EXPECT_FALSE(running(pid)) << pid;
  }
  // The limit is set through a free function and outlasts this test, so it is put back for the
  // tests that follow.
  exif::write::set_time_limit({});
}

TEST(MetadataSessions, AnExifToolThatCannotStartCostsThePhotoItsMetadataOnly) {
  TempDir dir;
  const fs::path source = dir / "photo.jpg";
  write_photo(source, std::nullopt, {"-EXIF:Artist=Kim"});
  // Only the session set gets the missing program; the settings keep the working one. The empty
  // artist below shows that the photo went out without its metadata instead of being copied by a
  // separate run.
  auto sessions = std::make_shared<ExifToolSessions>((dir / "no-such-exiftool").string(), 1);
  auto out = render_for_send(source, resized(sessions), std::nullopt, std::nullopt, KeepOrientation::No);
  ASSERT_TRUE(out.ok()) << out.error().full();
  imaging::test::write_bytes(dir / "bare.jpg", *out);
  EXPECT_EQ(grouped_read(dir / "bare.jpg").value("IFD0:Artist", ""), "");
}

}  // namespace
}  // namespace tvl::processing::render::session_tests
