#include "DbfReader.h"

#include <cpl_string.h>
#include <iconv.h>
#include <ogrsf_frmts.h>

#include <QFile>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include "LoadProgress.h"

#include "DataConnection.h"
#include "OgrSupport.h"

namespace mapcomponent {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FieldLayout {
    char dbfType = 'C';
    size_t offset = 0;  // within a record, after the deletion flag
    size_t width = 0;
};

struct Header {
    uint32_t records = 0;
    size_t headerLength = 0;
    size_t recordLength = 0;
    std::vector<FieldLayout> fields;
};

uint32_t littleEndian32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t littleEndian16(const unsigned char* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

[[noreturn]] void damaged(const QString& path, const QString& why) {
    throw LoadError(QStringLiteral("%1 is damaged: %2.").arg(path, why).toStdString());
}

Header readHeader(QFile& file, const QString& path) {
    const QByteArray fixed = file.read(32);
    if (fixed.size() < 32)
        throw LoadError(
            QStringLiteral("%1 is too short to be a dBASE file.").arg(path).toStdString());
    const auto* p = reinterpret_cast<const unsigned char*>(fixed.constData());
    Header header;
    header.records = littleEndian32(p + 4);
    header.headerLength = littleEndian16(p + 8);
    header.recordLength = littleEndian16(p + 10);
    if (header.headerLength < 33 || header.recordLength < 1)
        throw LoadError(QStringLiteral("%1 has a damaged dBASE header.").arg(path).toStdString());
    const QByteArray descriptors = file.read(qint64(header.headerLength) - 32);
    size_t offset = 0;
    for (qsizetype at = 0; at + 32 <= descriptors.size() && descriptors[at] != '\r'; at += 32) {
        const auto* d = reinterpret_cast<const unsigned char*>(descriptors.constData() + at);
        // The width is one byte for every type. Some writers put a second width byte in a text
        // field's decimal count; GDAL ignores it, and so do we, so that both read one layout.
        const FieldLayout field{char(d[11]), offset, d[16]};
        offset += field.width;
        header.fields.push_back(field);
    }
    if (offset + 1 > header.recordLength)
        damaged(path, QStringLiteral("its fields are wider than its records"));
    // The record count is a claim of the header: the file's size decides what is there.
    const uint64_t size = uint64_t(file.size());
    const uint64_t room = size > header.headerLength ? size - header.headerLength : 0;
    if (uint64_t(header.records) * header.recordLength > room)
        damaged(path, QStringLiteral("its header promises %1 records, but the file holds only %2")
                          .arg(header.records)
                          .arg(room / header.recordLength));
    return header;
}

// A field's value: its bytes up to the first NUL (writers leave whatever was in their buffer
// after it), without leading and trailing blanks. GDAL reads a field the same way.
std::string_view trimmed(const char* begin, size_t width) {
    std::string_view view(begin, width);
    view = view.substr(0, view.find('\0'));
    while (!view.empty() && view.front() == ' ')
        view.remove_prefix(1);
    while (!view.empty() && view.back() == ' ')
        view.remove_suffix(1);
    return view;
}

// NaN (null) for an empty, starred (overflowed) or unreadable number: a field holding "abc"
// or "12x" has no number, and reading a prefix of it (0 or 12) would show a value that the
// file does not hold.
double parseNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Whole numbers, most of a table, parse several times faster as integers.
    int64_t whole = 0;
    const auto [wholeEnd, wholeError] =
        std::from_chars(text.data(), text.data() + text.size(), whole);
    if (wholeError == std::errc() && wholeEnd == text.data() + text.size() &&
        (whole < 0 ? -whole : whole) < (int64_t(1) << 53))
        return double(whole);
    double value = kNaN;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return kNaN;
    return value;
}

double parseDate(std::string_view text) {
    int parts[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && at < text.size() && (text[at] == '-' || text[at] == '/'))
            ++at;
        if (at + size_t(widths[i]) > text.size())
            return kNaN;
        const auto [end, error] =
            std::from_chars(text.data() + at, text.data() + at + widths[i], parts[i]);
        if (error != std::errc() || end != text.data() + at + widths[i])
            return kNaN;
        at += size_t(widths[i]);
    }
    if (at != text.size())
        return kNaN;
    return daysSinceEpoch(parts[0], parts[1], parts[2]);
}

