#pragma once
// Shapefiles written byte by byte, so that a test can put exactly the damage it wants into a
// header, a record or a field: deleted records, odd field descriptors, lying counts,
// infinite vertices.
#include <QByteArray>
#include <QString>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "data_fixtures.h"

namespace hostile {

struct DbfFieldLayout {
    std::string name;
    char type = 'C';
    int width = 10;
    int decimals = 0;  // written as it is, also for text fields
};

struct DbfLayout {
    std::vector<DbfFieldLayout> fields;
    std::vector<std::vector<std::string>> records;  // raw values, padded to the width
    std::set<size_t> deleted;
    int64_t claimedRecords = -1;  // the header's record count; -1: the true one
    int languageDriver = 0;       // the header's code page byte; 0: none declared
};

inline void putLittle(QByteArray& b, qsizetype at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

inline void putBig(QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * (3 - i))) & 0xff);
}

inline QByteArray dbfBytes(const DbfLayout& layout) {
    int recordLength = 1;
    for (const DbfFieldLayout& f : layout.fields)
        recordLength += f.width;
    const int headerLength = 32 + 32 * int(layout.fields.size()) + 1;
    QByteArray b(headerLength, '\0');
    b[0] = 3;
    b[1] = 124;
    b[2] = 1;
    b[3] = 1;
    putLittle(b, 4,
              uint64_t(layout.claimedRecords >= 0 ? layout.claimedRecords
                                                  : int64_t(layout.records.size())),
              4);
    putLittle(b, 8, uint64_t(headerLength), 2);
    putLittle(b, 10, uint64_t(recordLength), 2);
    b[29] = char(layout.languageDriver);
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const DbfFieldLayout& f = layout.fields[i];
        const qsizetype at = 32 + 32 * qsizetype(i);
        std::memcpy(b.data() + at, f.name.data(), std::min<size_t>(f.name.size(), 10));
        b[at + 11] = f.type;
        b[at + 16] = char(f.width & 0xff);
        b[at + 17] = char(f.decimals & 0xff);
    }
    b[headerLength - 1] = '\r';
    for (size_t r = 0; r < layout.records.size(); ++r) {
        b.append(layout.deleted.count(r) ? '*' : ' ');
        for (size_t i = 0; i < layout.fields.size(); ++i) {
            const DbfFieldLayout& f = layout.fields[i];
            std::string v = i < layout.records[r].size() ? layout.records[r][i] : std::string();
            v.resize(size_t(f.width), ' ');
            // Numbers stand to the right, as dBASE writes them.
            if (f.type == 'N' || f.type == 'F') {
                const size_t used = layout.records[r][i].size();
                if (used < size_t(f.width))
                    v = std::string(size_t(f.width) - used, ' ') + layout.records[r][i];
            }
            b.append(v.data(), qsizetype(v.size()));
        }
    }
    b.append('\x1a');
    return b;
}

// Polygon shapefile (.shp and .shx), one ring per feature; an empty ring is a null shape.
// `partStarts`, where given for a feature, are the part starts its record claims for its
// vertices (one part starting at 0 otherwise).
struct ShpFiles {
    QByteArray shp, shx;
};

inline ShpFiles polygonFiles(const std::vector<std::vector<double>>& rings,
                             const std::vector<std::vector<int>>& partStarts = {}) {
    ShpFiles f;
    f.shp = QByteArray(100, '\0');
    f.shx = QByteArray(100, '\0');
    for (QByteArray* b : {&f.shp, &f.shx}) {
        putBig(*b, 0, 9994);
        putLittle(*b, 28, 1000, 4);
        putLittle(*b, 32, 5, 4);
    }
    double box[4] = {0, 0, 1, 1};
    std::memcpy(f.shp.data() + 36, box, sizeof box);
    std::memcpy(f.shx.data() + 36, box, sizeof box);
    int number = 1;
    for (const std::vector<double>& ring : rings) {
        QByteArray content;
        if (ring.empty()) {
            content = QByteArray(4, '\0');
        } else {
            const int points = int(ring.size() / 2);
            const size_t feature = size_t(number - 1);
            const std::vector<int> starts =
                feature < partStarts.size() && !partStarts[feature].empty() ? partStarts[feature]
                                                                            : std::vector<int>{0};
            const int parts = int(starts.size());
            content = QByteArray(44 + 4 * parts + 16 * points, '\0');
            putLittle(content, 0, 5, 4);
            double b[4] = {ring[0], ring[1], ring[0], ring[1]};
            std::memcpy(content.data() + 4, b, sizeof b);
            putLittle(content, 36, uint64_t(parts), 4);
            putLittle(content, 40, uint64_t(points), 4);
            for (int k = 0; k < parts; ++k)
                putLittle(content, 44 + 4 * k, uint64_t(uint32_t(starts[size_t(k)])), 4);
            std::memcpy(content.data() + 44 + 4 * parts, ring.data(), ring.size() * sizeof(double));
        }
        QByteArray entry(8, '\0');
        putBig(entry, 0, uint32_t(f.shp.size() / 2));
        putBig(entry, 4, uint32_t(content.size() / 2));
        f.shx.append(entry);
        QByteArray header(8, '\0');
        putBig(header, 0, uint32_t(number++));
        putBig(header, 4, uint32_t(content.size() / 2));
        f.shp.append(header + content);
    }
    putBig(f.shp, 24, uint32_t(f.shp.size() / 2));
    putBig(f.shx, 24, uint32_t(f.shx.size() / 2));
    return f;
}

inline std::vector<std::vector<double>> squares(size_t n) {
    std::vector<std::vector<double>> rings;
    for (size_t i = 0; i < n; ++i) {
        const double x = 2.0 * double(i);
        rings.push_back({x, 0, x, 1, x + 1, 1, x + 1, 0, x, 0});
    }
    return rings;
}

// Writes <folder>/<name>.shp, .shx and .dbf; returns the .shp's path.
inline QString writeShapefile(const QString& folder, const QString& name, const ShpFiles& files,
                              const QByteArray& dbf) {
    const QString base = folder + QLatin1Char('/') + name;
    datatest::writeAll(base + QStringLiteral(".shp"), files.shp);
    datatest::writeAll(base + QStringLiteral(".shx"), files.shx);
    datatest::writeAll(base + QStringLiteral(".dbf"), dbf);
    return base + QStringLiteral(".shp");
}

}  // namespace hostile
