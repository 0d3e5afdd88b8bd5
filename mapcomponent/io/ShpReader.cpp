#include "ShpReader.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "LoadProgress.h"
#include "LoadThreads.h"

#include "LoadError.h"
#include "OgrSupport.h"

namespace mapcomponent {

namespace {

[[noreturn]] void damaged(const QString& fileName, const QString& why) {
    throw LoadError(QStringLiteral("%1 is damaged: %2.").arg(fileName, why).toStdString());
}

uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int32_t little32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The .shx as read: one 8-byte entry per record, decoded when used rather than copied into
// arrays of their own (12 MB more at a million records).
class RecordIndex {
public:
    // The index's faults are the index's: they are reported under its own name.
    explicit RecordIndex(const QString& shxPath) {
        const QString name = QFileInfo(shxPath).fileName();
        QFile shx(shxPath);
        if (!shx.open(QIODevice::ReadOnly))
            throw LoadError(QStringLiteral("%1 cannot be read: %2.")
                                .arg(name, shx.errorString())
                                .toStdString());
        m_bytes = QByteArray(qsizetype(shx.size()), Qt::Uninitialized);
        adviseHugePages(m_bytes.constData(), size_t(m_bytes.size()));
        if (shx.read(m_bytes.data(), m_bytes.size()) != m_bytes.size())
            damaged(name, QStringLiteral("it cannot be read to its end"));
        if (m_bytes.isEmpty())
            throw LoadError(QStringLiteral("%1 is empty.").arg(name).toStdString());
        if (m_bytes.size() < 100 || bigEndian32(data()) != 9994)
            damaged(name, QStringLiteral("it is not a shapefile index"));
    }
    int shapeType() const { return little32(data() + 32); }
    size_t records() const { return size_t(m_bytes.size() - 100) / 8; }
    uint64_t offset(size_t r) const {
        return uint64_t(bigEndian32(data() + 100 + 8 * r)) * 2;
    }  // bytes
    size_t length(size_t r) const { return size_t(bigEndian32(data() + 104 + 8 * r)) * 2; }

private:
    const unsigned char* data() const {
        return reinterpret_cast<const unsigned char*>(m_bytes.constData());
    }
    QByteArray m_bytes;
};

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

GeometryKind kindOf(int shapeType) {
    switch (familyOf(shapeType)) {
        case Family::Point:
        case Family::MultiPoint:
            return GeometryKind::Point;
        default:
            return shapeType % 10 == 3 ? GeometryKind::Line : GeometryKind::Polygon;
    }
}

// The most vertices a record of `length` bytes can hold: what is left after its fixed part,
// 16 bytes a vertex. For areas and lines the part starts take 4 bytes each, so this is exact
// for records of fewer than four parts and a little more for others.
size_t vertexCap(Family family, size_t length) {
    const size_t fixed = family == Family::Point ? 4 : family == Family::MultiPoint ? 40 : 44;
    return length > fixed ? std::max<size_t>((length - fixed) / 16, 1) : 0;
}

// How the records are shared among the threads that read them: run k reads records
// [firstRecord[k], firstRecord[k + 1]) and puts their vertices from vertex firstVertex[k] on,
// room enough for all of them. The .shx's lengths are claims: when they add up to more than
// the .shp can hold (records overlapping in a damaged file) there is one run, whose array
// grows as it goes, so that a damaged index cannot ask for a huge reservation.
struct Runs {
    std::vector<size_t> firstRecord;
    std::vector<size_t> firstVertex;
    bool grows = false;
    size_t count() const { return firstRecord.size() - 1; }
};

Runs runsFor(const RecordIndex& index, Family family, uint64_t shpSize) {
    const size_t records = index.records();
    size_t runs = loadRunCount(records);
    uint64_t bytes = 0;
    for (size_t r = 0; r < records; ++r)
        bytes += 8 + index.length(r);
    Runs out;
    out.firstRecord.push_back(0);
    out.firstVertex.push_back(0);
    uint64_t bytesSoFar = 0;
    uint64_t vertices = 0;
    for (size_t r = 0; r < records; ++r) {
        // Runs of about the same number of bytes, so that the threads end together.
        if (bytesSoFar * runs >= bytes * out.firstRecord.size() && r > 0) {
            out.firstRecord.push_back(r);
            out.firstVertex.push_back(size_t(vertices));
        }
        bytesSoFar += 8 + index.length(r);
        vertices += vertexCap(family, index.length(r));
    }
    out.firstRecord.push_back(records);
    out.firstVertex.push_back(size_t(vertices));
    runs = out.count();
    if (vertices > shpSize / 16 || vertices > std::numeric_limits<uint32_t>::max()) {
        out.firstRecord = {0, records};
        out.firstVertex = {0, size_t(shpSize / 16)};
        out.grows = true;
    }
    return out;
}

// Reads the .shp in large blocks; records normally follow one another, so this streams.
class BlockReader {
public:
    BlockReader(const QString& path, const QString& fileName, const QString& shxName)
        : m_file(path), m_fileName(fileName), m_shxName(shxName) {
        if (!m_file.open(QIODevice::ReadOnly))
            throw LoadError(QStringLiteral("%1 cannot be read: %2.")
                                .arg(fileName, m_file.errorString())
                                .toStdString());
        m_size = uint64_t(m_file.size());
        // The length the .shp's header gives itself, in 16-bit words.
        const QByteArray header = m_file.read(28);
        if (header.size() == 28)
            m_declaredSize =
                uint64_t(bigEndian32(reinterpret_cast<const unsigned char*>(header.data()) + 24)) *
                2;
    }