double parseLogical(std::string_view text) {
    if (text.empty())
        return kNaN;
    switch (text.front()) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
            return 1;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
            return 0;
        default:
            return kNaN;
    }
}

// Decodes a dBASE text to UTF-8 through GDAL's recoder when the file names its encoding.
class TextDecoder {
public:
    explicit TextDecoder(const QByteArray& encoding) {
        const QByteArray upper = encoding.toUpper();
        m_passThrough = upper.isEmpty() || upper == "UTF-8" || upper == "UTF8";
        m_latin1 = upper == "ISO-8859-1" || upper == "LATIN1" || upper == "ISO8859-1";
        m_encoding = encoding;
    }
    void append(std::string& out, std::string_view bytes) const {
        if (m_passThrough || m_latin1 || isAscii(bytes)) {
            appendValidUtf8(out, bytes);  // Latin-1 is what appendValidUtf8 falls back to
            return;
        }
        const std::string raw(bytes);
        char* recoded = CPLRecode(raw.c_str(), m_encoding.constData(), CPL_ENC_UTF8);
        // The recoder drops bytes the encoding does not have; when nothing is left, a value
        // that is there would read as blank, so its bytes are read as Latin-1 instead.
        const bool lost = recoded == nullptr || (*recoded == '\0' && !raw.empty());
        appendValidUtf8(out, lost ? bytes : std::string_view(recoded));
        CPLFree(recoded);
    }

private:
    static bool isAscii(std::string_view bytes) {
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        }
        return true;
    }
    bool m_passThrough = true;
    bool m_latin1 = false;
    QByteArray m_encoding;
};

struct ColumnBuilder {
    int type = TypeText;
    FieldLayout layout;
    std::vector<double> numbers;
    std::vector<uint8_t> nulls;  // made at the first null only: most fields have none
    bool anyNull = false;        // `nulls` is still empty after a first null in row 0
    size_t expectedRows = 0;
    size_t rows = 0;
    std::string text;
    std::vector<uint32_t> offsets;

    void reserve(size_t rowsInFile) {
        expectedRows = rowsInFile;
        if (type == TypeText) {
            offsets.reserve(rowsInFile + 1);
            offsets.push_back(0);
        } else {
            numbers.reserve(rowsInFile);
            adviseHugePages(numbers.data(), numbers.capacity() * sizeof(double));
        }
    }

    void note(bool null) {
        if (null && !anyNull) {
            anyNull = true;
            nulls.reserve(expectedRows);
            nulls.resize(rows, 0);
        }
        if (anyNull)
            nulls.push_back(null ? 1 : 0);
        ++rows;
    }

    void add(const char* record, const TextDecoder& decoder) {
        const std::string_view value = trimmed(record + layout.offset, layout.width);
        if (type == TypeText) {
            decoder.append(text, value);
            if (text.size() > std::numeric_limits<uint32_t>::max())
                throw LoadError("The text of the table is too large (over 4 GB).");
            offsets.push_back(uint32_t(text.size()));
            // A blank text is a null, as OGR reads it: both readers must agree.
            note(value.empty());
            return;
        }
        double number = kNaN;
        if (type == TypeDate) {
            number = parseDate(value);
        } else if (type == TypeBoolean) {
            number = parseLogical(value);
        } else if (type != TypeOther) {
            number = parseNumber(value);
            // A whole-number field holds 64-bit integers; "9e99" there is not one of them.
            constexpr double kInt64Bound = 9223372036854775808.0;
            if (type == TypeInteger)
                number = std::abs(number) < kInt64Bound ? std::trunc(number) : kNaN;
        }
        numbers.push_back(number);
        note(std::isnan(number));
    }

    Column finish(const QString& name) {
        Column column(name, type);
        if (type == TypeText) {
            column.setText(std::move(text), std::move(offsets), std::move(nulls));
        } else {
            column.setNumbers(std::move(numbers), std::move(nulls));
        }
        return column;
    }
};

}  // namespace

