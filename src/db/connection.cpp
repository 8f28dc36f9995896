/*
 * Wraps the SQLite C interface so that handles are owned, failures come back as Error and rows are
 * copied out. execute(), query() and query_row() share one path: cached() lends or prepares a
 * statement, bind() fills it, step() runs it, and the Statement's destructor hands it back to the
 * cache. Statements and transactions point into the Connection or its cache, so both must end
 * before it does. Transactions are plain BEGIN, COMMIT and ROLLBACK batches, and SQLite's
 * autocommit state tells whether one is still open.
 */
#include "db/connection.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace tvl::db {
namespace {

// A full disk reads as "disk I/O error" or "database or disk is full" in
// SQLite's words; the user is told what to do about it instead.
bool disk_full(sqlite3* db, int rc) {
  // The low byte is the primary code: SQLITE_IOERR_WRITE, 778, gives 778 & 0xff = 10, which is
  // SQLITE_IOERR. Such an error counts as a full disk only when the system's errno was ENOSPC.
  if ((rc & 0xff) == SQLITE_FULL) return true;
  return (rc & 0xff) == SQLITE_IOERR && db != nullptr && sqlite3_system_errno(db) == ENOSPC;
}

Error sqlite_error(sqlite3* db, int rc) {
  if (disk_full(db, rc)) return Error(std::string(kDiskFullText));
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(msg != nullptr ? msg : sqlite3_errstr(rc));
}

}  // namespace

std::optional<std::int64_t> Row::int_at(std::size_t i) const {
  if (const auto* v = values_.at(i).as_int()) return *v;
  return std::nullopt;
}

std::optional<double> Row::real_at(std::size_t i) const {
  if (const auto* v = values_.at(i).as_double()) return *v;
  if (const auto* v = values_.at(i).as_int()) return static_cast<double>(*v);
  return std::nullopt;
}

std::optional<std::string> Row::text_at(std::size_t i) const {
  if (const auto* v = values_.at(i).as_text()) return *v;
  return std::nullopt;
}

