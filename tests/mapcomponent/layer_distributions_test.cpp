// The histograms behind the sliders, followed condition by condition, against a direct count
// of the same table; and the colour classes' breaks and palettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "ColourClasses.h"
#include "Crossfilter.h"
#include "Expression.h"
#include "Renderer.h"

using namespace mapcomponent;

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// Three number fields over `rows` rows with ties, negative values and missing ones (null
// and NaN both).
std::shared_ptr<const AttributeTable> randomTable(size_t rows, uint32_t seed) {
    std::mt19937 rng(seed);
    auto t = std::make_shared<AttributeTable>();
    for (int f = 0; f < 3; ++f) {
        Column c(QStringLiteral("F%1").arg(f), TypeDouble);
        for (size_t r = 0; r < rows; ++r) {
            const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
            if (kind == 0)
                c.appendNull();
            else if (kind == 1)
                c.appendNumber(kMissing);
            else if (f == 0)
                c.appendNumber(std::uniform_int_distribution<int>(-5, 12)(rng));  // ties
            else
                c.appendNumber(std::uniform_real_distribution<double>(-100, 1000)(rng));
        }
        t->columns.push_back(std::move(c));
    }
    t->rowCount = rows;
    return t;
}

bool missingAt(const Column& c, size_t r) {
    return c.isNull(r) || std::isnan(c.number(r));
}

// The histograms counted directly from the table and the conditions.
std::vector<Crossfilter::Histogram> directCount(const AttributeTable& t,
                                                const std::vector<FieldCondition>& conditions,
                                                BinScale scale, int bins) {
    const size_t fields = conditions.size();
    std::vector<Crossfilter::Histogram> out(fields);
    std::vector<std::vector<int>> binOf(fields, std::vector<int>(t.rowCount, -1));
    for (size_t f = 0; f < fields; ++f) {
        const Column& c = t.columns[f];
        std::vector<std::pair<double, size_t>> values;
        for (size_t r = 0; r < t.rowCount; ++r)
            if (!missingAt(c, r))
                values.emplace_back(c.number(r), r);
        // Ties keep row order, as a stable sort by value leaves them.
        std::stable_sort(values.begin(), values.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const double min = values.empty() ? 0 : values.front().first;
        const double max = values.empty() ? 0 : values.back().first;
        for (size_t i = 0; i < values.size(); ++i) {
            const size_t r = values[i].second;
            if (scale == BinScale::Linear) {
                const double span = max - min;
                binOf[f][r] =
                    span > 0 ? std::clamp(int(std::floor((values[i].first - min) / span * bins)), 0,
                                          bins - 1)
                             : 0;
            } else {
                binOf[f][r] =
                    int(std::min<size_t>(i * size_t(bins) / values.size(), size_t(bins - 1)));
            }
        }
        out[f].all.assign(size_t(bins), 0);
        out[f].others.assign(size_t(bins), 0);
    }
    for (size_t r = 0; r < t.rowCount; ++r) {
        std::vector<bool> passes(fields);
        for (size_t f = 0; f < fields; ++f) {
            const Column& c = t.columns[f];
            const bool missing = missingAt(c, r);
            const double v = missing ? 0 : c.number(r);
            const FieldCondition& cond = conditions[f];
            bool in = !cond.active;
            if (cond.active && !missing)
                for (const auto& [lo, hi] : cond.ranges)
                    in = in || (v >= lo && v <= hi);
            passes[f] = in;
        }
        for (size_t f = 0; f < fields; ++f) {
            bool others = true;
            for (size_t g = 0; g < fields; ++g)
                others = others && (g == f || passes[g]);
            const int bin = binOf[f][r];
            if (bin < 0) {
                ++out[f].missing;
                out[f].missingOthers += others;
            } else {
                ++out[f].all[size_t(bin)];
                out[f].others[size_t(bin)] += others;
            }
        }
    }
    return out;
}

void expectSame(const Crossfilter& cf, const std::vector<Crossfilter::Histogram>& want) {
    for (size_t f = 0; f < want.size(); ++f) {
        SCOPED_TRACE(f);
        const Crossfilter::Histogram& h = cf.histogram(f);
        EXPECT_EQ(h.all, want[f].all);
        EXPECT_EQ(h.others, want[f].others);
        EXPECT_EQ(h.missing, want[f].missing);
        EXPECT_EQ(h.missingOthers, want[f].missingOthers);
    }
}

}  // namespace

