// Reading roster files: the pure rules as tables, then real files (written by
// openpyxl and xlwt, by hand, and hostile ones) through the command.
#include "features/rosters/roster_import.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <fstream>

#include "support/build_paths.h"
#include "support/harness.h"
#include "support/workbook_fixtures.h"
#include "support/xls_writer.h"

namespace tvl::commands::roster_import {
namespace {

namespace fs = std::filesystem;
using platform::workbook::Cell;
using platform::workbook::CellKind;

// Sets only the kind and the floating value; the other members keep the defaults of Cell. That is
// enough for Float and DateTime cells, whose text comes from that value.
Cell number(CellKind kind, double v) {
  Cell c;
  c.kind = kind;
  c.number = v;
  return c;
}

// Pins how a typed cell becomes roster text. The expected text is also the failure message, so a
// broken row of the table can be told from the others.
TEST(RosterImportRules, CellTexts) {
  // These three are built by position because number() cannot set their values: the flag for a
  // Bool, the text for an Error, the whole number for an Int. A change in the member order of Cell
  // would change what they mean.
  Cell boolean{CellKind::Bool, 0, 0, true, ""};
  Cell error{CellKind::Error, 0, 0, false, "Div0"};
  Cell integer{CellKind::Int, -42, 0, false, ""};
  // Numbers must come out as a person would type them: 23.0 loses its point, -0.0 its sign, and
  // 1e15 and 1e-7 are written out without an exponent. A DateTime stays a plain serial number,
  // with its fraction when it has one, and is not turned into a calendar date. A default cell
  // gives empty text.
  const std::pair<Cell, std::string> cases[] = {
      {number(CellKind::Float, 23.0), "23"},
      {number(CellKind::Float, -0.0), "0"},
      {number(CellKind::Float, 2.5), "2.5"},
      {number(CellKind::Float, 0.1), "0.1"},
      {number(CellKind::Float, 1e15), "1000000000000000"},
      {number(CellKind::Float, 1e-7), "0.0000001"},
      {number(CellKind::DateTime, 45292), "45292"},
      {number(CellKind::DateTime, 45292.75), "45292.75"},
      {boolean, "true"},
      {error, "#Div0"},
      {integer, "-42"},
      {Cell{}, ""},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(cell_text(cell), text) << text;
}

TEST(RosterImportRules, HeaderKeysJerseysAndFields) {
  // A key is the header in lower case without spaces, line breaks or punctuation, so three
  // spellings of "first name" meet in one key. Digits stay: "Number → (12)" gives "number12".
  // Letters beyond ASCII are kept and lowered too, as "ÉQUIPE" shows. A header of nothing but a
  // byte-order mark and "#" leaves an empty key.
  const std::pair<std::string, std::string> keys[] = {
      {"First Name", "firstname"},
      {"first_name", "firstname"},
      {"FIRST-NAME", "firstname"},
      {"Jersey #", "jersey"},
      {"No.", "no"},
      {"Number → (12)", "number12"},
      {"Pos. → QB", "posqb"},
      {"Long Form 3", "longform3"},
      {"Custom Format...", "customformat"},
      {"ÉQUIPE", "équipe"},
      {"\xEF\xBB\xBF#", ""},
  };
  for (const auto& [header, key] : keys) EXPECT_EQ(header_key(header), key) << header;

  // Each of these headers must fill the full name by itself, including one broken over two lines
  // in its cell. Using at(0) makes a missing row throw instead of reading past the end.
  for (const char* header :
       {"Player Name", "Player\nName", "PLAYER_NAME", "Athlete", "Athlete Name", "Player", "Full Name", "Name"}) {
    auto result = normalise({header, "No"}, {{"Ana Ruiz", "7"}}, "tsv");
    EXPECT_EQ(result.rows.at(0).name, "Ana Ruiz") << header;
  }

  // One leading "#" goes first, then one closed pair of brackets: "# (7)" becomes " (7)" and then
  // "7". Only one "#" is taken, so "##5" keeps "#5", and an unclosed "(12" stays as typed. When
  // nothing is left, the answer is no jersey, not an empty string.
  const std::pair<std::string, std::optional<std::string>> jerseys[] = {
      {"#12", "12"},  {"(12)", "12"},      {"# (7)", "7"},       {"##5", "#5"},
      {"(12", "(12"}, {"#", std::nullopt}, {"()", std::nullopt},
  };
  for (const auto& [in, out] : jerseys) EXPECT_EQ(clean_jersey(in), out) << in;
}

TEST(RosterImportRules, LayoutsAndColumnChoice) {
  // The check is a function because the layouts fill different fields; each case looks only at the
  // fields its header is meant to decide.
  struct Case {
    const char* label;
    std::vector<std::string> header;
    std::vector<std::string> row;
    std::function<void(const ImportRow&)> check;
  };
  // Two layouts are told apart here by cols: the person layout leaves it empty, the code layout
  // puts the cells after the code in it. A first header of "Shortcode" does not settle the matter,
  // as the first two cases both start with it and end in different layouts.
  const Case cases[] = {
      {"the person example",
       {"Shortcode", "First Name", "Last", "#", "Pos.", "School", "Notes"},
       {"p12", " Ana ", "Ruiz", "#12", "QB", "Hawks", "a note"},
       [](const ImportRow& r) {
         EXPECT_EQ(r.shortcode, "p12");
         EXPECT_EQ(r.first_name, "Ana");
         EXPECT_EQ(r.jersey, "12");
         EXPECT_EQ(r.position, "QB");
         EXPECT_EQ(r.team, "Hawks");
         EXPECT_TRUE(r.cols.empty());
         // First and last name are not joined into a full name; without a full-name column the
         // name stays null.
         EXPECT_EQ(r.name, std::nullopt);
       }},
      {"the default export header",
       {"shortcode", "Full Name", "Long Form 2", "Number → 12", "Prefix"},
       {"h12", "Ana Ruiz", "Ana R.", "12", "h"},
       [](const ImportRow& r) {
         EXPECT_EQ(r.name, "Ana Ruiz");
         EXPECT_EQ(r.jersey, "12");
         // The cells after the code are kept in file order, so four headers after "shortcode" give
         // four entries. Name and jersey are filled from the same cells as well.
         EXPECT_EQ(r.cols, (std::vector<std::string>{"Ana Ruiz", "Ana R.", "12", "h"}));
         // In this layout a "Prefix" column is just one more entry of cols: its "h" is there, and
         // the prefix field itself stays null.
         EXPECT_EQ(r.prefix, std::nullopt);
       }},
      {"code layout without a name column",
       {"code", "Column B", "Column C"},
       {"fg", "", "x"},
       [](const ImportRow& r) {
         EXPECT_EQ(r.name, std::nullopt);
         // An empty cell keeps its place as "", so that the positions in cols still match the
         // columns of the file. Dropping it would move "x" into the first place.
         EXPECT_EQ(r.cols, (std::vector<std::string>{"", "x"}));
       }},
      {"a code column that is not first stays in the person layout",
       {"Name", "Code", "Column B"},
       {"Ana", "a1", "x"},
       [](const ImportRow& r) {
         EXPECT_EQ(r.shortcode, "a1");
         EXPECT_TRUE(r.cols.empty());
       }},
      {"leftmost alias wins; # before Jersey; QB before quarterback",
       {"Pos. → quarterback", "Team", "Club", "#", "Jersey", "Pos. → QB"},
       {"quarterback", "Hawks", "Owls", "(3)", "4", "QB"},
       [](const ImportRow& r) {
         // "Team" and "Club" both mean the team, and the one further left is used.
         EXPECT_EQ(r.team, "Hawks");
         EXPECT_EQ(r.jersey, "3");
         // Here the order of the columns does not decide: the "QB" column is the last one and
         // still beats "quarterback", which is the first.
         EXPECT_EQ(r.position, "QB");
       }},
      {"a short row gives nulls",
       {"Shortcode", "Name", "Team"},
       {"a"},
       [](const ImportRow& r) {
         EXPECT_EQ(r.shortcode, "a");
         EXPECT_EQ(r.team, std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = normalise(c.header, {c.row}, "tsv");
    // Guards the index below. A failed ASSERT leaves the whole test, so the cases after the broken
    // one do not run.
    ASSERT_EQ(result.rows.size(), 1u);
    c.check(result.rows[0]);
  }
}

// The names, jerseys and teams of the answered rows, in order.
void expect_columns(const Json& rows, const std::vector<Json>& names, const std::vector<Json>& jerseys,
                    const std::vector<Json>& teams) {
  // The values are gathered as Json, not as strings, so that a null field is compared as null and
  // differs from an empty text. Comparing whole vectors also catches a missing or extra row. Each
  // row must carry the three keys, since a const Json cannot add a missing one.
  std::vector<Json> got_names, got_jerseys, got_teams;
  for (const auto& row : rows) {
    got_names.push_back(row["name"]);
    got_jerseys.push_back(row["jersey"]);
    got_teams.push_back(row["team"]);
  }
  EXPECT_EQ(got_names, names);
  EXPECT_EQ(got_jerseys, jerseys);
  EXPECT_EQ(got_teams, teams);
}

// Gives every test a directory of its own for files it writes byte by byte, next to the ready-made
// workbooks reached through fixture().
class RosterImportFiles : public tvl::test::WorkbookFixtures {
 protected:
  // Binary mode keeps line ends as given, and the string is written by its length, so zero bytes
  // survive. The stream is a temporary that closes at the end of its statement, so the file is
  // complete before the path is returned. Writing the same name again replaces the file, which the
  // loops below use.
  fs::path write(const std::string& name, const std::string& bytes) {
    const auto p = dir_.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  tvl::test::TempDir dir_;
};

TEST_F(RosterImportFiles, TextFilesLineEndingsBomDelimiterAndErrors) {
  // The file mixes both line ends and holds three blank lines: an empty one, one of spaces and one
  // with only a tab. None of them becomes a row, so two rows remain, and the spaces around "p2"
  // are trimmed.
  const auto tsv = write("a.tsv", "\xEF\xBB\xBFShortcode\tName\r\n\r\np1\tAna\r\n  \n\t\n p2 \tBo\n");
  auto result = read(tsv.string());
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->source_kind, "tsv");
  EXPECT_EQ(result->headers, (std::vector<std::string>{"shortcode", "name"})) << "the byte-order mark goes";
  ASSERT_EQ(result->rows.size(), 2u);
  EXPECT_EQ(result->rows[1].shortcode, "p2");
  EXPECT_EQ(result->rows[1].name, "Bo");

  // A tab anywhere in the header line, even quoted, makes tabs the delimiter.
  const auto csv = write("b.CSV", "\"Code\t\",Team\nx\ty,z\n");
  auto tabbed = read(csv.string());
  ASSERT_TRUE(tabbed.ok());
  // The source kind follows the delimiter found, the file kind follows the extension, so a .CSV
  // split at tabs reports both. The only tab in the header is inside quotes and does not split it,
  // and the comma is no delimiter any more, which leaves a single header.
  EXPECT_EQ(tabbed->source_kind, "tsv");
  EXPECT_EQ(tabbed->file_kind, "csv");
  EXPECT_EQ(tabbed->headers, (std::vector<std::string>{"code\t,team"}));

  struct Case {
    std::string path;
    std::string text;
  };
  // The .ods path is refused for its extension, with no word about whether the file exists. A file
  // of nothing but blanks counts as empty. A missing file reports its path together with the
  // system's error text.
  const Case errors[] = {
      {"", "import path is empty"},
      {"/x/roster.ods", "unsupported file type: /x/roster.ods (expected .tsv, .csv, .xlsx, .xls)"},
      {write("e.tsv", " \n\t\r\n").string(), "file is empty"},
      {(dir_.path() / "gone.tsv").string(),
       "read " + (dir_.path() / "gone.tsv").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& e : errors) {
    auto r = read(e.path);
    ASSERT_FALSE(r.ok()) << e.path;
    EXPECT_EQ(r.error().message(), e.text);
  }
}

TEST_F(RosterImportFiles, RowsFromElsewhereAreNamedAndAnUnclosedQuoteIsSkippedWithItsReason) {
  // UTF-8 names, one row typed in Windows-1252, one row whose quote never closes.
  const auto path = write("mixed.csv",
                          "Shortcode,Name,#\n"
                          "ao,\xC3\x85sa \xC3\x96"
                          "berg,1\n"
                          "zm,Zo\xEB M\xFCller,2\n"
                          "ab,\"Anna Berg,3\n"
                          "bl,Bo Lind,4\n");
  auto result = read(path.string());
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->encoding, "UTF-8");
  std::vector<std::string> names;
  for (const auto& r : result->rows) names.push_back(r.name.value_or(""));
  EXPECT_EQ(names, (std::vector<std::string>{"\u00c5sa \u00d6berg", "Zo\u00eb M\u00fcller", "Bo Lind"}));
  EXPECT_EQ(result->windows_1252_lines, (std::vector<std::int64_t>{3}));
  ASSERT_EQ(result->skipped.size(), 1u);
  EXPECT_EQ(result->skipped[0].line, 4);
  EXPECT_EQ(result->skipped[0].reason, "unclosed quote: a field opens with a double quote that never closes");
}

// The command's answer is written as text from the rows, not from a tree of
// values: for files of every kind of trouble it must be the record's JSON,
// byte for byte.
TEST_F(RosterImportFiles, TheAnswerWrittenFromTheRowsIsTheRecordsJsonByteForByte) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Quoting, encodings, ragged rows, surplus columns, control characters and a file without rows
  // each take their own path into the JSON text. The literal of controls.tsv is split after \x01
  // because a hex escape takes all the hex digits that follow, and the "b" would be one of them.
  const Case cases[] = {
      {"quotes.csv", "Name,#,Team\n\"Berg, Anna\",\"1\",\"The \"\"Owls\"\"\"\n\"Two\nLines\",2,\"a\\b\"\n"},
      {"bom.tsv", "\xEF\xBB\xBFShortcode\tName\tNo\r\np1\t  \xC3\x85sa  \t(7)\r\n"},
      {"cp1252.csv", "Name,Team\nZo\xEB M\xFCller,Caf\xE9\n\x93Q\x94 Smith,Na\xEFve\n"},
      {"mixed.csv", "Name,#\n\xC3\x85sa,1\nZo\xEB,2\n\"ab,3\nBo,4\n"},
      {"empty_and_ragged.csv", "Name,First,Last,#,Team\n,,,,\nAna\nBo,,,,T,extra,more\n,Cy,Dee,,\n"},
      {"code_layout.csv",
       "Shortcode,Column B,Column C,Column D,Column E,Column F,Column G\n"
       "p1,Ana Ruiz,QB,7,East,West,dropped\np2,,\n"},
      {"controls.tsv",
       "Name\tTeam\nA\x01"
       "b\\c\t\"x\ty\"\n\xE2\x80\xA8\xF0\x9F\x8F\x88\t/\n"},
      {"header_only.csv", "Name,Team\n"},
  };
  std::vector<fs::path> paths;
  for (const auto& c : cases) paths.push_back(write(c.name, c.bytes));
  // A workbook joins the text files so that the fields only workbooks fill are compared as well.
  paths.push_back(fixture("people.xlsx"));
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    auto r = read(path.string());
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The expected text has to be made first: the next call takes the result by move, and its rows
    // may not be read afterwards.
    const std::string expected = dump_json(to_json(*r));
    auto written = write_answer_json(std::move(r).value());
    ASSERT_TRUE(written.ok()) << written.error().message();
    const Json answer = std::move(written).value();
    const auto text = prewritten_text(answer);
    // A value here shows that the answer carries finished text. Were it an ordinary tree of
    // values, the bytes could still match, but the text would have been built another way.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, expected);
    // As the bridge sends it: in its envelope, spliced in as it is.
    EXPECT_EQ(dump_json(Json{{"id", 3}, {"ok", answer}}), R"({"id":3,"ok":)" + expected + "}");
  }
}

TEST_F(RosterImportFiles, XlsxAndXlsOfTheSameSheetReadAlikeAndCapitalsOpen) {
  // The copy has its extension in capitals, so opening it also shows that the case of the
  // extension does not matter.
  fs::copy_file(fixture("people.xlsx"), dir_.path() / "ROSTER.XLSX");
  auto xlsx = read((dir_.path() / "ROSTER.XLSX").string());
  ASSERT_TRUE(xlsx.ok()) << xlsx.error().message();
  auto xls = read(fixture("people.xls").string());
  ASSERT_TRUE(xls.ok()) << xls.error().message();
  EXPECT_EQ(xlsx->source_kind, "xlsx");
  EXPECT_EQ(xls->source_kind, "xlsx") << "the stored kind of every workbook";
  EXPECT_EQ(xls->file_kind, "xls");
  EXPECT_EQ(xlsx->file_kind, "xlsx");
  EXPECT_EQ(xlsx->headers, xls->headers);
  ASSERT_EQ(xlsx->rows.size(), 2u);
  ASSERT_EQ(xls->rows.size(), 3u);
  // The xls has a third row, with the date cell, that the xlsx lacks, so only the two shared rows
  // are compared. Going through to_json compares all the answered fields at once.
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(to_json(xlsx.value()).at("rows")[i], to_json(xls.value()).at("rows")[i]);
  EXPECT_EQ(xlsx->rows[0].jersey, "12");
  EXPECT_EQ(xlsx->rows[1].jersey, "7.5");
  EXPECT_EQ(xls->rows[2].first_name, "45292") << "a date cell reads as its serial day number";
}

TEST_F(RosterImportFiles, TypedCellsFromColumnCAndAnEmptyFirstSheet) {
  auto first_empty = read(fixture("typed.xlsx").string());
  ASSERT_TRUE(first_empty.ok()) << first_empty.error().message();
  EXPECT_EQ(first_empty->sheet, "Data") << "an empty first sheet is passed over";
  // The empty sheet is missing from the list too, so it is not offered as a choice.
  EXPECT_EQ(first_empty->sheets, std::vector<std::string>{"Data"});

  tvl::test::CommandHarness harness;
  harness.grant_file(fixture("typed_first.xlsx"));
  auto answer = harness.invoke("roster_import_read", {{"path", fixture("typed_first.xlsx").string()}});
  ASSERT_TRUE(answer.ok) << answer.error();
  const Json& rows = answer.value["rows"];
  // The table starts in column C, yet the headers begin with "code": empty columns to the left are
  // not counted. Otherwise "code" would not be the first column and cols would stay empty.
  EXPECT_EQ(answer.value["headers"], Json({"code", "column b", "jersey", "team", "date"}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["shortcode"], "fg");
  EXPECT_EQ(rows[0]["name"], "field goal") << "rich-text runs join, phonetic runs do not";
  EXPECT_EQ(rows[0]["cols"], Json({"field goal", "12", "true", "45292"}));
  EXPECT_EQ(rows[0]["jersey"], "12");
  EXPECT_EQ(rows[0]["team"], "true");
  // The same text rules as in CellTexts, here reached through a real file: an error, a fraction, a
  // plain text and a date with a time of day.
  EXPECT_EQ(rows[1]["cols"], Json({"#Div0", "7.5", "Team", "45292.75"}));
  EXPECT_EQ(rows[1]["prefix"], nullptr);
  // Checks the order of the keys and not just their presence. Json must keep the order of
  // insertion for this; sorted keys would put "cols" first.
  std::vector<std::string> keys;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"shortcode", "name", "first_name", "last_name", "jersey", "position",
                                            "team", "conf", "league", "prefix", "suffix", "cols"}));
}

TEST_F(RosterImportFiles, HostileWorkbooksAreRefusedOrReadWithoutExpansion) {
  // The bomb is built into the temporary directory while the test runs, so the test needs
  // /usr/bin/python3. A script that fails gives a status other than 0 and stops the test before it
  // reads a file that is not there.
  const std::string cmd = "/usr/bin/python3 " + tvl::test::source_path(TVL_FIXTURES).string() + "/make_workbooks.py " +
                          dir_.path().string() + " --bomb";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto bomb = read((dir_.path() / "bomb.xlsx").string());
  ASSERT_FALSE(bomb.ok());
  EXPECT_NE(bomb.error().message().find("unpacks to more than"), std::string::npos) << bomb.error().message();

  auto far = read(fixture("far.xlsx").string());
  ASSERT_FALSE(far.ok());
  EXPECT_NE(far.error().message().find("is larger than"), std::string::npos) << far.error().message();

  auto forged = read(fixture("forged.xlsx").string());
  ASSERT_TRUE(forged.ok()) << forged.error().message();
  EXPECT_EQ(forged->rows.size(), 1u) << "the used range comes from the cells, not the dimension";

  auto laughs = read(fixture("laughs.xlsx").string());
  // Either outcome is accepted, a refusal or a read. If the file is read, the cell has to stay
  // short, which it could not if the nested entities had been expanded.
  if (laughs.ok()) {
    ASSERT_EQ(laughs->rows.size(), 1u);
    EXPECT_LT(laughs->rows[0].shortcode.value_or("").size(), 64u) << "entities are never expanded";
  }
}

// Roster files as other programs write them, through the command: the
// names and numbers each shows, the encoding a text file was read in, and
// A UTF-8 roster of fourteen names with one row typed in Windows-1252 whose
// only accented pair, "\u00c9\u2019" (C9 92), is also a valid UTF-8 pair: that
// row alone is read as Windows-1252 and named; every other name stays right.
TEST_F(RosterImportFiles, OneTrapRowIsReadAsWindows1252AndTheUtf8RowsStayRight) {
  const std::vector<std::string> utf8 = {
      "\u00c5sa \u00d6berg",   "Zo\u00eb M\u00fcller",   "Bj\u00f6rn \u00c5kesson",   "Ren\u00e9e Dub\u00e9",
      "J\u00fcrgen Wei\u00df", "Ma\u00ebl Le Gu\u00e9n", "Sigr\u00fan \u00de\u00f3r", "\u0141ukasz \u017bak",
      "N\u00faria Pe\u00f1a",  "O\u011fuz \u00c7elik",   "Ir\u00e8ne L\u00e9vy",      "\u00d8ystein Berg",
      "Ana\u00efs Duval"};
  std::string bytes = "Shortcode,Name\n";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    bytes += "p" + std::to_string(i) + "," + utf8[i] + "\n";
    if (i == 6) bytes += "jd,JOS\xC9\x92S DAD\n";  // line 9
  }
  auto result = read(write("trap.csv", bytes).string());
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->encoding, "UTF-8");
  std::vector<std::string> names;
  for (const auto& r : result->rows) names.push_back(r.name.value_or(""));
  std::vector<std::string> expected = utf8;
  // The names p0 to p6 come before the odd row, so it belongs at index 7.
  expected.insert(expected.begin() + 7, "JOS\u00c9\u2019S DAD");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(result->windows_1252_lines, (std::vector<std::int64_t>{9}));
}

