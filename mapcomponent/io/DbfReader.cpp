#include "DbfReader.h"

#include <cpl_string.h>
#include <iconv.h>
#include <ogrsf_frmts.h>

#include <QFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "LoadProgress.h"
#include "LoadThreads.h"

#include "LoadError.h"
#include "OgrSupport.h"

namespace mapcomponent {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kBlockMargin = 16;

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
// The common forms "-12" and "754.385" read at a fraction of a full conversion's cost: digits,
// at most 15 of them (below 2^53), with a point between digits. A whole number is that integer;
// otherwise the digits over a power of ten (at most 10^15) are two doubles held exactly, and
// one division rounds their quotient as the full conversion rounds the decimal.
// Reads such a number from p on; returns where it stopped (at `end` or at the first character
// that is not part of it), or nullptr when what is there is not such a number.
const char* scanPlainNumber(const char* p, const char* const end, double& value) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    int64_t digits = 0;
    int count = 0;
    int point = -1;  // digits before the point
    for (; p != end; ++p) {
        const auto digit = static_cast<unsigned char>(*p - '0');
        if (digit < 10) {
            if (++count > 15)
                return nullptr;  // before the digits could overflow
            digits = digits * 10 + digit;
        } else if (*p == '.' && point < 0 && count > 0) {
            point = count;
        } else {
            break;
        }
    }
    if (count == 0 || point == count)
        return nullptr;
    if (point < 0) {
        value = double(negative ? -digits : digits);  // "-0" is 0, as an integer reads
    } else {
        const double magnitude = double(digits) / kPowers[count - point];
        value = negative ? -magnitude : magnitude;
    }
    return p;
}

std::optional<double> plainNumber(std::string_view text) {
    const char* const end = text.data() + text.size();
    double value = 0;
    if (scanPlainNumber(text.data(), end, value) != end)
        return std::nullopt;
    return value;
}

double parseNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (const std::optional<double> plain = plainNumber(text))
        return *plain;
    // Whole numbers, most of a table, parse several times faster as integers.
    int64_t whole = 0;
    const auto [wholeEnd, wholeError] =
        std::from_chars(text.data(), text.data() + text.size(), whole);
    // Compared, not negated: the negation of the smallest 64-bit integer does not exist.
    constexpr int64_t kExact = int64_t(1) << 53;
    if (wholeError == std::errc() && wholeEnd == text.data() + text.size() && whole > -kExact &&
        whole < kExact)
        return double(whole);
    double value = kNaN;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "inf" and "nan" are no values a field can be filtered or drawn by: missing, as any other
    // text that is not a number.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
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
        if (m_passThrough || isAscii(bytes)) {
            appendValidUtf8(out, bytes);  // Latin-1 is what appendValidUtf8 falls back to
            return;
        }
        if (m_latin1) {
            // Declared Latin-1 is Latin-1, also where its bytes would pass for UTF-8.
            appendLatin1(out, bytes);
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

// A field's value as a number column holds it, NaN for null.
double numberOf(int type, std::string_view value);

// A number field read in one pass over its bytes when it holds the common form: blanks, an
// optional sign, a plain number, blanks, then the field's end or a NUL. Any other field is
// read as numberOf reads its trimmed value; both give the same for the common form.
#ifdef __SSE2__
// The common form when it fills the field to its end, in a field of at most 16 bytes: its last
// 16 bytes (those before the field must be readable) are classified and the digits summed at
// once, without a branch per character. False for anything else, which then takes the
// character-by-character path. Gives what scanPlainNumber gives.
bool rightAlignedNumber(const char* field, size_t width, double& value) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + width - 16));
    const unsigned inField = (0xFFFFu << (16 - width)) & 0xFFFFu;
    const auto lanesEqual = [&](char c) {
        return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))) & inField;
    };
    const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
    const unsigned digits = unsigned(_mm_movemask_epi8(isDigit)) & inField;
    const unsigned points = lanesEqual('.');
    // Blanks, then one run of characters up to the last byte: an optional minus in front, the
    // rest digits with at most one point between digits, 1 to 15 digits.
    const unsigned body = inField & ~lanesEqual(' ');
    if (!(body & 0x8000u))
        return false;
    const int first = __builtin_ctz(body);
    if (body != ((0xFFFFu << first) & 0xFFFFu))
        return false;
    const unsigned sign = lanesEqual('-') & (1u << first);
    const unsigned number = body & ~sign;
    // Every character of the run but the sign and the point is a digit (checked below).
    const int count = 16 - first - (sign ? 1 : 0) - (points ? 1 : 0);
    if (number != (digits | points) || (points & (points - 1)) != 0 || count == 0 || count > 15 ||
        (points & (number & (0u - number))) != 0 || (points & 0x8000u) != 0)
        return false;
    // The point taken out: every lane up to it takes the digit before it, so the digits stand
    // side by side up to lane 15, the units.
    const int point = points ? __builtin_ctz(points) : -1;
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Digits of the field only: the bytes before it belong to another field.
    __m128i d = _mm_and_si128(_mm_and_si128(values, isDigit),
                              _mm_cmpgt_epi8(lane, _mm_set1_epi8(char(15 - int(width)))));
    const __m128i upToPoint = _mm_cmpgt_epi8(_mm_set1_epi8(char(point + 1)), lane);
    d = _mm_or_si128(_mm_and_si128(upToPoint, _mm_slli_si128(d, 1)),
                     _mm_andnot_si128(upToPoint, d));
    // Pairs of digits, then fours, then eights, the higher lane always the less significant.
    const __m128i zero = _mm_setzero_si128();
    const __m128i tenAndOne = _mm_setr_epi16(10, 1, 10, 1, 10, 1, 10, 1);
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(d, zero), tenAndOne),
                                          _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), tenAndOne));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours),
                                          _mm_setr_epi16(10000, 1, 10000, 1, 0, 0, 0, 0));
    const auto both = uint64_t(_mm_cvtsi128_si64(eights));
    const int64_t whole = int64_t(both & 0xFFFFFFFFu) * 100000000 + int64_t(both >> 32);
    if (point < 0) {
        value = double(sign ? -whole : whole);  // "-0" is 0, as an integer reads
    } else {
        const double magnitude = double(whole) / kPowers[15 - point];
        value = sign ? -magnitude : magnitude;
    }
    return true;
}
#endif

