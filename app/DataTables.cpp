// Data tables: joining a dBASE, Access or CSV table to the geography, and taking the joins back.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <future>

#include "DataConnection.h"
#include "LoadProgress.h"
#include "LoadingWindow.h"
#include "ScatterPlot.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {

// The first four entries are the classic table kinds; CSV comes last so their numbers stay.
const QString kTableFilter = QStringLiteral(
    "dBASE III (*.dbf)|*.dbf|dBase IV (*.dbf)|*.dbf|dBase 5.0 (*.dbf)|*.dbf|"
    "Microsoft Access database (*.mdb)|*.mdb|CSV table (*.csv)|*.csv");
constexpr int kAccessEntry = 4;
constexpr int kCsvEntry = 5;

const QString kJoinTitle = QStringLiteral("Choose join fields");
const QString kErrorTitle = QStringLiteral("Error");
const QString kRelateFailed = QStringLiteral("Failed to relate the table to the geography.");

// The connection text of a file in a folder, by the filter entry it was chosen with.
QString folderConnection(int filterIndex, const QString& folder) {
    switch (filterIndex) {
        case 1:
            return QStringLiteral("dBASE III;DATABASE=") + folder;
        case 3:
            return QStringLiteral("dBASE 5.0;DATABASE=") + folder;
        case kCsvEntry:
            return QStringLiteral("CSV;DATABASE=") + folder;
        default:
            return QStringLiteral("dBASE IV;DATABASE=") + folder;
    }
}

// The table object for the chosen file; nullopt when the user gave no Access table name.
std::optional<Table> tableForChoice(const FileChoice& choice, Dialogs& dialogs) {
    Table table;
    if (choice.filterIndex == kAccessEntry) {
        const std::optional<QString> name = dialogs.input(
            QStringLiteral("Enter the name of the table in the Access database to use:"),
            QStringLiteral("Enter Table Name"), QString());
        if (!name || name->isEmpty())
            return std::nullopt;
        table.Database = choice.path;
        table.Name = *name;
        return table;
    }
    const QFileInfo file(choice.path);
    table.Database =
        folderConnection(choice.filterIndex, QDir::toNativeSeparators(file.absolutePath()));
    table.Name = file.fileName().chopped(std::min<qsizetype>(4, file.fileName().size()));
    return table;
}

struct JoinFields {
    QString geography;
    QString table;
};

bool isCandidate(const Field& g, const Column& t) {
    if (g.Type() != t.type())
        return false;
    const QString gName = g.Name();
    const QString& tName = t.name();
    const auto bothContain = [&](QLatin1StringView part) {
        return gName.contains(part, Qt::CaseSensitive) && tName.contains(part, Qt::CaseSensitive);
    };
    return gName == tName || bothContain(QLatin1StringView("NAME")) ||
           bothContain(QLatin1StringView("ID"));
}

// The pairs of same-typed fields that look like keys, offered in the geography's field order and
// then the table's; the first one the user accepts is taken.
std::optional<JoinFields> proposeJoinFields(const Recordset& geography, const AttributeTable& table,
                                            Dialogs& dialogs) {
    for (int f = 0; f < geography.fieldCount(); ++f) {
        const Field g = geography.Fields(f);
        const QString gName = g.Name();
        if (g.isShapeField() ||
            !(gName.contains(QLatin1StringView("NAME")) || gName.contains(QLatin1StringView("ID"))))
            continue;
        for (const Column& t : table.columns) {
            if (!isCandidate(g, t))
                continue;
            const QString question = QStringLiteral("Relate these fields?   Geography field: ") +
                                     gName + QStringLiteral("   Table field: ") + t.name();
            if (dialogs.yesNo(question, kJoinTitle))
                return JoinFields{gName, t.name()};
        }
    }
    return std::nullopt;
}

std::optional<JoinFields> askJoinFields(Dialogs& dialogs) {
    const std::optional<QString> geography = dialogs.input(
        QStringLiteral("Enter name of field in Geography to relate on:"), kJoinTitle, QString());
    if (!geography || geography->isEmpty())
        return std::nullopt;
    const std::optional<QString> table = dialogs.input(
        QStringLiteral("Enter name of field in Table to relate on:"), kJoinTitle, QString());
    if (!table || table->isEmpty())
        return std::nullopt;
    return JoinFields{*geography, *table};
}

}  // namespace

// The table as a user knows it: the file, or the database and the table's name in it.
QString tableSource(const Table& table) {
    const QString marker = QStringLiteral(";DATABASE=");
    const qsizetype at = table.Database.indexOf(marker);
    if (at < 0)
        return QDir::toNativeSeparators(table.Database) + QStringLiteral(" (") + table.Name +
               QLatin1Char(')');
    const QString kind = table.Database.left(at);
    const QString folder = table.Database.mid(at + marker.size());
    return QDir::toNativeSeparators(
        folder + QLatin1Char('/') + table.Name +
        (kind == QLatin1String("CSV") ? QStringLiteral(".csv") : QStringLiteral(".dbf")));
}

