// The embed job and the threshold command through the real dispatcher on a
// real database with real ExifTool: photos with subject links are written
// in path order with one progress event each, a photo that cannot be written
// is recorded and skipped over, only written paths reach the catalog
// refresh, a job runs one run at a time, and the auto-approve threshold
// follows the settings and the confidence level.
#include "features/processing/processing_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/features/processing/records.h"
#include "features/processing/processing_run_guard.h"
#include "imaging/jpeg_encode.h"
#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

namespace fs = std::filesystem;

// Fixture for the embed runs. Each test starts with one subject and one job; add_photo puts files
// through the scan and link commands, and the helpers below read the outcome from the three places
// it lands: the database row, the recorded events and the photo file.
class EmbedJob : public OrgCommands {
 protected:
  void SetUp() override {
    // org, subject and job come from the base fixture, so its set-up has to run before they are
    // called.
    OrgCommands::SetUp();
    const auto org_id = org("Harbour");
    ana_ = subject(org_id, "P1", "Ana Reyes");
    job_ = job(org_id, "J1");
  }

  // A small JPEG, or bytes no reader takes for one, scanned into the job and
  // linked to Ana when `linked`.
  std::int64_t add_photo(const std::string& name, bool valid, bool linked = true) {
    const fs::path path = dir_.path() / name;
    if (valid) {
      // The buffer must hold width times height times three channels, 32 * 32 * 3 = 3072 bytes, to
      // match the size given to rgb8.
      imaging::PixelBuffer<std::uint8_t> px(32 * 32 * 3, 128);
      auto jpeg = imaging::encode_jpeg(imaging::DecodedImage::rgb8(32, 32, std::move(px)), 90);
      EXPECT_TRUE(jpeg.ok());
      // The stream is a temporary, so it is flushed and closed at the end of this statement and
      // the scan below reads a complete file.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    } else {
      // The name still ends in .jpg, so the scan takes the file in and the failure comes only when
      // the embed run tries to write it.
      std::ofstream(path, std::ios::binary) << "not a photo at all";
    }
    ok("processing_scan_paths", {{"jobId", job_}, {"paths", {path.string()}}});
    // The row is found by the same path text that was sent to the scan. It is pasted into the SQL
    // between single quotes, so a test name must not contain one.
    const auto id = count(fmt::format("SELECT id FROM job_photos WHERE file_path = '{}'", path.string()));
    if (linked) ok("processing_set_photo_subjects", {{"photoId", id}, {"subjectIds", {ana_}}});
    return id;
  }
  // Gives "NULL" for an SQL NULL and "?" for a failed query or an absent row, so a check for
  // "NULL" cannot pass on a photo that is not there. The column name is formatted in because SQL
  // parameters can stand only for values.
  std::string column(std::int64_t photo, const std::string& col) {
    return pool_->write([&](db::Connection& c) {
      auto row = c.query_row(fmt::format("SELECT {} FROM job_photos WHERE id = ?1", col), {photo});
      return row.ok() && row.value() ? row.value()->text_at(0).value_or("NULL") : std::string("?");
    });
  }
  // Keeps the order in which the events were recorded. The list covers the whole test so far, so a
  // test with two runs has to compare against an earlier count.
  std::vector<Json> progress_events() {
    std::vector<Json> out;
    for (const auto& [name, payload] : harness_.app().events()) {
      if (name == "processing-progress") out.push_back(payload);
    }
    return out;
  }
  // Asks a separate ExifTool process, so the check rests on the file itself and not on what the
  // database says was written. With -s3 only the value is printed, followed by a newline; a tag
  // that is not in the file gives an empty string.
  static std::string exiftool_tag(const fs::path& file, const std::string& tag) {
    const std::string cmd = "exiftool -s3 -" + tag + " '" + file.string() + "'";
    // The deleter closes the pipe and waits for the child on every way out. If popen fails the
    // pointer is null, the loop is skipped and the result is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[256];
    while (pipe && fgets(buf, sizeof buf, pipe.get()) != nullptr) out += buf;
    return out;
  }

  std::int64_t ana_ = 0, job_ = 0;
};

