// The CSV reader and writer, the subject CSV export and import, and the
// reports, through the real dispatcher on a real database and real files.
#include <gtest/gtest.h>

#include <fstream>

#include "base/csv.h"
#include "base/unicode.h"
#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

using Names = std::vector<Json>;
// The header exactly as an export writes it, without blanks after the commas. Tests build their
// files on it, and one cuts off its first nine characters, the length of record_id.
constexpr std::string_view kHeader =
    "record_id,person_id,display_name,grade_or_year,team_or_group,jersey_number,position,reference,is_staff";

// The UTF-16 LE bytes of ASCII and Latin-1 text given as UTF-8.
std::string latin1_utf16le(std::string_view utf8) {
  // Input may go up to U+00FF, because a character is narrowed to one byte here; a lead byte above
  // 0xC3 would lose its upper bits.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // Joins a two-byte sequence and steps over its second byte. For 0xC3 0xAB, the low bits 3
    // shifted by 6 give 0xC0, and 0x2B from the second byte makes 0xEB, the letter ë.
    if (c >= 0xC0) c = static_cast<unsigned char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    out += static_cast<char>(c);
    // In little-endian order the high byte comes second, and it is zero for every character up to
    // U+00FF.
    out += '\0';
  }
  return out;
}

// Flattens the reader's records into plain lists for comparison. A record with an error becomes
// one field, an exclamation mark followed by the message, so good and bad records can be checked
// in one expected value.
std::vector<std::vector<std::string>> fields_of(std::string_view text) {
  std::vector<std::vector<std::string>> out;
  auto records = csv::read_records(text);
  for (auto& r : records.value()) {
    out.push_back(r.error ? std::vector<std::string>{"!" + *r.error} : r.fields);
  }
  return out;
}

