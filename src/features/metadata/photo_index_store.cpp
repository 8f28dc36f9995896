/*
 * Turns the tag values a metadata write produced into photo_index rows. A fixed table maps each
 * XMP tag to its columns and IPTC twin, and both public writers take their values through the same
 * merge, so an updated row and a newly inserted one follow the same mapping. One writer updates
 * existing rows and reports the paths that have none; the other inserts rows and leaves existing
 * ones alone. Each commits once after its loop, so an error on one item undoes the earlier ones
 * too.
 */
#include "features/metadata/photo_index_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/unicode.h"

namespace tvl::db {
namespace {

struct IndexColumn {
  std::string_view tag;
  std::string_view column;  // empty: only the lower-case column exists
  std::string_view lower;
  std::string_view iptc;  // the IPTC dataset a JPEG carries the same text in
};

// The order matters: provisional_index binds its values by position in this table, so moving or
// inserting an entry means changing that statement as well.
constexpr std::array<IndexColumn, 6> kColumns = {{
    {"XMP-iptcExt:PersonInImage", "persons", "persons_lc", ""},
    {"XMP-dc:Subject", "keywords", "keywords_lc", "IPTC:Keywords"},
    {"XMP-dc:Title", "title", "title_lc", "IPTC:ObjectName"},
    {"XMP-photoshop:Headline", "headline", "headline_lc", "IPTC:Headline"},
    {"XMP-dc:Description", "description", "description_lc", "IPTC:Caption-Abstract"},
    {"XMP-xmpMM:PreservedFileName", "", "preserved_name_lc", ""},
}};

// Splits only at comma plus space and drops blank items: "Ann, , Bob" gives Ann and Bob, while
// "Smith,John" stays one item.
std::vector<std::string> list_items(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto comma = text.find(", ");
    std::string item = unicode::trim_white_space(text.substr(0, comma));
    if (!item.empty()) out.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 2);
  }
  return out;
}

// Each written column's value: the XMP tag's, with its IPTC twin's merged in
// when both were written (the writer mirrors one into the other).
std::vector<std::pair<const IndexColumn*, std::string>> written_columns(const IndexedWrite& item) {
  std::vector<std::pair<const IndexColumn*, std::string>> out;
  for (const auto& c : kColumns) {
    std::optional<std::string> xmp, iptc;
    for (const auto& [tag, value] : item.fields) {
      // The first occurrence of a tag wins; later duplicates in the same write are ignored.
      if (tag == c.tag && !xmp) xmp = value;
      if (!c.iptc.empty() && tag == c.iptc && !iptc) iptc = value;
    }
    // A tag that was not written yields no entry, which keeps its column untouched, whereas one
    // written as empty yields "" and clears it.
    if (!xmp && !iptc) continue;
    out.emplace_back(&c, merged_twins(xmp, iptc, c.tag == "XMP-dc:Subject").value_or(""));
  }
  return out;
}

}  // namespace

std::optional<std::string> merged_twins(const std::optional<std::string>& xmp, const std::optional<std::string>& iptc,
                                        bool list) {
  // With one side absent the other is returned as it stands, neither trimmed nor split.
  if (!xmp || !iptc) return xmp ? xmp : iptc;
  if (!list) {
    const std::string a = unicode::trim_white_space(*xmp), b = unicode::trim_white_space(*iptc);
    // Trimming serves the comparison only; the returned text keeps its own white space.
    if (b.empty() || a == b) return xmp;
    return a.empty() ? iptc : std::optional<std::string>(*xmp + "\n" + *iptc);
  }
  std::vector<std::string> items = list_items(*xmp);
  // Matching is case-sensitive, and items already appended count too: "red, blue" with "blue,
  // green, green" gives "red, blue, green".
  for (auto& extra : list_items(*iptc))
    if (std::find(items.begin(), items.end(), extra) == items.end()) items.push_back(std::move(extra));
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

Result<IndexUpdate> index_from_written_values(Connection& conn, const std::vector<IndexedWrite>& items) {
  IndexUpdate out;
  if (items.empty()) return out;
  Transaction tx = TRY(conn.begin());
  for (const IndexedWrite& item : items) {
    std::string assignments = "mtime = ?, file_size = ?, indexed_at = CURRENT_TIMESTAMP";
    // Placeholders are positional, so each assignment appended below must push its parameters in
    // the same order, with the path last for the WHERE clause.
    Params params = {item.mtime, item.file_size};
    for (const auto& [c, value] : written_columns(item)) {
      if (c->column.empty()) {
        // The card name stays what the row holds; a row made before the name
        // was written (an ingest indexes its copies first) takes it now.
        const std::string name = unicode::trim_white_space(value);
        if (name.empty()) continue;
        assignments += fmt::format(", {0} = COALESCE(NULLIF({0}, ''), ?)", c->lower);
        params.emplace_back(unicode::to_lower(name));
        continue;
      }
      assignments += fmt::format(", {} = ?, {} = ?", c->column, c->lower);
      // Blank text is stored as NULL in both columns, so a cleared field leaves no empty string
      // behind.
      if (unicode::trim_white_space(value).empty()) {
        params.emplace_back(nullptr);
        params.emplace_back(nullptr);
      } else {
        params.emplace_back(value);
        params.emplace_back(unicode::to_lower(value));
      }
    }
    params.emplace_back(item.file_path);
    const std::int64_t changed =
        TRY(conn.execute(fmt::format("UPDATE photo_index SET {} WHERE file_path = ?", assignments), params));
    // No changed row means the path is not indexed yet; that is reported to the caller, not
    // treated as an error.
    if (changed > 0) {
      ++out.updated;
    } else {
      out.missing.push_back(item.file_path);
    }
  }
  TRY(tx.commit());
  return out;
}

Status provisional_index(Connection& conn, const std::vector<IndexedWrite>& items) {
  Transaction tx = TRY(conn.begin());
  for (const IndexedWrite& item : items) {
    std::array<std::optional<std::string>, kColumns.size()> first;
    for (const auto& [c, value] : written_columns(item)) {
      std::string trimmed = unicode::trim_white_space(value);
      // The entries point into kColumns, so the pointer difference is the column's index; blank
      // values stay unset and are bound as NULL.
      if (!trimmed.empty()) first[static_cast<std::size_t>(c - kColumns.data())] = std::move(trimmed);
    }
    auto lower = [](const std::optional<std::string>& v) -> Value {
      return v ? Value(unicode::to_lower(*v)) : Value(nullptr);
    };
    // ?5 to ?9 take the lower-case copies and ?10 to ?14 the original texts of the same five
    // columns; the preserved name has only its lower-case form, at ?15.
    TRY(conn.execute(
        "INSERT OR IGNORE INTO photo_index (file_path, mtime, file_size, capture_at, persons_lc, keywords_lc, "
        "title_lc, headline_lc, description_lc, persons, keywords, title, headline, description, preserved_name_lc, "
        "indexed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, CURRENT_TIMESTAMP)",
        {item.file_path, item.mtime, item.file_size, item.capture_at, lower(first[0]), lower(first[1]), lower(first[2]),
         lower(first[3]), lower(first[4]), first[0], first[1], first[2], first[3], first[4], lower(first[5])}));
  }
  return tx.commit();
}

}  // namespace tvl::db
