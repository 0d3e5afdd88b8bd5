/*
 * Loads the geometry of a shapefile into flat arrays. readShp takes the shape type, record count,
 * offsets and lengths from the .shx, fetches each record of the .shp through a block buffer, and
 * hands it to a parser that appends to one Geometry. In that Geometry, xy holds coordinate pairs,
 * partStart counts vertices and featurePartStart counts parts; both start with a 0 that must be
 * there before the first record is added. Input that contradicts itself ends in a LoadError, while
 * an unsupported shape type yields no geometry. keepFeatures copies chosen features into a new
 * Geometry of the same layout.
 */
#include "ShpReader.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include "LoadProgress.h"

#include "DataConnection.h"
#include "OgrSupport.h"

namespace mapcomponent {

namespace {

[[noreturn]] void damaged(const QString& fileName, const QString& why) {
    throw LoadError(QStringLiteral("%1 is damaged: %2.").arg(fileName, why).toStdString());
}

// Each byte is widened before its shift, because a byte of 128 or more shifted by 24 would
// overflow a signed int.
uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Copies the bytes because p need not be aligned for an int32_t; the result is right only on a
// little-endian machine, which the static_assert below ensures.
int32_t little32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The .shx as read: one 8-byte entry per record, decoded when used rather than copied into
// arrays of their own (12 MB more at a million records).
class RecordIndex {
public:
    RecordIndex(const QString& shxPath, const QString& fileName) {
        QFile shx(shxPath);
        if (!shx.open(QIODevice::ReadOnly))
            damaged(fileName, QStringLiteral("its .shx cannot be read"));
        m_bytes = shx.readAll();
        // The size test comes first: it keeps the header reads in bounds and stops records() from
        // subtracting below zero.
        if (m_bytes.size() < 100 || bigEndian32(data()) != 9994)
            damaged(fileName, QStringLiteral("its .shx is not an index"));
    }
    int shapeType() const { return little32(data() + 32); }
    // A trailing fragment shorter than 8 bytes is dropped: 120 bytes give 20 / 8 = 2 records.
    size_t records() const { return size_t(m_bytes.size() - 100) / 8; }
    // The index counts in 16-bit words, so a stored 50 means byte 100. Widening before doubling
    // keeps offsets beyond 4 GB from wrapping.
    uint64_t offset(size_t r) const {
        return uint64_t(bigEndian32(data() + 100 + 8 * r)) * 2;
    }  // bytes
    // Length of the record's content in bytes, without the 8-byte record header that readShp adds
    // when it fetches.
    size_t length(size_t r) const { return size_t(bigEndian32(data() + 104 + 8 * r)) * 2; }

private:
    const unsigned char* data() const {
        return reinterpret_cast<const unsigned char*>(m_bytes.constData());
    }
    QByteArray m_bytes;
};

// Groups shape types whose records begin with the same layout; the Z and M variants keep their
// extra values after the x, y pairs, where the parser does not look.
enum class Family { Point, MultiPoint, Poly, Other };

Family familyOf(int shapeType) {
    switch (shapeType) {
        case 1:
        case 11:
        case 21:
            return Family::Point;
        case 8:
        case 18:
        case 28:
            return Family::MultiPoint;
        case 3:
        case 13:
        case 23:
        case 5:
        case 15:
        case 25:
            return Family::Poly;
        default:
            return Family::Other;
    }
}

// Types 3, 13 and 23 leave remainder 3 and become lines. Family::Other would come out as Polygon
// here, so readShp turns it away before calling this.
GeometryKind kindOf(int shapeType) {
    switch (familyOf(shapeType)) {
        case Family::Point:
        case Family::MultiPoint:
            return GeometryKind::Point;
        default:
            return shapeType % 10 == 3 ? GeometryKind::Line : GeometryKind::Polygon;
    }
}

// The vertices the records can hold at most. The .shx's lengths are claims: the .shp's
// real size bounds them, so that a damaged index cannot ask for a huge reservation.
size_t vertexBound(const RecordIndex& index, Family family, uint64_t shpSize) {
    // Bytes ahead of the first vertex, not counting a poly record's part table. A polygon with one
    // part and 5 points is 44 + 4 + 80 = 128 bytes long, and (128 - 44) / 16 gives 5.
    const size_t fixed = family == Family::Point ? 4 : family == Family::MultiPoint ? 40 : 44;
    uint64_t bound = 0;
    for (size_t r = 0; r < index.records(); ++r) {
        const size_t length = index.length(r);
        if (length > fixed)
            bound += std::max<uint64_t>((length - fixed) / 16, 1);
    }
    return size_t(std::min<uint64_t>(bound, shpSize / 16));
}

// Reads the .shp in large blocks; records normally follow one another, so this streams.
class BlockReader {
public:
    BlockReader(const QString& path, const QString& fileName) : m_file(path), m_fileName(fileName) {
        if (!m_file.open(QIODevice::ReadOnly))
            damaged(fileName, QStringLiteral("it cannot be read"));
        m_size = uint64_t(m_file.size());
    }

