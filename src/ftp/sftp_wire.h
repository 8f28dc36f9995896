// The SFTP version 3 messages the client sends and the answers it reads,
// with OpenSSH's extensions (posix-rename, fsync, statvfs, limits). Pure
// encoding and decoding: a framer cuts the byte stream of the channel into
// packets and refuses one over a size cap, and every read of an answer is
// bounds-checked, so a hostile server gets an error, never an overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tvl::ftp::sftp::wire {

enum Type : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kWrite = 6,
  kLstat = 7,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kStat = 17,
  kRename = 18,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

enum Status : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
  // Codes of later protocol versions that some version 3 servers send anyway.
  kNoSuchPath = 10,
  kFileAlreadyExists = 11,
  kWriteProtect = 12,
  kNoMedia = 13,
  kNoSpaceOnFilesystem = 14,
  kQuotaExceeded = 15,
};

inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;

inline constexpr std::uint32_t kAttrSize = 0x01;
inline constexpr std::uint32_t kAttrUidGid = 0x02;
inline constexpr std::uint32_t kAttrPermissions = 0x04;
inline constexpr std::uint32_t kAttrTimes = 0x08;
inline constexpr std::uint32_t kAttrExtended = 0x80000000u;

// The largest answer taken: OpenSSH's sftp-server sends at most 256 KiB.
inline constexpr std::size_t kMaxAnswer = 1 << 20;

// A request being built: length, type, id (for all but INIT), fields.
class Request {
 public:
  Request(Type type, std::optional<std::uint32_t> id);
  Request& u32(std::uint32_t v);
  Request& u64(std::uint64_t v);
  Request& str(std::string_view s);
  Request& bytes(std::span<const std::uint8_t> s);
  // Attributes with only the permissions, or none.
  Request& attrs(std::optional<std::uint32_t> permissions);
  // The packet with its length in front.
  std::vector<std::uint8_t> finish() &&;
  // The request id; 0 for INIT, which has none.
  std::uint32_t id() const { return id_; }

 private:
  std::vector<std::uint8_t> out_;
  std::uint32_t id_ = 0;
};

// The header and the rest of one answer: type, id (0 for VERSION), body.
struct Answer {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::vector<std::uint8_t> body;
};

// Cuts the bytes of the channel into answers. A length over `cap` or under
// the header's is an error: the stream cannot be followed after it.
class Framer {
 public:
  explicit Framer(std::size_t cap = kMaxAnswer) : cap_(cap) {}
  void feed(const std::uint8_t* data, std::size_t size);
  // The next whole answer, nothing while it is incomplete.
  Result<std::optional<Answer>> next();
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::size_t cap_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
};

struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> mtime;
  bool is_dir() const { return permissions && (*permissions & 0170000) == 0040000; }
};

// Bounds-checked reads of an answer's body; after the first short read every
// later one fails too, and ok() says so.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  std::optional<std::string> str();
  std::optional<Attrs> attrs();
  bool ok() const { return ok_; }

 private:
  bool take(std::size_t n);
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct StatusAnswer {
  std::uint32_t code = 0;
  std::string message;
};
Result<StatusAnswer> parse_status(const Answer& a);

// The server's version and its extensions (name, data).
struct Version {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
  bool has(std::string_view name) const;
};
Result<Version> parse_version(const Answer& a);

// One entry of a NAME answer.
struct NameEntry {
  std::string name;
  Attrs attrs;
};
// At most `limit` entries are taken; a count over what the body can hold is an error.
Result<std::vector<NameEntry>> parse_names(const Answer& a, std::size_t limit);

// What a status code means, in words.
std::string status_text(std::uint32_t code);

}  // namespace tvl::ftp::sftp::wire
