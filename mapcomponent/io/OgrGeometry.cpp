// Shapes read through OGR into the flat geometry, for the files and layers our own .shp
// reader leaves to it.
#include "OgrGeometry.h"

#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "LoadError.h"
#include "LoadProgress.h"
#include "OgrSupport.h"

namespace mapcomponent {

namespace {

// wkbFlatten() drops the Z and M variants, so a 3D point layer is still Point. Whatever is not
// listed, a layer of unknown or mixed type included, counts as Polygon.
GeometryKind kindOf(OGRwkbGeometryType type) {
    switch (wkbFlatten(type)) {
        case wkbPoint:
        case wkbMultiPoint:
            return GeometryKind::Point;
        case wkbLineString:
        case wkbMultiLineString:
            return GeometryKind::Line;
        default:
            return GeometryKind::Polygon;
    }
}

// Collects features into flat arrays. xy holds x and y in turn, partStart the vertex at which each
// part begins, and featurePartStart the part at which each feature begins. Both start arrays open
// with 0 and gain an entry at each end, so item i spans entries i to i + 1. A ring of 4 points
// followed by a null shape gives partStart {0, 4} and featurePartStart {0, 1, 1}.
class GeometryBuilder {
public:
    GeometryBuilder(GeometryKind kind, size_t vertexBound, size_t features) {
        m_g.kind = kind;
        // Reserving up front spares the copies, and the doubled peak, of a growing array.
        m_g.xy.reserve(2 * vertexBound);
        m_g.bounds.reserve(features);
        adviseHugePages(m_g.xy.data(), m_g.xy.capacity() * sizeof(double));
        adviseHugePages(m_g.bounds.data(), m_g.bounds.capacity() * sizeof(Rectangle));
        m_g.featurePartStart.reserve(features + 1);
        m_g.partStart.reserve(features + 1);
        m_g.partStart.push_back(0);
        m_g.featurePartStart.push_back(0);
    }

    void addFeature(const OGRGeometry* geometry) {
        const size_t firstDouble = m_g.xy.size();
        // A null or empty geometry adds no vertices, but still gets its entry in featurePartStart
        // and an empty rectangle below. Skipping it would shift the later features against their
        // attribute rows.
        if (geometry != nullptr && !geometry->IsEmpty())
            addGeometry(*geometry);
        // partStart has one entry more than there are parts, hence the - 1.
        m_g.featurePartStart.push_back(uint32_t(m_g.partStart.size() - 1));
        m_g.bounds.push_back(boundsOf(firstDouble));
        m_g.extent.expandBy(m_g.bounds.back());
        for (size_t i = firstDouble; i < m_g.xy.size(); ++i) {
            if (!std::isfinite(m_g.xy[i]))
                failLoad(
                    QStringLiteral("A shape has a vertex at an infinite or undefined coordinate."));
        }
    }

    // Moves the arrays out, so it has to be the last call on a builder.
    Geometry take() { return std::move(m_g); }

private:
    void closePart() {
        // Checked before the cast below, which would otherwise wrap round and point the part at
        // the wrong vertices.
        if (m_g.xy.size() / 2 > std::numeric_limits<uint32_t>::max())
            failLoad(QStringLiteral("The geography has more than 4 billion vertices."));
        m_g.partStart.push_back(uint32_t(m_g.xy.size() / 2));
    }

    void addCurve(const OGRSimpleCurve& curve) {
        const int n = curve.getNumPoints();
        // A curve without points must not close a part, or the feature would hold a part of no
        // vertices.
        if (n <= 0)
            return;
        const size_t at = m_g.xy.size();
        m_g.xy.resize(at + 2 * size_t(n));
        // Both strides are two doubles, so the x values land in the even places and the y values
        // in the odd ones, straight in the array without a copy in between.
        curve.getPoints(&m_g.xy[at], 2 * sizeof(double), &m_g.xy[at + 1], 2 * sizeof(double));
        closePart();
    }

    void addGeometry(const OGRGeometry& geometry) {
        switch (wkbFlatten(geometry.getGeometryType())) {
            case wkbPoint: {
                const OGRPoint* p = geometry.toPoint();
                m_g.xy.push_back(p->getX());
                m_g.xy.push_back(p->getY());
                closePart();
                return;
            }
            case wkbLineString:
            case wkbLinearRing:
                addCurve(*geometry.toSimpleCurve());
                return;
            case wkbPolygon:
                // The outer ring and the holes each become a part of their own, with nothing to
                // tell them apart. Together with the collections below, which add their members in
                // turn, a multipolygon of two polygons, one with a hole, becomes three parts of
                // one feature.
                for (const OGRLinearRing* ring : *geometry.toPolygon())
                    addCurve(*ring);
                return;
            case wkbMultiPoint:
            case wkbMultiLineString:
            case wkbMultiPolygon:
            case wkbGeometryCollection:
                for (const OGRGeometry* part : *geometry.toGeometryCollection())
                    addGeometry(*part);
                return;
            default: {
                // Curves, surfaces and the like: their straight-line form is what we draw.
                std::unique_ptr<OGRGeometry> linear(geometry.getLinearGeometry());
                // Goes on only when the type has changed. A geometry that comes back with the same
                // type would end up in this branch again and recurse without end; such a one adds
                // no part.
                if (linear &&
                    wkbFlatten(linear->getGeometryType()) != wkbFlatten(geometry.getGeometryType()))
                    addGeometry(*linear);
            }
        }
    }

