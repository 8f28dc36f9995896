// Export tables written to xlsx (read back with openpyxl) and TSV, through
// the real dispatcher; a failed export never touches an existing file.
#include "features/rosters/roster_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "features/rosters/roster_import.h"
#include "support/harness.h"

namespace tvl::commands {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they were written, so byte comparisons are exact. A file that
// cannot be opened yields an empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Exports into a temporary directory and checks the result in three ways: the raw bytes, a reading
// by openpyxl, and the application's own roster import.
class RosterExport : public ::testing::Test {
 protected:
  tvl::test::Answer export_to(const std::string& cmd, const fs::path& path, Json header, Json rows) {
    // As the save dialog's answer would be.
    harness_.grant_file(path);
    // Header and rows go in as raw Json and not as typed vectors, so a test can also send a cell
    // of the wrong type.
    return harness_.invoke(cmd, {{"path", path.string()}, {"header", std::move(header)}, {"rows", std::move(rows)}});
  }
  // The workbook as openpyxl sees it: sheet names, then each cell as
  // "row,col,type,bold,value".
  // Exports to `name` (xlsx or tsv by its extension) and reads the file back
  // with the roster import.
  std::vector<roster_import::ImportRow> round_trip(const char* name, const Json& header, const Json& rows) {
    const auto path = dir_.path() / name;
    // Any name that does not end in .xlsx is exported as TSV.
    const std::string cmd = fs::path(name).extension() == ".xlsx" ? "rosters_export_xlsx" : "rosters_export_tsv";
    EXPECT_TRUE(export_to(cmd, path, header, rows).ok);
    auto back = roster_import::read(path.string());
    EXPECT_TRUE(back.ok()) << back.error().message();
    // A failed read gives an empty list, so the size assertion in the calling test stops it before
    // it indexes the first row.
    return back.ok() ? back->rows : std::vector<roster_import::ImportRow>{};
  }
  std::string read_back(const fs::path& path) {
    const auto script = dir_.path() / "read.py";
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // on disk before Python starts. The script prints a cell if it has a value or is bold; that is
    // why an empty header cell appears as "1,2,n,1,None" while an empty data cell is left out.
    std::ofstream(script) << "import openpyxl, sys\n"
                             "wb = openpyxl.load_workbook(sys.argv[1])\n"
                             "print(','.join(wb.sheetnames))\n"
                             "for row in wb.active.iter_rows():\n"
                             "    for c in row:\n"
                             "        if c.value is not None or c.font.b:\n"
                             "            print(f'{c.row},{c.column},{c.data_type},{int(bool(c.font.b))},{c.value}')\n";
    const auto out = dir_.path() / "read.txt";
    const std::string cmd = "/usr/bin/python3 " + script.string() + " " + path.string() + " > " + out.string();
    // A non-zero status means that Python or openpyxl failed, for instance on a workbook it could
    // not open.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return slurp(out);
  }

  tvl::test::TempDir dir_;
  tvl::test::CommandHarness harness_;
};

TEST_F(RosterExport, TsvBytesFollowTheLineRule) {
  const auto path = dir_.path() / "out.tsv";
  // The cells cover the line rule: a tab inside a cell becomes one space, and CR and LF become one
  // space each, so "z\r\nw" turns into "z  w". No cell can then break the columns or the lines.
  auto answer =
      export_to("rosters_export_tsv", path, {"a", "", "b"}, Json::array({{"x\ty", "z\r\nw"}, Json::array(), {"07"}}));
  ASSERT_TRUE(answer.ok) << answer.error();
  // The answer counts data rows without the header. The empty row is counted and written as a
  // blank line.
  EXPECT_EQ(answer.value, 3);
  EXPECT_EQ(slurp(path), "a\t\tb\nx y\tz  w\n\n07\n");

  // With no header and no rows nothing is written, not even a line end, and the longer file from
  // the first export is cut to zero bytes.
  auto empty = export_to("rosters_export_tsv", path, Json::array(), Json::array());
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, 0);
  EXPECT_EQ(fs::file_size(path), 0u);

  // The number 7 is refused and not turned into text; cells have to be strings.
  auto bad_cell = export_to("rosters_export_tsv", path, Json::array(), Json::array({Json::array({"a", 7})}));
  ASSERT_FALSE(bad_cell.ok);
  EXPECT_NE(bad_cell.error().find("invalid args `rows`"), std::string::npos) << bad_cell.error();
}

