#include "Map.h"

#include "MouseCodes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "FeatureRaster.h"
#include "MapRenderer.h"

namespace mapcomponent {

namespace {

int buttonCode(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return 1;
        case Qt::RightButton:
            return 2;
        case Qt::MiddleButton:
            return 4;
        default:
            return 0;
    }
}

bool isFinite(const Rectangle& r) {
    return std::isfinite(r.left) && std::isfinite(r.right) && std::isfinite(r.top) &&
           std::isfinite(r.bottom);
}

Rectangle around(Point c, double width, double height) {
    return {c.x - width / 2, c.y + height / 2, c.x + width / 2, c.y - height / 2};
}

// A little room around the geography; a single point gets a unit square.
Rectangle padded(const Rectangle& r) {
    if (r.isEmpty() || !isFinite(r))
        return Rectangle::empty();
    double padX = r.width() * 0.02, padY = r.height() * 0.02;
    if (padX <= 0)
        padX = padY;
    if (padY <= 0)
        padY = padX;
    if (padX <= 0)
        padX = padY = 1;
    return {r.left - padX, r.top + padY, r.right + padX, r.bottom - padY};
}

}  // namespace

// The rasters of one view being built on another thread. The thread reads only the datasets,
// which never change once loaded (a layer given another dataset holds a new one), and hands
// its rasters back to the widget's thread; it never touches a layer or a widget.
struct Map::Job {
    ViewTransform view;
    std::vector<GeoDatasetPtr> datasets;
    std::vector<std::shared_ptr<const FeatureRaster>> rasters;  // when done, one per dataset
    // The colours by class of layers whose renderer changed (a colour-by): worked out from a
    // copy of the renderer, as the layer's own may change meanwhile.
    struct Colours {
        std::shared_ptr<const ClassBreaksRenderer> renderer;
        std::shared_ptr<const AttributeTable> attributes;
        Colour own = 0;
        size_t features = 0;
        std::shared_ptr<const std::vector<uint32_t>> result;  // when done
    };
    std::vector<Colours> colours;
    std::vector<LayerState> colourStates;  // whose colours they are; the widget's thread only
    std::atomic<bool> stop = false;
    bool failed = false;
    std::thread thread;
};

Map::Map(QWidget* parent) : QWidget(parent), m_renderer(std::make_unique<MapRenderer>()) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

Map::~Map() {
    // A job's last act is to post its end to this widget, which never waits for anything
    // from here, so joining cannot deadlock; a stopped job ends within a few thousand areas.
    for (const auto& job : m_jobs)
        job->stop = true;
    for (const auto& job : m_jobs)
        if (job->thread.joinable())
            job->thread.join();
}

// ---------------------------------------------------------------------------------------------
// Layer list

MapLayerPtr Map::layer(int index) const {
    if (index < 0 || index >= layerCount())
        return nullptr;
    return m_layers[size_t(index)];
}

MapLayerPtr Map::layer(const QString& name) const {
    for (const MapLayerPtr& l : m_layers)
        if (l->Name == name)
            return l;
    return nullptr;
}

GeoDatasetPtr Map::inMapSystem(const GeoDatasetPtr& dataset, QString* error) {
    if (m_mapSrs.isEmpty() || dataset->srsWkt.isEmpty() || dataset->sameSystemAs(m_mapSrs))
        return dataset;
    std::erase_if(m_reprojections,
                  [](const Reprojection& r) { return r.source.expired() || r.result.expired(); });
    for (const Reprojection& r : m_reprojections)
        if (r.source.lock() == dataset)
            return r.result.lock();
    // The base and query layers share one dataset; sharing its reprojection keeps them on one
    // raster and halves the memory.
    GeoDatasetPtr result = dataset->reprojectedTo(m_mapSrs, error);
    if (result)
        m_reprojections.push_back({dataset, result});
    return result;
}

