// Written here because the only packaged readers of this container either
// drop the cells we need (libfreexl) or pull in a GObject stack for one
// stream; the format is small and fixed.
#include "platform/compound_file.h"

#include <fmt/format.h>

#include <cstring>

#include "base/text.h"
#include "base/unicode.h"

namespace tvl::platform {
namespace {

constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;  // larger sector numbers are markers
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// The header's list of FAT sectors starts at 0x4C, and 109 four-byte slots fill it exactly to its
// end: 76 + 436 = 512.
constexpr std::size_t kHeaderDifat = 109;
constexpr std::size_t kEntryBytes = 128;
constexpr std::uint8_t kStream = 2;
constexpr std::uint8_t kRoot = 5;

// Little-endian whatever the host, so the bytes 34 12 give 0x1234. Each byte goes through an
// unsigned type first, because a negative char would smear its sign over the high bits. Nothing is
// bounds-checked here: the caller makes sure that at + 1 lies inside the view.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

}  // namespace

bool CompoundFile::has_signature(std::string_view bytes) { return bytes.starts_with(kSignature); }

// The bytes move into the object before load runs, since load and read_chain both read from
// bytes_. When load fails, the half-filled object is dropped and only the error leaves.
Result<CompoundFile> CompoundFile::parse(std::string bytes) {
  CompoundFile file;
  file.bytes_ = std::move(bytes);
  TRY(file.load());
  return file;
}

// Fills the tables in order of need: the FAT first, then the directory that read_chain follows
// through it, then the mini-FAT and mini stream, which need the root entry. The size check comes
// first because every header field below is read without another.
Status CompoundFile::load() {
  const std::string_view b(bytes_);
  if (b.size() < 512 || !has_signature(b)) return Error("not a compound file (no OLE2 header)");
  if (u16(b, 0x1C) != 0xFFFE) return Error("the compound file header is damaged (byte order)");
  const std::uint16_t shift = u16(b, 0x1E), mini_shift = u16(b, 0x20);
  if ((shift != 9 && shift != 12) || mini_shift != 6) {
    return Error(fmt::format("the compound file header is damaged (sector shift {})", shift));
  }
  sector_size_ = 1u << shift;
  mini_sector_size_ = 1u << mini_shift;
  mini_cutoff_ = u32(b, 0x38);
  const std::uint32_t fat_sectors = u32(b, 0x2C), first_dir = u32(b, 0x30);
  const std::uint32_t first_mini_fat = u32(b, 0x3C), mini_fat_sectors = u32(b, 0x40);
  std::uint32_t difat_sector = u32(b, 0x44);
  // Rounded up, so a cut-off last sector counts too: 1,300 bytes with 512-byte sectors give (788 +
  // 511) / 512 = 2. It is an upper bound for the checks below, which also keeps a damaged FAT
  // count from driving a huge reserve.
  const std::uint64_t sectors_in_file = (b.size() - 512 + sector_size_ - 1) / sector_size_;
  if (fat_sectors > sectors_in_file) return Error("the compound file header is damaged (FAT size)");

  // The sectors of the FAT: 109 in the header, the rest in a DIFAT chain.
  std::vector<std::uint32_t> fat_at;
  for (std::size_t i = 0; i < kHeaderDifat && fat_at.size() < fat_sectors; ++i) fat_at.push_back(u32(b, 0x4C + 4 * i));
  // The last slot of a DIFAT sector links to the next one, so a 512-byte sector lists 127 FAT
  // sectors, not 128.
  const std::uint32_t per_difat = sector_size_ / 4 - 1;
  for (std::uint64_t hops = 0; fat_at.size() < fat_sectors; ++hops) {
    if (difat_sector > kMaxRegular || hops > sectors_in_file || difat_sector >= sectors_in_file) {
      return Error("the compound file's DIFAT chain is damaged");
    }
    // The header takes the place of one sector, hence the + 1: with 512-byte sectors, sector 2
    // starts at byte 1536.
    const std::size_t at = (static_cast<std::size_t>(difat_sector) + 1) * sector_size_;
    if (at + sector_size_ > b.size()) return Error("the compound file's DIFAT chain runs past its end");
    for (std::uint32_t i = 0; i < per_difat && fat_at.size() < fat_sectors; ++i) fat_at.push_back(u32(b, at + 4 * i));
    difat_sector = u32(b, at + 4 * per_difat);
  }
  fat_.reserve(static_cast<std::size_t>(fat_sectors) * (sector_size_ / 4));
  for (std::uint32_t s : fat_at) {
    const std::size_t at = (static_cast<std::size_t>(s) + 1) * sector_size_;
    if (s > kMaxRegular || at + sector_size_ > b.size()) return Error("a FAT sector lies past the end of the file");
    for (std::uint32_t i = 0; i < sector_size_ / 4; ++i) fat_.push_back(u32(b, at + 4 * i));
  }

  // The directory: every entry in one flat list (the names are all we look for).
  const std::string dir = TRY(read_chain(first_dir, UINT64_MAX));
  for (std::size_t at = 0; at + kEntryBytes <= dir.size(); at += kEntryBytes) {
    Entry e;
    e.type = static_cast<std::uint8_t>(dir[at + 66]);
    // The stored length counts the two-byte terminator, which the next line drops: "Root Entry" is
    // stored as 22 and keeps 20 bytes. The cap of 64 keeps a damaged length inside the name field.
    const std::uint16_t name_bytes = std::min<std::uint16_t>(u16(dir, at + 64), 64);
    std::string name_utf16 = dir.substr(at, name_bytes >= 2 ? name_bytes - 2u : 0u);
    e.name = unicode::decode_charset(name_utf16, "UTF-16LE").value_or("");
    e.start = u32(dir, at + 116);
    e.size = u32(dir, at + 120);
    // Version 3 files leave the high half undefined.
    if (shift == 12) e.size |= static_cast<std::uint64_t>(u32(dir, at + 124)) << 32;
    entries_.push_back(std::move(e));
  }
  // The root must come first, because its start and size describe the mini stream read below.
  if (entries_.empty() || entries_.front().type != kRoot) return Error("the compound file has no root entry");

  if (mini_fat_sectors > 0 && first_mini_fat <= kMaxRegular) {
    const std::string mini = TRY(read_chain(first_mini_fat, UINT64_MAX));
    for (std::size_t at = 0; at + 4 <= mini.size(); at += 4) mini_fat_.push_back(u32(mini, at));
    mini_stream_ = TRY(read_chain(entries_.front().start, entries_.front().size));
  }
  return {};
}

// Lists the sectors from start up to the end marker, for the FAT and the mini-FAT alike. The range
// check on s also guards table[s], and any marker other than the end of the chain fails it. An
// empty table refuses every start but the end marker.
Result<std::vector<std::uint32_t>> CompoundFile::chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                                       std::size_t sectors) const {
  std::vector<std::uint32_t> out;
  const std::size_t longest = std::min(table.size(), sectors);
  for (std::uint32_t s = start; s != kEndOfChain;) {
    // A chain longer than the sectors there are has a loop.
    if (s >= longest || out.size() >= longest) return Error("a sector chain of the compound file is damaged");
    out.push_back(s);
    s = table[s];
  }
  return out;
}

