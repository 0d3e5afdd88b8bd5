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
    // From 2^53 up every double is whole; scaling a value near the largest double overflows.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9007199254740992.0)
        return value;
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
    // %g switches to exponent form for large and small magnitudes; write its 15 digits out
    // as they are. Going back through a double would turn the largest ones, which round up
    // past the largest double, into "inf".
    const qsizetype e = text.indexOf(u'e');
    if (e >= 0) {
        const int exponent = text.mid(e + 1).toInt();
        QString digits = text.left(e);
        const bool negative = digits.startsWith(u'-');
        if (negative)
            digits.remove(0, 1);
        digits.remove(u'.');
        QString full;
        if (exponent >= 0) {
            if (digits.size() <= exponent + 1) {
                full = digits + QString(exponent + 1 - digits.size(), u'0');
            } else {
                full = digits.left(exponent + 1) + u'.' + digits.mid(exponent + 1);
            }
        } else {
            full = QStringLiteral("0.") + QString(-exponent - 1, u'0') + digits;
        }
        return negative ? u'-' + full : full;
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