// A text roster holds what a workbook may: 50,000 rows (the header one of
// them) and 500,000 cells, in at most 24 MiB; past any it is refused, in the
// workbook's words, as soon as the reader gets there.
TEST_F(RosterImportFiles, TextRostersPastTheWorkbookCapsAreRefused) {
  // Builds a header and n rows below it, so the file has n + 1 rows and the last name is "n"
  // followed by n - 1. Cells are as short as they can be, which keeps the files far below the byte
  // cap and leaves the row or cell cap to decide.
  const auto rows = [](std::size_t n, std::size_t columns) {
    std::string out = "Name";
    for (std::size_t c = 1; c < columns; ++c) out += ",c" + std::to_string(c);
    out += "\n";
    for (std::size_t i = 0; i < n; ++i) {
      out += "n" + std::to_string(i);
      for (std::size_t c = 1; c < columns; ++c) out += ",x";
      out += "\n";
    }
    return out;
  };
  struct Case {
    const char* label;
    std::string bytes;
    std::string refusal;  // empty: read
  };
  // The first two cases stand on both sides of the row cap: 49,999 + 1 rows pass, 50,000 + 1 do
  // not. With 3 columns they hold only about 150,000 cells. The third has 25,001 rows, well within
  // the row cap, but about 525,000 cells.
  const Case cases[] = {
      {"50,000 rows with the header", rows(49'999, 3), ""},
      {"50,001 rows with the header", rows(50'000, 3), "the file holds more than 50000 rows"},
      {"25,000 rows of 21 columns", rows(25'000, 21), "the file holds more than 500000 cells"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = write("capped.csv", c.bytes);
    auto r = read(path.string());
    if (c.refusal.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->rows.size(), 49'999u);
      EXPECT_EQ(r->rows.back().name, "n49998");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "read " + path.string() + ": " + c.refusal);
    }
  }
  // Nor more bytes than the cap: refused unread.
  const auto large = write("large.csv", "Name\nAna\n");
  // Stretches the small file with zero bytes to 25,165,825 bytes, one more than 24 MiB, without
  // building that much text in memory.
  fs::resize_file(large, (24u << 20) + 1);
  auto r = read(large.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "read " + large.string() + ": the file is larger than 24 MiB");
}

// Within the byte cap, text that grows on the way: Windows-1252 as UTF-8
// (a euro sign is three bytes), cells of control characters as the
// answer's escapes (six bytes each). Each is held in full at its grown size,
// so each is refused rather than taking a multiple of the cap.
TEST_F(RosterImportFiles, TextThatGrowsPastTheCapsOnTheWayIsRefused) {
  // A line of two such cells is 82 bytes in the file and 242 as UTF-8. The loop stops just past 9
  // MiB, well under the cap for the file itself, but the converted text would come to about 26.5
  // MiB.
  const std::string cells(40, '\x80');
  std::string euro = "Name,Team\n";
  while (euro.size() < (9u << 20)) euro += cells + "," + cells + "\n";
  const auto grown = write("euro.csv", euro);
  auto r = read(grown.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "read " + grown.string() + ": the file is larger than 24 MiB as UTF-8 text");

  std::string controls = "Name,Team\n";
  // A cell is 302 bytes in the file and 1,802 once escaped. With 15,000 lines of two cells the
  // file is about 9 MB and reads well, while its answer would need over 54 million bytes, past the
  // 48 MiB limit of about 50.3 million. The refusal therefore comes from write_answer_json, not
  // from read.
  const std::string escapes = "a" + std::string(300, '\x01') + "b";
  for (int i = 0; i < 15'000; ++i) controls += escapes + "," + escapes + "\n";
  auto read_back = read(write("controls.csv", controls).string());
  ASSERT_TRUE(read_back.ok()) << read_back.error().message();
  auto answer = write_answer_json(std::move(read_back).value());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "the file's rows are too large to show: more than 48 MiB of text");
}

// the texts of the files that are refused.
TEST_F(RosterImportFiles, FilesAsOtherProgramsWriteThemShowTheRightNamesAndNumbers) {
  namespace xls = tvl::test::xls;
  using xls::Version;
  // Wraps the records of one sheet into a complete BIFF8 workbook. The globals argument adds
  // records ahead of the sheets, which the locked workbook below uses.
  const auto biff8 = [](const std::string& globals, const std::string& cells) {
    return xls::compound_file(u"Workbook", xls::workbook_stream(Version::Biff8, globals, {{u"Sheet1", cells}}));
  };
  const std::string header8 = xls::label(Version::Biff8, 0, 0, u"Name") + xls::label(Version::Biff8, 0, 1, u"No") +
                              xls::label(Version::Biff8, 0, 2, u"Team");
  // Name and number columns built with formulas, with their cached results.
  const std::string formulas = biff8(
      "", header8 + xls::formula(1, 0, 0, xls::special_result(0, 0)) +
              xls::string_record(Version::Biff8, u"Ben Ashley") + xls::formula(1, 1, 0, xls::number_result(7)) +
              xls::formula(1, 2, 0, xls::special_result(1, 1)) + xls::label(Version::Biff8, 2, 0, u"Zo\u00eb") +
              xls::formula(2, 1, 0, xls::number_result(12.5)) + xls::formula(2, 2, 0, xls::special_result(2, 0x0F)));
  // BIFF5 differs in two ways that matter here: the stream is called "Book", and its texts are
  // single bytes, which need the code page record (1252) to turn FC into "ü". The number is an RK
  // value: the low bits 10 mark a whole number and the rest holds it, so (9 << 2) | 2 reads as 9.
  const std::string excel95 = xls::compound_file(
      u"Book", xls::workbook_stream(
                   Version::Biff5, xls::rec(0x0042, xls::le16(1252)),
                   {{u"Kader", xls::label(Version::Biff5, 0, 0, u"Name") + xls::label(Version::Biff5, 0, 1, u"No") +
                                   xls::label(Version::Biff5, 1, 0, u"M\xFCller") + xls::rk(1, 1, 0, (9u << 2) | 2)}}));
  const auto utf16 = [](std::u16string_view text, bool big_endian) {
    std::string out;
    for (char16_t c : text) {
      const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  // The sheet is the ordinary header row, so the 0x002F record in the globals is all that can make
  // the reader call this workbook password-protected.
  const std::string locked = biff8(xls::rec(0x002F, std::string(54, '\x01')), header8);

  struct Case {
    const char* label;
    std::string name;
    std::string bytes;  // empty: a fixture of that name
    std::vector<Json> names, jerseys, teams;
    Json encoding;
  };
  const Json null;
  // In the first case the cached formula results are of different kinds. A text result only says
  // that it is text, and the characters follow in the string record right after its formula, so
  // those two must stay together. The boolean result gives "true" and the error result 0x0F gives
  // "#Value".
  const Case cases[] = {
      {"xls formulas", "formulas.xls", formulas, {"Ben Ashley", "Zo\u00eb"}, {"7", "12.5"}, {"true", "#Value"}, null},
      {"Excel 95", "old.xls", excel95, {"M\u00fcller"}, {"9"}, {null}, null},
      {"rich-text runs with a space run",
       "rich.xlsx",
       "",
       {"Anna Berg", "Line\r\nTwo", "Zo\u00eb M\u00fcller"},
       {"7", "_x000D_ stays", null},
       {null, "\U0001F600", null},
       null},
      {"a shared string nested 100,000 deep", "deep.xlsx", "", {"Deep"}, {null}, {null}, null},
      {"a quoted line break in the header",
       "quoted.csv",
       "\"Full\nName\",No\r\nAna,1\r\n",
       {"Ana"},
       {"1"},
       {null},
       "UTF-8"},
      {"a crafted quoted field stays one name",
       "crafted.csv",
       "Name,No\n\"Ben\nName,No,Team\",3\nCy,4\n",
       {"Ben\nName,No,Team", "Cy"},
       {"3", "4"},
       {null, null},
       "UTF-8"},
      {"CR-only line ends", "mac.csv", "Name,No\rAna,1\rBo,2\r", {"Ana", "Bo"}, {"1", "2"}, {null, null}, "UTF-8"},
      {"CSV UTF-8 with a byte-order mark",
       "bom.csv",
       "\xEF\xBB\xBFName,No\r\nAna,1\r\n",
       {"Ana"},
       {"1"},
       {null},
       "UTF-8"},
      {"Unicode Text (UTF-16 LE)",
       "unicode.txt",
       utf16(u"\uFEFFName\tNo\r\nZo\u00eb\t5\r\n", false),
       {"Zo\u00eb"},
       {"5"},
       {null},
       "UTF-16LE"},
      {"UTF-16 BE", "be.tsv", utf16(u"\uFEFFNo\n3", true), {null}, {"3"}, {null}, "UTF-16BE"},
      {"Windows-1252 names",
       "ansi.csv",
       "Name,No\nZo\xEB,1\nM\xFCller,2\n",
       {"Zo\u00eb", "M\u00fcller"},
       {"1", "2"},
       {null, null},
       "Windows-1252"},
      {"Windows-1252 with a byte pair that is also UTF-8",
       "pair.csv",
       "Name,No,Team\r\nZo\xeb M\xfcller,7,REN\xc9\x92S HAWKS\r\nJOS\xc9\xa0GARCIA,8,\r\n",
       {"Zo\u00eb M\u00fcller", "JOS\u00c9\u00a0GARCIA"},
       {"7", "8"},
       {"REN\u00c9\u2019S HAWKS", null},
       "Windows-1252"},
      {"one such pair alone",
       "jose.csv",
       "Name,No\r\nJOS\xc9\xa0GARCIA,8\r\n",
       {"JOS\u00c9\u00a0GARCIA"},
       {"8"},
       {null},
       "Windows-1252"},
      {"UTF-8 with one row saved in Windows-1252 reads each row as it was written",
       "mixed.csv",
       "Name\nZo\xC3\xAB\nM\xFCller\n",
       {"Zo\u00eb", "M\u00fcller"},
       {null, null},
       {null, null},
       "UTF-8"},
      {"comma-only lines are blank rows",
       "commas.csv",
       "Player Name,No\r\n,,\r\nAna Ruiz,7\r\n , \r\n,\r\nBo Lind,3\r\n",
       {"Ana Ruiz", "Bo Lind"},
       {"7", "3"},
       {null, null},
       "UTF-8"},
  };
  tvl::test::CommandHarness harness;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = c.bytes.empty() ? fixture(c.name) : write(c.name, c.bytes);
    auto answer = harness.invoke("roster_import_read", {{"path", path.string()}});
    ASSERT_TRUE(answer.ok) << answer.error();
    expect_columns(answer.value["rows"], c.names, c.jerseys, c.teams);
    // Null for workbooks, which have no text encoding of their own to report. For text files,
    // valid UTF-8 is not enough to be called UTF-8: the bytes of jose.csv are valid UTF-8
    // throughout, yet its pair C9 A0 has to be read as "É" and a no-break space.
    EXPECT_EQ(answer.value["encoding"], c.encoding);
    // Must be an empty array when nothing was skipped, not null or a missing key.
    EXPECT_EQ(answer.value["skipped_rows"], Json::array());
  }

  const auto locked_path = write("locked.xls", locked);
  // An Excel 4.0 workbook of several sheets (BOF type 0x0100).
  const auto biff4_book =
      write("book4.XLS", xls::rec(0x0409, xls::le16(0) + xls::le16(0x0100) + xls::le16(0)) + xls::rec(0x000A, ""));
  const std::string early = "Excel 2.x\u20134.0 workbooks are not supported; save it as .xlsx";
  const std::pair<fs::path, std::string> refused[] = {
      {locked_path, "open xls " + locked_path.string() + ": xls: the workbook is password-protected"},
      {biff4_book, "open xls " + biff4_book.string() + ": xls: " + early},
  };
  for (const auto& [path, text] : refused) {
    auto answer = harness.invoke("roster_import_read", {{"path", path.string()}});
    ASSERT_FALSE(answer.ok) << path;
    EXPECT_EQ(answer.error(), text);
  }
}

// Excel 2.x to 4.0 worksheets are bare record streams: BIFF2 with its own
// cell records, BIFF3 and BIFF4 with those BIFF5 kept.
TEST_F(RosterImportFiles, Excel2To4WorksheetsRead) {
  namespace xls = tvl::test::xls;
  const std::string attrs(3, '\0');
  // A BIFF2 cell has three attribute bytes between its column and its value, where the later
  // versions have a two-byte index. That is why cell3 below is a separate helper.
  const auto cell2 = [&](std::uint16_t type, std::uint16_t row, std::uint16_t col, const std::string& value) {
    return xls::rec(type, xls::le16(row) + xls::le16(col) + attrs + value);
  };
  // The length is a single byte here, so a text may have at most 255 bytes.
  const auto text2 = [](std::string_view bytes) {
    return std::string(1, static_cast<char>(bytes.size())) + std::string(bytes);
  };
  // A bare record stream without a compound file around it. The formula cell ends its eight result
  // bytes in FF FF and starts them with 0, which means text, so "Hawks" comes from the 0x0007
  // record after it. Strings with zero bytes are built with an explicit length, since a plain
  // literal would end at the first zero.
  const std::string biff2 =
      xls::rec(0x0009, xls::le16(2) + xls::le16(0x0010)) + xls::rec(0x0042, xls::le16(1252)) +
      cell2(0x0004, 0, 0, text2("Player Name")) + cell2(0x0004, 0, 1, text2("No")) +
      cell2(0x0004, 0, 2, text2("Team")) + cell2(0x0004, 1, 0, text2("Zo\xEB")) + cell2(0x0002, 1, 1, xls::le16(7)) +
      cell2(0x0006, 1, 2, std::string("\0\0\0\0\0\0\xFF\xFF", 8) + std::string(3, '\0')) +
      xls::rec(0x0007, text2("Hawks")) + cell2(0x0004, 2, 0, text2("Bo")) + cell2(0x0003, 2, 1, xls::f64(12.5)) +
      cell2(0x0005, 2, 2, std::string("\x01\x00", 2)) + xls::rec(0x000A, "");
  const auto cell3 = [](std::uint16_t type, std::uint16_t row, std::uint16_t col, const std::string& value) {
    return xls::rec(type, xls::le16(row) + xls::le16(col) + xls::le16(15) + value);
  };
  const auto text3 = [](std::string_view bytes) {
    return xls::le16(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes);
  };
  // Both versions share one body and differ only in the type of the opening record. In the last
  // row the number in column 1 is written before the name in column 0, so the reader has to place
  // cells by their column and not by their order in the stream.
  const auto biff34 = [&](std::uint16_t bof) {
    return xls::rec(bof, xls::le16(0) + xls::le16(0x0010) + xls::le16(0)) + cell3(0x0204, 0, 0, text3("Athlete")) +
           cell3(0x0204, 0, 1, text3("No")) + cell3(0x0204, 1, 0, text3("M\xFCller")) +
           cell3(0x0203, 1, 1, xls::f64(9)) + cell3(0x027E, 2, 1, xls::le32((4u << 2) | 2)) +
           cell3(0x0204, 2, 0, text3("Ng")) + xls::rec(0x000A, "");
  };
  struct Case {
    const char* label;
    std::string name, bytes;
    std::vector<Json> names, jerseys, teams;
  };
  const Json null;
  const Case cases[] = {
      {"Excel 2.1", "two.xls", biff2, {"Zo\u00eb", "Bo"}, {"7", "12.5"}, {"Hawks", "true"}},
      {"Excel 3.0", "three.xls", biff34(0x0209), {"M\u00fcller", "Ng"}, {"9", "4"}, {null, null}},
      {"Excel 4.0 with a capital extension",
       "four.XLS",
       biff34(0x0409),
       {"M\u00fcller", "Ng"},
       {"9", "4"},
       {null, null}},
  };
  tvl::test::CommandHarness harness;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = harness.invoke("roster_import_read", {{"path", write(c.name, c.bytes).string()}});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["file_kind"], "xls");
    expect_columns(answer.value["rows"], c.names, c.jerseys, c.teams);
  }
  // Cut short anywhere, such a file is refused or read, never more.
  for (std::size_t cut = 0; cut < biff2.size(); ++cut) {
    (void)read(write("cut.xls", biff2.substr(0, cut)).string());
  }
}

TEST_F(RosterImportFiles, TheFirstVisibleSheetWithDataIsReadAndAnyOtherCanBeChosen) {
  tvl::test::CommandHarness harness;
  const auto path = fixture("hidden_first.xlsx").string();
  auto first = harness.invoke("roster_import_read", {{"path", path}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["sheet"], "Varsity") << "the hidden Lookup and the empty sheet are passed over";
  // The list holds only visible sheets with data. "Lookup" and "Blank" are left out, though both
  // can still be asked for by name below.
  EXPECT_EQ(first.value["sheets"], Json({"Varsity", "JV"}));
  EXPECT_EQ(first.value["file_kind"], "xlsx");
  ASSERT_EQ(first.value["rows"].size(), 1u);
  EXPECT_EQ(first.value["rows"][0]["name"], "Ana Ruiz");

  auto second = harness.invoke("roster_import_read", {{"path", path}, {"sheet", "JV"}});
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value["sheet"], "JV");
  ASSERT_EQ(second.value["rows"].size(), 2u);
  EXPECT_EQ(second.value["rows"][1]["name"], "Cy Tan");

  // A sheet that exists but has no cells and a sheet that does not exist get different refusals.
  const std::pair<const char*, std::string> refused[] = {
      {"Blank", "sheet 'Blank' is empty"},
      {"Nope", "the workbook has no sheet 'Nope'"},
  };
  for (const auto& [sheet, text] : refused) {
    auto answer = harness.invoke("roster_import_read", {{"path", path}, {"sheet", sheet}});
    ASSERT_FALSE(answer.ok) << sheet;
    EXPECT_EQ(answer.error(), text);
  }
  auto hidden = harness.invoke("roster_import_read", {{"path", path}, {"sheet", "Lookup"}});
  ASSERT_TRUE(hidden.ok) << "a hidden sheet is read when it is asked for: " << hidden.error();
  EXPECT_EQ(hidden.value["rows"][0]["shortcode"], "x");

  // The same choice in an xls workbook.
  namespace xls = tvl::test::xls;
  const auto v = xls::Version::Biff8;
  const std::string lookup = xls::label(v, 0, 0, u"Code") + xls::label(v, 1, 0, u"x");
  // The third member of the "Lookup" entry below hides that sheet. It comes first and has data, so
  // only its being hidden can make the reader pass it over; "Empty" is visible and is passed over
  // for having no cells.
  const std::string roster = xls::label(v, 0, 0, u"Athlete Name") + xls::label(v, 1, 0, u"Ana Ruiz");
  const auto book = write(
      "hidden.xls",
      xls::compound_file(
          u"Workbook", xls::workbook_stream(v, "", {{u"Lookup", lookup, true}, {u"Empty", ""}, {u"Roster", roster}})));
  auto from_xls = harness.invoke("roster_import_read", {{"path", book.string()}});
  ASSERT_TRUE(from_xls.ok) << from_xls.error();
  EXPECT_EQ(from_xls.value["sheet"], "Roster");
  EXPECT_EQ(from_xls.value["sheets"], Json({"Roster"}));
  EXPECT_EQ(from_xls.value["file_kind"], "xls");
  EXPECT_EQ(from_xls.value["rows"][0]["name"], "Ana Ruiz");
}

// The largest resident size the process has had so far. It never falls, so memory that was taken
// and freed again still shows. Linux reports it in KiB.
std::int64_t peak_rss_kib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(RosterImportFiles, WorkbooksPastWhatARosterHoldsAreRefusedBeforeTheyFillMemory) {
  const std::string cmd = "/usr/bin/python3 " + tvl::test::source_path(TVL_FIXTURES).string() + "/make_workbooks.py " +
                          dir_.path().string() + " --hostile";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Earlier tests in the same process may already have raised the peak, so the limit at the end is
  // set on the growth from here: 400 << 10 KiB, which is 400 MiB. The script runs as a child
  // process and does not count towards it.
  const std::int64_t before = peak_rss_kib();
  // Files with too many strings or sheets are stopped by a count, the far larger ones already by
  // their unpacked size. The texts are fragments to search for, since the full messages also name
  // the file.
  const std::pair<const char*, std::string> cases[] = {
      {"strings.xlsx", "more than 500000 shared strings"},
      {"strings15m.xlsx", "unpacks to more than"},
      {"sheets.xlsx", "more than 256 sheets"},
      {"sheets2m.xlsx", "unpacks to more than"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto r = read((dir_.path() / name).string());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find(text), std::string::npos) << r.error().message();
    // The prefix shows that the refusal comes while the workbook is being opened, before any rows
    // are made.
    EXPECT_TRUE(r.error().message().starts_with("open xlsx ")) << r.error().message();
  }
  // The 15 million strings once took almost 3 GiB; the caps keep the whole
  // run near the size of one capped part.
  EXPECT_LT(peak_rss_kib(), std::max<std::int64_t>(before, 0) + (400 << 10));
}

}  // namespace
}  // namespace tvl::commands::roster_import
