#include "Renderer.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <functional>

namespace mapcomponent {

void ClassBreaksRenderer::setBreakCount(int n) {
    m_breaks.resize(size_t(std::max(0, n)), 0.0);
}

void ClassBreaksRenderer::RampColors(Colour from, Colour to) {
    m_from = from;
    m_to = to;
}

static int mixChannel(int a, int b, double t) {
    return int(std::lround(a + (b - a) * t));
}

Colour ClassBreaksRenderer::classColour(int cls) const {
    const int classes = BreakCount() + 1;
    if (!m_colours.empty())
        return m_colours[size_t(std::clamp(cls, 0, int(m_colours.size()) - 1))];
    if (classes < 2)
        return m_from;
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
    while (cls < BreakCount() && value >= m_breaks[size_t(cls)])
        ++cls;
    return cls;
}

uint64_t ClassBreaksRenderer::contentHash() const {
    size_t h = qHash(Field);
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(size_t(SymbolType));
    mix(m_from);
    mix(m_to);
    for (Colour c : m_colours)
        mix(c);
    for (double b : m_breaks)
        mix(std::hash<double>{}(b));
    return h;
}

Classifier::Classifier(const ClassBreaksRenderer& renderer) : m_renderer(renderer) {
    m_breaks.reserve(size_t(renderer.BreakCount()));
    for (int i = 0; i < renderer.BreakCount(); ++i)
        m_breaks.push_back(renderer.Break(i));
    m_sorted = std::is_sorted(m_breaks.begin(), m_breaks.end());
    if (m_breaks.size() > 1)
        m_span = m_breaks.back() - m_breaks.front();
}

}  // namespace mapcomponent
