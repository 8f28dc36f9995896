// Excel 97-2003 (BIFF8) and Excel 5.0/95 (BIFF5) workbooks, read from their
// own records inside the compound file. libfreexl gives no cached formula
// results, reads booleans and errors as numbers and cuts date-times into a
// date or a time, so the cells come straight from the records here: every
// value is the one the file stores (a serial day number in the workbook's
// own date system, as for xlsx).
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

#include "base/unicode.h"
#include "platform/compound_file.h"
#include "platform/read_file.h"
#include "platform/workbook_formats.h"

namespace tvl::platform::workbook {
namespace {

enum Record : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

// BIFF2 to BIFF4 (Excel 2.x to 4.0): a worksheet is a bare record stream,
// its BOF record types telling the version; we keep them in version_.
constexpr std::uint16_t kBiff2 = 0x0200;
constexpr std::uint16_t kBiff3 = 0x0300;
constexpr std::uint16_t kBiff4 = 0x0400;
constexpr std::uint16_t kBiff5 = 0x0500;
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kGlobals = 0x0005;
constexpr std::uint16_t kEarlyWorksheet = 0x0010;

// The BIFF2 cell records, whose cells carry three attribute bytes instead of
// a format index.
constexpr std::uint16_t kInteger2 = 0x0002;
constexpr std::uint16_t kNumber2 = 0x0003;
constexpr std::uint16_t kLabel2 = 0x0004;
constexpr std::uint16_t kBoolErr2 = 0x0005;
constexpr std::uint16_t kFormula2 = 0x0006;
constexpr std::uint16_t kString2 = 0x0007;
constexpr std::uint16_t kFormula3 = 0x0206;
constexpr std::uint16_t kFormula4 = 0x0406;

// Every BOF record type, the BIFF2, 3 and 4 ones included.
bool is_bof(std::uint16_t type) { return type == 0x0809 || type == 0x0009 || type == 0x0209 || type == 0x0409; }
constexpr std::uint8_t kWorksheet = 0;

// One record and the CONTINUE records after it, which carry the rest of
// its data.
struct Rec {
  std::uint16_t type = 0;
  std::vector<std::string_view> parts;
  std::size_t offset = 0;  // of its header in the stream
};

// Reads the data of one record across its CONTINUE parts. Character data
// that crosses into the next part starts there with a fresh flags byte;
// nothing else does. A read past the end fails the whole reader.
class Cursor {
 public:
  explicit Cursor(const Rec& rec) : parts_(rec.parts) {}

  bool ok() const { return ok_; }
  std::uint8_t u8() {
    if (!fill()) return 0;
    return static_cast<std::uint8_t>(parts_[part_][pos_++]);
  }
  std::uint16_t u16() {
    const std::uint8_t lo = u8();
    return static_cast<std::uint16_t>(lo | u8() << 8);
  }
  std::uint32_t u32() {
    const std::uint16_t lo = u16();
    return lo | static_cast<std::uint32_t>(u16()) << 16;
  }
  double f64() {
    const std::uint64_t lo = u32();
    return std::bit_cast<double>(lo | static_cast<std::uint64_t>(u32()) << 32);
  }
  void skip(std::uint64_t n) {
    while (n > 0 && fill()) {
      const std::size_t step = std::min<std::uint64_t>(n, parts_[part_].size() - pos_);
      pos_ += step, n -= step;
    }
  }
  std::string_view bytes(std::size_t n) {
    if (n == 0) return {};
    if (!fill() || parts_[part_].size() - pos_ < n) {
      ok_ = false;
      return {};
    }
    const auto out = parts_[part_].substr(pos_, n);
    pos_ += n;
    return out;
  }
  // `count` characters, one or two bytes each as `wide` says.
  std::u16string chars(std::uint32_t count, bool wide) {
    std::u16string out;
    while (count > 0 && ok_) {
      if (pos_ == parts_[part_].size()) {
        if (part_ + 1 >= parts_.size()) {
          ok_ = false;
          break;
        }
        ++part_, pos_ = 0;
        wide = (u8() & 1) != 0;
        continue;
      }
      if (wide) {
        out.push_back(static_cast<char16_t>(u16()));
      } else {
        out.push_back(static_cast<char16_t>(u8()));
      }
      --count;
    }
    return out;
  }

