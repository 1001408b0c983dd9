#include "processes/DailiesPipe/sqlite_db.h"

#include "tilo/job_channel.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace SilverstackAccess {
namespace {

[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw DatabaseError(std::string("Silverstack database: ") + what + ": " +
                        (db ? sqlite3_errmsg(db) : "out of memory"));
}

// A long read stops when the job that runs it is cancelled: SQLite asks this every few
// thousand steps of its machine, on the thread that runs the query.
int stop_when_cancelled(void*) {
    return tilo::cancelled(tilo::JobChannel::current()) ? 1 : 0;
}

// Silverstack writes while we read: wait for its locks up to 5 s instead of failing at once,
// in short naps that a cancel of the job ends.
int wait_for_lock(void* waiting, int count) {
    auto* since = static_cast<QElapsedTimer*>(waiting);
    if (count == 0)
        since->start();
    if (since->elapsed() >= 5000)
        return 0;
    return tilo::sleep_ms(tilo::JobChannel::current(), 10) ? 1 : 0;
}

} // namespace

QByteArray readonly_uri(const QString& path) {
    const QByteArray raw = QFileInfo(path).absoluteFilePath().toUtf8();
    QByteArray out = "file:";
    for (char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '%' || c == '?' || c == '#' || u <= 0x20 || u == 0x7f)
            out += '%' + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        else
            out += c;
    }
    return out + "?mode=ro";
}

std::unique_ptr<Database> Database::open_readonly(const QString& path) {
    // A folder in place of the file would open and fail later; it is not a database file.
    if (!QFileInfo(path).isFile())
        return nullptr;
    sqlite3* db = nullptr;
    // One thread at a time uses a connection (a project hands its kept one to one reader), so
    // SQLite need not lock the connection around every column it hands out.
    const int rc =
        sqlite3_open_v2(readonly_uri(path).constData(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    auto out = std::unique_ptr<Database>(new Database(db, path));
    sqlite3_progress_handler(db, 1000, &stop_when_cancelled, nullptr);
    sqlite3_busy_handler(db, &wait_for_lock, &out->_lock_wait);
    return out;
}

Database::~Database() {
    for (auto& [sql, stmt] : _idle)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(_db);
}

Statement Database::prepare(const char* sql) {
    std::string text(sql);
    if (const auto it = _idle.find(text); it != _idle.end()) {
        sqlite3_stmt* stmt = it->second;
        _idle.erase(it);
        return Statement(this, _db, stmt, std::move(text));
    }
    sqlite3_stmt* stmt = nullptr;
    // "database is locked" can also come from here, after the busy time-out.
    if (sqlite3_prepare_v2(_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(_db, "cannot read");
    }
    return Statement(this, _db, stmt, std::move(text));
}

void Database::give_back(std::string sql, sqlite3_stmt* stmt) {
    // Reset at once: a statement left on a row would hold its read lock (and Silverstack's
    // writes) until the connection's next use.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The same text in use twice at once: the second copy is not needed again.
    if (!_idle.emplace(std::move(sql), stmt).second)
        sqlite3_finalize(stmt);
}

ReadTransaction::ReadTransaction(Database& db) : _db(db._db) {
    if (sqlite3_exec(_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(_db, "cannot read");
}

ReadTransaction::~ReadTransaction() {
    // A kept connection must never stay inside a transaction: it would hold its snapshot.
    if (sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Statement::Statement(Statement&& other) noexcept
    : _owner(other._owner), _db(other._db), _stmt(other._stmt), _sql(std::move(other._sql)) {
    other._stmt = nullptr;
}

Statement::~Statement() {
    if (!_stmt)
        return;
    if (_owner)
        _owner->give_back(std::move(_sql), _stmt);
    else
        sqlite3_finalize(_stmt);
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK)
        fail(_db, "bind");
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(_stmt, index) != SQLITE_OK)
        fail(_db, "bind");
    return *this;
}

void Statement::reset() {
    sqlite3_reset(_stmt);
}

bool Statement::step() {
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(_db, "cannot read");
}

int Statement::column_count() const {
    return sqlite3_column_count(_stmt);
}

int Statement::column(const char* name) const {
    const int n = sqlite3_column_count(_stmt);
    for (int i = 0; i < n; ++i)
        if (sqlite3_stricmp(sqlite3_column_name(_stmt, i), name) == 0)
            return i;
    throw DatabaseError(std::string("Silverstack database: no such column: ") + name);
}

bool Statement::is_null(int col) const {
    return sqlite3_column_type(_stmt, col) == SQLITE_NULL;
}
bool Statement::is_text(int col) const {
    return sqlite3_column_type(_stmt, col) == SQLITE_TEXT;
}
std::int64_t Statement::int64(int col) const {
    return sqlite3_column_int64(_stmt, col);
}
double Statement::real(int col) const {
    return sqlite3_column_double(_stmt, col);
}

QString Statement::text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(_stmt, col)) : QString();
}

QVariant Statement::value(int col) const {
    switch (sqlite3_column_type(_stmt, col)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(_stmt, col));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(_stmt, col));
    case SQLITE_TEXT:
        return QVariant(text(col));
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(_stmt, col));
        return QVariant(QByteArray(p, sqlite3_column_bytes(_stmt, col)));
    }
    default:
        return {};
    }
}

} // namespace SilverstackAccess