    Rectangle boundsOf(size_t firstDouble) const {
        if (firstDouble >= m_g.xy.size())
            return Rectangle::empty();
        // Starts from the first vertex of the feature, so the loop begins at the second. This
        // relies on xy growing by whole pairs only.
        Rectangle b{m_g.xy[firstDouble], m_g.xy[firstDouble + 1], m_g.xy[firstDouble],
                    m_g.xy[firstDouble + 1]};
        for (size_t i = firstDouble + 2; i < m_g.xy.size(); i += 2) {
            b.left = std::min(b.left, m_g.xy[i]);
            b.right = std::max(b.right, m_g.xy[i]);
            b.bottom = std::min(b.bottom, m_g.xy[i + 1]);
            b.top = std::max(b.top, m_g.xy[i + 1]);
        }
        return b;
    }

    Geometry m_g;
};

}  // namespace

Geometry readGeometry(OGRLayer& layer, size_t vertexBound, size_t expected, const QString& fileName,
                      std::vector<uint32_t>& fids) {
    // Attributes come from the .dbf reader: OGR need not decode them.
    CPLStringList ignored;
    OGRFeatureDefn* defn = layer.GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i)
        ignored.AddString(defn->GetFieldDefn(i)->GetNameRef());
    ignored.AddString("OGR_STYLE");
    // The setting stays on the layer after this function returns, so a later reading of attributes
    // from the same layer would find them left out.
    layer.SetIgnoredFields(const_cast<const char**>(ignored.List()));

    GeometryBuilder builder(kindOf(layer.GetGeomType()), vertexBound, expected);
    fids.reserve(expected);
    layer.ResetReading();
    // The checks below look at GDAL's last error, which stays until it is cleared. One left from
    // earlier work would condemn the first feature.
    CPLErrorReset();
    // Explicit calls, not a range-for over the layer: that one resets the reading.
    while (OGRFeature* raw = layer.GetNextFeature()) {
        const std::unique_ptr<OGRFeature> feature(raw);
        if (CPLGetLastErrorType() >= CE_Failure)
            failLoad(QuietGdalErrors::withReason(QStringLiteral("%1 is damaged.").arg(fileName)));
        builder.addFeature(feature->GetGeometryRef());
        // Pushed once for each addFeature(), so fids[i] is the record behind feature i of the
        // geometry.
        fids.push_back(uint32_t(feature->GetFID()));
    }
    // GetNextFeature() returns null at the end of the layer and on a failure alike; only the last
    // error tells the two apart.
    if (CPLGetLastErrorType() >= CE_Failure)
        failLoad(QuietGdalErrors::withReason(QStringLiteral("%1 is damaged.").arg(fileName)));
    return builder.take();
}

Geometry readLayerFeatures(OGRLayer& layer, size_t vertexBound, AttributeTable& table,
                           const QString& fileName) {
    // A driver that cannot tell the count returns a negative number. Taken as 0 it only means less
    // is reserved, as the arrays grow anyway.
    const size_t expected = size_t(std::max<GIntBig>(layer.GetFeatureCount(), 0));
    GeometryBuilder builder(kindOf(layer.GetGeomType()), vertexBound, expected);
    // Counts features, not bytes, so the total of the progress has to be in features too for its
    // fraction to make sense.
    constexpr uint64_t kBlock = 4096;
    layer.ResetReading();
    CPLErrorReset();
    // Explicit calls, not a range-for over the layer: that one resets the reading.
    while (OGRFeature* raw = layer.GetNextFeature()) {
        const std::unique_ptr<OGRFeature> feature(raw);
        if (CPLGetLastErrorType() >= CE_Failure)
            failLoad(QuietGdalErrors::withReason(QStringLiteral("%1 is damaged.").arg(fileName)));
        builder.addFeature(feature->GetGeometryRef());
        // Shape and values are appended in the same pass, which keeps row i of the table with
        // feature i.
        appendFeatureValues(table, *feature);
        if (table.rowCount % kBlock == 0)
            loadCheckpoint(kBlock);
    }
    // Reports what is left after the last full block: 10000 features make two blocks of 4096 and a
    // rest of 1808. With no rest it still looks for a cancel.
    loadCheckpoint(table.rowCount % kBlock);
    if (CPLGetLastErrorType() >= CE_Failure)
        failLoad(QuietGdalErrors::withReason(QStringLiteral("%1 is damaged.").arg(fileName)));
    return builder.take();
}

QString layerSrsWkt(OGRLayer& layer) {
    const OGRSpatialReference* srs = layer.GetSpatialRef();
    if (srs == nullptr)
        return {};
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2018", nullptr};
    srs->exportToWkt(&wkt, options);
    // Copied into the QString before the buffer is freed. exportToWkt() allocates that buffer and
    // the caller owns it; if it stays null, the result is an empty text.
    const QString text = QString::fromUtf8(wkt ? wkt : "");
    CPLFree(wkt);
    return text;
}

}  // namespace mapcomponent
