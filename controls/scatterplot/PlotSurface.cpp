#include "PlotSurface.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "ByteFlags.h"
#include "InParts.h"

namespace scatterplot {

namespace {
// From about this many records on, the sweep may be cheaper; measured on 800 x 400.
constexpr size_t kSweepFrom = 400'000;
constexpr size_t kSample = 4096;

// Every bit of a byte spread to a 32-bit lane of all ones or all zeros, so that eight pixels
// are picked by their mask bits without a branch.
constexpr std::array<std::array<uint32_t, 8>, 256> kByteLanes = [] {
    std::array<std::array<uint32_t, 8>, 256> lanes{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned b = 0; b < 8; ++b)
            lanes[byte][b] = (byte >> b) & 1 ? ~uint32_t(0) : 0;
    return lanes;
}();

}  // namespace

void PlotSurface::resize(int width, int height, double ratio) {
    width = std::max(0, width);
    height = std::max(0, height);
    if (width != m_image.width() || height != m_image.height())
        m_image = QImage(width, height, QImage::Format_RGB32);
    m_image.setDevicePixelRatio(ratio);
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
    [[gnu::always_inline]] bool place(uint32_t row, int& ax, int& ay) const {
        if (row >= xs.size || row >= ys.size)
            return false;
        if (!plain && (std::isnan(xs.at(row)) || std::isnan(ys.at(row))))
            return false;
        const double tx =
            (double(static_cast<float>(xs.value(row))) - mapping.xLow) * mapping.xScale;
        const double ty =
            (mapping.yHigh - double(static_cast<float>(ys.value(row)))) * mapping.yScale;
        // NaN, infinities and positions a million pixels off fail here; BoxMapping clamps
        // those, and they show nothing either way.
        if (!(tx > -1.0e6 && tx < 1.0e6 && ty > -1.0e6 && ty < 1.0e6))
            return false;
        ax = BoxMapping::roundInRange(tx);
        ay = BoxMapping::roundInRange(ty);
        return ax > -boxWidth && ax < width && ay > -boxHeight && ay < height;
    }
    static Placer on(const NumberColumn& xs, const NumberColumn& ys, const BoxMapping& mapping,
                     int width, int height) {
        return Placer{xs,
                      ys,
                      mapping,
                      width,
                      height,
                      std::max(1, mapping.boxWidth),
                      std::max(1, mapping.boxHeight)};
    }
    // Box positions in a grid that starts one box short of the surface's top-left corner.
    size_t gridWidth() const { return size_t(width) + boxWidth - 1; }
    size_t cell(int ax, int ay) const {
        return size_t(ay + boxHeight - 1) * gridWidth() + size_t(ax + boxWidth - 1);
    }

    // The position of a row's box, with its corner; size_t(-1) when the row has no box.
    [[gnu::always_inline]] size_t positionOf(uint32_t row, int& ax, int& ay) const {
        if (!place(row, ax, ay))
            return size_t(-1);
        return cell(ax, ay);
    }

    static constexpr uint32_t kNoCell = UINT32_MAX;
    static constexpr size_t kBlock = 1024;
    // The positions of rows [from, from + n) with n <= kBlock, kNoCell for a row without a box.
    // Grouping all rows of a table by position places every one of them, twice; row by row
    // through place() that costs about half as much again as these loops, which keep the
    // mapping in registers and test a row's visibility without branching on each condition.
    void cellsOf(size_t from, size_t n, uint32_t* out) const {
        if (!plain || from + n > xs.size || from + n > ys.size) {
            for (size_t i = 0; i < n; ++i) {
                int ax = 0;
                int ay = 0;
                out[i] = place(uint32_t(from + i), ax, ay) ? uint32_t(cell(ax, ay)) : kNoCell;
            }
            return;
        }
        if (xs.values && ys.values)
            cellsOfValues(Doubles{xs.values + from}, Doubles{ys.values + from}, n, out);
        else if (xs.values)
            cellsOfValues(Doubles{xs.values + from}, Counts{ys.counts + from, ys.unit}, n, out);
        else if (ys.values)
            cellsOfValues(Counts{xs.counts + from, xs.unit}, Doubles{ys.values + from}, n, out);
        else
            cellsOfValues(Counts{xs.counts + from, xs.unit}, Counts{ys.counts + from, ys.unit}, n,
                          out);
    }

    // Calls `visit(row, cell)` for each of rows [0, rows) that has a box, in row order.
    template <typename Visit>
    void forEachCell(size_t rows, Visit&& visit) const {
        std::array<uint32_t, kBlock> block;
        for (size_t from = 0; from < rows; from += kBlock) {
            const size_t n = std::min(kBlock, rows - from);
            cellsOf(from, n, block.data());
            for (size_t i = 0; i < n; ++i)
                if (block[i] != kNoCell)
                    visit(uint32_t(from + i), block[i]);
        }
    }

private:
    // NumberColumn::value() of the two ways a column holds its numbers.
    struct Doubles {
        const double* v;
        double operator[](size_t i) const { return v[i]; }
    };
    struct Counts {
        const int32_t* c;
        double unit;
        double operator[](size_t i) const { return NumberColumn::valueOfCount(c[i], unit); }
    };
    template <typename X, typename Y>
    void cellsOfValues(X x, Y y, size_t n, uint32_t* __restrict out) const {
        const double xLow = mapping.xLow;
        const double xScale = mapping.xScale;
        const double yHigh = mapping.yHigh;
        const double yScale = mapping.yScale;
        const int64_t gw = int64_t(gridWidth());
        const int bw = boxWidth;
        const int bh = boxHeight;
        const int w = width;
        const int h = height;
        for (size_t i = 0; i < n; ++i) {
            const double tx = (double(static_cast<float>(x[i])) - xLow) * xScale;
            const double ty = (yHigh - double(static_cast<float>(y[i]))) * yScale;
            const bool near = (tx > -1.0e6) & (tx < 1.0e6) & (ty > -1.0e6) & (ty < 1.0e6);
            // Out of range, the conversion's result is unused but must stay defined.
            const int ax = BoxMapping::roundInRange(near ? tx : 0.0);
            const int ay = BoxMapping::roundInRange(near ? ty : 0.0);
            const bool shows = near & (ax > -bw) & (ax < w) & (ay > -bh) & (ay < h);
            const int64_t at = int64_t(ay + bh - 1) * gw + int64_t(ax + bw - 1);
            out[i] = shows ? uint32_t(at) : kNoCell;
        }
    }
};

// Puts every placed row at its position's part of `byCell` (whose starts `cellStart` holds),
// rows ascending within a position. Written straight to their places, the rows of a table of
// millions would each miss the cache once, which at ten million costs about a second; they are
// dealt first to a few hundred runs of neighbouring positions, each of which is written in
// order, and each run is then put in position order while it is in the cache.
void groupByPosition(const std::vector<uint32_t>& cellStart, size_t rows, const Placer& placer,
                     std::vector<uint32_t>& byCell) {
    const size_t cells = cellStart.size() - 1;
    const size_t total = cellStart.back();
    byCell.resize(total);
    if (cells == 0 || total == 0)
        return;
    // Runs of 2^shift positions, at most 2^16 so that a row's place within its run fits 16
    // bits, and few enough that the runs' write positions stay in the cache.
    int shift = 0;
    while (shift < 16 && (cells >> shift) > 512)
        ++shift;
    const size_t runs = ((cells - 1) >> shift) + 1;
    std::vector<uint32_t> cursor(runs);
    for (size_t g = 0; g < runs; ++g)
        cursor[g] = cellStart[g << shift];
    std::vector<uint16_t> offset(total);
    const uint32_t within = (uint32_t(1) << shift) - 1;
    placer.forEachCell(rows, [&](uint32_t row, uint32_t cell) {
        const uint32_t at = cursor[cell >> shift]++;
        byCell[at] = row;
        offset[at] = uint16_t(cell & within);
    });

    std::vector<uint32_t> scratch;
    std::vector<uint32_t> next;
    for (size_t g = 0; g < runs; ++g) {
        const size_t first = g << shift;
        const size_t end = std::min(cells, first + within + 1);
        const uint32_t from = cellStart[first];
        const uint32_t to = cellStart[end];
        if (end - first < 2 || to - from < 2)
            continue;  // in order already
        scratch.assign(byCell.begin() + from, byCell.begin() + to);
        next.assign(cellStart.begin() + ptrdiff_t(first), cellStart.begin() + ptrdiff_t(end));
        for (uint32_t i = from; i < to; ++i)
            byCell[next[offset[i]]++] = scratch[i - from];
    }
}

}  // namespace

