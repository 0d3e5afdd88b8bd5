/*
 * Fetches the decimal columns of an Access table a second time through ODBC and puts them into a
 * table that GDAL has already loaded. A session connects, runs one query over the whole table, and
 * the result's columns are matched to the loaded ones by name. The rows are gathered as text
 * first; the row count and an integer key column, if there is one, are then compared with the
 * loaded table before a column is replaced. The conversion from text to number comes last.
 */
#include "AccessDecimals.h"

#include <cmath>

#include <sql.h>
#include <sqlext.h>

#include <QLocale>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "LoadError.h"

namespace mapcomponent {

namespace {

// The driver names an Access file is opened with: the usual one, then MDB Tools' own.
const char* const kAccessDrivers[] = {"Microsoft Access Driver (*.mdb)", "MDBTools"};

// Owns the three ODBC handles. The calls go in one order, connect, execute, statement, and each of
// the first two is made once per session, since it allocates into its member.
class OdbcSession {
public:
    // The ODBC version has to be declared before the environment is used for a connection or a
    // driver list. A null environment marks failure, which connect and accessOdbcDriverInstalled
    // test.
    OdbcSession() {
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env)))
            SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                          0);
        else
            m_env = SQL_NULL_HENV;
    }
    // Handles go from the inside out: ODBC refuses to free a connection that is still open, or an
    // environment that still has connections. This also runs when a load error unwinds the caller.
    ~OdbcSession() {
        if (m_stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        if (m_connected)
            SQLDisconnect(m_dbc);
        if (m_dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        if (m_env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    }
    // A copy would free the same handles twice.
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;

    SQLHENV env() const { return m_env; }

    // Tries the drivers in turn on one handle; on failure `reason` tells what the last one said.
    // The path enters the connection text as it is, so it must hold no ';', '{' or '}':
    // readDatabaseTableHere links such a path to a plain name first.
    bool connect(const QString& path, QString& reason) {
        if (m_env == SQL_NULL_HENV ||
            !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc))) {
            m_dbc = SQL_NULL_HDBC;
            reason = QStringLiteral("unixODBC cannot be started.");
            return false;
        }
        for (const char* driver : kAccessDrivers) {
            QByteArray text = QByteArrayLiteral("DRIVER={") + driver + QByteArrayLiteral("};DBQ=") +
                              path.toUtf8();
            if (SQL_SUCCEEDED(SQLDriverConnect(m_dbc, nullptr, sqlText(text), SQL_NTS, nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT))) {
                m_connected = true;
                return true;
            }
            // Fetched at once, because the next call on this handle clears its diagnostics.
            reason = diagnostic(SQL_HANDLE_DBC, m_dbc);
        }
        return false;
    }

    bool execute(const QByteArray& sql, QString& reason) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_stmt))) {
            m_stmt = SQL_NULL_HSTMT;
            // No statement exists yet, so the error is recorded on its parent, the connection.
            reason = diagnostic(SQL_HANDLE_DBC, m_dbc);
            return false;
        }
        // ODBC takes a writable pointer, which the const argument cannot give.
        QByteArray text = sql;
        if (!SQL_SUCCEEDED(SQLExecDirect(m_stmt, sqlText(text), SQL_NTS))) {
            reason = diagnostic(SQL_HANDLE_STMT, m_stmt);
            return false;
        }
        return true;
    }
    SQLHSTMT statement() const { return m_stmt; }

    // Takes the first record only. A message longer than the buffer comes back cut but still
    // terminated, and counts as success.
    static QString diagnostic(SQLSMALLINT kind, SQLHANDLE handle) {
        SQLCHAR state[6] = {};
        SQLCHAR text[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(
                SQLGetDiagRec(kind, handle, 1, state, &native, text, sizeof text, &length)))
            return QString::fromUtf8(reinterpret_cast<const char*>(text));
        return QStringLiteral("no reason given");
    }

private:
    static SQLCHAR* sqlText(QByteArray& bytes) { return reinterpret_cast<SQLCHAR*>(bytes.data()); }

    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    SQLHSTMT m_stmt = SQL_NULL_HSTMT;
    bool m_connected = false;
};

// The driver writes decimals with a point; a comma is taken as one too, in case a locale
// reached its output.
std::optional<double> decimalOf(QString text) {
    text = text.trimmed();
    bool ok = false;
    double v = QLocale::c().toDouble(text, &ok);
    // Retried only without a point in the text, so that replacing the comma cannot leave two
    // points.
    if (!ok && text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('.')))
        v = QLocale::c().toDouble(text.replace(QLatin1Char(','), QLatin1Char('.')), &ok);
    // "inf" and "nan" are missing, as in every other reader.
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// One column of the result read as text: its values (nullopt for null) row by row.
struct TextColumn {
    SQLUSMALLINT number = 0;  // 1-based, in the result
    int target = -1;          // the column of the table it fills or checks
    // Each successful readText adds exactly one entry, nulls included, so the index is the row.
    std::vector<std::optional<QString>> values;
};

// Reads from the row SQLFetch last moved to; false means the value failed or was cut, and nothing
// is added.
bool readText(SQLHSTMT stmt, TextColumn& column) {
    char buffer[256];
    SQLLEN indicator = 0;
    const SQLRETURN r =
        SQLGetData(stmt, column.number, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    // A decimal or an integer is far shorter than the buffer: a cut value is an error.
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO)
        return false;
    if (indicator == SQL_NULL_DATA) {
        column.values.emplace_back();
        return true;
    }
    // This result may also carry a harmless warning, so the length decides. It leaves out the
    // closing NUL: 255 bytes fit the 256-byte buffer, 256 do not.
    if (r == SQL_SUCCESS_WITH_INFO &&
        (indicator == SQL_NO_TOTAL || indicator >= SQLLEN(sizeof buffer)))
        return false;
    column.values.emplace_back(QString::fromUtf8(buffer));
    return true;
}