    // The `length` bytes at `offset` where the index puts record `record`, valid until the
    // next call.
    const unsigned char* at(uint64_t offset, size_t length, size_t record) {
        if (offset + length > m_size) {
            // A .shp as long as its header says is whole: the index points past it.
            if (m_declaredSize != 0 && m_declaredSize <= m_size)
                damaged(m_shxName, QStringLiteral("it places record %1 beyond the end of %2")
                                       .arg(record + 1)
                                       .arg(m_fileName));
            damaged(m_fileName, QStringLiteral("it ends in the middle of a record"));
        }
        if (offset < m_start || offset + length > m_start + m_buffer.size())
            fill(offset, length);
        return reinterpret_cast<const unsigned char*>(m_buffer.data()) + (offset - m_start);
    }

private:
    void fill(uint64_t offset, size_t length) {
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
    QString m_shxName;
    uint64_t m_size = 0;
    uint64_t m_declaredSize = 0;
    uint64_t m_start = 0;
    std::vector<char> m_buffer;
};

// What one run of records gives besides the vertices and bounds it writes in place: part and
// feature starts counted from the run's own first vertex and part (the first run writes
// straight into the geometry's arrays), and the run's extent.
struct RunResult {
    std::vector<uint32_t> partStart;         // every part's end vertex
    std::vector<uint32_t> featurePartStart;  // every record's end part, within the run
    size_t vertices = 0;
    Rectangle extent = Rectangle::empty();
};

class RecordParser {
public:
    RecordParser(Geometry& g, const Runs& runs, size_t run, RunResult& out, int shapeType,
                 const QString& fileName)
        : m_g(g),
          m_out(out),
          m_parts(run == 0 ? g.partStart : out.partStart),
          m_features(run == 0 ? g.featurePartStart : out.featurePartStart),
          m_firstVertex(runs.firstVertex[run]),
          m_endVertex(runs.firstVertex[run + 1]),
          m_grows(runs.grows),
          m_partBase(run == 0 ? 1 : 0),
          m_family(familyOf(shapeType)),
          m_shapeType(shapeType),
          m_fileName(fileName) {
        if (run > 0) {
            const size_t records = runs.firstRecord[run + 1] - runs.firstRecord[run];
            out.partStart.reserve(records);
            out.featurePartStart.reserve(records);
            adviseHugePages(out.partStart.data(), records * sizeof(uint32_t));
            adviseHugePages(out.featurePartStart.data(), records * sizeof(uint32_t));
        }
    }

    void add(size_t record, const unsigned char* c, size_t length) {
        const size_t firstVertex = m_out.vertices;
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
        m_features.push_back(uint32_t(m_parts.size() - m_partBase));
        Rectangle& bounds = m_g.bounds[record];
        bounds = boundsFrom(firstVertex);
        if (m_out.vertices > firstVertex && !isFinite(bounds))
            damaged(m_fileName, QStringLiteral("a shape has a vertex at an infinite or undefined "
                                               "coordinate"));
        m_out.extent.expandBy(bounds);
    }

private:
    void need(bool ok) const {
        if (!ok)
            damaged(m_fileName, QStringLiteral("a record's counts do not fit its length"));
    }

    // The vertex index, in the whole geometry, of the run's next vertex.
    uint32_t nextVertex() const { return uint32_t(m_firstVertex + m_out.vertices); }

    void appendVertices(const unsigned char* p, size_t count) {
        const size_t at = 2 * (m_firstVertex + m_out.vertices);
        if (m_grows) {
            if (m_g.xy.size() < at + 2 * count)
                m_g.xy.resize(at + 2 * count);
        } else if (at / 2 + count > m_endVertex) {
            // The run's room is the most its records' lengths allow, so this is a bad count.
            need(false);
        }
        std::memcpy(&m_g.xy[at], p, 16 * count);  // x, y pairs of little-endian doubles
        m_out.vertices += count;
        if (m_firstVertex + m_out.vertices > std::numeric_limits<uint32_t>::max())
            throw LoadError("The geography has more than 4 billion vertices.");
    }

