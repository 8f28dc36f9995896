// IIM datasets, the resource block codecs, the fresh block and the update of
// an existing block.
#include "tvl_core/iim.h"

#include <gtest/gtest.h>

#include "support.h"
#include "tvl_core/merge.h"

namespace tvl_core::iim {
namespace {

using testing::psir;
using testing::rec;
using testing::records;
using testing::to_bytes;

// Writes the high nibble first in lower case, the form used by both the expected strings and
// md5sum, so the results compare as plain text.
std::string hex(const std::array<std::uint8_t, 16>& d) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : d) s += {k[b >> 4], k[b & 15]};
  return s;
}

// The raw 16 bytes, as resource 0x0425 stores them, not the hex text.
Bytes digest_of(const Bytes& b) {
  auto d = md5(b);
  return Bytes(d.begin(), d.end());
}

// The last two inputs, 62 and 80 bytes long, need a second 64-byte block once padding is added;
// the others fit in one.
TEST(Md5, Rfc1321Vectors) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(md5(to_bytes(c.in))), c.out) << c.in;
}

// Padding adds one marker byte and an eight-byte length. 55 bytes therefore fill one 64-byte block
// exactly (55 + 9 = 64) and 56 spill into a second; 119 and 120 do the same at the next boundary.
TEST(Md5, AgreesWithMd5sumAcrossPaddingBoundaries) {
  testing::TempDir dir;
  for (std::size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    Bytes data(len);
    // Gives 3, 10, 17 and so on. Since 7 is odd, the bytes run through all 256 values before
    // repeating, so blocks or bytes taken in the wrong order change the digest.
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    auto path = dir.write("d" + std::to_string(len), data);
    // Needs the md5sum program on the machine; the assertion below fails the test if the run gives
    // no output.
    auto out = testing::run({"md5sum", path.string()});
    ASSERT_TRUE(out);
    // md5sum prints the file name after the digest, so only the first 32 characters are compared.
    EXPECT_EQ(hex(md5(data)), out->substr(0, 32)) << len;
  }
}

