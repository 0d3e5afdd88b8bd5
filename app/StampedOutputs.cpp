// Shared outputs say what question made them: the map's picture as PNG, SVG or PDF with a
// title, a legend, the query in words, the count, the data's files and the date; exported
// data with the same words.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSettings>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <optional>

#include "MSSlider.h"
#include "NumberFormat.h"
#include "Stamp.h"
#include "VeltanSliders.h"
#include "WholeFile.h"

namespace veltan {

using namespace mapcomponent;

namespace {

QColor colourOf(Colour c) {
    return QColor(redOf(c), greenOf(c), blueOf(c));
}

// Up to this many classes each get a swatch of their own; more are drawn as a ramp.
constexpr int kListedClasses = 12;
constexpr int kRampStops = 16;
constexpr double kPageDpi = 300;
constexpr double kScreenDpi = 96;

const QString kStampedKey = QStringLiteral("mapImageStamped");
const QString kSizeKey = QStringLiteral("mapImageSize");

}  // namespace

QList<QueryPhrase> VeltanSliders::queryPhrases() const {
    QList<QueryPhrase> phrases;
    // A slider takes part once moved, and says its ranges as its label shows them.
    for (int row = 0; row < int(fieldList.size()) && row < int(MSSlider1.size()); ++row) {
        if (!MSSlider1[size_t(row)]->Touched())
            continue;
        phrases << QueryPhrase{fieldList[row], rangeLabelInWords(Label2[size_t(row)]->text())};
    }
    // Ticked values of text fields restrict the query as much as a slider does.
    const QMap<QString, QStringList> text = m_query.textFilters();
    for (auto it = text.cbegin(); it != text.cend(); ++it)
        phrases << QueryPhrase{it.key(), valuesInWords(it.value())};
    return phrases;
}

MapStamp VeltanSliders::mapStamp() {
    MapStamp stamp;
    const MapLayerPtr query = hasGeography() ? queryLayer() : nullptr;
    stamp.title = geographyName;
    stamp.query = queryInWords(queryPhrases());
    stamp.date = QDate::currentDate().toString(Qt::ISODate);
    if (!query)
        return stamp;
    const PassCount count = m_passCounter.count(*query);
    stamp.count = areasInWords(count.passing, count.total, count.missing);
    if (const GeoDatasetPtr& dataset = query->GeoDataset();
        dataset && !dataset->sourcePath.isEmpty()) {
        QString source = QDir::toNativeSeparators(dataset->sourcePath);
        if (!dataset->sourceLayer.isEmpty())
            source += QStringLiteral(" (layer %1)").arg(dataset->sourceLayer);
        stamp.sources << source;
    }
    stamp.sources << relatedSources;

    const MapLayerPtr base = Map1->layer(1);
    const QColor failing = colourOf(base ? base->symbol.colour : Symbol().colour);
    if (const std::shared_ptr<ClassBreaksRenderer> renderer = query->Renderer) {
        stamp.legendTitle = renderer->Field;
        const int classes = renderer->BreakCount() + 1;
        if (classes <= kListedClasses) {
            const auto at = [&](int i) { return numfmt::plain(renderer->Break(i)); };
            for (int c = 0; c < classes; ++c) {
                QString label;
                if (classes == 1)
                    label = Label4->text() + QStringLiteral(" \u2013 ") + Label5->text();
                else if (c == 0)
                    label = QStringLiteral("below ") + at(0);
                else if (c == classes - 1)
                    label = at(c - 1) + QStringLiteral(" and above");
                else
                    label = at(c - 1) + QStringLiteral(" \u2013 ") + at(c);
                stamp.swatches << MapStamp::Swatch{colourOf(renderer->classColour(c)), label};
            }
        } else {
            // A class per area or so: the ramp from the lowest value to the highest, as the
            // window's legend shows it.
            for (int i = 0; i < kRampStops; ++i) {
                const int c = int(std::lround(double(i) * (classes - 1) / (kRampStops - 1)));
                stamp.swatches << MapStamp::Swatch{colourOf(renderer->classColour(c)), QString()};
            }
            stamp.swatches.front().label = Label4->text();
            stamp.swatches.back().label = Label5->text();
            stamp.rampStops = kRampStops;
        }
        stamp.swatches << MapStamp::Swatch{failing, QStringLiteral("fails the query")};
    } else {
        stamp.legendTitle = QStringLiteral("Areas");
        stamp.swatches << MapStamp::Swatch{colourOf(query->symbol.colour),
                                           QStringLiteral("pass the query")}
                       << MapStamp::Swatch{failing, QStringLiteral("fail the query")};
    }
    return stamp;
}

QString VeltanSliders::queryNote() {
    return mapStamp().lines().join(QLatin1Char('\n'));
}

ImageOptions VeltanSliders::proposedImageOptions() const {
    const QSettings settings;
    ImageOptions options;
    options.stamped = settings.value(kStampedKey, true).toBool();
    options.size = ImageOptions::Size(
        std::clamp(settings.value(kSizeKey, 0).toInt(), 0, int(ImageOptions::Size::A4Portrait)));
    return options;
}

void VeltanSliders::rememberImageOptions(const ImageOptions& options) {
    QSettings settings;
    settings.setValue(kStampedKey, options.stamped);
    settings.setValue(kSizeKey, int(options.size));
}

QString VeltanSliders::writeMapPicture(const QString& path, const ImageOptions& options) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool svg = suffix == QLatin1String("svg");
    const bool pdf = suffix == QLatin1String("pdf");
    const double shownRatio = Map1->pixelRatio();
    const bool onPage = options.size != ImageOptions::Size::Shown;