namespace {

bool canDecode(const QByteArray& encoding) {
    const iconv_t converter = iconv_open("UTF-8", encoding.constData());
    if (converter == iconv_t(-1))
        return false;
    iconv_close(converter);
    return true;
}

}  // namespace

DbfSchema dbfSchemaOf(OGRLayer& layer) {
    DbfSchema schema;
    OGRFeatureDefn* defn = layer.GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i) {
        const OGRFieldDefn& field = *defn->GetFieldDefn(i);
        schema.fields.push_back({QString::fromUtf8(field.GetNameRef()), fieldTypeOf(field)});
    }
    const char* source = layer.GetMetadataItem("SOURCE_ENCODING", "SHAPEFILE");
    const char* cpg = layer.GetMetadataItem("ENCODING_FROM_CPG", "SHAPEFILE");
    schema.encoding = QByteArray(source ? source : "");
    const QByteArray named =
        schema.encoding.isEmpty() ? QByteArray(cpg ? cpg : "") : schema.encoding;
    if (!named.isEmpty() && (schema.encoding.isEmpty() || !canDecode(schema.encoding))) {
        // Old files mostly hold Latin-1, which is also what undecodable bytes are read as.
        schema.encoding.clear();
        schema.warning = QStringLiteral(
                             "The code page file names the encoding \"%1\", which cannot be used; "
                             "its text is read as Latin-1.")
                             .arg(QString::fromUtf8(named));
    }
    return schema;
}

std::vector<uint32_t> recordsWithout(const std::vector<uint32_t>& deleted, size_t records) {
    std::vector<uint32_t> kept;
    kept.reserve(records);
    size_t next = 0;
    for (uint32_t r = 0; r < records; ++r) {
        if (next < deleted.size() && deleted[next] == r) {
            ++next;
            continue;
        }
        kept.push_back(r);
    }
    return kept;
}

std::shared_ptr<AttributeTable> readDbf(const QString& path, const std::vector<DbfField>& fields,
                                        const QByteArray& encoding,
                                        std::vector<uint32_t>* deletedRows) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw LoadError(
            QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()).toStdString());
    const Header header = readHeader(file, path);
    if (header.fields.size() != fields.size())
        throw LoadError(QStringLiteral("%1 has %2 fields, but %3 were expected.")
                            .arg(path)
                            .arg(header.fields.size())
                            .arg(fields.size())
                            .toStdString());
    file.seek(qint64(header.headerLength));

    std::vector<ColumnBuilder> builders(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        builders[i].type = fields[i].type;
        builders[i].layout = header.fields[i];
        builders[i].reserve(header.records);
    }
    const TextDecoder decoder(encoding);
    // Read in blocks so that the file's bytes never sit in memory all at once.
    const size_t perBlock = std::max<size_t>(1, (1u << 20) / header.recordLength);
    std::vector<char> block(perBlock * header.recordLength);
    size_t rows = 0;
    while (rows < header.records) {
        const size_t want = std::min<size_t>(perBlock, header.records - rows);
        const qint64 got = file.read(block.data(), qint64(want * header.recordLength));
        const size_t complete = got > 0 ? size_t(got) / header.recordLength : 0;
        for (size_t r = 0; r < complete; ++r) {
            if (block[r * header.recordLength] == '*' && deletedRows)
                deletedRows->push_back(uint32_t(rows + r));
        }
        // Field by field over the block: one kind of parsing at a time runs faster.
        for (ColumnBuilder& b : builders) {
            for (size_t r = 0; r < complete; ++r)
                b.add(block.data() + r * header.recordLength + 1, decoder);
        }
        rows += complete;
        loadCheckpoint(uint64_t(std::max<qint64>(got, 0)));
        if (complete < want)
            damaged(path, QStringLiteral("it cannot be read to its end"));
    }

    auto table = std::make_shared<AttributeTable>();
    table->rowCount = rows;
    table->columns.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
        table->columns.push_back(builders[i].finish(fields[i].name));
    table->nameFieldsDistinctly();
    return table;
}

}  // namespace mapcomponent