void VeltanSliders::menuLoadTableClick() {
    if (!hasGeography()) {
        // There is nothing to join a table to yet.
        m_dialogs->message(QStringLiteral("Select Layer first"), programTitle());
        return;
    }
    const FileChoice choice = m_dialogs->openFileOfType(kTableFilter, QString());
    if (choice.path.isEmpty())
        return;
    std::optional<Table> table = tableForChoice(choice, *m_dialogs);
    if (!table)
        return;

    // The table is read on a thread of its own, so that the window keeps painting while a
    // damaged database takes its reader the whole time it is allowed; a read that takes more
    // than a moment shows the progress window, whose Cancel ends it at once.
    auto progress = std::make_shared<LoadProgress>();
    auto reading = std::async(std::launch::async, [&table, progress] {
        const LoadProgress::Scope scope(progress.get());
        return table->Records();
    });
    setBusy(true);
    const bool cancelled = waitShowingProgress(
        QFileInfo(choice.path).fileName(), isVisible() ? this : nullptr, m_options.progressDelayMs,
        *progress, false, [&reading](std::chrono::milliseconds wait) {
            return reading.wait_for(wait) == std::future_status::ready;
        });
    std::shared_ptr<const AttributeTable> records;
    try {
        records = reading.get();
        setBusy(false);
    } catch (const std::exception& error) {
        setBusy(false);
        if (!cancelled)
            m_dialogs->messageWithDetails(QStringLiteral("Failed to open database table:   ") +
                                              table->Database + QStringLiteral("   ") + table->Name,
                                          kErrorTitle, QString::fromUtf8(error.what()));
        return;
    }
    // A cancelled read is dropped even when it finished meanwhile: nothing changes.
    if (cancelled)
        return;
    // How the file was read when it was not read as it says (an unusable code page).
    if (!table->warnings().isEmpty())
        m_dialogs->message(table->warnings().join(QLatin1Char('\n')), programTitle());

    std::optional<JoinFields> join =
        proposeJoinFields(queryLayer()->Records(), *records, *m_dialogs);
    if (!join)
        join = askJoinFields(*m_dialogs);
    if (!join)
        return;
    if (relateTable(*table, join->geography, join->table))
        reportRelate(*table, join->geography, join->table);
}

bool VeltanSliders::relateTable(Table& table, const QString& geographyField,
                                const QString& tableField, bool keysAlike) {
    const MapLayerPtr query = Map1->layer(0);
    const MapLayerPtr base = Map1->layer(1);
    setBusy(true);
    QString reason;
    if (!query->AddRelate(geographyField, table, tableField, &reason)) {
        setBusy(false);
        m_dialogs->messageWithDetails(kRelateFailed, kErrorTitle, reason);
        return false;
    }
    // Both layers must carry the same fields, or the two halves of the picture disagree: a base
    // layer that cannot follow takes the query layer's relate back with it.
    if (!base->AddRelate(geographyField, table, tableField, &reason)) {
        query->RemoveLastRelate();
        setBusy(false);
        m_dialogs->messageWithDetails(kRelateFailed, kErrorTitle, reason);
        return false;
    }

    const QString colour = colorby->currentText();
    const bool legendShown = Picture3->isVisibleTo(Picture2);
    const auto restoreColourBy = [&] {
        const int entry = colorby->findText(colour);
        if (entry > 0) {
            {
                const QSignalBlocker block(colorby);
                colorby->setCurrentIndex(entry);
            }
            colorbyClick();
        }
        Picture3->setVisible(legendShown);
    };
    try {
        setUpGeography();
        restoreColourBy();
    } catch (const std::exception& error) {
        // The window goes back to the fields it had, so the panel, the plot and the map agree.
        query->RemoveLastRelate();
        base->RemoveLastRelate();
        guarded([&] {
            setUpGeography();
            restoreColourBy();
        });
        rebindSelection();
        Map1->Refresh();
        setBusy(false);
        m_dialogs->messageWithDetails(kRelateFailed, kErrorTitle, QString::fromUtf8(error.what()));
        return false;
    }
    rebindSelection();
    menuUnloadTables->setEnabled(true);
    relatedSources << tableSource(table);
    Map1->Refresh();
    setBusy(false);
    noteRelate(table, geographyField, tableField, keysAlike);
    return true;
}

void VeltanSliders::menuUnloadTablesClick() {
    if (const MapLayerPtr query = Map1->layer(0))
        query->RemoveRelates();
    if (const MapLayerPtr base = Map1->layer(1))
        base->RemoveRelates();
    setUpGeography();
    rebindSelection();
    menuUnloadTables->setEnabled(false);
    relatedSources.clear();
    Map1->Refresh();
    tellDroppedComputedFields(
        QStringLiteral("The tables took fields these computed fields used; they were removed:"));
    noteRelatesRemoved();
}

// The selected features stay selected across a relate and its undoing, now read with the
// layer's new fields: the grid lists them again under the new header and the plot, which the
// relate reloaded, highlights them again.
void VeltanSliders::rebindSelection() {
    const MapLayerPtr query = queryLayer();
    if (!currentSelection || !query)
        return;
    const auto recordsOf = [&](std::vector<uint32_t> rows) {
        return Recordset(query->data(), std::make_shared<RowList>(std::move(rows)));
    };
    currentSelection = recordsOf(currentSelection->rows());
    // A multi-selection lists every feature collected so far, each once.
    std::vector<uint32_t> listed = currentSelection->rows();
    if (collectionShown()) {
        listed.clear();
        std::vector<bool> seen(query->GeoDataset()->featureCount(), false);
        for (const Shape& shape : selectedShapes) {
            if (shape.feature() < seen.size() && !seen[shape.feature()]) {
                seen[shape.feature()] = true;
                listed.push_back(shape.feature());
            }
        }
    }
    Recordset shown = recordsOf(std::move(listed));
    const std::optional<Recordset> selection = currentSelection;
    const int16_t mode = multiSelect;
    currentSelection = shown;
    multiSelect = 0;
    fillDetailsGrid();
    int plotCtrl = 0;
    ScatterPlot1->DoSelect(&shown, plotCtrl);
    multiSelect = mode;
    currentSelection = selection;
}

}  // namespace veltan
