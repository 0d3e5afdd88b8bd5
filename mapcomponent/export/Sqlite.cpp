/*
 * Wraps SQLite's C calls so that failures arrive as SqliteError and handles are released by
 * destructors. A statement is prepared once, then bound, stepped and reset as often as needed;
 * run() does the last two together. Error texts are read from the connection, which keeps only its
 * latest error, so they are fetched before any clean-up call.
 */
#include "Sqlite.h"

#include <sqlite3.h>

#include <cerrno>

#include "WholeFile.h"

namespace mapcomponent {

namespace {

// Doubling the quote character keeps it from ending the literal: it's in single quotes becomes
// 'it''s'.
std::string quoted(std::string_view text, char quote) {
    std::string result(1, quote);
    for (const char c : text) {
        result += c;
        if (c == quote)
            result += c;
    }
    result += quote;
    return result;
}

// SQLite's message, and for a failure of the disk the system's reason behind it: "database or
// disk is full" says less than "No space left on device".
std::string reasonOf(sqlite3* db) {
    std::string reason = sqlite3_errmsg(db);
    const int code = sqlite3_errcode(db);
    // Extended result codes are not switched on here, so sqlite3_errcode gives the primary code: a
    // failed write, 778 in extended form, arrives as 10, SQLITE_IOERR.
    if (code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_CANTOPEN) {
        int error = sqlite3_system_errno(db);
        // A write cut short leaves no error number; SQLite then says the disk is full.
        if (error == 0 && code == SQLITE_FULL)
            error = ENOSPC;
        if (error != 0)
            reason += " (" + mapcomponent::systemErrorText(error).toStdString() + ")";
    }
    return reason;
}

}  // namespace

std::string quoteSqlIdentifier(std::string_view name) {
    return quoted(name, '"');
}

std::string quoteSqlString(std::string_view text) {
    return quoted(text, '\'');
}

void sqliteExec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    // Runs several statements separated by semicolons and stops at the first that fails; the
    // earlier ones stay in effect unless the caller rolls back.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string reason = reasonOf(db);
        sqlite3_free(message);
        throw SqliteError(reason);
    }
}

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql) : m_db(db) {
    // Only the first statement in the text is compiled. On failure SQLite leaves the handle null,
    // so nothing leaks although the destructor won't run.
    if (sqlite3_prepare_v3(db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &m_statement, nullptr) != SQLITE_OK)
        fail();
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

void SqliteStatement::fail() const {
    throw SqliteError(reasonOf(m_db));
}

void SqliteStatement::bindNull(int index) {
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK)
        fail();
}

void SqliteStatement::bindInt(int index, int64_t value) {
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        fail();
}

void SqliteStatement::bindDouble(int index, double value) {
    if (sqlite3_bind_double(m_statement, index, value) != SQLITE_OK)
        fail();
}

void SqliteStatement::bindText(int index, std::string_view text) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so a binding reused after
    // reset() needs its text still alive. A view whose data() is null binds NULL, not an empty
    // text.
    if (sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_STATIC,
                            SQLITE_UTF8) != SQLITE_OK)
        fail();
}

void SqliteStatement::bindBlob(int index, const void* data, size_t size) {
    if (sqlite3_bind_blob64(m_statement, index, data, size, SQLITE_STATIC) != SQLITE_OK)
        fail();
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        // The statement's own error, not the one reset() would report.
        const std::string reason = reasonOf(m_db);
        sqlite3_reset(m_statement);
        throw SqliteError(reason);
    }
    return false;
}

void SqliteStatement::reset() {
    // The result is ignored because it only repeats the failure of the last step, which step() has
    // already thrown.
    sqlite3_reset(m_statement);
}

void SqliteStatement::clearBindings() {
    sqlite3_clear_bindings(m_statement);
}

void SqliteStatement::run() {
    // Without the reset, later binds would be refused as misuse. If step() throws, it has already
    // reset the statement.
    step();
    reset();
}

int64_t SqliteStatement::columnInt(int index) const {
    // Columns count from 0, unlike parameters, and an SQL null reads as 0.
    return sqlite3_column_int64(m_statement, index);
}

std::string SqliteStatement::columnText(int index) const {
    // The text is fetched before its length, as the fetch may convert the value to UTF-8 and
    // change the byte count. Null comes back as an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    return text ? std::string(text, size_t(sqlite3_column_bytes(m_statement, index)))
                : std::string();
}

SqliteDatabase::SqliteDatabase(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        // A failed open usually still yields a handle, and the destructor won't run after a
        // throwing constructor.
        sqlite3_close(m_db);
        throw SqliteError(reason);
    }
}

SqliteDatabase::~SqliteDatabase() {
    // With statements still open, close_v2 puts off the closing until the last is finalized, where
    // sqlite3_close would refuse.
    sqlite3_close_v2(m_db);
}

}  // namespace mapcomponent