TEST_F(EmbedJob, WritesEveryLinkedPhotoAndGoesOnPastAFailure) {
  const auto a = add_photo("a.jpg", true);
  // The bad file sorts between the two good ones, so c.jpg can be written only if the run carries
  // on after the error.
  const auto b = add_photo("b.jpg", false);
  const auto c = add_photo("c.jpg", true);
  const auto loose = add_photo("d.jpg", true, false);  // no subject: neither written nor counted
  exec(fmt::format("UPDATE job_photos SET status = 'embedded' WHERE id = {}", c));  // written again
  // One target takes a single text and the other a list, which gives the two shapes checked in
  // stamped_values below. With one person linked, the joiner does not show in either.
  ok("templates_set_job", {{"jobId", job_},
                           {"payload",
                            {{"version", 1},
                             {"joiner", "; "},
                             {"fields",
                              {{{"target", "Caption-Abstract"}, {"template", "{person_name}"}, {"enabled", true}},
                               {{"target", "PersonInImage"}, {"template", "{person_name}"}, {"enabled", true}}}}}}});

  // 3 = 2 embedded + 1 errored + 0 skipped. The comparison is on the whole object, so it also
  // proves that no iptc_shortened key is sent when nothing was cut.
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", job_}}),
            (Json{{"total", 3}, {"embedded", 2}, {"errored", 1}, {"skipped", 0}}));

  const auto events = progress_events();
  // Must stop the test on a mismatch, because the loop below indexes three events.
  ASSERT_EQ(events.size(), 3u);
  const std::string names[] = {"a.jpg", "b.jpg", "c.jpg"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].at("job_id"), job_);
    EXPECT_EQ(events[i].at("total"), 3);
    // The count starts at 1 and includes failures: b.jpg, at i = 1, reports 2 although only one
    // photo has been written by then.
    EXPECT_EQ(events[i].at("completed"), i + 1);
    EXPECT_EQ(events[i].at("current_path"), (dir_.path() / names[i]).string());
    EXPECT_EQ(events[i].at("current_status"), i == 1 ? "error" : "embedded");
    // The key is present in every event, since at() throws on a missing one; it is null unless the
    // photo failed.
    EXPECT_EQ(events[i].at("error_message").is_null(), i != 1);
  }
  EXPECT_EQ(events[1].at("error_message"), column(b, "error_message"));
  // The stored reason keeps ExifTool's cause behind the file it names.
  const std::string failed = fmt::format("exiftool failed for {}: exiftool failed: ", (dir_.path() / "b.jpg").string());
  const std::string reason = events[1].at("error_message").get<std::string>();
  // Only the start of the text is fixed; what follows is ExifTool's own wording, so the next line
  // asks merely that there is some. substr shortens without throwing when the reason is too short.
  EXPECT_EQ(reason.substr(0, failed.size()), failed);
  EXPECT_GT(reason.size(), failed.size()) << reason;

  EXPECT_EQ(column(a, "status"), "embedded");
  EXPECT_EQ(column(b, "status"), "error");
  EXPECT_EQ(column(c, "status"), "embedded");
  EXPECT_EQ(column(loose, "status"), "pending");
  EXPECT_EQ(column(a, "error_message"), "NULL");
  // Parsed before comparing, so spacing and key order in the stored text do not matter.
  const Json stamped = Json::parse(column(a, "stamped_values"));
  EXPECT_EQ(stamped, (Json{{"Caption-Abstract", {{"kind", "single"}, {"value", "Ana Reyes"}}},
                           {"PersonInImage", {{"kind", "multi"}, {"values", {"Ana Reyes"}}}}}))
      << stamped.dump();
  // Nothing was written to b.jpg, so no values are recorded for it.
  EXPECT_EQ(column(b, "stamped_values"), "NULL");
  EXPECT_EQ(exiftool_tag(dir_.path() / "a.jpg", "XMP-iptcExt:PersonInImage"), "Ana Reyes\n");
  // The check on a.jpg just above shows that the tool answers, so the empty result here means the
  // tag is absent.
  EXPECT_EQ(exiftool_tag(dir_.path() / "d.jpg", "XMP-iptcExt:PersonInImage"), "");
  // The photo index holds what was written: a search for the caption finds it.
  const std::string indexed = pool_->write([&](db::Connection& c) {
    auto row =
        c.query_row("SELECT description FROM photo_index WHERE file_path = ?1", {(dir_.path() / "a.jpg").string()});
    return row.ok() && *row ? (*row)->text_at(0).value_or("NULL") : std::string("<no row>");
  });
  EXPECT_EQ(indexed, "Ana Reyes");
}