bool Map::addLayer(const MapLayerPtr& newLayer) {
    if (!newLayer || !newLayer->GeoDataset())
        return false;
    if (std::find(m_layers.begin(), m_layers.end(), newLayer) != m_layers.end())
        return false;
    const bool first = m_layers.empty();
    if (first) {
        m_mapSrs = newLayer->GeoDataset()->srsWkt;
    } else {
        try {
            QString error;
            const GeoDatasetPtr shown = inMapSystem(newLayer->GeoDataset(), &error);
            if (!shown)
                return false;
            if (shown != newLayer->GeoDataset())
                newLayer->replaceDataset(shown);
        } catch (...) {
            return false;
        }
    }
    m_layers.insert(m_layers.begin(), newLayer);
    if (first) {
        // A layer added hidden still decides where the map starts.
        const Rectangle full = fullExtent();
        setExtent(full.isEmpty() ? padded(newLayer->GeoDataset()->geometry.extent) : full);
    }
    markDirty();
    return true;
}

void Map::removeLayer(int index) {
    if (index < 0 || index >= layerCount())
        return;
    m_layers.erase(m_layers.begin() + index);
    if (m_layers.empty())
        clearLayers();
    markDirty();
}

void Map::moveLayer(int from, int to) {
    if (from < 0 || from >= layerCount())
        return;
    // A target past either end goes to that end (a background moved "behind the geography"
    // when there is no geography yet lands at the bottom).
    to = std::clamp(to, 0, layerCount() - 1);
    if (from == to)
        return;
    const auto first = m_layers.begin();
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
    markDirty();
}

void Map::moveToTop(int index) {
    moveLayer(index, 0);
}

void Map::clearLayers() {
    m_layers.clear();
    // An empty map takes the coordinate system of the next layer added.
    m_mapSrs.clear();
    m_reprojections.clear();
    m_renderer->clear();
    stopJob();
    markDirty();
}

// ---------------------------------------------------------------------------------------------
// Extents

Rectangle Map::widenToWindow(const Rectangle& r) const {
    if (width() < 1 || height() < 1)
        return r;
    const double aspect = double(width()) / double(height());
    double w = r.width(), h = r.height();
    if (w < h * aspect)
        w = h * aspect;
    else
        h = w / aspect;
    return around(r.centre(), w, h);
}

void Map::setExtent(const Rectangle& requested) {
    if (!isFinite(requested) || requested.isEmpty())
        return;
    Rectangle r = requested;
    if (r.width() <= 0 && r.height() <= 0) {
        // A rectangle of no size (a click instead of a drag) zooms in about that point.
        if (m_extent.isEmpty() || m_extent.width() <= 0)
            return;
        r = around(r.centre(), m_extent.width() / 2, m_extent.height() / 2);
    }
    // Far below this the doubles of the transform lose the picture.
    const Point c = r.centre();
    const double smallest = 1e-9 * std::max({1.0, std::abs(c.x), std::abs(c.y)});
    if (r.width() < smallest && r.height() < smallest)
        r = around(c, smallest, smallest);
    m_requested = r;
    m_extent = widenToWindow(r);
    markDirty();
}

Rectangle Map::fullExtent() const {
    Rectangle all = Rectangle::empty();
    for (const MapLayerPtr& l : m_layers)
        if (l->Visible && l->GeoDataset())
            all.expandBy(l->GeoDataset()->geometry.extent);
    return padded(all);
}

Rectangle Map::layerExtent(int index) const {
    const MapLayerPtr l = layer(index);
    return l && l->GeoDataset() ? padded(l->GeoDataset()->geometry.extent) : Rectangle::empty();
}

double Map::pixelRatio() const {
    return m_pixelRatio > 0 ? m_pixelRatio : devicePixelRatioF();
}

void Map::setPixelRatio(double ratio) {
    m_pixelRatio = ratio;
    markDirty();
}

