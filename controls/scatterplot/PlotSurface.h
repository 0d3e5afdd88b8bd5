#pragma once
// The plot's persistent image and the few things drawn on it: point boxes, tick segments and
// the inverted rubber band. Everything is written straight into the pixel buffer; a QPainter
// call per box costs a second for a million points, which a dynamic query cannot afford.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "DirtyTiles.h"
#include "PlotSource.h"

namespace scatterplot {

// Where the box of a record lands: the top-left pixel of the box for values (x, y) is
// (round((x - xLow) * xScale), round((yHigh - y) * yScale)), and every box has the same size.
struct BoxMapping {
    double xLow = 0;
    double xScale = 1;
    double yHigh = 0;
    double yScale = 1;
    int boxWidth = 1;
    int boxHeight = 1;

    // Rounds to the nearest pixel, halves up. Far outside the surface every position clips
    // alike, so positions are clamped; the offset makes truncation round down, which is
    // cheaper than a true floor in the drawing loop, and both drawing paths share it.
    static int toPixel(double position) {
        return roundInRange(std::clamp(position, -1.0e6, 1.0e6));
    }
    // For positions within a million pixels.
    static int roundInRange(double position) {
        constexpr double kOffset = 4194304.0;  // 2^22
        return static_cast<int>(position + (kOffset + 0.5)) - static_cast<int>(kOffset);
    }
    // The top-left pixel of the box of a record; false for a missing value.
    bool anchor(double x, double y, int& column, int& row) const {
        if (std::isnan(x) || std::isnan(y))
            return false;
        // The plot places records by their single-precision values.
        const double fx = static_cast<float>(x);
        const double fy = static_cast<float>(y);
        if (!std::isfinite(fx) || !std::isfinite(fy))
            return false;
        column = toPixel((fx - xLow) * xScale);
        row = toPixel((yHigh - fy) * yScale);
        return true;
    }
    std::optional<QPoint> anchor(double x, double y) const {
        int column = 0;
        int row = 0;
        if (!anchor(x, y, column, row))
            return std::nullopt;
        return QPoint(column, row);
    }
};

class PlotSurface {
public:
    // The content is cleared to white; callers redraw. `ratio` is the device pixels per
    // widget pixel the picture is made for (the image carries it, so it is shown one to one).
    void resize(int width, int height, double ratio = 1);
    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    const QImage& image() const { return m_image; }
    // nullopt outside the surface.
    std::optional<QRgb> pixel(int x, int y) const;

    void clear(QRgb colour);

    // The boxes of the given rows, with exactly the pixels that drawing them one after the
    // other in row-list order gives (later boxes cover earlier ones), each pixel written once.
    // Boxes are drawn back from the last one; very many records spread over the plot are
    // swept pixel by pixel instead.
    // Unless forced, the method is chosen by the number of records and how they spread.
    enum class BoxMethod { Automatic, Backwards, Sweep };
    void drawBoxes(const std::vector<uint32_t>& rows, const NumberColumn& xs,
                   const NumberColumn& ys, const BoxMapping& mapping, QRgb fill, QRgb outline,
                   BoxMethod method = BoxMethod::Automatic);
    // The same picture drawn box by box; kept as the yardstick for the fast path.
    void drawBoxesOneByOne(const std::vector<uint32_t>& rows, const NumberColumn& xs,
                           const NumberColumn& ys, const BoxMapping& mapping, QRgb fill,
                           QRgb outline);
    // The boxes of the rows a mask passes (one byte per table row, drawn in row order) over
    // white, as clear() and drawBoxes() would draw them, made by redrawing only what changed
    // since the last call. That call's picture must still be on the surface apart from what
    // the caller draws over it afterwards each time; pass `startOver` when it is not. Returns
    // the part of the surface rewritten. `changes`, when given, list every row whose byte may
    // differ from the last call's mask; only those are looked at then.
    QRect followMask(const std::vector<uint8_t>& mask, const NumberColumn& xs,
                     const NumberColumn& ys, const BoxMapping& mapping, QRgb fill, QRgb outline,
                     bool startOver, const PlotSource::RowLists* changes = nullptr);
    // The squares of the picture the last followMask() changed (every one when it drew the
    // whole picture). What is drawn over its result the same way each time does not count.
    const mapcomponent::DirtyTiles& lastFollowChanges() const { return m_followChanges; }

    // A box with a one-pixel outline, clipped to the surface.
    void drawBox(QPoint topLeft, int width, int height, QRgb fill, QRgb outline);

