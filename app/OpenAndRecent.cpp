// Bringing geographies in the usual ways: any vector format GDAL reads, a path named at start,
// a file dropped on the window, and the list of recently opened geographies.
#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "DataConnection.h"
#include "LoadingWindow.h"
#include "OgrSupport.h"
#include "VectorLoader.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {
constexpr int kRecentCount = 6;
const QString kRecentKey = QStringLiteral("recentGeographies");

// A shapefile's other files stand for the shapefile itself.
QString geographyPathFor(const QString& path) {
    const QFileInfo info(path);
    static const QStringList companions = {QStringLiteral("dbf"), QStringLiteral("shx"),
                                           QStringLiteral("prj"), QStringLiteral("cpg")};
    // The suffix is compared in lower case, so STATES.DBF counts as a companion too; any other
    // file keeps its path.
    if (!companions.contains(info.suffix().toLower()))
        return path;
    // completeBaseName drops only the last suffix: for roads.v2.dbf the shp of roads.v2 is looked
    // for.
    const QString shp =
        companionFile(info.absolutePath(), info.completeBaseName(), QStringLiteral("shp"));
    return shp.isEmpty() ? path : shp;
}

// Takes the first local file among the dropped items and ignores the rest. An empty result means
// there is nothing to open, and both the drag and the drop handlers test for it.
QString firstLocalFile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls())
        return {};
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return {};
}

// Absolute paths are compared as text, so a relative and a full spelling match and neither file
// has to exist.
bool sameFile(const QString& a, const QString& b) {
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}
}  // namespace

// Captions and patterns alternate between bars, and the patterns of one entry are split by
// semicolons; this is not the form Qt's own file dialog takes.
QString VeltanSliders::geographyFileFilter() {
    // The shapefile entry comes first, as it always did; the second one opens the rest.
    return QStringLiteral(
        "ESRI Shapefiles (*.shp)|*.shp|"
        "Other vector formats (*.gpkg *.geojson *.json *.fgb *.gml *.kml *.sqlite *.tab *.mif)|"
        "*.gpkg;*.geojson;*.json;*.fgb;*.gml;*.kml;*.sqlite;*.tab;*.mif");
}

// Null covers both a failure, which has already been shown to the user, and a cancelled step, so
// the caller only tests the pointer. folder and name are written even then. An empty layer makes
// the method ask when the file holds more than one.
GeoDatasetPtr VeltanSliders::openVectorGeography(const QString& path, QString layer,
                                                 QString& folder, QString& name) {
    const QFileInfo info(path);
    folder = QDir::toNativeSeparators(info.absolutePath());
    name = info.completeBaseName();
    if (!info.absoluteDir().exists()) {
        m_dialogs->message(QStringLiteral("Failed to connect to GeoDataset Dir  ") + folder,
                           programTitle());
        return nullptr;
    }
    // Opening a file and reading it run on a thread of its own, with the progress window
    // and Cancel when they take more than a moment, as a shapefile's reading does.
    const auto offTheWindow = [this, &info](bool measured, const std::function<void()>& read) {
        setBusy(true);
        // The destructor ends the busy state on every way out, a cancel or a LoadError from the
        // reading included. As it runs at the end of each call, the busy state is lifted before
        // the layer question opens.
        const struct NotBusy {
            VeltanSliders* window;
            ~NotBusy() { window->setBusy(false); }
        } notBusy{this};
        return readShowingProgress(info.fileName(), isVisible() ? this : nullptr,
                                   m_options.progressDelayMs, measured, read);
    };
    try {
        if (layer.isEmpty()) {
            QStringList layers;
            if (!offTheWindow(false, [&] { layers = vectorLayerNames(path); }))
                return nullptr;
            if (layers.size() > 1) {
                const std::optional<int> choice = m_dialogs->chooseItem(
                    QStringLiteral("%1 holds several layers. Which one do you want to load?")
                        .arg(info.fileName()),
                    programTitle(), layers);
                if (!choice || *choice < 0 || *choice >= layers.size())
                    return nullptr;
                layer = layers[*choice];
            }
        }
        GeoDatasetPtr dataset;
        if (!offTheWindow(true, [&] { dataset = loadVectorLayer(path, layer); }))
            return nullptr;  // cancelled: nothing changes
        name = dataset->name;
        return dataset;
    } catch (const LoadError& error) {
        m_dialogs->message(QStringLiteral("Failed to open GeoDataset  ") + name +
                               QStringLiteral("\n\n") + QString::fromUtf8(error.what()),
                           programTitle());
        return nullptr;
    }
}