    // The `length` bytes at `offset`, valid until the next call.
    const unsigned char* at(uint64_t offset, size_t length) {
        // Must precede fill(), whose m_size - offset would wrap around for an offset past the end.
        if (offset + length > m_size)
            damaged(m_fileName, QStringLiteral("it ends in the middle of a record"));
        // The buffer covers the file from m_start on. A record that lies only partly inside it
        // causes a refill beginning at that record, so a returned range is always contiguous.
        if (offset < m_start || offset + length > m_start + m_buffer.size())
            fill(offset, length);
        return reinterpret_cast<const unsigned char*>(m_buffer.data()) + (offset - m_start);
    }

private:
    void fill(uint64_t offset, size_t length) {
        // Reads a full block, or the whole record if that is larger, but stops at the end of the
        // file: with 200 KB left, 200 KB are read.
        const size_t want =
            size_t(std::min<uint64_t>(std::max<size_t>(kBlock, length), m_size - offset));
        m_buffer.resize(want);
        m_file.seek(qint64(offset));
        if (m_file.read(m_buffer.data(), qint64(want)) != qint64(want))
            damaged(m_fileName, QStringLiteral("it cannot be read to its end"));
        m_start = offset;
        loadCheckpoint(want);
    }

    static constexpr size_t kBlock = 1u << 20;
    QFile m_file;
    QString m_fileName;
    uint64_t m_size = 0;
    uint64_t m_start = 0;
    std::vector<char> m_buffer;
};

// Turns each record into exactly one feature, so a feature's index equals its record's index.
class RecordParser {
public:
    RecordParser(Geometry& g, int shapeType, const QString& fileName)
        : m_g(g), m_family(familyOf(shapeType)), m_shapeType(shapeType), m_fileName(fileName) {}

    void add(const unsigned char* c, size_t length) {
        const size_t firstVertex = m_g.xy.size() / 2;
        // A null shape (type 0), or content too short to hold a type, still adds a feature, one
        // with no parts and empty bounds. Skipping it would shift the indices of the features
        // after it.
        const int type = length >= 4 ? little32(c) : 0;
        if (type != 0) {
            if (type != m_shapeType)
                damaged(m_fileName, QStringLiteral("a record holds another kind of shape"));
            switch (m_family) {
                case Family::Point:
                    addPoint(c, length);
                    break;
                case Family::MultiPoint:
                    addMultiPoint(c, length);
                    break;
                default:
                    addParts(c, length);
                    break;
            }
        }
        // The number of parts so far, which is where the next feature's parts begin; the 1 taken
        // off is for the leading 0 in partStart.
        m_g.featurePartStart.push_back(uint32_t(m_g.partStart.size() - 1));
        m_g.bounds.push_back(boundsFrom(firstVertex));
        // Only features with vertices are tested, since the others carry Rectangle::empty()
        // instead of measured bounds.
        if (m_g.xy.size() / 2 > firstVertex && !isFinite(m_g.bounds.back()))
            damaged(m_fileName, QStringLiteral("a shape has a vertex at an infinite or undefined "
                                               "coordinate"));
        m_g.extent.expandBy(m_g.bounds.back());
    }

private:
    void need(bool ok) const {
        if (!ok)
            damaged(m_fileName, QStringLiteral("a record's counts do not fit its length"));
    }

    // count must be at least 1, or xy[at] would not exist. The limit is checked here because
    // callers then narrow the vertex count to uint32_t for partStart.
    void appendVertices(const unsigned char* p, size_t count) {
        const size_t at = m_g.xy.size();
        m_g.xy.resize(at + 2 * count);
        std::memcpy(&m_g.xy[at], p, 16 * count);  // x, y pairs of little-endian doubles
        if (m_g.xy.size() / 2 > std::numeric_limits<uint32_t>::max())
            throw LoadError("The geography has more than 4 billion vertices.");
    }

    void addPoint(const unsigned char* c, size_t length) {
        need(length >= 20);
        appendVertices(c + 4, 1);
        m_g.partStart.push_back(uint32_t(m_g.xy.size() / 2));
    }

    void addMultiPoint(const unsigned char* c, size_t length) {
        need(length >= 40);
        const int32_t n = little32(c + 36);
        // The sign is tested before the cast, which would turn a negative count into a huge one,
        // and the 64-bit product cannot wrap. Three points need 40 + 48 = 88 bytes.
        need(n >= 0 && 40 + 16 * uint64_t(n) <= length);
        // Each point becomes a part of its own, all within the one feature.
        for (int32_t i = 0; i < n; ++i) {
            appendVertices(c + 40 + 16 * size_t(i), 1);
            m_g.partStart.push_back(uint32_t(m_g.xy.size() / 2));
        }
    }

