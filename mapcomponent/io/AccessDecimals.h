#pragma once
// Access money (Currency) and Decimal columns, read through unixODBC as text.
#include <QString>

#include "AttributeTable.h"

namespace mapcomponent {

// GDAL's ODBC driver fetches DECIMAL and NUMERIC columns in a binary form that the MDB Tools
// driver does not give, so every Currency value would come back null. This reads those
// columns of `tableName` in the Access database at `path` again, as the driver's own text
// ("18.0000"), and puts the numbers into the matching number columns of `table`; a null stays
// null and every other column is left as it is. Throws LoadError when the database cannot be
// read this way or its rows do not line up with `table`'s.
void rereadDecimalColumns(const QString& path, const QString& tableName, AttributeTable& table);

// Whether unixODBC knows a driver for Access files.
bool accessOdbcDriverInstalled();

}  // namespace mapcomponent