// The view in device pixels: on a high-density screen the picture has as many pixels as the
// screen shows, so areas and outlines are as sharp as it can show them.
ViewTransform Map::pictureView() const {
    ViewTransform v = currentView();
    const double ratio = pixelRatio();
    if (ratio == 1 || !(ratio > 0))
        return v;
    v.width = int(std::lround(v.width * ratio));
    v.height = int(std::lround(v.height * ratio));
    v.scale *= ratio;
    v.ratio = ratio;
    return v;
}

QSize Map::pictureSize() const {
    const ViewTransform v = pictureView();
    return {v.width, v.height};
}

ViewTransform Map::currentView() const {
    ViewTransform v;
    v.width = width();
    v.height = height();
    if (!m_extent.isEmpty() && m_extent.width() > 0) {
        v.left = m_extent.left;
        v.top = m_extent.top;
        v.scale = double(width()) / m_extent.width();
    }
    return v;
}

Point Map::toMapPoint(double x, double y) const {
    const ViewTransform v = currentView();
    if (!v.isValid())
        return {};
    return v.toMap(x, y);
}

QPointF Map::fromMapPoint(Point p) const {
    const ViewTransform v = currentView();
    if (!v.isValid())
        return {};
    return v.toPixel(p.x, p.y);
}

Rectangle Map::pixelsToMap(QPointF a, QPointF b) const {
    const Point p = toMapPoint(a.x(), a.y());
    const Point q = toMapPoint(b.x(), b.y());
    return {std::min(p.x, q.x), std::max(p.y, q.y), std::max(p.x, q.x), std::min(p.y, q.y)};
}

// ---------------------------------------------------------------------------------------------
// Drawing

void Map::markDirty() {
    m_dirty = true;
    update();
}

void Map::Refresh() {
    redraw(layerCount() - 1);
}

void Map::redrawFromLayer(int index) {
    redraw(std::min(index, layerCount() - 1));
}

void Map::stopJob() {
    if (m_job)
        m_job->stop = true;
    m_job = nullptr;
}

// Starts (or keeps) the making of the current view's rasters on another thread when a big
// geography needs one; true when the redraw is to wait for it.
bool Map::drawInBackground(int fromLayer) {
    const ViewTransform view = pictureView();
    std::vector<GeoDatasetPtr> missing = m_renderer->missingRasters(m_layers, view);
    std::vector<MapRenderer::MissingColours> colours = m_renderer->missingColours(m_layers);
    const bool big =
        std::any_of(
            missing.begin(), missing.end(),
            [&](const GeoDatasetPtr& d) { return d->featureCount() >= m_backgroundFrom; }) ||
        std::any_of(colours.begin(), colours.end(), [&](const MapRenderer::MissingColours& c) {
            return c.features >= m_backgroundFrom;
        });
    if (!big) {
        stopJob();
        return false;
    }
    m_pendingFrom = std::max(m_pendingFrom, fromLayer);
    const auto sameColours = [&](const Job& job) {
        if (job.colourStates.size() != colours.size())
            return false;
        for (size_t i = 0; i < colours.size(); ++i) {
            const LayerState& a = job.colourStates[i];
            const LayerState& b = colours[i].state;
            if (!(a.layer == b.layer && a.looksRevision == b.looksRevision &&
                  a.renderer == b.renderer && a.attributes == b.attributes &&
                  a.dataset == b.dataset && a.colour == b.colour))
                return false;
        }
        return true;
    };
    if (m_job && m_job->view == view && m_job->datasets == missing && sameColours(*m_job))
        return true;  // already on its way
    stopJob();
    auto job = std::make_shared<Job>();
    job->view = view;
    job->datasets = std::move(missing);
    for (MapRenderer::MissingColours& c : colours) {
        job->colours.push_back({std::make_shared<const ClassBreaksRenderer>(*c.state.renderer),
                                c.state.attributes, c.state.colour, c.features, nullptr});
        job->colourStates.push_back(std::move(c.state));
    }
    Map* const self = this;
    job->thread = std::thread([job, self] {
        try {
            FeatureRaster::Options options;
            options.stop = &job->stop;
            for (const GeoDatasetPtr& dataset : job->datasets) {
                auto raster = FeatureRaster::build(dataset, job->view, options);
                if (!raster)
                    break;  // stopped
                job->rasters.push_back(std::move(raster));
            }
            for (Job::Colours& c : job->colours) {
                if (job->stop)
                    break;
                c.result = std::make_shared<const std::vector<uint32_t>>(
                    LayerStack::classColours(*c.renderer, c.attributes.get(), c.own, c.features));
            }
        } catch (...) {
            job->failed = true;
        }
        // The widget outlives every job (its destructor joins them), so it is there to post to;
        // were it deleted before the post arrives, the post goes with it.
        QMetaObject::invokeMethod(
            self, [self, job] { self->jobDone(job); }, Qt::QueuedConnection);
    });
    m_jobs.push_back(job);
    m_job = std::move(job);
    update();  // the last picture, moved to the new view, until the new one is there
    return true;
}

