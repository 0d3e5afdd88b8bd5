#include "AttributeTable.h"

#include <immintrin.h>

#include <QDate>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "HugePages.h"
#include "NumberFormat.h"

namespace mapcomponent {

const std::shared_ptr<Column::Values>& Column::emptyValues() {
    static const std::shared_ptr<Values> empty = std::make_shared<Values>();
    return empty;
}

// Values another copy holds too are copied before they change; the other copies keep theirs.
Column::Values& Column::values() {
    if (m_d.use_count() > 1)
        m_d = std::make_shared<Values>(*m_d);
    return *m_d;
}

std::string_view Column::textView(size_t row) const {
    if (!isText() || row + 1 >= m_d->textOffsets.size())
        return {};
    const uint32_t begin = m_d->textOffsets[row];
    return std::string_view(m_d->text).substr(begin, m_d->textOffsets[row + 1] - begin);
}

QString Column::text(size_t row) const {
    const std::string_view view = textView(row);
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

QVariant Column::value(size_t row) const {
    if (row >= size() || isNull(row))
        return {};
    switch (m_type) {
        case TypeText:
            return text(row);
        case TypeInteger:
            return QVariant(qlonglong(number(row)));
        case TypeDate:
            return dateFromDays(number(row));
        case TypeBoolean:
            return number(row) != 0;
        default:
            return number(row);
    }
}

QString Column::valueText(size_t row) const {
    if (row >= size() || isNull(row))
        return {};
    switch (m_type) {
        case TypeText:
            return text(row);
        case TypeDate:
            return dateFromDays(number(row)).toString(Qt::ISODate);
        case TypeBoolean:
            return number(row) != 0 ? QStringLiteral("True") : QStringLiteral("False");
        default:
            return numfmt::plain(number(row));
    }
}

void Column::reserve(size_t rows) {
    values();
    if (isText()) {
        m_d->textOffsets.reserve(rows + 1);
    } else {
        m_d->numbers.reserve(rows);
    }
}

void Column::markNull(size_t row) {
    values();
    if (m_d->nulls.size() <= row)
        m_d->nulls.resize(row + 1, 0);
    m_d->nulls[row] = 1;
}

void Column::appendNumber(double v, bool null) {
    values();
    if (isCounted())
        uncount();
    const size_t row = m_d->numbers.size();
    m_d->numbers.push_back(null ? std::numeric_limits<double>::quiet_NaN() : v);
    if (null) {
        markNull(row);
    } else if (!m_d->nulls.empty()) {
        m_d->nulls.push_back(0);
    }
}

void Column::appendText(std::string_view utf8, bool null) {
    values();
    if (m_d->textOffsets.empty())
        m_d->textOffsets.push_back(0);
    const size_t row = m_d->textOffsets.size() - 1;
    if (!null)
        m_d->text.append(utf8);
    m_d->textOffsets.push_back(uint32_t(m_d->text.size()));
    if (null) {
        markNull(row);
    } else if (!m_d->nulls.empty()) {
        m_d->nulls.push_back(0);
    }
}

void Column::appendNull() {
    if (isText()) {
        appendText({}, true);
    } else {
        appendNumber(0, true);
    }
}

void Column::setNumbers(std::vector<double> numbers, std::vector<uint8_t> nulls) {
    m_d = std::make_shared<Values>();
    m_d->numbers = std::move(numbers);
    m_d->nulls = std::move(nulls);
    countIfExact();
}

void Column::copyNumbers(size_t begin, size_t count, double* out) const {
    if (count == 0)
        return;  // an empty column's data() may be null, which memcpy must not be handed
    if (!isCounted()) {
        std::memcpy(out, m_d->numbers.data() + begin, count * sizeof(double));
        return;
    }
    const int32_t* counts = m_d->counts.data() + begin;
    for (size_t i = 0; i < count; ++i)
        out[i] = fromCount(counts[i]);
}

std::vector<double> Column::numbersCopy() const {
    if (isText())
        return {};
    std::vector<double> out(size());
    copyNumbers(0, out.size(), out.data());
    return out;
}

namespace {

// The units a count may be of: a value is kept as count / unit only when that division gives
// back exactly the double that was read.
constexpr double kUnits[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr int kUnitCount = int(std::size(kUnits));
// The two smallest int32_t values stand for a missing value and -0.
constexpr double kLargestCount = 2147483646.0;
constexpr uint64_t kNegativeZeroBits = uint64_t(1) << 63;

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The count of `unit`s that reads back as exactly `v`, or false. Called for every value of
// a loaded column, so it avoids the library's rounding calls: the nearest count is guessed by
// adding a half and truncating, and the guess only counts when it reads back bit for bit.
inline bool countOf(double v, double unit, int32_t& count) {
    if (v == 0 && std::signbit(v)) {
        count = Column::kNegativeZeroCount;
        return true;
    }
    const double scaled = unit == 1 ? v : v * unit;
    if (!(std::fabs(scaled) <= kLargestCount))
        return false;
    const int32_t c = int32_t(unit == 1 ? scaled : scaled + (scaled < 0 ? -0.5 : 0.5));
    if (!sameBits(unit == 1 ? double(c) : double(c) / unit, v))
        return false;
    count = c;
    return true;
}

// Whether every value of the block is a count of `unit` (NaN is not), the counts written and
// `largest` raised; false leaves the block to be judged value by value.
bool passesAtPlain(const double* v, size_t n, double unit, int32_t* counts, double& largest) {
    bool all = true;
    double most = largest;
    for (size_t i = 0; i < n; ++i) {
        const double x = v[i];
        const double scaled = x * unit;
        const bool fits = std::fabs(scaled) <= kLargestCount;  // false for NaN
        const int32_t c = fits ? int32_t(scaled + (scaled < 0 ? -0.5 : 0.5)) : 0;
        const double back = double(c) / unit;
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const bool negativeZero = bits == kNegativeZeroBits;
        all &= (fits & (back == x)) | negativeZero;
        most = std::max(most, std::fabs(double(c)));
        counts[i] = negativeZero ? Column::kNegativeZeroCount : c;
    }
    if (all)
        largest = most;
    return all;
}

// The same test four values at a time where the processor has AVX2: a loaded column is
// checked at the speed its memory is read.
[[gnu::target("avx2")]] bool passesAtAvx2(const double* v, size_t n, double unit, int32_t* counts,
                                          double& largest) {
    const __m256d u = _mm256_set1_pd(unit);
    const __m256d limit = _mm256_set1_pd(kLargestCount);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d most = _mm256_set1_pd(largest);
    __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(v + i);
        const __m256d scaled = _mm256_mul_pd(x, u);
        const __m256d fits = _mm256_cmp_pd(_mm256_andnot_pd(sign, scaled), limit, _CMP_LE_OQ);
        const __m256d rounded = _mm256_and_pd(
            _mm256_add_pd(scaled, _mm256_or_pd(half, _mm256_and_pd(sign, scaled))), fits);
        const __m128i c = _mm256_cvttpd_epi32(rounded);
        const __m256d whole = _mm256_cvtepi32_pd(c);
        const __m256d same = _mm256_cmp_pd(_mm256_div_pd(whole, u), x, _CMP_EQ_OQ);
        const __m256d negativeZero = _mm256_castsi256_pd(
            _mm256_cmpeq_epi64(_mm256_castpd_si256(x), _mm256_castpd_si256(sign)));
        all = _mm256_and_pd(all, _mm256_or_pd(negativeZero, _mm256_and_pd(fits, same)));
        most = _mm256_max_pd(most, _mm256_andnot_pd(sign, whole));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + i), c);
        if (const int zeros = _mm256_movemask_pd(negativeZero)) {
            for (int k = 0; k < 4; ++k)
                if (zeros >> k & 1)
                    counts[i + size_t(k)] = Column::kNegativeZeroCount;
        }
    }
    if (_mm256_movemask_pd(all) != 0xF)
        return false;
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, most);
    double largestSoFar = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    if (!passesAtPlain(v + i, n - i, unit, counts + i, largestSoFar))
        return false;
    largest = largestSoFar;
    return true;
}

