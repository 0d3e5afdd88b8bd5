/*
 * Fills the rows of an existing GeoPackage feature table through SQLite directly, inside one
 * transaction, with a second thread doing the inserts. The caller sets a row's geometry and
 * columns into the batch being filled and ends it with addRow(); full batches go through a bounded
 * queue to the writer thread, which binds and runs them and returns them empty for reuse. A mutex
 * guards the queue, the spare batches and the writer's error, while the bounds and index boxes
 * stay with the caller. finish() must come last: it waits for the writer, then writes extent,
 * count and spatial index and commits. Without it the destructor drops what is queued and the
 * transaction is lost.
 */
#include "GeoPackageAppend.h"

#include <ogr_geometry.h>
#include <sqlite3.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "WholeFile.h"

namespace mapcomponent {

namespace {

// The GeoPackage geometry header: "GP", version 0, flags, the srs id, then the envelope.
constexpr unsigned char kLittleEndianFlag = 0x01;
// Bits 1 to 3 of the flags hold an envelope code, and code 1 means four doubles, x then y. On a
// little-endian machine the byte is 0x03 for a geometry with an envelope and 0x11 for an empty
// one, which has none.
constexpr unsigned char kXYEnvelopeFlag = 0x01 << 1;
constexpr unsigned char kEmptyFlag = 0x01 << 4;

constexpr const char* kRTreeExtension = "gpkg_rtree_index";
constexpr const char* kRTreeDefinition = "http://www.geopackage.org/spec120/#extension_rtree";

// The R-tree extension's triggers, as the GeoPackage standard gives them: T is the feature
// table, C its geometry column, I its id column, R the index table. They keep the index
// right whatever tool edits the table later.
constexpr const char* kRTreeTriggers[] = {
    // A new row with a geometry.
    ("CREATE TRIGGER {R_insert} AFTER INSERT ON {T} "
     "WHEN (new.{C} NOT NULL AND NOT ST_IsEmpty(NEW.{C})) "
     "BEGIN INSERT OR REPLACE INTO {R} VALUES (NEW.{I}, "
     "ST_MinX(NEW.{C}), ST_MaxX(NEW.{C}), ST_MinY(NEW.{C}), ST_MaxY(NEW.{C})); END"),
    // A geometry made null or empty, same id.
    ("CREATE TRIGGER {R_update2} AFTER UPDATE OF {C} ON {T} "
     "WHEN OLD.{I} = NEW.{I} AND (NEW.{C} ISNULL OR ST_IsEmpty(NEW.{C})) "
     "BEGIN DELETE FROM {R} WHERE id = OLD.{I}; END"),
    // A new id, the geometry null or empty.
    ("CREATE TRIGGER {R_update4} AFTER UPDATE ON {T} "
     "WHEN OLD.{I} != NEW.{I} AND (NEW.{C} ISNULL OR ST_IsEmpty(NEW.{C})) "
     "BEGIN DELETE FROM {R} WHERE id IN (OLD.{I}, NEW.{I}); END"),
    // A new id with a geometry.
    ("CREATE TRIGGER {R_update5} AFTER UPDATE ON {T} "
     "WHEN OLD.{I} != NEW.{I} AND (NEW.{C} NOTNULL AND NOT ST_IsEmpty(NEW.{C})) "
     "BEGIN DELETE FROM {R} WHERE id = OLD.{I}; INSERT OR REPLACE INTO {R} VALUES (NEW.{I}, "
     "ST_MinX(NEW.{C}), ST_MaxX(NEW.{C}), ST_MinY(NEW.{C}), ST_MaxY(NEW.{C})); END"),
    // A geometry changed, same id.
    ("CREATE TRIGGER {R_update6} AFTER UPDATE OF {C} ON {T} "
     "WHEN OLD.{I} = NEW.{I} AND (NEW.{C} NOTNULL AND NOT ST_IsEmpty(NEW.{C})) "
     "AND (OLD.{C} NOTNULL AND NOT ST_IsEmpty(OLD.{C})) "
     "BEGIN UPDATE {R} SET minx = ST_MinX(NEW.{C}), maxx = ST_MaxX(NEW.{C}), "
     "miny = ST_MinY(NEW.{C}), maxy = ST_MaxY(NEW.{C}) WHERE id = NEW.{I}; END"),
    // A geometry given to a row that had none, same id.
    ("CREATE TRIGGER {R_update7} AFTER UPDATE OF {C} ON {T} "
     "WHEN OLD.{I} = NEW.{I} AND (NEW.{C} NOTNULL AND NOT ST_IsEmpty(NEW.{C})) "
     "AND (OLD.{C} ISNULL OR ST_IsEmpty(OLD.{C})) "
     "BEGIN INSERT INTO {R} VALUES (NEW.{I}, "
     "ST_MinX(NEW.{C}), ST_MaxX(NEW.{C}), ST_MinY(NEW.{C}), ST_MaxY(NEW.{C})); END"),
    // A row deleted.
    ("CREATE TRIGGER {R_delete} AFTER DELETE ON {T} WHEN old.{C} NOT NULL "
     "BEGIN DELETE FROM {R} WHERE id = OLD.{I}; END"),
};

// Fills {T}, {C}, {I}, {R} and {R_suffix} (a trigger's name) with quoted identifiers.
std::string triggerSql(std::string_view pattern, const GeoPackageTable& table,
                       const std::string& index) {
    std::string sql;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '{') {
            sql += pattern[i++];
            continue;
        }
        const size_t close = pattern.find('}', i);
        // For {R_insert} the key is "R_insert"; dropping its first letter and joining the rest to
        // the index name gives, for rtree_roads_geom, the trigger name rtree_roads_geom_insert.
        // Every brace in a pattern has to be closed, as the search for '}' has no other way out.
        const std::string_view key = pattern.substr(i + 1, close - i - 1);
        if (key == "T")
            sql += quoteSqlIdentifier(table.name);
        else if (key == "C")
            sql += quoteSqlIdentifier(table.geometryColumn);
        else if (key == "I")
            sql += quoteSqlIdentifier(table.fidColumn);
        else if (key == "R")
            sql += quoteSqlIdentifier(index);
        else
            sql += quoteSqlIdentifier(index + std::string(key.substr(1)));
        i = close + 1;
    }
    return sql;
}