// Shows how one field becomes zero or more IIM records: splitting, shortening to the dataset's
// byte limit, and date conversion. An empty list of items means that the field writes nothing.
TEST(FieldRecords, ItemsCutsAndDates) {
  struct Case {
    const char* label;
    WriteField field;
    std::vector<std::string> items;
  };
  std::string caption2001(2001, 'c');
  // The limit of 2000 bytes falls between the two bytes of the last character before "tail", so
  // the cut has to step back to 1999.
  std::string utf8_cut = std::string(1999, 'c') + "\xC3\xA9" + "tail";  // é at bytes 1999 and 2000
  // Limits count bytes, not characters: 64 for the title and 32 for the city. A shortened list
  // drops the name that did not fit whole, even when the cut lands on a character boundary: 18 +
  // 44 + 2 is exactly 64, yet that name goes. Cutting at the early comma would leave only "Ty", so
  // that text falls back to whole words and keeps 21 bytes. Only a value with no earlier break is
  // cut inside a word.
  const Case cases[] = {
      {"caption cut to 2000", {"XMP-dc:Description", caption2001, false}, {std::string(2000, 'c')}},
      {"cut moves back to a character start", {"XMP-dc:Description", utf8_cut, false}, {std::string(1999, 'c')}},
      {"keywords with list flag", {"XMP-dc:Subject", "a, b, c", true}, {"a", "b", "c"}},
      {"keywords without list flag", {"XMP-dc:Subject", "a, b, c", false}, {"a, b, c"}},
      {"category cut to three bytes", {"XMP-photoshop:Category", "Sports", false}, {"Spo"}},
      {"list flag ignored for a non-repeatable dataset", {"XMP-dc:Title", "a, b", true}, {"a, b"}},
      {"date with dashes and time", {"XMP-photoshop:DateCreated", "2024-05-01T10:00:00", false}, {"20240501"}},
      {"date with colons", {"XMP-photoshop:DateCreated", " 2024:05:01 ", false}, {"20240501"}},
      {"eight digits are not a date", {"XMP-photoshop:DateCreated", "20240501", false}, {}},
      {"digit after the date", {"XMP-photoshop:DateCreated", "2024:05:011", false}, {}},
      {"empty value", {"XMP-dc:Title", "", false}, {}},
      {"white space is written", {"XMP-dc:Title", "  ", false}, {"  "}},
      {"only a multibyte char that does not fit", {"XMP-photoshop:Urgency", "\xC3\xA9", false}, {}},
      // 64 bytes end inside "Leonard": the title keeps the names that fit whole.
      {"a list of names loses whole names",
       {"XMP-dc:Title", "Zo\xC3\xAB \xC3\x85str\xC3\xB6m, Sheldon Cooper, Raj Koothrappali, Leonard Hofstadter", false},
       {"Zo\xC3\xAB \xC3\x85str\xC3\xB6m, Sheldon Cooper, Raj Koothrappali"}},
      {"the separator cut in two", {"XMP-dc:Title", std::string(63, 'a') + ", Bo", false}, {std::string(63, 'a')}},
      {"a cut just before the next name",
       {"XMP-dc:Title", std::string(64, 'a') + "; Bo", false},
       {std::string(64, 'a')}},
      {"a name in the list cut at a character: the whole name goes",
       {"XMP-dc:Title", "Raj Koothrappali, " + std::string(44, 'x') + "\xC3\xB6\xC3\xB6", false},
       {"Raj Koothrappali"}},
      {"a text without names loses whole words",
       {"XMP-photoshop:City", "Llanfairpwll gwyngyll gogerychwyrndrobwll", false},
       {"Llanfairpwll gwyngyll"}},
      {"an early comma does not cost half the text",
       {"XMP-photoshop:City", "Ty, Llanfair gwyngyll gogerychwyrndrobwllll", false},
       {"Ty, Llanfair gwyngyll"}},
      {"one long word is cut at a character boundary",
       {"XMP-photoshop:City", std::string(31, 'w') + "\xC3\xB6", false},
       {std::string(31, 'w')}},
  };
  for (const Case& c : cases) {
    // The dataset decides the byte limit and whether the list flag splits the value, so the lookup
    // has to succeed before the records are built.
    auto ds = dataset_for_tag(c.field.tag);
    ASSERT_TRUE(ds) << c.label;
    std::vector<std::string> got;
    // Only the data of each record is compared; the order of the items matters, the record and
    // dataset numbers are not looked at.
    for (const IimRecord& r : field_records(c.field, *ds)) got.push_back(testing::to_string(r.data));
    EXPECT_EQ(got, c.items) << c.label;
  }
  EXPECT_FALSE(dataset_for_tag("XMP-xmp:CreateDate"));
  // Tag names are matched with case: "title" is not "Title".
  EXPECT_FALSE(dataset_for_tag("XMP-dc:title"));
  EXPECT_EQ(dataset_for_tag("XMP-dc:Description")->dataset, 120);
}

// 1:90 goes ahead of even 1:0, because it names the character set for the text that follows.
// Keywords repeat dataset 25, so the sort has to be stable or k1 and k2 could change places.
TEST(SortRecords, CharsetFirstThenByDatasetStable) {
  std::vector<IimRecord> r{rec(2, 25, "k1"), rec(2, 5, "t"),   rec(1, 0, "v"),
                           rec(1, 90, "cs"), rec(2, 25, "k2"), rec(2, 0, "ver")};
  sort_records(r);
  std::vector<std::string> got;
  for (auto& x : r)
    got.push_back(std::to_string(x.record) + ":" + std::to_string(x.dataset) + "=" + testing::to_string(x.data));
  EXPECT_EQ(got, (std::vector<std::string>{"1:90=cs", "1:0=v", "2:0=ver", "2:5=t", "2:25=k1", "2:25=k2"}));
}