bool passesAt(const double* v, size_t n, double unit, int32_t* counts, double& largest) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? passesAtAvx2(v, n, unit, counts, largest)
                : passesAtPlain(v, n, unit, counts, largest);
}

}  // namespace

void Column::countIfExact() {
    const size_t n = m_d->numbers.size();
    if (n == 0 || isText())
        return;
    // A value that is no count of any unit leaves the column as it is, however the others
    // fall: the first few values tell most columns that will not count (a computed ratio)
    // before the counts of a million rows are made room for.
    const size_t probe = std::min<size_t>(n, 64);
    for (size_t i = 0; i < probe; ++i) {
        const double v = m_d->numbers[i];
        int32_t count = 0;
        if (v != v) {
            if (!sameBits(v, std::numeric_limits<double>::quiet_NaN()))
                return;
            continue;
        }
        if (std::none_of(std::begin(kUnits), std::end(kUnits),
                         [&](double unit) { return countOf(v, unit, count); }))
            return;
    }
    values();
    std::vector<int32_t> counts;
    counts.reserve(n);
    adviseHugePages(counts.data(), n * sizeof(int32_t));
    counts.resize(n);
    int unitIndex = 0;
    double largest = 0;  // the largest count so far, in magnitude
    // Most blocks of a countable column pass at the unit found so far; they go through a loop
    // without branches, and only a block that does not goes value by value.
    constexpr size_t kBlock = 1024;
    for (size_t i = 0; i < n;) {
        const size_t end = std::min(n, i + kBlock);
        if (passesAt(m_d->numbers.data() + i, end - i, kUnits[unitIndex], counts.data() + i,
                     largest)) {
            i = end;
            continue;
        }
        for (; i < end; ++i) {
            if (!countOne(i, counts, unitIndex, largest))
                return;
        }
    }
    m_d->counts = std::move(counts);
    m_d->unit = kUnits[unitIndex];
    m_d->numbers = std::vector<double>();  // its memory, not only its size
}

