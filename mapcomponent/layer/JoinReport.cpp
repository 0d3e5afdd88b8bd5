#include "JoinReport.h"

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

QString alikeKey(const Column& column, size_t row) {
    if (!column.isText())
        return numfmt::plainC(column.number(row));
    return normalisedKey(column.text(row));
}

// The table's keys as the relate sees them, and which of them some feature finds.
struct TableKeys {
    struct Entry {
        uint32_t firstRow = 0;
        uint32_t rows = 0;
        bool used = false;
    };
    std::unordered_map<std::string, Entry> entries;
    size_t nullRows = 0;

    TableKeys(const JoinKeys& keys, const Column& tableKey) {
        entries.reserve(tableKey.size());
        for (size_t r = 0; r < tableKey.size(); ++r) {
            if (tableKey.isNull(r)) {
                ++nullRows;
                continue;
            }
            auto [it, added] = entries.try_emplace(keys.key(tableKey, r), Entry{uint32_t(r)});
            ++it->second.rows;
        }
    }
};

// For every table key no feature finds as written, the feature key it finds when both are
// written alike, as long as that is one key only and not one the table already holds. Only
// the keys that found nothing are written alike: a million keys that mostly match cost little
// more than the exact comparison.
std::unordered_map<std::string, std::string> alikeRescues(const JoinKeys& keys,
                                                          const Column& layerKey,
                                                          const std::vector<uint32_t>& unmatched,
                                                          const Column& tableKey,
                                                          const TableKeys& table) {
    std::unordered_map<std::string, std::string> rescues;
    if (keys.byNumber() || unmatched.empty())
        return rescues;  // numbers compare by value already
    struct Wanted {
        std::string tableKey;
        int wanting = 0;  // a feature key two table keys want is left to neither
    };
    std::unordered_map<std::string, Wanted> tableAlike;
    for (const auto& [exact, entry] : table.entries) {
        if (entry.used)
            continue;
        Wanted& wanted = tableAlike[alikeKey(tableKey, entry.firstRow).toStdString()];
        wanted.tableKey = exact;
        ++wanted.wanting;
    }
    if (tableAlike.empty())
        return rescues;
    struct Alike {
        std::string exact;
        bool ambiguous = false;
    };
    std::unordered_map<std::string, Alike> layerAlike;
    for (uint32_t r : unmatched) {
        std::string alike = alikeKey(layerKey, r).toStdString();
        if (tableAlike.count(alike) == 0)
            continue;
        std::string exact = keys.key(layerKey, r);
        auto [it, added] = layerAlike.try_emplace(std::move(alike), Alike{exact});
        if (!added && it->second.exact != exact)
            it->second.ambiguous = true;
    }
    for (const auto& [alike, feature] : layerAlike) {
        const Wanted& wanted = tableAlike.at(alike);
        if (!feature.ambiguous && wanted.wanting == 1 && table.entries.count(feature.exact) == 0)
            rescues.emplace(wanted.tableKey, feature.exact);
    }
    return rescues;
}

// Marks the table keys some feature finds; returns the features that find none.
std::vector<uint32_t> markUsed(const JoinKeys& keys, const Column& layerKey, TableKeys& table) {
    std::vector<uint32_t> unmatched;
    for (size_t r = 0; r < layerKey.size(); ++r) {
        if (layerKey.isNull(r))
            continue;
        const auto it = table.entries.find(keys.key(layerKey, r));
        if (it != table.entries.end())
            it->second.used = true;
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
    for (size_t r = 0; r < layerKey.size(); ++r) {
        if (layerKey.isNull(r)) {
            ++report.withoutKey;
            continue;
        }
        std::string key = keys.key(layerKey, r);
        const auto it = table.entries.find(key);
        if (it != table.entries.end()) {
            ++report.matched;
            it->second.used = true;
            continue;
        }
        ++report.unmatched;
        unmatchedRows.push_back(uint32_t(r));
        if (report.unmatchedKeys.size() < JoinReport::kListed && listed.insert(key).second)
            report.unmatchedKeys << layerKey.valueText(r);
    }

    report.unusedRows = table.nullRows;
    for (size_t r = 0; r < tableKey.size(); ++r) {
        if (tableKey.isNull(r))
            continue;
        const TableKeys::Entry& entry = table.entries.at(keys.key(tableKey, r));
        if (entry.firstRow != r)
            continue;
        if (!entry.used) {
            report.unusedRows += entry.rows;
            if (report.unusedKeys.size() < JoinReport::kListed)
                report.unusedKeys << tableKey.valueText(r);
        }
        if (entry.rows > 1) {
            ++report.repeatedKeys;
            report.repeatedRows += entry.rows - 1;
            if (report.repeatedExamples.size() < JoinReport::kListed)
                report.repeatedExamples << tableKey.valueText(r);
        }
    }

    if (report.unmatched > 0) {
        const auto rescues = alikeRescues(keys, layerKey, unmatchedRows, tableKey, table);
        std::unordered_set<std::string> rescued;
        for (const auto& rescue : rescues)
            rescued.insert(rescue.second);
        for (uint32_t r : unmatchedRows)
            report.normalisedMatches += rescued.count(keys.key(layerKey, r));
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
        if (tableKey.isNull(r)) {
            rewritten.appendNull();
            continue;
        }
        // Text keys are compared as text: the rows that keep their key keep its text, which
        // for a number is the text the relate compares it by.
        const std::string key = keys.key(tableKey, r);
        const auto rescue = rescues.find(key);
        rewritten.appendText(rescue == rescues.end() ? key : rescue->second);
    }
    copy->columns[size_t(tableColumn)] = std::move(rewritten);
    return copy;
}

}  // namespace mapcomponent
