#pragma once
// A fast reader of a shapefile's .dbf: parsing numbers dominates loading a large geography,
// and OGR's per-feature path spends most of its time on objects we throw away.
#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "AttributeTable.h"

namespace mapcomponent {

struct DbfField {
    QString name;  // as OGR reports it (already decoded)
    int type = TypeText;
};

// Reads every record (deleted ones included, so that row i is record i) into typed columns;
// `deletedRows` receives the records marked deleted.
// `fields` must match the file's field descriptors in order. Text is decoded from `encoding`
// (GDAL's name for it, empty when unknown) to valid UTF-8. Throws LoadError.
std::shared_ptr<AttributeTable> readDbf(const QString& path, const std::vector<DbfField>& fields,
                                        const QByteArray& encoding,
                                        std::vector<uint32_t>* deletedRows);

}  // namespace mapcomponent
