// Office Open XML workbooks (xlsx, xlsm) over libzip and pugixml. pugixml
// never reads a DTD or expands an entity other than the five predefined
// ones, so neither external entities nor entity bombs reach us; a part is
// read only up to its cap, whatever its zip header claims.
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "base/unicode.h"
#include "platform/compound_file.h"
#include "platform/read_file.h"
#include "platform/workbook_formats.h"

namespace tvl::platform::workbook {
namespace {

// Text stored in its element saves a node for every cell value. A text that
// is only white space (the run " " between "Anna" and "Berg") is kept when
// it is all its element holds; indentation between elements is not.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_embed_pcdata | pugi::parse_ws_pcdata_single;
// Elements a part may hold beyond those of its cells or strings: rows,
// column widths, views, relationships.
constexpr std::uint64_t kSlackElements = 65536;

// Elements named `local` (with any namespace prefix) in XML text, counted
// without parsing it.
std::uint64_t count_elements(std::string_view xml, std::string_view local) {
  std::uint64_t n = 0;
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    std::size_t name = at + 1;
    // The slash of a closing tag is itself a delimiter, so its name comes out empty and does not
    // match: for "si", <si>, <x:si> and <si/> each add one, </si> adds none.
    const std::size_t end = xml.find_first_of(" \t\r\n/>", name);
    if (end == std::string_view::npos) break;
    const std::size_t colon = xml.substr(name, end - name).find(':');
    if (colon != std::string_view::npos) name += colon + 1;
    if (xml.substr(name, end - name) == local) ++n;
  }
  return n;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The result is a view into `name`, so it lives only as long as the document that holds the name;
// "x:row" gives "row", and a name without a colon comes back whole.
std::string_view local_name(const char* name) {
  std::string_view n(name);
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The type check drops comments and declarations. A null node is no element either, so a failed
// lookup can be passed here and gives false.
bool is(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node.name()) == name;
}

// An attribute by local name, whatever namespace prefix the writer chose.
const char* attribute(const pugi::xml_node& node, std::string_view name) {
  // The first match wins, so "id" finds r:id under any prefix but not sheetId, whose local name
  // differs. A null result means the attribute is absent, which callers tell apart from an empty
  // value.
  for (auto a : node.attributes()) {
    if (local_name(a.name()) == name) return a.value();
  }
  return nullptr;
}

// The code unit of an _xHHHH_ escape at `i`, if one stands there.
std::optional<unsigned> escape_at(std::string_view text, std::size_t i) {
  unsigned code = 0;
  // An escape is seven bytes long: "_x", four hex digits and "_". The end pointer must land on the
  // closing underscore, so a text such as _x00G1_ stays as it is instead of being read up to its
  // first bad digit.
  if (i + 7 <= text.size() && text.compare(i, 2, "_x") == 0 && text[i + 6] == '_' &&
      std::from_chars(text.data() + i + 2, text.data() + i + 6, code, 16).ptr == text.data() + i + 6) {
    return code;
  }
  return std::nullopt;
}

// Excel writes characters that XML cannot hold as _xHHHH_ (_x000D_ for a
// carriage return, _x005F_ for an underscore that would start one), one
// UTF-16 unit each; a character beyond the BMP takes two.
std::string unescape_ooxml(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  std::u16string units;  // a run of escapes, so that the two halves of a pair meet
  for (std::size_t i = 0; i < text.size();) {
    if (const auto code = escape_at(text, i)) {
      units.push_back(static_cast<char16_t>(*code));
      // Scanning resumes behind the whole escape, so a decoded character is not looked at again:
      // _x005F_x000D_ gives the literal text _x000D_, not a carriage return.
      i += 7;
      continue;
    }
    // Pending escapes go out before the next plain byte, which keeps the order. Two adjacent ones,
    // _xD83D__xDE00_, are still together in `units` here and convert as one surrogate pair;
    // converted one by one, each would be half a character.
    out += unicode::utf16_to_utf8(units);
    units.clear();
    out.push_back(text[i++]);
  }
  return out + unicode::utf16_to_utf8(units);
}

// The text of a shared or inline string: every run, without phonetic runs.
// The walk follows parent links instead of recursing, so a string nested a
// hundred thousand levels deep costs no stack.
void collect_text(const pugi::xml_node& root, std::string& out) {
  // A depth-first walk in document order: take the text of a t element, go down into other
  // elements unless they are rPh, then move to the next sibling or climb until there is one. Runs
  // "Anna" and " Berg" thus append as "Anna Berg".
  pugi::xml_node node = root.first_child();
  while (node) {
    if (is(node, "t")) {
      out += node.text().get();
    } else if (node.type() == pugi::node_element && !is(node, "rPh") && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    // The climb tests for `root` before it looks for siblings, because the siblings of `root` are
    // other strings, whose text would otherwise be appended to this one.
    if (node == root) break;
    node = node.next_sibling();
  }
}

// The runs are joined first and unescaped afterwards, so the two escaped halves of a surrogate
// pair still meet when they stand in neighbouring runs.
std::string string_item(const pugi::xml_node& node) {
  std::string out;
  collect_text(node, out);
  return unescape_ooxml(out);
}

// Both indexes count from zero, unlike the references in the file: A1 is row 0, column 0.
struct CellRef {
  std::uint64_t row = 0;
  std::uint64_t col = 0;
};

// Reads a reference such as AB12: the letters are base-26 digits from 1 to 26, so AB is 1 * 26 + 2
// = 28, and the result is row 11, column 27. Lower-case letters, dollar signs and trailing
// characters are refused, and `out` is written only on success.
bool parse_ref(std::string_view ref, CellRef& out) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    col = col * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    // Checked after each letter, so a long run of letters is refused before `col` can overflow.
    if (col > (1u << 20)) return false;
    ++i;
  }
  std::uint64_t row = 0;
  // A row number too large for 64 bits leaves `row` at 0, so the last test refuses it along with a
  // written row 0.
  if (col == 0 || i == ref.size() ||
      std::from_chars(ref.data() + i, ref.data() + ref.size(), row).ptr != ref.data() + ref.size() || row == 0) {
    return false;
  }
  out = {row - 1, col - 1};
  return true;
}

// The match is exact, and the names returned are the ones the xls reader uses, so callers see one
// set of error kinds for both formats. An unknown text makes cell_of() fail, and with it the whole
// sheet.
std::optional<std::string> error_kind(std::string_view v) {
  static const std::map<std::string_view, std::string_view> kKinds = {
      {"#DIV/0!", "Div0"}, {"#N/A", "NA"},   {"#NAME?", "Name"},   {"#NULL!", "Null"},
      {"#NUM!", "Num"},    {"#REF!", "Ref"}, {"#VALUE!", "Value"}, {"#GETTING_DATA", "GettingData"}};
  auto it = kKinds.find(v);
  if (it == kKinds.end()) return std::nullopt;
  return std::string(it->second);
}

class XlsxWorkbook final : public Workbook {
 public:
  // The book is handed out only once load() has succeeded. It owns the archive, which stays open
  // because worksheet parts are unpacked later, on each read_sheet() call.
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path, const Limits& limits) {
    int code = 0;
    ZipPtr zip(zip_open(path.c_str(), ZIP_RDONLY, &code));
    if (!zip) {
      zip_error_t err;
      zip_error_init_with_code(&err, code);
      // The message belongs to `err`, so the Error is built from it before zip_error_fini()
      // releases it.
      Error e(zip_error_strerror(&err));
      zip_error_fini(&err);
      return e;
    }
    auto book = std::unique_ptr<XlsxWorkbook>(new XlsxWorkbook(std::move(zip), limits));
    TRY(book->load());
    return std::unique_ptr<Workbook>(std::move(book));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }
  const std::vector<SheetInfo>& sheets() const override { return sheets_; }

