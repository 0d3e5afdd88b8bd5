/*
 * Turns a value into a class and a class into a colour, and condenses the renderer's settings into
 * a hash. Breaks are changed through one copy-on-write accessor, so renderers sharing a table do
 * not disturb each other. Each change also drops the cached table hash, which contentHash makes
 * again on demand.
 */
#include "Renderer.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <functional>

namespace mapcomponent {

// A moved-from renderer has no table, so an empty one is made; a shared table is cloned before it
// is written.
std::vector<double>& ClassBreaksRenderer::ownBreaks() {
    if (!m_breaks)
        m_breaks = std::make_shared<std::vector<double>>();
    else if (m_breaks.use_count() > 1)
        m_breaks = std::make_shared<std::vector<double>>(*m_breaks);
    return *m_breaks;
}

void ClassBreaksRenderer::setBreakCount(int n) {
    ownBreaks().resize(size_t(std::max(0, n)), 0.0);
    m_hashed = false;
}

void ClassBreaksRenderer::RampColors(Colour from, Colour to) {
    m_from = from;
    m_to = to;
    m_hashed = false;
}

static int mixChannel(int a, int b, double t) {
    return int(std::lround(a + (b - a) * t));
}

Colour ClassBreaksRenderer::classColour(int cls) const {
    const int classes = BreakCount() + 1;
    if (!m_colours.empty())
        return m_colours[size_t(std::clamp(cls, 0, int(m_colours.size()) - 1))];
    // A single class would divide by zero below.
    if (classes < 2)
        return m_from;
    // Five classes give t = cls / 4, so class 2 is halfway: channels 0 and 255 mix to 128.
    const double t = double(std::clamp(cls, 0, classes - 1)) / double(classes - 1);
    return rgbColour(mixChannel(redOf(m_from), redOf(m_to), t),
                     mixChannel(greenOf(m_from), greenOf(m_to), t),
                     mixChannel(blueOf(m_from), blueOf(m_to), t));
}

int ClassBreaksRenderer::classOf(double value) const {
    if (std::isnan(value))
        return -1;
    // A value equal to a break belongs to the class that starts there. A linear walk keeps
    // the answer defined while the breaks are being set one by one out of order.
    int cls = 0;
    const std::vector<double>& b = breaks();
    // Breaks 10, 20, 30 put the value 20 in class 2.
    while (cls < BreakCount() && value >= b[size_t(cls)])
        ++cls;
    return cls;
}

uint64_t ClassBreaksRenderer::contentHash() const {
    size_t h = qHash(Field);
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(size_t(SymbolType));
    mix(m_from);
    mix(m_to);
    if (!m_hashed) {
        size_t tables = 0;
        const auto into = [&tables](size_t v) {
            tables ^= v + 0x9e3779b97f4a7c15ULL + (tables << 6) + (tables >> 2);
        };
        for (Colour c : m_colours)
            into(c);
        for (double b : breaks())
            into(std::hash<double>{}(b));
        m_tablesHash = tables;
        m_hashed = true;
    }
    mix(m_tablesHash);
    return h;
}

Classifier::Classifier(const ClassBreaksRenderer& renderer)
    : m_renderer(renderer), m_breaks(renderer.breaks()) {
    // Order and span are taken once, so breaks changed afterwards leave them stale; unsorted
    // breaks send classOf to the linear walk.
    m_sorted = std::is_sorted(m_breaks.begin(), m_breaks.end());
    if (m_breaks.size() > 1)
        m_span = m_breaks.back() - m_breaks.front();
}

}  // namespace mapcomponent