// Values of these types fit a double exactly, so the key can be compared with != below.
bool isInteger(SQLSMALLINT type) {
    return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT;
}

}  // namespace

// Asks the driver manager for its list, which needs an environment but no connection. An error
// ends the loop like the list's end does, and gives false.
bool accessOdbcDriverInstalled() {
    OdbcSession session;
    if (session.env() == SQL_NULL_HENV)
        return false;
    SQLCHAR name[256];
    SQLCHAR attributes[1024];
    SQLSMALLINT nameLength = 0, attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDrivers(session.env(), direction, name, sizeof name, &nameLength,
                                    attributes, sizeof attributes, &attributesLength))) {
        direction = SQL_FETCH_NEXT;
        const QString driver = QString::fromUtf8(reinterpret_cast<const char*>(name));
        for (const char* known : kAccessDrivers)
            if (driver == QLatin1StringView(known))
                return true;
    }
    return false;
}

void rereadDecimalColumns(const QString& path, const QString& tableName, AttributeTable& table) {
    // The code after each call counts on this not returning: a missing value is dereferenced right
    // after its check.
    const auto fail = [&](const QString& reason) {
        failLoad(QStringLiteral("The money and decimal fields of %1 cannot be read: %2")
                     .arg(tableName, reason));
    };
    OdbcSession session;
    QString reason;
    if (!session.connect(path, reason))
        fail(reason);
    // The same rows in the same order as GDAL's reading, which asks for the whole table too.
    QString quoted = tableName;
    // Inside a bracketed name a closing bracket is doubled: a]b is sent as [a]]b].
    quoted.replace(QLatin1Char(']'), QStringLiteral("]]"));
    if (!session.execute(QByteArrayLiteral("SELECT * FROM [") + quoted.toUtf8() + ']', reason))
        fail(reason);
    const SQLHSTMT stmt = session.statement();
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);

    std::vector<TextColumn> decimals;
    std::optional<TextColumn> key;  // an integer column both readings hold: rows must agree
    for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(count); ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeCol(stmt, c, name, sizeof name, &nameLength, &type, &size,
                                          &digits, &nullable)))
            continue;
        const int target = table.fieldIndex(QString::fromUtf8(reinterpret_cast<const char*>(name)));
        if (target < 0 || !table.columns[size_t(target)].holdsNumbers())
            continue;
        if (type == SQL_DECIMAL || type == SQL_NUMERIC)
            decimals.push_back(TextColumn{c, target, {}});
        else if (isInteger(type) && !key)
            key = TextColumn{c, target, {}};
    }
    // Without decimal columns no row is fetched or compared.
    if (decimals.empty())
        return;

    // SQLGetData wants the columns of a row in ascending order.
    std::vector<TextColumn*> order;
    // The pointers stay valid because `decimals` and `key` are not changed in size from here on.
    for (TextColumn& d : decimals)
        order.push_back(&d);
    if (key)
        order.push_back(&*key);
    // With decimals in columns 2 and 5 and the key in 1, the list 2, 5, 1 becomes 1, 2, 5.
    std::sort(order.begin(), order.end(),
              [](const TextColumn* a, const TextColumn* b) { return a->number < b->number; });
    size_t rows = 0;
    for (;;) {
        const SQLRETURN r = SQLFetch(stmt);
        if (r == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(r))
            fail(OdbcSession::diagnostic(SQL_HANDLE_STMT, stmt));
        for (TextColumn* column : order)
            if (!readText(stmt, *column))
                fail(QStringLiteral("row %1 cannot be read.").arg(rows + 1));
        ++rows;
    }
    // This must come before the key check, which indexes the loaded column by the rows counted
    // here.
    if (rows != table.rowCount)
        fail(QStringLiteral("ODBC gives %1 rows, GDAL %2.").arg(rows).arg(table.rowCount));
    if (key) {
        const Column& known = table.columns[size_t(key->target)];
        for (size_t r = 0; r < rows; ++r) {
            const std::optional<double> v =
                key->values[r] ? decimalOf(*key->values[r]) : std::nullopt;
            // The first test catches a null on one side only: a 7 against a null gives true ==
            // true and fails, while two nulls pass both tests.
            if (bool(v) == known.isNull(r) || (v && *v != known.number(r)))
                fail(QStringLiteral("the rows come in another order than GDAL's."));
        }
    }
    for (const TextColumn& d : decimals) {
        std::vector<double> numbers(rows, 0.0);
        std::vector<uint8_t> nulls;
        for (size_t r = 0; r < rows; ++r) {
            if (!d.values[r]) {
                // Sized at the first null and unchanged by later calls; a column without nulls
                // hands over an empty vector. The number under a null stays 0.
                nulls.resize(rows, 0);
                nulls[r] = 1;
                continue;
            }
            const std::optional<double> v = decimalOf(*d.values[r]);
            // Text that is no number stops the load instead of passing for a null.
            if (!v)
                fail(QStringLiteral("\"%1\" in row %2 is not a number.")
                         .arg(*d.values[r])
                         .arg(r + 1));
            numbers[r] = *v;
        }
        table.columns[size_t(d.target)].setNumbers(std::move(numbers), std::move(nulls));
    }
}

}  // namespace mapcomponent
