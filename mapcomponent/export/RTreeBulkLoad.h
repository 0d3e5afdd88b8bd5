#pragma once
// Filling an SQLite R*Tree table in one go. SQLite inserts entries one at a time, splitting
// nodes as they fill: about 17 µs an entry at a million entries, even in spatial order. A
// tree packed bottom-up (sort-tile-recursive) and written straight into the table's node,
// parent and rowid tables costs a sort and a few thousand node writes, and SQLite reads and
// edits it afterwards like any tree it built itself.
#include <cstdint>
#include <string>
#include <vector>

#include "Sqlite.h"

namespace mapcomponent {

// One entry of a two-dimensional R*Tree, its box in the table's 32-bit floats.
struct RTreeEntry {
    int64_t id = 0;
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// The entry for a box given in doubles, rounded outwards as SQLite itself rounds, so the
// stored box holds the exact one.
RTreeEntry rtreeEntry(int64_t id, double minX, double maxX, double minY, double maxY);

// Fills `table`, a two-dimensional `rtree` virtual table that must still be empty, with the
// entries. Runs inside the caller's transaction. Throws SqliteError.
void bulkLoadRTree(sqlite3* db, const std::string& table, std::vector<RTreeEntry> entries);

}  // namespace mapcomponent
