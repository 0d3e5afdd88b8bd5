#pragma once
// Helpers shared by the loaders: quiet GDAL errors, field type mapping, text repair and
// finding a file's companions whatever the case of their extension.
#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "AttributeTable.h"
#include "HugePages.h"

class GDALDataset;
class OGRLayer;
class OGRFieldDefn;
class OGRFeature;

namespace mapcomponent {

// Keeps GDAL's messages off the console while alive (per thread) and clears the last error,
// so that a failure can be reported in our own words with GDAL's reason attached.
class QuietGdalErrors {
public:
    QuietGdalErrors();
    ~QuietGdalErrors();
    QuietGdalErrors(const QuietGdalErrors&) = delete;
    QuietGdalErrors& operator=(const QuietGdalErrors&) = delete;
    static QString lastMessage();  // empty when GDAL reported no failure
    // The message followed by GDAL's last failure in brackets, when there is one.
    static QString withReason(const QString& message);
};

struct GdalDatasetCloser {
    void operator()(GDALDataset* dataset) const;
};
using GdalDatasetPtr = std::unique_ptr<GDALDataset, GdalDatasetCloser>;

// Opens a vector dataset read-only with only the named drivers (nullptr terminated list, or
// nullptr for any) and the driver's open options ("KEY=VALUE", nullptr terminated, or nullptr);
// nullptr when it cannot be opened.
GdalDatasetPtr openVector(const QString& path, const char* const* drivers,
                          const char* const* options = nullptr);

void registerGdalDrivers();

int fieldTypeOf(const OGRFieldDefn& field);

// Appends text that is valid UTF-8 as it is and anything else read as Latin-1, the usual
// encoding of old dBASE files that carry no code page.
void appendValidUtf8(std::string& out, std::string_view bytes);
bool isValidUtf8(std::string_view bytes);
// Appends bytes read as Latin-1, whatever they would pass for.
void appendLatin1(std::string& out, std::string_view bytes);

// "<folder>/<base>.<ext>" if it exists with the extension in either case or, failing that,
// the first file of the folder whose name matches without case; empty when there is none.
QString companionFile(const QString& folder, const QString& base, const QString& ext);

// Reads every feature's attributes of a layer through OGR (tables of databases, dBASE
// files; the fast shapefile path has its own reader).
std::shared_ptr<AttributeTable> readLayerAttributes(OGRLayer& layer, const QString& name);
// A table with the layer's fields and no rows yet, and the appending of one feature's values
// as its next row: the one way values are read through OGR, whichever reader reads them.
std::shared_ptr<AttributeTable> emptyTableOf(OGRLayer& layer, const QString& name);
void appendFeatureValues(AttributeTable& table, const OGRFeature& feature);

}  // namespace mapcomponent
