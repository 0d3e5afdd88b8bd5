// After a relate: how the table's keys met the geography's, and, when many failed only for
// the way they are written, the relate again on keys written alike if the user wants it.
#include "JoinReporting.h"

#include <QApplication>
#include <chrono>
#include <future>

#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {

QString listed(const QStringList& keys, size_t total) {
    QString text = keys.join(QStringLiteral(", "));
    if (total > size_t(keys.size()))
        text += QStringLiteral(", ...");
    return text;
}

QString areas(size_t n) {
    return n == 1 ? QStringLiteral("1 area") : QStringLiteral("%1 areas").arg(n);
}

QString rows(size_t n) {
    return n == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(n);
}

// Runs `work` on a thread of its own while the window keeps painting (it takes no input
// meanwhile: the caller has made it busy), so a million keys never freeze it.
template <typename Work>
auto offTheWindowThread(Work work) {
    auto running = std::async(std::launch::async, std::move(work));
    while (running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    return running.get();
}

}  // namespace

QString joinReportText(const JoinReport& report, const QString& geographyField,
                       const QString& tableName, const QString& tableField) {
    QStringList lines;
    lines << QStringLiteral("%1 joined on %2 = %3.").arg(tableName, geographyField, tableField);
    if (report.matched == report.features) {
        lines << QStringLiteral("Every area (%1) found a row of the table.").arg(report.features);
    } else {
        lines << QStringLiteral("%1 of %2 found a row of the table.")
                     .arg(report.matched)
                     .arg(areas(report.features));
    }
    if (report.unmatched > 0) {
        lines << QStringLiteral("%1 found none: %2")
                     .arg(areas(report.unmatched), listed(report.unmatchedKeys, report.unmatched));
    }
    if (report.withoutKey > 0)
        lines << QStringLiteral("%1 without a %2 value.")
                     .arg(areas(report.withoutKey), geographyField);
    if (report.unusedRows > 0) {
        lines << QStringLiteral("%1 of the table's %2 match no area: %3")
                     .arg(rows(report.unusedRows))
                     .arg(report.tableRows)
                     .arg(listed(report.unusedKeys, report.unusedRows));
    }
    if (report.repeatedKeys > 0) {
        lines << QStringLiteral("%1 on more than one row; only the first row of each is used: %2")
                     .arg(report.repeatedKeys == 1
                              ? QStringLiteral("1 key is")
                              : QStringLiteral("%1 keys are").arg(report.repeatedKeys),
                          listed(report.repeatedExamples, report.repeatedKeys));
    }
    if (report.offersNormalised()) {
        lines << QString()
              << QStringLiteral(
                     "%1 of the %2 that found none would find a row with both keys "
                     "written alike (leading zeros, case, blanks, a number against "
                     "text). Match them written alike?")
                     .arg(report.normalisedMatches)
                     .arg(areas(report.unmatched));
    }
    return lines.join(QLatin1Char('\n'));
}

void VeltanSliders::reportRelate(Table& table, const QString& geographyField,
                                 const QString& tableField) {
    const MapLayerPtr query = Map1->layer(0);
    const std::shared_ptr<const AttributeTable> records = table.Records();
    // The layer's table is held here, so a change of its fields meanwhile cannot take it away.
    const std::shared_ptr<const AttributeTable> held = query->data()->attributes;
    const AttributeTable& own = *held;
    const int layerColumn = own.fieldIndex(geographyField);
    const int tableColumn = records->fieldIndex(tableField);
    if (layerColumn < 0 || tableColumn < 0)
        return;
    const Column& layerKey = own.columns[size_t(layerColumn)];
    setBusy(true);
    const JoinReport report = offTheWindowThread(
        [&] { return reportJoin(layerKey, records->columns[size_t(tableColumn)]); });
    setBusy(false);
    const bool offer = report.offersNormalised();
    if (!m_dialogs->joinReport(joinReportText(report, geographyField, table.Name, tableField),
                               QStringLiteral("Join Report"), offer) ||
        !offer)
        return;

    // The exact relate goes and the same relate on the rewritten keys takes its place; should
    // that fail, the exact one comes back.
    Table alike = table;
    setBusy(true);
    alike.setRecords(
        offTheWindowThread([&] { return withNormalisedKeys(layerKey, *records, tableColumn); }));
    setBusy(false);
    const QStringList sources = relatedSources;
    query->RemoveLastRelate();
    Map1->layer(1)->RemoveLastRelate();
    relatedSources.removeLast();
    // The exact relate's step goes with it: relating on keys written alike is the one step,
    // and the session records it as such.
    m_keeping.relates.pop_back();
    if (!m_keeping.undo.empty() && m_keeping.undo.back().relates == m_keeping.relates) {
        m_keeping.current = std::move(m_keeping.undo.back());
        m_keeping.undo.pop_back();
        updateUndoItems();
    }
    const bool related = relateTable(alike, geographyField, tableField, true) ||
                         relateTable(table, geographyField, tableField);
    relatedSources = sources;
    if (!related)
        relatedSources.removeLast();
}

}  // namespace veltan
