// Small areas' pixels are written without the painter; the raster must be the one the painter
// alone makes, also where pixel centres lie exactly on outlines (a grid at whole pixels) and
// in views that cut areas at the picture's edges.
#include <gtest/gtest.h>

#include <random>

#include "FeatureRaster.h"
#include "map_fixtures.h"

using namespace maptest;

namespace {

// Jittered quadrilaterals sharing their corners, as a dense geography's areas do.
std::shared_ptr<GeoDataset> jitteredTiling(int columns, int rows, double jitter) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> shift(-jitter, jitter);
    std::vector<Point> corners;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            const bool inner = r > 0 && c > 0 && r < rows && c < columns;
            corners.push_back({c + (inner ? shift(rng) : 0), r + (inner ? shift(rng) : 0)});
        }
    std::vector<Rings> features;
    const auto at = [&](int r, int c) { return corners[size_t(r * (columns + 1) + c)]; };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            features.push_back(
                {{at(r, c), at(r + 1, c), at(r + 1, c + 1), at(r, c + 1), at(r, c)}});
    return areas(features, QStringLiteral("tiling"));
}

// Overlapping small areas with holes and several parts, so that overlaps and even-odd matter.
std::shared_ptr<GeoDataset> overlappingBits(int count) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Rings> features;
    for (int f = 0; f < count; ++f) {
        const double cx = 40 * unit(rng), cy = 25 * unit(rng), r = 0.05 + 0.6 * unit(rng);
        Rings rings(1);
        const int corners = 3 + f % 7;
        for (int k = 0; k < corners; ++k) {
            // A star now and then: its edges cross.
            const double a = 2 * M_PI * k * (f % 5 == 0 ? 2 : 1) / corners;
            rings[0].push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        if (f % 3 == 0)
            rings.push_back(box(cx - r / 3, cy - r / 3, cx + r / 3, cy + r / 3));
        if (f % 7 == 0)
            rings.push_back(box(cx + r, cy, cx + 1.4 * r, cy + 0.4 * r));
        features.push_back(rings);
    }
    return areas(features, QStringLiteral("bits"));
}

}  // namespace

TEST(FeatureRasterDirect, EqualsThePaintersRasterPixelForPixel) {
    struct Case {
        const char* name;
        std::shared_ptr<GeoDataset> dataset;
        ViewTransform view;
    };
    const auto tiling = jitteredTiling(200, 120, 0.3);
    const auto squares = grid(60, 40);
    const auto bits = overlappingBits(6000);
    const Case cases[] = {
        {"tiling, under a pixel each", tiling, {0, 120, 0.9, 180, 108}},
        {"tiling, a few pixels each", tiling, {10, 80, 3.3, 300, 200}},
        {"tiling, cut at every edge", tiling, {-0.37, 100.2, 2.71, 250, 190}},
        // Unit squares with outlines at whole pixels, and through pixel centres and corners
        // (where the painter's own rules decide).
        {"grid at whole pixels", squares, {0, 40, 4, 240, 160}},
        {"grid through pixel centres", squares, {-0.5, 40.5, 1, 61, 41}},
        {"grid through centres, 3 pixels a square", squares, {-0.5 / 3, 40 + 0.5 / 3, 3, 181, 121}},
        {"grid, a pixel per square", squares, {0, 40, 1, 60, 40}},
        {"overlapping bits", bits, {0, 25, 7.3, 292, 183}},
        {"overlapping bits, small", bits, {-1, 26, 1.7, 70, 46}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureRaster::Options painterOnly;
        painterOnly.direct = false;
        const auto direct = FeatureRaster::build(c.dataset, c.view);
        const auto painted = FeatureRaster::build(c.dataset, c.view, painterOnly);
        ASSERT_TRUE(direct && painted);
        size_t differing = 0;
        for (size_t p = 0; p < painted->cells().size(); ++p)
            differing += direct->cells()[p] != painted->cells()[p];
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(direct->guestGroups(), painted->guestGroups());
    }
}

TEST(FeatureRasterDirect, AStopRaisedBeforehandGivesNoRaster) {
    const std::atomic<bool> stop = true;
    FeatureRaster::Options options;
    options.stop = &stop;
    EXPECT_EQ(FeatureRaster::build(jitteredTiling(50, 50, 0.2), {0, 50, 2, 100, 100}, options),
              nullptr);
}