void PlotSurface::drawBoxes(const std::vector<uint32_t>& rows, const NumberColumn& xs,
                            const NumberColumn& ys, const BoxMapping& mapping, QRgb fill,
                            QRgb outline, BoxMethod method) {
    const Placer placer = Placer::on(xs, ys, mapping, width(), height());
    if (placer.width <= 0 || placer.height <= 0 || !xs.valid() || !ys.valid() || rows.empty())
        return;

    const size_t n = std::min<size_t>(rows.size(), INT32_MAX - 1);
    // Drawn back from the last record, a box costs a handful of mask tests, and a box at a
    // position already drawn costs one; the sweep costs a few milliseconds whatever the number
    // of records, and only wins for very many records spread over many positions. A sample of
    // the records tells those apart from records piled up on few positions.
    if (method == BoxMethod::Automatic) {
        method = BoxMethod::Backwards;
        if (n >= kSweepFrom) {
            const size_t cells =
                placer.gridWidth() * (size_t(placer.height) + placer.boxHeight - 1);
            m_drawn.assign((cells + 63) / 64, 0);
            size_t placed = 0;
            size_t repeated = 0;
            for (size_t k = 0; k < n; k += n / kSample) {
                int ax = 0;
                int ay = 0;
                if (!placer.place(rows[k], ax, ay))
                    continue;
                const size_t cell = placer.cell(ax, ay);
                const uint64_t bit = uint64_t(1) << (cell & 63);
                ++placed;
                repeated += (m_drawn[cell >> 6] & bit) != 0;
                m_drawn[cell >> 6] |= bit;
            }
            if (repeated * 10 < placed)
                method = BoxMethod::Sweep;
        }
    }
    if (method == BoxMethod::Backwards) {
        drawBackwards(rows, n, placer, fill, outline);
        return;
    }

    // Boxes of one size at the same position cover each other exactly: of all the records at
    // one position only the last can show. Note that record for every position.
    const size_t cells = placer.gridWidth() * (size_t(placer.height) + placer.boxHeight - 1);
    m_last.assign(cells, 0);
    int32_t* const last = m_last.data();
    for (size_t k = 0; k < n; ++k) {
        int ax = 0;
        int ay = 0;
        if (placer.place(rows[k], ax, ay))
            last[placer.cell(ax, ay)] = int32_t(k + 1);
    }
    drawBySweep(m_last.data(), placer.width, placer.boxWidth, placer.boxHeight,
                QRect(0, 0, placer.width, placer.height), fill, outline, false);
}

