#pragma once
// A fast reader of a shapefile's .dbf: parsing numbers dominates loading a large geography,
// and OGR's per-feature path spends most of its time on objects we throw away.
#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "AttributeTable.h"

class OGRLayer;

namespace mapcomponent {

struct DbfField {
    QString name;  // as OGR reports it (already decoded)
    int type = TypeText;
};

// What OGR learnt of a .dbf when it opened it: the fields' names and types and the text
// encoding its .cpg or header names. A .cpg naming an encoding that cannot be used leaves the
// encoding empty (valid UTF-8 as it is, anything else as Latin-1) and says so in `warning`.
struct DbfSchema {
    std::vector<DbfField> fields;
    QByteArray encoding;
    QString warning;
};
DbfSchema dbfSchemaOf(OGRLayer& layer);

// The record numbers 0 .. records-1 without the listed ones (ascending).
std::vector<uint32_t> recordsWithout(const std::vector<uint32_t>& deleted, size_t records);

// Reads every record (deleted ones included, so that row i is record i) into typed columns;
// `deletedRows` receives the records marked deleted.
// `fields` must match the file's field descriptors in order. Text is decoded from `encoding`
// (GDAL's name for it, empty when unknown) to valid UTF-8. Throws LoadError.
//
// A value is the field's bytes up to the first NUL, without leading and trailing blanks, as
// GDAL reads it. Blank text is null. A number field is null when it is blank, starred
// (overflowed) or not wholly a number ("abc", "12x", "1,5"), where GDAL would read the
// number's prefix (0, 12, 1); a whole-number field truncates towards zero and is null beyond
// the 64-bit range.
std::shared_ptr<AttributeTable> readDbf(const QString& path, const std::vector<DbfField>& fields,
                                        const QByteArray& encoding,
                                        std::vector<uint32_t>* deletedRows);

}  // namespace mapcomponent
