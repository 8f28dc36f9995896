/*
 * Keeps a one-row count of cat_assets that insert and delete triggers move up and down, and reads
 * it back. Table, starting value and triggers are built in one transaction, so a failure part way
 * leaves none of the changes.
 */
#include "db/catalog_totals.h"

namespace tvl::db::catalog {

Status ensure_asset_total(Connection& writer) {
  // Takes the write lock before looking, so no other connection can add or remove an asset between
  // the count and the new triggers.
  auto tx = TRY(writer.begin(TxMode::Immediate));
  auto have =
      TRY(writer.query_row("SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                           "('cat_asset_total_insert', 'cat_asset_total_delete')) + "
                           "(SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'cat_asset_total')"));
  // Two triggers and one table make 3; with one trigger lost the sum is 2 and everything is
  // rebuilt.
  if (have && have->int_at(0).value_or(0) == 3) return tx.commit();
  // Any part missing: the total cannot be trusted, so it is made anew.
  TRY(writer.exec_batch(
      "DROP TRIGGER IF EXISTS cat_asset_total_insert;"
      "DROP TRIGGER IF EXISTS cat_asset_total_delete;"
      "CREATE TABLE IF NOT EXISTS cat_asset_total (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);"
      "INSERT OR REPLACE INTO cat_asset_total (id, n) SELECT 1, count(*) FROM cat_assets;"
      "CREATE TRIGGER cat_asset_total_insert AFTER INSERT ON cat_assets "
      "BEGIN UPDATE cat_asset_total SET n = n + 1 WHERE id = 1; END;"
      "CREATE TRIGGER cat_asset_total_delete AFTER DELETE ON cat_assets "
      "BEGIN UPDATE cat_asset_total SET n = n - 1 WHERE id = 1; END;"));
  return tx.commit();
}

Result<std::optional<std::int64_t>> kept_asset_total(Connection& conn) {
  // Naming a missing table fails at prepare, so the schema is asked first.
  auto table =
      TRY(conn.query_row("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'cat_asset_total'"));
  if (!table || table->int_at(0).value_or(0) == 0) return std::optional<std::int64_t>{};
  auto row = TRY(conn.query_row("SELECT n FROM cat_asset_total WHERE id = 1"));
  if (!row) return std::optional<std::int64_t>{};
  return row->int_at(0);
}

}  // namespace tvl::db::catalog