// The parser has to return exactly what the encoder was given, and each kind of damage has to give
// its own refusal: PsirHeader for the opening text, PsirParse for anything behind it.
TEST(ResourceBlock, RoundTripAndRefusals) {
  // The sizes are chosen for the padding to even lengths: data of three bytes, names of zero, one
  // and two characters, and a resource without data.
  std::vector<ImageResource> res{
      {0x0404, {}, to_bytes("abc")}, {0x03ED, to_bytes("nm"), to_bytes("1234")}, {0x0425, to_bytes("x"), {}}};
  Bytes block = encode_resources(res);
  auto parsed = parse_resources(block);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, res);
  // The bare 14-byte header is a valid block with no resources. The length is passed explicitly
  // because the header ends in a NUL, which a plain C string would lose.
  EXPECT_EQ(parse_resources(to_bytes(std::string_view("Photoshop 3.0\0", 14)))->size(), 0u);

  struct Case {
    const char* label;
    Bytes payload;
    RefusalCode code;
  };
  Bytes trailing = block;
  trailing.push_back(0);
  Bytes bad_sig = block;
  // Index 14 is the first byte after the header, the "8" of the first "8BIM".
  bad_sig[14] = 'X';
  Bytes huge_size = encode_resources({{0x0404, {}, to_bytes("ab")}});
  huge_size[14 + 8] = 0xFF;  // size's top byte: 4 GiB past the end
  // The name length byte 0xFF claims 255 characters, while the payload is only 40 bytes long after
  // the resize.
  Bytes long_name =
      to_bytes(std::string_view("Photoshop 3.0\0"
                                "8BIM\x04\x04\xFF",
                                21));
  long_name.resize(40, 0);
  const Case cases[] = {
      {"too short", to_bytes("Photoshop"), RefusalCode::PsirHeader},
      {"other header", to_bytes(std::string_view("Photoshop 2.5\0xxxxxxxxxxxx", 26)), RefusalCode::PsirHeader},
      {"one trailing byte", trailing, RefusalCode::PsirParse},
      {"signature", bad_sig, RefusalCode::PsirParse},
      {"size past the end", huge_size, RefusalCode::PsirParse},
      {"name past the end", long_name, RefusalCode::PsirParse},
  };
  // The refusal is read only after the assertion has shown that there is one.
  for (const Case& c : cases) {
    auto r = parse_resources(c.payload);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.refusal(), c.code) << c.label;
  }
}

// Parsing is strict: the records have to use up the data to the last byte. Empty data is still
// valid and gives no records.
TEST(Records, ParseRefusals) {
  Bytes good = records({rec(1, 90, "\x1B%G"), rec(2, 120, "hi")});
  auto parsed = parse_records(good);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 2u);
  EXPECT_TRUE(parse_records({})->empty());
  struct Case {
    const char* label;
    Bytes data;
    RefusalCode code;
  };
  Bytes trailing_zero = good;
  trailing_zero.push_back(0);
  // The top bit of the first length byte marks the extended form. The remaining bits say that four
  // more bytes hold the size. It has its own code, apart from malformed data.
  Bytes extended{0x1C, 2, 120, 0x80, 0x04, 0, 0, 0, 4};
  // The length field says 0x0010, so 16 bytes, but only one follows.
  Bytes overlong{0x1C, 2, 120, 0x00, 0x10, 'a'};
  // A record has to start with 0x1C; this one is otherwise a complete record with no data.
  Bytes bad_marker{0x1D, 2, 120, 0, 0};
  const Case cases[] = {{"trailing zero byte", trailing_zero, RefusalCode::IimParse},
                        {"extended length", extended, RefusalCode::IimExtended},
                        {"data past the end", overlong, RefusalCode::IimParse},
                        {"marker", bad_marker, RefusalCode::IimParse}};
  for (const Case& c : cases) {
    auto r = parse_records(c.data);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.refusal(), c.code) << c.label;
  }
}

// The fields arrive as subject, title and a tag without an IIM dataset. The block puts the
// character set and version first, then the title (5) before the keywords (25), and leaves the
// last field out. The keywords keep the order b, a from the value and are not put in alphabetical
// order.
TEST(NewBlock, TwoResourcesWithDigest) {
  std::vector<WriteField> f{
      {"XMP-dc:Subject", "b, a", true}, {"XMP-dc:Title", "T", false}, {"XMP-xmp:CreateDate", "x", false}};
  auto block = new_block(f);
  ASSERT_TRUE(block);
  auto res = parse_resources(*block);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->size(), 2u);
  EXPECT_EQ((*res)[0].id, 0x0404);
  EXPECT_EQ((*res)[1].id, 0x0425);
  EXPECT_EQ((*res)[0].data,
            records({rec(1, 90, "\x1B%G"), {2, 0, Bytes{0, 4}}, rec(2, 5, "T"), rec(2, 25, "b"), rec(2, 25, "a")}));
  // The digest covers the data of 0x0404 only, so it has to be computed after the records are
  // sorted and encoded.
  EXPECT_EQ((*res)[1].data, digest_of((*res)[0].data));

  // When no field yields a record there is no block at all, not one holding just the character set
  // and version.
  EXPECT_FALSE(new_block(std::vector<WriteField>{{"XMP-dc:Title", "", false}, {"XMP-iptcCore:Scene", "x", false}}));
}

