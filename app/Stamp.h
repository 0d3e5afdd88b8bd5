#pragma once
// What a shared map or data file says about the question that made it: a title, a legend,
// the query in words, how many areas pass, the data's files and the date.
#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace veltan {

// One field's part of the query: "SID79" with "20 – 57". Sliders give ranges; other kinds of
// condition (ticked values of a text field, a computed field) give their own words.
struct QueryPhrase {
    QString field;
    QString condition;
};

// The phrases joined as the query joins them: "SID79 20 – 57 and BIR79 248 – 10000". No
// phrase at all: "every area".
QString queryInWords(const QList<QueryPhrase>& phrases);

// A text filter's ticked values in words: "is Wake or Durham"; a blank value is
// "(missing)"; past a handful, the first are named and the rest counted.
QString valuesInWords(const QStringList& values);

// "23 of 51 areas", with the failing areas that fail for a missing value when there are any.
QString areasInWords(size_t passing, size_t total, size_t missing);

// A slider row's range label ("20 - 57; 80 - 90") in words: "20 – 57 or 80 – 90".
QString rangeLabelInWords(const QString& label);

struct MapStamp {
    QString title;        // the geography
    QString query;        // the query in words
    QString count;        // "23 of 51 areas"
    QStringList sources;  // the files the data came from
    QString date;         // when the file was written, yyyy-MM-dd
    QString legendTitle;  // the field the colours show, or what orange and grey mean
    struct Swatch {
        QColor colour;
        QString label;
    };
    QList<Swatch> swatches;
    // The first swatches are the stops of a continuous ramp, labelled at its ends (the
    // class-per-area colouring); the rest are listed one by one.
    int rampStops = 0;

    // The stamp as lines of text: what a file of data carries beside it.
    QStringList lines() const;
};

// The picture laid out on a page of `page` units: the title above the map, the legend and
// the notes below it. `fontPixels` sets the size of the text.
class StampLayout {
public:
    StampLayout(const MapStamp& stamp, double pageWidth, double fontPixels);
    // Height of the title band and of the notes band for this width.
    double headerHeight() const { return m_header; }
    double footerHeight() const { return m_footer; }
    // Where the map goes on a page of `pageHeight`, keeping `mapAspect` (width / height).
    QRectF mapRect(double pageHeight, double mapAspect) const;
    void paint(QPainter& painter, double pageHeight, const QImage& map) const;

private:
    double lineHeight() const;
    const MapStamp& m_stamp;
    double m_width, m_font, m_margin, m_header = 0, m_footer = 0, m_legendWidth = 0;
    QStringList m_notes;
};

}  // namespace veltan
