#pragma once
// What a relate made of a table's keys: how many areas found a row, which keys found none,
// the table's rows no area asked for and the keys the table repeats (a relate takes the
// first row of a repeated key). Keys that fail only for leading zeros, case, blanks around
// them or a number meeting a text can be matched once written alike; whether to is the
// user's choice, so the report says how many that would bring and the relate itself stays
// exact.
#include <QString>
#include <QStringList>
#include <memory>

#include "AttributeTable.h"

namespace mapcomponent {

struct JoinReport {
    static constexpr int kListed = 20;  // keys listed of each kind, at most

    size_t features = 0;        // the layer's features
    size_t matched = 0;         // features whose key found a table row
    size_t unmatched = 0;       // features with a key that found none
    size_t withoutKey = 0;      // features with no key value (they match nothing)
    QStringList unmatchedKeys;  // the first of those keys, each once, in feature order
    size_t tableRows = 0;       // the table's rows
    size_t unusedRows = 0;      // rows no feature matched (rows without a key included)
    QStringList unusedKeys;     // the first of their keys, each once, in row order
    size_t repeatedKeys = 0;    // keys found on more than one row of the table
    size_t repeatedRows = 0;    // the rows past the first of such keys, which no relate reads
    QStringList repeatedExamples;
    // Features that find no row now but would when both keys are written alike.
    size_t normalisedMatches = 0;

    // Worth offering: matching keys written alike would bring a good share of the failures.
    bool offersNormalised() const {
        return normalisedMatches > 0 && normalisedMatches * 4 >= unmatched;
    }
};

// A key as written alike: blanks around it dropped, a plain number (digits, a sign, a decimal
// point) written as a number ("06", "6.0" and "6" are one key), any other text case-folded.
QString normalisedKey(const QString& key);

// Compares the keys as the relate does. Linear in the rows (hashing), so a million keys
// take a moment.
JoinReport reportJoin(const Column& layerKey, const Column& tableKey);

// A copy of `table` whose key column reads, on each row that finds no feature as written but
// finds exactly one when written alike, the feature's own key; the ordinary relate on the
// copy then matches those rows. A key the table already holds as written is never given to
// another row, so every match the exact relate makes stays as it was. The key column becomes
// text when the two keys were compared as text.
std::shared_ptr<AttributeTable> withNormalisedKeys(const Column& layerKey,
                                                   const AttributeTable& table, int tableColumn);

}  // namespace mapcomponent
