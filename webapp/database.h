// The framework's SQLite database, one file in the data directory.
//
// The connection is opened in WAL mode with a busy time-out so that other processes
// (the command line's account commands) may read and write the same file while the
// server runs. Every statement is prepared, and values only ever enter through bound
// parameters. A Database is safe for concurrent use: statements run one at a time under
// its mutex, which a Transaction holds from its beginning to its end. Every error of it
// and of its statements begins with the file's path ("DIR/data.db: ...").
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattice/utils/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace webapp {

class Database;

// A prepared statement, finalized on every way out.
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, int64_t value);
  Statement& BindBlob(int index, std::string_view bytes);

  // Advances to the next row: true with a row, false when done or on error (see Err).
  bool Step();
  const lattice::Error& Err() const { return err_; }
  // Runs a statement that returns no rows.
  lattice::Error Run();

  std::string ColumnText(int i) const;
  int64_t ColumnInt(int i) const;
  std::string ColumnBlob(int i) const;

  // The extended result code of the last failed step (0 when none).
  int Code() const { return code_; }

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt, const std::string& path, lattice::Error err);
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  const std::string* path_;  // the database's, named by every fault
  lattice::Error err_;
  int code_ = 0;
};

// A transaction on the connection, rolled back unless Commit succeeded. It holds the
// database's lock for its whole life, so statements of other threads never join it; the
// thread that began it runs its statements meanwhile. Serves that one thread.
class Transaction {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  lattice::Error Commit();

 private:
  friend class Database;
  explicit Transaction(Database& db);
  Database* db_;
  std::unique_lock<std::recursive_mutex> lock_;
  bool open_ = true;
};

class Database {
 public:
  // Opens (creating when absent) the database file at path, in WAL mode; while other
  // connections hold the file, it waits for them up to kBusyTimeout.
  static lattice::Result<std::unique_ptr<Database>> Open(const std::string& path);
  // How long a statement (and Open) waits for another connection's lock before it fails.
  static constexpr std::chrono::milliseconds kBusyTimeout{5000};
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs fixed SQL text (schema statements); never pass outside input here.
  lattice::Error Exec(const char* sql);

  // Statements run while the lock from Lock is held; Prepare takes fixed SQL text only.
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(mu_); }
  // Begins a transaction that takes the write lock of the file at once (BEGIN IMMEDIATE),
  // so that its own writes cannot fail later on another connection's lock.
  lattice::Result<Transaction> Begin();
  Statement Prepare(const char* sql);
  // Whether the database has a table of this name.
  lattice::Result<bool> HasTable(std::string_view name);
  // Whether table has the columns its users read and write, and no other column that a
  // row without it leaves empty against a NOT NULL: a file of another shape is refused
  // with its fault named before any use, rather than failing each statement later.
  lattice::Error CheckColumns(std::string_view table, std::initializer_list<std::string_view> columns);

  const std::string& Path() const { return path_; }

 private:
  Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::string path_;
  std::recursive_mutex mu_;
};

}  // namespace webapp
