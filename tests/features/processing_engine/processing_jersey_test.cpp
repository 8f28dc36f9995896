// Jersey numbers re-read from headshots with the fixture models through the
// real dispatcher: the outcome of each kind of subject, the progress
// events, the overwrite rule, the read of plain files, and one re-read per
// organisation at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "features/processing_engine/processing_engine_fixture.h"

namespace tvl::commands::test {
namespace {

// The tests give subjects different headshot sources, run the re-read and compare its counts, its
// progress events and the stored numbers. The fixture models read "7" from a bright-square photo,
// so a subject's outcome follows from its source alone: a face photo is updated, a dark one has no
// digits, a missing file is an error and no source at all is skipped.
class JerseyReread : public EngineCommands {
 protected:
  // A null organisation re-reads the subjects of all organisations.
  Json reindex(Json org) { return ok("processing_reindex_jersey_numbers", {{"organizationId", org}}); }
};

TEST_F(JerseyReread, EachSubjectGetsTheOutcomeOfItsHeadshot) {
  const auto face = face_photo("face.jpg");
  const auto ana = subject(org_, "P1", "Ana");
  // Ana's older reference shows the face and her newer one is dark, so reading the newer one would
  // turn her outcome into no_digits.
  reference(ana, blob_of(face_embedding()), face, "2026-01-01 00:00:00");
  reference(ana, blob_of(face_embedding()), dark_photo("later.jpg"), "2026-02-01 00:00:00");  // not the source
  // The lower-case name checks the order of the events: by plain byte order bob would come after
  // Eve, not between Ana and Cara.
  const auto bob = subject(org_, "P2", "bob");
  reference(bob, blob_of(face_embedding()), nullptr);  // no path anywhere: skipped
  const auto cara = subject(org_, "P3", "Cara");
  const std::string gone = (dir_.path() / "gone.jpg").string();
  // A stored path whose file is gone is an error, unlike Bob's case, where there is no path to
  // try.
  reference(cara, blob_of(face_embedding()), gone);
  // Dan and Eve have no references, so their thumbnails serve as the headshot.
  const auto dan = with_thumbnail(subject(org_, "P4", "Dan"), dark_photo("dan.jpg"));
  const auto eve = with_thumbnail(subject(org_, "P5", "Eve", {{"jersey_number", "7"}}), face);
  // The old time makes a later write to updated_at visible.
  exec("UPDATE subjects SET updated_at = '2000-01-01 00:00:00'");
  const auto elsewhere = with_thumbnail(subject(org("Other"), "P6", "Finn"), face);

  // The four outcomes add up to the total: 2 + 1 + 1 + 1 = 5. Finn belongs to another organisation
  // and is left out.
  EXPECT_EQ(reindex(org_),
            Json({{"total", 5}, {"updated", 2}, {"no_digits", 1}, {"skipped_no_source", 1}, {"errored", 1}}));
  const auto progress = events("reindex-ocr-progress");
  // Skipped and failed subjects send an event too, so completed reaches the total.
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(column(progress, "current_subject_id"), (std::vector<Json>{ana, bob, cara, dan, eve}));
  EXPECT_EQ(column(progress, "completed"), (std::vector<Json>{1, 2, 3, 4, 5}));
  EXPECT_EQ(column(progress, "status"), (std::vector<Json>{"updated", "skipped", "error", "no_digits", "updated"}));
  EXPECT_EQ(column(progress, "new_jersey_number"), (std::vector<Json>{"7", nullptr, nullptr, nullptr, "7"}));
  EXPECT_EQ(column(progress, "error_message"),
            (std::vector<Json>{
                nullptr, "No headshot source available (no embedding source path, no thumbnail).",
                "detect failed: local face engine unavailable for " + gone + " — the on-device models are required",
                "No face detected in headshot.", nullptr}));
  EXPECT_EQ(progress[0]["total"], 5);
  EXPECT_EQ(progress[1]["current_display_name"], "bob");
  // A number equal to the stored one still counts and stamps updated_at.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM subjects WHERE id IN ({}, {}) AND jersey_number = '7' AND "
                              "updated_at > '2000-01-01 00:00:00'",
                              ana, eve)),
            2);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM subjects WHERE id = {} AND jersey_number IS NULL", elsewhere)), 1);

  // Every organisation, and an organisation without subjects.
  EXPECT_EQ(reindex(nullptr)["total"], 6);
  // An organisation id that matches no subjects gives zeros and no events instead of an error.
  const auto before = events("reindex-ocr-progress").size();
  EXPECT_EQ(reindex(4242),
            Json({{"total", 0}, {"updated", 0}, {"no_digits", 0}, {"skipped_no_source", 0}, {"errored", 0}}));
  EXPECT_EQ(events("reindex-ocr-progress").size(), before);
  EXPECT_NE(fails("processing_reindex_jersey_numbers", {{"organizationId", "1"}}).find("organizationId"),
            std::string::npos);
}