template <typename PlacerT>
void PlotSurface::drawBackwards(const std::vector<uint32_t>& rows, size_t n, const PlacerT& given,
                                QRgb fill, QRgb outline) {
    // The masks are written byte-wise, and such writes might change anything the compiler
    // cannot see is private; copies it can see keep the placing arithmetic in registers.
    const NumberColumn xs = given.xs;
    const NumberColumn ys = given.ys;
    const BoxMapping mapping = given.mapping;
    const PlacerT placer{
        xs, ys, mapping, given.width, given.height, given.boxWidth, given.boxHeight};
    const uint32_t* const order = rows.data();
    const int w = placer.width;
    const int h = placer.height;
    const int bw = placer.boxWidth;
    const int bh = placer.boxHeight;
    // Writing boxes straight into the image scatters writes over a megabyte; two bit masks,
    // which pixels are written and which of those are outline, stay in the cache, and the
    // image is then written in one pass. A box row is one unaligned word of a mask as long as
    // the box is narrower than 57 pixels; the rows are padded so that the word can be read.
    const size_t maskStride = (size_t(w) + 7) / 8 + 8;
    m_covered.assign(maskStride * size_t(h), 0);
    m_outlined.assign(maskStride * size_t(h), 0);
    uint8_t* const covered = m_covered.data();
    uint8_t* const outlined = m_outlined.data();
    // A position already drawn by a later record hides every earlier box there; one bit per
    // position saves looking at the box's rows again.
    const size_t cells = placer.gridWidth() * (size_t(h) + bh - 1);
    m_drawn.assign((cells + 63) / 64, 0);
    uint64_t* const drawn = m_drawn.data();
    const auto load = [](const uint8_t* at) {
        uint64_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    const auto store = [](uint8_t* at, uint64_t v) { std::memcpy(at, &v, sizeof v); };

    // Once every pixel is written the earlier boxes cannot show. Written bits are never
    // cleared, so the search for an unwritten pixel resumes where it last stopped and costs
    // one pass over the mask in all.
    const size_t rowBytes = (size_t(w) + 7) / 8;
    const uint8_t lastByteFull = w & 7 ? uint8_t((1u << (w & 7)) - 1) : uint8_t(0xff);
    size_t searchRow = 0;
    size_t searchByte = 0;
    const auto allCovered = [&] {
        while (searchRow < size_t(h)) {
            const uint8_t full = searchByte + 1 == rowBytes ? lastByteFull : uint8_t(0xff);
            if ((covered[searchRow * maskStride + searchByte] & full) != full)
                return false;
            if (++searchByte == rowBytes) {
                searchByte = 0;
                ++searchRow;
            }
        }
        return true;
    };
    const bool narrow = bw <= 56;
    for (size_t k = n; k-- > 0;) {
        int ax = 0;
        int ay = 0;
        if (!placer.place(order[k], ax, ay))
            continue;
        const size_t cell = placer.cell(ax, ay);
        const uint64_t cellBit = uint64_t(1) << (cell & 63);
        if (drawn[cell >> 6] & cellBit)
            continue;
        drawn[cell >> 6] |= cellBit;

        const int c0 = std::max(ax, 0);
        const int c1 = std::min(ax + bw, w);
        const int r0 = std::max(ay, 0);
        const int r1 = std::min(ay + bh, h);
        const int right = ax + bw - 1;
        const int bottom = ay + bh - 1;
        if (!narrow) {
            for (int r = r0; r < r1; ++r) {
                uint8_t* cov = covered + size_t(r) * maskStride;
                uint8_t* out = outlined + size_t(r) * maskStride;
                const bool edgeRow = r == ay || r == bottom;
                for (int c = c0; c < c1; ++c) {
                    const uint8_t bit = uint8_t(1u << (c & 7));
                    if (cov[c >> 3] & bit)
                        continue;
                    cov[c >> 3] |= bit;
                    if (edgeRow || c == ax || c == right)
                        out[c >> 3] |= bit;
                }
            }
            if (allCovered())
                break;
            continue;
        }
        // The box's columns, and its sides among them, are the same on every row.
        const int base = c0 & 7;
        const size_t byte = size_t(c0) >> 3;
        const uint64_t mask = ((uint64_t(1) << (c1 - c0)) - 1) << base;
        uint64_t sides = 0;
        if (ax >= 0)
            sides |= uint64_t(1) << base;
        if (right < w)
            sides |= uint64_t(1) << (right - c0 + base);
        // Most boxes are hidden once the surface fills up: one test for the whole box, and a
        // box that shows is written without a test per row, whose outcome is near random.
        uint64_t shows = 0;
        for (int r = r0; r < r1; ++r)
            shows |= mask & ~load(covered + size_t(r) * maskStride + byte);
        if (!shows)
            continue;
        for (int r = r0; r < r1; ++r) {
            uint8_t* cov = covered + size_t(r) * maskStride + byte;
            uint8_t* out = outlined + size_t(r) * maskStride + byte;
            const uint64_t before = load(cov);
            const uint64_t fresh = mask & ~before;
            store(cov, before | mask);
            const uint64_t edges = (r == ay) | (r == bottom) ? ~uint64_t(0) : sides;
            store(out, load(out) | (fresh & edges));
        }
        if (allCovered())
            break;
    }

    // Every written pixel takes the colour its bits say; the rest keep what they had.
    const int whole = w & ~7;
    for (int r = 0; r < h; ++r) {
        const uint8_t* cov = covered + size_t(r) * maskStride;
        const uint8_t* out = outlined + size_t(r) * maskStride;
        QRgb* pixels = line(r);
        for (int x0 = 0; x0 < whole; x0 += 8) {
            const unsigned c = cov[x0 >> 3];
            if (!c)
                continue;
            const uint32_t* written = kByteLanes[c].data();
            const uint32_t* edge = kByteLanes[out[x0 >> 3]].data();
            QRgb* p = pixels + x0;
            for (int b = 0; b < 8; ++b) {
                const uint32_t colour = (fill & ~edge[b]) | (outline & edge[b]);
                p[b] = (p[b] & ~written[b]) | (colour & written[b]);
            }
        }
        for (int x = whole; x < w; ++x) {
            if ((cov[x >> 3] >> (x & 7)) & 1)
                pixels[x] = (out[x >> 3] >> (x & 7)) & 1 ? outline : fill;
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

void PlotSurface::drawBySweep(const int32_t* last, int w, int bw, int bh, QRect area, QRgb fill,
                              QRgb outline, bool clearEmpty) {
    // A pixel shows the last box among those whose position lies within one box size up and
    // left of it: the largest entry of `m_last` in that window. Window maxima are taken along
    // the rows and down the columns; which of them holds the winner also tells whether the
    // pixel is on the winner's outline. The loops are plain so that they vectorise, and the
    // area is swept in bands of rows so that the work stays in the cache.
    constexpr int kBand = 32;
    const size_t gw = size_t(w) + bw - 1;
    const int left = std::max(area.left(), 0);
    const int right = std::min(area.right() + 1, w);
    if (right <= left)
        return;
    const size_t cw = size_t(right - left);  // pixels per row swept
    const size_t gcw = cw + bw - 1;          // positions per row that reach them
    const size_t bandRows = size_t(kBand) + bh - 1;
    m_scratch.resize(3 * gcw + bandRows * cw + bandRows * gcw);
    int32_t* const scratchA = m_scratch.data();
    int32_t* const scratchB = scratchA + gcw;
    int32_t* const winner = scratchB + gcw;
    int32_t* const along = winner + gcw;          // band rows of maxima along the rows
    int32_t* const down = along + bandRows * cw;  // band rows of maxima down the columns
    const int32_t fillValue = int32_t(fill);
    const int32_t outlineValue = int32_t(outline);
    const int32_t emptyValue = int32_t(qRgb(255, 255, 255));

    const int to = std::min(area.bottom() + 1, height());
    for (int top = std::max(area.top(), 0); top < to; top += kBand) {
        const int rowsOut = std::min(kBand, to - top);
        const size_t rowsIn = size_t(rowsOut) + bh - 1;
        const int32_t* positions = last + size_t(top) * gw + size_t(left);
        for (size_t r = 0; r < rowsIn; ++r) {
            windowMaxima(positions + r * gw, along + r * cw, cw, bw, scratchA, scratchB);
            std::copy(positions + r * gw, positions + r * gw + gcw, down + r * gcw);
        }
        windowMaximaDown(down, gcw, rowsIn, bh);

        for (int y = 0; y < rowsOut; ++y) {
            const int32_t* downRow = down + size_t(y) * gcw;
            windowMaxima(downRow, winner, cw, bw, scratchA, scratchB);
            // Positions whose boxes end on this row, start on it, end or start in this column.
            const int32_t* __restrict bottomRow = along + size_t(y) * cw;
            const int32_t* __restrict topRow = along + size_t(y + bh - 1) * cw;
            const int32_t* __restrict rightSide = downRow;
            const int32_t* __restrict leftSide = downRow + bw - 1;
            const int32_t* __restrict won = winner;
            int32_t* __restrict pixels =
                reinterpret_cast<int32_t*>(m_image.scanLine(top + y)) + left;
            const int n = int(cw);
            if (clearEmpty) {
                for (int x = 0; x < n; ++x) {
                    const int32_t k = won[x];
                    const bool edge = (bottomRow[x] == k) | (topRow[x] == k) | (rightSide[x] == k) |
                                      (leftSide[x] == k);
                    const int32_t colour = edge ? outlineValue : fillValue;
                    pixels[x] = k ? colour : emptyValue;
                }
                continue;
            }
            for (int x = 0; x < n; ++x) {
                const int32_t k = won[x];
                const bool edge = (bottomRow[x] == k) | (topRow[x] == k) | (rightSide[x] == k) |
                                  (leftSide[x] == k);
                const int32_t colour = edge ? outlineValue : fillValue;
                pixels[x] = k ? colour : pixels[x];
            }
        }
    }
}

// A position changes its last plotted row when a later row arrives or its last one leaves. The
// mover keeps that row for each position a changed row reaches, and notes the part of the
// picture under the boxes whose last row moved.
class PlotSurface::TopMover {
public:
    TopMover(Follow& follow, mapcomponent::DirtyTiles& changes, int width, int height, int boxWidth,
             int boxHeight)
        : m_follow(follow),
          m_changes(changes),
          m_width(width),
          m_height(height),
          m_boxWidth(boxWidth),
          m_boxHeight(boxHeight),
          m_first(height),
          m_leftmost(width) {}

    void move(const Placed& p) {
        Follow& f = m_follow;
        const uint32_t row = p.row;
        const size_t cell = p.cell;
        int32_t& top = f.top[cell];
        if (p.now) {
            if (int32_t(row + 1) > top) {
                top = int32_t(row + 1);
                touch(p.ax, p.ay);
            }
            return;
        }
        if (top != int32_t(row + 1))
            return;
        const uint32_t* begin = f.byCell.data() + f.cellStart[cell];
        const uint32_t* end = f.byCell.data() + f.cellStart[cell + 1];
        const uint32_t* at = std::lower_bound(begin, end, row);
        top = 0;
        while (at-- > begin) {
            if (f.isPlotted(*at)) {
                top = int32_t(*at + 1);
                break;
            }
        }
        touch(p.ax, p.ay);
    }

    // The part of the picture under the boxes touched, within the surface.
    QRect changed() const {
        return QRect(QPoint(m_leftmost, m_first), QPoint(m_rightmost - 1, m_last - 1)) &
               QRect(0, 0, m_width, m_height);
    }

private:
    void touch(int ax, int ay) {
        m_first = std::min(m_first, ay);
        m_last = std::max(m_last, ay + m_boxHeight);
        m_leftmost = std::min(m_leftmost, ax);
        m_rightmost = std::max(m_rightmost, ax + m_boxWidth);
        // Only pixels under a box whose topmost row changed can change colour.
        m_changes.markRect(QRect(ax, ay, m_boxWidth, m_boxHeight));
    }

    Follow& m_follow;
    mapcomponent::DirtyTiles& m_changes;
    const int m_width;
    const int m_height;
    const int m_boxWidth;
    const int m_boxHeight;
    int m_first;
    int m_last = 0;
    int m_leftmost;
    int m_rightmost = 0;
};

QRect PlotSurface::followMask(const std::vector<uint8_t>& mask, const NumberColumn& xs,
                              const NumberColumn& ys, const BoxMapping& mapping, QRgb fill,
                              QRgb outline, bool startOver, const PlotSource::RowLists* changes) {
    m_followChanges.reset(width(), height());
    m_followChanges.markAll();
    const Placer placer = Placer::on(xs, ys, mapping, width(), height());
    const int w = placer.width;
    const int h = placer.height;
    if (w <= 0 || h <= 0 || !xs.valid() || !ys.valid())
        return {};
    const size_t rows = std::min<size_t>(mask.size(), INT32_MAX - 1);
    const size_t cells = placer.gridWidth() * (size_t(h) + placer.boxHeight - 1);
    if (!keepsGrouping(xs, ys, mapping, w, h, rows, cells)) {
        regroup(xs, ys, mapping, placer, rows, cells);
        startOver = true;
    }
    if (startOver) {
        plotAll(mask, rows, cells);
        drawBySweep(m_follow.top.data(), w, placer.boxWidth, placer.boxHeight, QRect(0, 0, w, h),
                    fill, outline, true);
        return QRect(0, 0, w, h);
    }

    // Only the rows whose byte moved; a position changes its last plotted row when a later
    // row arrives or its last one leaves.
    m_followChanges.reset(width(), height());
    TopMover mover(m_follow, m_followChanges, w, h, placer.boxWidth, placer.boxHeight);
    if (changes)
        followLists(mask, rows, xs, ys, placer, *changes, mover);
    else
        followBytes(mask, rows, placer, mover);
    const QRect changed = mover.changed();
    if (changed.isEmpty())
        return {};
    drawBySweep(m_follow.top.data(), w, placer.boxWidth, placer.boxHeight, changed, fill, outline,
                true);
    return changed;
}

bool PlotSurface::keepsGrouping(const NumberColumn& xs, const NumberColumn& ys,
                                const BoxMapping& mapping, int w, int h, size_t rows,
                                size_t cells) const {
    const Follow& f = m_follow;
    return f.grouped && f.xs == xs.key() && f.ys == ys.key() && f.xsSize == xs.size &&
           f.ysSize == ys.size && f.xNulls == xs.nulls && f.yNulls == ys.nulls &&
           f.mapping.xLow == mapping.xLow && f.mapping.xScale == mapping.xScale &&
           f.mapping.yHigh == mapping.yHigh && f.mapping.yScale == mapping.yScale &&
           f.mapping.boxWidth == mapping.boxWidth && f.mapping.boxHeight == mapping.boxHeight &&
           f.width == w && f.height == h && f.cellStart.size() == cells + 1 &&
           f.plottedRows == rows;
}

// Every row's position, grouped by position with a counting sort; rows stay ascending within a
// position.
template <typename PlacerT>
void PlotSurface::regroup(const NumberColumn& xs, const NumberColumn& ys, const BoxMapping& mapping,
                          const PlacerT& placer, size_t rows, size_t cells) {
    Follow& f = m_follow;
    f = Follow{};
    f.xs = xs.key();
    f.ys = ys.key();
    f.xsSize = xs.size;
    f.ysSize = ys.size;
    f.xNulls = xs.nulls;
    f.yNulls = ys.nulls;
    f.mapping = mapping;
    f.width = placer.width;
    f.height = placer.height;
    // Each row is placed twice rather than its position kept: while grouping, only its place
    // within a run (16 bits) is held for each row.
    f.cellStart.assign(cells + 1, 0);
    placer.forEachCell(rows, [&](uint32_t, uint32_t cell) { ++f.cellStart[cell + 1]; });
    for (size_t c = 1; c < f.cellStart.size(); ++c)
        f.cellStart[c] += f.cellStart[c - 1];
    groupByPosition(f.cellStart, rows, placer, f.byCell);
    f.grouped = true;
}

// The rows the mask passes, and the last of them at each position, from nothing.
void PlotSurface::plotAll(const std::vector<uint8_t>& mask, size_t rows, size_t cells) {
    Follow& f = m_follow;
    f.plotted.assign((rows + 63) / 64, 0);
    f.plottedRows = rows;
    const uint8_t* bytes = mask.data();
    const size_t whole = rows / 8 * 8;
    for (size_t i = 0; i < whole; i += 8)
        f.plotted[i >> 6] |= uint64_t(mapcomponent::nonZeroBits(bytes + i)) << (i & 63);
    for (size_t i = whole; i < rows; ++i)
        f.setPlotted(uint32_t(i), bytes[i] != 0);
    f.top.assign(cells, 0);
    for (size_t c = 0; c < cells; ++c) {
        for (uint32_t k = f.cellStart[c + 1]; k-- > f.cellStart[c];) {
            if (f.isPlotted(f.byCell[k])) {
                f.top[c] = int32_t(f.byCell[k] + 1);
                break;
            }
        }
    }
}

// The rows the lists name, which may differ from the last call's mask.
template <typename PlacerT>
void PlotSurface::followLists(const std::vector<uint8_t>& mask, size_t rows, const NumberColumn& xs,
                              const NumberColumn& ys, const PlacerT& placer,
                              const PlotSource::RowLists& changes, TopMover& mover) {
    Follow& f = m_follow;
    // The rows lie far apart in tables of millions, and what a row changes depends on what it
    // reads, so one row at a time would wait for memory again and again. The rows whose byte
    // moved are found a batch at a time while the next batch's bytes and values are fetched;
    // a long list is read so by the cores in parts (the rows of one list are distinct, and
    // nothing is changed until all parts are done). The plotted bits of what was read (a
    // batch, or the whole list) are then set, and the positions changed a batch at a time in
    // the list's order, each batch's positions fetched first. With those bits set first, a
    // position that loses its last row may look back to a row that arrives there later; that
    // row's turn then finds the position at it already, and the result is the same as one row
    // at a time.
    constexpr size_t kBatch = 32;
    const auto fetch = [&](uint32_t row) {
        if (row >= rows)
            return;
        mapcomponent::prefetch(mask.data() + row);
        mapcomponent::prefetch(f.plotted.data() + row / 64);
        if (row < xs.size)
            xs.prefetch(row);
        if (row < ys.size)
            ys.prefetch(row);
    };
    const auto losesLast = [&](const Placed& p) {
        return !p.now && f.top[p.cell] == int32_t(p.row + 1);
    };
    const auto setBits = [&](const Placed* found, size_t count) {
        for (size_t i = 0; i < count; ++i)
            f.setPlotted(found[i].row, found[i].now);
    };
    // Changes the positions of a batch, each one's lines fetched first.
    const auto change = [&](const Placed* found, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (found[i].cell == kNoCell)
                continue;
            mapcomponent::prefetch(f.top.data() + found[i].cell);
            mapcomponent::prefetch(f.cellStart.data() + found[i].cell);
        }
        // A position losing its last row looks back through the rows there: their list, then
        // the bits of the few before the leaving row, are fetched for the whole batch first.
        for (size_t i = 0; i < count; ++i)
            if (found[i].cell != kNoCell && losesLast(found[i]))
                mapcomponent::prefetch(f.byCell.data() + f.cellStart[found[i].cell]);
        for (size_t i = 0; i < count; ++i) {
            if (found[i].cell == kNoCell || !losesLast(found[i]))
                continue;
            const uint32_t* begin = f.byCell.data() + f.cellStart[found[i].cell];
            const uint32_t* end = f.byCell.data() + f.cellStart[found[i].cell + 1];
            const uint32_t* at = std::lower_bound(begin, end, found[i].row);
            for (int back = 0; back < 8 && at > begin; ++back)
                mapcomponent::prefetch(f.plotted.data() + *--at / 64);
        }
        for (size_t i = 0; i < count; ++i)
            if (found[i].cell != kNoCell)
                mover.move(found[i]);
    };
    for (const auto& changed : changes) {
        const std::vector<uint32_t>& list = *changed;
        const size_t parts = mapcomponent::partsFor(list.size());
        if (m_placedInPart.size() < parts)
            m_placedInPart.resize(parts);
        mapcomponent::inParts(list.size(), parts, [&](size_t part, size_t begin, size_t end) {
            std::vector<Placed>& found = m_placedInPart[part];
            found.clear();
            mapcomponent::inBatches<kBatch>(
                list, fetch,
                [&](size_t from, size_t to) {
                    for (size_t k = from; k < to; ++k) {
                        const uint32_t row = list[k];
                        if (row >= rows)
                            continue;
                        const bool now = mask[row] != 0;
                        if (f.isPlotted(row) == now)
                            continue;
                        int ax = 0;
                        int ay = 0;
                        const size_t cell = placer.positionOf(row, ax, ay);
                        found.push_back({row, cell == size_t(-1) ? kNoCell : uint32_t(cell), ax, ay,
                                         uint8_t(now)});
                    }
                    // Alone, a batch is changed as soon as it is read, while its lines are
                    // still at hand.
                    if (parts == 1) {
                        setBits(found.data(), found.size());
                        change(found.data(), found.size());
                        found.clear();
                    }
                },
                begin, end);
        });
        if (parts == 1)
            continue;
        for (size_t part = 0; part < parts; ++part)
            setBits(m_placedInPart[part].data(), m_placedInPart[part].size());
        for (size_t part = 0; part < parts; ++part) {
            const std::vector<Placed>& found = m_placedInPart[part];
            for (size_t from = 0; from < found.size(); from += kBatch)
                change(found.data() + from, std::min(kBatch, found.size() - from));
        }
    }
}

// Every row of the mask, eight at a time: only the rows of a group of eight whose bytes moved
// are looked at one by one.
template <typename PlacerT>
void PlotSurface::followBytes(const std::vector<uint8_t>& mask, size_t rows, const PlacerT& placer,
                              TopMover& mover) {
    Follow& f = m_follow;
    // Sets the row's plotted bit and moves its position's last row; nothing when the byte did
    // not move or the row has no box.
    const auto changeRow = [&](uint32_t row) {
        const bool now = mask[row] != 0;
        if (f.isPlotted(row) == now)
            return;
        f.setPlotted(row, now);
        int ax = 0;
        int ay = 0;
        const size_t cell = placer.positionOf(row, ax, ay);
        if (cell == size_t(-1))
            return;
        mover.move({row, uint32_t(cell), ax, ay, now});
    };
    const uint8_t* now = mask.data();
    const size_t whole = rows / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        if (mapcomponent::nonZeroBits(now + i) == uint8_t(f.plotted[i >> 6] >> (i & 63)))
            continue;
        for (size_t k = 0; k < 8; ++k)
            changeRow(uint32_t(i + k));
    }
    for (size_t i = whole; i < rows; ++i)
        changeRow(uint32_t(i));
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