 private:
  bool fill() {
    while (ok_ && pos_ == parts_[part_].size()) {
      if (part_ + 1 >= parts_.size()) {
        ok_ = false;
        return false;
      }
      ++part_, pos_ = 0;
    }
    return ok_;
  }

  const std::vector<std::string_view>& parts_;
  std::size_t part_ = 0, pos_ = 0;
  bool ok_ = true;
};

// The records of a stream one after the other from a substream's BOF, each
// with its CONTINUE parts; it stops at the EOF that ends that substream
// (nested substreams counted) or at the end of the stream.
class Records {
 public:
  Records(std::string_view stream, std::size_t at) : stream_(stream), at_(at) {}

  Result<bool> next(Rec& rec) {
    if (done_ || at_ + 4 > stream_.size()) return false;
    std::string_view data;
    rec.offset = at_;
    rec.type = TRY(read(data));
    rec.parts.assign(1, data);
    while (at_ + 4 <= stream_.size() && type_at(at_) == kContinue) {
      TRY(read(data));
      rec.parts.push_back(data);
    }
    if (is_bof(rec.type)) ++depth_;
    if (rec.type == kEof && --depth_ <= 0) done_ = true;
    return true;
  }
  // 1 inside the substream itself, more inside one nested in it.
  int depth() const { return depth_; }

 private:
  std::uint16_t type_at(std::size_t at) const {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(stream_[at]) |
                                      static_cast<std::uint8_t>(stream_[at + 1]) << 8);
  }
  Result<std::uint16_t> read(std::string_view& data) {
    const std::uint16_t type = type_at(at_);
    const std::size_t size = type_at(at_ + 2);
    if (at_ + 4 + size > stream_.size()) return Error("a record runs past the end of the workbook stream");
    data = stream_.substr(at_ + 4, size);
    at_ += 4 + size;
    return type;
  }

