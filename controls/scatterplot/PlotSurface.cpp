#include "PlotSurface.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>

namespace scatterplot {

namespace {
// The bits of columns [c0, c1) that fall in one 64-column word.
inline uint64_t wordMask(int c0, int c1, int word) {
    const int from = std::max(c0, word << 6) - (word << 6);
    const int to = std::min(c1, (word + 1) << 6) - (word << 6);
    const uint64_t ones = to - from >= 64 ? ~uint64_t(0) : (uint64_t(1) << (to - from)) - 1;
    return ones << from;
}

// Writes the pixels of the set bits of one word of a box row, run by run; a row's runs are
// usually the whole width of the box. Returns the number of pixels written.
inline int writeRuns(QRgb* pixels, uint64_t bits, bool edgeRow, int left, int right, QRgb fill,
                     QRgb outline) {
    int written = 0;
    while (bits) {
        const int start = std::countr_zero(bits);
        const uint64_t shifted = bits >> start;
        const int length = shifted == ~uint64_t(0) ? 64 - start : std::countr_one(shifted);
        std::fill_n(pixels + start, length, edgeRow ? outline : fill);
        if (left >= start && left < start + length)
            pixels[left] = outline;
        if (right >= start && right < start + length)
            pixels[right] = outline;
        written += length;
        bits = length + start >= 64 ? 0 : bits & (~uint64_t(0) << (start + length));
    }
    return written;
}
}  // namespace

void PlotSurface::resize(int width, int height) {
    width = std::max(0, width);
    height = std::max(0, height);
    if (width != m_image.width() || height != m_image.height())
        m_image = QImage(width, height, QImage::Format_RGB32);
    clear(qRgb(255, 255, 255));
}

std::optional<QRgb> PlotSurface::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height())
        return std::nullopt;
    return reinterpret_cast<const QRgb*>(m_image.constScanLine(y))[x] | 0xff000000u;
}

void PlotSurface::clear(QRgb colour) {
    if (!m_image.isNull())
        m_image.fill(colour);
}

namespace {

// Places records' boxes: the arithmetic of BoxMapping::anchor, with the visibility test folded
// in, for the drawing loops.
struct Placer {
    const NumberColumn& xs;
    const NumberColumn& ys;
    const BoxMapping& mapping;
    int width;
    int height;
    int boxWidth;
    int boxHeight;
    bool plain = !xs.nulls && !ys.nulls;

    // False when the record has no value or its box shows no pixel.
    bool place(uint32_t row, int& ax, int& ay) const {
        if (row >= xs.size || row >= ys.size)
            return false;
        if (!plain && (std::isnan(xs.at(row)) || std::isnan(ys.at(row))))
            return false;
        const double tx =
            (double(static_cast<float>(xs.values[row])) - mapping.xLow) * mapping.xScale;
        const double ty =
            (mapping.yHigh - double(static_cast<float>(ys.values[row]))) * mapping.yScale;
        // NaN, infinities and positions a million pixels off fail here; BoxMapping clamps
        // those, and they show nothing either way.
        if (!(tx > -1.0e6 && tx < 1.0e6 && ty > -1.0e6 && ty < 1.0e6))
            return false;
        ax = BoxMapping::roundInRange(tx);
        ay = BoxMapping::roundInRange(ty);
        return ax > -boxWidth && ax < width && ay > -boxHeight && ay < height;
    }
    // Box positions in a grid that starts one box short of the surface's top-left corner.
    size_t gridWidth() const { return size_t(width) + boxWidth - 1; }
    size_t cell(int ax, int ay) const {
        return size_t(ay + boxHeight - 1) * gridWidth() + size_t(ax + boxWidth - 1);
    }
};

}  // namespace

