// Keeping the result: the passing areas written to a file, and the map saved as a picture.
// Both write only to the file the user names in the save dialog.
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>

#include <cmath>
#include <functional>
#include <set>

#include "DetailsGrid.h"
#include "FeatureExport.h"
#include "VeltanSliders.h"
#include "WholeFile.h"

namespace veltan {

using namespace mapcomponent;

namespace {
// In the order of the filter's pairs.
constexpr ExportFormat kExportFormats[] = {ExportFormat::GeoPackage, ExportFormat::Shapefile,
                                           ExportFormat::GeoJSON, ExportFormat::Csv};
// Labels and patterns alternate between the bars, so the four pairs have filter indexes 1 to 4.
// exportPassingAreas takes one off the index to look up kExportFormats; a pair added here needs
// its format at the same place there.
const QString kExportFilter = QStringLiteral(
    "GeoPackage (*.gpkg)|*.gpkg|ESRI Shapefile (*.shp)|*.shp|GeoJSON (*.geojson)|*.geojson|"
    "CSV, attributes only (*.csv)|*.csv");
const QString kImageFilter =
    QStringLiteral("PNG image (*.png)|*.png|SVG image (*.svg)|*.svg|PDF document (*.pdf)|*.pdf");
// In the order of the filter's pairs.
const QString kImageSuffixes[] = {QStringLiteral("png"), QStringLiteral("svg"),
                                  QStringLiteral("pdf")};
const QString kLastFolderKey = QStringLiteral("lastExportFolder");

// The stored folder may have been deleted or sat on a drive that is now gone, so it is tested at
// each use; the home folder stands in for it then, and before the first save.
QString lastFolder() {
    const QString folder = QSettings().value(kLastFolderKey).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

// Called only once a file is written: a cancelled or failed save leaves the earlier folder as the
// next suggestion.
void rememberFolder(const QString& path) {
    QSettings().setValue(kLastFolderKey, QFileInfo(path).absolutePath());
}
}  // namespace

void VeltanSliders::createKeepingItems(QMenu* menuFile) {
    menuFile->addSeparator()->setObjectName(QStringLiteral("menusepKeep"));
    menuRecent = menuFile->addMenu(QStringLiteral("Recent"));
    menuRecent->setObjectName(QStringLiteral("menuRecent"));
    // A submenu is two objects, the QMenu and the action that shows it in its parent; both carry
    // the name, so a lookup by object name works for either type.
    menuRecent->menuAction()->setObjectName(QStringLiteral("menuRecent"));
    rebuildRecentMenu();
    menuExportPassing = menuFile->addAction(QStringLiteral("Export Passing Areas..."));
    menuExportPassing->setObjectName(QStringLiteral("menuExportPassing"));
    menuSaveMapImage = menuFile->addAction(QStringLiteral("Save Map Image..."));
    menuSaveMapImage->setObjectName(QStringLiteral("menuSaveMapImage"));
    connect(menuExportPassing, &QAction::triggered, this,
            [this] { guarded([this] { exportPassingAreas(); }); });
    connect(menuSaveMapImage, &QAction::triggered, this,
            [this] { guarded([this] { saveMapImage(); }); });
    createComputedFieldItems(menuFile);
    createTextFilterItems(menuFile);
    createDistributionItems(menuFile);
    createSessionItems(menuFile);
}

namespace {
// Ctrl+C on the grid copies its rows, not the one cell the view would copy.
class CopyKey : public QObject {
public:
    CopyKey(QObject* parent, std::function<void()> onCopy)
        : QObject(parent), m_onCopy(std::move(onCopy)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Qt sends ShortcutOverride ahead of the key press. Accepting it keeps a shortcut from
        // taking the key, which then arrives as a KeyPress; only that second event copies, so one
        // press does not copy twice.
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->matches(QKeySequence::Copy))
            return false;
        event->accept();
        if (event->type() == QEvent::KeyPress)
            m_onCopy();
        // Returning true keeps the event from the view, whose own copy would otherwise replace the
        // rows on the clipboard with a single cell.
        return true;
    }

private:
    std::function<void()> m_onCopy;
};

QString cellText(const DetailsGridModel& grid, int row, int col) {
    // A tab or line break inside a value would break the columns apart.
    QString text = grid.text(row, col);
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Each character is replaced on its own, so a "\r\n" pair becomes two spaces.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}
}  // namespace

void VeltanSliders::installGridCopy() {
    // The filter is a child of the grid and is deleted with it.
    details->installEventFilter(new CopyKey(details, [this] { copyDetailsRows(); }));
}

// Puts the grid on the clipboard as tab-separated text: row 1 as the heading, then the data rows,
// which begin at row 2. Row 0 and column 0 are left out. Only whole rows are copied, even when
// single cells are selected.
void VeltanSliders::copyDetailsRows() {
    const DetailsGridModel& grid = details->grid();
    if (grid.rows() < 2 || grid.cols() < 2)
        return;
    // The selection lists cells, in no promised order. The set makes them one entry per row,
    // ascending: cells in rows 5, 5 and 3 give rows 3 and 5.
    std::set<int> rows;
    if (details->selectionModel()) {
        for (const QModelIndex& index : details->selectionModel()->selectedIndexes()) {
            if (index.row() >= 2)
                rows.insert(index.row());
        }
    }
    // No data row selected means all of them. A selection that touches just rows 0 and 1 ends here
    // too, as those were passed over above.
    if (rows.empty()) {
        for (int row = 2; row < grid.rows(); ++row)
            rows.insert(row);
    }
    QStringList lines;
    auto line = [&](int row) {
        QStringList cells;
        for (int col = 1; col < grid.cols(); ++col)
            cells << cellText(grid, row, col);
        return cells.join(QLatin1Char('\t'));
    };
    lines << line(1);
    for (int row : rows)
        lines << line(row);
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void VeltanSliders::exportPassingAreas() {
    const MapLayerPtr layer = geographyName.isEmpty() ? nullptr : queryLayer();
    if (!layer) {
        m_dialogs->message(QStringLiteral("Load a geography first."), programTitle());
        return;
    }
    // Counted from one, as the dialog may change it to the pair the user picked. The lookup below
    // clamps it, so 0 would give GeoPackage and 9 would give CSV.
    int filterIndex = 1;
    const QString suggested =
        lastFolder() + QLatin1Char('/') + geographyName + QStringLiteral("_passing.gpkg");
    QString path = m_dialogs->saveFile(kExportFilter, QStringLiteral("Export Passing Areas"),
                                       suggested, &filterIndex);
    if (path.isEmpty())
        return;
    // A known extension typed by the user wins over the chosen pair: "towns.csv" is written as CSV
    // even with GeoPackage picked.
    std::optional<ExportFormat> format = exportFormatOfPath(path);
    if (!format) {
        // A name without a known extension takes the chosen format's; the dialog did not ask
        // about replacing that file, so ask here.
        format = kExportFormats[std::clamp(filterIndex - 1, 0, int(std::size(kExportFormats)) - 1)];
        // The extension is added, not exchanged, so a dot in the name survives: "areas.v2" with
        // the first pair becomes "areas.v2.gpkg".
        path += QLatin1Char('.') + extensionOf(*format);
        if (QFileInfo::exists(path) &&
            !m_dialogs->yesNo(QStringLiteral("%1 already exists. Do you want to replace it?")
                                  .arg(QDir::toNativeSeparators(path)),
                              programTitle()))
            return;
    }
    // One recordset serves the number in the message, the progress total and the export, so the
    // three agree.
    const Recordset records = layer->Records();
    std::unique_ptr<Dialogs::Progress> progress =
        m_dialogs->progress(QStringLiteral("Exporting %1 passing areas to %2...")
                                .arg(records.count())
                                .arg(QFileInfo(path).fileName()),
                            programTitle(), records.count());
    setBusy(true);
    ExportResult result;
    // The text is kept rather than shown in the handler, because the progress window and the busy
    // state must end first.
    QString failure;
    try {
        result = exportFeatures(
            records, geographyName, path, *format,
            [&](size_t done, size_t) { return progress->advance(qint64(done)); }, queryNote());
    } catch (const ExportError& error) {
        failure = QString::fromUtf8(error.what());
    }
    // The progress window goes before any message, which would otherwise sit under it.
    progress.reset();
    setBusy(false);
    if (!failure.isEmpty()) {
        m_dialogs->message(QStringLiteral("The passing areas could not be exported.\n\n") + failure,
                           programTitle());
        return;
    }
    // Cancelling is no error: it ends without a message, and the folder is not remembered.
    if (result.cancelled)
        return;
    rememberFolder(path);
    // The file is already complete here; this only tells the user about changed names. They are
    // appended after arg has run, so a "%1" within a field name stays as it is.
    if (!result.renamedFields.isEmpty()) {
        m_dialogs->message(QStringLiteral("The passing areas were exported. %1, so these fields "
                                          "were renamed:\n\n")
                                   .arg(result.renameReasons.join(QStringLiteral(" and "))) +
                               result.renamedFields.join(QLatin1Char('\n')),
                           programTitle());
    }
}

// A plain PNG of the map as shown is grabbed and written here; whatever else the options or the
// suffix ask for goes to writeMapPicture.
void VeltanSliders::saveMapImage() {
    int filterIndex = 1;
    const QString name = geographyName.isEmpty() ? QStringLiteral("map") : geographyName;
    QString path = m_dialogs->saveFile(
        kImageFilter, QStringLiteral("Save Map Image"),
        lastFolder() + QLatin1Char('/') + name + QStringLiteral(".png"), &filterIndex);
    if (path.isEmpty())
        return;
    // With the second pair picked, "map" becomes "map.svg". That is a different file from the one
    // named in the dialog, hence the separate question about replacing it.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QLatin1Char('.') +
                kImageSuffixes[std::clamp(filterIndex - 1, 0, int(std::size(kImageSuffixes)) - 1)];
        if (QFileInfo::exists(path) &&
            !m_dialogs->yesNo(QStringLiteral("%1 already exists. Do you want to replace it?")
                                  .arg(QDir::toNativeSeparators(path)),
                              programTitle()))
            return;
    }
    const std::optional<ImageOptions> options = m_dialogs->imageOptions(proposedImageOptions());
    if (!options)
        return;
    // Kept before the writing, so the choices are offered again even if the save fails.
    rememberImageOptions(*options);
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The grab further down can give neither a stamp, nor another size, nor a vector format.
    if (options->stamped || options->size != ImageOptions::Size::Shown ||
        suffix == QLatin1String("svg") || suffix == QLatin1String("pdf")) {
        setBusy(true);
        const QString failure = writeMapPicture(path, *options);
        setBusy(false);
        if (!failure.isEmpty()) {
            m_dialogs->message(
                QStringLiteral("The map image could not be saved.\n\n%1").arg(failure),
                programTitle());
            return;
        }
        rememberFolder(path);
        return;
    }
    // What the map shows, count included, with every pixel the screen shows it with. On a
    // high-density screen those are more than the widget's: the resolution says so, and a
    // program that honours it shows and prints the image at the size the map had on the screen.
    QImage image = Map1->grab().toImage();
    const double ratio = image.devicePixelRatio();
    // At ratio 2 a map 800 wide is grabbed 1600 pixels wide. Raising 3780 dots per metre to 7560
    // keeps its printed width at about 21 cm.
    if (ratio != 1) {
        image.setDotsPerMeterX(int(std::lround(image.dotsPerMeterX() * ratio)));
        image.setDotsPerMeterY(int(std::lround(image.dotsPerMeterY() * ratio)));
    }
    // Whole or not at all: the writer's own file would not say when the last of it, flushed at
    // the close, found no room.
    const QString failure = writeWholeFile(path, [&](QFile& file, QString* why) {
        // Naming the format makes the content PNG without regard to the name of the file passed
        // in.
        QImageWriter writer(&file, "png");
        if (writer.write(image))
            return true;
        *why = writer.errorString();
        return false;
    });
    if (!failure.isEmpty()) {
        m_dialogs->message(QStringLiteral("The map image could not be saved.\n\n%1").arg(failure),
                           programTitle());
        return;
    }
    rememberFolder(path);
}

}  // namespace veltan