// The answer names each IPTC tag that Embed wrote shorter than its text, with
// the photos it was cut on, for the screen to say so.
TEST_F(EmbedJob, TheAnswerCountsThePhotosAnIptcTagWasCutOn) {
  const auto a = add_photo("a.jpg", true);
  add_photo("b.jpg", true);
  // With the name filled in, the keyword is 71 bytes of UTF-8, over the 64 that IPTC allows for
  // one keyword. A cut at byte 64 would fall inside the last word, so the text ends after the word
  // before it, at 56 bytes.
  ok("templates_set_job", {{"jobId", job_},
                           {"payload",
                            {{"version", 1},
                             {"joiner", "; "},
                             {"fields",
                              {{{"target", "Keywords"},
                                {"template", "{person_name} på sesongåpningen ved Sjøfronten i Ålesund Håndballklubb"},
                                {"enabled", true}},
                               {{"target", "PersonInImage"}, {"template", "{person_name}"}, {"enabled", true}}}}}}});
  // A shortened tag is not an error: both photos count as embedded, and the tag gets one entry
  // with the number of photos. PersonInImage is an XMP tag here and is not listed.
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", job_}}),
            (Json{{"total", 2},
                  {"embedded", 2},
                  {"errored", 0},
                  {"skipped", 0},
                  {"iptc_shortened", {{{"tag", "IPTC:Keywords"}, {"photos", 2}}}}}));
  EXPECT_EQ(exiftool_tag(dir_.path() / "a.jpg", "IPTC:Keywords"),
            "Ana Reyes på sesongåpningen ved Sjøfronten i Ålesund\n");
  EXPECT_EQ(column(a, "status"), "embedded");
}

TEST_F(EmbedJob, OnlyWrittenPathsReachTheCatalogRefresh) {
  add_photo("a.jpg", true);
  add_photo("b.jpg", false);
  add_photo("c.jpg", true);
  // One inner list per call, so the outer size also tells how often the refresh ran.
  std::vector<std::vector<std::string>> refreshed;
  const processing::CatalogRefresh refresh = [&](const std::vector<std::string>& paths) -> Status {
    refreshed.push_back(paths);
    return Error("catalog offline");  // only logged
  };
  // Called directly and not through the dispatcher, because the refresh callback is passed in
  // here.
  auto result = processing::embed_job(harness_.app(), *pool_, job_, refresh);
  ASSERT_TRUE(result.ok()) << result.error().full();
  // The refresh returned an error, yet the run is still ok and keeps its counts.
  EXPECT_EQ(result->embedded, 2);
  EXPECT_EQ(
      refreshed,
      (std::vector<std::vector<std::string>>{{(dir_.path() / "a.jpg").string(), (dir_.path() / "c.jpg").string()}}));

  // A job without linked photos writes nothing, sends no event and still
  // refreshes, with no paths.
  const auto empty_job = job(count("SELECT organization_id FROM jobs LIMIT 1"), "J2");
  // Drops the first run's call, so that the last check sees only what the second run sent.
  refreshed.clear();
  const auto before = progress_events().size();
  result = processing::embed_job(harness_.app(), *pool_, empty_job, refresh);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(processing::to_json(*result), (Json{{"total", 0}, {"embedded", 0}, {"errored", 0}, {"skipped", 0}}));
  EXPECT_EQ(progress_events().size(), before);
  // One call with an empty list, which differs from no call at all.
  EXPECT_EQ(refreshed, (std::vector<std::vector<std::string>>{{}}));
}