// Random moves of single and several ranges, switched on and off, on both scales: after every
// move the followed histograms equal a count of the table.
TEST(LayerDistributions, FollowedHistogramsEqualADirectCount) {
    for (const BinScale scale : {BinScale::Linear, BinScale::Rank}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message()
                         << "rank " << (scale == BinScale::Rank) << " seed " << seed);
            const auto table = randomTable(700, seed);
            ExpressionEngine engine(table);
            Crossfilter cf;
            const int bins = 60;
            cf.reset(engine, {0, 1, 2}, scale, bins);
            std::vector<FieldCondition> conditions(3);
            expectSame(cf, directCount(*table, conditions, scale, bins));
            std::mt19937 rng(seed * 77);
            const auto value = [&] {
                return std::uniform_real_distribution<double>(-150, 1100)(rng);
            };
            for (int step = 0; step < 120; ++step) {
                const size_t f = size_t(std::uniform_int_distribution<int>(0, 2)(rng));
                FieldCondition& c = conditions[f];
                const int what = std::uniform_int_distribution<int>(0, 9)(rng);
                if (what == 0) {
                    c = FieldCondition{};  // reset
                } else if (what == 1 || !c.active) {
                    // A new set of one to three ranges; exact values of the field, and bounds
                    // beyond every value, too.
                    c.active = true;
                    c.ranges.clear();
                    const int n = std::uniform_int_distribution<int>(1, 3)(rng);
                    for (int k = 0; k < n; ++k) {
                        double a = what == 1 && k == 0 ? -1000 : value();
                        double b = f == 0 ? std::round(value() / 100) : value();
                        c.ranges.emplace_back(std::min(a, b), std::max(a, b));
                    }
                } else {
                    // A small step of one bound, as a drag makes.
                    auto& r = c.ranges[size_t(
                        std::uniform_int_distribution<int>(0, int(c.ranges.size()) - 1)(rng))];
                    const double d = std::uniform_real_distribution<double>(-40, 40)(rng);
                    if (what % 2)
                        r.first = std::min(r.second, r.first + (f == 0 ? std::round(d / 10) : d));
                    else
                        r.second = std::max(r.first, r.second + (f == 0 ? std::round(d / 10) : d));
                }
                cf.setCondition(f, c);
                expectSame(cf, directCount(*table, conditions, scale, bins));
                if (HasFailure())
                    return;
            }
        }
    }
}

// A one-step move re-tests only the rows between the old and the new bound.
TEST(LayerDistributions, AStepTestsOnlyTheRowsItPasses) {
    auto t = std::make_shared<AttributeTable>();
    Column c(QStringLiteral("V"), TypeDouble);
    for (int r = 0; r < 1000; ++r)
        c.appendNumber(r);
    c.appendNull();
    t->columns.push_back(std::move(c));
    t->rowCount = 1001;
    ExpressionEngine engine(t);
    Crossfilter cf;
    cf.reset(engine, {0}, BinScale::Linear, 10);
    EXPECT_EQ(cf.histogram(0).missing, 1u);
    EXPECT_EQ(cf.histogram(0).all, std::vector<uint32_t>(10, 100));
    cf.setCondition(0, {true, {{100, 500}}});
    cf.setCondition(0, {true, {{100, 510}}});
    EXPECT_EQ(cf.lastRowsTested(), 10u);  // 501 to 510
    cf.setCondition(0, {true, {{100, 510}}});
    EXPECT_EQ(cf.lastRowsTested(), 0u);
}

// ---- colour classes ------------------------------------------------------------------------

namespace {
double sdcm(const std::vector<double>& sorted, const std::vector<double>& breaks) {
    double total = 0;
    size_t at = 0;
    for (size_t k = 0; k <= breaks.size(); ++k) {
        std::vector<double> cls;
        while (at < sorted.size() && (k == breaks.size() || sorted[at] < breaks[k]))
            cls.push_back(sorted[at++]);
        if (cls.empty())
            continue;
        double mean = 0;
        for (double v : cls)
            mean += v;
        mean /= double(cls.size());
        for (double v : cls)
            total += (v - mean) * (v - mean);
    }
    return total;
}

// The least deviation over every way of cutting the distinct values into `classes` classes.
double bestByTrial(const std::vector<double>& sorted, int classes) {
    std::vector<double> distinct = sorted;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    double best = std::numeric_limits<double>::infinity();
    std::vector<size_t> cut(size_t(classes - 1));
    const std::function<void(size_t, size_t)> choose = [&](size_t k, size_t from) {
        if (k == cut.size()) {
            std::vector<double> breaks;
            for (size_t i : cut)
                breaks.push_back(distinct[i]);
            best = std::min(best, sdcm(sorted, breaks));
            return;
        }
        for (size_t i = from; i < distinct.size(); ++i) {
            cut[k] = i;
            choose(k + 1, i + 1);
        }
    };
    choose(0, 1);
    return best;
}
}  // namespace