    void addPoint(const unsigned char* c, size_t length) {
        need(length >= 20);
        appendVertices(c + 4, 1);
        m_parts.push_back(nextVertex());
    }

    void addMultiPoint(const unsigned char* c, size_t length) {
        need(length >= 40);
        const int32_t n = little32(c + 36);
        need(n >= 0 && 40 + 16 * uint64_t(n) <= length);
        for (int32_t i = 0; i < n; ++i) {
            appendVertices(c + 40 + 16 * size_t(i), 1);
            m_parts.push_back(nextVertex());
        }
    }

    void addParts(const unsigned char* c, size_t length) {
        need(length >= 44);
        const int32_t parts = little32(c + 36), points = little32(c + 40);
        need(parts >= 0 && points >= 0 &&
             44 + 4 * uint64_t(parts) + 16 * uint64_t(points) <= length);
        if (parts == 0 || points == 0)
            return;
        const uint32_t base = nextVertex();
        appendVertices(c + 44 + 4 * size_t(parts), size_t(points));
        int32_t previous = little32(c + 44);
        need(previous == 0);
        // Each part starts after the one before and before the record's last vertex, as GDAL
        // requires: parts that start together or go back would make rings of shared vertices.
        for (int32_t k = 1; k <= parts; ++k) {
            const int32_t next = k < parts ? little32(c + 44 + 4 * size_t(k)) : points;
            if (next <= previous || next > points)
                damaged(m_fileName, QStringLiteral("a shape's parts do not start one after "
                                                   "another within its vertices"));
            m_parts.push_back(base + uint32_t(next));
            previous = next;
        }
    }

    // The feature's bounds; NaN in them when a vertex is infinite or not a number, which
    // min and max alone would let slip by. The vertices are taken in order, each by the same
    // comparison as std::min and std::max, so that a tie between -0 and +0 keeps the first.
    Rectangle boundsFrom(size_t firstVertex) const {
        const size_t end = m_firstVertex + m_out.vertices;
        firstVertex += m_firstVertex;
        if (firstVertex >= end)
            return Rectangle::empty();
        const double* v = m_g.xy.data();
#ifdef __SSE2__
        // x and y side by side: one comparison a vertex for each of the four sides.
        __m128d low = _mm_loadu_pd(v + 2 * firstVertex);
        __m128d high = low;
        __m128d undefined = _mm_setzero_pd();  // x - x is 0 for every finite x, NaN otherwise
        for (size_t i = firstVertex; i < end; ++i) {
            const __m128d p = _mm_loadu_pd(v + 2 * i);
            low = _mm_min_pd(p, low);    // p < low ? p : low, as std::min(low, p)
            high = _mm_max_pd(p, high);  // p > high ? p : high, as std::max(high, p)
            const __m128d zero = _mm_sub_pd(p, p);
            undefined = _mm_or_pd(undefined, _mm_cmpunord_pd(zero, zero));
        }
        alignas(16) double lowXY[2], highXY[2];
        _mm_store_pd(lowXY, low);
        _mm_store_pd(highXY, high);
        Rectangle b{lowXY[0], highXY[1], highXY[0], lowXY[1]};
        if (_mm_movemask_pd(undefined) != 0)
            b.left = std::numeric_limits<double>::quiet_NaN();
#else
        Rectangle b{v[2 * firstVertex], v[2 * firstVertex + 1], v[2 * firstVertex],
                    v[2 * firstVertex + 1]};
        bool undefined = false;
        for (size_t i = firstVertex; i < end; ++i) {
            b.left = std::min(b.left, v[2 * i]);
            b.right = std::max(b.right, v[2 * i]);
            b.bottom = std::min(b.bottom, v[2 * i + 1]);
            b.top = std::max(b.top, v[2 * i + 1]);
            undefined = undefined || !std::isfinite(v[2 * i]) || !std::isfinite(v[2 * i + 1]);
        }
        if (undefined)
            b.left = std::numeric_limits<double>::quiet_NaN();
#endif
        return b;
    }

    static bool isFinite(const Rectangle& b) {
        return std::isfinite(b.left) && std::isfinite(b.right) && std::isfinite(b.bottom) &&
               std::isfinite(b.top);
    }

