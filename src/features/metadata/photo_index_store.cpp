#include "features/metadata/photo_index_store.h"

#include <fmt/format.h>

#include <array>

#include "base/unicode.h"

namespace tvl::db {
namespace {

struct IndexColumn {
  std::string_view tag;
  std::string_view column;  // empty: only the lower-case column exists
  std::string_view lower;
};

constexpr std::array<IndexColumn, 6> kColumns = {{
    {"XMP-iptcExt:PersonInImage", "persons", "persons_lc"},
    {"XMP-dc:Subject", "keywords", "keywords_lc"},
    {"XMP-dc:Title", "title", "title_lc"},
    {"XMP-photoshop:Headline", "headline", "headline_lc"},
    {"XMP-dc:Description", "description", "description_lc"},
    {"XMP-xmpMM:PreservedFileName", "", "preserved_name_lc"},
}};

const IndexColumn* column_for(std::string_view tag) {
  for (const auto& c : kColumns)
    if (c.tag == tag) return &c;
  return nullptr;
}

}  // namespace

Result<IndexUpdate> index_from_written_values(Connection& conn, const std::vector<IndexedWrite>& items) {
  IndexUpdate out;
  if (items.empty()) return out;
  Transaction tx = TRY(conn.begin());
  for (const IndexedWrite& item : items) {
    std::string assignments = "mtime = ?, file_size = ?, indexed_at = CURRENT_TIMESTAMP";
    Params params = {item.mtime, item.file_size};
    for (const auto& [tag, value] : item.fields) {
      const IndexColumn* c = column_for(tag);
      if (c == nullptr || c->column.empty()) continue;
      assignments += fmt::format(", {} = ?, {} = ?", c->column, c->lower);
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
    for (const auto& [tag, value] : item.fields) {
      const IndexColumn* c = column_for(tag);
      if (c == nullptr) continue;
      auto& slot = first[static_cast<std::size_t>(c - kColumns.data())];
      if (slot) continue;
      std::string trimmed = unicode::trim_white_space(value);
      if (!trimmed.empty()) slot = std::move(trimmed);
    }
    auto lower = [](const std::optional<std::string>& v) -> Value {
      return v ? Value(unicode::to_lower(*v)) : Value(nullptr);
    };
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
