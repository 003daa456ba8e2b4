/*
 * Wraps one SQLite connection together with prepared statements and transactions that roll
 * themselves back. The constructor first makes the database file and its -wal and -shm files
 * owner-only, then opens the connection in full-mutex mode, sets a busy timeout and switches to
 * WAL. Statement keeps the raw connection pointer so its errors can quote the connection's
 * message, and it owns the prepared handle. Transaction issues BEGIN IMMEDIATE when built and
 * ROLLBACK when destroyed unless commit succeeded. Statements and transactions borrow the
 * connection, so they must not outlive their Database.
 */
#include "Database.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorral::server {
namespace {

// Creates the file owner-only when missing, and takes group and other access away from one
// an earlier version left readable. SQLite gives the -wal and -shm files the database's mode.
void restrictToOwner(const std::string &path, bool create)
{
    // O_NOFOLLOW makes the open fail if the last path component is a symlink, so a link cannot
    // redirect the chmod to another file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        // A missing -wal or -shm file is fine, because SQLite creates it later with the database's
        // mode.
        if (!create && errno == ENOENT)
            return;
        throw DatabaseError("cannot open database " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    // chmod runs only when some group or other bit is set, and it keeps the owner bits: 0644
    // becomes 0600.
    const bool ok = ::fstat(fd, &info) == 0 && ((info.st_mode & 077) == 0 || ::fchmod(fd, info.st_mode & 0700) == 0);
    // errno is saved before close, because close could overwrite it.
    const int error = errno;
    ::close(fd);
    if (!ok)
        throw DatabaseError("cannot make database " + path + " private: " + std::strerror(error));
}

} // namespace

Database::Database(const std::string &path)
{
    // The permissions are fixed before SQLite opens the file, so any -wal or -shm file it creates
    // copies an owner-only mode.
    restrictToOwner(path, true);
    restrictToOwner(path + "-wal", false);
    restrictToOwner(path + "-shm", false);
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    // The handle is adopted before rc is checked, because sqlite3_open_v2 can return a handle even
    // when it fails, and that handle still needs closing.
    m_db.reset(db);
    if (rc != SQLITE_OK)
        throw DatabaseError("cannot open database " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    // Waits up to 5000 ms for another connection's lock before a call fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    // WAL with NORMAL sync keeps the database consistent on a crash; a power cut may lose
    // only the last transactions, which the client sends again as the files change.
    execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
}

void Database::execute(const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied before sqlite3_free releases SQLite's buffer.
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError("SQL failed: " + message);
    }
}

Statement Database::prepare(const std::string &sql)
{
    return Statement(m_db.get(), sql);
}

int Database::userVersion()
{
    auto s = prepare("PRAGMA user_version");
    s.step();
    return static_cast<int>(s.integer(0));
}

void Database::setUserVersion(int version)
{
    // The value is an int turned into text, so it cannot inject SQL.
    execute("PRAGMA user_version = " + std::to_string(version));
}

std::int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db.get());
}

std::int64_t Database::changes() const
{
    return sqlite3_changes64(m_db.get());
}

Statement::Statement(sqlite3 *db, const std::string &sql) : m_db(db)
{
    sqlite3_stmt *stmt = nullptr;
    // Passing the length lets SQLite skip scanning for the terminator.
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        throw DatabaseError(std::string("cannot prepare statement: ") + sqlite3_errmsg(db));
    m_stmt.reset(stmt);
}

Statement &Statement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(m_stmt.get(), index, value);
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    sqlite3_bind_double(m_stmt.get(), index, value);
    return *this;
}

Statement &Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only needs to live until this call
    // returns.
    sqlite3_bind_text64(m_stmt.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement &Statement::bind(int index, const std::optional<std::string> &value)
{
    // An absent optional binds SQL NULL, and a present one binds as text, including when the
    // string is empty.
    return value ? bind(index, std::string_view(*value)) : bindNull(index);
}

Statement &Statement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt.get(), index);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any result other than ROW or DONE throws, with the error message taken from the connection.
    throw DatabaseError(std::string("SQL step failed: ") + sqlite3_errmsg(m_db));
}

void Statement::reset()
{
    sqlite3_reset(m_stmt.get());
    // reset alone keeps the old values; clearing them turns every parameter not bound again into
    // NULL.
    sqlite3_clear_bindings(m_stmt.get());
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt.get(), column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt.get(), column);
}

std::string Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt.get(), column));
    // The explicit byte count keeps embedded NUL bytes, and a NULL column reads as an empty
    // string.
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt.get(), column))) : std::string();
}

std::string_view Statement::view(int column) const
{
    // Reading it as a blob avoids any text conversion; the view points into SQLite's buffer.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt.get(), column));
    return data ? std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt.get(), column))) : std::string_view();
}

std::optional<std::string> Statement::optionalText(int column) const
{
    // Checked before reading, because text() returns an empty string for NULL and a real empty
    // string would look the same.
    if (sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return text(column);
}

Transaction::Transaction(Database &db) : m_db(db)
{
    // IMMEDIATE takes the write lock at the start, so a write later in the transaction cannot fail
    // on a lock upgrade.
    m_db.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (!m_done) {
        try {
            // A failed rollback is swallowed, because the destructor may be running while an
            // exception unwinds.
            m_db.execute("ROLLBACK");
        } catch (const DatabaseError &) {
        }
    }
}

void Transaction::commit()
{
    m_db.execute("COMMIT");
    // m_done is set only after COMMIT succeeds; if COMMIT throws, the destructor still tries
    // ROLLBACK.
    m_done = true;
}

} // namespace quorral::server