// Resources for update tests.
ImageResource iptc(const std::vector<IimRecord>& r) { return {0x0404, {}, records(r)}; }
// Takes the same records as iptc() and encodes them the same way, so a pair built from one list
// always agrees.
ImageResource digest(const std::vector<IimRecord>& r) { return {0x0425, {}, digest_of(records(r))}; }
// ESC % G is the ISO 2022 sequence that designates UTF-8.
const IimRecord kCharset = rec(1, 90, "\x1B%G");
const IimRecord kVersion{2, 0, Bytes{0, 4}};

// Gives an empty list for any outcome other than Replace, so a comparison with the expected
// resources fails instead of reading the wrong alternative. The update itself must not have been
// refused.
std::vector<ImageResource> replaced(const Refusable<merge::IimBlockUpdate>& u) {
  auto* rep = std::get_if<merge::IimBlockUpdate::Replace>(&u->value);
  if (!rep) return {};
  return *parse_resources(rep->payload);
}

// Walks through the three outcomes. Unchanged means that the stored block can stay byte for byte,
// Replace carries a whole new payload, and Remove means that nothing worth keeping is left.
TEST(UpdateIimBlock, Outcomes) {
  using merge::IimBlockUpdate;
  using merge::update_iim_block;
  const ImageResource thumb{0x0409, {}, to_bytes("thumbnail")};
  const std::vector<IimRecord> sorted{kCharset, kVersion, rec(2, 25, "kw"), rec(2, 120, "cap")};
  Bytes sorted_block = psir({iptc(sorted), digest(sorted)});
  std::vector<WriteField> caption{{"XMP-dc:Description", "cap", false}};

  // Same caption again: nothing to do.
  auto same = update_iim_block(ByteView(sorted_block), caption);
  ASSERT_TRUE(same);
  EXPECT_TRUE(std::holds_alternative<IimBlockUpdate::Unchanged>(same->value));

  // A new caption keeps the keywords and refreshes the digest.
  auto changed =
      update_iim_block(ByteView(sorted_block), std::vector<WriteField>{{"XMP-dc:Description", "new", false}});
  std::vector<IimRecord> expect{kCharset, kVersion, rec(2, 25, "kw"), rec(2, 120, "new")};
  EXPECT_EQ(replaced(changed), (std::vector<ImageResource>{iptc(expect), digest(expect)}));

  // An ASCII block without 1:90 is rewritten once, then stays.
  const std::vector<IimRecord> ascii{rec(2, 120, "cap"), rec(2, 25, "kw")};
  // The caption already matches and the digest is right, so only the missing 1:90 and 2:0 and the
  // order of the records can cause the rewrite.
  Bytes ascii_block = psir({iptc(ascii), digest(ascii)});
  auto once = update_iim_block(ByteView(ascii_block), caption);
  EXPECT_EQ(replaced(once), (std::vector<ImageResource>{iptc(sorted), digest(sorted)}));
  // Feeds the result back in: if the rewrite did not settle at once, each later save of the same
  // caption would change the file again.
  Bytes again_block = encode_resources(replaced(once));
  auto again = update_iim_block(ByteView(again_block), caption);
  EXPECT_TRUE(std::holds_alternative<IimBlockUpdate::Unchanged>(again->value));

  // A stale digest alone forces a replace.
  Bytes stale = psir({iptc(sorted), {0x0425, {}, Bytes(16, 0)}});
  // The caption and the records are already as wanted; only the digest in the result differs from
  // the input.
  EXPECT_EQ(replaced(update_iim_block(ByteView(stale), caption)),
            (std::vector<ImageResource>{iptc(sorted), digest(sorted)}));

  // Clearing the only caption.
  const std::vector<IimRecord> only{kCharset, kVersion, rec(2, 120, "cap")};
  std::vector<WriteField> clear{{"XMP-dc:Description", "", false}};
  auto removed = update_iim_block(ByteView(psir({iptc(only), digest(only)})), clear);
  // The character set and version records alone do not keep a block alive once the last content
  // record is gone.
  EXPECT_TRUE(std::holds_alternative<IimBlockUpdate::Remove>(removed->value));
  auto thumb_left = update_iim_block(ByteView(psir({iptc(only), thumb, digest(only)})), clear);
  // Another resource does keep the block. Both 0x0404 and its digest go, so no digest is left
  // behind without the data it describes.
  EXPECT_EQ(replaced(thumb_left), (std::vector<ImageResource>{thumb}));

  // No block and nothing to write: nothing to remove either.
  auto none = update_iim_block(std::nullopt, clear);
  EXPECT_TRUE(std::holds_alternative<IimBlockUpdate::Unchanged>(none->value));
  // A block of other resources and nothing to write stays as it is.
  auto others = update_iim_block(ByteView(psir({thumb})), clear);
  EXPECT_TRUE(std::holds_alternative<IimBlockUpdate::Unchanged>(others->value));

  // A block of only a resolution resource gains 0x0404 first and 0x0425 second.
  const ImageResource resolution{0x03ED, {}, to_bytes("resolution")};
  // The new pair goes in front, and the resource that was there keeps its content behind it.
  auto inserted = update_iim_block(ByteView(psir({resolution})), caption);
  const std::vector<IimRecord> fresh{kCharset, kVersion, rec(2, 120, "cap")};
  EXPECT_EQ(replaced(inserted), (std::vector<ImageResource>{iptc(fresh), digest(fresh), resolution}));

  // Fields without an IIM home, or no fields, leave the block alone.
  auto unrelated = update_iim_block(ByteView(ascii_block), std::vector<WriteField>{{"XMP-iptcCore:Scene", "x", false}});
  EXPECT_TRUE(std::holds_alternative<IimBlockUpdate::Unchanged>(unrelated->value));
  auto empty = update_iim_block(ByteView(ascii_block), {});
  EXPECT_TRUE(std::holds_alternative<IimBlockUpdate::Unchanged>(empty->value));
}