double numberInField(int type, const char* field, size_t width) {
    if (type == TypeInteger || type == TypeDouble) {
#ifdef __SSE2__
        if (double value = 0; width <= 16 && rightAlignedNumber(field, width, value))
            return type == TypeInteger ? std::trunc(value) : value;
#endif
        const char* p = field;
        const char* const end = field + width;
        while (p != end && *p == ' ')
            ++p;
        if (p != end && *p == '+')
            ++p;
        double value = 0;
        if (const char* stop = scanPlainNumber(p, end, value)) {
            while (stop != end && *stop == ' ')
                ++stop;
            if (stop == end || *stop == '\0')
                return type == TypeInteger ? std::trunc(value) : value;
        }
    }
    return numberOf(type, trimmed(field, width));
}

double numberOf(int type, std::string_view value) {
    if (type == TypeDate)
        return parseDate(value);
    if (type == TypeBoolean)
        return parseLogical(value);
    if (type == TypeOther)
        return kNaN;
    if (type == TypeInteger) {
        // A whole number read as one: beyond the 64-bit range it is missing, where its double
        // could round onto the range's end.
        const std::string_view digits =
            !value.empty() && value.front() == '+' ? value.substr(1) : value;
        int64_t whole = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), whole);
        if (end == digits.data() + digits.size() && error == std::errc())
            return double(whole);
        if (end == digits.data() + digits.size() && error == std::errc::result_out_of_range)
            return kNaN;
    }
    const double number = parseNumber(value);
    // A whole-number field holds 64-bit integers; "9e99" there is not one of them, and
    // -9223372036854775808 is.
    constexpr double kInt64Bound = 9223372036854775808.0;
    if (type == TypeInteger)
        return number >= -kInt64Bound && number < kInt64Bound ? std::trunc(number) : kNaN;
    return number;
}

// The text of a column over a run of rows.
struct TextRun {
    std::string text;
    std::vector<uint32_t> offsets;  // the start of the run's first value, then every end
    std::vector<uint8_t> nulls;     // made at the first null only: most fields have none
    bool anyNull = false;           // `nulls` is still empty after a first null in row 0
    size_t expectedRows = 0;
    size_t rows = 0;

