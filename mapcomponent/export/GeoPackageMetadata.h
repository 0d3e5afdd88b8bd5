#pragma once
// A note on a GeoPackage's table in the standard's metadata tables (gpkg_metadata and
// gpkg_metadata_reference, with their rows in gpkg_extensions), where GIS programs show it.
#include <string>

namespace mapcomponent {

// The URI a plain-text note of this program is filed under.
inline constexpr const char* kQueryNoteUri = "urn:veltan:query";

// Adds `text` (plain text) as the metadata of `table` in the GeoPackage at `path`, and as the
// table's description in gpkg_contents, in one transaction. Throws SqliteError.
void addGeoPackageNote(const std::string& path, const std::string& table, const std::string& text);

}  // namespace mapcomponent
