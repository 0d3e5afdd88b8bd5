// Zooming, panning and the full view.
#include <QPushButton>

#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

void VeltanSliders::zoomBy(double factor) {
    Rectangle extent = Map1->extent();
    extent.ScaleRectangle(factor);
    Map1->setExtent(extent);
    Map1->Refresh();
}

void VeltanSliders::zoomAbout(double factor, double x, double y) {
    const Rectangle extent = Map1->extent();
    if (extent.isEmpty() || Map1->layerCount() == 0)
        return;
    const Point p = Map1->toMapPoint(x, y);
    Map1->setExtent({p.x + (extent.left - p.x) * factor, p.y + (extent.top - p.y) * factor,
                     p.x + (extent.right - p.x) * factor, p.y + (extent.bottom - p.y) * factor});
    Map1->Refresh();
}

void VeltanSliders::mapWheel(int delta, double x, double y) {
    // One notch (120) is one Zoom In or Zoom Out step; finer wheels add up to a notch.
    constexpr int kNotch = 120;
    m_wheelDelta += delta;
    while (m_wheelDelta >= kNotch) {
        m_wheelDelta -= kNotch;
        zoomAbout(0.75, x, y);
    }
    while (m_wheelDelta <= -kNotch) {
        m_wheelDelta += kNotch;
        zoomAbout(1.25, x, y);
    }
}

void VeltanSliders::fullViewClick() {
    Map1->setExtent(Map1->fullExtent());
    applyFullViewLayout();
    for (int i = 0; i < Map1->layerCount(); ++i)
        Map1->redrawFromLayer(i);
}

void VeltanSliders::mapRightButtonDown(int shift, double x, double y) {
    if (Map1->layerCount() == 0)
        return;
    if (shift != 0) {
        Map1->Pan();
        return;
    }
    Q_UNUSED(x);
    Q_UNUSED(y);
    Map1->TrackRectangle([this](const Rectangle& tracked) {
        Rectangle extent = tracked;
        // A click without a drag zooms in on the clicked point rather than to a zero-size
        // rectangle the map could not show.
        if (extent.width() <= 0 || extent.height() <= 0) {
            const Point centre = extent.centre();
            Rectangle current = Map1->extent();
            current.ScaleRectangle(0.5);
            const Point oldCentre = current.centre();
            current.left += centre.x - oldCentre.x;
            current.right += centre.x - oldCentre.x;
            current.top += centre.y - oldCentre.y;
            current.bottom += centre.y - oldCentre.y;
            extent = current;
        }
        Map1->setExtent(extent);
        for (int i = 0; i < Map1->layerCount(); ++i)
            Map1->redrawFromLayer(i);
    });
}

}  // namespace veltan