// The last statements of execute() and query(), reset, by the text they
// were asked for. A statement in use is lent out of it, so a nested call
// with the same text prepares its own.
struct StatementCache {
  static constexpr std::size_t kEntries = 32;
  // Longer texts are built with their values written in (long lists of
  // ids): each is run once, and kept they would only hold memory.
  static constexpr std::size_t kMaxText = 8 * 1024;
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    std::uint64_t used = 0;
  };
  std::vector<Entry> entries;
  std::vector<Entry> lent;
  std::uint64_t clock = 0;

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  // Finalises only what is kept here; a lent statement belongs to the Statement holding it, which
  // must be gone by now because its home_ points here.
  ~StatementCache() {
    for (auto& e : entries) sqlite3_finalize(e.stmt);
  }

  sqlite3_stmt* take(std::string_view sql) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->sql == sql) {
        // Moved out, so the text cannot be found again until give(); the last entry then fills the
        // gap, as the order of entries carries no meaning.
        lent.push_back(std::move(*it));
        *it = std::move(entries.back());
        entries.pop_back();
        return lent.back().stmt;
      }
    }
    return nullptr;
  }

  void lend(std::string_view sql, sqlite3_stmt* stmt) { lent.push_back(Entry{std::string(sql), stmt, 0}); }

  // Keeps a lent statement, reset and unbound, in place of the one used
  // longest ago once full; one whose text is kept already is finalised.
  void give(sqlite3_stmt* stmt) {
    // The result of the reset is dropped because it only repeats an error that step() has already
    // returned. Clearing the bindings frees SQLite's copies of bound text and blobs while the
    // statement waits.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    auto it = std::find_if(lent.begin(), lent.end(), [&](const Entry& e) { return e.stmt == stmt; });
    if (it == lent.end()) {
      sqlite3_finalize(stmt);
      return;
    }
    Entry back = std::move(*it);
    *it = std::move(lent.back());
    lent.pop_back();
    // With nested calls of one text the inner statement comes back first and is kept; the outer
    // one then finds its text here and is finalised.
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.sql == back.sql; })) {
      sqlite3_finalize(stmt);
      return;
    }
    back.used = ++clock;
    if (entries.size() < kEntries) {
      entries.push_back(std::move(back));
      return;
    }
    // Runs when a 33rd text comes in: with 32 entries whose `used` runs from 5 to 36, the entry
    // with 5 is finalised and the newcomer, stamped 37, takes its slot.
    auto oldest = std::min_element(entries.begin(), entries.end(),
                                   [](const Entry& a, const Entry& b) { return a.used < b.used; });
    sqlite3_finalize(oldest->stmt);
    *oldest = std::move(back);
  }
};

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), home_(other.home_) {
  other.db_ = nullptr;
  other.stmt_ = nullptr;
  other.home_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = other.stmt_;
    home_ = other.home_;
    other.db_ = nullptr;
    other.stmt_ = nullptr;
    other.home_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (home_ != nullptr) {
    home_->give(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

// Checks the count first, since SQLite would treat an unbound parameter as NULL without an error.
// The statement must be fresh or reset: SQLite refuses to bind one that is mid-run.
Status Statement::bind(const Params& params) {
  int expected = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(params.size()) != expected) {
    return Error(fmt::format("statement takes {} parameters, {} given", expected, params.size()));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    int idx = static_cast<int>(i) + 1;
    const Value& v = params[i];
    int rc = SQLITE_OK;
    if (v.is_null()) {
      rc = sqlite3_bind_null(stmt_, idx);
    } else if (const auto* n = v.as_int()) {
      rc = sqlite3_bind_int64(stmt_, idx, *n);
    } else if (const auto* d = v.as_double()) {
      rc = sqlite3_bind_double(stmt_, idx, *d);
    } else if (const auto* s = v.as_text()) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so `params` may be gone
      // before step().
      rc = sqlite3_bind_text64(stmt_, idx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = v.as_blob()) {
      rc = sqlite3_bind_blob64(stmt_, idx, b->data(), b->size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  }
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(db_, rc);
}

// SQLite converts here: NULL reads as 0 and the text '12' as 12, where Row::int_at would give
// nothing.
std::int64_t Statement::int_column(int i) const { return sqlite3_column_int64(stmt_, i); }

Row Statement::row() const {
  int n = sqlite3_column_count(stmt_);
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)));
        break;
      case SQLITE_FLOAT:
        values.emplace_back(sqlite3_column_double(stmt_, i));
        break;
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        values.emplace_back(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))));
        break;
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
        values.emplace_back(Blob(p, p + sqlite3_column_bytes(stmt_, i)));
        break;
      }
      default:
        values.emplace_back();
    }
  }
  return Row(std::move(values));
}

Status Statement::reset() {
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  sqlite3_clear_bindings(stmt_);
  return {};
}

Transaction::~Transaction() {
  if (conn_ != nullptr) (void)rollback();
}

Status Transaction::commit() {
  Connection* c = conn_;
  // Cleared first, so the destructor does not roll back and a second commit() is an error,
  // whatever COMMIT gives.
  conn_ = nullptr;
  if (c == nullptr) return Error("transaction already finished");
  auto st = c->exec_batch("COMMIT");
  // A failed COMMIT can leave the transaction open (SQLITE_BUSY): end it.
  if (!st.ok() && c->in_transaction()) (void)c->exec_batch("ROLLBACK");
  return st;
}