    // Pixels [top, bottom) of a column and [left, right) of a row, clipped.
    void verticalSegment(int column, int top, int bottom, QRgb colour);
    void horizontalSegment(int row, int left, int right, QRgb colour);

    // Inverts every pixel of the outline of the rectangle spanned by two corners (both
    // included) once, so that drawing the same outline again restores the picture.
    void invertOutline(QPoint a, QPoint b);

private:
    QRgb* line(int row) { return reinterpret_cast<QRgb*>(m_image.scanLine(row)); }
    void invertPixel(int x, int y);
    template <typename PlacerT>
    void drawBackwards(const std::vector<uint32_t>& rows, size_t n, const PlacerT& placer,
                       QRgb fill, QRgb outline);
    // An area of the picture from a grid of the last box at each position (see m_last);
    // pixels under no box keep their colour, or turn white with `clearEmpty`.
    void drawBySweep(const int32_t* last, int w, int bw, int bh, QRect area, QRgb fill,
                     QRgb outline, bool clearEmpty);

    // What followMask() keeps between calls: every row's box position grouped by position
    // (rows ascending within one), which holds while the columns, the mapping and the size
    // do, and the rows plotted with the last plotted row at each position.
    struct Follow {
        const void* xs = nullptr;  // NumberColumn::key()
        const void* ys = nullptr;
        size_t xsSize = 0;
        size_t ysSize = 0;
        const uint8_t* xNulls = nullptr;
        const uint8_t* yNulls = nullptr;
        BoxMapping mapping;
        int width = 0;
        int height = 0;
        std::vector<uint32_t> cellStart;  // positions + 1
        std::vector<uint32_t> byCell;
        // One bit per row: an eighth of a byte mask (9 MB less at ten million rows), small
        // enough to stay in the cache while a drag's changed rows are looked up in it.
        std::vector<uint64_t> plotted;
        size_t plottedRows = 0;
        std::vector<int32_t> top;  // 1 + the last plotted row at each position, 0 for none
        bool grouped = false;

        bool isPlotted(uint32_t row) const { return (plotted[row >> 6] >> (row & 63)) & 1; }
        void setPlotted(uint32_t row, bool on) {
            const uint64_t bit = uint64_t(1) << (row & 63);
            plotted[row >> 6] = on ? plotted[row >> 6] | bit : plotted[row >> 6] & ~bit;
        }
    };
    Follow m_follow;
    // A row whose byte moved, at the position of its box (kNoCell: it has no box).
    struct Placed {
        uint32_t row;
        uint32_t cell;
        int32_t ax;
        int32_t ay;
        uint8_t now;
    };
    static constexpr uint32_t kNoCell = UINT32_MAX;
    std::vector<std::vector<Placed>> m_placedInPart;  // what each part of a list found
    class TopMover;

    // The phases of followMask(): whether the grouping by position still holds, the grouping
    // itself, the plot from nothing, and following only the rows that changed (named by lists,
    // or found in the mask).
    bool keepsGrouping(const NumberColumn& xs, const NumberColumn& ys, const BoxMapping& mapping,
                       int w, int h, size_t rows, size_t cells) const;
    template <typename PlacerT>
    void regroup(const NumberColumn& xs, const NumberColumn& ys, const BoxMapping& mapping,
                 const PlacerT& placer, size_t rows, size_t cells);
    void plotAll(const std::vector<uint8_t>& mask, size_t rows, size_t cells);
    template <typename PlacerT>
    void followLists(const std::vector<uint8_t>& mask, size_t rows, const NumberColumn& xs,
                     const NumberColumn& ys, const PlacerT& placer,
                     const PlotSource::RowLists& changes, TopMover& mover);
    template <typename PlacerT>
    void followBytes(const std::vector<uint8_t>& mask, size_t rows, const PlacerT& placer,
                     TopMover& mover);
    mapcomponent::DirtyTiles m_followChanges;

    QImage m_image;
    // Per box position: 1 + the index in the row list of the last box there, 0 for none.
    std::vector<int32_t> m_last;
    std::vector<uint64_t> m_drawn;    // one bit per box position: drawn by this pass
    std::vector<uint8_t> m_covered;   // one bit per pixel: already written by this pass
    std::vector<uint8_t> m_outlined;  // one bit per pixel: written with the outline colour
    std::vector<int32_t> m_scratch;   // rows for the sweep
};

}  // namespace scatterplot
