/*
 * Scales a rectangle about its centre or grows it to cover another, in place.
 */
#include "Types.h"

#include <algorithm>

namespace mapcomponent {

void Rectangle::ScaleRectangle(double factor) {
    const Point c = centre();
    // Width 10 at factor 2 puts each side 10 from the centre.
    const double halfWidth = width() * factor / 2;
    const double halfHeight = height() * factor / 2;
    left = c.x - halfWidth;
    right = c.x + halfWidth;
    bottom = c.y - halfHeight;
    top = c.y + halfHeight;
}

void Rectangle::expandBy(const Rectangle& o) {
    if (o.isEmpty())
        return;
    // Edges of an empty rectangle must not stretch the union.
    if (isEmpty()) {
        *this = o;
        return;
    }
    left = std::min(left, o.left);
    right = std::max(right, o.right);
    bottom = std::min(bottom, o.bottom);
    top = std::max(top, o.top);
}

}  // namespace mapcomponent
