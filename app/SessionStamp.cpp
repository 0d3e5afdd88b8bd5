/*
 * Puts into words what an export holds: the geography's title, the filters, how many areas pass,
 * the sources and today's date. The filters and sources are told from the session while the counts
 * are taken from the layer, so the layer must already have the session's query applied or the two
 * would disagree. Ranges are first trimmed to the lowest and highest value found in the layer's
 * attribute rows, so that an open-ended range is told by real values.
 */
#include "SessionStamp.h"

#include <QDate>
#include <QDir>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "MapLayer.h"
#include "NumberFormat.h"
#include "PassCount.h"
#include "Stamp.h"

namespace veltan {

using namespace mapcomponent;

namespace {

// The lowest and highest value a number field holds; nullopt for a field without one.
std::optional<std::pair<double, double>> extentOf(const MapLayer& layer, const QString& field) {
    const GeoDatasetPtr& dataset = layer.GeoDataset();
    if (!dataset || !dataset->attributes)
        return std::nullopt;
    const int index = dataset->attributes->fieldIndex(field);
    if (index < 0 || !dataset->attributes->columns[size_t(index)].holdsNumbers())
        return std::nullopt;
    const Column& column = dataset->attributes->columns[size_t(index)];
    // Starting from the wrong ends means a column with nothing but nulls leaves low above high,
    // which the test after the loop turns into "no extent".
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (size_t row = 0; row < column.size(); ++row) {
        if (column.isNull(row))
            continue;
        const double v = column.number(row);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    if (low > high)
        return std::nullopt;
    return std::make_pair(low, high);
}

}  // namespace

QString sessionNote(const SessionFile& session, const MapLayer& layer) {
    MapStamp stamp;
    const GeoDatasetPtr& dataset = layer.GeoDataset();
    stamp.title = dataset ? dataset->name : QString();
    QList<QueryPhrase> phrases;
    for (const SessionFilter& filter : session.filters) {
        if (filter.values) {
            phrases << QueryPhrase{filter.field, valuesInWords(*filter.values)};
            continue;
        }
        // A range reaching past the field's values reads as the window's label does: to the
        // lowest or highest value the field holds.
        const auto extent = extentOf(layer, filter.field);
        QStringList ranges;
        for (auto [low, high] : filter.ranges) {
            // A range is trimmed only if it meets the field's values. With values from 5 to 90, a
            // range of 0 to 1000 is told as 5 to 90, but 100 to 200 stays as it is, since trimming
            // would turn it into 100 to 90.
            if (extent && std::max(low, extent->first) <= std::min(high, extent->second)) {
                low = std::max(low, extent->first);
                high = std::min(high, extent->second);
            }
            ranges << numfmt::plain(low) + QStringLiteral(" \u2013 ") + numfmt::plain(high);
        }
        phrases << QueryPhrase{filter.field, ranges.join(QStringLiteral(" or "))};
    }
    stamp.query = queryInWords(phrases);
    PassCounter counter;
    const PassCount count = counter.count(layer);
    stamp.count = areasInWords(count.passing, count.total, count.missing);
    QString source = QDir::toNativeSeparators(session.geography.path);
    if (!session.geography.layer.isEmpty())
        source += QStringLiteral(" (layer %1)").arg(session.geography.layer);
    stamp.sources << source;
    for (const SessionTable& table : session.tables)
        stamp.sources << tableSource(tableOfSession(table));
    stamp.date = QDate::currentDate().toString(Qt::ISODate);
    return stamp.lines().join(QLatin1Char('\n'));
}

}  // namespace veltan