TEST(LayerColourClasses, BreaksOfSmallFixtures) {
    const std::vector<double> tens = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(equalIntervalBreaks(tens, 3), (std::vector<double>{4, 7}));
    EXPECT_EQ(quantileBreaks(tens, 5), (std::vector<double>{3, 5, 7, 9}));
    // Ties do not part: a quantile falling inside a run takes it whole, and a break that
    // would repeat another goes.
    EXPECT_EQ(quantileBreaks({1, 1, 1, 1, 1, 1, 2, 3}, 4), (std::vector<double>{2}));
    // Three clear clusters.
    EXPECT_EQ(naturalBreaks({1, 2, 3, 10, 11, 12, 20, 21, 22}, 3), (std::vector<double>{10, 20}));
    // One value has no classes to part; fewer values than classes part at each.
    EXPECT_TRUE(naturalBreaks({5, 5, 5}, 4).empty());
    EXPECT_EQ(naturalBreaks({1, 2, 3}, 5), (std::vector<double>{2, 3}));
    EXPECT_TRUE(quantileBreaks({}, 5).empty());
}

// Jenks' optimum on small sets (the classic example among them) equals the best of every
// possible cut.
TEST(LayerColourClasses, NaturalBreaksAreTheLeastDeviation) {
    std::vector<std::vector<double>> sets = {
        {4, 5, 9, 10},
        {1, 2, 4, 5, 7, 9, 10, 20},
        {0.2, 0.25, 0.3, 0.9, 1.1, 1.15, 4, 4.2, 4.4, 9, 9.5, 30},
    };
    std::mt19937 rng(5);
    for (int s = 0; s < 4; ++s) {
        std::vector<double> v;
        for (int i = 0; i < 14; ++i)
            v.push_back(std::round(std::lognormal_distribution<double>(2, 1)(rng) * 10) / 10);
        sets.push_back(v);
    }
    for (auto& set : sets) {
        std::sort(set.begin(), set.end());
        for (int classes : {2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << set.size() << " values, " << classes);
            const auto breaks = naturalBreaks(set, classes);
            EXPECT_EQ(int(breaks.size()), classes - 1);
            EXPECT_NEAR(sdcm(set, breaks), bestByTrial(set, classes), 1e-9);
        }
    }
    EXPECT_EQ(naturalBreaks({4, 5, 9, 10}, 2), (std::vector<double>{9}));
}

// Above the exact limit the breaks come from a sample: still close to the optimum.
TEST(LayerColourClasses, NaturalBreaksOfManyValuesComeNearTheOptimum) {
    std::mt19937 rng(9);
    std::vector<double> v;
    for (int i = 0; i < 40000; ++i) {
        const int cluster = i % 3;
        v.push_back(std::normal_distribution<double>(cluster * 100.0, 5)(rng));
    }
    std::sort(v.begin(), v.end());
    const auto breaks = naturalBreaks(v, 3);
    ASSERT_EQ(breaks.size(), 2u);
    // The three clusters apart, up to the sample's resolution: each break lies in a gap or
    // at the lowest few values of the cluster above it.
    const auto largestBelow = [&](double x) {
        return *(std::lower_bound(v.begin(), v.end(), x) - 1);
    };
    EXPECT_GT(breaks[0], largestBelow(50));
    EXPECT_LT(breaks[0], 90);
    EXPECT_GT(breaks[1], largestBelow(150));
    EXPECT_LT(breaks[1], 190);
}

TEST(LayerColourClasses, PalettesRunFromTheirLowEndToTheirHighEnd) {
    struct Case {
        Palette palette;
        Colour low, high;
    };
    const Case cases[] = {
        {Palette::Classic, rgbColour(64, 128, 128), rgbColour(255, 255, 208)},
        {Palette::Viridis, rgbColour(0x44, 0x01, 0x54), rgbColour(0xfd, 0xe7, 0x25)},
        {Palette::YellowGreenBlue, rgbColour(0xff, 0xff, 0xd9), rgbColour(0x08, 0x1d, 0x58)},
    };
    for (const Case& c : cases) {
        for (int classes : {2, 5, 9}) {
            const auto colours = paletteColours(c.palette, classes);
            ASSERT_EQ(int(colours.size()), classes);
            EXPECT_EQ(colours.front(), c.low);
            EXPECT_EQ(colours.back(), c.high);
            // Sequential: lightness runs one way.
            const auto light = [](Colour x) {
                return 0.299 * redOf(x) + 0.587 * greenOf(x) + 0.114 * blueOf(x);
            };
            for (size_t i = 1; i < colours.size(); ++i) {
                if (c.palette == Palette::YellowGreenBlue)
                    EXPECT_LT(light(colours[i]), light(colours[i - 1]));
                else
                    EXPECT_GT(light(colours[i]), light(colours[i - 1]));
            }
        }
    }
    // Per-class colours on the renderer replace its ramp.
    ClassBreaksRenderer renderer;
    renderer.setBreakCount(2);
    renderer.RampColors(0, 0xffffff);
    const uint64_t ramped = renderer.contentHash();
    renderer.setClassColours(paletteColours(Palette::Viridis, 3));
    EXPECT_EQ(renderer.classColour(0), rgbColour(0x44, 0x01, 0x54));
    EXPECT_EQ(renderer.classColour(2), rgbColour(0xfd, 0xe7, 0x25));
    EXPECT_NE(renderer.contentHash(), ramped);
}
