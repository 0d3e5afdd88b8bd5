#include <gtest/gtest.h>

#include <random>

#include "PlotLayout.h"
#include "PlotSurface.h"

using namespace scatterplot;

namespace {

constexpr QRgb kWhite = 0xffffffffu;
constexpr QRgb kOrange = 0xffff8000u;
constexpr QRgb kBlue = 0xff0000ffu;
constexpr QRgb kBlack = 0xff000000u;

// How a column hands its numbers to the plot: doubles with a null flag per row, doubles
// alone (missing values as NaN), or whole counts of a unit (missing values as the smallest
// count).
enum class Held { DoublesAndNulls, Doubles, Counts };

struct Columns {
    std::vector<double> xs;
    std::vector<double> ys;
    std::vector<uint8_t> nulls;
    std::vector<uint32_t> rows;
    std::vector<int32_t> xCounts;
    std::vector<int32_t> yCounts;
    static constexpr double kUnit = 8;
    NumberColumn x(Held held = Held::DoublesAndNulls) const {
        if (held == Held::Counts)
            return {nullptr, xCounts.size(), nullptr, 0, xCounts.data(), kUnit};
        if (held == Held::Doubles)
            return {xs.data(), xs.size(), nullptr, 0};
        return {xs.data(), xs.size(), nulls.data(), nulls.size()};
    }
    NumberColumn y(Held held = Held::DoublesAndNulls) const {
        if (held == Held::Counts)
            return {nullptr, yCounts.size(), nullptr, 0, yCounts.data(), kUnit};
        return {ys.data(), ys.size(), nullptr, 0};
    }
};

// Clustered values, some off the surface, some missing or null, rows in a shuffled order with
// repeats: everything that makes the covered-pixel bookkeeping go wrong.
Columns randomColumns(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> cluster(50, 20);
    std::uniform_real_distribution<double> anywhere(-20, 120);
    Columns c;
    for (size_t i = 0; i < n; ++i) {
        const bool wide = i % 3 == 0;
        c.xs.push_back(wide ? anywhere(gen) : cluster(gen));
        c.ys.push_back(wide ? anywhere(gen) : cluster(gen));
        c.nulls.push_back(i % 17 == 0);
        if (i % 23 == 0)
            c.ys.back() = std::numeric_limits<double>::quiet_NaN();
        c.rows.push_back(uint32_t(i));
        const auto count = [](double v) {
            return std::isnan(v) ? std::numeric_limits<int32_t>::min()
                                 : int32_t(v * Columns::kUnit);
        };
        c.xCounts.push_back(c.nulls.back() ? std::numeric_limits<int32_t>::min()
                                           : count(c.xs.back()));
        c.yCounts.push_back(count(c.ys.back()));
        if (i % 29 == 0)  // a count that stands for -0
            c.yCounts.back() = std::numeric_limits<int32_t>::min() + 1;
    }
    std::shuffle(c.rows.begin(), c.rows.end(), gen);
    c.rows.insert(c.rows.end(), c.rows.begin(), c.rows.begin() + long(n / 5));
    return c;
}

TEST(PlotSurface, FastBoxesGiveExactlyThePixelsOfDrawingBoxByBox) {
    struct Case {
        int width, height, box;
        size_t n;
    };
    const Case cases[] = {{800, 400, 10, 3000}, {130, 70, 9, 400},  {64, 64, 10, 2000},
                          {7, 5, 3, 50},        {200, 100, 1, 500}, {65, 40, 2, 300},
                          {300, 160, 60, 200}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        const Columns data = randomColumns(c.n, seed++);
        BoxMapping m;
        m.xLow = 0;
        m.xScale = c.width / 100.0;
        m.yHigh = 100;
        m.yScale = c.height / 100.0;
        m.boxWidth = c.box;
        m.boxHeight = c.box + 1;
        const std::vector<uint32_t> some(data.rows.begin(), data.rows.begin() + long(c.n / 4));

        PlotSurface reference;
        reference.resize(c.width, c.height);
        reference.drawBoxesOneByOne(data.rows, data.y(), data.x(), m, kOrange, kBlack);
        // Drawn over an existing picture, as the selection is drawn over the points.
        reference.drawBoxesOneByOne(some, data.x(), data.y(), m, kBlue, kBlack);
        PlotSurface alone;
        alone.resize(c.width, c.height);
        alone.drawBoxesOneByOne(data.rows, data.x(), data.y(), m, kOrange, kBlack);

        for (const auto method : {PlotSurface::BoxMethod::Backwards, PlotSurface::BoxMethod::Sweep,
                                  PlotSurface::BoxMethod::Automatic}) {
            PlotSurface fast;
            fast.resize(c.width, c.height);
            fast.drawBoxesOneByOne(data.rows, data.y(), data.x(), m, kOrange, kBlack);
            fast.drawBoxes(some, data.x(), data.y(), m, kBlue, kBlack, method);
            EXPECT_EQ(fast.image(), reference.image())
                << c.width << "x" << c.height << " method " << int(method);
            fast.clear(kWhite);
            fast.drawBoxes(data.rows, data.x(), data.y(), m, kOrange, kBlack, method);
            EXPECT_EQ(fast.image(), alone.image())
                << c.width << "x" << c.height << " method " << int(method);
        }
    }
}

// Following a changing mask (a drag's query) redraws only what changed, and each picture is
// the one a fresh drawing of the passing rows gives, boxes on the edges and null values included,
// whether the changes are found by comparing masks or given as a list of rows (with some rows
// listed that did not change, as a list may). One case piles dozens of rows on each position,
// so rows of one position arrive and leave within one pass; the last ones hold their numbers
// in each of the ways a column may, since grouping the rows by position reads them its own way.
TEST(PlotSurface, FollowingAMaskGivesThePictureOfDrawingItsRowsAfresh) {
    struct Case {
        int width, height, box;
        size_t n;
        Held held;
    };
    const Case cases[] = {{800, 400, 10, 6000, Held::DoublesAndNulls},
                          {130, 70, 9, 700, Held::DoublesAndNulls},
                          {64, 64, 1, 900, Held::DoublesAndNulls},
                          {40, 30, 3, 40000, Held::DoublesAndNulls},
                          {700, 300, 4, 20000, Held::Doubles},
                          {700, 300, 4, 20000, Held::Counts},
                          {90, 50, 1, 5000, Held::Counts}};
    unsigned seed = 5;
    for (const Case& c : cases) {
        const Columns data = randomColumns(c.n, seed++);
        const NumberColumn xs = data.x(c.held);
        const NumberColumn ys = data.y(c.held);
        BoxMapping m;
        m.xScale = c.width / 100.0;
        m.yHigh = 100;
        m.yScale = c.height / 100.0;
        m.boxWidth = c.box;
        m.boxHeight = c.box + 1;
        std::mt19937 gen(seed);
        std::vector<uint8_t> mask(c.n, 1);
        PlotSurface followed;
        followed.resize(c.width, c.height);
        PlotSurface listed;
        listed.resize(c.width, c.height);
        for (int step = 0; step < 12; ++step) {
            // A band of x values moving in or out, as a dragged thumb does, and now and then a
            // random change anywhere.
            auto changed = std::make_shared<std::vector<uint32_t>>();
            for (size_t r = 0; r < c.n; ++r) {
                const uint8_t was = mask[r];
                if (step % 4 == 3)
                    mask[r] = gen() % 3 != 0;
                else if (std::abs(xs.at(uint32_t(r)) - (90 - step * 7)) < 4)
                    mask[r] = step % 2;
                if (mask[r] != was || gen() % 50 == 0)
                    changed->push_back(uint32_t(r));
            }
            followed.followMask(mask, xs, ys, m, kOrange, kBlack, step == 0);
            const PlotSource::RowLists lists{changed};
            listed.followMask(mask, xs, ys, m, kOrange, kBlack, step == 0,
                              step == 0 ? nullptr : &lists);
            std::vector<uint32_t> rows;
            for (size_t r = 0; r < c.n; ++r)
                if (mask[r])
                    rows.push_back(uint32_t(r));
            PlotSurface fresh;
            fresh.resize(c.width, c.height);
            fresh.drawBoxesOneByOne(rows, xs, ys, m, kOrange, kBlack);
            ASSERT_EQ(followed.image(), fresh.image())
                << c.width << "x" << c.height << " step " << step;
            ASSERT_EQ(listed.image(), fresh.image())
                << c.width << "x" << c.height << " step " << step << ", rows listed";
        }
    }
}

TEST(PlotSurface, ABoxIsOutlinedAndFilledAndLaterBoxesCoverEarlierOnes) {
    PlotSurface s;
    s.resize(40, 30);
    std::vector<double> xs{10, 14};
    std::vector<double> ys{20, 20};
    BoxMapping m;  // one pixel per unit; y counted down from 30
    m.yHigh = 30;
    m.boxWidth = 10;
    m.boxHeight = 10;
    s.drawBoxes({0, 1}, {xs.data(), 2}, {ys.data(), 2}, m, kOrange, kBlack);
    EXPECT_EQ(*s.pixel(10, 10), kBlack);   // first box's corner
    EXPECT_EQ(*s.pixel(11, 12), kOrange);  // its inside
    EXPECT_EQ(*s.pixel(14, 12), kBlack);   // the second box's left side over the first
    EXPECT_EQ(*s.pixel(23, 19), kBlack);   // the second box's bottom-right corner
    EXPECT_EQ(*s.pixel(24, 12), kWhite);
    EXPECT_EQ(*s.pixel(12, 20), kWhite);
    EXPECT_FALSE(s.pixel(40, 0));
}

TEST(PlotSurface, InvertingAnOutlineTwiceRestoresEveryPixel) {
    PlotSurface s;
    s.resize(20, 20);
    s.drawBox({2, 2}, 10, 10, kOrange, kBlack);
    const QImage before = s.image().copy();
    const std::pair<QPoint, QPoint> bands[] = {{{5, 5}, {15, 15}},
                                               {{15, 3}, {4, 12}},
                                               {{6, 6}, {6, 6}},
                                               {{0, 8}, {19, 8}},
                                               {{-5, -5}, {30, 30}}};
    for (const auto& [a, b] : bands) {
        s.invertOutline(a, b);
        s.invertOutline(a, b);
        EXPECT_EQ(s.image(), before);
    }
    s.invertOutline({5, 5}, {15, 15});
    EXPECT_EQ(*s.pixel(15, 15), kBlack);     // white turns black
    EXPECT_EQ(*s.pixel(11, 5), kWhite);      // the box's black side turns white
    EXPECT_EQ(*s.pixel(8, 5), 0xff007fffu);  // orange turns to its inverse
    EXPECT_EQ(*s.pixel(8, 8), kOrange);      // inside the band: untouched
}

TEST(PlotLayout, LabelsAndSurfaceFollowTheControlSize) {
    LayoutInput in;
    in.control = QSize(313, 201);
    in.comboX = QSize(145, 22);
    in.comboY = QSize(145, 22);
    in.label1Left = 8;
    in.label1Height = 17;
    in.labelYmax = QSize(40, 15);  // 300.00
    in.labelYmid = QSize(40, 15);  // 150.00
    in.labelYmin = QSize(25, 15);  // 0.00
    in.labelXmin = QSize(25, 15);
    in.labelXmid = QSize(41, 15);
    in.labelXmax = QSize(40, 15);
    const Layout out = layOut(in);

    EXPECT_EQ(out.comboX, QRect(168, 179, 145, 22));
    EXPECT_EQ(out.label1, QRect(8, 184, 157, 17));
    EXPECT_EQ(out.picture, QRect(42, 22, 270, 142));  // two pixels right of the widest label
    EXPECT_EQ(out.picture.right(), 313 - 2);          // right edge at W - 1
    for (const QRect& r : {out.labelYmax, out.labelYmid, out.labelYmin})
        EXPECT_EQ(r.right(), 40);
    EXPECT_EQ(out.labelYmax.top(), 22);
    EXPECT_EQ(out.labelYmin.bottom(), 163);
    EXPECT_EQ(out.labelYmid.top(), (out.labelYmax.top() + out.labelYmin.top()) / 2);
    EXPECT_EQ(out.labelXmin.topLeft(), QPoint(42, 164));
    EXPECT_EQ(out.labelXmax.right(), 313 - 2);
    EXPECT_EQ(out.labelXmid.left(), 42 + 135 - 20);

    in.control = QSize(60, 30);  // smaller than its parts: nothing negative
    const Layout tiny = layOut(in);
    EXPECT_GE(tiny.picture.width(), 0);
    EXPECT_GE(tiny.picture.height(), 0);
    EXPECT_GE(tiny.label1.width(), 0);
}

}  // namespace