    // `rowsHeld` rows end up here: the first run's receives the later runs' text.
    void reserve(size_t rowsInRun, size_t rowsHeld, size_t width) {
        expectedRows = rowsInRun;
        offsets.reserve(rowsHeld + 1);
        offsets.push_back(0);
        // Room for every value at its field's width, the part left blank being address space
        // only: the text neither moves as it grows nor passes through smaller buffers first.
        text.reserve(rowsHeld * width);
        adviseHugePages(offsets.data(), offsets.capacity() * sizeof(uint32_t));
        adviseHugePages(text.data(), text.capacity());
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

    void add(std::string_view value, const TextDecoder& decoder) {
        decoder.append(text, value);
        if (text.size() > std::numeric_limits<uint32_t>::max())
            throw LoadError("The text of the table is too large (over 4 GB).");
        offsets.push_back(uint32_t(text.size()));
        // A blank text is a null, as OGR reads it: both readers must agree.
        note(value.empty());
    }

    // Appends a later run's text.
    void append(const TextRun& later) {
        const uint64_t base = text.size();
        if (base + later.text.size() > std::numeric_limits<uint32_t>::max())
            throw LoadError("The text of the table is too large (over 4 GB).");
        text += later.text;
        for (size_t i = 1; i < later.offsets.size(); ++i)
            offsets.push_back(uint32_t(base + later.offsets[i]));
        if (anyNull || later.anyNull) {
            if (!anyNull) {
                anyNull = true;
                nulls.resize(rows, 0);
            }
            if (later.anyNull)
                nulls.insert(nulls.end(), later.nulls.begin(), later.nulls.end());
            else
                nulls.resize(nulls.size() + later.rows, 0);
        }
        rows += later.rows;
    }
};

// A column as the runs fill it: numbers in place, each run writing its own rows; text run by
// run, joined at the end.
struct ColumnBuilder {
    int type = TypeText;
    FieldLayout layout;
    std::vector<double> numbers;
    std::vector<TextRun> textRuns;
    std::vector<uint8_t> nullInRun;  // a number column: some run met a null

    Column finish(const QString& name) {
        Column column(name, type);
        if (type == TypeText) {
            TextRun& all = textRuns.front();
            for (size_t k = 1; k < textRuns.size(); ++k) {
                all.append(textRuns[k]);
                textRuns[k] = TextRun();
            }
            column.setText(std::move(all.text), std::move(all.offsets), std::move(all.nulls));
            return column;
        }
        std::vector<uint8_t> nulls;
        if (std::find(nullInRun.begin(), nullInRun.end(), 1) != nullInRun.end()) {
            nulls.resize(numbers.size());
            for (size_t r = 0; r < numbers.size(); ++r)
                nulls[r] = std::isnan(numbers[r]) ? 1 : 0;
        }
        column.setNumbers(std::move(numbers), std::move(nulls));
        return column;
    }
};

}  // namespace

namespace {

// An encoding a .dbf can be written in: one the converter knows that reads the printable ASCII
// characters as themselves. UTF-16 and UCS-4 read the bytes in pairs and fours, and would turn
// every name and text of the file into other characters.
bool usableEncoding(const QByteArray& encoding) {
    const iconv_t converter = iconv_open("UTF-8", encoding.constData());
    if (converter == iconv_t(-1))
        return false;
    char ascii[95];
    for (int i = 0; i < 95; ++i)
        ascii[i] = char(0x20 + i);
    char out[4 * sizeof ascii];
    char* in = ascii;
    size_t inLeft = sizeof ascii;
    char* at = out;
    size_t outLeft = sizeof out;
    const bool converted = iconv(converter, &in, &inLeft, &at, &outLeft) != size_t(-1);
    iconv_close(converter);
    return converted && inLeft == 0 && size_t(at - out) == sizeof ascii &&
           std::memcmp(out, ascii, sizeof ascii) == 0;
}

QByteArray shapefileMetadata(OGRLayer& layer, const char* item) {
    const char* value = layer.GetMetadataItem(item, "SHAPEFILE");
    return QByteArray(value ? value : "");
}

// The encoding the file declares, as GDAL reads it: its .cpg first, then its language driver
// byte (or an encoding the opener forced); empty when it declares none.
QByteArray declaredEncoding(OGRLayer& layer) {
    const QByteArray cpg = shapefileMetadata(layer, "ENCODING_FROM_CPG");
    return cpg.isEmpty() ? shapefileMetadata(layer, "SOURCE_ENCODING") : cpg;
}

const char* const kLatin1Options[] = {"ENCODING=ISO-8859-1", nullptr};

}  // namespace

const char* const* latin1ReopenOptions(OGRLayer& layer) {
    const QByteArray declared = declaredEncoding(layer);
    if (declared.isEmpty() || usableEncoding(declared) ||
        shapefileMetadata(layer, "SOURCE_ENCODING") == "ISO-8859-1")
        return nullptr;
    return kLatin1Options;
}

