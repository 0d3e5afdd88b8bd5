#pragma once
// The map widget: a layer list drawn bottom-up (index 0 last, on top), extents, redraws,
// rubber-band tracking, panning and mouse events. Drawing works from cached rasters so a
// filter change recolours instead of re-rasterising every polygon.
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "FeaturePainter.h"
#include "MapLayer.h"

namespace mapcomponent {

class MapRenderer;

class Map : public QWidget {
    Q_OBJECT
public:
    explicit Map(QWidget* parent = nullptr);
    ~Map() override;

    // Layer list.
    int layerCount() const { return int(m_layers.size()); }
    MapLayerPtr layer(int index) const;            // nullptr when out of range
    MapLayerPtr layer(const QString& name) const;  // first with that exact name, or nullptr
    // Adds at index 0. The first layer of an empty map fixes its coordinate system and shows
    // the full extent; a later layer in another system is reprojected (layers of one dataset
    // share the copy). Returns false (and leaves the list alone) for a null layer, one already
    // in the list, or a failed reprojection.
    bool addLayer(const MapLayerPtr& layer);
    void removeLayer(int index);
    void moveLayer(int from, int to);  // a target past either end goes to that end
    void moveToTop(int index);
    void clearLayers();

    // Extents.
    Rectangle extent() const { return m_extent; }
    // Widened about its centre to the window's aspect (and widened again on resize). A
    // rectangle of no size zooms in twice about its point; a non-finite or inverted one is
    // ignored.
    void setExtent(const Rectangle& r);
    Rectangle fullExtent() const;
    // The full extent of one layer alone, with the same room around it.
    Rectangle layerExtent(int index) const;

    // Redraws every layer; afterLayerDraw fires from the last index to 0.
    void Refresh();
    // Redraws layer i, then each smaller index over it; afterLayerDraw fires for i..0 (hidden
    // layers are skipped). The picture is brought fully up to date either way: only the pixels
    // of features whose colour changed are rewritten.
    void redrawFromLayer(int index);

    // Rubber band: while the pressed button is held, a rectangle follows the pointer; on its
    // release `done` receives it in map coordinates (a click gives one of no size at the
    // point). Called from a mouseDown handler; it returns at once and the handler's remaining
    // work goes into `done`. Outside a press `done` runs at once with the last pointer point.
    void TrackRectangle(std::function<void(const Rectangle&)> done);
    // Pans with the pointer until release; the map then shows the new area (and `done` runs).
    void Pan(std::function<void()> done = {});
    bool isTracking() const { return m_mode != Mode::None; }

    Point toMapPoint(double x, double y) const;
    QPointF fromMapPoint(Point p) const;

    // Drawing over the current picture, valid from an afterLayerDraw handler (and persisting
    // until the next redraw). Whatever is drawn lands on top, also when drawn after a layer
    // other than 0. Symbol style 10, the selection highlight, is a solid fill.
    void drawShape(const Shape& shape, const Symbol& symbol);
    void drawRecordset(const Recordset& records, const Symbol& symbol);
    // Many shapes at once (a collected selection): one pass per run of shapes of one dataset.
    void drawShapes(const std::vector<Shape>& shapes, const Symbol& symbol);

    void setToolTipText(const QString& text) { setToolTip(text); }
    QString ToolTipText() const { return toolTip(); }

