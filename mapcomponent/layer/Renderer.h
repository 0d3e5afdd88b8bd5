#pragma once
#include <QString>
#include <cstdint>
#include <vector>

#include "Types.h"

namespace mapcomponent {

// Colours features by the class their value falls in: class 0 below break 0, class i between
// break i-1 (inclusive) and break i, the last class from the last break up.
class ClassBreaksRenderer {
public:
    QString Field;
    int SymbolType = 2;

    int BreakCount() const { return int(m_breaks.size()); }
    void setBreakCount(int n);
    double Break(int i) const { return m_breaks.at(size_t(i)); }
    void setBreak(int i, double value) { m_breaks.at(size_t(i)) = value; }
    // Spreads colours linearly in RGB over the classes.
    void RampColors(Colour from, Colour to);
    Colour classColour(int cls) const;
    int classOf(double value) const;  // 0 .. BreakCount(); -1 for NaN (a null value)
    // Changes whenever anything that decides a feature's colour changes.
    uint64_t contentHash() const;

private:
    std::vector<double> m_breaks;
    Colour m_from = 0, m_to = 0;
};

}  // namespace mapcomponent