void PlotSurface::drawBoxes(const std::vector<uint32_t>& rows, const NumberColumn& xs,
                            const NumberColumn& ys, const BoxMapping& mapping, QRgb fill,
                            QRgb outline, BoxMethod method) {
    const Placer placer{xs,
                        ys,
                        mapping,
                        width(),
                        height(),
                        std::max(1, mapping.boxWidth),
                        std::max(1, mapping.boxHeight)};
    if (placer.width <= 0 || placer.height <= 0 || !xs.valid() || !ys.valid() || rows.empty())
        return;

    // Boxes of one size at the same position cover each other exactly: of all the records at
    // one position only the last can show. Note that record for every position.
    const size_t cells = placer.gridWidth() * (size_t(placer.height) + placer.boxHeight - 1);
    m_last.assign(cells, 0);
    int32_t* const last = m_last.data();
    const size_t n = std::min<size_t>(rows.size(), INT32_MAX - 1);
    size_t distinct = 0;
    for (size_t k = 0; k < n; ++k) {
        int ax = 0;
        int ay = 0;
        if (placer.place(rows[k], ax, ay)) {
            int32_t& at = last[placer.cell(ax, ay)];
            distinct += at == 0;
            at = int32_t(k + 1);
        }
    }

    // Few boxes are cheapest drawn one by one from the last, writing each pixel once; on a
    // crowded plot a sweep over the surface costs less than that.
    if (method == BoxMethod::Automatic)
        method = distinct * 8 < cells ? BoxMethod::Backwards : BoxMethod::Sweep;
    if (method == BoxMethod::Sweep) {
        drawBySweep(placer.width, placer.height, placer.boxWidth, placer.boxHeight, fill, outline);
        return;
    }
    // Mark the records that are last at their position.
    m_winners.assign((n + 63) / 64, 0);
    for (size_t c = 0; c < cells; ++c) {
        if (const int32_t v = last[c])
            m_winners[size_t(v - 1) >> 6] |= uint64_t(1) << (size_t(v - 1) & 63);
    }
    drawWinnersBackwards(rows, placer, fill, outline);
}

template <typename PlacerT>
void PlotSurface::drawWinnersBackwards(const std::vector<uint32_t>& rows, const PlacerT& placer,
                                       QRgb fill, QRgb outline) {
    const int w = placer.width;
    const int h = placer.height;
    const int bw = placer.boxWidth;
    const int bh = placer.boxHeight;
    const size_t wordsPerRow = (size_t(w) + 63) / 64;
    m_covered.assign(wordsPerRow * h, 0);
    uint64_t* const covered = m_covered.data();
    QRgb* const bits = reinterpret_cast<QRgb*>(m_image.bits());  // detaches once, not per row
    const size_t stride = size_t(m_image.bytesPerLine()) / sizeof(QRgb);

    size_t uncovered = size_t(w) * h;
    for (size_t word = m_winners.size(); word-- > 0 && uncovered > 0;) {
        uint64_t winners = m_winners[word];
        while (winners && uncovered > 0) {
            const int bit = 63 - std::countl_zero(winners);
            winners &= ~(uint64_t(1) << bit);
            int ax = 0;
            int ay = 0;
            if (!placer.place(rows[word * 64 + size_t(bit)], ax, ay))
                continue;

            // The box's columns are the same on every row.
            const int c0 = std::max(ax, 0);
            const int c1 = std::min(ax + bw, w);
            const int r0 = std::max(ay, 0);
            const int r1 = std::min(ay + bh, h);
            const int right = ax + bw - 1;
            const int bottom = ay + bh - 1;
            const int firstWord = c0 >> 6;
            const int lastWord = (c1 - 1) >> 6;
            if (lastWord - firstWord > 1) {
                uncovered -= drawWideBox(ax, ay, bw, bh, fill, outline);
                continue;
            }
            // A box spans at most two words of a row: masks made once for all its rows.
            const uint64_t mask0 = wordMask(c0, c1, firstWord);
            const uint64_t mask1 = lastWord > firstWord ? wordMask(c0, c1, lastWord) : 0;
            for (int r = r0; r < r1; ++r) {
                uint64_t* coveredRow = covered + size_t(r) * wordsPerRow;
                const uint64_t fresh0 = mask0 & ~coveredRow[firstWord];
                const uint64_t fresh1 = mask1 & ~coveredRow[lastWord];
                if (!(fresh0 | fresh1))
                    continue;
                coveredRow[firstWord] |= fresh0;
                coveredRow[lastWord] |= fresh1;
                QRgb* pixels = bits + size_t(r) * stride;
                const bool edgeRow = r == ay || r == bottom;
                if (fresh0 == mask0 && fresh1 == mask1) {
                    // The usual case: the whole row of the box shows.
                    std::fill(pixels + c0, pixels + c1, edgeRow ? outline : fill);
                    if (ax >= 0)
                        pixels[ax] = outline;
                    if (right < w)
                        pixels[right] = outline;
                    uncovered -= size_t(c1 - c0);
                    continue;
                }
                uncovered -= size_t(writeRuns(pixels + (firstWord << 6), fresh0, edgeRow,
                                              ax - (firstWord << 6), right - (firstWord << 6), fill,
                                              outline));
                if (fresh1)
                    uncovered -= size_t(writeRuns(pixels + (lastWord << 6), fresh1, edgeRow,
                                                  ax - (lastWord << 6), right - (lastWord << 6),
                                                  fill, outline));
            }
        }
    }
}

