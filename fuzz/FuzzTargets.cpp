/*
 * Runs the fuzzer's raw bytes through the file readers or the expression engine and checks rules
 * on whatever comes out. The file targets write the input into one scratch folder and load it from
 * there, while the expression target works in memory on a fixed table. Rejecting an input with a
 * load or expression error is a normal outcome; a broken rule aborts the process. The folder
 * outlives each input, so a target has to overwrite or clear what the previous one left before it
 * loads anything.
 */
#include "FuzzTargets.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "DataConnection.h"
#include "Expression.h"
#include "MapLayer.h"
#include "ShpReader.h"

using namespace mapcomponent;

namespace veltanfuzz {

namespace {

// A folder for the files of one input, in memory where the system offers it.
const QString& scratchFolder() {
    // Both statics are set up on the first call, and the directory object has to be static too:
    // its destructor removes the folder, which would otherwise be gone before the path is used.
    static const QString folder = [] {
        const QString shm = QStringLiteral("/dev/shm");
        static QTemporaryDir dir(QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()
                                     ? shm + QStringLiteral("/veltan-fuzz-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/veltan-fuzz-XXXXXX"));
        return dir.path();
    }();
    return folder;
}

// Truncation matters because names repeat from input to input: a short file must not keep the tail
// of a longer one. Size 0 still creates an empty file.
void writeFile(const QString& path, const uint8_t* data, size_t size) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char*>(data), qint64(size));
}

// Without this, a file of an earlier input, such as its .dbf, would be loaded with the next one
// and a finding could not be reproduced from its input alone.
void clearFolder() {
    QDir dir(scratchFolder());
    for (const QString& entry : dir.entryList(QDir::Files))
        dir.remove(entry);
}

[[noreturn]] void broken(const char* what) {
    // A broken rule is a finding: stop so that the fuzzer keeps the input.
    std::fprintf(stderr, "rule broken: %s\n", what);
    std::abort();
}

// Uses a loaded geography as the program would: all records, statistics of every numeric
// field, a search over its extent, and a filter on its first numeric field.
void exercise(const GeoDatasetPtr& dataset) {
    if (dataset->attributes->rowCount != dataset->featureCount())
        broken("attribute rows and features differ");
    const Rectangle& e = dataset->geometry.extent;
    if (!e.isEmpty() && !(std::isfinite(e.left) && std::isfinite(e.right) &&
                          std::isfinite(e.bottom) && std::isfinite(e.top)))
        broken("a non-finite extent");
    MapLayer layer(dataset);
    const Recordset all = layer.Records();
    for (const Column& column : dataset->attributes->columns) {
        // The text is thrown away; the call is there to run the formatting on every cell, nulls
        // included.
        for (size_t r = 0; r < column.size(); ++r) {
            (void)column.valueText(r);
            if (!column.isText() && !column.isNull(r) && !std::isfinite(column.number(r)))
                broken("a non-finite number read from a file");
        }
        if (!isNumericType(column.type()))
            continue;
        const Statistics s = all.CalculateStatistics(column.name());
        // With no values counted there is no minimum or maximum to compare.
        if (s.count > 0 && s.Min > s.Max)
            broken("statistics with a minimum above the maximum");
        try {
            // The name comes from the file and may hold blanks or equal a keyword, so it is
            // quoted; after that, a parse error can only be a finding.
            layer.setFilterExpression(quotedFieldName(column.name()) + QStringLiteral(" >= 0"));
        } catch (const ExpressionError&) {
            broken("a quoted field name does not parse");
        }
    }
    (void)layer.SearchShape(e, 6, QString());
}

}  // namespace

// The parts point into the input and are valid only as long as it is. A part that was never
// reached keeps a null pointer, while one of length 0 has a pointer, and geography tells them
// apart by that. For example, 02 00 00 00 41 42 09 00 00 00 43 gives a part of 2 bytes, then one
// that claims 9 and gets the 1 byte left.
Parts splitParts(const uint8_t* data, size_t size, int count) {
    Parts parts;
    for (int i = 0; i < count && i < 4; ++i) {
        if (size < 4)
            break;
        uint32_t length = uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) |
                          (uint32_t(data[3]) << 24);
        data += 4;
        size -= 4;
        // The length is a claim of the input; cutting it to what remains keeps the pointer inside
        // the buffer and the subtraction from wrapping.
        length = uint32_t(std::min<size_t>(length, size));
        parts.data[i] = data;
        parts.size[i] = length;
        data += length;
        size -= length;
    }
    return parts;
}

