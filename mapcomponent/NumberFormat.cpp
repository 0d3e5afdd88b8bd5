#include "NumberFormat.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace numfmt {

// A scaled value may carry representation error (0.125 * 100 is exact, 0.285 * 100 is not);
// halves are decided on the value's 15-digit decimal text, as a user reads it. From 1e15 up
// that text has no digit after the point left, so the value is taken as it is.
static double asWritten(double scaled) {
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 1e15)
        return scaled;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", scaled);
    return std::strtod(buf, nullptr);
}

double roundHalfEven(double value, int decimals) {
    if (!std::isfinite(value))
        return value;
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    const double clean = asWritten(scaled);
    const double floorV = std::floor(clean);
    const double diff = clean - floorV;
    double result;
    if (diff > 0.5)
        result = floorV + 1.0;
    else if (diff < 0.5)
        result = floorV;
    else
        result = std::fmod(floorV, 2.0) == 0.0 ? floorV : floorV + 1.0;
    return result / scale;
}

template <typename T>
static T saturate(double value) {
    const double r = roundHalfEven(value, 0);
    if (std::isnan(r))
        return 0;
    if (r <= double(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (r >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

int16_t toInt16(double value) {
    return saturate<int16_t>(value);
}
int32_t toInt32(double value) {
    return saturate<int32_t>(value);
}

QString plainC(double value) {
    if (std::isnan(value))
        return QStringLiteral("0");
    if (value == 0.0)
        return QStringLiteral("0");  // no "-0"
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    QString text = QString::fromLatin1(buf);
    // %g switches to exponent form for large and small magnitudes; write them out.
    if (text.contains(u'e')) {
        QString full = QString::number(value, 'f', 15 + 10);
        // trim to 15 significant digits by going through %.15g's mantissa
        const double clean = std::strtod(buf, nullptr);
        full = QString::number(clean, 'f',
                               std::max(0, 15 - 1 - int(std::floor(std::log10(std::fabs(clean))))));
        if (full.contains(u'.')) {
            while (full.endsWith(u'0'))
                full.chop(1);
            if (full.endsWith(u'.'))
                full.chop(1);
        }
        return full;
    }
    return text;
}

QString plain(double value, const QLocale& locale) {
    QString text = plainC(value);
    const QString dec = locale.decimalPoint();
    if (dec != QStringLiteral("."))
        text.replace(u'.', dec);
    if (text.startsWith(u'-') && locale.negativeSign() != QStringLiteral("-"))
        text.replace(0, 1, locale.negativeSign());
    return text;
}

static double roundHalfAway2(double value) {
    return std::round(asWritten(value * 100.0)) / 100.0;  // halves away from zero
}

QString standard(double value, const QLocale& locale) {
    QLocale l = locale;
    l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
    return l.toString(roundHalfAway2(value), 'f', 2);
}

QString fixed(double value, const QLocale& locale) {
    QLocale l = locale;
    l.setNumberOptions(l.numberOptions() | QLocale::OmitGroupSeparator);
    return l.toString(roundHalfAway2(value), 'f', 2);
}

}  // namespace numfmt
