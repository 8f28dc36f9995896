// Writes the fresh schema (src/db/fresh_schema.cpp) from a database the
// migrations built: tables, then their rows, then indexes, views and
// triggers, so that no trigger fires on a copied row. Run by hand after
// appending a migration:
//   build/tools/fresh_schema/write_fresh_schema src/db/fresh_schema.cpp
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/migrations.h"

namespace tvl::db {
namespace {

std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The insert of every row of `table`, in rowid order, as SQL literals.
Result<std::string> rows_sql(Connection& conn, const std::string& table) {
  std::vector<std::string> columns;
  // Hidden and generated columns take no value.
  for (const auto& r :
       TRY(conn.query("SELECT name FROM pragma_table_xinfo(?1) WHERE hidden = 0 ORDER BY cid", {table}))) {
    columns.push_back(quoted_name(*r.text_at(0)));
  }
  std::string list, literals;
  for (const auto& c : columns) {
    list += (list.empty() ? "" : ", ") + c;
    literals += (literals.empty() ? "" : " || ', ' || ") + fmt::format("quote({})", c);
  }
  std::string out;
  const std::string name = quoted_name(table);
  for (const auto& r : TRY(conn.query(fmt::format("SELECT {} FROM {} ORDER BY rowid", literals, name)))) {
    out += fmt::format("INSERT INTO {} ({}) VALUES ({});\n", name, list, *r.text_at(0));
  }
  return out;
}

Result<std::string> schema_sql(Connection& conn) {
  // Shadow tables of a virtual table come with it.
  auto tables =
      TRY(conn.query("SELECT m.name, m.sql FROM sqlite_master m WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' "
                     "AND NOT EXISTS (SELECT 1 FROM pragma_table_list t WHERE t.schema = 'main' AND t.name = m.name "
                     "AND t.type = 'shadow') ORDER BY m.rowid"));
  std::string out;
  for (const auto& t : tables) out += *t.text_at(1) + ";\n";
  const bool analyzed = TRY(conn.query_row("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_stat1'")).has_value();
  // Creates the statistics tables without gathering any.
  if (analyzed) out += "ANALYZE sqlite_schema;\n";
  for (const auto& t : tables) out += TRY(rows_sql(conn, *t.text_at(0)));
  if (analyzed) out += TRY(rows_sql(conn, "sqlite_stat1"));
  if (TRY(conn.query_row("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'"))) {
    // The copied rows moved the counters of their tables; the migrated values win.
    out += "DELETE FROM sqlite_sequence;\n";
    out += TRY(rows_sql(conn, "sqlite_sequence"));
  }
  for (const auto& r : TRY(conn.query("SELECT sql FROM sqlite_master WHERE type IN ('index', 'view', 'trigger') AND "
                                      "sql IS NOT NULL ORDER BY CASE type WHEN 'index' THEN 0 WHEN 'view' THEN 1 "
                                      "ELSE 2 END, rowid"))) {
    out += *r.text_at(0) + ";\n";
  }
  return out;
}

Result<std::string> fresh_schema_source() {
  Connection conn = TRY(Connection::open(":memory:", OpenMode::ReadWriteCreate));
  TRY(conn.exec_batch("PRAGMA foreign_keys = OFF"));
  TRY(run_migrations(conn, migrations()));
  const std::string sql = TRY(schema_sql(conn));
  if (sql.find(")sql\"") != std::string::npos) return Error("the schema holds the raw string's end");
  return fmt::format(
      "// Written by tools/fresh_schema from a database the migrations built; do\n"
      "// not edit. After appending a migration, run\n"
      "//   build/tools/fresh_schema/write_fresh_schema src/db/fresh_schema.cpp\n"
      "#include \"db/fresh_schema.h\"\n\n"
      "namespace tvl::db {{\n\n"
      "FreshSchema fresh_schema() {{\n"
      "  return {{{}, R\"sql(\n{})sql\"}};\n"
      "}}\n\n"
      "}}  // namespace tvl::db\n",
      kSchemaVersion, sql);
}

int run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  auto source = fresh_schema_source();
  if (!source.ok()) {
    std::fprintf(stderr, "%s\n", source.error().full().c_str());
    return 1;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::path tmp = out;
  tmp += ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file << *source;
    if (!file.flush()) {
      std::fprintf(stderr, "writing %s failed\n", tmp.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    std::fprintf(stderr, "renaming %s to %s failed: %s\n", tmp.c_str(), out.c_str(), ec.message().c_str());
    return 1;
  }
  std::printf("wrote the schema of version %d to %s\n", kSchemaVersion, out.c_str());
  return 0;
}

}  // namespace
}  // namespace tvl::db

int main(int argc, char** argv) { return tvl::db::run(argc, argv); }