    // The page, in the units the file is drawn in: the screen's pixels as shown, or 300 dpi.
    QSizeF page;
    double dpi = kScreenDpi * shownRatio;
    double fontPixels = 12 * shownRatio;
    if (onPage) {
        // From millimetres: the page's size in inches is rounded to hundredths, a dot off.
        const QSizeF a4 = QPageSize(QPageSize::A4).size(QPageSize::Millimeter) / 25.4 * kPageDpi;
        page = options.size == ImageOptions::Size::A4Portrait ? a4 : a4.transposed();
        dpi = kPageDpi;
        fontPixels = kPageDpi / 72 * 10;
    }
    const MapStamp stamp = mapStamp();
    const QSizeF widget(Map1->size());
    const double aspect = widget.width() / std::max(1.0, widget.height());
    std::optional<StampLayout> layout;
    QRectF mapArea;
    if (options.stamped) {
        if (!onPage) {
            // The map keeps the pixels it has on the screen; the page grows around it.
            const QSizeF picture(std::lround(widget.width() * shownRatio),
                                 std::lround(widget.height() * shownRatio));
            const double margin = std::round(fontPixels);
            layout.emplace(stamp, picture.width() + 2 * margin, fontPixels);
            page = QSizeF(picture.width() + 2 * margin,
                          layout->headerHeight() + picture.height() + layout->footerHeight());
        } else {
            layout.emplace(stamp, page.width(), fontPixels);
        }
        mapArea = layout->mapRect(page.height(), aspect);
    } else if (onPage) {
        QSizeF fitted = widget.scaled(page, Qt::KeepAspectRatio);
        mapArea = QRectF(
            QPointF((page.width() - fitted.width()) / 2, (page.height() - fitted.height()) / 2),
            fitted);
    } else {
        page = widget * shownRatio;
        mapArea = QRectF(QPointF(0, 0), page);
    }
    // The map as the window shows it, drawn afresh when the file needs more pixels.
    const double ratio = mapArea.width() / std::max(1.0, widget.width());
    QImage map;
    if (!options.stamped && !onPage)
        map = Map1->grab().toImage();  // the count in its corner, as on the screen
    else if (std::abs(mapArea.width() - std::lround(widget.width() * shownRatio)) < 0.5)
        map = Map1->picture().copy();
    else
        map = Map1->pictureAt(ratio);
    map.setDevicePixelRatio(1);

    const auto paint = [&](QPainter& painter) {
        if (layout) {
            layout->paint(painter, page.height(), map);
        } else {
            painter.fillRect(QRectF(QPointF(0, 0), page), Qt::white);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(mapArea, map);
        }
    };
    // The file's own title and description say what the stamp says; the map alone says
    // only which geography it is.
    const QString title = stamp.title.isEmpty() ? QStringLiteral("Map")
                          : options.stamped ? stamp.title + QStringLiteral(" \u2014 ") + stamp.query
                                            : stamp.title;
    const QString description = options.stamped ? stamp.lines().join(QLatin1Char('\n')) : QString();
    return writeWholeFile(path, [&](QFile& file, QString* why) {
        if (svg) {
            QSvgGenerator generator;
            generator.setOutputDevice(&file);
            generator.setSize(page.toSize());
            generator.setViewBox(QRectF(QPointF(0, 0), page));
            generator.setResolution(int(std::lround(dpi)));
            generator.setTitle(title);
            generator.setDescription(description);
            QPainter painter;
            if (!painter.begin(&generator)) {
                *why = QStringLiteral("the SVG writer did not start");
                return false;
            }
            paint(painter);
            painter.end();
            return file.error() == QFileDevice::NoError;
        }
        if (pdf) {
            QPdfWriter writer(&file);
            writer.setResolution(int(std::lround(dpi)));
            writer.setPageSize(
                QPageSize(page / dpi, QPageSize::Inch, QString(), QPageSize::ExactMatch));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.setTitle(title);
            writer.setCreator(programTitle());
            QPainter painter;
            if (!painter.begin(&writer)) {
                *why = QStringLiteral("the PDF writer did not start");
                return false;
            }
            // The page's units may round a dot away from the size asked for; the drawing
            // fills what the writer gives.
            const QRect given = painter.viewport();
            painter.scale(given.width() / page.width(), given.height() / page.height());
            paint(painter);
            painter.end();
            return file.error() == QFileDevice::NoError;
        }
        QImage image(page.toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        const int dotsPerMeter = int(std::lround(dpi / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        {
            QPainter painter(&image);
            paint(painter);
        }
        QImageWriter writer(&file, "png");
        if (writer.write(image))
            return true;
        *why = writer.errorString();
        return false;
    });
}

}  // namespace veltan