TEST_F(EmbedJob, OneRunPerJobAtATime) {
  const auto other = job(count("SELECT organization_id FROM jobs LIMIT 1"), "J2");
  // The test holds the guard itself, so the job is busy without any timing. Its label is not the
  // embed run's, which shows that the refusal names the holder and that both kinds of run share
  // one guard.
  auto running = processing::RunGuard::acquire(job_, "Face detection");
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(fails("processing_embed_job", {{"jobId", job_}}),
            fmt::format("Face detection is already running for job {}; wait for it to finish", job_));
  EXPECT_EQ(ok("processing_embed_job", {{"jobId", other}}).at("total"), 0);
#ifdef TVL_HAVE_FACE_ENGINE
  // The busy job gets the guard's text and not the one about loading models, so the guard is asked
  // before the engine.
  EXPECT_EQ(fails("processing_detect_job", {{"jobId", job_}}),
            fmt::format("Face detection is already running for job {}; wait for it to finish", job_));
  // The other job gets past the guard to the engine check.
  EXPECT_NE(fails("processing_detect_job", {{"jobId", other}}).find("Face models are still loading"),
            std::string::npos);
#endif
  { auto done = std::move(running); }
  // The block above took over the guard and ended it. That this call succeeds also shows that the
  // refused attempts left no claim behind.
  EXPECT_TRUE(call("processing_embed_job", {{"jobId", job_}}).ok);
}

class AutoThreshold : public OrgCommands {
 protected:
  // An empty value removes the row, which is how a case asks for the default. The old row is
  // deleted first in either case, so nothing carries over from the case before.
  void setting(const std::string& key, const std::optional<std::string>& value) {
    pool_->write([&](db::Connection& c) {
      ASSERT_TRUE(c.execute("DELETE FROM settings WHERE key = ?1", {key}).ok());
      if (value) {
        ASSERT_TRUE(c.execute("INSERT INTO settings (key, value) VALUES (?1, ?2)", {key, *value}).ok());
      }
    });
  }
};

TEST_F(AutoThreshold, FollowsSettingsAndConfidenceLevel) {
  using S = std::optional<std::string>;
  // Thresholds are floats widened to double, so the expected value must take the same path: 0.35f
  // becomes 0.3499999940395355, which is not equal to the double 0.35.
  const auto f = [](float v) { return Json(static_cast<double>(v)); };
  struct Case {
    const char* label;
    Json level;
    S enabled;
    S stored;
    Json expected;
  };
  // Without a level, the stored number or 0.35 is the answer and the switch is ignored. With a
  // level and the switch on, low, medium and high give 0.35, 0.45 and 0.5, even over a stored 0.4.
  // A stored number above 1 wins over the level, switch on or off. Switched off with no usable
  // number gives 1.01.
  const Case cases[] = {
      {"no level, defaults", nullptr, S(), S(), 0.3499999940395355},
      {"no level ignores the switch", nullptr, S("0"), S("0.5"), 0.5},
      {"no level, switched off by false", nullptr, S("false"), S("0.5"), 0.5},
      {"medium", "medium", S(), S(), 0.44999998807907104},
      {"medium, switch true", "medium", S("true"), S(), 0.44999998807907104},
      {"high over a stored 0.4", "high", S("1"), S("0.4"), 0.5},
      {"low, switched off", "low", S("false"), S(), 1.0099999904632568},
      {"low, stored above 1", "low", S(), S("1.01"), 1.0099999904632568},
      {"medium, off, stored 1.5", "medium", S("0"), S("1.5"), 1.5},
      {"medium, stored 2", "medium", S("true"), S("2"), 2.0},
      {"capitalised level is no level", "Medium", S(), S("0.4"), f(0.4f)},
      {"upper-case FALSE leaves it on", "medium", S("FALSE"), S(), f(0.45f)},
      {"off leaves it on", "low", S("off"), S(), f(0.35f)},
      {"no leaves it on", "high", S("no"), S(), f(0.5f)},
      {"a trailing space is no number", nullptr, S(), S("0.5 "), f(0.35f)},
      {"off with no stored number", "low", S("0"), S("abc"), f(1.01f)},
      {"not finite answers null", nullptr, S(), S("inf"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    setting("auto_approve_enabled", c.enabled);
    setting("auto_stamp_threshold", c.stored);
    Json args = Json::object();
    // A null level means the argument is left out, not sent as null.
    if (!c.level.is_null()) args["confidenceLevel"] = c.level;
    EXPECT_EQ(ok("processing_auto_threshold", args), c.expected);
  }
  // A level of the wrong type is refused, while an unknown word such as "Medium" above counts as
  // no level.
  EXPECT_FALSE(call("processing_auto_threshold", {{"confidenceLevel", 3}}).ok);
}

}  // namespace
}  // namespace tvl::commands::test
