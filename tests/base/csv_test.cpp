// The shared CSV and TSV reader: RFC 4180 quoting, line ends, byte-order
// marks and encodings, the delimiter rule and the cell cap, as tables.
#include "base/csv.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace tvl::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The records of a text: a refused one as "!" and its reason, one read as
// Windows-1252 after a "~".
Rows rows_of(std::string_view text, char delimiter = ',', NotUtf8 not_utf8 = NotUtf8::Refuse) {
  // The empty braces take the default limits, so the cap tests call read_records themselves.
  auto records = read_records(text, delimiter, {}, not_utf8);
  EXPECT_TRUE(records.ok()) << records.error().message();
  Rows out;
  for (auto& r : *records) {
    if (r.error) {
      // A refused record becomes a single cell, so its fields are not compared.
      out.push_back({"!" + *r.error});
    } else {
      out.push_back(r.windows_1252 ? std::vector<std::string>{"~"} : std::vector<std::string>{});
      // The fields go in behind the optional "~", so one comparison covers both the text and how
      // it was decoded.
      out.back().insert(out.back().end(), r.fields.begin(), r.fields.end());
    }
  }
  return out;
}

// Each case gives a text, its delimiter and the rows expected from it. Rows that start with "!"
// show that one damaged record does not stop the records after it from being read.
TEST(CsvRead, QuotingAndLineEnds) {
  struct Case {
    const char* label;
    std::string text;
    char delimiter;
    Rows rows;
  };
  // Two cases to trace: in "ab"cd,e the quotes close after b and the rest joins on, giving abcd
  // and e. In the unclosed case the record is refused at its first line break and c,d is read as
  // usual. The byte 0xC3 opens a two-byte UTF-8 sequence, which "(" cannot complete, so only that
  // record is spoiled.
  const Case cases[] = {
      {"separators, quotes and a line break inside quotes",
       "Name,No\n\"Ben\nAshley\",\"1,5\"\n\"say \"\"hi\"\"\",2\n",
       ',',
       {{"Name", "No"}, {"Ben\nAshley", "1,5"}, {"say \"hi\"", "2"}}},
      {"a quoted line break does not start a row named after the header",
       "\"Name\r\n,No,Team\",x\r\nAna,1\r\n",
       ',',
       {{"Name\r\n,No,Team", "x"}, {"Ana", "1"}}},
      {"CR-only line ends", "Name\tNo\rAna\t7\rBo\t8\r", '\t', {{"Name", "No"}, {"Ana", "7"}, {"Bo", "8"}}},
      {"CR LF, LF and blank lines", "a\r\n\r\nb\n\nc", ',', {{"a"}, {"b"}, {"c"}}},
      {"a quote inside a field is a character", "5'11\",x\"y\"z\n", ',', {{"5'11\"", "x\"y\"z"}}},
      {"text after a closing quote joins the field", "\"ab\"cd,e\n", ',', {{"abcd", "e"}}},
      {"a quote that never closes refuses its record and swallows nothing",
       "a,\"b\nc,d\n",
       ',',
       {{"!unclosed quote: a field opens with a double quote that never closes"}, {"c", "d"}}},
      {"a UTF-8 byte-order mark goes", "\xEF\xBB\xBFName\n", ',', {{"Name"}}},
      {"tabs keep commas", "a,b\tc\n", '\t', {{"a,b", "c"}}},
      {"doubled quotes and quoted separators", R"(a,"b,c","say ""hi""")", ',', {{"a", "b,c", "say \"hi\""}}},
      {"empty fields", ",,,", ',', {{"", "", "", ""}}},
      {"quotes inside fields stay", "x\"y\"z,w", ',', {{"x\"y\"z", "w"}}},
      {"a name holding quotes survives tab-separated text",
       "A. \"Ace\" Ruiz\t\"q\tr\"",
       '\t',
       {{"A. \"Ace\" Ruiz", "q\tr"}}},
      {"a field that is not UTF-8 spoils only its record",
       "ok\nbad,\xC3(\nfine",
       ',',
       {{"ok"}, {"!field 2 is not valid UTF-8"}, {"fine"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(rows_of(c.text, c.delimiter), c.rows);
  }
}

TEST(CsvRead, RecordsKnowTheLineTheyStartOn) {
  const std::string text = "a\r\n\r\n\"two\nlines\",b\rc\n\n\"open,d\ne";
  auto records = read_records(text);
  ASSERT_TRUE(records.ok());
  std::vector<std::size_t> lines;
  for (const auto& r : *records) lines.push_back(r.line);
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 3, 5, 7, 8})) << "a quoted line break counts, an unclosed quote not";
}

TEST(CsvRead, DecodingNamesTheEncodingItUsed) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
    Encoding encoding;
  };
  // Bytes that form valid UTF-8 can still be taken for Windows-1252: C9 A0 is one letter in UTF-8,
  // but between Latin capitals it reads better as an accented E and a no-break space. Other text
  // in the file can tip the choice the other way. Literals such as "A\xc2\x96" "b" are split
  // because b is a hex digit and would join the escape; the UTF-16 ones carry a length because
  // they hold zero bytes.
  const Case cases[] = {
      {"plain UTF-8", "Zo\xC3\xAB", "Zo\xC3\xAB", Encoding::Utf8},
      {"UTF-8 with its mark", "\xEF\xBB\xBFName", "Name", Encoding::Utf8},
      {"UTF-16 LE with its mark", std::string("\xFF\xFEZ\0o\0\xEB\0\t\0", 10), "Zo\xC3\xAB\t", Encoding::Utf16Le},
      {"UTF-16 BE with its mark", std::string("\xFE\xFF\0M\0\xFC\xD8\x3D\xDE\x00", 10), "M\xC3\xBC\xF0\x9F\x98\x80",
       Encoding::Utf16Be},
      {"Windows-1252 names", "Zo\xEB,M\xFCller,\x80", "Zo\xC3\xAB,M\xC3\xBCller,\xE2\x82\xAC", Encoding::Windows1252},
      {"UTF-8 beside a byte that is not stays UTF-8, for the reader to sort by row", "Zo\xC3\xAB\n\xFF",
       "Zo\xC3\xAB\n\xFF", Encoding::Utf8},
      {"the same pair alone: an IPA letter inside a Latin word", "JOS\xc9\xa0GARCIA\n", "JOS\xC3\x89\xC2\xA0GARCIA\n",
       Encoding::Windows1252},
      {"a capital before a dash decodes to a C1 control",
       "A\xc2\x96"
       "b",
       "A\xC3\x82\xE2\x80\x93"
       "b",
       Encoding::Windows1252},
      {"that pair on one row amid rows of plain UTF-8 leaves the file UTF-8, for the reader to sort by row",
       "\xC3\x85sa\nJOS\xC9\x92S\n", "\xC3\x85sa\nJOS\xC9\x92S\n", Encoding::Utf8},
      {"an okina inside a Hawaiian name stays UTF-8", "Kawika Kaha\xCA\xBBi\n", "Kawika Kaha\xCA\xBBi\n",
       Encoding::Utf8},
      {"a Cyrillic look-alike typed inside a Latin name stays UTF-8", "Iv\xD0\xB0n\n", "Iv\xD0\xB0n\n", Encoding::Utf8},
      {"Greek and Cyrillic words stay UTF-8",
       "\xCE\x9D\xCE\xAF\xCE\xBA\xCE\xBF\xCF\x82,\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\n",
       "\xCE\x9D\xCE\xAF\xCE\xBA\xCE\xBF\xCF\x82,\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\n", Encoding::Utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Decoded d = decode(c.bytes);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.encoding, c.encoding);
  }
  EXPECT_EQ(encoding_name(Encoding::Windows1252), "Windows-1252");
  EXPECT_EQ(encoding_name(Encoding::Utf16Le), "UTF-16LE");

  // A file of our own keeps its UTF-8 and reports its damage; one without
  // any UTF-8 sequence is still another program's Windows-1252.
  const Decoded ours = decode("Zo\xC3\xAB\n\xFF", Unmarked::Utf8);
  EXPECT_EQ(ours.text, "Zo\xC3\xAB\n\xFF");
  EXPECT_EQ(ours.encoding, Encoding::Utf8);
  EXPECT_EQ(decode("Zo\xEB", Unmarked::Utf8).encoding, Encoding::Windows1252);
  // The same bytes were taken for Windows-1252 in the table above; with Unmarked::Utf8 a valid
  // sequence is enough to keep the file as UTF-8.
  EXPECT_EQ(decode("JOS\xC9\xA0GARCIA", Unmarked::Utf8).encoding, Encoding::Utf8);
}

// A file as the roster import reads it: decoded, then each row that is not
// UTF-8 (or reads like Windows-1252) read as Windows-1252.
Rows rows_of_file(std::string bytes) { return rows_of(decode_owned(std::move(bytes)).text, ',', NotUtf8::Windows1252); }

// Follows a file through both stages: decode_owned settles the encoding of the whole, then the
// reader may still read single rows as Windows-1252 and marks them, which rows_of shows as "~".
TEST(CsvRead, OnlyTheRowsThatAreNotUtf8AreReadAsWindows1252) {
  struct Case {
    const char* label;
    std::string bytes;
    Rows rows;
  };
  // In the second case C9 92 is a valid UTF-8 pair, so the file is not converted whole and its row
  // is marked. The last case holds no such pair: it is converted before it is split, so its row
  // has no "~". In the fourth case only the row with C9 92 changes, and the rows with real UTF-8
  // accents around it stay as they are.
  const Case cases[] = {
      {"a UTF-8 roster with one row saved in Windows-1252",
       "Name,No\n\xC3\x85sa \xC3\x96"
       "berg,7\nZo\xEB M\xFCller,8\n",
       {{"Name", "No"},
        {"\xC3\x85sa \xC3\x96"
         "berg",
         "7"},
        {"~", "Zo\xC3\xAB M\xC3\xBCller", "8"}}},
      {"an accented capital before a curly quote is no UTF-8 pair",
       "Zo\xeb M\xfcller,7,REN\xc9\x92S HAWKS\r\n",
       {{"~", "Zo\xC3\xAB M\xC3\xBCller", "7", "REN\xC3\x89\xE2\x80\x99S HAWKS"}}},
      {"a capital before a no-break space, in a file with another accent",
       "JOS\xc9\xa0GARCIA\nZo\xeb\n",
       {{"~", "JOS\xC3\x89\xC2\xA0GARCIA"}, {"~", "Zo\xC3\xAB"}}},
      {"a UTF-8 roster whose Windows-1252 row holds only a pair that is also valid UTF-8",
       "Name\n\xC3\x85sa \xC3\x96"
       "berg\nREN\xC9\x92S HAWKS\nZo\xC3\xAB\n",
       {{"Name"},
        {"\xC3\x85sa \xC3\x96"
         "berg"},
        {"~", "REN\xC3\x89\xE2\x80\x99S HAWKS"},
        {"Zo\xC3\xAB"}}},
      {"a file of Windows-1252 alone is decoded whole", "Zo\xEB,M\xFCller\n", {{"Zo\xC3\xAB", "M\xC3\xBCller"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(rows_of_file(c.bytes), c.rows);
  }
}

TEST(CsvRead, AQuotedFieldPastTheCapEndsAtTheNextLineBreak) {
  // Ten characters over the cap, so the limit is passed before the line break that follows. The
  // size comes from the constant, but the expected messages spell out 64 KiB, so both need care if
  // the cap changes.
  const std::string filler(kMaxQuotedField + 10, 'x');
  // This quote does close, but only after the cap, which gives a message of its own and lets the
  // next record start normally.
  const std::string closed_late = "\"" + std::string(kMaxQuotedField + 10, 'y') + "\",z\n";
  const std::string text = "Name,No\n\"Anna Berg," + filler + "\nBo,8\n" + "\"" + filler + "\n" + filler + "\nCy,9\n" +
                           closed_late + "Di,10\n\"Ed,11";
  const std::string capped = "!unclosed quote: a quoted field ran past 64 KiB, so it was ended at the next line break";
  // After the second capped record, the next filler line stands as a row of its own, since the
  // quote no longer holds it. The last quote stays under the cap and runs to the end of the text,
  // so it gets the plain unclosed message.
  EXPECT_EQ(rows_of(text), (Rows{{"Name", "No"},
                                 {capped},
                                 {"Bo", "8"},
                                 {capped},
                                 {filler},
                                 {"Cy", "9"},
                                 {"!a quoted field is longer than 64 KiB"},
                                 {"Di", "10"},
                                 {"!unclosed quote: a field opens with a double quote that never closes"}}));
  auto records = read_records(text);
  ASSERT_TRUE(records.ok());
  EXPECT_EQ((*records)[2].line, 3u) << "the capped record ended at its first line break";
}

// One tab anywhere in the first record that is not blank selects tabs, even beside commas;
// otherwise the answer is a comma, also for empty text.
TEST(CsvRead, TheDelimiterComesFromTheFirstRecord) {
  const std::pair<std::string, char> cases[] = {
      {"a\tb\nc,d", '\t'},
      {"a,b\nc\td", ','},
      {"\"Code\t\",Team\n", '\t'},  // quoted tabs count
      {"\t \n\na,b\tc", '\t'},      // blank lines before the header do not decide
      {"\t\n a,b\n", ','},
      {"\"two\nlines\",x\ty\n", '\t'},  // the header record runs on past its quoted line break
      {"", ','},
  };
  for (const auto& [text, delimiter] : cases) EXPECT_EQ(detect_delimiter(text), delimiter) << text;
}

TEST(CsvRead, MoreCellsThanTheCapAreRefusedWhileReading) {
  Limits limits;
  limits.max_cells = 5;
  // Five cells in three records reach the cap exactly, which is still allowed.
  EXPECT_TRUE(read_records("a,b\nc,d\ne", ',', limits).ok());
  // The f is the sixth cell.
  auto over = read_records("a,b\nc,d\ne,f\n" + std::string(1000, '\n'), ',', limits);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "the file holds more than 5 cells");
  // Records are capped as well, blank lines not counted; the reader stops at the cap.
  Limits rows;
  rows.max_records = 2;
  EXPECT_TRUE(read_records("a\n\n\nb\n\n", ',', rows).ok());
  // The third record passes the cap, so the error names the rows and not the unclosed quote behind
  // them.
  auto more = read_records("a\nb\nc\n\"" + std::string(1000, 'x'), ',', rows);
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error().message(), "the file holds more than 2 rows");
}

TEST(CsvRead, Windows1252IsDecodedByteForByteAsTheConverterReadsIt) {
  // Every byte, in a file long enough that the direct path is the one taken,
  // against ICU's own converter under another of its names.
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    // Byte 0 is left out, so three rounds give 765 bytes.
    for (int b = 1; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  const auto direct = unicode::decode_charset(bytes, "windows-1252");
  const auto icu = unicode::decode_charset(bytes, "cp1252");
  ASSERT_TRUE(direct.has_value());
  ASSERT_TRUE(icu.has_value());
  EXPECT_EQ(*direct, *icu);
  // Byte 0x80 is at offset 127 because the bytes start at 1, and those before it take one byte
  // each in UTF-8. The euro sign it stands for takes three.
  EXPECT_EQ(direct->substr(0x80 - 1, 3), "\u20ac");
  // No byte above 0x7F is followed by one that would complete a UTF-8 sequence, so the whole text
  // must be judged Windows-1252.
  const Decoded whole = decode("Name\nZo\xEB M\xFCller \x80" + bytes);
  EXPECT_EQ(whole.encoding, Encoding::Windows1252);
  EXPECT_EQ(whole.text, "Name\nZo\u00eb M\u00fcller \u20ac" + *icu);
}

}  // namespace
}  // namespace tvl::csv
