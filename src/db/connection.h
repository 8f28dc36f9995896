// A thin RAII layer over one SQLite connection: prepared statements with
// bound parameters, rows copied out as values, and transactions that roll
// back unless committed. The only place in the program that calls SQLite.
// A Connection is not thread-safe: DbPool hands it to one thread at a time.
// Statement failures carry SQLite's own message (e.g. "database is locked").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tvl::db {

using Blob = std::vector<std::uint8_t>;

// One SQL value: NULL, integer, real, text or blob.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(static_cast<std::int64_t>(v)) {}
  Value(std::int64_t v) : v_(v) {}
  Value(bool v) : v_(static_cast<std::int64_t>(v ? 1 : 0)) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Blob v) : v_(std::move(v)) {}
  template <typename T>
  Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }

  bool is_null() const { return v_.index() == 0; }
  const std::int64_t* as_int() const { return std::get_if<std::int64_t>(&v_); }
  const double* as_double() const { return std::get_if<double>(&v_); }
  const std::string* as_text() const { return std::get_if<std::string>(&v_); }
  const Blob* as_blob() const { return std::get_if<Blob>(&v_); }

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string, Blob> v_;
};

using Params = std::vector<Value>;

// One result row, copied out of the statement.
class Row {
 public:
  explicit Row(std::vector<Value> values) : values_(std::move(values)) {}
  std::size_t size() const { return values_.size(); }
  const Value& operator[](std::size_t i) const { return values_.at(i); }

  bool is_null(std::size_t i) const { return values_.at(i).is_null(); }
  // Typed reads; a value of another storage class reads as nothing.
  std::optional<std::int64_t> int_at(std::size_t i) const;
  std::optional<double> real_at(std::size_t i) const;  // integers widen
  std::optional<std::string> text_at(std::size_t i) const;

 private:
  std::vector<Value> values_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameters ?1..?n in order.
  Status bind(const Params& params);
  // Advances; true when a row is ready.
  Result<bool> step();
  Row row() const;
  // One integer column of the current row, without copying the row.
  std::int64_t int_column(int i) const;
  Status reset();

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  // Hands the statement back to its cache, or finalises it.
  void release();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // The connection's cache a statement of execute() or query() goes back
  // to, reset, instead of being finalised.
  struct StatementCache* home_ = nullptr;
};

// The text of every failure that comes from a full disk.
inline constexpr std::string_view kDiskFullText = "The disk holding the data folder is full";

enum class OpenMode {
  ReadWriteCreate,  // the writer
  ReadOnly,         // the readers; the file must exist
  ReadWrite,        // an existing file, e.g. a staged database under check
};

enum class TxMode { Deferred, Immediate };

class Connection;

// An open transaction; rolls back on destruction unless committed.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Status commit();
  Status rollback();

 private:
  friend class Connection;
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

class Connection {
 public:
  static Result<Connection> open(const std::filesystem::path& path, OpenMode mode);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Status set_busy_timeout(std::chrono::milliseconds timeout);

  Result<Statement> prepare(std::string_view sql);
  // Runs a batch of statements written into the program (migrations,
  // pragmas). Never pass text that came from outside: use execute().
  Status exec_batch(std::string_view sql);
  // One statement with bound parameters; answers the number of changed rows.
  Result<std::int64_t> execute(std::string_view sql, const Params& params = {});
  Result<std::vector<Row>> query(std::string_view sql, const Params& params = {});
  // The first row, or nothing when the statement yields none.
  Result<std::optional<Row>> query_row(std::string_view sql, const Params& params = {});

  Result<Transaction> begin(TxMode mode = TxMode::Deferred);

  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  // The SQLite handle, for registering what a module adds to SQLite on this
  // connection (the search index's tokenizer); never for running statements.
  sqlite3* native_handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  // A statement of the given text from the cache, or newly prepared.
  Result<Statement> cached(std::string_view sql);
  sqlite3* db_ = nullptr;
  // The statements execute() and query() ran last, prepared once: the
  // same few run again and again, and parsing them again costs more than
  // running them.
  std::unique_ptr<StatementCache> cache_;
};

}  // namespace tvl::db