// Copies the value in the machine's own byte order, so it suits only the header, whose flags say
// which order that is.
template <typename T>
void append(std::vector<unsigned char>& out, T value) {
    const auto bytes = std::bit_cast<std::array<unsigned char, sizeof(T)>>(value);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Puts the low byte first on any machine, to agree with the byte order mark of 1 written before
// it: 6 becomes 06 00 00 00.
void appendLittleEndian(std::vector<unsigned char>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i, value >>= 8)
        out.push_back(static_cast<unsigned char>(value));
}

bool tableExists(sqlite3* db, const char* name) {
    SqliteStatement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    query.bindText(1, name);
    return query.step();
}

}  // namespace

// Each row takes two parameters beyond its columns, the id at 0 and the geometry at 1, so a table
// of three columns has five. The bounds start inside out, at plus and minus infinity, so that the
// first box replaces all four. On return the transaction is open and the writer is running.
GeoPackageAppender::GeoPackageAppender(const std::string& path, GeoPackageTable table)
    : m_db(std::make_unique<SqliteDatabase>(path)),
      m_table(std::move(table)),
      m_params(m_table.columns.size() + 2),
      m_minX(std::numeric_limits<double>::infinity()),
      m_minY(std::numeric_limits<double>::infinity()),
      m_maxX(-std::numeric_limits<double>::infinity()),
      m_maxY(-std::numeric_limits<double>::infinity()) {
    sqlite3* db = m_db->handle();
    // Nothing here is worth a disk flush before the end: a failed export removes the file.
    sqliteExec(db, "PRAGMA synchronous = OFF; PRAGMA cache_size = -65536; BEGIN");
    {
        SqliteStatement srs(db,
                            "SELECT srs_id FROM gpkg_geometry_columns "
                            "WHERE lower(table_name) = lower(?) AND lower(column_name) = lower(?)");
        srs.bindText(1, m_table.name);
        srs.bindText(2, m_table.geometryColumn);
        if (!srs.step())
            throw SqliteError("The table " + m_table.name + " has no geometry column " +
                              m_table.geometryColumn + ".");
        m_srsId = int(srs.columnInt(0));
    }
    // GDAL counts the rows of its tables with triggers of its own, a statement per row; they
    // rest while the rows go in, and finish() sets the count once.
    {
        // Names and SQL are both gathered before any trigger is dropped, so that sqlite_master is
        // not changed while it is being read. finish() needs the SQL to make the triggers again.
        SqliteStatement triggers(db,
                                 "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' "
                                 "AND lower(tbl_name) = lower(?) "
                                 "AND sql LIKE '%gpkg_ogr_contents%'");
        triggers.bindText(1, m_table.name);
        while (triggers.step())
            m_countTriggers.emplace_back(triggers.columnText(0), triggers.columnText(1));
    }
    for (const auto& trigger : m_countTriggers)
        sqliteExec(db, "DROP TRIGGER " + quoteSqlIdentifier(trigger.first));
    // Prepared once for full batches. kBatchRows times m_params has to stay within SQLite's limit
    // on the parameters of one statement.
    m_insert = std::make_unique<SqliteStatement>(db, insertSql(kBatchRows));
    m_filling = std::make_unique<Batch>();
    m_filling->values.resize(kBatchRows * m_params);
    // Started last, because the writer uses m_insert and the batch sizes; from here the database
    // is left to it until stopWriter() has joined it.
    m_writer = std::thread([this] { writeBatches(); });
}

