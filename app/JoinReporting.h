#pragma once
// The words of the report a relate ends with.
#include <QString>

#include "JoinReport.h"

namespace veltan {

// A few lines: how many areas found a row, which keys found none, the table's rows no area
// asked for, the keys the table repeats and, when it is worth it, the offer to match keys
// written alike.
QString joinReportText(const mapcomponent::JoinReport& report, const QString& geographyField,
                       const QString& tableName, const QString& tableField);

}  // namespace veltan
