#pragma once
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Types.h"

namespace mapcomponent {

// Colours features by the class their value falls in: class 0 below break 0, class i between
// break i-1 (inclusive) and break i, the last class from the last break up.
class ClassBreaksRenderer {
public:
    QString Field;
    int SymbolType = 2;

    int BreakCount() const { return int(breaks().size()); }
    void setBreakCount(int n);
    double Break(int i) const { return breaks().at(size_t(i)); }
    const std::vector<double>& breaks() const {
        static const std::vector<double> none;
        return m_breaks ? *m_breaks : none;
    }
    void setBreak(int i, double value) {
        ownBreaks().at(size_t(i)) = value;
        m_hashed = false;
    }
    // Spreads colours linearly in RGB over the classes.
    void RampColors(Colour from, Colour to);
    // One colour per class, in place of the ramp while not empty.
    void setClassColours(std::vector<Colour> colours) {
        m_colours = std::move(colours);
        m_hashed = false;
    }
    Colour classColour(int cls) const;
    int classOf(double value) const;  // 0 .. BreakCount(); -1 for NaN (a null value)
    // Changes whenever anything that decides a feature's colour changes.
    uint64_t contentHash() const;

private:
    std::vector<double>& ownBreaks();
    // Shared by copies until one of them changes its breaks: a copy taken for another thread
    // costs nothing however many breaks there are, and the breaks it reads never change.
    std::shared_ptr<std::vector<double>> m_breaks = std::make_shared<std::vector<double>>();
    Colour m_from = 0, m_to = 0;
    std::vector<Colour> m_colours;
    // The hash of the breaks and colours, kept until one of them changes: a colour-by renderer
    // has a break per feature, and the map asks for the hash at every redraw.
    mutable uint64_t m_tablesHash = 0;
    mutable bool m_hashed = false;
};

// The renderer's breaks read in place (it must outlive the classifier and keep its breaks
// meanwhile) so that classifying a million features is cheap. The colour-by breaks
// are evenly spaced and as many as the features: a plain binary search over them misses the
// cache at every step, so each search starts where even spacing puts the value and gallops
// from there, which costs a step or two.
class Classifier {
public:
    explicit Classifier(const ClassBreaksRenderer& renderer);
    // As ClassBreaksRenderer::classOf; written here so that a loop over every feature inlines it.
    int classOf(double value) const {
        if (std::isnan(value))
            return -1;
        if (!m_sorted)
            return m_renderer.classOf(value);
        const size_t n = m_breaks.size();
        const auto begin = m_breaks.begin();
        if (n < 2 || !(m_span > 0) || !std::isfinite(m_span))
            return int(std::upper_bound(begin, m_breaks.end(), value) - begin);
        const double position = (value - m_breaks.front()) / m_span * double(n - 1);
        const size_t guess = position <= 0               ? 0
                             : position >= double(n - 1) ? n - 1
                                                         : size_t(position);
        size_t step = 1;
        if (m_breaks[guess] <= value) {
            // The class lies above the guess: widen until a break is greater than the value.
            size_t low = guess, high = guess + 1;
            while (high < n && m_breaks[high] <= value) {
                low = high;
                step *= 2;
                high = low + step;
            }
            high = std::min(high, n);
            return int(
                std::upper_bound(begin + ptrdiff_t(low) + 1, begin + ptrdiff_t(high), value) -
                begin);
        }
        // The class lies at or below the guess: widen downwards until a break is not greater.
        size_t high = guess;
        ptrdiff_t low = ptrdiff_t(guess) - 1;
        while (low >= 0 && m_breaks[size_t(low)] > value) {
            high = size_t(low);
            step *= 2;
            low = ptrdiff_t(high) - ptrdiff_t(step);
        }
        const ptrdiff_t from = low < 0 ? 0 : low + 1;
        return int(std::upper_bound(begin + from, begin + ptrdiff_t(high), value) - begin);
    }

private:
    const ClassBreaksRenderer& m_renderer;
    const std::vector<double>& m_breaks;
    bool m_sorted = true;
    double m_span = 0;
};

}  // namespace mapcomponent