Status Transaction::rollback() {
  Connection* c = conn_;
  conn_ = nullptr;
  // SQLite may have ended the transaction itself after some errors, such as a full disk, and
  // ROLLBACK would then fail.
  if (c == nullptr || !c->in_transaction()) return {};
  return c->exec_batch("ROLLBACK");
}

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case OpenMode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
  }
  // Relative names are left alone, which also keeps names such as ':memory:' or 'file:...' from
  // being created as files here.
  if (mode == OpenMode::ReadWriteCreate && path.is_absolute()) {
    // SQLite creates the file from the umask and gives its journal files the
    // same mode: make it the user's alone before it does.
    if (auto fd = platform::UniqueFd::open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600)) ::fchmod(fd->get(), 0600);
    for (const char* suffix : {"-wal", "-shm"}) ::chmod((path.string() + suffix).c_str(), 0600);
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return std::move(e).context(fmt::format("opening {}", path.string()));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

// The cache moves by pointer, so home_ in statements already lent stays valid. A Transaction holds
// the Connection's own address, so none may be open during a move.
Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    cache_.reset();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  // Kept statements are finalised before the handle closes; sqlite3_close_v2 would otherwise keep
  // the connection alive until the last one is gone.
  cache_.reset();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Status Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  auto ms = timeout.count();
  // SQLite takes an int: 30 days is 2,592,000,000 ms, above the limit of 2,147,483,647, and is cut
  // down to it.
  if (ms > std::numeric_limits<int>::max()) ms = std::numeric_limits<int>::max();
  int rc = sqlite3_busy_timeout(db_, static_cast<int>(ms));
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  // Blank text or a lone comment compiles to no statement and still returns SQLITE_OK.
  if (stmt == nullptr) return Error("empty statement");
  Statement st(db_, stmt);
  // One statement per call: trailing text would otherwise be ignored silently.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  // 'SELECT 1; ' leaves ' ' and passes; 'SELECT 1; SELECT 2' leaves ' SELECT 2' and is refused, as
  // is a trailing comment. `st` owns the handle by now, so the refusal finalises it.
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    return Error("more than one statement given");
  }
  return st;
}

Status Connection::exec_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view need not be. Statements before a failing
  // one stay in effect unless the caller rolls back a transaction around them.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    if (disk_full(db_, sqlite3_extended_errcode(db_))) return Error(std::string(kDiskFullText));
    return Error(msg);
  }
  return {};
}

Result<Statement> Connection::cached(std::string_view sql) {
  if (cache_ == nullptr || sql.size() > StatementCache::kMaxText) return prepare(sql);
  if (sqlite3_stmt* stmt = cache_->take(sql)) {
    Statement st(db_, stmt);
    st.home_ = cache_.get();
    return st;
  }
  Statement st = TRY(prepare(sql));
  // Registered as lent together with its text, since give() finalises a handle it does not know.
  cache_->lend(sql, st.stmt_);
  st.home_ = cache_.get();
  return st;
}

Result<std::int64_t> Connection::execute(std::string_view sql, const Params& params) {
  Statement st = TRY(cached(sql));
  TRY(st.bind(params));
  // Runs to the end, dropping any rows, so the statement has finished when the count is read; rows
  // changed by triggers are not in it.
  while (TRY(st.step())) {
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Result<std::vector<Row>> Connection::query(std::string_view sql, const Params& params) {
  Statement st = TRY(cached(sql));
  TRY(st.bind(params));
  std::vector<Row> rows;
  while (TRY(st.step())) rows.push_back(st.row());
  return rows;
}

Result<std::optional<Row>> Connection::query_row(std::string_view sql, const Params& params) {
  Statement st = TRY(cached(sql));
  TRY(st.bind(params));
  if (!TRY(st.step())) return std::optional<Row>{};
  return std::optional<Row>(st.row());
}

// SQLite does not nest BEGIN, so this fails inside an open transaction. IMMEDIATE takes the write
// lock now, DEFERRED only when a statement needs it.
Result<Transaction> Connection::begin(TxMode mode) {
  TRY(exec_batch(mode == TxMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(this);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// SQLite turns autocommit off from BEGIN until the transaction ends, so 0 means one is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace tvl::db
