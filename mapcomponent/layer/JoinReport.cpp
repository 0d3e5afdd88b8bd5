#include "JoinReport.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "JoinKeys.h"
#include "NumberFormat.h"

namespace mapcomponent {

namespace {

// A plain number: an optional sign, digits with at most one decimal point, at least one digit.
// No exponent: a code such as "1E5" stays a code.
bool isPlainNumber(const QString& text) {
    int digits = 0, points = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isDigit() && c.unicode() < 128)
            ++digits;
        else if (c == QLatin1Char('.'))
            ++points;
        else if (i > 0 || (c != QLatin1Char('+') && c != QLatin1Char('-')))
            return false;
    }
    return digits > 0 && points <= 1;
}

// numfmt::plainC, without its detour through a QString for the whole numbers codes mostly are
// (up to 15 digits "%.15g" writes them digit for digit).
std::string plainNumber(double value) {
    if (value == 0)
        return "0";
    if (std::abs(value) < 1e15 && value == std::trunc(value)) {
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, int64_t(value)).ptr;
        return std::string(text, end);
    }
    return numfmt::plainC(value).toStdString();
}

bool isAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// normalisedKey of UTF-8 text. Most keys are short ASCII codes: those are written alike here
// byte by byte, exactly as the QString rules do; anything else takes those rules.
std::string alikeText(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return normalisedKey(QString::fromUtf8(text.data(), qsizetype(text.size())))
                .toStdString();
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    bool digitsOnly = !text.empty(), numberLike = true;
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        digitsOnly = digitsOnly && digit;
        numberLike = numberLike && (digit || c == '.' || c == '+' || c == '-');
    }
    if (digitsOnly) {
        std::string_view digits = text;
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove_prefix(1);
        if (digits.size() <= 15)
            return std::string(digits);
    }
    // What may be a number with a sign or a point, or one too long for a double to hold every
    // digit of, is read as the rules read it.
    if (numberLike && !text.empty())
        return normalisedKey(QString::fromLatin1(text.data(), qsizetype(text.size())))
            .toStdString();
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return folded;
}

std::string alikeKey(const Column& column, size_t row) {
    if (!column.isText())
        return plainNumber(column.number(row));
    return alikeText(column.textView(row));
}

// A column's keys as the relate compares them (JoinKeys::key), seen where the column holds
// them: text is not copied, a number is read into a buffer of this reader's own.
class KeyReader {
public:
    KeyReader(const JoinKeys& keys, const Column& column)
        : m_column(column), m_byNumber(keys.byNumber()) {}

    // Valid until the next call.
    std::string_view operator()(size_t row) {
        if (m_column.isText())
            return m_column.textView(row);
        double v = m_column.number(row);
        if (m_byNumber) {
            if (v == 0)
                v = 0;  // one key for 0 and -0
            std::memcpy(m_bytes, &v, sizeof v);
            return std::string_view(m_bytes, sizeof v);
        }
        m_text = plainNumber(v);
        return m_text;
    }

private:
    const Column& m_column;
    bool m_byNumber;
    char m_bytes[sizeof(double)];
    std::string m_text;
};

// The table's keys as the relate sees them, each once in the order of its first row, and
// which of them some feature finds. An open hash table of entry numbers over the keys' views.
struct TableKeys {
    struct Entry {
        std::string_view key;
        size_t hash = 0;
        uint32_t firstRow = 0;
        uint32_t rows = 0;
        bool used = false;
    };
    static constexpr uint32_t kNone = UINT32_MAX;

    std::vector<Entry> entries;
    std::vector<uint32_t> rowEntry;  // the entry of each row; kNone for a row without a key
    size_t nullRows = 0;

