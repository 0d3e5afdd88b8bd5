#pragma once
#include <QDate>
#include <QString>
#include <cstdint>

namespace mapcomponent {

// Field type codes. 3, 5 and 8 are the codes callers test for; the others are ours and stay
// stable so that saved test expectations and callers can rely on them.
enum FieldType : int {
    TypeInteger = 3,
    TypeDouble = 5,
    TypeDate = 7,
    TypeText = 8,
    TypeBoolean = 11,
    TypeOther = 12,
    TypeShape = 13,  // the "Shape" field that carries the geometry
};

inline bool isNumericType(int type) {
    return type == TypeInteger || type == TypeDouble;
}

// Shape type codes of a layer.
enum ShapeTypeCode : int { ShapePoint = 21, ShapeLine = 22, ShapePolygon = 23 };

// Colours are 0x00BBGGRR: red in the low byte, blue in bits 16..23.
using Colour = uint32_t;
constexpr Colour rgbColour(int r, int g, int b) {
    return Colour(r & 0xff) | (Colour(g & 0xff) << 8) | (Colour(b & 0xff) << 16);
}
constexpr int redOf(Colour c) {
    return int(c & 0xff);
}
constexpr int greenOf(Colour c) {
    return int((c >> 8) & 0xff);
}
constexpr int blueOf(Colour c) {
    return int((c >> 16) & 0xff);
}

struct Point {
    double x = 0;
    double y = 0;
};

// A rectangle in map coordinates (y grows upwards: top >= bottom).
struct Rectangle {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    double width() const { return right - left; }
    double height() const { return top - bottom; }
    bool isEmpty() const { return !(right >= left && top >= bottom); }
    Point centre() const { return {(left + right) / 2, (top + bottom) / 2}; }
    // Scale about the centre: a factor below 1 zooms in, above 1 out.
    void ScaleRectangle(double factor);
    bool contains(Point p) const {
        return p.x >= left && p.x <= right && p.y >= bottom && p.y <= top;
    }
    bool intersects(const Rectangle& o) const {
        return !(o.left > right || o.right < left || o.bottom > top || o.top < bottom);
    }
    void expandBy(const Rectangle& o);
    static Rectangle empty() { return {1, 0, 0, 1}; }  // left > right: contains nothing
};

enum class SymbolKind : int { Marker = 0, Line = 1, Fill = 2 };

struct Symbol {
    Colour colour = rgbColour(128, 128, 128);
    int kind = 2;         // 0 marker, 1 line, 2 area fill
    bool outline = true;  // draw the outline of areas
    Colour outlineColour = rgbColour(0, 0, 0);
    int size = 1;   // marker size or line width in pixels
    int style = 0;  // fill style; 10 = the selection highlight's hatching
};

// Dates are kept as days since 1970-01-01 (a fraction for the time of day), so that they
// filter and sort as numbers. These two are the only conversions between the two forms.
// Days for a calendar date; NaN when the date is not valid.
double daysSinceEpoch(int year, int month, int day);
// The calendar date of a day count (its fraction dropped).
QDate dateFromDays(double days);

}  // namespace mapcomponent
