#pragma once
// Reads the selection off the screen of a main window: blue pixels on the grabbed map, blue
// boxes on the plot surface, the records listed in the details grid. Tests drive the window
// with real mouse events and use this to check that the three agree.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <optional>
#include <set>

#include "DetailsGrid.h"
#include "ScatterPlot.h"
#include "VeltanSliders.h"

class SelectionProbe {
public:
    explicit SelectionProbe(veltan::VeltanSliders& window) : w(window) {}

    const mapcomponent::Geometry& geometry() const {
        return w.Map1->layer(0)->GeoDataset()->geometry;
    }
    uint32_t featureCount() const { return uint32_t(geometry().featureCount()); }

    // The feature whose text field `field` reads `value`.
    uint32_t feature(const QString& field, const QString& value) const {
        const auto& table = *w.Map1->layer(0)->data()->attributes;
        const auto& column = table.columns[size_t(table.fieldIndex(field))];
        for (uint32_t f = 0; f < featureCount(); ++f)
            if (column.valueText(f) == value)
                return f;
        ADD_FAILURE() << "no feature with " << field.toStdString() << " = " << value.toStdString();
        return 0;
    }

    // A map pixel whose neighbours all lie inside the feature, or nullopt for a feature too
    // small (or outside the view) to have one.
    std::optional<QPoint> insidePixel(uint32_t f) const {
        const mapcomponent::Geometry& g = geometry();
        const mapcomponent::Rectangle b = g.bounds[f];
        const QPointF a = w.Map1->fromMapPoint({b.left, b.top});
        const QPointF c = w.Map1->fromMapPoint({b.right, b.bottom});
        const QRect area = QRect(a.toPoint(), c.toPoint()).normalized() & w.Map1->rect();
        const auto inside = [&](int x, int y) {
            return g.featureContains(f, w.Map1->toMapPoint(x + 0.5, y + 0.5));
        };
        for (int y = area.top() + 2; y <= area.bottom() - 2; ++y) {
            for (int x = area.left() + 2; x <= area.right() - 2; ++x) {
                bool all = true;
                for (int dy = -2; dy <= 2 && all; ++dy)
                    for (int dx = -2; dx <= 2 && all; ++dx)
                        all = inside(x + dx, y + dy);
                if (all)
                    return QPoint(x, y);
            }
        }
        return std::nullopt;
    }

    // `p` in widget pixels; the picture has the screen's.
    QRgb mapPixel(QPoint p) const {
        const double ratio = w.Map1->pixelRatio();
        return w.Map1->picture().pixel(QPoint(int(p.x() * ratio), int(p.y() * ratio))) & 0xFFFFFFu;
    }
    bool blueOnMap(uint32_t f) const {
        const auto p = insidePixel(f);
        return p && mapPixel(*p) == 0x0000FFu;
    }

    // The plot box of a feature (its anchor, in the surface's pixels), or nullopt when it has
    // no box.
    std::optional<QPoint> plotBox(uint32_t f) const {
        const scatterplot::PlotModel& m = w.ScatterPlot1->model();
        const auto& table = *w.Map1->layer(0)->data()->attributes;
        const int xi = table.fieldIndex(m.xField()), yi = table.fieldIndex(m.yField());
        if (xi < 0 || yi < 0)
            return std::nullopt;
        const auto& xc = table.columns[size_t(xi)];
        const auto& yc = table.columns[size_t(yi)];
        if (xc.isNull(f) || yc.isNull(f))
            return std::nullopt;
        // A box of a plot squeezed to a few pixels may have no inside to show a colour in.
        if (m.surfaceMapping().boxWidth < 3 || m.surfaceMapping().boxHeight < 3)
            return std::nullopt;
        const auto anchor = m.surfaceMapping().anchor(xc.number(f), yc.number(f));
        // A box beyond the plot's cached range lies off the surface: nothing to see.
        const scatterplot::BoxMapping b = m.surfaceMapping();
        if (!anchor || !QRect(*anchor + QPoint(1, 1), QSize(b.boxWidth - 2, b.boxHeight - 2))
                            .intersects(m.surface().image().rect()))
            return std::nullopt;
        return anchor;
    }
    // Blue anywhere inside the box: outlines of boxes drawn over it may cross its middle.
    bool blueInPlot(uint32_t f) const {
        const auto box = plotBox(f);
        if (!box)
            return false;
        const scatterplot::PlotModel& m = w.ScatterPlot1->model();
        const scatterplot::BoxMapping b = m.surfaceMapping();
        const QImage& image = m.surface().image();
        for (int y = box->y() + 1; y < box->y() + b.boxHeight - 1; ++y)
            for (int x = box->x() + 1; x < box->x() + b.boxWidth - 1; ++x)
                if (image.valid(x, y) && (image.pixel(x, y) & 0xFFFFFFu) == 0x0000FFu)
                    return true;
        return false;
    }
    // Whether a box of the selected ones that overlap `f`, directly or through others, shows
    // blue. Where boxes are dense (a plot a few pixels high), the outlines of the boxes drawn
    // later can cover the whole inside of every box but the last.
    bool blueInCluster(uint32_t f, const std::set<uint32_t>& selected) const {
        const scatterplot::BoxMapping b = w.ScatterPlot1->model().surfaceMapping();
        std::set<uint32_t> reached{f};
        std::vector<uint32_t> open{f};
        while (!open.empty()) {
            const auto at = plotBox(open.back());
            open.pop_back();
            for (uint32_t s : selected) {
                const auto other = reached.count(s) ? std::nullopt : plotBox(s);
                if (!at || !other || std::abs(other->x() - at->x()) > b.boxWidth ||
                    std::abs(other->y() - at->y()) > b.boxHeight)
                    continue;
                if (blueInPlot(s))
                    return true;
                reached.insert(s);
                open.push_back(s);
            }
        }
        return false;
    }
    // A point of the plot surface widget (in widget pixels, for the pointer) at the centre of a
    // feature's box.
    QPoint plotCentre(uint32_t f) const {
        const scatterplot::BoxMapping b = w.ScatterPlot1->model().surfaceMapping();
        const QPoint a = *plotBox(f);
        const double ratio = w.ScatterPlot1->model().pixelRatio();
        return {int((a.x() + b.boxWidth / 2) / ratio), int((a.y() + b.boxHeight / 2) / ratio)};
    }
    QWidget* plotSurface() const { return w.ScatterPlot1->findChild<QWidget*>("Picture1"); }