  // Nothing is cached: each call unpacks and parses the worksheet again. The reasons inside are
  // written without the format name, which is added here once.
  Result<Range> read_sheet(const std::string& name) override {
    auto range = read_cells(name);
    if (!range.ok()) return Error(fmt::format("xlsx: {}", range.error().message()));
    return range;
  }

 private:
  Result<Range> read_cells(const std::string& name) {
    // The position found here also indexes parts_, which load() fills in step with names_. Should
    // two sheets share a name, the first one is read.
    const auto at = std::find(names_.begin(), names_.end(), name);
    if (at == names_.end()) return Error(fmt::format("no sheet named '{}'", name));
    const std::string& part = parts_[static_cast<std::size_t>(at - names_.begin())];
    std::vector<PlacedCell> placed;
    {
      // The document and its text go before the range is built.
      std::string text = TRY(read_part(part));
      // The parser works in place, so the tree points into `text`. The string is declared first
      // and is therefore destroyed last; it must not be changed or moved while `doc` is in use.
      pugi::xml_document doc;
      if (auto ok = doc.load_buffer_inplace(text.data(), text.size(), kParseFlags); !ok) {
        return Error(fmt::format("{}: {}", part, ok.description()));
      }
      // The cells own copies of their texts, so `placed` stays valid when the document and its
      // buffer go at the end of this block.
      placed = TRY(cells_of(doc));
    }
    return used_range(placed, limits_);
  }