namespace {

// out[i] := the largest of in[i .. i + window - 1] for i < count (in holds count + window - 1
// entries): maxima over powers of two by doubling, then two overlapping ones, so a window of
// ten costs four passes instead of nine. `a` and `b` are scratch rows as long as `in`.
void windowMaxima(const int32_t* in, int32_t* out, size_t count, int window, int32_t* a,
                  int32_t* b) {
    size_t valid = count + size_t(window) - 1;
    const int32_t* src = in;
    int32_t* spare[2] = {a, b};
    int next = 0;
    size_t span = 1;
    while (span * 2 <= size_t(window)) {
        int32_t* dst = spare[next];
        next ^= 1;
        valid -= span;
        for (size_t i = 0; i < valid; ++i)
            dst[i] = std::max(src[i], src[i + span]);
        src = dst;
        span *= 2;
    }
    const size_t offset = size_t(window) - span;
    for (size_t i = 0; i < count; ++i)
        out[i] = std::max(src[i], src[i + offset]);
}

// The same down the columns of a grid of `rows` rows: row r becomes the largest of rows
// r .. r + window - 1 for the first rows - window + 1 rows.
void windowMaximaDown(int32_t* grid, size_t rowLength, size_t rows, int window) {
    size_t span = 1;
    while (span * 2 <= size_t(window)) {
        for (size_t r = 0; r + span < rows; ++r) {
            int32_t* __restrict out = grid + r * rowLength;
            const int32_t* __restrict below = out + span * rowLength;
            for (size_t x = 0; x < rowLength; ++x)
                out[x] = std::max(out[x], below[x]);
        }
        span *= 2;
    }
    if (span < size_t(window)) {
        const size_t offset = (size_t(window) - span) * rowLength;
        for (size_t r = 0; r + size_t(window) <= rows; ++r) {
            int32_t* __restrict out = grid + r * rowLength;
            const int32_t* __restrict below = out + offset;
            for (size_t x = 0; x < rowLength; ++x)
                out[x] = std::max(out[x], below[x]);
        }
    }
}

}  // namespace

void PlotSurface::drawBySweep(int w, int h, int bw, int bh, QRgb fill, QRgb outline) {
    // A pixel shows the last box among those whose position lies within one box size up and
    // left of it: the largest entry of `m_last` in that window. Window maxima are taken along
    // the rows and down the columns; which of them holds the winner also tells whether the
    // pixel is on the winner's outline. The loops are plain so that they vectorise, and the
    // surface is swept in bands of rows so that the work stays in the cache.
    constexpr int kBand = 32;
    const size_t gw = size_t(w) + bw - 1;
    const size_t bandRows = size_t(kBand) + bh - 1;
    m_scratch.resize(3 * gw + bandRows * size_t(w) + bandRows * gw);
    int32_t* const scratchA = m_scratch.data();
    int32_t* const scratchB = scratchA + gw;
    int32_t* const winner = scratchB + gw;
    int32_t* const along = winner + gw;                  // band rows of maxima along the rows
    int32_t* const down = along + bandRows * size_t(w);  // band rows of maxima down the columns
    const int32_t fillValue = int32_t(fill);
    const int32_t outlineValue = int32_t(outline);

    for (int top = 0; top < h; top += kBand) {
        const int rowsOut = std::min(kBand, h - top);
        const size_t rowsIn = size_t(rowsOut) + bh - 1;
        const int32_t* positions = m_last.data() + size_t(top) * gw;
        for (size_t r = 0; r < rowsIn; ++r)
            windowMaxima(positions + r * gw, along + r * size_t(w), size_t(w), bw, scratchA,
                         scratchB);
        std::copy(positions, positions + rowsIn * gw, down);
        windowMaximaDown(down, gw, rowsIn, bh);

        for (int y = 0; y < rowsOut; ++y) {
            const int32_t* downRow = down + size_t(y) * gw;
            windowMaxima(downRow, winner, size_t(w), bw, scratchA, scratchB);
            // Positions whose boxes end on this row, start on it, end or start in this column.
            const int32_t* __restrict bottomRow = along + size_t(y) * size_t(w);
            const int32_t* __restrict topRow = along + size_t(y + bh - 1) * size_t(w);
            const int32_t* __restrict rightSide = downRow;
            const int32_t* __restrict leftSide = downRow + bw - 1;
            const int32_t* __restrict won = winner;
            int32_t* __restrict pixels = reinterpret_cast<int32_t*>(m_image.scanLine(top + y));
            for (int x = 0; x < w; ++x) {
                const int32_t k = won[x];
                const bool edge = (bottomRow[x] == k) | (topRow[x] == k) | (rightSide[x] == k) |
                                  (leftSide[x] == k);
                const int32_t colour = edge ? outlineValue : fillValue;
                pixels[x] = k ? colour : pixels[x];
            }
        }
    }
}

