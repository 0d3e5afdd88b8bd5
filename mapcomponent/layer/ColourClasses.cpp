#include "ColourClasses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace mapcomponent {

namespace {

// Ascending, each once, and inside the values' span (a break at the smallest value would
// leave the lowest class empty).
std::vector<double> tidy(std::vector<double> breaks, const std::vector<double>& sorted) {
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    if (sorted.empty())
        return {};
    std::erase_if(breaks, [&](double b) {
        return !(b > sorted.front()) || !(b <= sorted.back()) || !std::isfinite(b);
    });
    return breaks;
}

// A stretch of sorted values scored as one: its count, sum and sum of squares (of values
// taken from a shift, which keeps the squares from swamping the differences).
struct Unit {
    double first = 0;  // its smallest value
    double count = 0, sum = 0, squares = 0;
};

std::vector<double> fisherBreaks(const std::vector<Unit>& units, int classes) {
    const size_t m = units.size();
    const size_t k = size_t(std::clamp<int>(classes, 1, int(m)));
    std::vector<double> w(m + 1, 0), s(m + 1, 0), q(m + 1, 0);
    for (size_t i = 0; i < m; ++i) {
        w[i + 1] = w[i] + units[i].count;
        s[i + 1] = s[i] + units[i].sum;
        q[i + 1] = q[i] + units[i].squares;
    }
    // Units [a, b) as one class.
    const auto deviation = [&](size_t a, size_t b) {
        const double n = w[b] - w[a];
        const double sum = s[b] - s[a];
        return std::max(0.0, (q[b] - q[a]) - sum * sum / n);
    };
    constexpr double kNone = std::numeric_limits<double>::infinity();
    // cost[j]: the least deviation of units [0, j) in c classes; start[c][j]: where the
    // last of those classes starts. That start never moves left as j grows (a longer run
    // of sorted values never makes its last class start earlier), so each row of the table
    // is made by halving: the middle end's start bounds the starts of the ends on either
    // side. About m log m scores a row instead of m squared over two: a few thousand units
    // take a millisecond, not a blink.
    std::vector<double> cost(m + 1, kNone), next(m + 1, kNone);
    std::vector<std::vector<uint32_t>> start(k + 1, std::vector<uint32_t>(m + 1, 0));
    for (size_t j = 1; j <= m; ++j)
        cost[j] = deviation(0, j);
    struct Span {
        size_t jLo, jHi, iLo, iHi;
    };
    std::vector<Span> spans;
    for (size_t c = 2; c <= k; ++c) {
        std::fill(next.begin(), next.end(), kNone);
        spans.assign(1, Span{c, m, c - 1, m - 1});
        while (!spans.empty()) {
            const Span span = spans.back();
            spans.pop_back();
            const size_t j = span.jLo + (span.jHi - span.jLo) / 2;
            double best = kNone;
            size_t at = span.iLo;
            for (size_t i = span.iLo; i <= std::min(span.iHi, j - 1); ++i) {
                const double v = cost[i] + deviation(i, j);
                if (v < best) {
                    best = v;
                    at = i;
                }
            }
            next[j] = best;
            start[c][j] = uint32_t(at);
            if (span.jLo < j)
                spans.push_back(Span{span.jLo, j - 1, span.iLo, at});
            if (j < span.jHi)
                spans.push_back(Span{j + 1, span.jHi, at, span.iHi});
        }
        std::swap(cost, next);
    }
    std::vector<double> breaks;
    size_t j = m;
    for (size_t c = k; c >= 2; --c) {
        const size_t i = start[c][j];
        breaks.push_back(units[i].first);
        j = i;
    }
    std::reverse(breaks.begin(), breaks.end());
    return breaks;
}

}  // namespace

std::vector<double> equalIntervalBreaks(const std::vector<double>& sorted, int classes) {
    if (sorted.empty() || classes < 2)
        return {};
    const double min = sorted.front();
    const double span = sorted.back() - min;
    std::vector<double> breaks;
    for (int j = 1; j < classes; ++j)
        breaks.push_back(min + span * j / classes);
    return tidy(std::move(breaks), sorted);
}

std::vector<double> quantileBreaks(const std::vector<double>& sorted, int classes) {
    if (sorted.empty() || classes < 2)
        return {};
    std::vector<double> breaks;
    for (int j = 1; j < classes; ++j)
        breaks.push_back(sorted[sorted.size() * size_t(j) / size_t(classes)]);
    return tidy(std::move(breaks), sorted);
}