// The .shx comes first here, unlike in geography. Both files are rewritten for every input, empty
// if their part is missing, so the folder needs no clearing.
int shpReader(const uint8_t* data, size_t size) {
    const Parts parts = splitParts(data, size, 2);
    const QString base = scratchFolder() + QStringLiteral("/f");
    writeFile(base + QStringLiteral(".shx"), parts.data[0], parts.size[0]);
    writeFile(base + QStringLiteral(".shp"), parts.data[1], parts.size[1]);
    try {
        const std::optional<Geometry> g =
            readShp(base + QStringLiteral(".shp"), base + QStringLiteral(".shx"), "f.shp");
        // The start arrays carry a closing entry: 2 features need 3 entries, and 10 numbers in xy
        // are 5 points, so partStart must end in 5.
        if (g && (g->featurePartStart.size() != g->featureCount() + 1 ||
                  g->partStart.back() != g->xy.size() / 2))
            broken("inconsistent geometry arrays");
    } catch (const LoadError&) {
    }
    return 0;
}

int dbfReader(const uint8_t* data, size_t size) {
    clearFolder();
    writeFile(scratchFolder() + QStringLiteral("/t.dbf"), data, size);
    Table table;
    table.Database = QStringLiteral("dBASE IV;DATABASE=") + scratchFolder();
    table.Name = QStringLiteral("t");
    try {
        const auto records = table.Records();
        for (const Column& column : records->columns) {
            if (column.size() != records->rowCount)
                broken("a column of another length than the table");
            for (size_t r = 0; r < column.size(); ++r) {
                const QString text = column.valueText(r);
                if (column.isNull(r) != text.isEmpty() && column.isText())
                    broken("null and blank text disagree");
                // Nulls must be skipped: a null number may be held as NaN, which differs from
                // itself and would pass for a fraction. An infinity equals its own truncation and
                // is left to the next check.
                if (column.type() == TypeInteger && !column.isNull(r) &&
                    std::trunc(column.number(r)) != column.number(r))
                    broken("a whole-number field holds a fraction");
                if (!column.isText() && !column.isNull(r) && !std::isfinite(column.number(r)))
                    broken("a non-finite number read from a file");
            }
        }
    } catch (const LoadError&) {
    }
    return 0;
}

int geography(const uint8_t* data, size_t size) {
    clearFolder();
    const Parts parts = splitParts(data, size, 4);
    const char* const extensions[] = {"shp", "shx", "dbf", "cpg"};
    // The .shp and .shx are written even when missing, as empty files; only the .dbf and .cpg can
    // be absent.
    for (int i = 0; i < 4; ++i) {
        // A missing part leaves its file out: a geography without a .dbf is an input too.
        if (parts.data[i] || i < 2)
            writeFile(scratchFolder() + QStringLiteral("/g.") + QLatin1String(extensions[i]),
                      parts.data[i], parts.size[i]);
    }
    DataConnection connection;
    connection.Database = scratchFolder();
    if (!connection.Connect())
        broken("the scratch folder cannot be connected");
    if (const GeoDatasetPtr dataset = connection.FindGeoDataset(QStringLiteral("g")))
        exercise(dataset);
    else if (connection.lastError().isEmpty())
        broken("a failed load without a reason");
    return 0;
}