// Text in another character set is refused, not converted, and damaged data is not repaired. The
// title being written is valid in each row, so the refusal comes from the stored block.
TEST(UpdateIimBlock, Refusals) {
  struct Case {
    const char* label;
    Bytes payload;
    RefusalCode code;
  };
  const std::vector<IimRecord> latin1{rec(1, 90, "\x1B-A"), rec(2, 120, "x")};
  // A 1:90 record that is present but empty differs from a missing one: the missing one is
  // accepted as long as the text is ASCII.
  const std::vector<IimRecord> empty_cs{rec(1, 90, ""), rec(2, 120, "x")};
  // 0xE9 is outside ASCII, and without 1:90 nothing says which character it stands for.
  const std::vector<IimRecord> high_byte{rec(2, 120, "caf\xE9")};
  Bytes trailing = records({rec(2, 120, "x")});
  trailing.push_back(0);
  const Case cases[] = {
      {"ISO 8859-1 designation", psir({iptc(latin1)}), RefusalCode::IimCharset},
      {"empty designation", psir({iptc(empty_cs)}), RefusalCode::IimCharset},
      {"no designation and a byte above 0x7F", psir({iptc(high_byte)}), RefusalCode::IimCharset},
      {"trailing zero after the last record", psir({{0x0404, {}, trailing}}), RefusalCode::IimParse},
      {"header", to_bytes("Photoshop 3.1 and more"), RefusalCode::PsirHeader},
  };
  for (const Case& c : cases) {
    auto r = merge::update_iim_block(ByteView(c.payload), std::vector<WriteField>{{"XMP-dc:Title", "t", false}});
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.refusal(), c.code) << c.label;
  }
}

}  // namespace
}  // namespace tvl_core::iim
