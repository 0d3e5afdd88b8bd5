/*
 * Resizes and merges map rectangles, and converts between calendar dates and day counts from one
 * shared epoch.
 */
#include "Types.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mapcomponent {

void Rectangle::ScaleRectangle(double factor) {
    // Taken before any side is changed, since centre() is worked out from the sides.
    const Point c = centre();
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
    // The placeholder sides of an empty rectangle must not enter the minimum and maximum.
    if (isEmpty()) {
        *this = o;
        return;
    }
    left = std::min(left, o.left);
    right = std::max(right, o.right);
    bottom = std::min(bottom, o.bottom);
    top = std::max(top, o.top);
}

namespace {
const QDate kEpoch(1970, 1, 1);
}

double daysSinceEpoch(int year, int month, int day) {
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    return double(kEpoch.daysTo(date));
}

QDate dateFromDays(double days) {
    // Rounds down, not towards zero: -0.25 is the evening of 1969-12-31, and truncating would give
    // 1970-01-01.
    return kEpoch.addDays(qint64(std::floor(days)));
}

}  // namespace mapcomponent
