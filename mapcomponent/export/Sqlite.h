#pragma once
// The little of SQLite's C interface that writing GeoPackages directly needs.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace mapcomponent {

struct SqliteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Double quotes for an SQL identifier; "" for each quote inside it.
std::string quoteSqlIdentifier(std::string_view name);
// Single quotes for an SQL string literal.
std::string quoteSqlString(std::string_view text);

// Runs statements that return no rows. Throws SqliteError with SQLite's message.
void sqliteExec(sqlite3* db, const std::string& sql);

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const std::string& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters count from 1, as in SQLite. Texts and blobs must live until step().
    void bindNull(int index);
    void bindInt(int index, int64_t value);
    void bindDouble(int index, double value);
    void bindText(int index, std::string_view text);
    void bindBlob(int index, const void* data, size_t size);
    // True while a row is there to read; throws on failure.
    bool step();
    // Makes the statement ready to run again, its bindings kept until replaced.
    void reset();
    void clearBindings();
    // Runs it once more with the current bindings, expecting no rows.
    void run();

    int64_t columnInt(int index) const;
    std::string columnText(int index) const;

private:
    [[noreturn]] void fail() const;
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// An open database file, closed on destruction; for one thread at a time.
class SqliteDatabase {
public:
    explicit SqliteDatabase(const std::string& path);  // opens an existing file to write
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

}  // namespace mapcomponent