  XlsxWorkbook(ZipPtr zip, Limits limits) : zip_(std::move(zip)), limits_(limits) {}

  Result<std::string> read_part(const std::string& name) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(zip_.get(), name.c_str(), 0, &st) != 0) return Error(fmt::format("the part {} is missing", name));
    // A declared size over the cap is refused before any unpacking, and the reserve() below relies
    // on this test to stay within the cap.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits_.max_part_bytes) {
      return Error(fmt::format("the part {} unpacks to more than {} bytes", name, limits_.max_part_bytes));
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(zip_.get(), name.c_str(), 0));
    if (!file) return Error(fmt::format("{}: {}", name, zip_strerror(zip_.get())));
    std::string out;
    // The declared size is only a hint: the read below still stops at the cap.
    if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<std::size_t>(st.size));
    char buf[65536];
    for (;;) {
      const auto n = zip_fread(file.get(), buf, sizeof buf);
      if (n < 0) return Error(fmt::format("{}: {}", name, zip_file_strerror(file.get())));
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      // Tested after every chunk, so `out` passes the cap by at most one buffer, 65536 bytes, even
      // when the header declares a small size or none.
      if (out.size() > limits_.max_part_bytes) {
        return Error(fmt::format("the part {} unpacks to more than {} bytes", name, limits_.max_part_bytes));
      }
    }
    return out;
  }

  bool has_part(const std::string& name) const { return zip_name_locate(zip_.get(), name.c_str(), 0) >= 0; }

  // The returned tree points into `storage`, so the caller has to keep that string alive and
  // unchanged for as long as it uses the document.
  Result<pugi::xml_document> parse_part(const std::string& name, std::string& storage) const {
    storage = TRY(read_part(name));
    return parse_text(name, storage);
  }

  // Parses text read from the part `name`, in place.
  Result<pugi::xml_document> parse_text(const std::string& name, std::string& storage) const {
    // The tree costs far more than the text: a part is parsed only when its
    // elements fit what a range within the caps can need.
    const std::uint64_t elements = static_cast<std::uint64_t>(std::count(storage.begin(), storage.end(), '<'));
    // With the default limits this is 3 * 4,000,000 + 65,536 = 12,065,536. It is compared with a
    // count of every '<', closing tags included, which is never below the number of elements and
    // needs no parsing.
    const std::uint64_t cap = 3 * std::max(limits_.max_range_cells, limits_.max_shared_strings) + kSlackElements;
    if (elements > cap) return Error(fmt::format("the part {} holds more than {} XML elements", name, cap));
    pugi::xml_document doc;
    if (auto ok = doc.load_buffer_inplace(storage.data(), storage.size(), kParseFlags); !ok) {
      return Error(fmt::format("{}: {}", name, ok.description()));
    }
    return doc;
  }

  // Targets are relative to the folder of the part that names them.
  static std::string resolve(const std::string& base_folder, std::string_view target) {
    // A leading slash means the root of the package; names inside the zip have none, so it is
    // dropped and the base folder is ignored.
    if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
    std::string out = base_folder;
    while (target.substr(0, 3) == "../") {
      // The search starts before the trailing slash of the folder, so each "../" removes one
      // level: "xl/sub/" becomes "xl/", and "xl/" becomes empty. At the root the folder stays
      // empty, so further steps up have no effect.
      const auto slash = out.find_last_of('/', out.size() >= 2 ? out.size() - 2 : 0);
      out = slash == std::string::npos ? std::string() : out.substr(0, slash + 1);
      target.remove_prefix(3);
    }
    return out + std::string(target);
  }

  // The order matters: the package relationships name the workbook part, the workbook's own
  // relationships map ids to parts, and only then can the sheet list be resolved. Shared strings
  // and styles come last, but before any cell is read, since cell_of() looks up both.
  Status load() {
    std::string workbook_part = "xl/workbook.xml";
    if (has_part("_rels/.rels")) {
      std::string storage;
      auto rels = TRY(parse_part("_rels/.rels", storage));
      for (auto rel : rels.document_element().children()) {
        const char* type = attribute(rel, "Type");
        const char* target = attribute(rel, "Target");
        // Only the end of the type is compared, because the transitional and strict variants of
        // the standard use different namespaces before it. When nothing matches, the usual
        // xl/workbook.xml stays in force.
        if (is(rel, "Relationship") && type && target && std::string_view(type).ends_with("/officeDocument")) {
          workbook_part = resolve("", target);
        }
      }
    }
    // For "xl/workbook.xml" the folder is "xl/", slash included as resolve() expects, and the
    // relationships are looked up in "xl/_rels/workbook.xml.rels".
    const auto slash = workbook_part.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : workbook_part.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? workbook_part : workbook_part.substr(slash + 1);

    std::map<std::string, std::string> targets;
    const std::string rels_part = folder + "_rels/" + file + ".rels";
    std::string rel_storage = TRY(read_part(rels_part));
    // One relationship per sheet, and a few for the parts they share.
    if (count_elements(rel_storage, "Relationship") > limits_.max_sheets + kSlackElements) {
      return Error(fmt::format("the workbook holds more than {} sheets", limits_.max_sheets));
    }
    auto rels = TRY(parse_text(rels_part, rel_storage));
    std::string shared_part, styles_part;
    for (auto rel : rels.document_element().children()) {
      const char* id = attribute(rel, "Id");
      const char* type = attribute(rel, "Type");
      const char* target = attribute(rel, "Target");
      if (!is(rel, "Relationship") || !id || !target) continue;
      targets[id] = resolve(folder, target);
      const std::string_view t = type ? type : "";
      if (t.ends_with("/sharedStrings")) shared_part = resolve(folder, target);
      if (t.ends_with("/styles")) styles_part = resolve(folder, target);
    }

    std::string book_storage = TRY(read_part(workbook_part));
    // Counted on the raw text, so a huge sheet list is refused before a tree is built for it. The
    // name must match in full, so the enclosing "sheets" element does not count.
    if (count_elements(book_storage, "sheet") > limits_.max_sheets) {
      return Error(fmt::format("the workbook holds more than {} sheets", limits_.max_sheets));
    }
    auto book = TRY(parse_text(workbook_part, book_storage));
    for (auto node : book.document_element().children()) {
      if (!is(node, "sheets")) continue;
      for (auto sheet : node.children()) {
        const char* name = attribute(sheet, "name");
        const char* rid = attribute(sheet, "id");
        if (!is(sheet, "sheet") || !name || !rid) continue;
        auto it = targets.find(rid);
        // A sheet whose id has no relationship fails the whole open instead of silently vanishing
        // from the list.
        if (it == targets.end()) return Error(fmt::format("sheet '{}' names no part", name));
        const char* state = attribute(sheet, "state");
        // A missing state means visible; every other value, such as hidden or veryHidden, counts
        // as not visible.
        const bool visible = !state || std::string_view(state) == "visible";
        // names_, sheets_ and parts_ grow together, one entry each per sheet, because read_cells()
        // uses one index for name and part.
        names_.push_back(unescape_ooxml(name));
        sheets_.push_back({names_.back(), visible});
        parts_.push_back(it->second);
      }
    }
    // Both parts are optional. Without shared strings a cell that refers to one fails when its
    // sheet is read; without styles date_styles_ stays empty and every number reads as Float.
    if (!shared_part.empty() && has_part(shared_part)) TRY(load_shared_strings(shared_part));
    if (!styles_part.empty() && has_part(styles_part)) TRY(load_styles(styles_part));
    return {};
  }

  Status load_shared_strings(const std::string& part) {
    std::string storage = TRY(read_part(part));
    if (count_elements(storage, "si") > limits_.max_shared_strings) {
      return Error(fmt::format("the workbook holds more than {} shared strings", limits_.max_shared_strings));
    }
    auto doc = TRY(parse_text(part, storage));
    for (auto si : doc.document_element().children()) {
      // Cells refer to strings by position, so an item without text still takes its place as an
      // empty string; leaving it out would shift all later indexes.
      if (is(si, "si")) shared_.push_back(string_item(si));
    }
    return {};
  }

  Status load_styles(const std::string& part) {
    std::string storage;
    auto doc = TRY(parse_part(part, storage));
    // The custom formats are gathered in a pass of their own, so the style pass below finds them
    // wherever the two sections stand in the part.
    std::set<unsigned> custom_dates;
    for (auto section : doc.document_element().children()) {
      if (!is(section, "numFmts")) continue;
      for (auto fmt_node : section.children()) {
        const char* id = attribute(fmt_node, "numFmtId");
        const char* code = attribute(fmt_node, "formatCode");
        if (is(fmt_node, "numFmt") && id && code && custom_date_format(code)) {
          custom_dates.insert(static_cast<unsigned>(std::strtoul(id, nullptr, 10)));
        }
      }
    }
    for (auto section : doc.document_element().children()) {
      if (!is(section, "cellXfs")) continue;
      for (auto xf : section.children()) {
        if (!is(xf, "xf")) continue;
        const char* id = attribute(xf, "numFmtId");
        const unsigned fmt_id = id ? static_cast<unsigned>(std::strtoul(id, nullptr, 10)) : 0;
        // One entry per xf, in file order, since the s attribute of a cell is an index into this
        // list. An xf without a numFmtId counts as format 0.
        date_styles_.push_back(builtin_date_format(fmt_id) || custom_dates.count(fmt_id) > 0);
      }
    }
    return {};
  }

  // Turns one c element into a typed cell. An Empty result means there is no value to place, as
  // for a cell that carries only a style; an error ends the reading of the sheet. A cell without a
  // type is a number.
  Result<Cell> cell_of(const pugi::xml_node& c) const {
    const char* type_attr = attribute(c, "t");
    const std::string_view type = type_attr ? type_attr : "n";
    pugi::xml_node v, inline_string;
    for (auto child : c.children()) {
      if (is(child, "v")) v = child;
      if (is(child, "is")) inline_string = child;
    }
    // This view points into the parsed document, so whatever goes into the cell is copied from it.
    const std::string_view value = v ? v.text().get() : "";
    Cell cell;
    if (type == "inlineStr") {
      if (!inline_string) return cell;
      cell.kind = CellKind::Text;
      cell.text = string_item(inline_string);
      return cell;
    }
    if (!v) return cell;
    if (type == "s") {
      std::size_t index = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), index).ptr != value.data() + value.size() ||
          index >= shared_.size()) {
        return Error(fmt::format("shared string {} is missing", value));
      }
      cell.kind = CellKind::Text;
      cell.text = shared_[index];
    } else if (type == "str") {
      cell.kind = CellKind::Text;
      cell.text = unescape_ooxml(value);
    } else if (type == "b") {
      cell.kind = CellKind::Bool;
      cell.boolean = value == "1" || value == "true";
    } else if (type == "e") {
      auto kind = error_kind(value);
      if (!kind) return Error(fmt::format("unknown error value {}", value));
      cell.kind = CellKind::Error;
      cell.text = *kind;
    } else if (type == "d") {
      cell.kind = CellKind::DateTimeIso;
      cell.text = std::string(value);
    } else {
      if (value.empty()) return cell;
      double number = 0;
      // from_chars ignores the locale, so the decimal point is a dot everywhere, and the end test
      // refuses trailing characters: "1.5x" is an error, not 1.5.
      if (std::from_chars(value.data(), value.data() + value.size(), number).ptr != value.data() + value.size()) {
        return Error(fmt::format("the number {} does not read", value));
      }
      const char* style = attribute(c, "s");
      const std::size_t s = style ? std::strtoul(style, nullptr, 10) : 0;
      // Only the style separates a date from a number: 45000 with a date style is a DateTime
      // holding that serial number, otherwise a Float. A style index beyond the list also gives
      // Float. Whole numbers are Float too; this reader makes no Int cells.
      cell.kind = s < date_styles_.size() && date_styles_[s] ? CellKind::DateTime : CellKind::Float;
      cell.number = number;
    }
    return cell;
  }

  Result<std::vector<PlacedCell>> cells_of(const pugi::xml_document& doc) const {
    std::vector<PlacedCell> placed;
    pugi::xml_node data;
    for (auto node : doc.document_element().children()) {
      // Without a sheetData element `data` stays a null node, the loop over its children does not
      // run, and the sheet yields no cells.
      if (is(node, "sheetData")) data = node;
    }
    std::uint64_t next_row = 0;
    for (auto row : data.children()) {
      if (!is(row, "row")) continue;
      std::uint64_t row_index = next_row;
      // The r attribute counts from 1. A row without one follows the row before it: after r="5",
      // index 4, the next gets index 5.
      if (const char* r = attribute(row, "r")) row_index = std::strtoull(r, nullptr, 10) - 1;
      next_row = row_index + 1;
      std::uint64_t next_col = 0;
      for (auto c : row.children()) {
        if (!is(c, "c")) continue;
        // The running position is only the default; a reference on the cell replaces both its row
        // and its column.
        CellRef at{row_index, next_col};
        if (const char* r = attribute(c, "r"); r && !parse_ref(r, at)) {
          return Error(fmt::format("the cell reference {} does not read", r));
        }
        // Advanced before empty cells are skipped, so they still take up their column: after C1,
        // with or without a value, a cell without a reference lands in column D.
        next_col = at.col + 1;
        Cell cell = TRY(cell_of(c));
        if (cell.kind == CellKind::Empty) continue;
        placed.push_back({at.row, at.col, std::move(cell)});
        // Tested while the list grows, so a sheet over the cap stops at the first cell too many
        // instead of after all of them are stored.
        if (placed.size() > limits_.max_range_cells) {
          return Error(fmt::format("the sheet holds more than {} cells", limits_.max_range_cells));
        }
      }
    }
    return placed;
  }

  ZipPtr zip_;
  Limits limits_;
  std::vector<std::string> names_;
  std::vector<SheetInfo> sheets_;
  std::vector<std::string> parts_;  // the worksheet part of each name
  std::vector<std::string> shared_;
  std::vector<bool> date_styles_;  // by cell style index
};

// A password-protected package is a compound file holding the encrypted
// zip, not a zip.
Result<std::unique_ptr<Workbook>> refuse_compound_file(const std::filesystem::path& path, const Limits& limits) {
  // Every path from here ends in an error; the file is parsed only to tell a password-protected
  // workbook from some other compound file and give the fitting reason.
  auto bytes = read_whole_file(path, limits.max_part_bytes);
  if (!bytes.ok()) return Error(bytes.error().text());
  auto file = TRY(CompoundFile::parse(std::move(bytes).value()));
  if (file.has_stream("EncryptedPackage")) return Error("the workbook is password-protected");
  return Error("the file is a compound file (an xls workbook?), not a zip package");
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path, const Limits& limits) {
  // The first eight bytes decide before libzip sees the file, since libzip could only report that
  // a compound file is not a zip archive. Both branches share one result type, so the format
  // prefix is added in one place below.
  auto book = CompoundFile::has_signature(file_head(path, 8)) ? refuse_compound_file(path, limits)
                                                              : XlsxWorkbook::open(path, limits);
  if (!book.ok()) return Error(fmt::format("xlsx: {}", book.error().message()));
  return book;
}

}  // namespace tvl::platform::workbook
