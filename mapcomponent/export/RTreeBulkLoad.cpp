#include "RTreeBulkLoad.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>

namespace mapcomponent {

namespace {

// SQLite's R*Tree node: a 2-byte tree depth (read from the root only), a 2-byte cell count,
// then the cells, each a 64-bit id (a row, or a child node) and the box as 32-bit floats in
// column order (minX, maxX, minY, maxY), all big-endian. Every node blob has the size of the
// root that SQLite made when the table was created.
constexpr size_t kCellBytes = 8 + 4 * 4;
constexpr size_t kNodeHeaderBytes = 4;

void putBigEndian(unsigned char* out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

// Twice the centre: the order is the same and there is nothing to halve.
bool leftOf(const RTreeEntry& a, const RTreeEntry& b) {
    return a.minX + a.maxX < b.minX + b.maxX;
}
bool below(const RTreeEntry& a, const RTreeEntry& b) {
    return a.minY + a.maxY < b.minY + b.maxY;
}

// Large sorts are done on two cores.
constexpr size_t kSortInTwo = 65536;

// `work(first, last)` over [0, count), in two halves at once when `inTwo` is set.
template <typename Work>
void halves(size_t count, bool inTwo, Work work) {
    if (!inTwo) {
        work(size_t(0), count);
        return;
    }
    std::thread helper(work, size_t(0), count / 2);
    work(count / 2, count);
    helper.join();
}

RTreeEntry boxOf(const RTreeEntry* first, const RTreeEntry* last, int64_t id) {
    RTreeEntry box = *first;
    box.id = id;
    for (const RTreeEntry* e = first + 1; e != last; ++e) {
        box.minX = std::min(box.minX, e->minX);
        box.maxX = std::max(box.maxX, e->maxX);
        box.minY = std::min(box.minY, e->minY);
        box.maxY = std::max(box.maxY, e->maxY);
    }
    return box;
}

class NodeWriter {
public:
    NodeWriter(sqlite3* db, const std::string& table, size_t nodeBytes)
        : m_insert(db, "INSERT INTO " + quoteSqlIdentifier(table + "_node") +
                           " (nodeno, data) VALUES (?, ?)"),
          m_root(db, "UPDATE " + quoteSqlIdentifier(table + "_node") +
                         " SET data = ? WHERE nodeno = 1"),
          m_blob(nodeBytes) {}

    void write(int64_t node, int depth, const RTreeEntry* first, const RTreeEntry* last) {
        std::fill(m_blob.begin(), m_blob.end(), 0);
        putBigEndian(m_blob.data(), uint64_t(node == 1 ? depth : 0), 2);
        putBigEndian(m_blob.data() + 2, uint64_t(last - first), 2);
        unsigned char* cell = m_blob.data() + kNodeHeaderBytes;
        for (const RTreeEntry* e = first; e != last; ++e, cell += kCellBytes) {
            putBigEndian(cell, uint64_t(e->id), 8);
            const float box[4] = {e->minX, e->maxX, e->minY, e->maxY};
            for (int k = 0; k < 4; ++k)
                putBigEndian(cell + 8 + 4 * k, std::bit_cast<uint32_t>(box[k]), 4);
        }
        SqliteStatement& statement = node == 1 ? m_root : m_insert;
        if (node == 1) {
            statement.bindBlob(1, m_blob.data(), m_blob.size());
        } else {
            statement.bindInt(1, node);
            statement.bindBlob(2, m_blob.data(), m_blob.size());
        }
        statement.run();
    }

private:
    SqliteStatement m_insert;
    SqliteStatement m_root;
    std::vector<unsigned char> m_blob;
};

// Rows of a (key, value) table written in key order, which appends to its b-tree, many rows
// to a statement.
void writePairs(sqlite3* db, const std::string& table, const char* keyColumn,
                const char* valueColumn, std::vector<std::pair<int64_t, int64_t>>& pairs) {
    // The keys are unique; nearly dense ones (row ids 1..n, node numbers) are put in order by
    // place rather than sorted.
    const auto [low, high] = std::minmax_element(
        pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!pairs.empty() && uint64_t(high->first - low->first) < 2 * uint64_t(pairs.size())) {
        const int64_t base = low->first;
        std::vector<std::pair<int64_t, int64_t>> placed(size_t(high->first - base) + 1, {0, -1});
        for (const auto& pair : pairs)
            placed[size_t(pair.first - base)] = pair;
        std::erase_if(placed, [](const auto& pair) { return pair.second < 0; });
        pairs = std::move(placed);
    } else {
        std::sort(pairs.begin(), pairs.end());
    }
    constexpr size_t kBatch = 256;
    const auto insertSql = [&](size_t rows) {
        std::string sql = "INSERT INTO " + quoteSqlIdentifier(table) + " (" + keyColumn + ", " +
                          valueColumn + ") VALUES (?, ?)";
        for (size_t r = 1; r < rows; ++r)
            sql += ", (?, ?)";
        return sql;
    };
    SqliteStatement batch(db, insertSql(kBatch));
    size_t done = 0;
    for (; done + kBatch <= pairs.size(); done += kBatch) {
        for (size_t i = 0; i < kBatch; ++i) {
            batch.bindInt(int(2 * i + 1), pairs[done + i].first);
            batch.bindInt(int(2 * i + 2), pairs[done + i].second);
        }
        batch.run();
    }
    if (done == pairs.size())
        return;
    SqliteStatement rest(db, insertSql(pairs.size() - done));
    for (size_t i = 0; done + i < pairs.size(); ++i) {
        rest.bindInt(int(2 * i + 1), pairs[done + i].first);
        rest.bindInt(int(2 * i + 2), pairs[done + i].second);
    }
    rest.run();
}

}  // namespace

RTreeEntry rtreeEntry(int64_t id, double minX, double maxX, double minY, double maxY) {
    const auto down = [](double v) {
        float f = static_cast<float>(v);
        return double(f) > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
    };
    const auto up = [](double v) {
        float f = static_cast<float>(v);
        return double(f) < v ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
    };
    return {id, down(minX), up(maxX), down(minY), up(maxY)};
}

void bulkLoadRTree(sqlite3* db, const std::string& table, std::vector<RTreeEntry> entries) {
    const std::string nodeTable = quoteSqlIdentifier(table + "_node");
    size_t nodeBytes = 0;
    {
        SqliteStatement root(db, "SELECT length(data), (SELECT count(*) FROM " + nodeTable +
                                     "), (SELECT count(*) FROM " +
                                     quoteSqlIdentifier(table + "_rowid") + ") FROM " + nodeTable +
                                     " WHERE nodeno = 1");
        if (!root.step() || root.columnInt(1) != 1 || root.columnInt(2) != 0)
            throw SqliteError("The spatial index " + table + " is not a new, empty one.");
        nodeBytes = size_t(root.columnInt(0));
    }
    if (nodeBytes < kNodeHeaderBytes + 2 * kCellBytes)
        throw SqliteError("The spatial index " + table + " has nodes too small to fill.");
    if (entries.empty())
        return;
    // Packed full: a tree written once and mostly read after.
    const size_t fanout = (nodeBytes - kNodeHeaderBytes) / kCellBytes;

    NodeWriter nodes(db, table, nodeBytes);
    std::vector<std::pair<int64_t, int64_t>> rowNodes;  // (row id, leaf node)
    std::vector<std::pair<int64_t, int64_t>> parents;   // (node, parent node)
    rowNodes.reserve(entries.size());
    int64_t nextNode = 2;  // 1 is the root
    int depth = 0;
    std::vector<RTreeEntry> level = std::move(entries);
    std::vector<RTreeEntry> upper;
    while (level.size() > fanout) {
        // Sort-tile-recursive: vertical slices of whole nodes by x, each cut into nodes by y.
        const size_t nodeCount = (level.size() + fanout - 1) / fanout;
        const size_t slices = size_t(std::ceil(std::sqrt(double(nodeCount))));
        const size_t sliceSize = slices * fanout;
        const bool inTwo = level.size() >= kSortInTwo;
        const auto at = [&](size_t i) {
            return level.begin() + std::ptrdiff_t(std::min(i, level.size()));
        };
        halves(level.size(), inTwo,
               [&](size_t first, size_t last) { std::sort(at(first), at(last), leftOf); });
        if (inTwo)
            std::inplace_merge(at(0), at(level.size() / 2), at(level.size()), leftOf);
        halves((level.size() + sliceSize - 1) / sliceSize, inTwo, [&](size_t first, size_t last) {
            for (size_t slice = first; slice < last; ++slice)
                std::sort(at(slice * sliceSize), at((slice + 1) * sliceSize), below);
        });
        upper.clear();
        upper.reserve(nodeCount);
        for (size_t s = 0; s < level.size(); s += sliceSize) {
            const auto sliceEnd =
                level.begin() + std::ptrdiff_t(std::min(level.size(), s + sliceSize));
            for (auto first = level.begin() + std::ptrdiff_t(s); first < sliceEnd;) {
                const auto last =
                    first + std::min<std::ptrdiff_t>(std::ptrdiff_t(fanout), sliceEnd - first);
                const int64_t node = nextNode++;
                nodes.write(node, depth, &*first, &*first + (last - first));
                for (auto e = first; e != last; ++e)
                    (depth == 0 ? rowNodes : parents).emplace_back(e->id, node);
                upper.push_back(boxOf(&*first, &*first + (last - first), node));
                first = last;
            }
        }
        std::swap(level, upper);
        ++depth;
    }
    nodes.write(1, depth, level.data(), level.data() + level.size());
    for (const RTreeEntry& e : level)
        (depth == 0 ? rowNodes : parents).emplace_back(e.id, 1);

    writePairs(db, table + "_rowid", "rowid", "nodeno", rowNodes);
    writePairs(db, table + "_parent", "nodeno", "parentnode", parents);
}

}  // namespace mapcomponent