std::vector<double> naturalBreaks(const std::vector<double>& sorted, int classes) {
    if (sorted.empty() || classes < 2)
        return {};
    const double shift = sorted[sorted.size() / 2];
    std::vector<Unit> units;
    const auto add = [&](Unit& u, double v) {
        const double x = v - shift;
        u.count += 1;
        u.sum += x;
        u.squares += x * x;
    };
    size_t distinct = 1;
    for (size_t i = 1; i < sorted.size() && distinct <= kExactNaturalBreaks; ++i)
        distinct += sorted[i] != sorted[i - 1];
    // Many values: the programme runs over an evenly spaced sample of the sorted values
    // (every n-th, the largest always among them), a sample of kNaturalBreakSample values.
    std::vector<double> sample;
    const std::vector<double>* values = &sorted;
    if (distinct > kExactNaturalBreaks) {
        const size_t step = (sorted.size() + kNaturalBreakSample - 1) / kNaturalBreakSample;
        for (size_t i = 0; i < sorted.size(); i += step)
            sample.push_back(sorted[i]);
        if (sample.back() != sorted.back())
            sample.push_back(sorted.back());
        values = &sample;
    }
    for (double v : *values) {
        if (units.empty() || units.back().first != v)
            units.push_back(Unit{v, 0, 0, 0});
        add(units.back(), v);
    }
    return tidy(fisherBreaks(units, classes), sorted);
}

std::vector<double> classBreaks(ClassMethod method, const std::vector<double>& sorted,
                                int classes) {
    switch (method) {
        case ClassMethod::Quantile:
            return quantileBreaks(sorted, classes);
        case ClassMethod::NaturalBreaks:
            return naturalBreaks(sorted, classes);
        case ClassMethod::EqualInterval:
            break;
    }
    return equalIntervalBreaks(sorted, classes);
}

std::vector<Colour> paletteColours(Palette palette, int classes) {
    // Sequential palettes safe for the common colour-vision deficiencies: viridis, and the
    // ColorBrewer yellow-green-blue ramp; the classic one is the colour-by ramp's two ends.
    static const std::array<Colour, 9> kViridis = {
        rgbColour(0x44, 0x01, 0x54), rgbColour(0x47, 0x2d, 0x7b), rgbColour(0x3b, 0x52, 0x8b),
        rgbColour(0x2c, 0x72, 0x8e), rgbColour(0x21, 0x91, 0x8c), rgbColour(0x28, 0xae, 0x80),
        rgbColour(0x5e, 0xc9, 0x62), rgbColour(0xad, 0xdc, 0x30), rgbColour(0xfd, 0xe7, 0x25)};
    static const std::array<Colour, 9> kYlGnBu = {
        rgbColour(0xff, 0xff, 0xd9), rgbColour(0xed, 0xf8, 0xb1), rgbColour(0xc7, 0xe9, 0xb4),
        rgbColour(0x7f, 0xcd, 0xbb), rgbColour(0x41, 0xb6, 0xc4), rgbColour(0x1d, 0x91, 0xc0),
        rgbColour(0x22, 0x5e, 0xa8), rgbColour(0x25, 0x34, 0x94), rgbColour(0x08, 0x1d, 0x58)};
    std::vector<Colour> stops;
    if (palette == Palette::Viridis)
        stops.assign(kViridis.begin(), kViridis.end());
    else if (palette == Palette::YellowGreenBlue)
        stops.assign(kYlGnBu.begin(), kYlGnBu.end());
    else
        stops = {rgbColour(64, 128, 128), rgbColour(255, 255, 208)};
    std::vector<Colour> colours;
    for (int c = 0; c < classes; ++c) {
        const double t = classes < 2 ? 0 : double(c) / double(classes - 1);
        const double at = t * double(stops.size() - 1);
        const size_t i = std::min(size_t(at), stops.size() - 2);
        const double f = at - double(i);
        const auto mix = [f](int a, int b) { return int(std::lround(a + (b - a) * f)); };
        colours.push_back(rgbColour(mix(redOf(stops[i]), redOf(stops[i + 1])),
                                    mix(greenOf(stops[i]), greenOf(stops[i + 1])),
                                    mix(blueOf(stops[i]), blueOf(stops[i + 1]))));
    }
    return colours;
}

QString paletteName(Palette palette) {
    switch (palette) {
        case Palette::Viridis:
            return QStringLiteral("Viridis");
        case Palette::YellowGreenBlue:
            return QStringLiteral("Yellow-Green-Blue");
        case Palette::Classic:
            break;
    }
    return QStringLiteral("Teal to Yellow");
}

QString classMethodName(ClassMethod method) {
    switch (method) {
        case ClassMethod::Quantile:
            return QStringLiteral("Quantile");
        case ClassMethod::NaturalBreaks:
            return QStringLiteral("Natural Breaks (Jenks)");
        case ClassMethod::EqualInterval:
            break;
    }
    return QStringLiteral("Equal Interval");
}

}  // namespace mapcomponent
