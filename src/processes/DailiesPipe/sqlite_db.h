#pragma once
// A tiny read-only SQLite wrapper: one connection, prepared statements, parameters only.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace SilverstackAccess {

// A statement or step failed (not a database, missing table, locked past the time-out...).
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Database;

class Statement {
public:
    Statement(Database* owner, sqlite3* db, sqlite3_stmt* stmt, std::string sql)
        : _owner(owner), _db(db), _stmt(stmt), _sql(std::move(sql)) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::int64_t value);
    Statement& bind_null(int index);
    // Clears the row cursor and keeps the bindings' slots for new values.
    void reset();
    // True when a row is ready; throws DatabaseError on failure.
    bool step();

    int column_count() const;
    // Index of a result column by name; throws DatabaseError when the column is missing.
    int column(const char* name) const;
    bool is_null(int col) const;
    bool is_text(int col) const;
    std::int64_t int64(int col) const;
    double real(int col) const;
    QString text(int col) const;
    // The value as stored: null (invalid), qint64, double, QString or QByteArray (blob).
    QVariant value(int col) const;

private:
    Database* _owner; // takes the statement back for the next prepare of the same text
    sqlite3* _db;
    sqlite3_stmt* _stmt;
    std::string _sql;
};

class Database {
public:
    // Opens an existing database file read-only (never creates one), with a 5 s busy
    // time-out. No value when the file cannot be opened. A query run by a job stops with
    // DatabaseError when the job is cancelled.
    static std::unique_ptr<Database> open_readonly(const QString& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A statement prepared earlier on this connection with the same text is handed out again:
    // a sync asks the same few questions for every bin, and parsing costs more than a bin's rows.
    Statement prepare(const char* sql);
    QString path() const { return _path; }

private:
    friend class Statement;
    friend class ReadTransaction;
    Database(sqlite3* db, QString path) : _db(db), _path(std::move(path)) {}
    void give_back(std::string sql, sqlite3_stmt* stmt);
    sqlite3* _db;
    QString _path;
    std::unordered_map<std::string, sqlite3_stmt*> _idle; // reset, bindings cleared
    QElapsedTimer _lock_wait;                             // since the current wait for a lock began
};

// One read transaction around a batch of statements: without it each statement takes and
// drops the file's shared lock by itself, which costs more than a one-row look-up. Declared
// before the batch's statements, so that they are done when it ends.
class ReadTransaction {
public:
    explicit ReadTransaction(Database& db);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* _db;
};

// The file URI of a path for a read-only open: characters that mean something in a URI
// are percent-encoded so that a folder name can never add URI parameters.
QByteArray readonly_uri(const QString& path);

} // namespace SilverstackAccess
