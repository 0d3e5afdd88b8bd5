#pragma once
// The distribution behind each slider (a small histogram in the room between a row's labels
// and its slider) and the colour classes of colour-by with their legend. The counting lives in
// the map component (Crossfilter, ColourClasses); this is what the window shows of it.
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <utility>
#include <vector>

#include "ColourClasses.h"
#include "Crossfilter.h"
#include "Renderer.h"

namespace msslider {
class MSSlider;
}

namespace veltan {

// One row's histogram over the slider's scale: bin k spans the thumb positions k to k + 1,
// all areas in a light tone, those passing the other sliders in a strong one over them.
class DistributionStrip : public QWidget {
    Q_OBJECT
public:
    DistributionStrip(QWidget* parent, msslider::MSSlider* slider);
    void setHistogram(const mapcomponent::Crossfilter::Histogram* histogram);
    // Sits between the row's labels (bottom edge `labelsBottom`) and its slider.
    void place(int labelsBottom);
    static QColor lightTone();
    static QColor strongTone();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    msslider::MSSlider* m_slider;
    const mapcomponent::Crossfilter::Histogram* m_histogram = nullptr;
};

// What colour-by shows with a chosen class method or palette: the classes' bounds, colours and
// counts of passing areas, followed from one filter to the next.
struct ColourClassRow {
    double low = 0, high = 0;  // the values of the class's areas lie from low up to high
    mapcomponent::Colour colour = 0;
    size_t passing = 0;  // areas of the class that pass the query
    size_t all = 0;      // areas of the class
};

class ClassLegend : public QWidget {
    Q_OBJECT
public:
    explicit ClassLegend(QWidget* parent);
    void showClasses(const QString& title, const std::vector<ColourClassRow>& rows);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeInCorner();
    QString m_title;
    std::vector<ColourClassRow> m_rows;
};

// The window's state for both.
struct DistributionState {
    bool shown = false;
    mapcomponent::Crossfilter filter;
    // What the histograms were made for; a change makes them afresh.
    const void* table = nullptr;
    QStringList fields;
    bool linear = true;
    int bins = 0;
    // The bounds each row's condition used last, as the filter reads them.
    std::vector<std::vector<std::pair<double, double>>> rowBounds;
    // The text filters' condition the histograms' "passing others" last took.
    QString outside;
    std::vector<DistributionStrip*> strips;
    std::vector<QLabel*> missingNotes;
    // A look for the sorted orders is due (they were still being made).
    bool retryPending = false;
};

struct ColourClassState {
    mapcomponent::ClassMethod method = mapcomponent::ClassMethod::EqualInterval;
    mapcomponent::Palette palette = mapcomponent::Palette::Classic;
    bool inUse() const {
        return method != mapcomponent::ClassMethod::EqualInterval ||
               palette != mapcomponent::Palette::Classic;
    }
    static constexpr int kClasses = 5;
    // The classes in use (empty while the default ramp colours or nothing does).
    QString field;
    int column = -1;
    std::vector<ColourClassRow> rows;
    std::vector<double> breaks;
    // The rows counted as passing, one byte each, and the query layer's mask number then.
    std::vector<uint8_t> counted;
    uint64_t serial = 0;
    ClassLegend* legend = nullptr;
};

}  // namespace veltan
