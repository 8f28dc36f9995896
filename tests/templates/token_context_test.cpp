// The values of the catalog tokens for a photo and its people, and fields
// composed from them: every token filled from a complete photo, the long
// forms, capture-date parts, several people merged into one text and list
// entries kept once.
#include "templates/token_context.h"

#include <gtest/gtest.h>

#include "templates/token_catalog.h"

namespace tvl::templates {
namespace {

// The four dates fall on different days (shoot 14, capture 5, modified 15, today 16 September), so
// a token that reads the wrong field shows up as a wrong value.
PhotoFacts full_photo() {
  PhotoFacts p;
  p.file_path = "/cards/DCIM/IMG_4823.JPG";
  p.job_id = "RU-FALL26";
  p.job_name = "Fall Sports Day";
  p.organization = "Riverside Union";
  p.shoot_date = "2026-09-14";
  // Colons separate the date parts here, as in EXIF, while the other dates use hyphens. The
  // capture tokens must still come out as 09/05/2026 and 2026-09-05.
  p.capture_time = "2026:09:05 10:11:12";
  p.modified_date = "2026-09-15";
  p.today = "2026-09-16";
  // The blanks around the number are deliberate: the camera_serial token is expected without them.
  p.camera_serial = " 3821094 ";
  // These values come from the catalog's own examples, so an iptc entry added there is filled here
  // without an edit.
  for (const TokenInfo& t : token_catalog())
    if (t.category == "iptc") p.current[std::string(t.name)] = std::string(t.example);
  p.brantle = {"Casey Morgan", "(c) 2026", "first inning", "E", "F"};
  p.codes = {{"scores a touchdown", "c1", "d1", "e1", "f1"}};
  return p;
}

// Returns a person with a value for each kind of person token. Tests that need a second person
// copy this one and change the parts that differ.
PersonFacts jordan() {
  PersonFacts f;
  f.person_id = "RU-12345";
  f.display_name = "Jordan Avery";
  f.jersey = "9";
  f.grade = "Senior";
  f.team = "Harbor Hawks";
  f.notes = "left-handed";
  f.position = "Forward";
  f.reference = "REF-4821";
  f.category = "Beach Volleyball";
  f.event_id = "RU-26-12345";
  f.secondary_code = "ABCD1234";
  f.columns = {"Jordan Avery", "#9", "Forward", "Harbor Hawks", "Senior"};
  return f;
}

TEST(TokenContext, EveryCatalogTokenResolvesForACompletePhotoAndPerson) {
  const PhotoFacts photo = full_photo();
  TokenValues c = person_context(photo_context(photo), jordan(), LongStyle::Long2);
  // The sequence depends on all people in the photo, so it is computed from finished contexts and
  // added afterwards. The right side is evaluated before c["sequence"], so sequence_of sees the
  // context without that key.
  c["sequence"] = sequence_of(std::span(&c, 1), photo);
  for (const TokenInfo& t : token_catalog()) {
    const auto r = resolve_template("{" + std::string(t.name) + "}", c);
    EXPECT_FALSE(r.text.empty()) << t.name;
    EXPECT_TRUE(r.unknown_tokens.empty()) << t.name;
  }
}

TEST(TokenContext, ValuesOfPersonAndPhotoTokens) {
  const PhotoFacts photo = full_photo();
  const TokenValues c = person_context(photo_context(photo), jordan(), LongStyle::Long3);
  // The context is built with Long3, so "long" must equal "long3" and differ from the other three
  // forms. First and last name are split from the full name, since jordan() sets neither on its
  // own.
  const std::pair<const char*, const char*> expected[] = {
      {"first_name", "Jordan"},
      {"last_name", "Avery"},
      {"long1", "Harbor Hawks Jordan Avery (9)"},
      {"long2", "Jordan Avery #9 of the Harbor Hawks"},
      {"long3", "Harbor Hawks forward Jordan Avery"},
      {"long4", "Harbor Hawks forward Jordan Avery (9)"},
      {"long", "Harbor Hawks forward Jordan Avery"},
      {"fullname", "Jordan Avery"},
      {"capture_date", "09/05/2026"},
      {"capture_date_iso", "2026-09-05"},
      {"dow", "Saturday"},
      {"dow3", "Sat"},
      {"month_name", "September"},
      {"month3", "Sep"},
      {"day", "5"},
      {"day2", "05"},
      {"yr2", "26"},
      {"shoot_date", "09/14/2026"},
      {"filename_no_ext", "IMG_4823"},
      {"camera_serial", "3821094"},
      {"common_code", "scores a touchdown"},
  };
  for (const auto& [token, value] : expected) EXPECT_EQ(c.at(token), value) << token;
}

// A missing part must take its punctuation with it: without a jersey there is no "#" or "()", and
// without a team no "of the".
TEST(TokenContext, LongFormsOfPeopleWithPartsMissing) {
  struct Case {
    const char* label;
    PersonFacts person;
    const char* long2;
    const char* long1;
  };
  PersonFacts only_name;
  only_name.display_name = "Sam Reyes";
  PersonFacts club = only_name;
  club.team = "Riverside FC";
  club.jersey = "4";
  PersonFacts coach = only_name;
  // With no jersey set, the position takes the number's place in long2, and "head coach" gains
  // capitals. A player's position stays lower case inside long3, as in "Harbor Hawks forward
  // Jordan Avery".
  coach.is_staff = true;
  coach.position = "head coach";
  coach.team = "Harbor Hawks";
  const Case cases[] = {
      {"name only", only_name, "Sam Reyes", "Sam Reyes"},
      {"a club name takes no article", club, "Sam Reyes #4 of Riverside FC", "Riverside FC Sam Reyes (4)"},
      {"staff without a number by title", coach, "Sam Reyes Head Coach of the Harbor Hawks",
       "Harbor Hawks Head Coach Sam Reyes"},
  };
  for (const auto& c : cases) {
    const TokenValues t = person_context(photo_context({}), c.person, LongStyle::Long2);
    EXPECT_EQ(t.at("long2"), c.long2) << c.label;
    EXPECT_EQ(t.at("long1"), c.long1) << c.label;
  }
}

TEST(TokenContext, PeopleMergeIntoOneTextAndListEntriesStayOnce) {
  const TokenValues photo = photo_context(full_photo());
  // Builds one full context per person on the same photo, so photo tokens such as shoot_date are
  // equal in all of them and must appear once in merged text.
  const auto person = [&](const char* name, const char* team) {
    PersonFacts f;
    f.display_name = name;
    f.team = team;
    return person_context(photo, f, LongStyle::Long2);
  };
  const std::vector<TokenValues> two = {person("Ann", "Hawks"), person("Ben", "Hawks")};
  const std::vector<TokenValues> three = {person("Ann", "Hawks"), person("Ben", "Owls"), person("Cy", "Hawks")};
  // The two names differ only in case. They count as one person, and the first spelling, "Ann", is
  // kept.
  const std::vector<TokenValues> same = {person("Ann", "Hawks"), person("ann", "Hawks")};
  EXPECT_EQ(compose_single("{person_name} - {team} - {shoot_date}", two), "Ann and Ben - Hawks - 09/14/2026");
  EXPECT_EQ(compose_single("{person_name} of the {team}", three), "Ann, Ben, and Cy of the Hawks and Owls");
  EXPECT_EQ(compose_single("{person_name}", same), "Ann");
  // Nobody has notes, so that token adds nothing, and the blanks before the comma and the period
  // are dropped too.
  EXPECT_EQ(compose_single("{person_name} , {notes} .", two), "Ann and Ben,.");
  // The list is built person by person: Ann gives three entries, Ben adds only his name and
  // "Owls", and Cy only his name, because the rest is already there.
  EXPECT_EQ(compose_list("{person_name}, {team}, {organization}", three),
            (std::vector<std::string>{"Ann", "Hawks", "Riverside Union", "Ben", "Owls", "Cy"}));
  EXPECT_EQ(compose_list("{person_name}, {notes}", same), (std::vector<std::string>{"Ann"}));
  EXPECT_TRUE(compose_single("{notes}", two).empty());
}

// An all-zero time must give empty values under keys that still exist. Tokens from the file name
// and today's date are unaffected.
TEST(TokenContext, ACaptureTimeWithoutADateLeavesTheDateTokensEmpty) {
  PhotoFacts p = full_photo();
  p.capture_time = "0000:00:00 00:00:00";
  const TokenValues c = photo_context(p);
  for (const char* t : {"capture_date", "capture_date_iso", "dow", "month", "yr4"}) EXPECT_EQ(c.at(t), "") << t;
  EXPECT_EQ(c.at("filename"), "IMG_4823.JPG");
  EXPECT_EQ(c.at("today_iso"), "2026-09-16");
}

TEST(TokenContext, TheSequenceTellsPeopleApartAndReadsOnIntoTheCodes) {
  const PhotoFacts photo = full_photo();
  PersonFacts raj = jordan();
  raj.display_name = "Raj Koothrappali";
  raj.jersey = "3";
  // The copied row still names Jordan, so it is cleared for the second person.
  raj.columns = {};
  const TokenValues both[] = {person_context(photo_context(photo), jordan(), LongStyle::Long2),
                              person_context(photo_context(photo), raj, LongStyle::Long2)};
  // People keep their order and are joined by "; ", while the first code's text follows the last
  // person after a plain space, so the whole reads as a sentence.
  EXPECT_EQ(sequence_of(both, photo),
            "Jordan Avery #9 of the Harbor Hawks; Raj Koothrappali #3 of the Harbor Hawks scores a touchdown");
}

}  // namespace
}  // namespace tvl::templates