size_t PlotSurface::drawWideBox(int ax, int ay, int bw, int bh, QRgb fill, QRgb outline) {
    const int w = width();
    const size_t wordsPerRow = (size_t(w) + 63) / 64;
    const int c0 = std::max(ax, 0);
    const int c1 = std::min(ax + bw, w);
    size_t written = 0;
    for (int r = std::max(ay, 0); r < std::min(ay + bh, height()); ++r) {
        uint64_t* coveredRow = m_covered.data() + size_t(r) * wordsPerRow;
        QRgb* pixels = line(r);
        const bool edgeRow = r == ay || r == ay + bh - 1;
        for (int word = c0 >> 6; word <= (c1 - 1) >> 6; ++word) {
            const uint64_t fresh = wordMask(c0, c1, word) & ~coveredRow[word];
            coveredRow[word] |= fresh;
            written += size_t(writeRuns(pixels + (word << 6), fresh, edgeRow, ax - (word << 6),
                                        ax + bw - 1 - (word << 6), fill, outline));
        }
    }
    return written;
}

void PlotSurface::drawBoxesOneByOne(const std::vector<uint32_t>& rows, const NumberColumn& xs,
                                    const NumberColumn& ys, const BoxMapping& mapping, QRgb fill,
                                    QRgb outline) {
    if (!xs.valid() || !ys.valid())
        return;
    for (const uint32_t row : rows) {
        int ax = 0;
        int ay = 0;
        if (mapping.anchor(xs.at(row), ys.at(row), ax, ay))
            drawBox({ax, ay}, std::max(1, mapping.boxWidth), std::max(1, mapping.boxHeight), fill,
                    outline);
    }
}

void PlotSurface::drawBox(QPoint topLeft, int width, int height, QRgb fill, QRgb outline) {
    const int right = topLeft.x() + width - 1;
    const int bottom = topLeft.y() + height - 1;
    const int c0 = std::max(topLeft.x(), 0);
    const int c1 = std::min(right + 1, this->width());
    const int r0 = std::max(topLeft.y(), 0);
    const int r1 = std::min(bottom + 1, this->height());
    for (int r = r0; r < r1; ++r) {
        QRgb* pixels = line(r);
        const bool edgeRow = r == topLeft.y() || r == bottom;
        for (int c = c0; c < c1; ++c)
            pixels[c] = (edgeRow || c == topLeft.x() || c == right) ? outline : fill;
    }
}

void PlotSurface::verticalSegment(int column, int top, int bottom, QRgb colour) {
    if (column < 0 || column >= width())
        return;
    for (int r = std::max(top, 0); r < std::min(bottom, height()); ++r)
        line(r)[column] = colour;
}

void PlotSurface::horizontalSegment(int row, int left, int right, QRgb colour) {
    if (row < 0 || row >= height())
        return;
    QRgb* pixels = line(row);
    for (int c = std::max(left, 0); c < std::min(right, width()); ++c)
        pixels[c] = colour;
}

void PlotSurface::invertPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= width() || y >= height())
        return;
    line(y)[x] ^= 0x00ffffffu;
}

void PlotSurface::invertOutline(QPoint a, QPoint b) {
    const int left = std::min(a.x(), b.x());
    const int right = std::max(a.x(), b.x());
    const int top = std::min(a.y(), b.y());
    const int bottom = std::max(a.y(), b.y());
    // Each pixel exactly once, also where sides meet or the rectangle is a line.
    for (int c = std::max(left, 0); c <= std::min(right, width() - 1); ++c) {
        invertPixel(c, top);
        if (bottom != top)
            invertPixel(c, bottom);
    }
    for (int r = std::max(top + 1, 0); r < std::min(bottom, height()); ++r) {
        invertPixel(left, r);
        if (right != left)
            invertPixel(right, r);
    }
}

}  // namespace scatterplot
