#pragma once
// Every number that becomes text (labels, filter expressions, plot axes) and every rounding
// goes through here, so the whole program agrees on one set of rules.
#include <QLocale>
#include <QString>
#include <cstdint>

namespace numfmt {

// Nearest value, a half to the even neighbour.
double roundHalfEven(double value, int decimals = 0);
int16_t toInt16(double value);  // half to even, saturating
int32_t toInt32(double value);  // half to even, saturating

// Plain decimal text: shortest form, at most 15 significant digits, no grouping, a whole
// number without a decimal point, the given locale's decimal separator.
QString plain(double value, const QLocale& locale = QLocale());
// Plain decimal text for expressions: always a point as decimal separator.
QString plainC(double value);

// Named formats of the scatter plot: "standard" groups thousands, "fixed" does not; both
// show exactly two decimals with halves rounded away from zero.
QString standard(double value, const QLocale& locale = QLocale());
QString fixed(double value, const QLocale& locale = QLocale());

}  // namespace numfmt