    void addParts(const unsigned char* c, size_t length) {
        need(length >= 44);
        const int32_t parts = little32(c + 36), points = little32(c + 40);
        need(parts >= 0 && points >= 0 &&
             44 + 4 * uint64_t(parts) + 16 * uint64_t(points) <= length);
        if (parts == 0 || points == 0)
            return;
        const uint32_t base = uint32_t(m_g.xy.size() / 2);
        appendVertices(c + 44 + 4 * size_t(parts), size_t(points));
        int32_t previous = little32(c + 44);
        // The first part has to start at vertex 0; otherwise the vertices before it would be
        // counted into that part.
        need(previous == 0);
        for (int32_t k = 1; k <= parts; ++k) {
            // Each pass closes a part at the start of the next one, and the last part at the point
            // count. With base 100, starts 0, 5, 5 and 9 points, it pushes 105, skips the empty
            // second part, and pushes 109.
            const int32_t next = k < parts ? little32(c + 44 + 4 * size_t(k)) : points;
            need(next >= previous && next <= points);
            if (next > previous)
                m_g.partStart.push_back(base + uint32_t(next));
            previous = next;
        }
    }

    // The feature's bounds; NaN in them when a vertex is infinite or not a number, which
    // min and max alone would let slip by.
    Rectangle boundsFrom(size_t firstVertex) const {
        const size_t end = m_g.xy.size() / 2;
        if (firstVertex >= end)
            return Rectangle::empty();
        const double* v = m_g.xy.data();
        Rectangle b{v[2 * firstVertex], v[2 * firstVertex + 1], v[2 * firstVertex],
                    v[2 * firstVertex + 1]};
        double poison = 0;  // x - x is 0 for every finite x, NaN otherwise
        for (size_t i = firstVertex; i < end; ++i) {
            b.left = std::min(b.left, v[2 * i]);
            b.right = std::max(b.right, v[2 * i]);
            b.bottom = std::min(b.bottom, v[2 * i + 1]);
            b.top = std::max(b.top, v[2 * i + 1]);
            poison += (v[2 * i] - v[2 * i]) + (v[2 * i + 1] - v[2 * i + 1]);
        }
        // Adding 0 leaves the edge as it is; a NaN spreads into it, and isFinite in add() then
        // rejects the record.
        b.left += poison;
        return b;
    }

    static bool isFinite(const Rectangle& b) {
        return std::isfinite(b.left) && std::isfinite(b.right) && std::isfinite(b.bottom) &&
               std::isfinite(b.top);
    }

    Geometry& m_g;
    Family m_family;
    int m_shapeType;
    QString m_fileName;
};

static_assert(std::endian::native == std::endian::little,
              "the .shp's doubles are copied as they are");

}  // namespace

// The result follows the order of the list, and an index listed twice is copied twice. Each index
// must be below the feature count of g, as none is checked. Part starts are recomputed from the
// output's own vertices; bounds are copied and the extent is rebuilt from them.
Geometry keepFeatures(const Geometry& g, const std::vector<uint32_t>& features) {
    Geometry out;
    out.kind = g.kind;
    out.partStart.push_back(0);
    out.featurePartStart.push_back(0);
    for (uint32_t f : features) {
        for (uint32_t part = g.featurePartStart[f]; part < g.featurePartStart[f + 1]; ++part) {
            out.xy.insert(out.xy.end(), g.xy.begin() + 2 * g.partStart[part],
                          g.xy.begin() + 2 * g.partStart[part + 1]);
            out.partStart.push_back(uint32_t(out.xy.size() / 2));
        }
        out.featurePartStart.push_back(uint32_t(out.partStart.size() - 1));
        out.bounds.push_back(g.bounds[f]);
        out.extent.expandBy(g.bounds[f]);
    }
    return out;
}

std::optional<Geometry> readShp(const QString& shpPath, const QString& shxPath,
                                const QString& fileName) {
    const RecordIndex index(shxPath, fileName);
    const Family family = familyOf(index.shapeType());
    // Nothing of the .shp has been read at this point, so an unsupported type is reported without
    // an exception.
    if (family == Family::Other)
        return std::nullopt;

    Geometry g;
    g.kind = kindOf(index.shapeType());
    g.partStart.push_back(0);
    g.featurePartStart.push_back(0);
    const size_t records = index.records();
    // Reserving up front spares the copies, and the doubled peak, of growing arrays.
    g.xy.reserve(2 * vertexBound(index, family, uint64_t(QFileInfo(shpPath).size())));
    g.bounds.reserve(records);
    g.featurePartStart.reserve(records + 1);
    // Exact when each feature has one part; with more parts the array grows as needed.
    g.partStart.reserve(records + 1);
    // The sizes come from capacity(), as both arrays are still empty here.
    adviseHugePages(g.xy.data(), g.xy.capacity() * sizeof(double));
    adviseHugePages(g.bounds.data(), g.bounds.capacity() * sizeof(Rectangle));

    BlockReader reader(shpPath, fileName);
    RecordParser parser(g, index.shapeType(), fileName);
    for (size_t r = 0; r < records; ++r) {
        const size_t length = index.length(r);
        // The pointer lasts only until the next at(), which is enough because add() copies what it
        // keeps. The 8 header bytes are fetched but skipped: the length used is the one from the
        // index.
        const unsigned char* record = reader.at(index.offset(r), 8 + length);
        parser.add(record + 8, length);
    }
    return g;
}

}  // namespace mapcomponent