DbfSchema dbfSchemaOf(OGRLayer& layer) {
    DbfSchema schema;
    OGRFeatureDefn* defn = layer.GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i) {
        const OGRFieldDefn& field = *defn->GetFieldDefn(i);
        schema.fields.push_back({QString::fromUtf8(field.GetNameRef()), fieldTypeOf(field)});
    }
    // Only a file that declares nothing has its text guessed; what a file declares is what its
    // text is read as, also when the bytes would pass for UTF-8.
    const QByteArray declared = declaredEncoding(layer);
    if (declared.isEmpty() || usableEncoding(declared)) {
        schema.encoding = declared;
        return schema;
    }
    // Old files mostly hold Latin-1, which every byte can be read as.
    schema.encoding = "ISO-8859-1";
    schema.warning = QStringLiteral(
                         "The code page file names the encoding \"%1\", which cannot be used; "
                         "its text is read as Latin-1.")
                         .arg(QString::fromUtf8(declared));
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
    file.close();

    // Records have one length, so the rows are shared out evenly; run k reads rows
    // [firstRow(k), firstRow(k + 1)).
    const size_t records = header.records;
    const size_t runs = loadRunCount(records);
    const auto firstRow = [&](size_t run) {
        return records / runs * run + std::min(run, records % runs);
    };
    std::vector<ColumnBuilder> builders(fields.size());
    std::vector<Reserved> numberStretches;
    for (size_t i = 0; i < fields.size(); ++i) {
        ColumnBuilder& b = builders[i];
        b.type = fields[i].type;
        b.layout = header.fields[i];
        if (b.type == TypeText) {
            b.textRuns.resize(runs);
            for (size_t k = 0; k < runs; ++k)
                b.textRuns[k].reserve(firstRow(k + 1) - firstRow(k),
                                      k == 0 ? records : firstRow(k + 1) - firstRow(k),
                                      b.layout.width);
        } else {
            b.numbers.reserve(records);
            b.nullInRun.resize(runs, 0);
            numberStretches.push_back({b.numbers.data(), records * sizeof(double)});
        }
    }
    faultInParallel(numberStretches, runs);
    for (ColumnBuilder& b : builders) {
        if (b.type != TypeText)
            b.numbers.resize(records);
    }

    const TextDecoder decoder(encoding);
    std::vector<std::vector<uint32_t>> deleted(runs);
    inParallel(runs, [&](size_t run) {
        QFile own(path);
        if (!own.open(QIODevice::ReadOnly) ||
            !own.seek(qint64(header.headerLength + firstRow(run) * header.recordLength)))
            damaged(path, QStringLiteral("it cannot be read to its end"));
        // Read in blocks so that the file's bytes never sit in memory all at once.
        const size_t perBlock = std::max<size_t>(1, (1u << 20) / header.recordLength);
        // 16 bytes before the records, so that a field's last 16 bytes can be read whole.
        std::vector<char> buffer(kBlockMargin + perBlock * header.recordLength);
        char* const block = buffer.data() + kBlockMargin;
        const size_t end = firstRow(run + 1);
        for (size_t row = firstRow(run); row < end;) {
            const size_t want = std::min<size_t>(perBlock, end - row);
            const qint64 got = own.read(block, qint64(want * header.recordLength));
            const size_t complete = got > 0 ? size_t(got) / header.recordLength : 0;
            for (size_t r = 0; r < complete; ++r) {
                if (block[r * header.recordLength] == '*')
                    deleted[run].push_back(uint32_t(row + r));
            }
            // Field by field over the block: one kind of parsing at a time runs faster.
            for (ColumnBuilder& b : builders) {
                const char* values = block + 1 + b.layout.offset;
                if (b.type == TypeText) {
                    TextRun& text = b.textRuns[run];
                    for (size_t r = 0; r < complete; ++r)
                        text.add(trimmed(values + r * header.recordLength, b.layout.width),
                                 decoder);
                    continue;
                }
                double* numbers = b.numbers.data() + row;
                bool anyNull = false;
                for (size_t r = 0; r < complete; ++r) {
                    numbers[r] =
                        numberInField(b.type, values + r * header.recordLength, b.layout.width);
                    anyNull = anyNull || std::isnan(numbers[r]);
                }
                b.nullInRun[run] = b.nullInRun[run] || anyNull;
            }
            row += complete;
            loadCheckpoint(uint64_t(std::max<qint64>(got, 0)));
            if (complete < want)
                damaged(path, QStringLiteral("it cannot be read to its end"));
        }
    });
    if (deletedRows) {
        for (const std::vector<uint32_t>& run : deleted)
            deletedRows->insert(deletedRows->end(), run.begin(), run.end());
    }

    auto table = std::make_shared<AttributeTable>();
    table->rowCount = records;
    table->columns.resize(fields.size());
    // Finishing a number column checks every value for the counts it may be kept as: a pass
    // over the column, shared among the cores a column at a time.
    const size_t finishers = std::min(loadRunCount(records), fields.size());
    inParallel(std::max<size_t>(finishers, 1), [&](size_t run) {
        for (size_t i = run; i < fields.size(); i += std::max<size_t>(finishers, 1))
            table->columns[i] = builders[i].finish(fields[i].name);
    });
    table->nameFieldsDistinctly();
    return table;
}

}  // namespace mapcomponent
