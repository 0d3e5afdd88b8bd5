// The map's picture at another resolution, for files larger than the screen.
#include "Map.h"

namespace mapcomponent {

QImage Map::pictureAt(double ratio) {
    if (!(ratio > 0) || layerCount() == 0)
        return m_picture;
    const double shown = m_pixelRatio;
    // The picture follows the ratio, and so does whatever the afterLayerDraw handlers draw
    // over it: the copy taken is the whole picture as the window shows it, only finer.
    m_pixelRatio = ratio;
    QImage picture;
    try {
        redraw(layerCount() - 1);
        picture = m_picture;
    } catch (...) {
        m_pixelRatio = shown;
        redraw(layerCount() - 1);
        throw;
    }
    picture.detach();
    m_pixelRatio = shown;
    redraw(layerCount() - 1);
    return picture;
}

}  // namespace mapcomponent
