/*
 * Turns a query, its counts and its data sources into plain English, and sets that text around a
 * map image on one page: title above, legend and notes below. The word builders return strings of
 * the kind a MapStamp carries, and the stamp joins its filled-in parts into note lines.
 * StampLayout measures title, legend and notes once, from the page width and font size; mapRect
 * then gives the map the height left over, and paint draws everything from those same measures.
 * Measuring and painting repeat the same arithmetic, so a change to spacing, fonts or wrapping has
 * to be made in both.
 */
#include "Stamp.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace veltan {

// Phrases join with "and", and one without a condition contributes its field alone: ("A", "> 5")
// and ("B", "") give "A > 5 and B". No phrases means nothing is restricted, hence "every area".
QString queryInWords(const QList<QueryPhrase>& phrases) {
    QStringList parts;
    for (const QueryPhrase& phrase : phrases)
        parts << (phrase.condition.isEmpty() ? phrase.field
                                             : phrase.field + QLatin1Char(' ') + phrase.condition);
    return parts.isEmpty() ? QStringLiteral("every area") : parts.join(QStringLiteral(" and "));
}

// Turns "1 - 5; 8 - 9" into "1 – 5 or 8 – 9". Only a hyphen with a space on both sides becomes a
// dash, so minus signs survive: "-5 - -1" reads "-5 – -1".
QString rangeLabelInWords(const QString& label) {
    QStringList ranges = label.split(QStringLiteral("; "), Qt::SkipEmptyParts);
    for (QString& range : ranges)
        range.replace(QStringLiteral(" - "), QStringLiteral(" \u2013 "));
    return ranges.join(QStringLiteral(" or "));
}

QString valuesInWords(const QStringList& values) {
    // Enough to read at a glance on a printed map; a long list is counted instead.
    constexpr qsizetype kNamed = 8;
    // Blank values are named "(missing)", since an empty entry would leave a hole in the sentence.
    // Ten values give eight names and "or 2 other values".
    QStringList named;
    for (qsizetype i = 0; i < values.size() && i < kNamed; ++i)
        named << (values[i].trimmed().isEmpty() ? QStringLiteral("(missing)") : values[i]);
    if (named.isEmpty())
        return QStringLiteral("is no value");
    if (values.size() > kNamed)
        return QStringLiteral("is %1 or %2 other values")
            .arg(named.join(QStringLiteral(", ")))
            .arg(values.size() - kNamed);
    // Taking the last name out first leaves the others for the comma list: A, B, C becomes "is A,
    // B or C". If nothing remains there was a single value, and it stands without "or".
    const QString last = named.takeLast();
    return named.isEmpty()
               ? QStringLiteral("is ") + last
               : QStringLiteral("is %1 or %2").arg(named.join(QStringLiteral(", ")), last);
}

QString areasInWords(size_t passing, size_t total, size_t missing) {
    QString text = QStringLiteral("%1 of %2 areas").arg(passing).arg(total);
    if (missing > 0)
        text += QStringLiteral(" (%1 fail for a missing value)").arg(missing);
    return text;
}

// Empty parts are left out, but the query line is written regardless. The title, when present, has
// to stay first, because StampLayout drops the first line to avoid showing it twice.
QStringList MapStamp::lines() const {
    QStringList lines;
    if (!title.isEmpty())
        lines << QStringLiteral("Map: ") + title;
    lines << QStringLiteral("Query: ") + query;
    if (!count.isEmpty())
        lines << QStringLiteral("Passing: ") + count;
    if (!sources.isEmpty())
        lines << QStringLiteral("Data: ") + sources.join(QStringLiteral("; "));
    if (!date.isEmpty())
        lines << QStringLiteral("Date: ") + date;
    return lines;
}

