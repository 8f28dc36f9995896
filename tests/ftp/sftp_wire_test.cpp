/*
 * Builds SFTP answers byte by byte and checks that well-formed ones are framed and parsed while
 * malformed ones are refused. Bytes composes a body, packet() puts its length in front, and
 * answer_of() passes that through a Framer to get the Answer that parse_names() and
 * parse_version() take. The two framing tests feed a Framer themselves, because they choose where
 * the stream is cut or expect the framing itself to fail.
 */
#include "ftp/sftp_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tvl::ftp::sftp::wire {
namespace {

// An answer as a server would send it, built by hand.
struct Bytes {
  // Holds no length of its own. The cap test feeds these bytes raw, so there the first u32 stands
  // as the announced length.
  std::vector<std::uint8_t> b;
  Bytes& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    // Most significant byte first: 7 becomes 00 00 00 07. The counter must be signed, since the
    // loop ends when it drops to -8.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    return *this;
  }
  Bytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
  Bytes& str(const std::string& s) {
    // The length counts bytes without a terminator: "h1" becomes 00 00 00 02 and two characters,
    // and "" is four zero bytes.
    u32(static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // With the length in front.
  std::vector<std::uint8_t> packet() const {
    Bytes out;
    // The length leaves out its own four bytes: a handle answer with an id and "h1" has a body of
    // 1 + 4 + 6 = 11 bytes and a packet of 15.
    out.u32(static_cast<std::uint32_t>(b.size()));
    out.b.insert(out.b.end(), b.begin(), b.end());
    return out.b;
  }
};

// The body must be one the Framer accepts; what follows the type and id may still be malformed.
// The Answer is used after the Framer is gone, so it has to own its bytes.
Answer answer_of(const Bytes& body) {
  Framer f;
  const auto p = body.packet();
  f.feed(p.data(), p.size());
  auto a = f.next();
  EXPECT_TRUE(a.ok() && a.value().has_value());
  return std::move(*a.value());
}

TEST(SftpWire, AnswersCutAnywhereInTheStreamComeOutWhole) {
  const auto one = Bytes().u8(kStatus).u32(7).u32(kOk).str("").str("").packet();
  const auto two = Bytes().u8(kHandle).u32(8).str("h1").packet();
  std::vector<std::uint8_t> stream = one;
  stream.insert(stream.end(), two.begin(), two.end());
  // The stream is 21 + 15 = 36 bytes. Steps of 1 and 3 cut inside the length fields, and the last
  // step delivers both answers in a single feed.
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    SCOPED_TRACE(step);
    Framer f;
    std::vector<Answer> got;
    for (std::size_t at = 0; at < stream.size(); at += step) {
      f.feed(stream.data() + at, std::min(step, stream.size() - at));
      // One feed may complete no answer, one or both, so next() is called until it is empty. An ok
      // result without a value means more bytes are needed, which differs from an error.
      for (;;) {
        auto a = f.next();
        ASSERT_TRUE(a.ok());
        if (!a.value()) break;
        got.push_back(std::move(*a.value()));
      }
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, kStatus);
    EXPECT_EQ(got[0].id, 7u);
    EXPECT_EQ(got[1].id, 8u);
    // The body starts after the type and the id, so the handle is the first thing read from it.
    EXPECT_EQ(Reader(got[1].body).str(), "h1");
    EXPECT_EQ(f.buffered(), 0u);
  }
}

TEST(SftpWire, AnAnswerOverTheCapOrWithoutItsHeaderIsRefusedBeforeItIsRead) {
  struct Case {
    const char* label;
    std::vector<std::uint8_t> head;
  };
  // The first three heads hold nothing but the length, so it alone must decide. In the last, 3
  // bytes cannot hold a type and a four-byte id.
  const Case cases[] = {
      {"four gigabytes announced", Bytes().u32(0xffffffffu).b},
      {"one byte over the cap", Bytes().u32(static_cast<std::uint32_t>(kMaxAnswer + 1)).b},
      {"empty", Bytes().u32(0).b},
      {"a status without its id", Bytes().u32(3).u8(kStatus).u8(0).u8(0).b},
  };
  for (const auto& c : cases) {
    Framer f;
    f.feed(c.head.data(), c.head.size());
    EXPECT_FALSE(f.next().ok()) << c.label;
  }
}

TEST(SftpWire, FolderListingsAreReadWithTheirTimesAndLiesAboutCountsAreRefused) {
  // The flags say which attributes follow, in fixed order: size, both owner ids, permissions,
  // access time, modification time, then the counted extension pairs. The two times differ so that
  // a mix-up shows.
  const auto good = answer_of(Bytes()
                                  .u8(kName)
                                  .u32(3)
                                  .u32(2)
                                  .str(".Lions_0001.jpg.ab.part")
                                  .str("-rw-r--r-- ...")
                                  .u32(kAttrSize | kAttrUidGid | kAttrPermissions | kAttrTimes | kAttrExtended)
                                  .u64(137000)
                                  .u32(1000)
                                  .u32(1000)
                                  .u32(0100644)
                                  .u32(1700000000)
                                  .u32(1700000123)
                                  .u32(1)
                                  .str("x@example")
                                  .str("y")
                                  .str("day1")
                                  .str("drwxr-xr-x ...")
                                  .u32(kAttrPermissions)
                                  .u32(040755));
  auto names = parse_names(good, 100);
  ASSERT_TRUE(names.ok()) << names.error().full();
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ((*names)[0].name, ".Lions_0001.jpg.ab.part");
  EXPECT_EQ((*names)[0].attrs.size, 137000u);
  EXPECT_EQ((*names)[0].attrs.mtime, 1700000123u);
  EXPECT_FALSE((*names)[0].attrs.is_dir());
  // Reading the second entry correctly also shows that the extension pair before it was skipped in
  // full.
  EXPECT_TRUE((*names)[1].attrs.is_dir());
  EXPECT_FALSE((*names)[1].attrs.mtime);
  EXPECT_EQ(parse_names(good, 1)->size(), 1u) << "the limit holds";

  struct Case {
    const char* label;
    Bytes body;
  };
  // These all pass the framing, so the refusal must come from parse_names(). The 5000-byte name
  // has 9 bytes behind it, and the cut size has 4 of its 8.
  const Case bad[] = {
      {"a count of four billion", Bytes().u8(kName).u32(3).u32(0xffffffffu).str("a").str("b").u32(0)},
      {"a name longer than the answer", Bytes().u8(kName).u32(3).u32(1).u32(5000).str("b").u32(0)},
      {"attributes cut short", Bytes().u8(kName).u32(3).u32(1).str("a").str("b").u32(kAttrSize).u32(1)},
      {"extended attributes counted past the end",
       Bytes().u8(kName).u32(3).u32(1).str("a").str("b").u32(kAttrExtended).u32(0x7fffffff)},
  };
  for (const auto& c : bad) EXPECT_FALSE(parse_names(answer_of(c.body), 100).ok()) << c.label;
}

TEST(SftpWire, TheVersionNamesTheServersExtensions) {
  // VERSION has no request id: its extensions follow the number at once.
  auto v = parse_version(answer_of(
      Bytes().u8(kVersion).u32(3).str("posix-rename@openssh.com").str("1").str("fsync@openssh.com").str("1")));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->version, 3u);
  EXPECT_TRUE(v->has("posix-rename@openssh.com"));
  EXPECT_TRUE(v->has("fsync@openssh.com"));
  EXPECT_FALSE(v->has("limits@openssh.com"));
  // Refused for its type: the body has bytes enough to be read as a version number.
  EXPECT_FALSE(parse_version(answer_of(Bytes().u8(kStatus).u32(1).u32(4))).ok());
}

}  // namespace
}  // namespace tvl::ftp::sftp::wire
