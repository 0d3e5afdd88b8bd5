#pragma once
// Rows appended to a GeoPackage feature table straight through SQLite, and the table's spatial
// index built from their boxes in one go. GDAL creates the file and the empty table (without
// a spatial index); written through GDAL, a million rows and their index cost over 30 s, here
// a few seconds. The result is a plain GeoPackage with the standard R-tree index extension:
// its table, its row in gpkg_extensions and the triggers that keep it right on later edits.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RTreeBulkLoad.h"
#include "Sqlite.h"

class OGRGeometry;

namespace mapcomponent {

struct GeoPackageTable {
    std::string name, fidColumn, geometryColumn;
    std::vector<std::string> columns;  // the attribute columns, in the order values are set
};

class GeoPackageAppender {
public:
    // Opens the file and starts the transaction. Throws SqliteError.
    GeoPackageAppender(const std::string& path, GeoPackageTable table);
    // Without finish(), every row appended is rolled back.
    ~GeoPackageAppender();
    GeoPackageAppender(const GeoPackageAppender&) = delete;
    GeoPackageAppender& operator=(const GeoPackageAppender&) = delete;

    // The next row's values; a row starts with every value null. A polygon goes in as a
    // multipolygon of one when `asMulti` is set. addRow() throws SqliteError when an earlier
    // row could not be written.
    void setGeometry(const OGRGeometry* geometry, bool asMulti);
    void setNull(int column);
    void setInteger(int column, int64_t value);
    void setReal(int column, double value);
    void setText(int column, std::string_view text);
    void setDate(int column, int year, int month, int day);
    void addRow();

    // Records the extent and the count, builds the spatial index and commits.
    void finish();

private:
    // A row's values wait for their batch's statement; texts and blobs in the batch's arena.
    struct Value {
        enum Kind : uint8_t { Null, Integer, Real, Text, Blob } kind = Null;
        int64_t integer = 0;
        double real = 0;
        size_t offset = 0, size = 0;
    };
    struct Batch {
        std::vector<Value> values;
        std::vector<unsigned char> arena;
        size_t rows = 0;
    };
    static constexpr size_t kBatchRows = 64;
    static constexpr size_t kQueuedBatches = 32;

    std::string insertSql(size_t rows) const;
    Value& slot(size_t param);
    void storeBytes(size_t param, Value::Kind kind, const void* data, size_t size);
    void encodeGeometry(const OGRGeometry& geometry, bool asMulti);
    void hand(std::unique_ptr<Batch> batch);
    void stopWriter(bool abandon);
    void writeBatches();
    void write(Batch& batch);

    std::unique_ptr<SqliteDatabase> m_db;
    GeoPackageTable m_table;
    size_t m_params;  // fid, geometry, then the columns
    int m_srsId = 0;
    std::vector<std::pair<std::string, std::string>> m_countTriggers;  // name, sql
    std::unique_ptr<SqliteStatement> m_insert;

    // The caller fills a batch; a thread of its own hands the full ones to SQLite, so that
    // reading and encoding the next rows overlaps inserting the last.
    std::unique_ptr<Batch> m_filling;
    std::mutex m_mutex;
    std::condition_variable m_queued, m_taken;
    std::deque<std::unique_ptr<Batch>> m_queue;
    std::vector<std::unique_ptr<Batch>> m_spare;
    bool m_stopping = false, m_abandoned = false;
    std::optional<std::string> m_writeError;
    std::thread m_writer;

    std::vector<RTreeEntry> m_boxes;
    int64_t m_rows = 0;
    double m_minX, m_minY, m_maxX, m_maxY;
};

}  // namespace mapcomponent
