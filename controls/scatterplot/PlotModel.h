#pragma once
// Everything the scatter plot decides, without a widget: which fields it plots, the ranges it
// caches, the coordinate system of the plot surface, the texts it shows, what a click or a
// drag selects, and the selection bookkeeping. The widget only forwards events and shows the
// results, so all of this is tested directly.
#include <QHash>
#include <QLocale>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

#include "PlotSource.h"
#include "PlotSurface.h"

namespace scatterplot {

inline constexpr QRgb kBackground = 0xffffffffu;  // white
inline constexpr QRgb kPlotted = 0xffff8000u;     // orange: red 255, green 128, blue 0
inline constexpr QRgb kSelected = 0xff0000ffu;    // blue

// Some steps of the plot must not stop the ones after them when they fail (a field the table
// lacks, a search the layer rejects): they run through here.
template <typename Step>
bool runStep(Step&& step) noexcept {
    try {
        step();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A search the plot asks of its layer, as text and, for callers that filter by themselves,
// with the bounds exactly as the text writes them.
struct SearchRequest {
    QString expression;
    QString xName;
    QString yName;
    double xLow = 0;
    double xHigh = 0;
    double yLow = 0;
    double yHigh = 0;
};
// Returns the records found; throws a std::exception when the layer rejects the search.
using SearchFunction = std::function<PlotSourcePtr(const SearchRequest&)>;

struct AxisLabels {
    QString min;
    QString mid;
    QString max;
};

// One axis of the plot surface. Values from `low` to `high` are plotted; the surface reaches
// one point box further (`point`) so the box of the largest value fits.
struct Axis {
    double low = 0;
    double high = 100;
    float point = 0;  // pointWidth or pointHeight
    int pixels = 1;   // at least 1, so nothing divides by zero

    double extent() const { return high + double(point) - low; }
    double pixelsPerUnit() const { return pixels / extent(); }
};

struct ReleaseOutcome {
    bool raiseSelect = false;  // onSelect is due, with the current selection
    bool searched = false;     // the layer was searched (the busy pointer shows meanwhile)
};

class PlotModel {
public:
    // ---- Loading and axis fields

    // Takes a new record set: no selection, an empty summary, the name field, empty caches.
    void LoadData(PlotSourcePtr recset, const QString& nameAttribute);
    // The same records with other fields beside the ones shown (a field added or taken away
    // that is neither axis nor name): the next query follows them from the picture there is;
    // the selection and the axes' ranges stay, other fields' ranges are made again if asked.
    void replaceRecords(PlotSourcePtr recset);
    // The first field whose name contains NAME in any case, else the first field.
    static QString chooseNameField(const PlotSource& records);
    // The numeric fields, sorted as the axis lists show them (alphabetically, any case).
    static QStringList numericFieldNames(const PlotSource& records);
    // The axis field after loading: the attribute when given, else the list entry at
    // defaultIndex, else empty.
    static QString initialAxisField(const QStringList& entries, const QString& attribute,
                                    int defaultIndex);

    // While the axis lists are filled and set by loading, their change notifications must not
    // redraw: loading ends with the one redraw.
    void setLoading(bool loading) { m_loading = loading; }
    bool loading() const { return m_loading; }
    bool acceptsAxisChoice(int index) const { return !m_loading && index >= 0; }

    const QString& nameField() const { return m_nameField; }
    const QString& xField() const { return m_xField; }
    const QString& yField() const { return m_yField; }
    void setXField(const QString& field) { m_xField = field; }
    void setYField(const QString& field) { m_yField = field; }

    // ---- Ranges

    // Computes a field's range once per load, from the records plotted at that moment.
    void CacheRange(const QString& field);
    bool isCached(const QString& field) const;
    // nullopt when not cached or when the cached value is missing.
    std::optional<double> minByField(const QString& field) const;
    std::optional<double> maxByField(const QString& field) const;

    // ---- Coordinates

    // The surface's size in widget pixels; the image is cleared. Its picture is made at
    // `ratio` device pixels per widget pixel, while every measure of the plot (axes, box
    // sizes, clicks, the band) stays in widget pixels.
    void setSurfaceSize(int width, int height, double ratio = 1);
    double pixelRatio() const { return m_ratio; }
    // Plotted ranges and point size from the cache; an axis without a range keeps its last.
    void updateCoordinates();
    // Label texts of an axis, or nullopt when it has no range (the labels keep their texts).
    std::optional<AxisLabels> xLabels() const;
    std::optional<AxisLabels> yLabels() const;
    // Both axes have a range (readings and searches make sense).
    bool hasAxes() const;
    const Axis& xAxis() const { return m_x; }
    const Axis& yAxis() const { return m_y; }
    float pointWidth() const { return m_x.point; }
    float pointHeight() const { return m_y.point; }
    // Where boxes land in widget pixels, and in the surface's own pixels.
    BoxMapping boxMapping() const;
    BoxMapping surfaceMapping() const;
    // Surface pixels to data units (single precision, as mouse positions are) and back.
    QPointF toData(QPointF pixel) const;
    QPoint toPixel(QPointF data) const;

    // ---- Drawing and selection

    void RedrawPoints();
    void DrawSelection(bool show);
    void DoDQ(PlotSourcePtr recset);
    // What the last DoDQ changed on the picture, in widget pixels; `whole` comes back set when
    // the whole picture is to be shown again.
    QRegion lastQueryChanges(bool& whole) const;
    // Shows a selection made elsewhere; returns what the status line shows afterwards, or
    // nullopt when it stays as it is. With ctrl the earlier highlight stays (also across
    // redraws of the points) and the summary counts the new set.
    std::optional<QString> DoSelect(PlotSourcePtr selectionSet, bool ctrl);

    // ---- Mouse on the plot surface; positions in surface pixels

    void mouseDown(int button, QPointF pixel);
    // Returns the status line's text.
    QString mouseMove(int buttons, QPointF pixel);
    ReleaseOutcome mouseUp(int button, QPointF pixel);
    // After onSelect: the summary of the new selection, or nullopt when the status line stays.
    std::optional<QString> finishRelease();

    // ---- Texts

    // "(x, y)" of the box centred under the pointer.
    QString readout(QPointF data) const;
    // The summary of a selection of `count` records; name and values matter only for one.
    static QString summaryText(int count, const QString& name, const QString& x, const QString& y);
    // nullopt when the fields cannot be read.
    std::optional<QString> summary(const PlotSource& selection) const;
    static QString searchExpression(const QString& xName, double xHigh, double xLow,
                                    const QString& yName, double yHigh, double yLow,
                                    int xDecimals = 2, int yDecimals = 2);
    // Decimals for the bounds of a search along an axis with this point size.
    static int boundDecimals(float pointSize);
    // A release within half a point box of the press, in each direction, is a click.
    static bool isClick(QPointF press, QPointF release, float pointWidth, float pointHeight);

    // ---- State

    const PlotSourcePtr& plotRecords() const { return m_plotRecords; }
    const PlotSourcePtr& selection() const { return m_selection; }
    const QString& selectionText() const { return m_selectionText; }
    bool queryApplied() const { return m_queryApplied; }
    bool bandDrawn() const { return m_bandDrawn; }
    PlotSurface& surface() { return m_surface; }
    const PlotSurface& surface() const { return m_surface; }

    void setSearch(SearchFunction search) { m_search = std::move(search); }
    void setLocale(const QLocale& locale) { m_locale = locale; }
    const QLocale& locale() const { return m_locale; }
    // Box outlines and ticks: the system's window-text colour.
    void setForeground(QRgb colour) { m_foreground = colour; }

private:
    struct Range {
        double low;
        double high;
    };
    std::optional<Range> plottedRange(const QString& field) const;
    std::optional<AxisLabels> labels(const QString& field) const;
    BoxMapping mappingAt(double ratio) const;
    void drawRecords(const PlotSource& records, QRgb fill);
    // Redraws the plotted records by what changed since the last time, when they are the rows
    // of a mask; false when they are not (the caller redraws them all).
    bool followQuery();
    void drawTicks();
    // The surface pixel at the top left of a widget pixel.
    QPoint onSurface(QPoint pixel) const;
    SearchRequest request(const QString& xName, double xHigh, double xLow, const QString& yName,
                          double yHigh, double yLow) const;
    PlotSourcePtr search(const SearchRequest& request) const;
    QString reportedName(const QString& field) const;

    PlotSourcePtr m_plotRecords;
    PlotSourcePtr m_selection;
    // The sets of earlier Ctrl selections: highlighted with the current one (also after the
    // points are redrawn) until a selection replaces them all.
    std::vector<PlotSourcePtr> m_heldSelections;
    SearchFunction m_search;
    QString m_nameField;
    QString m_xField;
    QString m_yField;
    // Keys case-folded; a missing value is cached as NaN and stays so until the next load.
    QHash<QString, double> m_minByField;
    QHash<QString, double> m_maxByField;
    Axis m_x;
    Axis m_y;
    double m_ratio = 1;  // surface pixels per widget pixel
    float m_dragStartX = 0;
    float m_dragStartY = 0;
    bool m_bandDrawn = false;
    float m_lastBandX = 0;
    float m_lastBandY = 0;
    bool m_loading = false;
    bool m_queryApplied = false;
    // The surface shows the picture of the last followQuery() (with the selection and ticks
    // over it), so the next can redraw only what changed.
    bool m_following = false;
    bool m_lastQueryFollowed = false;  // the last DoDQ changed only what followMask() reports
    uint64_t m_followed = 0;           // the number of the mask followed last
    QString m_selectionText;
    PlotSurface m_surface;
    QLocale m_locale;
    QRgb m_foreground = 0xff000000u;
};

}  // namespace scatterplot