namespace {

QFont textFont(double pixels, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // Qt rejects a pixel size of zero or less, so tiny sizes are raised to 1.
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    font.setBold(bold);
    return font;
}

constexpr int kWrap = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

// The rectangle is so tall that only the width limits the text. The flags must be the ones paint
// draws with, or the measured height would not match the drawn lines.
double wrappedHeight(const QFont& font, double width, const QString& text) {
    return QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e7), kWrap, text).height();
}

}  // namespace

// Everything measured here depends on the width and font size but not on the page height, which
// callers pass later to mapRect and paint.
StampLayout::StampLayout(const MapStamp& stamp, double pageWidth, double fontPixels)
    : m_stamp(stamp), m_width(pageWidth), m_font(fontPixels), m_margin(std::round(fontPixels)) {
    // Whole pixels around the map, so that a map of the screen's size lands on whole pixels
    // and keeps every one of them.
    m_header =
        std::ceil(m_margin + QFontMetricsF(textFont(m_font * 1.5, true)).height() + m_margin / 2);
    m_notes = stamp.lines();
    if (!m_notes.isEmpty() && !stamp.title.isEmpty())
        m_notes.removeFirst();  // the title stands above the map already

    // The legend takes what its longest label needs, at most a third of the page.
    const QFontMetricsF metrics(textFont(m_font));
    double labels = QFontMetricsF(textFont(m_font, true)).horizontalAdvance(stamp.legendTitle);
    for (const MapStamp::Swatch& swatch : stamp.swatches)
        labels = std::max(labels, metrics.horizontalAdvance(swatch.label) + 2 * m_font);
    if (stamp.rampStops > 0)
        labels = std::max(labels, 12 * m_font);
    m_legendWidth = std::min(labels + m_margin, (m_width - 2 * m_margin) / 3);

    // The first rampStops swatches form the colour ramp and the rest get a line each, so rampStops
    // must not exceed the number of swatches. Seven swatches with five ramp stops take 1 title
    // line, 2 for the bar and its labels, and 2 listed: 5 lines.
    const int listed = int(stamp.swatches.size()) - stamp.rampStops;
    const double legend = lineHeight() * (1 + (stamp.rampStops > 0 ? 2 : 0) + listed);
    // Must equal the width paint uses, or notes would wrap differently from their measured height.
    // With width 800, margin 10 and legend 200, both come to 570.
    const double notesWidth = m_width - 2 * m_margin - m_legendWidth - m_margin;
    double notes = 0;
    for (const QString& line : m_notes)
        notes += wrappedHeight(textFont(m_font), notesWidth, line) + m_font * 0.3;
    // Legend and notes stand side by side, so the taller one sets the height.
    m_footer = std::ceil(m_margin / 2 + std::max(legend, notes) + m_margin);
}

double StampLayout::lineHeight() const {
    return m_font * 1.5;
}

QRectF StampLayout::mapRect(double pageHeight, double mapAspect) const {
    const QRectF room(m_margin, m_header, m_width - 2 * m_margin,
                      std::max(1.0, pageHeight - m_header - m_footer));
    // Written as a negation so that NaN, like zero or a negative aspect, also yields the whole
    // room.
    if (!(mapAspect > 0))
        return room;
    // Fits the width first, then the height if that is too tall: in a room of 800 by 400, aspect 1
    // gives 800 by 800, cut to 400 by 400 and centred 200 from the room's left edge.
    QSizeF size(room.width(), room.width() / mapAspect);
    if (size.height() > room.height())
        size = QSizeF(room.height() * mapAspect, room.height());
    // Centred across, at the top: the legend and notes follow right under it.
    return QRectF(room.left() + (room.width() - size.width()) / 2, room.top(), size.width(),
                  size.height());
}