// A size of UINT64_MAX means the whole chain, untrimmed, for tables whose length is known only
// from their chain. Otherwise the result is exactly size bytes: 1,000 bytes take two 512-byte
// sectors and lose the last 24.
Result<std::string> CompoundFile::read_chain(std::uint32_t start, std::uint64_t size) const {
  std::string out;
  if (start == kEndOfChain || start == kNoStream) return out;
  for (std::uint32_t s : TRY(chain(fat_, start, (bytes_.size() - 512) / sector_size_ + 1))) {
    const std::size_t at = (static_cast<std::size_t>(s) + 1) * sector_size_;
    if (at >= bytes_.size()) return Error("a sector of the compound file lies past its end");
    out.append(bytes_, at, std::min<std::size_t>(sector_size_, bytes_.size() - at));
    if (out.size() >= size) break;
  }
  if (size != UINT64_MAX) {
    if (out.size() < size) return Error("a stream of the compound file is shorter than its entry says");
    out.resize(static_cast<std::size_t>(size));
  }
  return out;
}

// The first match in directory order wins, whichever storage it sits in. The pointer leads into
// entries_, so it must not outlive this object.
const CompoundFile::Entry* CompoundFile::find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.type == kStream && text::ascii_iequals(e.name, name)) return &e;
  }
  return nullptr;
}

bool CompoundFile::has_stream(std::string_view name) const { return find(name) != nullptr; }

Result<std::string> CompoundFile::read_stream(std::string_view name, std::uint64_t max_bytes) const {
  const Entry* e = find(name);
  if (!e) return Error(fmt::format("the compound file holds no {} stream", name));
  // Checked against the size in the entry, before any data is copied; a stream of exactly
  // max_bytes passes.
  if (e->size > max_bytes) return Error(fmt::format("the {} stream is larger than {} bytes", name, max_bytes));
  // With a cutoff of 4096, a stream of 4096 bytes lies in regular sectors and one of 4095 in the
  // mini stream.
  if (e->size >= mini_cutoff_) return read_chain(e->start, e->size);
  std::string out;
  if (e->size == 0) return out;
  for (std::uint32_t s : TRY(chain(mini_fat_, e->start, mini_stream_.size() / mini_sector_size_ + 1))) {
    // The mini stream has no header of its own, so mini sector 2 starts at byte 128, without the +
    // 1 of regular sectors.
    const std::size_t at = static_cast<std::size_t>(s) * mini_sector_size_;
    if (at >= mini_stream_.size()) return Error("a mini sector of the compound file lies past its end");
    out.append(mini_stream_, at, std::min<std::size_t>(mini_sector_size_, mini_stream_.size() - at));
    if (out.size() >= e->size) break;
  }
  if (out.size() < e->size) return Error("a stream of the compound file is shorter than its entry says");
  out.resize(static_cast<std::size_t>(e->size));
  return out;
}

}  // namespace tvl::platform