// After finish() there is no thread left to join and this does nothing more. Otherwise the join is
// essential, as destroying a running std::thread ends the program.
GeoPackageAppender::~GeoPackageAppender() {
    stopWriter(true);
    // Closing the database then rolls back what is open.
}

// The names stand in the order of the slots: id, geometry, then the columns. Two columns and two
// rows give VALUES (?, ?, ?, ?), (?, ?, ?, ?).
std::string GeoPackageAppender::insertSql(size_t rows) const {
    std::string names =
        quoteSqlIdentifier(m_table.fidColumn) + ", " + quoteSqlIdentifier(m_table.geometryColumn);
    for (const std::string& column : m_table.columns)
        names += ", " + quoteSqlIdentifier(column);
    std::string row = "(?";
    for (size_t i = 1; i < m_params; ++i)
        row += ", ?";
    row += ")";
    std::string sql =
        "INSERT INTO " + quoteSqlIdentifier(m_table.name) + " (" + names + ") VALUES ";
    for (size_t r = 0; r < rows; ++r)
        sql += (r == 0 ? "" : ", ") + row;
    return sql;
}

// The values lie row after row in one array. With five parameters, the geometry (1) of the third
// row (2) is at 2 * 5 + 1 = 11.
GeoPackageAppender::Value& GeoPackageAppender::slot(size_t param) {
    return m_filling->values[m_filling->rows * m_params + param];
}

// Keeps an offset and not a pointer, since the arena may move whenever it grows.
void GeoPackageAppender::storeBytes(size_t param, Value::Kind kind, const void* data, size_t size) {
    std::vector<unsigned char>& arena = m_filling->arena;
    const size_t offset = arena.size();
    const auto* bytes = static_cast<const unsigned char*>(data);
    arena.insert(arena.end(), bytes, bytes + size);
    slot(param) = {kind, 0, 0, offset, size};
}