void StampLayout::paint(QPainter& painter, double pageHeight, const QImage& map) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.fillRect(QRectF(0, 0, m_width, pageHeight), Qt::white);
    painter.setPen(Qt::black);

    painter.setFont(textFont(m_font * 1.5, true));
    painter.drawText(QRectF(m_margin, m_margin, m_width - 2 * m_margin, m_header - m_margin),
                     Qt::AlignLeft | Qt::AlignTop, m_stamp.title);

    // A null image passes aspect 0, so the frame is drawn around the whole room and stays empty.
    const QRectF mapArea =
        mapRect(pageHeight, map.isNull() ? 0 : double(map.width()) / double(map.height()));
    // The frame first: the map covers whatever of it falls inside.
    painter.setPen(QPen(QColor(160, 160, 160), std::max(1.0, m_font / 12)));
    painter.drawRect(mapArea);
    painter.setPen(Qt::black);
    if (!map.isNull()) {
        // A map of the area's own size goes on unscaled, every pixel as it was.
        if (std::abs(mapArea.width() - map.width()) < 0.5 &&
            std::abs(mapArea.height() - map.height()) < 0.5)
            painter.drawImage(QPointF(std::round(mapArea.left()), std::round(mapArea.top())), map);
        else
            painter.drawImage(mapArea, map);
    }

    // The legend, below the map on the left.
    const double line = lineHeight();
    // The footer follows the map's bottom edge. The other bound matters on a page too short for
    // header and footer, where mapRect still keeps one pixel of height.
    const double footerTop = std::min(pageHeight - m_footer, mapArea.bottom());
    double y = footerTop + m_margin / 2;
    const double left = m_margin;
    painter.setFont(textFont(m_font, true));
    painter.drawText(QRectF(left, y, m_legendWidth, line), Qt::AlignLeft | Qt::AlignVCenter,
                     m_stamp.legendTitle);
    y += line;
    painter.setFont(textFont(m_font));
    const double box = m_font;
    if (m_stamp.rampStops > 0) {
        const QRectF bar(left, y + (line - box) / 2, m_legendWidth - m_margin, box);
        QLinearGradient ramp(bar.topLeft(), bar.topRight());
        // Stops are spread evenly from 0 to 1, three of them at 0, 0.5 and 1. A lone stop goes to
        // 0, which avoids dividing by zero.
        for (int i = 0; i < m_stamp.rampStops; ++i)
            ramp.setColorAt(m_stamp.rampStops == 1 ? 0 : double(i) / (m_stamp.rampStops - 1),
                            m_stamp.swatches[i].colour);
        painter.fillRect(bar, ramp);
        painter.drawRect(bar);
        y += line;
        const QRectF under(left, y, bar.width(), line);
        painter.drawText(under, Qt::AlignLeft | Qt::AlignVCenter, m_stamp.swatches.front().label);
        painter.drawText(under, Qt::AlignRight | Qt::AlignVCenter,
                         m_stamp.swatches[m_stamp.rampStops - 1].label);
        y += line;
    }
    for (int i = m_stamp.rampStops; i < m_stamp.swatches.size(); ++i) {
        const MapStamp::Swatch& swatch = m_stamp.swatches[i];
        const QRectF square(left, y + (line - box) / 2, box, box);
        painter.fillRect(square, swatch.colour);
        painter.drawRect(square);
        painter.drawText(QRectF(left + box * 1.5, y, m_legendWidth - box * 1.5, line),
                         Qt::AlignLeft | Qt::AlignVCenter, swatch.label);
        y += line;
    }

    // The notes, beside the legend.
    const double notesLeft = m_margin + m_legendWidth + m_margin;
    const double notesWidth = m_width - notesLeft - m_margin;
    // The legend title is centred in its line while notes are drawn from the top, so the first
    // note starts 0.15 of the font size lower to sit level with it.
    y = footerTop + m_margin / 2 + (line - m_font * 1.2) / 2;
    for (const QString& note : m_notes) {
        const double height = wrappedHeight(textFont(m_font), notesWidth, note);
        painter.drawText(QRectF(notesLeft, y, notesWidth, height), kWrap, note);
        y += height + m_font * 0.3;
    }
    painter.restore();
}

}  // namespace veltan
