/*
 * Stores a text in an existing GeoPackage as a row of gpkg_metadata, ties that row to a table
 * through gpkg_metadata_reference and puts the same text in the table's gpkg_contents row. The
 * metadata tables are created first where they are absent, because the inserts cannot be prepared
 * without them. A second call for the same table adds another note and reference, but replaces the
 * description.
 */
#include "GeoPackageMetadata.h"

#include "Sqlite.h"

namespace mapcomponent {

void addGeoPackageNote(const std::string& path, const std::string& table, const std::string& text) {
    SqliteDatabase db(path);
    sqlite3* handle = db.handle();
    // Stays outside the try block: if BEGIN fails, there is no transaction to roll back.
    sqliteExec(handle, "BEGIN");
    try {
        // The tables as the standard's metadata extension defines them.
        sqliteExec(handle,
                   "CREATE TABLE IF NOT EXISTS gpkg_metadata ("
                   "id INTEGER CONSTRAINT m_pk PRIMARY KEY ASC NOT NULL, "
                   "md_scope TEXT NOT NULL DEFAULT 'dataset', "
                   "md_standard_uri TEXT NOT NULL, "
                   "mime_type TEXT NOT NULL DEFAULT 'text/xml', "
                   "metadata TEXT NOT NULL DEFAULT '');"
                   "CREATE TABLE IF NOT EXISTS gpkg_metadata_reference ("
                   "reference_scope TEXT NOT NULL, table_name TEXT, column_name TEXT, "
                   "row_id_value INTEGER, "
                   "timestamp DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')), "
                   "md_file_id INTEGER NOT NULL, md_parent_id INTEGER, "
                   "CONSTRAINT crmr_mfi_fk FOREIGN KEY (md_file_id) REFERENCES gpkg_metadata(id), "
                   "CONSTRAINT crmr_mpi_fk FOREIGN KEY (md_parent_id) REFERENCES "
                   "gpkg_metadata(id));"
                   "CREATE TABLE IF NOT EXISTS gpkg_extensions ("
                   "table_name TEXT, column_name TEXT, extension_name TEXT NOT NULL, "
                   "definition TEXT NOT NULL, scope TEXT NOT NULL, "
                   "CONSTRAINT ge_tce UNIQUE (table_name, column_name, extension_name));");
        for (const char* registered : {"gpkg_metadata", "gpkg_metadata_reference"}) {
            sqliteExec(handle,
                       "INSERT OR IGNORE INTO gpkg_extensions (table_name, column_name, "
                       "extension_name, definition, scope) VALUES (" +
                           quoteSqlString(registered) +
                           ", NULL, 'gpkg_metadata', "
                           "'http://www.geopackage.org/spec120/#extension_metadata', "
                           "'read-write')");
        }
        SqliteStatement note(handle,
                             "INSERT INTO gpkg_metadata (md_scope, md_standard_uri, mime_type, "
                             "metadata) VALUES ('dataset', ?, 'text/plain', ?)");
        note.bindText(1, kQueryNoteUri);
        note.bindText(2, text);
        note.run();
        // last_insert_rowid() is the id of the note just inserted, since an INTEGER PRIMARY KEY is
        // the rowid. Another insert on this connection between the two run() calls would make the
        // reference point at the wrong row.
        SqliteStatement reference(
            handle,
            "INSERT INTO gpkg_metadata_reference (reference_scope, table_name, md_file_id) "
            "VALUES ('table', ?, last_insert_rowid())");
        reference.bindText(1, table);
        reference.run();
        // A table name without a row in gpkg_contents updates nothing and raises no error, so the
        // note is still committed.
        SqliteStatement description(
            handle, "UPDATE gpkg_contents SET description = ? WHERE table_name = ?");
        description.bindText(1, text);
        description.bindText(2, table);
        description.run();
        sqliteExec(handle, "COMMIT");
    } catch (...) {
        // SQLite may already have rolled back by itself, for example on a full disk, and ROLLBACK
        // then fails. That second error is swallowed so that the rethrow below passes on the first
        // one.
        try {
            sqliteExec(handle, "ROLLBACK");
        } catch (const SqliteError&) {
        }
        throw;
    }
}

}  // namespace mapcomponent