void GeoPackageAppender::encodeGeometry(const OGRGeometry& geometry, bool asMulti) {
    std::vector<unsigned char>& arena = m_filling->arena;
    const size_t start = arena.size();
    const bool empty = geometry.IsEmpty();
    arena.push_back('G');
    arena.push_back('P');
    arena.push_back(0);
    const unsigned char order = std::endian::native == std::endian::little ? kLittleEndianFlag : 0;
    arena.push_back(order | (empty ? kEmptyFlag : kXYEnvelopeFlag));
    append(arena, int32_t(m_srsId));
    if (!empty) {
        OGREnvelope box;
        geometry.getEnvelope(&box);
        // The header wants min x, max x, min y, max y, not the two corners one after the other.
        append(arena, box.MinX);
        append(arena, box.MaxX);
        append(arena, box.MinY);
        append(arena, box.MaxY);
        // The id that addRow() will give this row. The geometry must therefore be set before
        // addRow() and only once per row, since each call adds an index entry. Null and empty
        // geometries add none, as in the insert trigger.
        const int64_t id = m_rows + 1;
        m_boxes.push_back(rtreeEntry(id, box.MinX, box.MaxX, box.MinY, box.MaxY));
        m_minX = std::min(m_minX, box.MinX);
        m_minY = std::min(m_minY, box.MinY);
        m_maxX = std::max(m_maxX, box.MaxX);
        m_maxY = std::max(m_maxY, box.MaxY);
    }
    // Only single polygons are wrapped, with Z or M too, since wkbFlatten ignores those; other
    // types are written as they are. ISO codes add 1000 for Z and 2000 for M to the multipolygon's
    // 6, so a polygon with both gets 3006 here, followed by its own complete encoding.
    if (asMulti && wkbFlatten(geometry.getGeometryType()) == wkbPolygon) {
        // ISO well-known binary, little endian: a multipolygon of one, then the polygon.
        const uint32_t type = 6 + (geometry.Is3D() ? 1000 : 0) + (geometry.IsMeasured() ? 2000 : 0);
        arena.push_back(1);
        appendLittleEndian(arena, type);
        appendLittleEndian(arena, 1);
    }
    // The room is made first and the pointer taken afterwards, because resizing may move the
    // arena; the geometry is then written in place without a buffer between.
    const size_t at = arena.size();
    arena.resize(at + size_t(geometry.WkbSize()));
    geometry.exportToWkb(wkbNDR, arena.data() + at, wkbVariantIso);
    slot(1) = {Value::Blob, 0, 0, start, arena.size() - start};
}

void GeoPackageAppender::setGeometry(const OGRGeometry* geometry, bool asMulti) {
    if (geometry == nullptr)
        slot(1) = {};
    else
        encodeGeometry(*geometry, asMulti);
}

// Columns count from 0 in the order of m_table.columns. One that is not set for a row is null as
// well, because slots start out empty and the writer empties them again.
void GeoPackageAppender::setNull(int column) {
    slot(size_t(column) + 2) = {};
}

void GeoPackageAppender::setInteger(int column, int64_t value) {
    slot(size_t(column) + 2) = {Value::Integer, value, 0, 0, 0};
}

void GeoPackageAppender::setReal(int column, double value) {
    slot(size_t(column) + 2) = {Value::Real, 0, value, 0, 0};
}

// The bytes are copied, so the caller's text need not outlive the call.
void GeoPackageAppender::setText(int column, std::string_view text) {
    storeBytes(size_t(column) + 2, Value::Text, text.data(), text.size());
}

// Dates are stored as ISO text: 2024, 3, 7 becomes 2024-03-07.
void GeoPackageAppender::setDate(int column, int year, int month, int day) {
    char text[32];
    const int size = std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    storeBytes(size_t(column) + 2, Value::Text, text, size_t(size));
}

