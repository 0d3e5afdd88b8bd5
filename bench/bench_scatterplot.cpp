// The scatter plot's share of one slider step: DoDQ redraws every passing record on an
// 800 x 400 surface. Measured for 10k, 100k and 1M passing records: through the control with a
// map layer (a uniform and a bell-shaped field, as the synthetic geographies' first two), and
// on the model alone with skewed data (much of the surface stays white) and uniform data.
#include <benchmark/benchmark.h>

#include "OffscreenBenchmarks.h"

#include <QApplication>
#include <algorithm>
#include <random>

#include "BenchSizes.h"
#include "MapLayer.h"
#include "PlotModel.h"
#include "ScatterPlot.h"

using namespace scatterplot;

namespace {

class ArraySource : public PlotSource {
public:
    ArraySource(size_t n, bool clustered, unsigned seed) {
        std::mt19937 gen(seed);
        std::lognormal_distribution<double> skewed(10, 1.2);  // like populations or areas
        std::uniform_real_distribution<double> uniform(0, 1e6);
        m_x.resize(n);
        m_y.resize(n);
        for (size_t i = 0; i < n; ++i) {
            m_x[i] = clustered ? skewed(gen) : uniform(gen);
            m_y[i] = clustered ? m_x[i] * 0.3 + skewed(gen) : uniform(gen);
        }
        m_rows.resize(n);
        for (size_t i = 0; i < n; ++i)
            m_rows[i] = uint32_t(i);
    }
    int fieldCount() const override { return 2; }
    FieldInfo field(int index) const override { return {index == 0 ? "X" : "Y", 5}; }
    const std::vector<uint32_t>& rows() const override { return m_rows; }
    NumberColumn numbers(int field) const override {
        const std::vector<double>& v = field == 0 ? m_x : m_y;
        return {v.data(), v.size(), nullptr, 0};
    }
    QString text(int, uint32_t) const override { return {}; }

private:
    std::vector<double> m_x;
    std::vector<double> m_y;
    std::vector<uint32_t> m_rows;
};

// A model plotting X against Y of the source on the benchmarks' 800 x 400 surface.
void prepareModel(PlotModel& model, const std::shared_ptr<ArraySource>& source) {
    model.LoadData(source, QString());
    model.setXField("X");
    model.setYField("Y");
    model.CacheRange("X");
    model.CacheRange("Y");
    model.setSurfaceSize(800, 400);
    model.updateCoordinates();
}

void plotted(benchmark::State& state, bool clustered) {
    const size_t n = size_t(state.range(0));
    const auto source = std::make_shared<ArraySource>(n, clustered, 7);
    PlotModel model;
    prepareModel(model, source);
    for (auto _ : state) {
        model.DoDQ(source);
        benchmark::DoNotOptimize(model.surface().image().constBits());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

void DoDQ_Clustered(benchmark::State& state) {
    plotted(state, true);
}
void DoDQ_Uniform(benchmark::State& state) {
    plotted(state, false);
}

// The straightforward drawing, box after box, for comparison.
void BoxByBox_Clustered(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const auto source = std::make_shared<ArraySource>(n, true, 7);
    PlotModel model;
    prepareModel(model, source);
    PlotSurface surface;
    surface.resize(800, 400);
    for (auto _ : state) {
        surface.clear(kBackground);
        surface.drawBoxesOneByOne(source->rows(), source->numbers(0), source->numbers(1),
                                  model.boxMapping(), kPlotted, 0xff000000u);
        benchmark::DoNotOptimize(surface.image().constBits());
    }
}

// Each of the two ways of drawing alone, to see where one beats the other.
void Method(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const bool clustered = state.range(1) != 0;
    const auto method = PlotSurface::BoxMethod(state.range(2));
    const auto source = std::make_shared<ArraySource>(n, clustered, 7);
    PlotModel model;
    prepareModel(model, source);
    PlotSurface surface;
    surface.resize(800, 400);
    for (auto _ : state) {
        surface.clear(kBackground);
        surface.drawBoxes(source->rows(), source->numbers(0), source->numbers(1),
                          model.boxMapping(), kPlotted, 0xff000000u, method);
        benchmark::DoNotOptimize(surface.image().constBits());
    }
}

// A layer of n points with a uniform field A0 and a bell-shaped field A1.
mapcomponent::MapLayerPtr pointLayer(size_t n) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> uniform(0, 1000);
    std::normal_distribution<double> bell(500, 120);
    mapcomponent::Column a0(QStringLiteral("A0"), mapcomponent::TypeDouble);
    mapcomponent::Column a1(QStringLiteral("A1"), mapcomponent::TypeDouble);
    a0.reserve(n);
    a1.reserve(n);
    auto dataset = std::make_shared<mapcomponent::GeoDataset>();
    mapcomponent::Geometry& g = dataset->geometry;
    g.kind = mapcomponent::GeometryKind::Point;
    g.featurePartStart.push_back(0);
    for (size_t i = 0; i < n; ++i) {
        const double x = uniform(gen);
        const double y = bell(gen);
        a0.appendNumber(x);
        a1.appendNumber(y);
        g.partStart.push_back(uint32_t(i));
        g.xy.insert(g.xy.end(), {x, y});
        g.featurePartStart.push_back(uint32_t(i + 1));
        g.bounds.push_back({x, y, x, y});
    }
    g.partStart.push_back(uint32_t(n));
    auto table = std::make_shared<mapcomponent::AttributeTable>();
    table->columns = {a0, a1};
    table->rowCount = n;
    dataset->attributes = table;
    return std::make_shared<mapcomponent::MapLayer>(dataset);
}

// Shows the control with the layer's records, sized so that its plot surface is 800 x 400.
void showWithSurface800x400(ScatterPlot& plot, const mapcomponent::MapLayerPtr& layer) {
    plot.resize(900, 480);
    plot.show();
    plot.LoadData(layer, layer->Records(), QString(), QString(), QString());
    const QWidget* picture = plot.findChild<QWidget*>(QStringLiteral("Picture1"));
    plot.resize(plot.width() + 800 - picture->width(), plot.height() + 400 - picture->height());
}

void ControlDoDQ(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const mapcomponent::MapLayerPtr layer = pointLayer(n);
    ScatterPlot plot;
    showWithSurface800x400(plot, layer);
    if (plot.model().surface().width() != 800 || plot.model().surface().height() != 400)
        state.SkipWithError("the plot surface is not 800 x 400");
    const mapcomponent::Recordset passing = layer->Records();
    for (auto _ : state) {
        plot.DoDQ(passing);
        benchmark::DoNotOptimize(plot.model().surface().image().constBits());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

// The plot's part of one slider movement: the passing records change by a thin slice of x
// values, as when the x field's thumb moves by one step, and the plot follows.
void PlotStep(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const mapcomponent::MapLayerPtr layer = pointLayer(n);
    ScatterPlot plot;
    showWithSurface800x400(plot, layer);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int phase = step++ % 80;
        const double high = phase < 40 ? 1000 - phase * 15 : 400 + (phase - 40) * 15;
        layer->setFilterExpression(QStringLiteral("A0 <= %1").arg(high));
        const mapcomponent::Recordset passing = layer->Records();
        state.ResumeTiming();
        plot.DoDQ(passing);
        benchmark::DoNotOptimize(plot.model().surface().image().constBits());
    }
}

}  // namespace

BENCHMARK(PlotStep)->Apply(atBenchSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(ControlDoDQ)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(Method)
    ->ArgsProduct({{10'000, 30'000, 100'000, 1'000'000}, {0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DoDQ_Clustered)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(DoDQ_Uniform)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BoxByBox_Clustered)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return runOffscreenBenchmarks(argc, argv);
}