TEST(CsvReader, LineEndsAndByteOrderMarkReadTheSame) {
  // The sample packs in a quoted comma, doubled quotes, an empty line, a line break inside quotes
  // and a trailing comma. The empty line yields no record, while the trailing comma yields an
  // empty last field.
  const auto lf = fields_of("a,b\n\"x,1\",\"say \"\"hi\"\"\"\n\n\"two\nlines\",\n");
  EXPECT_EQ(lf, (std::vector<std::vector<std::string>>{{"a", "b"}, {"x,1", "say \"hi\""}, {"two\nlines", ""}}));
  // This variant also lacks the final line end, so the last record has to be closed by the end of
  // the text.
  EXPECT_EQ(fields_of("\xEF\xBB\xBF"
                      "a,b\r\n\"x,1\",\"say \"\"hi\"\"\"\r\n\r\n\"two\nlines\","),
            lf);
  EXPECT_EQ(fields_of("a,b\r\"x,1\",\"say \"\"hi\"\"\"\r\r\"two\nlines\",\r"), lf);
  // A record that is not UTF-8 is reported alone; its neighbours read.
  EXPECT_EQ(fields_of("ok\nbad,\xC3(\nfine"),
            (std::vector<std::vector<std::string>>{{"ok"}, {"!field 2 is not valid UTF-8"}, {"fine"}}));
  // The no-break space and the ideographic space count as white space at the ends, while the blank
  // between x and y stays.
  EXPECT_EQ(unicode::trim_white_space("\xC2\xA0\t x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(unicode::trim_white_space("\xC3\xA9"), "\xC3\xA9");
}

TEST(CsvWriter, QuotesOnlyWhatNeedsItAndGuardsFormulas) {
  std::string out;
  // A comma, a quote or a line break forces quotes, and a quote inside is doubled. Outer blanks
  // and empty fields are written bare. The second call shows that a record without fields is just
  // its line end.
  csv::push_record(out, {"a,b", "\"", "line\nbreak", "x", "", " pad "}, csv::LineEnd::CrLf);
  csv::push_record(out, {}, csv::LineEnd::Lf);
  EXPECT_EQ(out, "\"a,b\",\"\"\"\",\"line\nbreak\",x,, pad \r\n\n");
  // These are the first characters that make a cell look like a formula. The guard puts one
  // apostrophe in front, and removing it has to give back the exact text.
  for (std::string_view v : {"=1+1", "+1", "-5", "@me", "\tx", "\rx"}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(csv::guard_cell(v), "'" + std::string(v));
    EXPECT_EQ(csv::unguard_cell(csv::guard_cell(v)), v);
  }
  EXPECT_EQ(csv::guard_cell("plain"), "plain");
  EXPECT_EQ(csv::unguard_cell("'plain"), "'plain");  // an apostrophe the guard did not add stays
}

// Adds file helpers to the organization fixture. Tests write raw bytes or export into the
// fixture's directory, then hand the path to the import commands, so data passes through a real
// file both ways.
class SubjectCsv : public OrgCommands {
 protected:
  std::string path(const std::string& name) { return (dir_.path() / name).string(); }
  std::string write(const std::string& name, const std::string& text) {
    // Binary mode keeps line ends and encoded bytes as given. The temporary stream is closed at
    // the end of this statement, so the file is complete before its path is returned.
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  Json preview(const std::string& file) { return ok("subjects_import_csv_preview", {{"path", file}}); }
  Json export_org(std::int64_t o, const std::string& file, Json filter = Json::object()) {
    // The organization is added to whatever filter the caller passes; the filter is taken by
    // value, so the caller's own object does not change.
    filter["organizationId"] = o;
    return ok("subjects_export_csv", {{"path", file}, {"filter", filter}});
  }
};

TEST_F(SubjectCsv, AnUneditedExportPreviewsWithoutChangesAndRoundTripsFormulaLikeNames) {
  const std::int64_t o = org("Club");
  const std::int64_t cat = category(o, "C");
  // Person ID, name, jersey number and team all start with a character the writer guards, so this
  // one row tests the guard in four columns.
  subject(o, "-5", "=SUM(A1)", {{"jersey_number", "-7"}, {"team_or_group", "+1"}});
  subject(o, "@me", "bob, \"the\" builder\nsecond line", {{"category_id", cat}, {"is_staff", true}});
  subject(o, "P3", "alice", {{"position", "@wing"}});
  const std::string file = path("people.csv");
  EXPECT_EQ(export_org(o, file)["row_count"], 3);
  const std::string text = tvl::test::read_file(file);
  EXPECT_TRUE(text.starts_with(std::string(kHeader) + "\n"));
  // The search starts at the comma after the record id, because that id is assigned by the
  // database.
  EXPECT_NE(text.find(",'-5,'=SUM(A1),,'+1,'-7,,,false\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);

  Json p = preview(file);
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"valid_rows", "errors", "summary", "encoding"}));
  EXPECT_TRUE(p["valid_rows"].empty()) << p.dump();
  EXPECT_TRUE(p["errors"].empty());
  // All three rows count as unchanged only because the import takes the guard off again; otherwise
  // '-5 would differ from the stored -5 and show up as a change.
  EXPECT_EQ(p["summary"], Json::parse(R"({"total_rows":3,"changes":0,"unchanged":3,"errors":0})"));
  EXPECT_EQ(ok("subjects_import_csv_apply", {{"path", file}}), Json::parse(R"({"updated_count":0})"));
  // The same file saved by a spreadsheet with a byte-order mark and CR LF
  // (the quoted line break stays inside its cell) reads the same.
  std::string crlf = "\xEF\xBB\xBF";
  // Tracks whether the copy is inside a quoted cell. A doubled quote flips the flag twice and so
  // leaves it as it was, which means that only line ends between records become CR LF.
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    crlf += c == '\n' && !quoted ? std::string("\r\n") : std::string(1, c);
  }
  EXPECT_EQ(preview(write("saved.csv", crlf))["summary"], p["summary"]);

  // Scopes: the subcategory wins over the category; an empty scope writes
  // the header alone; the file is replaced, not appended to.
  EXPECT_EQ(export_org(o, file, {{"categoryId", cat}})["row_count"], 1);
  EXPECT_EQ(export_org(o, file, {{"categoryId", cat}, {"subcategoryId", subcategory(cat, "empty")}})["row_count"], 0);
  EXPECT_EQ(tvl::test::read_file(file), std::string(kHeader) + "\n");
  EXPECT_EQ(fails("subjects_export_csv", {{"path", " "}, {"filter", {{"organizationId", o}}}}), "export path is empty");
  EXPECT_EQ(fails("subjects_export_csv", {{"path", path("missing/x.csv")}, {"filter", {{"organizationId", o}}}}),
            "write CSV: No such file or directory (os error 2)");
}

// One file holds a row for each kind of problem next to rows that are fine, showing that a bad row
// is reported without hiding the others. Four people share a category so that their Person IDs can
// collide.
TEST_F(SubjectCsv, EveryRowProblemHasItsOwnKind) {
  const std::int64_t o = org("Club");
  const std::int64_t cat = category(o, "C");
  const std::int64_t ann = subject(o, "A1", "Ann", {{"category_id", cat}});
  const std::int64_t bob = subject(o, "B1", "Bob", {{"category_id", cat}});
  const std::int64_t cy = subject(o, "C1", "Cy", {{"category_id", cat}});
  const std::int64_t dee = subject(o, "D1", "Dee", {{"category_id", cat}});
  const std::int64_t eve = subject(o, "E1", "Eve");
  // The UTF-8 name in row 5 makes the broken bytes of row 2 damage rather
  // than another encoding.
  const std::string file =
      write("edited.csv", fmt::format("{}\n"
                                      "{},A1,Ann,,,,,,\xC3(\n"  // 2 parse_error
                                      "4x,A1,Ann\n"             // 3 invalid_record_id
                                      "{},A1,Ann,,,,,,maybe\n"  // 4 invalid_bool
                                      ",Z9,N\xC3\xABwcomer\n"   // 5 missing_record_id
                                      "{},A1,Ann Changed\n"     // 6 a change
                                      "\n"
                                      " +{} ,A1,Ann again\n"               // 7 duplicate_record_id
                                      "99999,Q,Ghost\n"                    // 8 record_not_found
                                      "{},,\n"                             // 9 missing_required
                                      "{},NEW,Cy\n"                        // 10 takes NEW
                                      "{},NEW,Dee\n"                       // 11 duplicate_person_id_in_csv
                                      "{},C1,Bob,,,,,,Yes,extra,cells\n",  // 12 duplicate_person_id_in_db
                                      kHeader, ann, ann, ann, ann, eve, cy, dee, bob));
  Json p = preview(file);
  EXPECT_EQ(column(p["errors"], "kind"),
            (Names{"parse_error", "invalid_record_id", "invalid_bool", "missing_record_id", "duplicate_record_id",
                   "record_not_found", "missing_required", "duplicate_person_id_in_csv", "duplicate_person_id_in_db"}));
  // Row numbers count records with the header as 1. The empty line after row 6 is skipped without
  // a number, so they can fall behind the line numbers of an editor.
  EXPECT_EQ(column(p["errors"], "csv_row"), (Names{2, 3, 4, 5, 7, 8, 9, 11, 12}));
  EXPECT_EQ(p["errors"][2]["message"], "is_staff value \"maybe\" should be true or false.");
  // The row is refused for its is_staff cell, but its Record ID was readable and is still given
  // with the error.
  EXPECT_EQ(p["errors"][2]["record_id"], ann);
  EXPECT_EQ(p["errors"][1]["message"], "Record ID \"4x\" is not a number.");
  // Row 9 leaves both the Person ID and the name empty; the one error it gets names the Person ID.
  EXPECT_EQ(p["errors"][6]["message"], "person_id can't be blank.");
  EXPECT_EQ(p["errors"][7]["message"],
            fmt::format("person_id \"NEW\" is set on two CSV rows in the same category (also row 10, Record ID {}). "
                        "Two people can't share a Person ID inside one category.",
                        cy));
  // Row 10 would give Cy a new Person ID and free C1, yet Bob still may not take it: the check
  // goes by what the database holds now, not by what the file would leave behind.
  EXPECT_EQ(p["errors"][8]["message"],
            fmt::format("person_id \"C1\" is already used by Record ID {} in the same category. Two people can't "
                        "share a Person ID inside one category.",
                        cy));
  // Row 6 is accepted although rows 2 and 4 already named Ann, so failed rows do not claim a
  // Record ID. Row 10 stays valid while the later row 11 gets the blame for the shared NEW. The
  // total of 10 below is made of rows 6 to 12 plus rows 2, 3 and 5.
  EXPECT_EQ(column(p["valid_rows"], "csv_row"), (Names{6, 10}));
  EXPECT_EQ(p["valid_rows"][0]["changes"],
            Json::parse(R"([{"field":"display_name","from":"Ann","to":"Ann Changed"}])"));
  // Rows with a Record ID, and errors without one; the invalid_bool row
  // dropped with its readable id is in neither.
  EXPECT_EQ(p["summary"], Json::parse(R"({"total_rows":10,"changes":2,"unchanged":0,"errors":9})"));

  // The apply runs the same checks and refuses: nothing is written.
  EXPECT_EQ(fails("subjects_import_csv_apply", {{"path", file}}),
            "CSV has 9 validation error(s); fix and re-preview before applying.");
  // Both values belong to rows that passed on their own, so a partly applied file would show here.
  EXPECT_EQ(ok("subjects_get", {{"id", ann}})["display_name"], "Ann");
  EXPECT_EQ(ok("subjects_get", {{"id", cy}})["external_id"], "C1");
}

TEST_F(SubjectCsv, TheFileAsAWholeMustBeUsable) {
  struct Case {
    const char* label;
    std::string text;
    std::string error;
  };
  // Error messages join the column names with a comma and a blank, so the text differs from the
  // header constant.
  const std::string expected =
      "record_id, person_id, display_name, grade_or_year, team_or_group, jersey_number, position, reference, "
      "is_staff";
  // Cutting nine characters from either text removes record_id, which lets the second case swap in
  // a capital R and keep the rest. The last case has a valid two-byte letter after the bad byte,
  // and is reported as damaged UTF-8.
  const Case cases[] = {
      {"empty file", "",
       "CSV header doesn't match. Expected: [" + expected +
           "]. Got: []. Re-export and edit only "
           "the values, not the header row."},
      {"capital first cell", "Record_id" + std::string(kHeader.substr(9)) + "\n",
       "CSV header doesn't match. Expected: [" + expected + "]. Got: [Record_id" + std::string(expected.substr(9)) +
           "]. Re-export and edit only the values, not the header row."},
      {"header not UTF-8", "\xFF\xC3\xA9\n", "read header: field 1 is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fails("subjects_import_csv_preview", {{"path", write("h.csv", c.text)}}), c.error);
  }
  EXPECT_EQ(fails("subjects_import_csv_preview", {{"path", "  "}}), "import path is empty");
  EXPECT_EQ(fails("subjects_import_csv_preview", {{"path", path("nope.csv")}}),
            "open CSV: No such file or directory (os error 2)");
  // Blanks around the right names pass.
  Json p = preview(write("padded.csv",
                         " record_id , person_id,display_name,grade_or_year,team_or_group,"
                         "jersey_number,position,reference,is_staff\n"));
  // A file with just a header is valid and simply has no rows.
  EXPECT_EQ(p["summary"]["total_rows"], 0);
}

TEST_F(SubjectCsv, AFileSavedInAnotherEncodingPreviewsTheSameAndSaysWhichItWas) {
  const std::int64_t o = org("Club");
  subject(o, "Z1", "Zo\u00eb M\u00fcller");
  const std::string file = path("people.csv");
  export_org(o, file);
  const std::string text = tvl::test::read_file(file);
  Json p = preview(file);
  EXPECT_EQ(p["encoding"], "UTF-8");
  std::string ansi;  // the UTF-8 of ë and ü as single Windows-1252 bytes
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xC3\xAB") == 0 || text.compare(i, 2, "\xC3\xBC") == 0) {
      // For these two letters the Windows-1252 byte is the second UTF-8 byte plus 0x40: 0xAB
      // becomes 0xEB and 0xBC becomes 0xFC. The step after it skips the byte already used.
      ansi += static_cast<char>(static_cast<unsigned char>(text[i + 1]) + 0x40);
      ++i;
    } else {
      ansi += text[i];
    }
  }
  auto units = latin1_utf16le(text);
  struct Case {
    const char* label;
    std::string bytes;
    const char* encoding;
  } cases[] = {
      {"Windows-1252", ansi, "Windows-1252"},
      {"UTF-16 LE", "\xFF\xFE" + units, "UTF-16LE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json again = preview(write("again.csv", c.bytes));
    // An equal summary means the names were decoded to the stored text, since a wrongly read ë or
    // ü would turn the unchanged row into a change.
    EXPECT_EQ(again["summary"], p["summary"]) << again.dump();
    EXPECT_EQ(again["encoding"], c.encoding);
  }
}

TEST_F(SubjectCsv, AnApplyThatBreaksTheUniqueIndexRollsEverythingBack) {
  const std::int64_t o = org("Club");
  const std::int64_t ann = subject(o, "A1", "Ann");
  const std::int64_t bob = subject(o, "B1", "Bob");
  // Ann's row changes her name, grade and staff flag; Bob's row asks for X9, which is free when
  // the preview runs.
  const std::string file =
      write("change.csv", fmt::format("{}\r\n{},A1,Ann Two,9,,,,,TRUE\r\n{},X9,Bob\r\n", kHeader, ann, bob));
  EXPECT_EQ(preview(file)["summary"]["changes"], 2);
  // Another writer takes X9 between the checks and the transaction; here a
  // trigger on the command's own connection plays that writer.
  exec(
      fmt::format("CREATE TEMP TRIGGER late_writer AFTER UPDATE ON subjects WHEN NEW.id = {} BEGIN "
                  "INSERT INTO subjects (external_id, display_name, organization_id) VALUES ('X9', 'Late', {}); END",
                  ann, o));
  // Updating Ann fires the trigger, whose new person takes X9, and that collides with the ID Bob's
  // row wants. By then a write has already happened, so there is something to roll back.
  EXPECT_EQ(fails("subjects_import_csv_apply", {{"path", file}}),
            "UNIQUE constraint failed: index 'idx_subjects_unique_ext_id'");
  Json kept = ok("subjects_get", {{"id", ann}});
  EXPECT_EQ(kept["display_name"], "Ann");
  EXPECT_EQ(kept["grade_or_year"], nullptr);
  // The count shows that the trigger's own insert was undone together with Ann's update.
  EXPECT_EQ(ok("subjects_count"), 2);

  exec("DROP TRIGGER late_writer");
  // With the trigger gone the same file applies in full, so the failed attempt left nothing behind
  // that blocks a second one.
  EXPECT_EQ(ok("subjects_import_csv_apply", {{"path", file}}), Json::parse(R"({"updated_count":2})"));
  Json changed = ok("subjects_get", {{"id", ann}});
  EXPECT_EQ(changed["grade_or_year"], "9");
  EXPECT_EQ(changed["is_staff"], true);
  // Ann's empty team cell leaves the column null instead of storing an empty string.
  EXPECT_EQ(changed["team_or_group"], nullptr);
  EXPECT_EQ(ok("subjects_get", {{"id", bob}})["external_id"], "X9");
}

TEST_F(SubjectCsv, ReportsAreGuardedCrLfFilesWrittenWhole) {
  const std::string file = path("report.csv");
  ok("reports_write_csv",
     {{"path", file}, {"header", {"name", "photos"}}, {"rows", {{"=HYPERLINK(\"x\")", "3"}, {"-Ann, Jr", ""}, {"x"}}}});
  // The guard goes on before the quoting, so the apostrophe lands inside the quotes. The second
  // name is quoted for its comma, and the one-cell row is written as it is, without padding to the
  // header's width.
  EXPECT_EQ(tvl::test::read_file(file), "name,photos\r\n\"'=HYPERLINK(\"\"x\"\")\",3\r\n\"'-Ann, Jr\",\r\nx\r\n");
  ok("reports_write_csv", {{"path", file}, {"header", {"a", "b"}}, {"rows", Json::array()}});
  // A second report under the same path replaces the first one, even when it is shorter.
  EXPECT_EQ(tvl::test::read_file(file), "a,b\r\n");
  EXPECT_EQ(fails("reports_write_csv", {{"path", ""}, {"header", Json::array()}, {"rows", Json::array()}}),
            "CSV path is empty");
  const std::string missing = path("no/dir.csv");
  EXPECT_EQ(fails("reports_write_csv", {{"path", missing}, {"header", Json::array()}, {"rows", Json::array()}}),
            "writing CSV to " + missing);
  EXPECT_EQ(fails("reports_write_csv", {{"path", file}, {"header", {1}}, {"rows", Json::array()}}),
            "invalid args `header` for command `reports_write_csv`: invalid type: integer `1`, expected a string");
}

TEST_F(SubjectCsv, PhotoCountsTakeOnlyTheOrganizationsJobsInsideTheRange) {
  const std::int64_t o = org("Club");
  const std::int64_t rival = org("Rival");
  const std::int64_t bob = subject(o, "B", "Bob");
  subject(o, "A", "alice");
  subject(o, "C", "Cy");
  const std::int64_t january = job(o, "J1");
  const std::int64_t march = job(o, "J2");
  const std::int64_t foreign = job(rival, "R1");
  // The rival's job falls in the middle of January, so leaving it out of the January figures must
  // come from its organization and not from its date.
  exec(
      fmt::format("UPDATE jobs SET shoot_date = CASE id WHEN {} THEN '2024-01-10' WHEN {} THEN '2024-03-01' "
                  "ELSE '2024-01-15' END",
                  january, march));
  // January is listed twice to give that job two photos. Bob is on all four photos, three of them
  // from his own organization's jobs.
  for (std::int64_t j : {january, january, march, foreign}) {
    exec(fmt::format("INSERT INTO job_photos (job_id, file_path) VALUES ({}, 'p')", j));
    exec(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id) VALUES (last_insert_rowid(), {})", bob));
  }
  const auto report = [&](Json start, Json end) {
    return ok("reports_photos_per_subject", {{"organizationId", o}, {"startDate", start}, {"endDate", end}});
  };
  Json all = report(nullptr, nullptr);
  // Bob comes first although alice precedes him by name, so his photos decide. The two people
  // without photos follow by name regardless of case, since by bytes Cy would come before alice.
  EXPECT_EQ(column(all, "display_name"), (Names{"Bob", "alice", "Cy"}));
  EXPECT_EQ(all[0]["photo_count"], 3);
  EXPECT_EQ(all[0]["job_count"], 2);
  EXPECT_EQ(all[0]["last_seen"], "2024-03-01");
  // People without photos are still listed, with null for the last date.
  EXPECT_EQ(all[1]["last_seen"], nullptr);
  Json jan = report("2024-01-01", "2024-01-31");
  EXPECT_EQ(jan[0]["photo_count"], 2);
  EXPECT_EQ(jan[0]["job_count"], 1);
  EXPECT_EQ(jan[0]["last_seen"], "2024-01-10");
  // The start day itself is inside the range, since the March job was shot on that very date, and
  // a null end leaves the range open.
  EXPECT_EQ(report("2024-03-01", nullptr)[0]["photo_count"], 1);
  EXPECT_TRUE(ok("reports_photos_per_subject", {{"organizationId", 999}}).empty());
}

TEST_F(SubjectCsv, CascadeStatsCountTheJobsDetections) {
  const std::int64_t o = org("Club");
  const std::int64_t twelve = subject(o, "A", "Ann", {{"jersey_number", "12"}});
  const std::int64_t seven = subject(o, "B", "Bob", {{"jersey_number", "7"}});
  const std::int64_t older = job(o, "J1");
  const std::int64_t newer = job(o, "J2");
  exec(fmt::format("INSERT INTO job_photos (job_id, file_path) VALUES ({}, 'p')", older));
  // The four detections differ by design: Ann matched with her 12, Bob with 07 against his 7, a 3
  // without a match, and a second 12 for Ann whose embedding is empty.
  exec(fmt::format(
      "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, match_source_cascade, "
      "ocr_number, matched_subject_id) VALUES "
      "({2}, 0, 0, 1, 1, x'01', 'adaface_direct', '12', {0}), ({2}, 0, 0, 1, 1, x'01', 'borderline', '07', {1}), "
      "({2}, 0, 0, 1, 1, x'01', 'below_floor', '3', NULL), ({2}, 0, 0, 1, 1, x'', 'borderline', '12', {0})",
      twelve, seven, count("SELECT MAX(id) FROM job_photos")));
  exec(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id) SELECT id, {} FROM job_photos", twelve));
  exec(
      fmt::format("INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES ({0}, x'00', "
                  "'Alternate:1'), ({0}, x'00', '/h.jpg'), ({1}, x'00', 'alternate:2')",
                  twelve, seven));
  Json stats = ok("reports_cascade_stats", {{"organizationId", o}});
  // This has to be an ASSERT because the lines below index both entries. The newer job comes first
  // and is listed even though it has no photos.
  ASSERT_EQ(column(stats, "job_id"), (Names{newer, older}));
  // Comparing the written text pins how the number is printed; a single-precision 0.4 widened to
  // double would come out with extra digits.
  EXPECT_EQ(dump_json(stats[0]["cascade_high_threshold"]), "0.4");
  EXPECT_EQ(stats[0]["faces_total"], 0);
  const Json& s = stats[1];
  EXPECT_EQ(s["faces_total"], 3);
  EXPECT_EQ(s["faces_adaface_direct"], 1);
  // The borderline count includes the detection with the empty embedding, but the total of faces
  // does not, so the three groups add up to 4 against a total of 3.
  EXPECT_EQ(s["faces_borderline"], 2);
  EXPECT_EQ(s["faces_below_floor"], 1);
  EXPECT_EQ(s["ocr_numbers_read"], 3);
  // The agreement is Ann's first 12; her second one, with the empty embedding, is not counted. The
  // disagreement is Bob's 07, compared as text with 7, and the unmatched 3 belongs to neither.
  EXPECT_EQ(s["ocr_agreed_with_match"], 1);
  EXPECT_EQ(s["ocr_disagreed_with_match"], 1);
  // Two of the three source paths begin with the word alternate in some case, yet the expected
  // count is 1, so such a path alone is not enough to be counted.
  EXPECT_EQ(s["alternates_in_use"], 1);
}

}  // namespace
}  // namespace tvl::commands::test
