#include "PlotModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "ExpressionTypes.h"
#include "NumberFormat.h"

namespace scatterplot {

namespace {

bool isNumericType(int type) {
    return type == 3 || type == 5;
}

QString cacheKey(const QString& field) {
    return field.toCaseFolded();
}

// Two decimals are the plot's own format; finer axes get more (see boundDecimals). Bounds
// always use a point: they go to the expression parser, not to the user.
QString bound(double value, int decimals) {
    if (decimals == 2)
        return numfmt::fixed(value, QLocale::c());
    return QString::number(value, 'f', decimals);
}

}  // namespace

// ---- Loading and axis fields

void PlotModel::LoadData(PlotSourcePtr recset, const QString& nameAttribute) {
    m_plotRecords = std::move(recset);
    m_selection.reset();
    m_heldSelections.clear();
    m_selectionText.clear();
    if (!nameAttribute.isEmpty() || !m_plotRecords)
        m_nameField = nameAttribute;
    else
        m_nameField = chooseNameField(*m_plotRecords);
    m_minByField.clear();
    m_maxByField.clear();
    // A new record set starts from the initial axes: nothing of the previous one's scale
    // stays behind when the new one gives no range.
    m_x = Axis{0, 100, 0, m_x.pixels};
    m_y = Axis{0, 100, 0, m_y.pixels};
}

void PlotModel::replaceRecords(PlotSourcePtr recset) {
    m_plotRecords = std::move(recset);
    const QString xKey = cacheKey(m_xField);
    const QString yKey = cacheKey(m_yField);
    for (QHash<QString, double>* cache : {&m_minByField, &m_maxByField}) {
        for (auto it = cache->begin(); it != cache->end();) {
            if (it.key() == xKey || it.key() == yKey)
                ++it;
            else
                it = cache->erase(it);
        }
    }
}

QString PlotModel::chooseNameField(const PlotSource& records) {
    const int n = records.fieldCount();
    for (int i = 0; i < n; ++i) {
        const QString name = records.field(i).name;
        if (name.contains(QLatin1String("NAME"), Qt::CaseInsensitive))
            return name;
    }
    return n > 0 ? records.field(0).name : QString();
}

QStringList PlotModel::numericFieldNames(const PlotSource& records) {
    QStringList names;
    const int n = records.fieldCount();
    for (int i = 0; i < n; ++i) {
        const FieldInfo f = records.field(i);
        if (isNumericType(f.type))
            names.append(f.name);
    }
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

QString PlotModel::initialAxisField(const QStringList& entries, const QString& attribute,
                                    int defaultIndex) {
    if (!attribute.isEmpty())
        return attribute;
    if (defaultIndex >= 0 && defaultIndex < entries.size())
        return entries[defaultIndex];
    return QString();
}

// ---- Ranges

void PlotModel::CacheRange(const QString& field) {
    if (field.isEmpty() || !m_plotRecords)
        return;
    const QString key = cacheKey(field);
    if (m_minByField.contains(key))
        return;

    // A field that cannot be read, or a set without a first record, leaves no entry: the
    // range is tried again at the next full redraw.
    const PlotSource& records = *m_plotRecords;
    const int index = records.fieldIndex(field);
    if (index < 0)
        return;
    const NumberColumn column = records.numbers(index);
    if (!column.valid())
        return;

    // The range of the values there are: a missing value (NaN) is skipped wherever it stands.
    // A field without any value caches a missing range, which keeps the axis as it is.
    double low = std::numeric_limits<double>::quiet_NaN();
    double high = low;
    bool any = false;
    const auto take = [&](uint32_t row) {
        any = true;
        const double v = column.at(row);
        if (std::isnan(v))
            return;
        if (std::isnan(low) || v < low)
            low = v;
        if (std::isnan(high) || v > high)
            high = v;
    };
    // Rows a mask passes are read from the mask: listing them would keep a list as long as
    // the table.
    if (const std::vector<uint8_t>* mask = records.rowMask()) {
        for (size_t row = 0; row < mask->size(); ++row)
            if ((*mask)[row])
                take(uint32_t(row));
    } else {
        for (const uint32_t row : records.rows())
            take(row);
    }
    if (!any)
        return;
    m_minByField.insert(key, low);
    m_maxByField.insert(key, high);
}

bool PlotModel::isCached(const QString& field) const {
    return m_minByField.contains(cacheKey(field));
}

std::optional<double> PlotModel::minByField(const QString& field) const {
    const auto it = m_minByField.constFind(cacheKey(field));
    if (it == m_minByField.cend() || std::isnan(*it))
        return std::nullopt;
    return *it;
}

std::optional<double> PlotModel::maxByField(const QString& field) const {
    const auto it = m_maxByField.constFind(cacheKey(field));
    if (it == m_maxByField.cend() || std::isnan(*it))
        return std::nullopt;
    return *it;
}

std::optional<PlotModel::Range> PlotModel::plottedRange(const QString& field) const {
    if (field.isEmpty())
        return std::nullopt;
    const std::optional<double> low = minByField(field);
    const std::optional<double> high = maxByField(field);
    if (!low || !high || !std::isfinite(*low) || !std::isfinite(*high))
        return std::nullopt;
    // An axis whose width is not a finite number (values near both ends of the doubles) has
    // no scale to draw with: such a field is not plotted.
    if (*low < *high)
        return std::isfinite(*high - *low) ? std::optional(Range{*low, *high}) : std::nullopt;
    // All records share one value: centre it in a tenth of its size either way (one unit
    // for zero), so the axis has a width and the point size a value.
    const double margin = *low == 0 ? 1.0 : std::fabs(*low) / 10;
    if (!std::isfinite(*low - margin) || !std::isfinite(*high + margin))
        return std::nullopt;
    return Range{*low - margin, *high + margin};
}

// ---- Coordinates

void PlotModel::setSurfaceSize(int width, int height, double ratio) {
    m_following = false;
    m_ratio = ratio > 0 && std::isfinite(ratio) ? ratio : 1;
    m_surface.resize(int(std::lround(width * m_ratio)), int(std::lround(height * m_ratio)),
                     m_ratio);
    m_x.pixels = std::max(1, width);
    m_y.pixels = std::max(1, height);
}

void PlotModel::updateCoordinates() {
    if (const std::optional<Range> r = plottedRange(m_xField)) {
        m_x.low = r->low;
        m_x.high = r->high;
    }
    if (const std::optional<Range> r = plottedRange(m_yField)) {
        m_y.low = r->low;
        m_y.high = r->high;
    }
    // Ten pixels measured over the bare range.
    m_x.point = static_cast<float>(10.0 * (m_x.high - m_x.low) / m_x.pixels);
    m_y.point = static_cast<float>(10.0 * (m_y.high - m_y.low) / m_y.pixels);
}

std::optional<AxisLabels> PlotModel::labels(const QString& field) const {
    const std::optional<Range> r = plottedRange(field);
    if (!r)
        return std::nullopt;
    return AxisLabels{numfmt::standard(r->low, m_locale),
                      numfmt::standard((r->low + r->high) / 2, m_locale),
                      numfmt::standard(r->high, m_locale)};
}

std::optional<AxisLabels> PlotModel::xLabels() const {
    return labels(m_xField);
}
std::optional<AxisLabels> PlotModel::yLabels() const {
    return labels(m_yField);
}

BoxMapping PlotModel::boxMapping() const {
    return mappingAt(1);
}

BoxMapping PlotModel::surfaceMapping() const {
    return mappingAt(m_ratio);
}

BoxMapping PlotModel::mappingAt(double ratio) const {
    BoxMapping m;
    m.xLow = m_x.low;
    m.xScale = m_x.pixelsPerUnit() * ratio;
    m.yHigh = m_y.high;
    m.yScale = m_y.pixelsPerUnit() * ratio;
    // The point size is a float: over a range wider than floats reach it is infinite, while
    // ten pixels is what it measures.
    const auto boxSide = [ratio](float point, double scale) {
        return std::isfinite(point) ? BoxMapping::toPixel(double(point) * scale)
                                    : BoxMapping::toPixel(10 * ratio);
    };
    m.boxWidth = std::max(1, boxSide(m_x.point, m.xScale));
    m.boxHeight = std::max(1, boxSide(m_y.point, m.yScale));
    return m;
}

QPoint PlotModel::onSurface(QPoint pixel) const {
    return {int(std::floor(pixel.x() * m_ratio)), int(std::floor(pixel.y() * m_ratio))};
}

QPointF PlotModel::toData(QPointF pixel) const {
    const float x = static_cast<float>(m_x.low + pixel.x() / m_x.pixelsPerUnit());
    const float y =
        static_cast<float>(m_y.high + double(m_y.point) - pixel.y() / m_y.pixelsPerUnit());
    return {x, y};
}

QPoint PlotModel::toPixel(QPointF data) const {
    return {BoxMapping::toPixel((data.x() - m_x.low) * m_x.pixelsPerUnit()),
            BoxMapping::toPixel((m_y.high + double(m_y.point) - data.y()) * m_y.pixelsPerUnit())};
}

// ---- Drawing and selection

void PlotModel::drawRecords(const PlotSource& records, QRgb fill) {
    const int fx = records.fieldIndex(m_xField);
    const int fy = records.fieldIndex(m_yField);
    if (m_xField.isEmpty() || m_yField.isEmpty() || fx < 0 || fy < 0)
        return;
    // The rows of a mask are listed for this drawing only: the list kept with the records
    // would be as long as the table for as long as the plot shows them.
    std::vector<uint32_t> listed;
    if (const std::vector<uint8_t>* mask = records.rowMask()) {
        for (size_t row = 0; row < mask->size(); ++row)
            if ((*mask)[row])
                listed.push_back(uint32_t(row));
    }
    m_surface.drawBoxes(records.rowMask() ? listed : records.rows(), records.numbers(fx),
                        records.numbers(fy), surfaceMapping(), fill, m_foreground);
}

void PlotModel::drawTicks() {
    const std::optional<Range> xr = plottedRange(m_xField);
    const std::optional<Range> yr = plottedRange(m_yField);
    if (!xr || !yr)
        return;
    const double pw = m_x.point;
    const double ph = m_y.point;
    // In the surface's pixels: as long as a box at any pixel ratio, one surface pixel thick.
    const auto column = [&](double x) {
        return BoxMapping::toPixel((x - m_x.low) * m_x.pixelsPerUnit() * m_ratio);
    };
    const auto row = [&](double y) {
        return BoxMapping::toPixel((m_y.high + ph - y) * m_y.pixelsPerUnit() * m_ratio);
    };
    // Upwards from the bottom edge by one box: under the largest x value and in the middle.
    const int bottom = row(yr->low);
    const int top = row(yr->low + ph);
    m_surface.verticalSegment(column(xr->high + pw / 2), top, bottom, m_foreground);
    m_surface.verticalSegment(column((xr->low + xr->high + pw) / 2), top, bottom, m_foreground);
    // Rightwards from the left edge by one box: beside the largest y value and in the middle.
    const int left = column(xr->low);
    const int right = column(xr->low + pw);
    m_surface.horizontalSegment(row(yr->high + ph / 2), left, right, m_foreground);
    m_surface.horizontalSegment(row((yr->low + yr->high + ph) / 2), left, right, m_foreground);
}

bool PlotModel::followQuery() {
    const std::vector<uint8_t>* mask = m_plotRecords ? m_plotRecords->rowMask() : nullptr;
    if (!mask || m_xField.isEmpty() || m_yField.isEmpty())
        return false;
    const int fx = m_plotRecords->fieldIndex(m_xField);
    const int fy = m_plotRecords->fieldIndex(m_yField);
    if (fx < 0 || fy < 0)
        return false;
    const NumberColumn xs = m_plotRecords->numbers(fx);
    const NumberColumn ys = m_plotRecords->numbers(fy);
    if (!xs.valid() || !ys.valid())
        return false;
    PlotSource::RowLists changes;
    const bool known = m_following && m_plotRecords->rowMaskChangesSince(m_followed, changes);
    m_surface.followMask(*mask, xs, ys, surfaceMapping(), kPlotted, m_foreground, !m_following,
                         known ? &changes : nullptr);
    m_following = true;
    m_followed = m_plotRecords->rowMaskSerial();
    // As a full redraw: the selections over the records, the ticks over both.
    for (const PlotSourcePtr& held : m_heldSelections)
        drawRecords(*held, kSelected);
    DrawSelection(true);
    drawTicks();
    return true;
}

void PlotModel::RedrawPoints() {
    m_following = false;
    m_surface.clear(kBackground);
    if (m_plotRecords) {
        drawRecords(*m_plotRecords, kPlotted);
        for (const PlotSourcePtr& held : m_heldSelections)
            drawRecords(*held, kSelected);
        DrawSelection(true);
    }
    drawTicks();
}

void PlotModel::DrawSelection(bool show) {
    if (!show && !m_heldSelections.empty()) {
        // The earlier sets of a Ctrl selection go with the current one, so the plot never
        // keeps a highlight the map has dropped.
        const std::vector<PlotSourcePtr> held = std::exchange(m_heldSelections, {});
        if (m_plotRecords && !(m_queryApplied && m_selection)) {
            for (const PlotSourcePtr& set : held)
                drawRecords(*set, kPlotted);
        }
    }
    if (!m_selection || !m_plotRecords)
        return;
    if (!show && m_queryApplied) {
        // Repainting the old selection orange would show records the query has since
        // removed; redraw the query's records instead.
        m_selection.reset();
        m_queryApplied = false;
        RedrawPoints();
        return;
    }
    drawRecords(*m_selection, show ? kSelected : kPlotted);
}

void PlotModel::DoDQ(PlotSourcePtr recset) {
    m_plotRecords = std::move(recset);
    m_lastQueryFollowed = followQuery();
    if (!m_lastQueryFollowed)
        RedrawPoints();
    m_queryApplied = true;
}

QRegion PlotModel::lastQueryChanges(bool& whole) const {
    whole = true;
    if (!m_lastQueryFollowed)
        return {};
    return m_surface.lastFollowChanges().region(m_ratio, whole);
}

std::optional<QString> PlotModel::DoSelect(PlotSourcePtr selectionSet, bool ctrl) {
    // An earlier selection may stay painted: the next query redraws everything.
    m_following = false;
    if (!ctrl)
        DrawSelection(false);
    else if (m_selection)
        m_heldSelections.push_back(m_selection);
    m_selection = std::move(selectionSet);
    DrawSelection(true);
    if (!m_selection)
        return std::nullopt;
    // A summary that cannot be made leaves the line empty rather than showing an earlier one.
    m_selectionText = summary(*m_selection).value_or(QString());
    return m_selectionText;
}

// ---- Mouse

void PlotModel::mouseDown(int button, QPointF pixel) {
    if (button != 1)
        return;
    const QPointF d = toData(pixel);
    m_dragStartX = static_cast<float>(d.x());
    m_dragStartY = static_cast<float>(d.y());
    m_bandDrawn = false;
    m_selectionText.clear();
}

bool PlotModel::hasAxes() const {
    return plottedRange(m_xField) && plottedRange(m_yField);
}

QString PlotModel::mouseMove(int buttons, QPointF pixel) {
    const QPointF d = toData(pixel);
    // Without a range on both axes there is no value under the pointer to read out.
    const QString status = !m_selectionText.isEmpty() ? m_selectionText
                           : hasAxes()                ? readout(d)
                                                      : QString();
    if (buttons != 1)
        return status;
    const QPoint start = toPixel({m_dragStartX, m_dragStartY});
    m_following = false;  // the band is no part of the plotted picture
    if (m_bandDrawn)
        m_surface.invertOutline(onSurface(start), onSurface(toPixel({m_lastBandX, m_lastBandY})));
    m_surface.invertOutline(onSurface(start), onSurface(toPixel(d)));
    m_bandDrawn = true;
    m_lastBandX = static_cast<float>(d.x());
    m_lastBandY = static_cast<float>(d.y());
    return status;
}

ReleaseOutcome PlotModel::mouseUp(int button, QPointF pixel) {
    if (button != 1)
        return {};
    const QPointF d = toData(pixel);
    const float x = static_cast<float>(d.x());
    const float y = static_cast<float>(d.y());
    if (m_bandDrawn) {
        m_surface.invertOutline(onSurface(toPixel({m_dragStartX, m_dragStartY})),
                                onSurface(toPixel(d)));
        m_bandDrawn = false;
    }
    if (!m_plotRecords || !hasAxes())
        return {};

    const QString xName = reportedName(m_xField);
    const QString yName = reportedName(m_yField);
    const float pw = m_x.point;
    const float ph = m_y.point;

    if (isClick({m_dragStartX, m_dragStartY}, d, pw, ph)) {
        // The colour the user sees under the pointer, at the surface's finer resolution.
        const std::optional<QRgb> under = m_surface.pixel(int(std::floor(pixel.x() * m_ratio)),
                                                          int(std::floor(pixel.y() * m_ratio)));
        if (under && *under == kBackground) {
            DrawSelection(false);
            m_selection.reset();
            return {true, false};
        }
        // Every record whose box covers the clicked point: its values lie up to one box
        // left of and below it.
        DrawSelection(false);
        const SearchRequest r = request(xName, x, x - pw, yName, y, y - ph);
        runStep([&] { m_selection = search(r); });
        DrawSelection(true);
        return {true, true};
    }

    // Compare the band with box centres: a box's values are its lower-left corner.
    const float xHigh = std::max(x, m_dragStartX) - pw / 2;
    const float xLow = std::min(x, m_dragStartX) - pw / 2;
    const float yHigh = std::max(y, m_dragStartY) - ph / 2;
    const float yLow = std::min(y, m_dragStartY) - ph / 2;
    DrawSelection(false);
    m_selection.reset();
    const SearchRequest r = request(xName, xHigh, xLow, yName, yHigh, yLow);
    runStep([&] { m_selection = search(r); });
    DrawSelection(true);
    return {true, true};
}

std::optional<QString> PlotModel::finishRelease() {
    if (!m_selection)
        return std::nullopt;
    // A summary that fails leaves the text as the button press left it: empty.
    m_selectionText = summary(*m_selection).value_or(QString());
    return m_selectionText;
}

QString PlotModel::reportedName(const QString& field) const {
    const int index = m_plotRecords ? m_plotRecords->fieldIndex(field) : -1;
    return index >= 0 ? m_plotRecords->field(index).name : QString();
}

SearchRequest PlotModel::request(const QString& xName, double xHigh, double xLow,
                                 const QString& yName, double yHigh, double yLow) const {
    const int xd = boundDecimals(m_x.point);
    const int yd = boundDecimals(m_y.point);
    SearchRequest r;
    r.expression = searchExpression(xName, xHigh, xLow, yName, yHigh, yLow, xd, yd);
    r.xName = xName;
    r.yName = yName;
    r.xHigh = bound(xHigh, xd).toDouble();
    r.xLow = bound(xLow, xd).toDouble();
    r.yHigh = bound(yHigh, yd).toDouble();
    r.yLow = bound(yLow, yd).toDouble();
    return r;
}

PlotSourcePtr PlotModel::search(const SearchRequest& request) const {
    if (!m_search)
        throw std::runtime_error("The plot has no layer to search.");
    PlotSourcePtr found = m_search(request);
    if (!found)
        throw std::runtime_error("The search gave no record set.");
    return found;
}

// ---- Texts

QString PlotModel::readout(QPointF data) const {
    const float x = static_cast<float>(data.x()) - m_x.point / 2;
    const float y = static_cast<float>(data.y()) - m_y.point / 2;
    return QLatin1Char('(') + numfmt::standard(x, m_locale) + QLatin1String(", ") +
           numfmt::standard(y, m_locale) + QLatin1Char(')');
}

QString PlotModel::summaryText(int count, const QString& name, const QString& x, const QString& y) {
    if (count < 0)
        return QStringLiteral("unknown");
    if (count == 0)
        return QString();
    if (count == 1)
        return name + QLatin1String(" = (") + x + QLatin1String(", ") + y + QLatin1Char(')');
    return QString::number(count) + QLatin1String(" selections");
}

std::optional<QString> PlotModel::summary(const PlotSource& selection) const {
    const std::vector<uint32_t>& rows = selection.rows();
    if (rows.size() != 1)
        return summaryText(int(std::min<size_t>(rows.size(), INT32_MAX)), {}, {}, {});
    const uint32_t row = rows[0];
    const int nameIndex = selection.fieldIndex(m_nameField);
    const int xIndex = selection.fieldIndex(m_xField);
    const int yIndex = selection.fieldIndex(m_yField);
    if (m_nameField.isEmpty() || m_xField.isEmpty() || m_yField.isEmpty() || nameIndex < 0 ||
        xIndex < 0 || yIndex < 0)
        return std::nullopt;
    const auto value = [&](int field) {
        const NumberColumn column = selection.numbers(field);
        if (!column.valid())
            return selection.text(field, row);
        const double v = column.at(row);
        return std::isnan(v) ? QString() : numfmt::standard(v, m_locale);
    };
    return summaryText(1, selection.text(nameIndex, row), value(xIndex), value(yIndex));
}

QString PlotModel::searchExpression(const QString& xName, double xHigh, double xLow,
                                    const QString& yName, double yHigh, double yLow, int xDecimals,
                                    int yDecimals) {
    const QString le = QStringLiteral(" <= ");
    const QString ge = QStringLiteral(" >= ");
    const QString andText = QStringLiteral(" and ");
    const QString x = mapcomponent::quotedFieldName(xName);
    const QString y = mapcomponent::quotedFieldName(yName);
    return x + le + bound(xHigh, xDecimals) + andText + x + ge + bound(xLow, xDecimals) + andText +
           y + le + bound(yHigh, yDecimals) + andText + y + ge + bound(yLow, yDecimals);
}

int PlotModel::boundDecimals(float pointSize) {
    // Two decimals unless rounding to them could move a bound by more than a tenth of a pixel
    // (a hundredth of a box): on a field whose values differ only after the second decimal,
    // two decimals would select records the user did not point at.
    int decimals = 2;
    if (!(pointSize > 0) || !std::isfinite(pointSize))
        return decimals;
    while (decimals < 17 && 0.5 * std::pow(10.0, -decimals) > double(pointSize) / 100)
        ++decimals;
    return decimals;
}

bool PlotModel::isClick(QPointF press, QPointF release, float pointWidth, float pointHeight) {
    const float dx = std::fabs(static_cast<float>(release.x()) - static_cast<float>(press.x()));
    const float dy = std::fabs(static_cast<float>(release.y()) - static_cast<float>(press.y()));
    return dx <= pointWidth / 2 && dy <= pointHeight / 2;
}

}  // namespace scatterplot
