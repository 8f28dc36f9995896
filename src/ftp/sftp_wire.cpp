/*
 * Builds request packets field by field and turns the received byte stream back into typed
 * answers. Outgoing, a Request reserves room for its length, appends big-endian fields and fills
 * the length in last. Incoming, bytes go through Framer::feed() and come out of next() as whole
 * Answers, whose bodies the parse functions decode with a Reader. The Reader's failure flag is
 * sticky, so a parser can read several fields in a row and check once at the end.
 */
#include "ftp/sftp_wire.h"

#include <algorithm>
#include <cstring>

namespace tvl::ftp::sftp::wire {

Request::Request(Type type, std::optional<std::uint32_t> id) {
  // Room for the length, which is known only in finish().
  out_.resize(4);
  out_.push_back(type);
  if (id) {
    id_ = *id;
    u32(*id);
  }
}

Request& Request::u32(std::uint32_t v) {
  // Highest byte first: 131072 goes out as 00 02 00 00.
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
  return *this;
}

Request& Request::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v >> 32));
  return u32(static_cast<std::uint32_t>(v));
}

Request& Request::str(std::string_view s) {
  return bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

Request& Request::bytes(std::span<const std::uint8_t> s) {
  u32(static_cast<std::uint32_t>(s.size()));
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}

Request& Request::attrs(std::optional<std::uint32_t> permissions) {
  // The flags word is always written; 0 says that no attribute follows.
  if (!permissions) return u32(0);
  return u32(kAttrPermissions).u32(*permissions);
}

// Moves the buffer out, so the request is spent afterwards. The length does not count its own four
// bytes: INIT with one u32 is 9 bytes long and carries 5.
std::vector<std::uint8_t> Request::finish() && {
  const auto n = static_cast<std::uint32_t>(out_.size() - 4);
  for (int i = 0; i < 4; ++i) out_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return std::move(out_);
}

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace

void Framer::feed(const std::uint8_t* data, std::size_t size) {
  // Drop what was taken already before the buffer grows.
  if (start_ > 0 && (start_ == buffer_.size() || start_ >= cap_)) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

// An error consumes nothing, so calling again meets the same bad header and fails again.
Result<std::optional<Answer>> Framer::next() {
  const std::size_t have = buffer_.size() - start_;
  if (have < 4) return std::optional<Answer>{};
  const std::uint8_t* p = buffer_.data() + start_;
  const std::uint32_t length = be32(p);
  // Checked before waiting for the body, so an oversized length fails at once instead of letting
  // the buffer grow towards it.
  if (length > cap_) return Error("the server sent an answer of " + std::to_string(length) + " bytes, over the limit");
  if (length < 1) return Error("the server sent an empty answer");
  // With a length of 9 the packet takes 13 bytes: length 4, type 1, id 4 and a body of 4, which
  // starts at offset 9.
  if (have < 4 + std::size_t{length}) return std::optional<Answer>{};
  Answer a;
  a.type = p[4];
  std::size_t body = 5;
  if (a.type != kVersion) {
    if (length < 5) return Error("the server sent an answer without a request id");
    a.id = be32(p + 5);
    body = 9;
  }
  a.body.assign(p + body, p + 4 + length);
  start_ += 4 + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return std::optional<Answer>(std::move(a));
}

// Only checks; the caller advances at_. Comparing with the bytes left, rather than adding n to
// at_, cannot overflow, since at_ never passes the end.
bool Reader::take(std::size_t n) {
  if (!ok_ || data_.size() - at_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

std::optional<std::uint32_t> Reader::u32() {
  if (!take(4)) return std::nullopt;
  const std::uint32_t v = be32(data_.data() + at_);
  at_ += 4;
  return v;
}

std::optional<std::uint64_t> Reader::u64() {
  // Two separate statements keep the order: the high half comes first.
  auto hi = u32();
  auto lo = u32();
  if (!hi || !lo) return std::nullopt;
  return (std::uint64_t{*hi} << 32) | *lo;
}

std::optional<std::string> Reader::str() {
  auto n = u32();
  if (!n || !take(*n)) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(data_.data() + at_), *n);
  at_ += *n;
  return s;
}

// Fields have no tags, only a fixed order, so the owner ids and the access time must be read past
// to reach what follows them. A short read in between is caught by the ok_ check at the end.
std::optional<Attrs> Reader::attrs() {
  auto flags = u32();
  if (!flags) return std::nullopt;
  Attrs a;
  if ((*flags & kAttrSize) != 0) a.size = u64();
  if ((*flags & kAttrUidGid) != 0) {
    (void)u32();
    (void)u32();
  }
  if ((*flags & kAttrPermissions) != 0) a.permissions = u32();
  if ((*flags & kAttrTimes) != 0) {
    (void)u32();
    a.mtime = u32();
  }
  if ((*flags & kAttrExtended) != 0) {
    auto count = u32();
    // Each pair takes at least eight bytes: a count past the body is a lie.
    if (!count || *count > (data_.size() - at_) / 8) {
      ok_ = false;
      return std::nullopt;
    }
    for (std::uint32_t i = 0; i < *count && ok_; ++i) {
      (void)str();
      (void)str();
    }
  }
  if (!ok_) return std::nullopt;
  return a;
}

// Does not look at the type; the caller must have checked that this is a status.
Result<StatusAnswer> parse_status(const Answer& a) {
  Reader r(a.body);
  StatusAnswer s;
  auto code = r.u32();
  if (!code) return Error("the server sent a malformed status answer");
  s.code = *code;
  // The message is optional in the oldest servers.
  if (auto text = r.str()) s.message = std::move(*text);
  return s;
}

bool Version::has(std::string_view name) const {
  return std::any_of(extensions.begin(), extensions.end(), [&](const auto& e) { return e.first == name; });
}

Result<Version> parse_version(const Answer& a) {
  if (a.type != kVersion) return Error("the server did not answer the SFTP greeting with its version");
  Reader r(a.body);
  auto v = r.u32();
  if (!v) return Error("the server sent a malformed SFTP version");
  Version out;
  out.version = *v;
  // Ends at the first short read, normally the end of the body; a name without its data is
  // dropped.
  for (;;) {
    auto name = r.str();
    if (!name) break;
    auto data = r.str();
    if (!data) break;
    out.extensions.emplace_back(std::move(*name), std::move(*data));
  }
  return out;
}

Result<std::vector<NameEntry>> parse_names(const Answer& a, std::size_t limit) {
  Reader r(a.body);
  auto count = r.u32();
  // Each entry takes at least twelve bytes (two lengths and the flags).
  if (!count || *count > a.body.size() / 12) return Error("the server sent a malformed folder listing");
  std::vector<NameEntry> out;
  // Bounded by the limit too, so a large count does not reserve more than is kept.
  out.reserve(std::min<std::size_t>(*count, limit));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto name = r.str();
    auto longname = r.str();
    auto attrs = r.attrs();
    if (!name || !longname || !attrs) return Error("the server sent a malformed folder listing");
    // Entries past the limit are still decoded, so a malformed one among them fails the whole
    // listing.
    if (out.size() < limit) out.push_back(NameEntry{std::move(*name), *attrs});
  }
  return out;
}

std::string status_text(std::uint32_t code) {
  switch (code) {
    case kOk:
      return "success";
    case kEof:
      return "end of file";
    case kNoSuchFile:
      return "no such file";
    case kPermissionDenied:
      return "permission denied";
    case kFailure:
      return "failure";
    case kBadMessage:
      return "bad message";
    case kNoConnection:
      return "no connection";
    case kConnectionLost:
      return "connection lost";
    case kOpUnsupported:
      return "operation unsupported";
    case kNoSuchPath:
      return "no such path";
    case kFileAlreadyExists:
      return "file already exists";
    case kWriteProtect:
      return "write protected";
    case kNoMedia:
      return "no media";
    case kNoSpaceOnFilesystem:
      return "no space on the file system";
    case kQuotaExceeded:
      return "quota exceeded";
    default:
      return "status " + std::to_string(code);
  }
}

}  // namespace tvl::ftp::sftp::wire