    // What the map is asked to highlight: the collected shapes while a Ctrl collection is
    // shown, otherwise the current selection.
    std::set<uint32_t> highlighted() const {
        std::set<uint32_t> out;
        if (w.collectionShown()) {
            for (const mapcomponent::Shape& s : w.selectedShapes)
                out.insert(s.feature());
        } else if (w.currentSelection) {
            out.insert(w.currentSelection->rows().begin(), w.currentSelection->rows().end());
        }
        return out;
    }
    std::set<uint32_t> gridFeatures() const {
        std::set<uint32_t> out;
        const veltan::DetailsGridModel& grid = w.details->grid();
        for (int r = 2; r < grid.rows(); ++r)
            if (grid.featureAt(r) >= 0)
                out.insert(uint32_t(grid.featureAt(r)));
        return out;
    }

    // Where map, plot and grid disagree about the selected features (empty when they show the
    // same ones). A shown grid lists exactly the highlighted features; an empty selection
    // shows no grid. (The grid may be hidden with a selection: the logo shows the about text,
    // and a Ctrl selection of nothing keeps the collected features on map and plot.)
    QStringList disagreements() const {
        QStringList problems;
        const auto problem = [&problems](const QString& text) { problems << text; };
        const std::set<uint32_t> selected = highlighted();
        const bool shown = w.details->isVisibleTo(&w);
        if (shown == w.cpyright->isVisibleTo(&w))
            problem(QStringLiteral("grid and about text both shown or both hidden"));
        if (shown && gridFeatures() != selected)
            problem(QStringLiteral("grid lists %1 features, the map highlights %2")
                        .arg(gridFeatures().size())
                        .arg(selected.size()));
        if (shown && selected.empty())
            problem(QStringLiteral("grid shown without a selection"));
        const scatterplot::BoxMapping b = w.ScatterPlot1->model().surfaceMapping();
        for (uint32_t f = 0; f < featureCount(); ++f) {
            const bool in = selected.count(f) > 0;
            if (insidePixel(f) && blueOnMap(f) != in)
                problem(QStringLiteral("map: feature %1 %2").arg(f).arg(in ? "not blue" : "blue"));
            const auto box = plotBox(f);
            if (!box)
                continue;
            const auto overlaps = [&](uint32_t s) {
                const auto other = plotBox(s);
                return s != f && other && std::abs(other->x() - box->x()) <= b.boxWidth &&
                       std::abs(other->y() - box->y()) <= b.boxHeight;
            };
            if (in) {
                if (!blueInPlot(f) && !blueInCluster(f, selected))
                    problem(QStringLiteral("plot: feature %1 not blue").arg(f));
                continue;
            }
            // An unselected box may lie under a selected one.
            const bool covered = std::any_of(selected.begin(), selected.end(), overlaps);
            if (!covered && blueInPlot(f))
                problem(QStringLiteral("plot: feature %1 blue").arg(f));
        }
        return problems;
    }
    void expectAgree(const std::string& where) const {
        const QStringList problems = disagreements();
        EXPECT_TRUE(problems.isEmpty()) << where << ": " << problems.join("; ").toStdString();
    }

    // Real mouse gestures on the map.
    void click(QPoint p, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(w.Map1, Qt::LeftButton, mods, p);
    }
    void drag(QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton,
              Qt::KeyboardModifiers mods = {}) {
        QTest::mousePress(w.Map1, button, mods, from);
        QTest::mouseMove(w.Map1, (from + to) / 2);
        QTest::mouseMove(w.Map1, to);
        QTest::mouseRelease(w.Map1, button, mods, to);
    }
    void plotDrag(QPoint from, QPoint to) {
        QWidget* s = plotSurface();
        QTest::mousePress(s, Qt::LeftButton, {}, from);
        QTest::mouseMove(s, to);
        QTest::mouseRelease(s, Qt::LeftButton, {}, to);
    }

private:
    veltan::VeltanSliders& w;
};