TEST_F(JerseyReread, PlainFilesAreReadWithoutStoringAnything) {
  const auto face = face_photo("face.jpg");
  const std::string broken = (dir_.path() / "broken.jpg").string();
  std::ofstream(broken) << "not a picture";
  // The unreadable file sits in the middle and the first path is given twice. The answer has one
  // entry per path in the order given, with a null number for the broken file, so callers can
  // match entries by position.
  const Json r = ok("processing_ocr_headshot_numbers", {{"filePaths", {face, broken, face}}});
  EXPECT_EQ(column(r, "file_path"), (std::vector<Json>{face, broken, face}));
  EXPECT_EQ(column(r, "jersey_number"), (std::vector<Json>{"7", nullptr, "7"}));
  EXPECT_EQ(ok("processing_ocr_headshot_numbers", {{"filePaths", Json::array()}}), Json::array());
  EXPECT_NE(fails("processing_ocr_headshot_numbers", Json::object()).find("filePaths"), std::string::npos);
}

TEST_F(JerseyReread, OneRereadOfAnOrganisationAtATime) {
  const auto face = face_photo("face.jpg");
  // Twelve headshots keep the first run busy while the main thread tries to start others.
  for (int i = 0; i < 12; ++i) with_thumbnail(subject(org_, fmt::format("P{}", i), fmt::format("S{:02}", i)), face);
  const auto other = org("Other");
  with_thumbnail(subject(other, "Q1", "Quinn"), face);
  Json first;
  // The loop below waits for the first progress event. Only then is it certain that the run has
  // begun and holds its organisation; a call made earlier could get in first and succeed.
  std::thread running([&] { first = reindex(org_); });
  while (events("reindex-ocr-progress").empty()) std::this_thread::yield();
  EXPECT_EQ(fails("processing_reindex_jersey_numbers", {{"organizationId", org_}}),
            fmt::format("A jersey number re-read is already running for organization {}; wait for it to finish", org_));
  // A run over all organisations would include the busy one, so it is refused as well.
  EXPECT_NE(fails("processing_reindex_jersey_numbers", {{"organizationId", nullptr}}).find("already running"),
            std::string::npos);
  // Another organisation goes ahead.
  EXPECT_EQ(reindex(other)["updated"], 1);
  // The thread writes first, so it must be joined before that value is read.
  running.join();
  EXPECT_EQ(first["updated"], 12);
  EXPECT_EQ(reindex(org_)["updated"], 12);  // free again once the run ended
}

// The engine is loaded without the jersey models, so faces are still found but no number can be
// read from them.
class JerseyWithoutReader : public EngineCommands {
 protected:
  JerseyWithoutReader() : EngineCommands({.jersey = false}) {}
};

TEST_F(JerseyWithoutReader, AFaceWithoutANumberKeepsTheStoredOne) {
  const auto ana = with_thumbnail(subject(org_, "P1", "Ana", {{"jersey_number", "12"}}), face_photo("face.jpg"));
  EXPECT_EQ(ok("processing_reindex_jersey_numbers", {{"organizationId", org_}})["no_digits"], 1);
  const auto progress = events("reindex-ocr-progress");
  // The status is the same as for a headshot without a face, but the error message is null here
  // because a face was found.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["status"], "no_digits");
  EXPECT_TRUE(progress[0]["error_message"].is_null());
  // Reading no number must not clear the 12 that was stored before.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM subjects WHERE id = {} AND jersey_number = '12'", ana)), 1);
}

}  // namespace
}  // namespace tvl::commands::test