    // The last composed picture (what paintEvent shows), in device pixels: the widget's size
    // times the pixel ratio.
    const QImage& picture() const { return m_picture; }
    // The picture as shown, drawn afresh with `ratio` pixels per widget pixel (what is drawn
    // over it after each redraw included): the same view for a larger file. The shown picture
    // is drawn again at the usual ratio afterwards.
    QImage pictureAt(double ratio);
    // Device pixels per widget pixel: the screen's unless set (0 goes back to the screen's).
    double pixelRatio() const;
    void setPixelRatio(double ratio);
    // A new view of a geography from this many areas on is rasterised on another thread: the
    // window keeps answering, the last picture is shown moved and scaled to the new view
    // meanwhile, and the redraw (with its afterLayerDraw events) happens when the raster is
    // ready. Smaller geographies are drawn at once, as before. 0 puts every new view in the
    // background.
    void setBackgroundDrawingFrom(size_t features) { m_backgroundFrom = features; }
    size_t backgroundDrawingFrom() const { return m_backgroundFrom; }
    // Whether the picture of the current view is still being made in the background.
    bool isDrawing() const { return m_job != nullptr; }
    // Runs the event loop until the picture of the current view is made (at once when it is);
    // false when that took longer than the timeout.
    bool waitForPicture(int timeoutMs = 120000);
    // Bookkeeping for tests and benchmarks: the layer indexes the last redraw drew.
    const std::vector<int>& lastDrawnLayers() const { return m_lastDrawn; }
    // How many times polygons were pushed through the painter into a feature-id raster (once
    // per dataset and view; a filter change costs none).
    uint64_t rasterisationCount() const;
    // How many pixels the last redraw wrote: all of them, or only those of the features whose
    // colour changed.
    size_t lastPixelsRedrawn() const;

signals:
    // button: 1 left, 2 right, 4 middle; shift: 1 Shift, 2 Ctrl, 4 Alt; x, y in pixels.
    void mouseDown(int button, int shift, double x, double y);
    void mouseMove(int button, int shift, double x, double y);
    void afterLayerDraw(int index);
    // The picture of a view drawn in the background is on screen, its afterLayerDraw events
    // sent.
    void pictureReady();
    // The wheel turned over the map: delta in eighths of a degree (120 = one notch), positive
    // away from the user; x, y in pixels.
    void mouseWheel(int delta, double x, double y);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    struct Job;
    struct Reprojection {
        std::weak_ptr<const GeoDataset> source;
        std::weak_ptr<const GeoDataset> result;
    };
    void redraw(int fromLayer);
    bool drawInBackground(int fromLayer);
    void jobDone(const std::shared_ptr<Job>& job);
    void stopJob();
    QRectF placeholderRect() const;
    ViewTransform currentView() const;  // in widget pixels
    ViewTransform pictureView() const;  // in the picture's (device) pixels
    QSize pictureSize() const;
    void markDirty();
    Rectangle widenToWindow(const Rectangle& r) const;
    GeoDatasetPtr inMapSystem(const GeoDatasetPtr& dataset, QString* error);
    Rectangle pixelsToMap(QPointF a, QPointF b) const;
    void finishTracking(QPointF at);
    void finishPan(QPointF at);

    std::vector<MapLayerPtr> m_layers;
    Rectangle m_extent = Rectangle::empty();     // what is shown: the request widened
    Rectangle m_requested = Rectangle::empty();  // what was asked for; kept across resizes
    QImage m_picture;
    std::vector<int> m_lastDrawn;
    std::unique_ptr<MapRenderer> m_renderer;
    QString m_mapSrs;
    std::vector<Reprojection> m_reprojections;  // layers of one dataset share its reprojection
    bool m_dirty = true;
    double m_pixelRatio = 0;  // 0: the screen's
    bool m_painting = false;
    bool m_overlaid = false;      // something was drawn over the picture since it was composed
    ViewTransform m_pictureView;  // the view m_picture shows
    size_t m_backgroundFrom = 200000;
    std::shared_ptr<Job> m_job;                // the raster of the current view being made
    std::vector<std::shared_ptr<Job>> m_jobs;  // every job whose thread has not been joined
    int m_pendingFrom = -1;                    // the redraw waiting for m_job
    // interaction state
    enum class Mode { None, Track, Pan } m_mode = Mode::None;
    std::function<void(const Rectangle&)> m_trackDone;
    QPoint m_pressPos, m_currentPos;
    Qt::MouseButton m_trackButton = Qt::NoButton;
    Qt::MouseButton m_pressButton = Qt::NoButton;  // the button of the press being handled
    Rectangle m_panStartExtent;
    std::function<void()> m_panDone;
};

}  // namespace mapcomponent