  std::string_view stream_;
  std::size_t at_;
  int depth_ = 0;
  bool done_ = false;
};

// The ICU name of a Windows code page of a BIFF5 file.
std::optional<std::string> charset_of(std::uint16_t code_page) {
  switch (code_page) {
    case 367:
      return "US-ASCII";
    case 932:
      return "windows-31j";
    case 936:
      return "GBK";
    case 949:
      return "windows-949";
    case 950:
      return "Big5";
    case 1200:
      return "UTF-16LE";
    case 10000:
    case 32768:
      return "macintosh";
    case 32769:
      return "windows-1252";
    default:
      break;
  }
  if ((code_page >= 1250 && code_page <= 1258) || code_page == 874) return fmt::format("windows-{}", code_page);
  if (code_page >= 437 && code_page <= 869) return fmt::format("ibm-{}", code_page);
  return std::nullopt;
}

std::optional<std::string> error_kind_of(std::uint8_t code) {
  static const std::map<std::uint8_t, std::string_view> kKinds = {{0x00, "Null"}, {0x07, "Div0"},       {0x0F, "Value"},
                                                                  {0x17, "Ref"},  {0x1D, "Name"},       {0x24, "Num"},
                                                                  {0x2A, "NA"},   {0x2B, "GettingData"}};
  auto it = kKinds.find(code);
  if (it == kKinds.end()) return std::nullopt;
  return std::string(it->second);
}

class XlsWorkbook final : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path, const Limits& limits) {
    auto bytes = read_whole_file(path, limits.max_part_bytes);
    if (!bytes.ok()) {
      if (bytes.error().stage == ReadFileError::Stage::TooLarge) {
        return Error(fmt::format("the file is larger than {} bytes", limits.max_part_bytes));
      }
      return Error(bytes.error().text());
    }
    if (is_early_biff(*bytes)) {
      auto book = std::unique_ptr<XlsWorkbook>(new XlsWorkbook(limits));
      book->stream_ = std::move(bytes).value();
      TRY(book->load_early());
      return std::unique_ptr<Workbook>(std::move(book));
    }
    if (!CompoundFile::has_signature(*bytes)) return Error("not an Excel 97-2003 or 5.0/95 workbook (no OLE2 header)");
    const auto file = TRY(CompoundFile::parse(std::move(bytes).value()));
    // Excel 97 and later name the stream Workbook, Excel 5.0 and 95 Book.
    const char* name = file.has_stream("Workbook") ? "Workbook" : "Book";
    if (!file.has_stream(name)) {
      if (file.has_stream("EncryptedPackage")) return Error("the workbook is password-protected");
      return Error("the file holds no workbook stream");
    }
    auto book = std::unique_ptr<XlsWorkbook>(new XlsWorkbook(limits));
    book->stream_ = TRY(file.read_stream(name, limits.max_part_bytes));
    TRY(book->load_globals());
    return std::unique_ptr<Workbook>(std::move(book));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }
  const std::vector<SheetInfo>& sheets() const override { return sheets_; }

  Result<Range> read_sheet(const std::string& name) override {
    auto range = read_cells(name);
    if (!range.ok()) return Error(fmt::format("xls: {}", range.error().message()));
    return range;
  }

 private:
  Result<Range> read_cells(const std::string& name) {
    const auto at = std::find(names_.begin(), names_.end(), name);
    if (at == names_.end()) return Error(fmt::format("no sheet named '{}'", name));
    const std::size_t offset = offsets_[static_cast<std::size_t>(at - names_.begin())];
    if (offset >= stream_.size()) return Error(fmt::format("sheet '{}' lies past the end of the workbook", name));
    Records records(stream_, offset);
    Rec rec;
    if (!TRY(records.next(rec)) || !is_bof(rec.type)) {
      return Error(fmt::format("sheet '{}' does not start with a BOF record", name));
    }
    std::vector<PlacedCell> placed;
    // The formula cell whose text follows in a STRING record, or kNoCell. A
    // plain index: GCC 12 at -O2 took an optional's payload read here for an
    // uninitialised one.
    constexpr std::size_t kNoCell = static_cast<std::size_t>(-1);
    std::size_t string_result = kNoCell;
    while (TRY(records.next(rec))) {
      // Embedded charts are substreams of their own.
      if (records.depth() != 1) continue;
      Cursor in(rec);
      const bool biff2 = version_ == kBiff2;
      if (rec.type == (biff2 ? kString2 : std::uint16_t{kString})) {
        if (string_result != kNoCell) {
          placed[string_result].cell.text = TRY(unicode_string(in, biff2 ? Width::One : Width::Two));
        }
        string_result = kNoCell;
        continue;
      }
      const bool text_follows = TRY(biff2 ? biff2_cells_of(rec, in, placed) : cells_of(rec, in, placed));
      if (!in.ok()) return Error(fmt::format("the record at byte {} of the workbook stream is cut short", rec.offset));
      if (rec.type == kFormula || rec.type == kFormula3 || rec.type == kFormula4) {
        string_result = text_follows ? placed.size() - 1 : kNoCell;
      }
      if (placed.size() > limits_.max_range_cells) {
        return Error(fmt::format("the sheet holds more than {} cells", limits_.max_range_cells));
      }
    }
    return used_range(placed, limits_);
  }

  enum class Width { One, Two };  // the length field of a string: one byte or two

  explicit XlsWorkbook(Limits limits) : limits_(limits) {}

  Status load_globals() {
    Records records(stream_, 0);
    Rec rec;
    if (!TRY(records.next(rec)) || rec.type != kBof) return Error("the workbook stream does not start with BOF");
    {
      Cursor bof(rec);
      version_ = bof.u16();
      const std::uint16_t kind = bof.u16();
      if (!bof.ok() || (version_ != kBiff5 && version_ != kBiff8) || kind != kGlobals) {
        return Error(fmt::format("BIFF version {:#06x} is not Excel 97-2003 or 5.0/95", version_));
      }
    }
    std::vector<std::uint16_t> xf_formats;
    std::map<std::uint16_t, bool> custom_dates;
    while (TRY(records.next(rec))) {
      Cursor in(rec);
      switch (rec.type) {
        case kFilePass:
          return Error("the workbook is password-protected");
        case kCodePage:
          if (version_ == kBiff5) {
            const std::uint16_t page = in.u16();
            auto charset = charset_of(page);
            if (!charset) return Error(fmt::format("code page {} is not supported", page));
            charset_ = *charset;
          }
          break;
        case kXf:
          in.skip(2);
          xf_formats.push_back(in.u16());
          break;
        case kFormat: {
          const std::uint16_t id = in.u16();
          const std::string code = TRY(unicode_string(in, version_ == kBiff8 ? Width::Two : Width::One));
          custom_dates[id] = custom_date_format(code);
          break;
        }
        case kBoundSheet: {
          const std::uint32_t offset = in.u32();
          const std::uint8_t hidden = in.u8() & 0x03;
          const std::uint8_t type = in.u8();
          std::string name = TRY(unicode_string(in, Width::One));
          if (type == kWorksheet) {
            if (names_.size() >= limits_.max_sheets) {
              return Error(fmt::format("the workbook holds more than {} sheets", limits_.max_sheets));
            }
            sheets_.push_back({name, hidden == 0});
            names_.push_back(std::move(name));
            offsets_.push_back(offset);
          }
          break;
        }
        case kSst:
          TRY(load_shared_strings(in));
          break;
        default:
          break;
      }
      if (!in.ok()) return Error(fmt::format("the record at byte {} of the workbook stream is cut short", rec.offset));
    }
    for (const std::uint16_t id : xf_formats) {
      const auto custom = custom_dates.find(id);
      date_xfs_.push_back(custom != custom_dates.end() ? custom->second : builtin_date_format(id));
    }
    return {};
  }

  // A BIFF2, 3 or 4 worksheet file: one sheet, its code page among its
  // records. An Excel 4.0 workbook of several sheets is refused.
  Status load_early() {
    const auto type = static_cast<std::uint8_t>(stream_[1]);
    version_ = type == 0x00 ? kBiff2 : type == 0x02 ? kBiff3 : kBiff4;
    Records records(stream_, 0);
    Rec rec;
    if (!TRY(records.next(rec))) return Error("the workbook stream does not start with BOF");
    {
      Cursor bof(rec);
      bof.skip(2);
      if (bof.u16() != kEarlyWorksheet || !bof.ok()) return Error(std::string(kEarlyBiffRefusal));
    }
    while (TRY(records.next(rec))) {
      if (rec.type == kFilePass) return Error("the workbook is password-protected");
      if (rec.type != kCodePage) continue;
      Cursor in(rec);
      const std::uint16_t page = in.u16();
      auto charset = charset_of(page);
      if (!in.ok() || !charset) return Error(fmt::format("code page {} is not supported", page));
      charset_ = *charset;
    }
    names_ = {"Sheet1"};
    sheets_ = {{"Sheet1", true}};
    offsets_ = {0};
    return {};
  }

  Status load_shared_strings(Cursor& in) {
    in.skip(4);
    const std::uint32_t unique = in.u32();
    for (std::uint32_t i = 0; i < unique && in.ok(); ++i) {
      if (shared_.size() >= limits_.max_shared_strings) {
        return Error(fmt::format("the workbook holds more than {} shared strings", limits_.max_shared_strings));
      }
      shared_.push_back(TRY(unicode_string(in, Width::Two)));
    }
    return {};
  }

  // A string as BIFF8 writes it (a length, a flags byte, optional rich-text
  // and phonetic sizes, the characters, then those runs), or as BIFF5 does
  // (a length and bytes in the workbook's code page).
  Result<std::string> unicode_string(Cursor& in, Width width) const {
    const std::uint32_t count = width == Width::Two ? in.u16() : in.u8();
    if (version_ != kBiff8) {
      const auto raw = in.bytes(count);
      auto text = unicode::decode_charset(raw, charset_.c_str());
      if (!text) return Error(fmt::format("code page {} does not decode", charset_));
      return std::move(*text);
    }
    const std::uint8_t flags = in.u8();
    const std::uint16_t runs = (flags & 0x08) ? in.u16() : 0;
    const std::uint32_t phonetic = (flags & 0x04) ? in.u32() : 0;
    const std::u16string units = in.chars(count, (flags & 0x01) != 0);
    in.skip(4ull * runs + phonetic);
    return unicode::utf16_to_utf8(units);
  }

  bool is_date(std::uint16_t xf) const { return xf < date_xfs_.size() && date_xfs_[xf]; }

  Cell number(double value, std::uint16_t xf) const {
    Cell cell;
    cell.kind = is_date(xf) ? CellKind::DateTime : CellKind::Float;
    cell.number = value;
    return cell;
  }

  Cell rk(std::uint32_t v, std::uint16_t xf) const {
    double value = 0;
    const bool integer = (v & 2) != 0, hundredths = (v & 1) != 0;
    if (integer) {
      value = static_cast<double>(static_cast<std::int32_t>(v) >> 2);
    } else {
      value = std::bit_cast<double>(static_cast<std::uint64_t>(v & 0xFFFFFFFCu) << 32);
    }
    if (hundredths) value /= 100;
    if (integer && !hundredths && !is_date(xf)) {
      Cell cell;
      cell.kind = CellKind::Int;
      cell.int_value = static_cast<std::int32_t>(v) >> 2;
      return cell;
    }
    return number(value, xf);
  }

  static Result<Cell> error_cell(std::uint8_t code) {
    auto kind = error_kind_of(code);
    if (!kind) return Error(fmt::format("unknown error value {:#04x}", code));
    Cell cell;
    cell.kind = CellKind::Error;
    cell.text = std::move(*kind);
    return cell;
  }

  static Cell text_cell(std::string text) {
    Cell cell;
    cell.kind = CellKind::Text;
    cell.text = std::move(text);
    return cell;
  }

  // A BOOLERR value: a boolean, or an error when its second byte is set.
  static Result<Cell> bool_or_error(Cursor& in) {
    const std::uint8_t value = in.u8(), is_error = in.u8();
    if (is_error) return error_cell(value);
    Cell cell;
    cell.kind = CellKind::Bool;
    cell.boolean = value != 0;
    return cell;
  }

  // A formula's cached result: a number, or a marker 0xFFFF in its top
  // bytes with the kind in its first byte. `text_follows` is set when the
  // text comes in the STRING record after it. Empty when the record is cut.
  Result<Cell> formula_result(Cursor& in, std::uint16_t xf, bool& text_follows) const {
    const auto result = in.bytes(8);
    if (!in.ok()) return Cell{};
    if (static_cast<std::uint8_t>(result[6]) != 0xFF || static_cast<std::uint8_t>(result[7]) != 0xFF) {
      double value = 0;
      std::memcpy(&value, result.data(), sizeof value);
      return number(value, xf);
    }
    const auto kind = static_cast<std::uint8_t>(result[0]);
    const auto value = static_cast<std::uint8_t>(result[2]);
    Cell cell;
    if (kind == 0) {
      cell = text_cell({});
      text_follows = true;
    } else if (kind == 1) {
      cell.kind = CellKind::Bool;
      cell.boolean = value != 0;
    } else if (kind == 2) {
      cell = TRY(error_cell(value));
    } else if (kind == 3) {
      cell = text_cell({});
    }
    return cell;
  }

  // The cells of a BIFF2 record, as cells_of() below. Numbers of BIFF2
  // carry no format index here, so dates read as their serial numbers.
  Result<bool> biff2_cells_of(const Rec& rec, Cursor& in, std::vector<PlacedCell>& placed) const {
    if (rec.type < kInteger2 || rec.type > kFormula2) return false;
    const std::uint16_t row = in.u16(), col = in.u16();
    in.skip(3);  // cell attributes
    Cell cell;
    bool text_follows = false;
    switch (rec.type) {
      case kInteger2:
        cell.kind = CellKind::Int;
        cell.int_value = in.u16();
        break;
      case kNumber2:
        cell = number(in.f64(), 0);
        break;
      case kLabel2:
        cell = text_cell(TRY(unicode_string(in, Width::One)));
        break;
      case kBoolErr2:
        cell = TRY(bool_or_error(in));
        break;
      case kFormula2:
        cell = TRY(formula_result(in, 0, text_follows));
        break;
      default:
        break;
    }
    if (in.ok() && cell.kind != CellKind::Empty) placed.push_back({row, col, std::move(cell)});
    return text_follows && in.ok();
  }

  // The cells one record holds, appended to `placed`; true when the record
  // is a formula whose text result follows in a STRING record.
  Result<bool> cells_of(const Rec& rec, Cursor& in, std::vector<PlacedCell>& placed) const {
    switch (rec.type) {
      case kNumber:
      case kRk:
      case kLabelSst:
      case kLabel:
      case kRString:
      case kBoolErr:
      case kFormula:
      case kFormula3:
      case kFormula4:
        break;
      case kMulRk: {
        const std::uint16_t row = in.u16(), first = in.u16();
        std::size_t size = 0;
        for (auto part : rec.parts) size += part.size();
        const std::size_t count = size >= 6 ? (size - 6) / 6 : 0;
        for (std::size_t i = 0; i < count && in.ok(); ++i) {
          const std::uint16_t xf = in.u16();
          placed.push_back({row, first + i, rk(in.u32(), xf)});
        }
        return false;
      }
      default:
        return false;
    }
    const std::uint16_t row = in.u16(), col = in.u16(), xf = in.u16();
    Cell cell;
    bool text_follows = false;
    switch (rec.type) {
      case kNumber:
        cell = number(in.f64(), xf);
        break;
      case kRk:
        cell = rk(in.u32(), xf);
        break;
      case kLabelSst: {
        const std::uint32_t index = in.u32();
        if (!in.ok()) return false;
        if (index >= shared_.size()) return Error(fmt::format("shared string {} is missing", index));
        cell = text_cell(shared_[index]);
        break;
      }
      case kLabel:
      case kRString:
        cell = text_cell(TRY(unicode_string(in, Width::Two)));
        break;
      case kBoolErr:
        cell = TRY(bool_or_error(in));
        break;
      case kFormula:
      case kFormula3:
      case kFormula4:
        cell = TRY(formula_result(in, xf, text_follows));
        break;
      default:
        break;
    }
    if (in.ok() && cell.kind != CellKind::Empty) placed.push_back({row, col, std::move(cell)});
    return text_follows && in.ok();
  }

  Limits limits_;
  std::string stream_;
  std::uint16_t version_ = kBiff8;
  std::string charset_ = "windows-1252";  // of BIFF5 texts
  std::vector<std::string> names_;
  std::vector<SheetInfo> sheets_;
  std::vector<std::uint32_t> offsets_;  // of each sheet's BOF in the stream
  std::vector<std::string> shared_;
  std::vector<bool> date_xfs_;  // by cell format index
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path& path, const Limits& limits) {
  auto book = XlsWorkbook::open(path, limits);
  if (!book.ok()) return Error(fmt::format("xls: {}", book.error().message()));
  return book;
}

}  // namespace tvl::platform::workbook
