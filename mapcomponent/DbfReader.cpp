#include "DbfReader.h"

#include <cpl_string.h>

#include <QFile>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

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
        FieldLayout field{char(d[11]), offset, d[16]};
        // Character fields may be longer than 255: the decimal count byte carries the rest.
        if (field.dbfType == 'C')
            field.width += size_t(d[17]) << 8;
        offset += field.width;
        header.fields.push_back(field);
    }
    if (offset + 1 > header.recordLength)
        throw LoadError(
            QStringLiteral("%1 has fields wider than its records.").arg(path).toStdString());
    return header;
}

std::string_view trimmed(const char* begin, size_t width) {
    std::string_view view(begin, width);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\0'))
        view.remove_prefix(1);
    while (!view.empty() && (view.back() == ' ' || view.back() == '\0'))
        view.remove_suffix(1);
    return view;
}

// NaN for an empty, starred (overflowed) or unreadable number.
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
        appendValidUtf8(out, recoded ? std::string_view(recoded) : bytes);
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
        if (null && nulls.empty()) {
            nulls.reserve(expectedRows);
            nulls.resize(rows, 0);
        }
        if (!nulls.empty())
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
            if (type == TypeInteger)
                number = std::trunc(number);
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
        if (complete < want)
            break;  // a short file: the missing records read as nulls later
    }

    auto table = std::make_shared<AttributeTable>();
    table->rowCount = rows;
    table->columns.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
        table->columns.push_back(builders[i].finish(fields[i].name));
    return table;
}

}  // namespace mapcomponent