TEST_F(RosterExport, XlsxHasOneSheetABoldHeaderAndTextCells) {
  const auto path = dir_.path() / "out.xlsx";
  auto answer = export_to("rosters_export_xlsx", path, {"shortcode", "", "Number"},
                          Json::array({{"h07", "", "07"}, Json::array(), {"a"}}));
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, 3);
  // The second data row is empty but keeps its place, so "a" lands in sheet row 4 and row 3 prints
  // nothing. "07" has type s, which preserves the leading zero that a numeric cell would lose.
  EXPECT_EQ(read_back(path),
            "Sheet1\n"
            "1,1,s,1,shortcode\n"
            "1,2,n,1,None\n"
            "1,3,s,1,Number\n"
            "2,1,s,0,h07\n"
            "2,3,s,0,07\n"
            "4,1,s,0,a\n");
}

TEST_F(RosterExport, FailuresNameTheCellOrPathAndLeaveTheOldFile) {
  const auto path = dir_.path() / "keep.xlsx";
  // A good export first, so that there is an old file for the failing one to spare.
  ASSERT_TRUE(export_to("rosters_export_xlsx", path, {"a"}, Json::array({Json::array({"old"})})).ok);
  const std::string before = slurp(path);

  // One character over the limit of 32,767. The long cell is second in the only row, and the
  // message counts both row and column from zero.
  auto too_long =
      export_to("rosters_export_xlsx", path, Json::array(), Json::array({Json::array({"x", std::string(32768, 'y')})}));
  ASSERT_FALSE(too_long.ok);
  EXPECT_EQ(too_long.error(), "xlsx row 0 col 1: String exceeds Excel's limit of 32,767 characters.");
  // Compared byte for byte, since a rewritten workbook could hold the same cells and still differ.
  EXPECT_EQ(slurp(path), before);

  const std::pair<std::string, std::string> empty_paths[] = {{"rosters_export_xlsx", "XLSX path is empty"},
                                                             {"rosters_export_tsv", "TSV path is empty"}};
  for (const auto& [cmd, text] : empty_paths) {
    auto a = export_to(cmd, "", Json::array(), Json::array());
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error(), text);
  }
  // The parent folder does not exist, and the export is expected to fail rather than create it.
  const auto missing = dir_.path() / "no-such-folder" / "x.tsv";
  auto tsv = export_to("rosters_export_tsv", missing, Json::array(), Json::array());
  ASSERT_FALSE(tsv.ok);
  // rfind with position 0 tests for a prefix. The rest of the message is the reason for the
  // failure, whose wording is not fixed here.
  EXPECT_EQ(tsv.error().rfind("write " + missing.string() + ": ", 0), 0u) << tsv.error();
  auto xlsx = export_to("rosters_export_xlsx", missing.string() + ".xlsx", Json::array(), Json::array());
  ASSERT_FALSE(xlsx.ok);
  EXPECT_EQ(xlsx.error().rfind("save xlsx " + missing.string() + ".xlsx: ", 0), 0u) << xlsx.error();
  // Runs after all the exports above, so it covers drafts from the successful one as well as from
  // the failed ones.
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find("tvl-tmp"), std::string::npos) << "no draft is left behind";
  }
}

TEST_F(RosterExport, AnExportReadsBackWithItsColumns) {
  const Json header = {"shortcode", "Full Name", "Long Form 2", "Number → 12", "Column E", "Column F"};
  // The cells are chosen to be awkward: quotation marks inside a value, and an empty cell before a
  // filled one.
  const Json rows = Json::array({{"h12", "Ana Ruiz", "A. \"Ace\" Ruiz", "12", "", "f"}});
  for (const char* name : {"round.xlsx", "round.tsv"}) {
    SCOPED_TRACE(name);
    auto back = round_trip(name, header, rows);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].shortcode, "h12");
    EXPECT_EQ(back[0].name, "Ana Ruiz");
    EXPECT_EQ(back[0].jersey, "12");
    // The shortcode is not repeated in cols, so six columns give five values. The empty fifth
    // column stays as "", otherwise "f" would move up one place.
    EXPECT_EQ(back[0].cols, (std::vector<std::string>{"Ana Ruiz", "A. \"Ace\" Ruiz", "12", "", "f"}));
  }
}

TEST_F(RosterExport, NamesKeepTheirAccentsThroughAnExport) {
  const Json header = {"shortcode", "Full Name", "Long Form 2"};
  const Json rows = Json::array({{"s7", "Sofía Núñez", "Sofía Núñez #7 of Club América"}, {"b8", "Bø Ærø", "Bø Ærø"}});
  for (const char* name : {"accents.xlsx", "accents.tsv"}) {
    SCOPED_TRACE(name);
    auto back = round_trip(name, header, rows);
    // The header is not counted as a row, so the two data rows give exactly two entries.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "Sofía Núñez");
    // Index 1 is the third column, because cols starts after the shortcode. Both formats must
    // return the accented text unchanged.
    EXPECT_EQ(back[0].cols[1], "Sofía Núñez #7 of Club América");
    EXPECT_EQ(back[1].name, "Bø Ærø");
  }
}

}  // namespace
}  // namespace tvl::commands