namespace {

std::shared_ptr<const AttributeTable> expressionTable() {
    static const auto table = [] {
        auto t = std::make_shared<AttributeTable>();
        // The row count 8 is repeated in maskOf and in the final loop of expression; they must
        // change together.
        t->rowCount = 8;
        t->columns.emplace_back(QStringLiteral("POP"), TypeInteger);
        t->columns.emplace_back(QStringLiteral("RATE"), TypeDouble);
        t->columns.emplace_back(QStringLiteral("NAME"), TypeText);
        t->columns.emplace_back(QStringLiteral("MY FIELD"), TypeDouble);
        t->columns.emplace_back(QStringLiteral("AND"), TypeDouble);
        const double pops[] = {0, 1, -5, 1e9, 42, 7, 3, 2};
        const double rates[] = {0.5, -0.25, 1e308, -1e308, 3, 0, 2.5, 1};
        const char* names[] = {"a", "b", "", "O'Neil", "Ä", "b", "abc", "a%"};
        for (size_t r = 0; r < 8; ++r) {
            t->columns[0].appendNumber(pops[r], r == 5);
            t->columns[1].appendNumber(rates[r], r == 0);
            t->columns[2].appendText(names[r], names[r][0] == '\0');
            t->columns[3].appendNumber(double(r) - 3, r == 7);
            t->columns[4].appendNumber(double(r % 3));
        }
        return std::shared_ptr<const AttributeTable>(t);
    }();
    return table;
}

// Gives no mask when the text is rejected. An expression without a condition counts as passing all
// rows.
std::optional<RowMask> maskOf(ExpressionEngine& engine, const QString& text, bool* ordered) {
    try {
        const EvaluatedExpression e = engine.evaluate(text);
        if (ordered)
            *ordered = e.order.column >= 0;
        return e.mask ? *e.mask : RowMask(8, 1);
    } catch (const ExpressionError& error) {
        if (!QString::fromUtf8(error.what()).contains(QStringLiteral("position"))) {
            std::fprintf(stderr, "%s\n", error.what());
            broken("an expression error without a position");
        }
        return std::nullopt;
    }
}

}  // namespace

// Two expressions A and B, one per line. Whatever they are, evaluating them must not crash,
// and where both are conditions: A AND B passes exactly the rows both pass, A OR B those
// either passes, and no row passes both A and NOT A.
int expression(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = bytes.indexOf('\n');
    // Only the first newline separates; later ones stay in B.
    const QString a = QString::fromUtf8(newline < 0 ? bytes : bytes.left(newline));
    const QString b =
        newline < 0 ? QStringLiteral("POP > 2") : QString::fromUtf8(bytes.mid(newline + 1));
    ExpressionEngine engine(expressionTable());
    bool orderedA = false, orderedB = false;
    const auto ma = maskOf(engine, a, &orderedA);
    const auto mb = maskOf(engine, b, &orderedB);
    // A blank text or one that sets an order is no plain condition and cannot be combined in
    // brackets.
    if (!ma || !mb || orderedA || orderedB || a.trimmed().isEmpty() || b.trimmed().isEmpty())
        return 0;
    // A fresh engine for the combinations, so that its memo cannot hide a wrong one.
    ExpressionEngine fresh(expressionTable());
    // The brackets keep each operand whole: with A as "POP > 2 OR RATE > 0", a bare AND would bind
    // to RATE > 0 alone.
    const QString pa = QStringLiteral("(") + a + QStringLiteral(")");
    const QString pb = QStringLiteral("(") + b + QStringLiteral(")");
    const auto both = maskOf(fresh, pa + QStringLiteral(" AND ") + pb, nullptr);
    const auto either = maskOf(fresh, pa + QStringLiteral(" OR ") + pb, nullptr);
    const auto notA = maskOf(fresh, QStringLiteral("NOT ") + pa, nullptr);
    if (!both || !either || !notA)
        return 0;  // one bracket more than the depth allows
    for (size_t r = 0; r < 8; ++r) {
        // Comparing the bytes directly relies on masks holding just 0 and 1.
        if ((*both)[r] != ((*ma)[r] & (*mb)[r]))
            broken("A AND B is not mask(A) & mask(B)");
        if ((*either)[r] != ((*ma)[r] | (*mb)[r]))
            broken("A OR B is not mask(A) | mask(B)");
        // Passing neither is accepted, since a comparison with a null, such as POP in row 5, need
        // not hold either way.
        if ((*ma)[r] && (*notA)[r])
            broken("a row passes both A and NOT A");
    }
    return 0;
}

}  // namespace veltanfuzz