void GeoPackageAppender::addRow() {
    slot(0) = {Value::Integer, ++m_rows, 0, 0, 0};
    if (++m_filling->rows < kBatchRows)
        return;
    // A new batch is made only when none has come back from the writer. As hand() waits on a full
    // queue, the number of batches stays bounded.
    std::unique_ptr<Batch> next;
    {
        std::lock_guard lock(m_mutex);
        if (!m_spare.empty()) {
            next = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    if (!next) {
        next = std::make_unique<Batch>();
        next->values.resize(kBatchRows * m_params);
    }
    // The next batch is in place before hand() can throw, so m_filling still points to a batch
    // after an error.
    hand(std::exchange(m_filling, std::move(next)));
}

void GeoPackageAppender::hand(std::unique_ptr<Batch> batch) {
    std::unique_lock lock(m_mutex);
    // Holds the caller back when the writer is slower. A write that failed earlier comes to light
    // here, on the caller's thread, and so at a later row than the one that caused it.
    m_taken.wait(lock, [&] { return m_queue.size() < kQueuedBatches || m_writeError; });
    if (m_writeError)
        throw SqliteError(*m_writeError);
    m_queue.push_back(std::move(batch));
    m_queued.notify_one();
}

void GeoPackageAppender::stopWriter(bool abandon) {
    if (!m_writer.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that the writer cannot miss it between testing its condition and
        // going to sleep.
        m_stopping = true;
        m_abandoned = abandon;
    }
    m_queued.notify_one();
    m_writer.join();
}

// The writer thread: the only user of the database while rows go in.
void GeoPackageAppender::writeBatches() {
    for (;;) {
        std::unique_ptr<Batch> batch;
        bool skip = false;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
            // Reached with an empty queue only when stopping, so batches handed over before the
            // stop are all taken first.
            if (m_queue.empty())
                return;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
            // After an error or when abandoned, batches are still taken and recycled but not
            // written, so that the caller is not left waiting on a full queue.
            skip = m_abandoned || m_writeError.has_value();
        }
        std::optional<std::string> error;
        if (!skip) {
            // An exception leaving the thread's function would end the program, so its message is
            // kept for hand() or finish() to throw. Later batches are skipped, so the first error
            // is the one kept.
            try {
                write(*batch);
            } catch (const SqliteError& e) {
                error = e.what();
            }
        }
        // Emptied outside the lock, as nobody else holds this batch. The arena keeps its memory
        // for the next use, and the values go back to null so that no old value shows up in a
        // column left unset.
        batch->rows = 0;
        batch->arena.clear();
        std::fill(batch->values.begin(), batch->values.end(), Value{});
        {
            std::lock_guard lock(m_mutex);
            if (error)
                m_writeError = error;
            m_spare.push_back(std::move(batch));
        }
        m_taken.notify_one();
    }
}

// One statement for many rows: SQLite's work per statement is most of the cost of a row.
void GeoPackageAppender::write(Batch& batch) {
    // Only the last batch, from finish(), can be short. It needs a statement of its own length,
    // because unbound parameters of the full one would insert rows of nulls.
    std::optional<SqliteStatement> rest;
    if (batch.rows != kBatchRows)
        rest.emplace(m_db->handle(), insertSql(batch.rows));
    SqliteStatement& insert = rest ? *rest : *m_insert;
    // The arena no longer grows, so offsets can now be turned into pointers.
    const unsigned char* arena = batch.arena.data();
    for (size_t i = 0; i < batch.rows * m_params; ++i) {
        const Value& value = batch.values[i];
        const int param = int(i) + 1;
        switch (value.kind) {
            case Value::Null:
                insert.bindNull(param);
                break;
            case Value::Integer:
                insert.bindInt(param, value.integer);
                break;
            case Value::Real:
                insert.bindDouble(param, value.real);
                break;
            case Value::Text:
                insert.bindText(
                    param, std::string_view(reinterpret_cast<const char*>(arena) + value.offset,
                                            value.size));
                break;
            case Value::Blob:
                insert.bindBlob(param, arena + value.offset, value.size);
                break;
        }
    }
    insert.run();
}

void GeoPackageAppender::finish() {
    // Takes the last, partly filled batch away, so no row can be added afterwards. Values set
    // without a closing addRow() are not written.
    if (m_filling->rows > 0)
        hand(std::move(m_filling));
    stopWriter(false);
    // Errors in the last batches show only now. The thread has been joined, so no lock is needed,
    // and the database is free for use here.
    if (m_writeError)
        throw SqliteError(*m_writeError);
    sqlite3* db = m_db->handle();
    m_insert.reset();
    for (const auto& trigger : m_countTriggers)
        sqliteExec(db, trigger.second);
    // Without a box the bounds are still infinite and must not be written; the table's entry then
    // stays as it was.
    if (!m_boxes.empty()) {
        SqliteStatement extent(db,
                               "UPDATE gpkg_contents SET min_x = ?, min_y = ?, max_x = ?, "
                               "max_y = ?, last_change = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                               "WHERE lower(table_name) = lower(?)");
        extent.bindDouble(1, m_minX);
        extent.bindDouble(2, m_minY);
        extent.bindDouble(3, m_maxX);
        extent.bindDouble(4, m_maxY);
        extent.bindText(5, m_table.name);
        extent.run();
    }
    // GDAL keeps a count of its own beside the standard's tables.
    if (tableExists(db, "gpkg_ogr_contents")) {
        SqliteStatement count(db,
                              "UPDATE gpkg_ogr_contents SET feature_count = ? "
                              "WHERE lower(table_name) = lower(?)");
        count.bindInt(1, m_rows);
        count.bindText(2, m_table.name);
        count.run();
    }

    // The R-tree extension prescribes this name: table roads with column geom gives
    // rtree_roads_geom. The index is made even when it has no entries.
    const std::string index = "rtree_" + m_table.name + "_" + m_table.geometryColumn;
    sqliteExec(db, "CREATE VIRTUAL TABLE " + quoteSqlIdentifier(index) +
                       " USING rtree(id, minx, maxx, miny, maxy)");
    // Gives the boxes away, so whatever depends on m_boxes, like the extent above, has to come
    // earlier.
    bulkLoadRTree(db, index, std::move(m_boxes));
    // GDAL makes the extensions table only when some extension needs it.
    sqliteExec(db,
               "CREATE TABLE IF NOT EXISTS gpkg_extensions (table_name TEXT, column_name TEXT, "
               "extension_name TEXT NOT NULL, definition TEXT NOT NULL, scope TEXT NOT NULL, "
               "CONSTRAINT ge_tce UNIQUE (table_name, column_name, extension_name))");
    {
        // The scope tells other programs that they can read the table without knowing the
        // extension but must know it to write.
        SqliteStatement extension(db,
                                  "INSERT INTO gpkg_extensions (table_name, column_name, "
                                  "extension_name, definition, scope) "
                                  "VALUES (?, ?, ?, ?, 'write-only')");
        extension.bindText(1, m_table.name);
        extension.bindText(2, m_table.geometryColumn);
        extension.bindText(3, kRTreeExtension);
        extension.bindText(4, kRTreeDefinition);
        extension.run();
    }
    // Made after the rows are in, so that none of the inserts sets them off. They call ST_
    // functions that SQLite itself does not have and looks up only when a trigger runs.
    for (const char* pattern : kRTreeTriggers)
        sqliteExec(db, triggerSql(pattern, m_table, index));
    sqliteExec(db, "COMMIT");
    // One flush to disk at the end rather than one per cache spill: an export reported done
    // is on the disk.
    sqlite3_file* file = nullptr;
    // With synchronous off, COMMIT does not flush, so the flush is asked of SQLite's own open
    // file.
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        throw SqliteError("The file could not be flushed to the disk.");
    // Cleared so that a value found after a failed flush comes from the flush and not from some
    // earlier call.
    errno = 0;
    if (file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) != SQLITE_OK)
        throw SqliteError(errno != 0 ? systemErrorText(errno).toStdString()
                                     : "The file could not be flushed to the disk.");
}

}  // namespace mapcomponent