    TableKeys(const JoinKeys& keys, const Column& tableKey) {
        const size_t rows = tableKey.size();
        size_t capacity = 16;
        while (capacity < rows * 2)
            capacity *= 2;
        m_slots.assign(capacity, kNone);
        m_mask = capacity - 1;
        entries.reserve(rows);
        rowEntry.assign(rows, kNone);
        KeyReader read(keys, tableKey);
        for (size_t r = 0; r < rows; ++r) {
            if (tableKey.isNull(r)) {
                ++nullRows;
                continue;
            }
            std::string_view key = read(r);
            const size_t hash = std::hash<std::string_view>()(key);
            uint32_t& slot = slotOf(key, hash);
            if (slot == kNone) {
                // Text keys stay where the column holds them; others are kept here.
                if (!tableKey.isText())
                    key = m_owned.emplace_back(key);
                slot = uint32_t(entries.size());
                entries.push_back({key, hash, uint32_t(r), 0, false});
            }
            ++entries[slot].rows;
            rowEntry[r] = slot;
        }
    }

    // The entry of a key; kNone when the table does not hold it.
    uint32_t find(std::string_view key) { return slotOf(key, std::hash<std::string_view>()(key)); }

private:
    uint32_t& slotOf(std::string_view key, size_t hash) {
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            uint32_t& slot = m_slots[i];
            if (slot == kNone || (entries[slot].hash == hash && entries[slot].key == key))
                return slot;
        }
    }

    std::vector<uint32_t> m_slots;
    size_t m_mask = 0;
    std::deque<std::string> m_owned;  // elements that never move, so views into them hold
};

// For every table entry no feature finds as written, the feature key it finds when both are
// written alike, as long as that is one key only and not one the table already holds. Only
// the keys that found nothing are written alike: a million keys that mostly match cost little
// more than the exact comparison.
std::unordered_map<uint32_t, std::string> alikeRescues(const JoinKeys& keys, const Column& layerKey,
                                                       const std::vector<uint32_t>& unmatched,
                                                       const Column& tableKey, TableKeys& table) {
    std::unordered_map<uint32_t, std::string> rescues;
    if (keys.byNumber() || unmatched.empty())
        return rescues;  // numbers compare by value already
    struct Wanted {
        uint32_t entry = 0;
        int wanting = 0;  // a feature key two table keys want is left to neither
    };
    std::unordered_map<std::string, Wanted> tableAlike;
    for (size_t e = 0; e < table.entries.size(); ++e) {
        const TableKeys::Entry& entry = table.entries[e];
        if (entry.used)
            continue;
        Wanted& wanted = tableAlike[alikeKey(tableKey, entry.firstRow)];
        wanted.entry = uint32_t(e);
        ++wanted.wanting;
    }
    if (tableAlike.empty())
        return rescues;
    struct Alike {
        std::string exact;
        bool ambiguous = false;
    };
    std::unordered_map<std::string, Alike> layerAlike;
    KeyReader read(keys, layerKey);
    for (uint32_t r : unmatched) {
        std::string alike = alikeKey(layerKey, r);
        if (tableAlike.count(alike) == 0)
            continue;
        const std::string_view exact = read(r);
        auto [it, added] = layerAlike.try_emplace(std::move(alike), Alike{std::string(exact)});
        if (!added && it->second.exact != exact)
            it->second.ambiguous = true;
    }
    for (auto& [alike, feature] : layerAlike) {
        const Wanted& wanted = tableAlike.at(alike);
        if (!feature.ambiguous && wanted.wanting == 1 &&
            table.find(feature.exact) == TableKeys::kNone)
            rescues.emplace(wanted.entry, std::move(feature.exact));
    }
    return rescues;
}

// Marks the table keys some feature finds; returns the features that find none.
std::vector<uint32_t> markUsed(const JoinKeys& keys, const Column& layerKey, TableKeys& table) {
    std::vector<uint32_t> unmatched;
    KeyReader read(keys, layerKey);
    for (size_t r = 0; r < layerKey.size(); ++r) {
        if (layerKey.isNull(r))
            continue;
        const uint32_t entry = table.find(read(r));
        if (entry != TableKeys::kNone)
            table.entries[entry].used = true;
        else
            unmatched.push_back(uint32_t(r));
    }
    return unmatched;
}

}  // namespace

