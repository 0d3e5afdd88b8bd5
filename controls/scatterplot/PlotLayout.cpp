/*
 * Computes every rectangle from sizes alone and touches no widget. The x list comes first because
 * it bounds the plot below; the plot's edges then place the labels.
 */
#include "PlotLayout.h"

#include <algorithm>

namespace scatterplot {

Layout layOut(const LayoutInput& in) {
    const int w = in.control.width();
    const int h = in.control.height();
    Layout out;
    out.comboX = QRect(QPoint(w - in.comboX.width(), h - in.comboX.height()), in.comboX);
    out.label1 = QRect(in.label1Left, h - in.label1Height,
                       std::max(0, out.comboX.left() - in.label1Left - 3), in.label1Height);

    const int widest = std::max({in.labelYmax.width(), in.labelYmid.width(), in.labelYmin.width()});
    const int plotLeft = widest + 2;
    const int plotTop = in.comboY.height();
    const int plotBottom = out.comboX.top() - in.labelXmin.height();
    // For a 400 x 300 control with y labels up to 40 wide, lists 20 high and x labels 15 high,
    // this is x 42, y 20, 357 x 245. Only sizes are clamped; positions can still be negative.
    out.picture =
        QRect(plotLeft, plotTop, std::max(0, w - plotLeft - 1), std::max(0, plotBottom - plotTop));

    const int yRight = widest + 1;  // the y labels end one pixel left of the plot
    out.labelYmax = QRect(QPoint(yRight - in.labelYmax.width(), plotTop), in.labelYmax);
    out.labelYmin = QRect(QPoint(yRight - in.labelYmin.width(), plotBottom - in.labelYmin.height()),
                          in.labelYmin);
    // Averaging the tops centres the label between its neighbours when all three are equally high.
    out.labelYmid = QRect(
        QPoint(yRight - in.labelYmid.width(), (out.labelYmin.top() + out.labelYmax.top()) / 2),
        in.labelYmid);

    out.labelXmin = QRect(QPoint(plotLeft, plotBottom), in.labelXmin);
    out.labelXmax = QRect(QPoint(w - in.labelXmax.width() - 1, plotBottom), in.labelXmax);
    out.labelXmid =
        QRect(QPoint(plotLeft + out.picture.width() / 2 - in.labelXmid.width() / 2, plotBottom),
              in.labelXmid);
    return out;
}

}  // namespace scatterplot
