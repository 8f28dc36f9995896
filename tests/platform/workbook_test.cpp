// The workbook reader cell by cell: xls files written record by record
// (BIFF8 and BIFF5, cached formula results, booleans, errors, date-times,
// code pages, strings split over CONTINUE records, both stream layouts of
// the compound file), hostile and refused ones, and xlsx files with
// rich-text runs, escapes and deep nesting written by the fixture script.
#include "platform/workbook.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/harness.h"
#include "support/workbook_fixtures.h"
#include "support/xls_writer.h"

namespace tvl::platform::workbook {
namespace {

namespace fs = std::filesystem;
namespace xls = test::xls;
using xls::Version;

// One cell as "kind:value", empty for an empty cell.
std::string describe(const Cell& c) {
  // The kind is part of the text, so a grid comparison also catches a right value of the wrong
  // type: int:7 and float:7 differ.
  switch (c.kind) {
    case CellKind::Empty:
      return "";
    case CellKind::Int:
      return "int:" + std::to_string(c.int_value);
    case CellKind::Float:
      return fmt::format("float:{}", c.number);
    case CellKind::DateTime:
      return fmt::format("date:{}", c.number);
    case CellKind::Bool:
      return c.boolean ? "bool:true" : "bool:false";
    case CellKind::Error:
      return "error:" + c.text;
    // Kinds not named above are shown as text.
    default:
      return "text:" + c.text;
  }
}

using Grid = std::vector<std::vector<std::string>>;

// Empty cells are kept as empty strings, so the width of a row is compared too.
Grid grid_of(const Range& range) {
  Grid out;
  for (const auto& row : range) {
    out.emplace_back();
    for (const auto& c : row) out.back().push_back(describe(c));
  }
  return out;
}

// Formats: XF 0 general, XF 1 a custom date-time format, XF 2 the built-in
// date format 14.
std::string formats(Version v) {
  const std::u16string code = u"yyyy-mm-dd hh:mm";
  // A FORMAT record is the format's id and its code. The two versions store the string
  // differently, so the helper is chosen by version.
  std::string out =
      xls::rec(0x041E, xls::le16(164) + (v == Version::Biff8 ? xls::string16(v, code) : xls::string8(v, code)));
  // Cells refer to an XF by its position, so the order of this loop is what makes 0 general, 1 the
  // custom date-time and 2 the built-in date.
  for (std::uint16_t id : {0, 164, 14}) out += xls::rec(0x00E0, xls::le16(0) + xls::le16(id) + std::string(16, '\0'));
  return out;
}

class XlsFiles : public ::testing::Test {
 protected:
  // An existing file of that name is replaced, which lets the rows of a table reuse a name. The
  // stream closes before the path is returned.
  fs::path write(const std::string& name, const std::string& bytes) {
    const auto p = dir_.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Wraps one sheet named Roster into a compound file. The stream name is a parameter because
  // Excel 95 files use Book where later ones use Workbook.
  fs::path book(const std::string& name, Version v, const std::string& globals, const std::string& cells,
                std::u16string_view stream = u"Workbook") {
    const auto data = xls::workbook_stream(v, globals, {{u"Roster", cells}});
    return write(name, xls::compound_file(stream, data));
  }
  Grid read(const fs::path& path) {
    auto wb = open(path);
    EXPECT_TRUE(wb.ok()) << wb.error().message();
    // On failure an empty grid goes back instead of a dereferenced error, so the caller's
    // comparison fails as well and the test goes on.
    if (!wb.ok()) return {};
    EXPECT_EQ((*wb)->sheet_names(), std::vector<std::string>{"Roster"});
    auto range = (*wb)->read_sheet("Roster");
    EXPECT_TRUE(range.ok()) << range.error().message();
    return range.ok() ? grid_of(*range) : Grid{};
  }
  // Gives the error of whichever step fails first, opening or reading the first sheet, so a row
  // need not say when the fault is noticed. An empty text means that both worked.
  std::string refusal(const fs::path& path) {
    auto wb = open(path);
    if (!wb.ok()) return wb.error().message();
    auto range = (*wb)->read_sheet((*wb)->sheet_names().at(0));
    return range.ok() ? "" : range.error().message();
  }

  test::TempDir dir_;
};

TEST_F(XlsFiles, EveryCellKindReadsAsStored) {
  const Version v = Version::Biff8;
  // Strings: "Name", and "Müller" split over a CONTINUE record that switches
  // to two-byte characters halfway.
  const std::string sst =
      xls::rec(0x00FC,
               xls::le32(2) + xls::le32(2) + xls::string16(v, u"Name") + xls::le16(6) + std::string("\0M\xFC", 3)) +
      xls::rec(0x003C, std::string("\x01", 1) + xls::le16(u'l') + xls::le16(u'l') + xls::le16(u'e') + xls::le16(u'r'));
  std::string cells;
  cells += xls::label_sst(0, 0, 0) + xls::label_sst(0, 1, 1);
  // The first argument of special_result picks the kind of a cached result: 0 a string, 1 a
  // boolean, 2 an error, 3 an empty string. For kind 0 the formula holds no text, so the STRING
  // record has to follow directly.
  cells += xls::formula(0, 2, 0, xls::special_result(0, 0)) + xls::string_record(v, u"Ben Ashley");
  cells += xls::formula(0, 3, 0, xls::number_result(7)) + xls::formula(0, 4, 0, xls::special_result(1, 1));
  cells += xls::formula(0, 5, 0, xls::special_result(2, 0x0F)) + xls::formula(0, 6, 0, xls::special_result(3, 0));
  // The stored result is a plain number; XF 1 alone makes it a date. The number cells further down
  // with XF 1 and XF 2 turn into dates the same way.
  cells += xls::formula(0, 7, 1, xls::number_result(41689.604));
  // The last argument tells an error code from a boolean: 0x07 with true is Div0, while 1 with
  // false is the boolean true.
  cells += xls::bool_err(1, 0, 1, false) + xls::bool_err(1, 1, 0, false) + xls::bool_err(1, 2, 0x07, true);
  cells += xls::bool_err(1, 3, 0x2A, true) + xls::number(1, 4, 1, 41689.604) + xls::number(1, 5, 0, 1.5);
  cells += xls::number(1, 6, 2, 1.5) + xls::number(1, 7, 0, 12.25);
  // RK: the integer 12, 12.34 in hundredths, and a MULRK of 7 and -3.
  cells += xls::rk(2, 0, 0, (12u << 2) | 2) + xls::rk(2, 1, 0, (1234u << 2) | 3);
  // In an RK value bit 1 marks an integer, bit 0 a division by 100, and the number sits above
  // them. So 1234 with both bits set gives 12.34, and 12 with bit 1 alone gives int:12. For -3 the
  // shift is done on the unsigned value, and the reader must bring the sign back. MULRK lists the
  // row, the first column 2, pairs of XF and RK, then the last column 3.
  cells += xls::rec(0x00BD, xls::le16(2) + xls::le16(2) + xls::le16(0) + xls::le32((7u << 2) | 2) + xls::le16(0) +
                                xls::le32((static_cast<std::uint32_t>(-3) << 2) | 2) + xls::le16(3));
  cells += xls::label(v, 2, 4, u"Zo\u00eb");

  // The third row stores five cells, but the range is as wide as its widest row, so three empty
  // ones fill it up.
  const Grid expected = {
      {"text:Name", "text:M\u00fcller", "text:Ben Ashley", "float:7", "bool:true", "error:Value",
       "text:", "date:41689.604"},
      {"bool:true", "bool:false", "error:Div0", "error:NA", "date:41689.604", "float:1.5", "date:1.5", "float:12.25"},
      {"int:12", "float:12.34", "int:7", "int:-3", "text:Zo\u00eb", "", "", ""},
  };
  EXPECT_EQ(read(book("mini.xls", v, formats(v) + sst, cells)), expected) << "a short stream in the mini stream";
  // The same cells in a stream long enough for the FAT itself.
  std::string padded = cells;
  // Each BLANK record takes 10 bytes, 4 of header and 6 of cell, so 500 of them add 5000 bytes and
  // pass the 4096 at which a stream leaves the mini stream. Row 3 holds nothing but blanks and
  // must not show up in the grid.
  for (std::uint16_t c = 0; c < 500; ++c) padded += xls::rec(0x0201, xls::cell(3, 0, 0));  // BLANK cells
  EXPECT_EQ(read(book("fat.xls", v, formats(v) + sst, padded)), expected);
}

TEST_F(XlsFiles, Excel95FilesReadInTheirCodePage) {
  const Version v = Version::Biff5;
  struct Case {
    const char* label;
    // 0 leaves the CODEPAGE record out of the file.
    std::uint16_t code_page;
    std::u16string bytes;  // one unit per byte of the code page
    std::string text;
  };
  // The same kind of byte reads differently by page: 0xC8 is the Cyrillic U+0418 in Windows-1251,
  // and 0xEB is an e with diaeresis in Windows-1252.
  const Case cases[] = {
      {"Windows-1252", 1252, u"Zo\xEB M\xFCller", "Zo\u00eb M\u00fcller"},
      {"Cyrillic Windows-1251", 1251, u"\xC8\xE2\xE0\xED", "\u0418\u0432\u0430\u043d"},
      {"no CODEPAGE record reads as Windows-1252", 0, u"Caf\xE9", "Caf\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string page = c.code_page ? xls::rec(0x0042, xls::le16(c.code_page)) : std::string();
    std::string cells = xls::label(v, 0, 0, c.bytes);
    // Rich text: the string, then its formatting runs.
    cells += xls::rec(0x00D6, xls::cell(0, 1, 0) + xls::string16(v, u"Forma") + std::string("\x01\x00\x00\x00\x00", 5));
    // BIFF5 strings of cached results and date formats take the same path as in BIFF8, but with
    // the older string layout.
    cells += xls::formula(0, 2, 0, xls::special_result(0, 0)) + xls::string_record(v, u"tValue");
    cells += xls::formula(0, 3, 1, xls::number_result(1.5));
    EXPECT_EQ(read(book("old.xls", v, page + formats(v), cells, u"Book")),
              (Grid{{"text:" + c.text, "text:Forma", "text:tValue", "date:1.5"}}));
  }
}

TEST_F(XlsFiles, RefusedFilesSayWhyAndWhichFormat) {
  const Version v = Version::Biff8;
  const std::string cell = xls::number(0, 0, 0, 1);
  const std::string good = xls::compound_file(u"Workbook", xls::workbook_stream(v, formats(v), {{u"Roster", cell}}));
  std::string loop = good;  // the directory's chain points at itself
  {
    // Offset 0x30 of the header holds the first sector of the directory. Its low byte is enough in
    // a file this small, and the unsigned cast keeps a byte of 0x80 or more from turning negative.
    const std::uint32_t dir = static_cast<std::uint8_t>(loop[0x30]);
    // The fixture's FAT is the last 512-byte sector. Its entries are 4 bytes each and name the
    // next sector of a chain, so an entry that holds its own number never reaches an end. A reader
    // has to notice this instead of running on.
    const std::size_t fat = loop.size() - 512;
    loop.replace(fat + 4 * dir, 4, xls::le32(dir));
  }
  const std::string encrypted_package = xls::compound_file(u"EncryptedPackage", std::string(5000, 'x'));
  struct Case {
    const char* label;
    std::string name;
    std::string bytes;
    std::string reason;
  };
  // The prefix of a message follows the extension when it is a known one: the same encrypted bytes
  // are refused as xlsx or as xls. For book.dat the leading bytes decide, so PK leads to the xlsx
  // reader and the OLE2 header to the xls reader. The cut at 600 bytes keeps the 512-byte header
  // but loses the FAT sector it points to.
  const Case cases[] = {
      {"FILEPASS", "locked.xls",
       xls::compound_file(u"Workbook", xls::workbook_stream(v, xls::rec(0x002F, std::string(54, '\x01')) + formats(v),
                                                            {{u"Roster", cell}})),
       "xls: the workbook is password-protected"},
      {"an encrypted xlsx package", "locked.xlsx", encrypted_package, "xlsx: the workbook is password-protected"},
      {"an encrypted package named xls", "locked.xls", encrypted_package, "xls: the workbook is password-protected"},
      {"not a compound file", "text.xls", "Name,No\n", "xls: not an Excel 97-2003 or 5.0/95 workbook (no OLE2 header)"},
      {"cut off after the header", "cut.xls", good.substr(0, 600), "xls: a FAT sector lies past the end of the file"},
      {"a sector chain that loops", "loop.xls", loop, "xls: a sector chain of the compound file is damaged"},
      {"an unknown code page", "page.xls",
       xls::compound_file(u"Book",
                          xls::workbook_stream(Version::Biff5, xls::rec(0x0042, xls::le16(4242)), {{u"Roster", cell}})),
       "xls: code page 4242 is not supported"},
      {"an error code no program writes", "err.xls",
       xls::compound_file(u"Workbook", xls::workbook_stream(v, "", {{u"Roster", xls::bool_err(0, 0, 0x99, true)}})),
       "xls: unknown error value 0x99"},
      {"a zip that is not a workbook, by its content", "book.dat", "PK\x03\x04 not really", "xlsx: Not a zip archive"},
      {"neither", "book.dat", "hello",
       "Cannot detect file format (neither an xls compound file nor an xlsx zip package)"},
      {"an xls under another extension opens by its content", "book.dat", good, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(refusal(write(c.name, c.bytes)), c.reason);
  }
}

using XlsxFiles = test::WorkbookFixtures;

TEST_F(XlsxFiles, RunsSpacesEscapesAndDeepNestingReadExactly) {
  // The lone space in Team must survive, as must the line break, and _x000D_ stays as literal
  // text. U+1F600 needs two UTF-16 units. The 7 is a float, since this reader gives no int for it,
  // and the last row is filled up to three columns.
  const Grid rich = {
      {"text:Name", "text:No", "text:Team"},
      {"text:Anna Berg", "float:7", "text: "},
      {"text:Line\r\nTwo", "text:_x000D_ stays", "text:\U0001F600"},
      {"text:Zo\u00eb M\u00fcller", "", ""},
  };
  // Both extensions must give the same grid.
  for (const char* name : {"rich.xlsx", "rich.xlsm"}) {
    SCOPED_TRACE(name);
    auto wb = open(fixture(name));
    ASSERT_TRUE(wb.ok()) << wb.error().message();
    auto range = (*wb)->read_sheet("Rich");
    ASSERT_TRUE(range.ok()) << range.error().message();
    EXPECT_EQ(grid_of(*range), rich);
  }
  // Just two short cells are expected, so the nesting around them must neither fail the read nor
  // leak into the text.
  auto deep = open(fixture("deep.xlsx"));
  ASSERT_TRUE(deep.ok()) << deep.error().message();
  auto range = (*deep)->read_sheet("Deep");
  ASSERT_TRUE(range.ok()) << range.error().message();
  EXPECT_EQ(grid_of(*range), (Grid{{"text:Name"}, {"text:Deep"}}));
}

}  // namespace
}  // namespace tvl::platform::workbook
