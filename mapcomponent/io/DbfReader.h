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
// encoding its .cpg or else its language driver byte declares (empty when it declares none:
// valid UTF-8 is then read as it is, anything else as Latin-1). A declared encoding that
// cannot be used (unknown, or one such as UTF-16 that a .dbf cannot hold) is read as Latin-1,
// and `warning` says so.
struct DbfSchema {
    std::vector<DbfField> fields;
    QByteArray encoding;
    QString warning;
};
DbfSchema dbfSchemaOf(OGRLayer& layer);

// OGR decodes the field names with the declared encoding too: for a file whose encoding cannot
// be used, the open options ("KEY=VALUE" list) to open it again with, so that its names read
// as Latin-1; nullptr when the layer can be used as it is.
const char* const* latin1ReopenOptions(OGRLayer& layer);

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
