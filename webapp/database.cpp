#include "webapp/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace webapp {

using lattice::Error;
using lattice::Errorf;

namespace {

// Every fault of a database names its file: a process may hold several, and SQLite's
// own texts ("file is not a database") do not say which.
Error fault(const std::string& path, std::string_view what) {
  return Errorf("%s: %.*s", path.c_str(), int(what.size()), what.data());
}

}  // namespace

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, const std::string& path, Error err)
    : db_(db), stmt_(stmt), path_(&path), err_(std::move(err)) {}

Statement::Statement(Statement&& o) noexcept
    : db_(o.db_), stmt_(o.stmt_), path_(o.path_), err_(std::move(o.err_)), code_(o.code_) {
  o.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::Bind(int index, std::string_view text) {
  if (stmt_ && !err_ && sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    err_ = fault(*path_, std::string("bind: ") + sqlite3_errmsg(db_));
  }
  return *this;
}

Statement& Statement::Bind(int index, int64_t value) {
  if (stmt_ && !err_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    err_ = fault(*path_, std::string("bind: ") + sqlite3_errmsg(db_));
  }
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  if (stmt_ && !err_ && sqlite3_bind_blob(stmt_, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    err_ = fault(*path_, std::string("bind: ") + sqlite3_errmsg(db_));
  }
  return *this;
}

bool Statement::Step() {
  if (!stmt_ || err_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    code_ = sqlite3_extended_errcode(db_);
    err_ = fault(*path_, sqlite3_errmsg(db_));
  }
  return false;
}

Error Statement::Run() {
  while (Step()) {
  }
  return err_;
}

std::string Statement::ColumnText(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string(reinterpret_cast<const char*>(p), size_t(n)) : std::string();
}

int64_t Statement::ColumnInt(int i) const { return sqlite3_column_int64(stmt_, i); }

std::string Statement::ColumnBlob(int i) const {
  const void* p = sqlite3_column_blob(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string(static_cast<const char*>(p), size_t(n)) : std::string();
}

lattice::Result<std::unique_ptr<Database>> Database::Open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = fault(path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return lattice::Unexpected(err);
  }
  std::unique_ptr<Database> out(new Database(db, path));
  // Waits up to 5 s for another process's write instead of failing at once.
  sqlite3_busy_timeout(db, int(kBusyTimeout.count()));
  if (Error err = out->Exec("PRAGMA foreign_keys=ON")) return lattice::Unexpected(err);
  // Switching a file to WAL takes its exclusive lock, and SQLite answers busy at once,
  // without the busy handler, while another connection holds the file (as every process
  // that opens a new file at the same time does): the switch is retried within the
  // busy time-out instead.
  auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(2 * pause, std::chrono::milliseconds(50))) {
    Error err = out->Exec("PRAGMA journal_mode=WAL");
    if (!err) return out;
    if (sqlite3_errcode(db) != SQLITE_BUSY || std::chrono::steady_clock::now() + pause > deadline) {
      return lattice::Unexpected(err);
    }
    std::this_thread::sleep_for(pause);
  }
}

Database::~Database() { sqlite3_close_v2(db_); }

Error Database::Exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    Error err = fault(path_, msg ? msg : sqlite3_errmsg(db_));
    sqlite3_free(msg);
    return err;
  }
  return {};
}

lattice::Result<bool> Database::HasTable(std::string_view name) {
  auto lock = Lock();
  Statement q = Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  q.Bind(1, name);
  bool found = q.Step();
  if (q.Err()) return lattice::Unexpected(q.Err());
  return found;
}

Error Database::CheckColumns(std::string_view table, std::initializer_list<std::string_view> columns) {
  // Column names are matched as SQL matches them, without regard to ASCII case.
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && sqlite3_strnicmp(a.data(), b.data(), int(a.size())) == 0;
  };
  auto lock = Lock();
  Statement q = Prepare("SELECT name, \"notnull\" AND dflt_value IS NULL AND pk = 0 FROM pragma_table_info(?1)");
  q.Bind(1, table);
  std::vector<std::string> have;
  std::string unfilled;
  while (q.Step()) {
    std::string name = q.ColumnText(0);
    bool ours = std::any_of(columns.begin(), columns.end(), [&](std::string_view c) { return same(c, name); });
    // A key column is passed over: as INTEGER PRIMARY KEY, the row's id, it fills itself.
    if (!ours && q.ColumnInt(1) != 0 && unfilled.empty()) unfilled = name;
    have.push_back(std::move(name));
  }
  if (q.Err()) return q.Err();
  for (std::string_view c : columns) {
    if (std::none_of(have.begin(), have.end(), [&](const std::string& h) { return same(c, h); })) {
      return Errorf("%s: table %.*s has another shape: no column %.*s", path_.c_str(), int(table.size()), table.data(),
                    int(c.size()), c.data());
    }
  }
  if (!unfilled.empty()) {
    return Errorf("%s: table %.*s has another shape: column %s needs a value", path_.c_str(), int(table.size()),
                  table.data(), unfilled.c_str());
  }
  return {};
}

lattice::Result<Transaction> Database::Begin() {
  Transaction tx(*this);
  if (Error err = Exec("BEGIN IMMEDIATE")) {
    tx.open_ = false;
    return lattice::Unexpected(err);
  }
  return tx;
}

Transaction::Transaction(Database& db) : db_(&db), lock_(db.Lock()) {}

Transaction::Transaction(Transaction&& o) noexcept : db_(o.db_), lock_(std::move(o.lock_)), open_(o.open_) {
  o.open_ = false;
}

Transaction::~Transaction() {
  // A destructor cannot report; a rollback that fails leaves the transaction open, and
  // SQLite rolls it back when the connection closes.
  if (open_) (void)db_->Exec("ROLLBACK");
}

Error Transaction::Commit() {
  if (!open_) return fault(db_->Path(), "commit: no transaction");
  if (Error err = db_->Exec("COMMIT")) return err;
  open_ = false;
  return {};
}

Statement Database::Prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    return Statement(db_, nullptr, path_, fault(path_, std::string("prepare: ") + sqlite3_errmsg(db_)));
  }
  return Statement(db_, stmt, path_, {});
}

}  // namespace webapp