    Geometry& m_g;
    RunResult& m_out;
    std::vector<uint32_t>& m_parts;
    std::vector<uint32_t>& m_features;
    size_t m_firstVertex;
    size_t m_endVertex;
    bool m_grows;
    size_t m_partBase;  // the leading 0 of the geometry's own part starts
    Family m_family;
    int m_shapeType;
    QString m_fileName;
};

// Puts the runs' results together: the vertices of each run move down to follow the previous
// run's (they only move when a run held records of four parts or more), and the part and
// feature starts of the later runs are appended, counted from the whole geometry's start.
void joinRuns(Geometry& g, const Runs& runs, std::vector<RunResult>& results) {
    size_t vertices = results[0].vertices;
    g.extent = results[0].extent;
    for (size_t k = 1; k < results.size(); ++k) {
        RunResult& run = results[k];
        const size_t gap = runs.firstVertex[k] - vertices;
        if (gap > 0) {
            std::memmove(&g.xy[2 * vertices], &g.xy[2 * runs.firstVertex[k]], 16 * run.vertices);
            for (uint32_t& start : run.partStart)
                start -= uint32_t(gap);
        }
        const uint32_t partsBefore = uint32_t(g.partStart.size() - 1);
        g.partStart.insert(g.partStart.end(), run.partStart.begin(), run.partStart.end());
        for (const uint32_t end : run.featurePartStart)
            g.featurePartStart.push_back(partsBefore + end);
        vertices += run.vertices;
        g.extent.expandBy(run.extent);
        run = RunResult();
    }
    g.xy.resize(2 * vertices);
}

static_assert(std::endian::native == std::endian::little,
              "the .shp's doubles are copied as they are");

}  // namespace

void keepFeatures(Geometry& g, const std::vector<uint32_t>& features) {
    // Everything kept moves down, never up, so one pass in order overwrites only what it has
    // read already (or writes the value that was there).
    size_t vertices = 0;
    size_t parts = 0;
    g.extent = Rectangle::empty();
    for (size_t k = 0; k < features.size(); ++k) {
        const uint32_t f = features[k];
        const uint32_t firstPart = g.featurePartStart[f];
        const uint32_t endPart = g.featurePartStart[f + 1];
        const uint32_t firstVertex = g.partStart[firstPart];
        // A geography read without its shapes has no vertices at all (and no buffer).
        if (const size_t bytes = 16 * size_t(g.partStart[endPart] - firstVertex); bytes > 0)
            std::memmove(g.xy.data() + 2 * vertices, g.xy.data() + 2 * size_t(firstVertex), bytes);
        for (uint32_t part = firstPart; part < endPart; ++part)
            g.partStart[++parts] = uint32_t(vertices + (g.partStart[part + 1] - firstVertex));
        vertices = g.partStart[parts];
        g.featurePartStart[k + 1] = uint32_t(parts);
        g.bounds[k] = g.bounds[f];
        g.extent.expandBy(g.bounds[k]);
    }
    g.xy.resize(2 * vertices);
    g.partStart.resize(parts + 1);
    g.featurePartStart.resize(features.size() + 1);
    g.bounds.resize(features.size());
}

std::optional<Geometry> readShp(const QString& shpPath, const QString& shxPath,
                                const QString& fileName) {
    const RecordIndex index(shxPath);
    const Family family = familyOf(index.shapeType());
    if (family == Family::Other)
        return std::nullopt;

    Geometry g;
    g.kind = kindOf(index.shapeType());
    const size_t records = index.records();
    const Runs runs = runsFor(index, family, uint64_t(QFileInfo(shpPath).size()));
    // Reserving up front spares the copies, and the doubled peak, of growing arrays.
    g.xy.reserve(2 * runs.firstVertex.back());
    g.bounds.reserve(records);
    g.featurePartStart.reserve(records + 1);
    g.partStart.reserve(records + 1);
    adviseHugePages(g.partStart.data(), g.partStart.capacity() * sizeof(uint32_t));
    adviseHugePages(g.featurePartStart.data(), g.featurePartStart.capacity() * sizeof(uint32_t));
    if (!runs.grows) {
        faultInParallel({{g.xy.data(), g.xy.capacity() * sizeof(double)},
                         {g.bounds.data(), g.bounds.capacity() * sizeof(Rectangle)}},
                        runs.count());
        g.xy.resize(2 * runs.firstVertex.back());
    } else {
        adviseHugePages(g.xy.data(), g.xy.capacity() * sizeof(double));
        adviseHugePages(g.bounds.data(), g.bounds.capacity() * sizeof(Rectangle));
    }
    g.bounds.resize(records);
    g.partStart.push_back(0);
    g.featurePartStart.push_back(0);

    std::vector<RunResult> results(runs.count());
    inParallel(runs.count(), [&](size_t run) {
        BlockReader reader(shpPath, fileName, QFileInfo(shxPath).fileName());
        RecordParser parser(g, runs, run, results[run], index.shapeType(), fileName);
        for (size_t r = runs.firstRecord[run]; r < runs.firstRecord[run + 1]; ++r) {
            const size_t length = index.length(r);
            const unsigned char* record = reader.at(index.offset(r), 8 + length, r);
            parser.add(r, record + 8, length);
        }
    });
    joinRuns(g, runs, results);
    return g;
}

}  // namespace mapcomponent