bool Column::countOne(size_t i, std::vector<int32_t>& counts, int& unitIndex, double& largest) {
    const double missing = std::numeric_limits<double>::quiet_NaN();
    const double v = m_d->numbers[i];
    if (v != v) {
        // Only the NaN a missing value is read as comes back from kMissingCount.
        if (!sameBits(v, missing))
            return false;
        counts[i] = kMissingCount;
        return true;
    }
    int32_t c = 0;
    if (!countOf(v, kUnits[unitIndex], c)) {
        int finer = unitIndex + 1;
        while (finer < kUnitCount && !countOf(v, kUnits[finer], c))
            ++finer;
        // A finer unit keeps every earlier value exact: the same fraction with more
        // digits. It must still fit them all.
        const double factor = finer < kUnitCount ? kUnits[finer - unitIndex] : 0;
        if (finer == kUnitCount || largest * factor > kLargestCount)
            return false;
        for (size_t k = 0; k < i; ++k) {
            if (counts[k] > kNegativeZeroCount)
                counts[k] *= int32_t(factor);
        }
        largest *= factor;
        unitIndex = finer;
    }
    if (c != kNegativeZeroCount)
        largest = std::max(largest, std::fabs(double(c)));
    counts[i] = c;
    return true;
}

void Column::uncount() {
    values();
    std::vector<double> numbers = numbersCopy();
    m_d->counts = std::vector<int32_t>();
    m_d->unit = 0;
    m_d->numbers = std::move(numbers);
}

void Column::setText(std::string utf8, std::vector<uint32_t> offsets, std::vector<uint8_t> nulls) {
    m_d = std::make_shared<Values>();
    m_d->text = std::move(utf8);
    m_d->textOffsets = std::move(offsets);
    m_d->nulls = std::move(nulls);
}

Column Column::gathered(const std::vector<uint32_t>& rows) const {
    Column out(m_name, m_type);
    out.reserve(rows.size());
    const size_t n = size();
    for (uint32_t row : rows) {
        if (row >= n || isNull(row)) {
            out.appendNull();
        } else if (isText()) {
            out.appendText(textView(row));
        } else {
            out.appendNumber(number(row));
        }
    }
    if (!isText())
        out.countIfExact();
    return out;
}

void Column::keepRows(const std::vector<uint32_t>& rows) {
    values();
    // Every kept row moves down, never up, so one pass in order reads each value before
    // anything overwrites it.
    bool anyNull = false;
    for (size_t k = 0; k < rows.size(); ++k) {
        if (!m_d->nulls.empty()) {
            m_d->nulls[k] = m_d->nulls[rows[k]];
            anyNull = anyNull || m_d->nulls[k];
        }
        if (isCounted())
            m_d->counts[k] = m_d->counts[rows[k]];
        else if (!isText())
            m_d->numbers[k] = m_d->numbers[rows[k]];
    }
    if (isText() && !m_d->textOffsets.empty()) {
        size_t bytes = 0;
        for (size_t k = 0; k < rows.size(); ++k) {
            const uint32_t begin = m_d->textOffsets[rows[k]];
            // A null keeps no text, as appendNull() adds none.
            const bool null = !m_d->nulls.empty() && m_d->nulls[k];
            const uint32_t length = null ? 0 : m_d->textOffsets[rows[k] + 1] - begin;
            std::memmove(m_d->text.data() + bytes, m_d->text.data() + begin, length);
            bytes += length;
            m_d->textOffsets[k + 1] = uint32_t(bytes);
        }
        m_d->text.resize(bytes);
        m_d->textOffsets.resize(rows.size() + 1);
    }
    if (isCounted())
        m_d->counts.resize(rows.size());
    else if (!isText())
        m_d->numbers.resize(rows.size());
    // As gathered() makes it: no mask when no row is null.
    if (anyNull)
        m_d->nulls.resize(rows.size());
    else
        m_d->nulls.clear();
}

size_t Column::memoryBytes() const {
    return m_d->numbers.capacity() * sizeof(double) + m_d->counts.capacity() * sizeof(int32_t) +
           m_d->nulls.capacity() + m_d->text.capacity() +
           m_d->textOffsets.capacity() * sizeof(uint32_t);
}

int AttributeTable::fieldIndex(const QString& fieldName) const {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name() == fieldName)
            return int(i);
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name().compare(fieldName, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QString AttributeTable::unusedFieldName(const QString& name) const {
    for (int i = 1;; ++i) {
        const QString candidate = name + QLatin1Char('_') + QString::number(i);
        if (fieldIndex(candidate) < 0)
            return candidate;
    }
}

void AttributeTable::nameFieldsDistinctly() {
    for (size_t i = 0; i < columns.size(); ++i) {
        const QString name = columns[i].name();
        bool repeated = false;
        for (size_t j = 0; j < i && !repeated; ++j)
            repeated = columns[j].name() == name;
        if (repeated || name.trimmed().isEmpty())
            columns[i].setName(unusedFieldName(repeated ? name : QStringLiteral("FIELD")));
    }
}

size_t AttributeTable::memoryBytes() const {
    size_t total = 0;
    for (const Column& c : columns)
        total += c.memoryBytes();
    return total;
}

}  // namespace mapcomponent