void Map::jobDone(const std::shared_ptr<Job>& job) {
    if (job->thread.joinable())
        job->thread.join();
    std::erase(m_jobs, job);
    if (job != m_job || job->stop)
        return;  // a view left behind
    m_job = nullptr;
    const bool coloured = std::all_of(job->colours.begin(), job->colours.end(),
                                      [](const Job::Colours& c) { return c.result != nullptr; });
    if (job->failed || job->rasters.size() != job->datasets.size() || !coloured) {
        // Out of memory on the other thread: the redraw tries again here, and shows white
        // if that fails too, as a redraw does.
        const size_t from = m_backgroundFrom;
        m_backgroundFrom = SIZE_MAX;
        redraw(std::max(m_pendingFrom, 0));
        m_backgroundFrom = from;
    } else {
        for (auto& raster : job->rasters)
            m_renderer->adoptRaster(std::move(raster));
        for (size_t i = 0; i < job->colours.size(); ++i)
            m_renderer->adoptColours(job->colourStates[i], std::move(job->colours[i].result));
        redraw(std::max(m_pendingFrom, 0));
    }
    if (!m_job)
        emit pictureReady();
}

bool Map::waitForPicture(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (m_job) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (m_job)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Where the last picture lands in the current view, in widget pixels.
QRectF Map::placeholderRect() const {
    const ViewTransform now = pictureView();
    const ViewTransform& was = m_pictureView;
    if (!now.isValid() || !was.isValid())
        return {};
    const double zoom = now.scale / was.scale;
    const double ratio = pixelRatio() > 0 ? pixelRatio() : 1;
    return {(was.left - now.left) * now.scale / ratio, (now.top - was.top) * now.scale / ratio,
            was.width * zoom / ratio, was.height * zoom / ratio};
}

void Map::redraw(int fromLayer) {
    // A big geography's new view is rasterised on another thread; this redraw happens when
    // that is done, for the latest view and with the layers as they are then.
    if (drawInBackground(fromLayer)) {
        m_dirty = false;
        return;
    }
    fromLayer = std::min(std::max(fromLayer, m_pendingFrom), layerCount() - 1);
    m_pendingFrom = -1;
    // Every redraw brings the whole picture up to date from the cached rasters (rewriting only
    // the features whose colour changed), so it never depends on which layer a caller starts
    // from, and never leaves a feature in its old colour.
    m_dirty = false;
    // What was drawn over the last picture is not in the new one, wherever it lay.
    const bool hadOverlay = m_overlaid;
    m_overlaid = false;
    // Let go of the last picture first, so the renderer updates its own in place; drawing over
    // the new one (a selection) then works on a copy and leaves the renderer's clean.
    m_picture = QImage();
    m_pictureView = pictureView();
    m_picture = m_renderer->compose(m_layers, m_pictureView);
    m_lastDrawn.clear();
    for (int k = fromLayer; k >= 0; --k)
        if (m_layers[size_t(k)]->Visible)
            m_lastDrawn.push_back(k);
    if (!m_painting) {
        // Only the squares whose pixels changed go to the screen again.
        bool whole = true;
        const QRegion changed = m_renderer->lastChangedTiles().region(pixelRatio(), whole);
        if (whole || hadOverlay)
            update();
        else if (!changed.isEmpty())
            update(changed);
    }
    // A handler may redraw again; this pass reports the layers it drew.
    const std::vector<int> drawn = m_lastDrawn;
    for (int k : drawn)
        emit afterLayerDraw(k);
}

uint64_t Map::rasterisationCount() const {
    return m_renderer->rasterisations();
}

size_t Map::lastPixelsRedrawn() const {
    return m_renderer->lastPixelsWritten();
}

// Overlays land on the last composed picture, in its view: while a new view is being drawn in
// the background, that is the picture shown moved to the new view.
void Map::drawShape(const Shape& shape, const Symbol& symbol) {
    if (!shape.isValid())
        return;
    m_renderer->drawOverlay(m_picture, m_pictureView, *shape.dataset(), {shape.feature()}, symbol);
    m_overlaid = true;
    if (!m_painting)
        update();
}

void Map::drawRecordset(const Recordset& records, const Symbol& symbol) {
    if (!records.data() || !records.data()->dataset || records.count() == 0)
        return;
    m_renderer->drawOverlay(m_picture, m_pictureView, *records.data()->dataset, records.rows(),
                            symbol);
    m_overlaid = true;
    if (!m_painting)
        update();
}

void Map::drawShapes(const std::vector<Shape>& shapes, const Symbol& symbol) {
    std::vector<uint32_t> features;
    for (size_t i = 0; i < shapes.size();) {
        const GeoDatasetPtr& dataset = shapes[i].dataset();
        features.clear();
        for (; i < shapes.size() && shapes[i].dataset() == dataset; ++i)
            features.push_back(shapes[i].feature());
        if (dataset)
            m_renderer->drawOverlay(m_picture, m_pictureView, *dataset, features, symbol);
    }
    m_overlaid = true;
    if (!m_painting)
        update();
}

void Map::paintEvent(QPaintEvent* event) {
    m_painting = true;
    bool refreshed = false;
    try {
        if (m_dirty || m_picture.size() != pictureSize()) {
            refreshed = true;
            Refresh();
        }
    } catch (...) {
        // A failing afterLayerDraw handler leaves the picture as composed so far.
    }
    m_painting = false;
    // A picture made afresh here may differ outside the squares this paint was asked for.
    if (refreshed && !QRegion(rect()).subtracted(event->region()).isEmpty())
        update();

    QPainter painter(this);
    if (m_job) {
        // The last picture moved and scaled to the new view, until its own is made.
        painter.fillRect(rect(), Qt::white);
        QRectF target = placeholderRect();
        if (m_mode == Mode::Pan)
            target.translate(m_currentPos - m_pressPos);
        if (!target.isEmpty())
            painter.drawImage(target, m_picture);
        if (m_mode == Mode::Pan)
            return;
    } else if (m_mode == Mode::Pan) {
        painter.fillRect(rect(), Qt::white);
        painter.drawImage(QRectF(m_currentPos - m_pressPos, QSizeF(size())), m_picture);
        return;
    } else {
        // The picture has the screen's pixels: drawn over the widget's area, one to one, and
        // only where asked (a drag step asks for the squares it recoloured).
        const double ratio = pixelRatio();
        const QSizeF shown(size());
        const bool squares = event->region().rectCount() > 1 && !m_picture.isNull() &&
                             QSizeF(m_picture.size()) == shown * ratio;
        if (!squares || !copySquares(painter, event->region(), m_picture, ratio))
            painter.drawImage(QRectF(QPointF(0, 0), shown), m_picture);
    }
    if (m_mode == Mode::Track && m_currentPos != m_pressPos) {
        // Corner to corner, both included, whichever way the pointer went.
        const QRect band(QPoint(std::min(m_pressPos.x(), m_currentPos.x()),
                                std::min(m_pressPos.y(), m_currentPos.y())),
                         QPoint(std::max(m_pressPos.x(), m_currentPos.x()),
                                std::max(m_pressPos.y(), m_currentPos.y())));
        painter.setPen(QPen(Qt::white, 0));
        painter.drawRect(band);
        painter.setPen(QPen(Qt::black, 0, Qt::DashLine));
        painter.drawRect(band);
    }
}

void Map::resizeEvent(QResizeEvent*) {
    // Keep what was asked for in view, centred, at the new window's proportions.
    if (!m_requested.isEmpty())
        m_extent = widenToWindow(m_requested);
    markDirty();
}

// ---------------------------------------------------------------------------------------------
// Mouse

void Map::TrackRectangle(std::function<void(const Rectangle&)> done) {
    if (m_pressButton == Qt::NoButton) {
        // No button is held: there is nothing to drag, so the answer is the point itself.
        if (done)
            done(pixelsToMap(m_currentPos, m_currentPos));
        return;
    }
    m_mode = Mode::Track;
    m_trackButton = m_pressButton;
    m_trackDone = std::move(done);
}

void Map::Pan(std::function<void()> done) {
    if (m_pressButton == Qt::NoButton || m_extent.isEmpty()) {
        if (done)
            done();
        return;
    }
    m_mode = Mode::Pan;
    m_trackButton = m_pressButton;
    m_panStartExtent = m_extent;
    m_panDone = std::move(done);
}

void Map::mousePressEvent(QMouseEvent* event) {
    m_currentPos = event->position().toPoint();
    if (m_mode != Mode::None) {
        // Another button while the dragging one is held is ignored; a new press of the
        // dragging button means its release went elsewhere (a dialog took the grab), and must
        // not leave the map stuck.
        if (event->button() != m_trackButton && (event->buttons() & m_trackButton))
            return;
        m_mode = Mode::None;
        m_trackDone = nullptr;
        m_panDone = nullptr;
    }
    m_pressPos = m_currentPos;
    m_pressButton = event->button();
    try {
        emit mouseDown(buttonCode(event->button()), mousecodes::shiftCode(event->modifiers()),
                       event->position().x(), event->position().y());
    } catch (...) {
        // Nothing may escape into the event loop.
    }
    m_pressButton = Qt::NoButton;
}

void Map::mouseMoveEvent(QMouseEvent* event) {
    m_currentPos = event->position().toPoint();
    if (m_mode != Mode::None) {
        update();
        return;
    }
    try {
        emit mouseMove(mousecodes::buttonCode(event->buttons()),
                       mousecodes::shiftCode(event->modifiers()), event->position().x(),
                       event->position().y());
    } catch (...) {
    }
}

void Map::mouseReleaseEvent(QMouseEvent* event) {
    if (m_mode == Mode::None || event->button() != m_trackButton)
        return;
    m_currentPos = event->position().toPoint();
    try {
        if (m_mode == Mode::Track)
            finishTracking(event->position());
        else
            finishPan(event->position());
    } catch (...) {
    }
}

void Map::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0 || m_mode != Mode::None) {
        event->ignore();
        return;
    }
    event->accept();
    try {
        emit mouseWheel(delta, event->position().x(), event->position().y());
    } catch (...) {
    }
}

void Map::finishTracking(QPointF at) {
    m_mode = Mode::None;
    update();
    const auto done = std::move(m_trackDone);
    m_trackDone = nullptr;
    if (done)
        done(pixelsToMap(m_pressPos, at));
}

void Map::finishPan(QPointF at) {
    m_mode = Mode::None;
    const ViewTransform v = currentView();
    if (v.isValid()) {
        const double dx = (at.x() - m_pressPos.x()) / v.scale;
        const double dy = (at.y() - m_pressPos.y()) / v.scale;
        const Rectangle& s = m_panStartExtent;
        setExtent({s.left - dx, s.top + dy, s.right - dx, s.bottom + dy});
    }
    Refresh();
    const auto done = std::move(m_panDone);
    m_panDone = nullptr;
    if (done)
        done();
}

}  // namespace mapcomponent