// Sends a path one of three ways: a session to openSession, a shapefile to loadGeography, any
// other format to openVectorGeography. layer matters only for the last.
void VeltanSliders::loadGeographyFile(const QString& given, const QString& layer) {
    // A session names its geography itself (named at start, dropped, or recent).
    if (QFileInfo(given).suffix().compare(QStringLiteral("veltan"), Qt::CaseInsensitive) == 0) {
        openSession(given);
        return;
    }
    // Companions are mapped first, so that a dropped states.dbf takes the shapefile branch when
    // states.shp lies beside it.
    const QString path = geographyPathFor(given);
    const QFileInfo info(path);
    QString folder = QDir::toNativeSeparators(info.absolutePath());
    if (isShapefilePath(path)) {
        // A remembered or dropped file that is gone says so: its name alone tells nothing.
        if (info.absoluteDir().exists() &&
            companionFile(info.absolutePath(), info.completeBaseName(), QStringLiteral("shp"))
                .isEmpty()) {
            m_dialogs->message(QStringLiteral("Failed to open GeoDataset  ") +
                                   info.completeBaseName() + QStringLiteral("\n\n") +
                                   QStringLiteral("The file %1 does not exist.")
                                       .arg(QDir::toNativeSeparators(path)),
                               programTitle());
            return;
        }
        loadGeography(folder, info.completeBaseName());
        return;
    }
    QString name;
    if (const GeoDatasetPtr dataset = openVectorGeography(path, layer, folder, name))
        showGeography(dataset, name);
}

// ---- recent geographies

QList<VeltanSliders::RecentEntry> VeltanSliders::recentGeographies() const {
    QSettings settings;
    QList<RecentEntry> entries;
    const int n = settings.beginReadArray(kRecentKey);
    // The limit counts entries kept, not places read: of eight stored with the second blank, the
    // first and the third to seventh are returned.
    for (int i = 0; i < n && entries.size() < kRecentCount; ++i) {
        settings.setArrayIndex(i);
        RecentEntry entry{settings.value(QStringLiteral("path")).toString(),
                          settings.value(QStringLiteral("layer")).toString()};
        if (!entry.path.isEmpty())
            entries << entry;
    }
    settings.endArray();
    return entries;
}

void VeltanSliders::rememberRecent(const GeoDatasetPtr& dataset) {
    if (!dataset || dataset->sourcePath.isEmpty())
        return;
    // The default geography opens at every start anyway; the list is for the others.
    if (sameFile(dataset->sourcePath, m_options.programFolder + QStringLiteral("/states.shp")))
        return;
    QList<RecentEntry> entries = recentGeographies();
    const RecentEntry added{dataset->sourcePath, dataset->sourceLayer};
    // Both file and layer must match, so reopening moves an entry to the front while two layers of
    // one file keep separate entries.
    entries.removeIf([&](const RecentEntry& e) {
        return sameFile(e.path, added.path) && e.layer == added.layer;
    });
    entries.prepend(added);
    QSettings settings;
    // The size is written with the array, and the reading loop stops at it. With six entries
    // stored and a new one added, seven are in hand, six are written and the oldest drops out.
    settings.beginWriteArray(kRecentKey, int(std::min<qsizetype>(entries.size(), kRecentCount)));
    for (int i = 0; i < entries.size() && i < kRecentCount; ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("path"), entries[i].path);
        settings.setValue(QStringLiteral("layer"), entries[i].layer);
    }
    settings.endArray();
    rebuildRecentMenu();
}

void VeltanSliders::rebuildRecentMenu() {
    if (!menuRecent)
        return;
    menuRecent->clear();
    const QList<RecentEntry> entries = recentGeographies();
    for (int i = 0; i < entries.size(); ++i) {
        const QFileInfo info(entries[i].path);
        // The number is filled in first and the file name last, so a percent sign and digit in the
        // name are not taken as a place to fill. The ampersand makes the digit the entry's access
        // key.
        QString caption = QStringLiteral("&%1 %2").arg(i + 1).arg(info.fileName());
        if (!entries[i].layer.isEmpty() && !isShapefilePath(entries[i].path))
            caption += QStringLiteral(" : ") + entries[i].layer;
        QAction* action = menuRecent->addAction(caption);
        action->setObjectName(QStringLiteral("menuRecent_%1").arg(i));
        action->setToolTip(QDir::toNativeSeparators(entries[i].path));
        // The action holds a position, not a path, so the menu must be rebuilt after a change to
        // the stored list, as rememberRecent does.
        connect(action, &QAction::triggered, this, [this, i] { openRecent(i); });
    }
    menuRecent->setEnabled(!entries.isEmpty());
}

void VeltanSliders::openRecent(int index) {
    const QList<RecentEntry> entries = recentGeographies();
    if (index < 0 || index >= entries.size())
        return;
    // The references passed on point into the local copy, which stays as it is even if the load
    // rewrites the stored list.
    guarded([&] { loadGeographyFile(entries[index].path, entries[index].layer); });
}

// ---- dropping a file on the window

void VeltanSliders::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt sends the window no drop.
    if (!firstLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void VeltanSliders::dropEvent(QDropEvent* event) {
    // The path is copied out now because the mime data belongs to the event and may be gone when
    // the timer fires.
    const QString path = firstLocalFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // The load hides the window; that must not happen inside the drop itself.
    QTimer::singleShot(0, this, [this, path] { guarded([&] { loadGeographyFile(path); }); });
}

}  // namespace veltan