QString normalisedKey(const QString& key) {
    const QString text = key.trimmed();
    if (isPlainNumber(text)) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (ok)
            return numfmt::plainC(value == 0 ? 0.0 : value);
    }
    return text.toCaseFolded();
}

JoinReport reportJoin(const Column& layerKey, const Column& tableKey) {
    JoinReport report;
    const JoinKeys keys(layerKey, tableKey);
    TableKeys table(keys, tableKey);
    report.features = layerKey.size();
    report.tableRows = tableKey.size();

    std::unordered_set<std::string> listed;
    std::vector<uint32_t> unmatchedRows;
    KeyReader read(keys, layerKey);
    for (size_t r = 0; r < layerKey.size(); ++r) {
        if (layerKey.isNull(r)) {
            ++report.withoutKey;
            continue;
        }
        const std::string_view key = read(r);
        const uint32_t entry = table.find(key);
        if (entry != TableKeys::kNone) {
            ++report.matched;
            table.entries[entry].used = true;
            continue;
        }
        ++report.unmatched;
        unmatchedRows.push_back(uint32_t(r));
        if (report.unmatchedKeys.size() < JoinReport::kListed &&
            listed.insert(std::string(key)).second)
            report.unmatchedKeys << layerKey.valueText(r);
    }

    // The entries are in the order of their first rows.
    report.unusedRows = table.nullRows;
    for (const TableKeys::Entry& entry : table.entries) {
        if (!entry.used) {
            report.unusedRows += entry.rows;
            if (report.unusedKeys.size() < JoinReport::kListed)
                report.unusedKeys << tableKey.valueText(entry.firstRow);
        }
        if (entry.rows > 1) {
            ++report.repeatedKeys;
            report.repeatedRows += entry.rows - 1;
            if (report.repeatedExamples.size() < JoinReport::kListed)
                report.repeatedExamples << tableKey.valueText(entry.firstRow);
        }
    }

    if (report.unmatched > 0) {
        const auto rescues = alikeRescues(keys, layerKey, unmatchedRows, tableKey, table);
        std::unordered_set<std::string_view> rescued;
        for (const auto& rescue : rescues)
            rescued.insert(rescue.second);
        if (!rescued.empty())
            for (uint32_t r : unmatchedRows)
                report.normalisedMatches += rescued.count(read(r));
    }
    return report;
}

std::shared_ptr<AttributeTable> withNormalisedKeys(const Column& layerKey,
                                                   const AttributeTable& table, int tableColumn) {
    auto copy = std::make_shared<AttributeTable>(table);
    if (tableColumn < 0 || size_t(tableColumn) >= table.columns.size())
        return copy;
    const Column& tableKey = table.columns[size_t(tableColumn)];
    const JoinKeys keys(layerKey, tableKey);
    if (keys.byNumber())
        return copy;
    TableKeys entries(keys, tableKey);
    const std::vector<uint32_t> unmatched = markUsed(keys, layerKey, entries);
    const auto rescues = alikeRescues(keys, layerKey, unmatched, tableKey, entries);

    Column rewritten(tableKey.name(), TypeText);
    rewritten.reserve(tableKey.size());
    for (size_t r = 0; r < tableKey.size(); ++r) {
        const uint32_t entry = entries.rowEntry[r];
        if (entry == TableKeys::kNone) {
            rewritten.appendNull();
            continue;
        }
        // Text keys are compared as text: the rows that keep their key keep its text, which
        // for a number is the text the relate compares it by.
        const auto rescue = rescues.find(entry);
        rewritten.appendText(rescue == rescues.end() ? entries.entries[entry].key
                                                     : std::string_view(rescue->second));
    }
    copy->columns[size_t(tableColumn)] = std::move(rewritten);
    return copy;
}

}  // namespace mapcomponent
