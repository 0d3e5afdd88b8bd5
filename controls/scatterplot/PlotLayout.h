#pragma once
// Where the plot's child widgets go when the control is resized or its labels change.
#include <QRect>
#include <QSize>

namespace scatterplot {

struct LayoutInput {
    QSize control;  // inner size of the control
    QSize comboX;
    QSize comboY;
    int label1Left = 0;
    int label1Height = 0;
    QSize labelYmax;
    QSize labelYmid;
    QSize labelYmin;
    QSize labelXmin;
    QSize labelXmid;
    QSize labelXmax;
};

struct Layout {
    QRect comboX;
    QRect label1;
    QRect picture;  // the plot surface
    QRect labelYmax;
    QRect labelYmid;
    QRect labelYmin;
    QRect labelXmin;
    QRect labelXmid;
    QRect labelXmax;
};

// The x list sits in the bottom-right corner, the status line left of it, the y labels
// right-aligned one pixel left of the plot, the x labels under it; the y list never moves.
// Sizes that would come out negative on a tiny control are zero.
Layout layOut(const LayoutInput& in);

}  // namespace scatterplot
