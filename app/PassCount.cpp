/*
 * Counts the features that pass a layer's filter, and those that fail while lacking a value in a
 * field it names, and shows a text in a box over the map. PassCounter::count looks for gaps
 * through rowsMissingAny only when the filter text or the attribute table has changed; otherwise
 * it just checks the kept rows against the pass mask. PassCountBadge::showText resizes the box
 * before place picks its corner, because the corner's position depends on the box's size.
 */
#include "PassCount.h"

#include <QPainter>
#include <cmath>

namespace veltan {

using namespace mapcomponent;

QString PassCount::text() const {
    QString text = QStringLiteral("%1 of %2").arg(passing).arg(total);
    if (missing > 0)
        text += QStringLiteral(" \u00b7 %1 missing").arg(missing);
    return text;
}

// The kept rows serve again while the table and the field list are the same, so dragging a range,
// which changes only numbers in the filter, costs no new scan. The reference is to a member, and
// the next scan overwrites it.
const std::vector<uint32_t>& PassCounter::rowsMissingAny(const LayerData& data,
                                                         const std::vector<int>& columns) {
    if (m_missingValid && m_attributes == data.attributes.get() && m_columns == columns)
        return m_missingRows;
    m_attributes = data.attributes.get();
    m_columns = columns;
    m_missingValid = true;
    m_missingRows.clear();
    const AttributeTable& table = *data.attributes;
    std::vector<uint8_t> missing(table.rowCount, 0);
    bool any = false;
    for (int c : columns) {
        if (c < 0 || size_t(c) >= table.columns.size())
            continue;
        const Column& column = table.columns[size_t(c)];
        for (size_t r = 0; r < table.rowCount; ++r) {
            // A NaN in a numeric column counts as missing just like a null.
            if (column.isNull(r) || (!column.isText() && std::isnan(column.number(r)))) {
                missing[r] = 1;
                any = true;
            }
        }
    }
    if (any) {
        for (size_t r = 0; r < missing.size(); ++r) {
            if (missing[r])
                m_missingRows.push_back(uint32_t(r));
        }
    }
    return m_missingRows;
}

PassCount PassCounter::count(const MapLayer& layer) {
    PassCount result;
    const RowMask& passing = layer.passing();
    result.total = passing.size();
    // The layer's records count their mask once; the plot's update walks the same records.
    result.passing = size_t(layer.Records().count());
    const std::shared_ptr<const LayerData>& data = layer.data();
    if (!data || !data->engine || !data->attributes || layer.FilterExpression().isEmpty())
        return result;
    if (layer.FilterExpression() != m_filterText || m_attributes != data->attributes.get()) {
        m_filterText = layer.FilterExpression();
        try {
            const std::vector<int> columns = data->engine->referencedColumns(m_filterText);
            rowsMissingAny(*data, columns);
        } catch (const ExpressionError&) {
            // Rows from an earlier filter must not be counted for one that cannot be read.
            // Clearing the valid flag makes the next good filter scan afresh instead of taking the
            // emptied list as its answer.
            m_missingRows.clear();
            m_missingValid = false;
        }
    }
    // A row with a gap may still pass, so only rows the mask rejects are counted.
    for (uint32_t r : m_missingRows) {
        if (r < passing.size() && !passing[r])
            ++result.missing;
    }
    return result;
}

// ---- the badge

namespace {
constexpr int kMargin = 4;
constexpr int kPadding = 4;

int drawnPixels(const QImage& picture, const QRect& area) {
    const QRect r = area.intersected(picture.rect());
    if (r.isEmpty() || picture.format() == QImage::Format_Invalid)
        return 0;
    const QImage image = picture.format() == QImage::Format_RGB32 ||
                                 picture.format() == QImage::Format_ARGB32 ||
                                 picture.format() == QImage::Format_ARGB32_Premultiplied
                             ? picture
                             : picture.convertToFormat(QImage::Format_RGB32);
    int drawn = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            // Alpha is masked off, and anything but pure white counts as drawn.
            if ((line[x] & 0x00FFFFFFu) != 0x00FFFFFFu)
                ++drawn;
        }
    }
    return drawn;
}
}  // namespace

PassCountBadge::PassCountBadge(QWidget* map) : QWidget(map) {
    setObjectName(QStringLiteral("passCount"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = font();
    f.setBold(true);
    setFont(f);
    hide();
}

void PassCountBadge::showText(const QString& text, const QImage& mapPicture, double pictureRatio,
                              const Rectangle& extent) {
    if (text.isEmpty()) {
        m_text.clear();
        hide();
        return;
    }
    const bool changed = text != m_text;
    m_text = text;
    const QSize wanted =
        fontMetrics().size(Qt::TextSingleLine, m_text) + QSize(2 * kPadding + 2, 2 * kPadding);
    const QWidget* map = parentWidget();
    const bool viewChanged = extent.left != m_placedFor.left || extent.right != m_placedFor.right ||
                             extent.top != m_placedFor.top || extent.bottom != m_placedFor.bottom ||
                             map->size() != m_placedIn;
    // The box grows only: one that shrank and grew with every digit would jitter.
    if (viewChanged || wanted.width() > width() || wanted.height() != height()) {
        m_placedFor = extent;
        m_placedIn = map->size();
        // In an unchanged view a box 90 wide stays 90 for a text needing 84 and grows to 96 for
        // one needing 96; a new view takes the wanted size even if it is smaller.
        resize(viewChanged ? wanted : wanted.expandedTo(size()));
        place(mapPicture, pictureRatio);
    }
    if (!isVisible())
        show();
    else if (changed)
        update();
}

void PassCountBadge::place(const QImage& mapPicture, double pictureRatio) {
    const QWidget* map = parentWidget();
    const int right = map->width() - width() - kMargin;
    const int bottom = map->height() - height() - kMargin;
    // Bottom right first, where a map's legend-like notes usually sit.
    const QPoint corners[] = {
        {right, bottom}, {kMargin, bottom}, {right, kMargin}, {kMargin, kMargin}};
    QPoint best = corners[0];
    int fewest = -1;
    for (const QPoint& corner : corners) {
        // The picture has the screen's pixels, more than the widget's on a high-density screen.
        const QRectF covered(QPointF(corner) * pictureRatio, QSizeF(size()) * pictureRatio);
        // At ratio 2 a 90 by 22 box at (4, 4) covers 180 by 44 picture pixels from (8, 8);
        // fractions are rounded outwards.
        const int drawn = drawnPixels(mapPicture, covered.toAlignedRect());
        // The strict comparison leaves a tie with the earlier corner, so an empty picture gives
        // bottom right.
        if (fewest < 0 || drawn < fewest) {
            fewest = drawn;
            best = corner;
        }
        if (drawn == 0)
            break;
    }
    move(best);
}

void PassCountBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QColor(96, 96, 96));
    painter.setBrush(QColor(255, 255, 255, 220));
    // The one-pixel outline reaches one pixel right of and below the rectangle given, so without
    // the cut of 1 those two edges would be clipped.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(Qt::black);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

}  // namespace veltan
