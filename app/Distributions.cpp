// The distribution behind each slider and the colour classes of colour-by: menu items, the
// histograms in the slider rows, the class legend on the map.
#include "Distributions.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "Expression.h"
#include "MSSlider.h"
#include "NumberFormat.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {
// The names under which the choices are saved between runs; changing one loses the user's saved
// choice. Method and palette are saved as enum numbers, so reordering those enums would change
// what a saved number means.
const QString kShowKey = QStringLiteral("showDistributions");
const QString kMethodKey = QStringLiteral("colourClasses");
const QString kPaletteKey = QStringLiteral("colourPalette");
constexpr int kLegendMargin = 6;

// Follows its slider's place and size, so that the panel's layout needs no word of it.
class FollowSlider : public QObject {
public:
    // The strip is the parent, so this filter is deleted together with it, and Qt drops a deleted
    // filter from the slider by itself.
    FollowSlider(DistributionStrip* strip, QWidget* slider)
        : QObject(strip), m_strip(strip), m_slider(slider) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the horizontal place and width follow the slider; the strip's top and height belong
        // to place(), which knows where the labels end. Hiding the slider hides the strip, but
        // showing it again does not bring the strip back: followDistributions() decides that.
        // Returning false lets the slider handle its own events as usual.
        if (watched == m_slider &&
            (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
            m_strip->setGeometry(m_slider->x(), m_strip->y(), m_slider->width(), m_strip->height());
        } else if (watched == m_slider && event->type() == QEvent::Hide) {
            m_strip->hide();
        }
        return false;
    }

private:
    DistributionStrip* m_strip;
    QWidget* m_slider;
};
}  // namespace

// ---- the strip ------------------------------------------------------------------------------

DistributionStrip::DistributionStrip(QWidget* parent, msslider::MSSlider* slider)
    : QWidget(parent), m_slider(slider) {
    // The strip must not take mouse presses meant for the widgets around it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    slider->installEventFilter(new FollowSlider(this, slider));
}

QColor DistributionStrip::lightTone() {
    return QColor(196, 196, 196);
}
QColor DistributionStrip::strongTone() {
    return QColor(255, 128, 0);  // the passing areas' orange
}

// Keeps the pointer, not the counts, so the histogram has to live as long as the strip may paint.
// That is why the strips are hidden wherever the filter behind them is cleared.
void DistributionStrip::setHistogram(const Crossfilter::Histogram* histogram) {
    m_histogram = histogram;
    update();
}

// Fills the gap between the labels and the slider. When the labels reach the slider the height
// becomes 0, and a strip under 2 pixels is neither shown nor painted.
void DistributionStrip::place(int labelsBottom) {
    setGeometry(m_slider->x(), labelsBottom, m_slider->width(),
                std::max(0, m_slider->y() - labelsBottom));
}

void DistributionStrip::paintEvent(QPaintEvent*) {
    if (!m_histogram || m_histogram->all.empty() || height() < 2)
        return;
    const Crossfilter::Histogram& h = *m_histogram;
    // Both series are scaled by the tallest bin of `all`, so a strong bar can be read as a share
    // of the pale bar behind it.
    const uint32_t most = *std::max_element(h.all.begin(), h.all.end());
    if (most == 0)
        return;
    // Bin k spans thumb positions k to k + 1; a position sits at the middle of a thumb.
    const msslider::MSSliderModel& model = m_slider->model();
    const double thumb = msslider::MSSliderModel::kThumbWidth / msslider::kTwipsPerPixel;
    const int bins = int(h.all.size());
    // Left edge of bin k in pixels, found through the slider's own model so that the bars line up
    // with the thumb. With Min 0, Max 100 and 50 bins, k = 10 asks for the position of value 20. k
    // = bins gives Max, which closes the last bar. The product is made in double so a wide range
    // cannot overflow.
    const auto xOf = [&](int k) {
        const int32_t value =
            model.Min() + int32_t(std::lround(double(k) * (model.Max() - model.Min()) / bins));
        return double(model.PositionOfValue(value)) / msslider::kTwipsPerPixel + thumb / 2;
    };
    QPainter painter(this);
    const double tall = height() - 1;  // one pixel above the slider stays free
    for (int k = 0; k < bins; ++k) {
        const double left = xOf(k);
        // Bins wider than 3 pixels give up one pixel as a gap: edges at 10 and 16 make a bar 5
        // wide, edges at 10 and 12 one 2 wide without a gap. Narrower than a pixel still draws as
        // one.
        const double width = std::max(1.0, xOf(k + 1) - left - (xOf(k + 1) - left > 3 ? 1 : 0));
        const auto bar = [&](uint32_t count, const QColor& colour) {
            if (count == 0)
                return;
            // Any count at all shows at least one pixel.
            const double high = std::max(1.0, tall * count / most);
            painter.fillRect(QRectF(left, tall - high, width, high), colour);
        };
        // The pale bar goes first; both stand on the same base line, so in the other order it
        // would cover the strong one.
        bar(h.all[size_t(k)], lightTone());
        bar(h.others[size_t(k)], strongTone());
    }
}

// ---- the class legend -----------------------------------------------------------------------

ClassLegend::ClassLegend(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("classLegend"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = font();
    f.setPointSizeF(8);
    setFont(f);
    hide();
    // The legend watches its parent because its place depends on the parent's height. It stays
    // hidden until showClasses() has rows to show.
    if (parent)
        parent->installEventFilter(this);
}

bool ClassLegend::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        placeInCorner();
    return false;
}

// The lower left corner of the map.
void ClassLegend::placeInCorner() {
    if (parentWidget())
        move(kLegendMargin, parentWidget()->height() - height() - kLegendMargin);
}

void ClassLegend::showClasses(const QString& title, const std::vector<ColourClassRow>& rows) {
    m_title = title;
    m_rows = rows;
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(m_title);
    // Wide enough for the longest row. The 22 pixels are the colour box of 16 and a gap of 6, the
    // same offset paintEvent() uses for the text; the three spaces keep the range and the count
    // apart.
    for (const ColourClassRow& row : m_rows) {
        const QString text = numfmt::plain(row.low) + QStringLiteral(" – ") +
                             numfmt::plain(row.high) + QStringLiteral("   ") +
                             QString::number(row.passing);
        width = std::max(width, 22 + metrics.horizontalAdvance(text));
    }
    const int line = metrics.height() + 2;
    // One line more than there are rows, for the title: five classes take six lines.
    resize(width + 2 * kLegendMargin, line * int(m_rows.size() + 1) + 2 * kLegendMargin);
    // Has to come after resize(), since the top edge is computed from the legend's own height.
    placeInCorner();
    setVisible(!m_rows.empty());
    raise();
    update();
}

void ClassLegend::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 255, 225));
    painter.setPen(QColor(90, 90, 90));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QFontMetrics metrics(font());
    // Must be the same line height as in showClasses(), or the rows would not fit the size set
    // there.
    const int line = metrics.height() + 2;
    int y = kLegendMargin;
    painter.setPen(Qt::black);
    painter.drawText(kLegendMargin, y + metrics.ascent(), m_title);
    // The counts line up on the right.
    for (const ColourClassRow& row : m_rows) {
        y += line;
        const QColor colour(redOf(row.colour), greenOf(row.colour), blueOf(row.colour));
        painter.fillRect(QRect(kLegendMargin, y + 1, 16, line - 4), colour);
        painter.setPen(QColor(90, 90, 90));
        painter.drawRect(QRect(kLegendMargin, y + 1, 16, line - 4));
        painter.setPen(Qt::black);
        painter.drawText(kLegendMargin + 22, y + metrics.ascent(),
                         numfmt::plain(row.low) + QStringLiteral(" – ") + numfmt::plain(row.high));
        const QString count = QString::number(row.passing);
        painter.drawText(width() - kLegendMargin - metrics.horizontalAdvance(count),
                         y + metrics.ascent(), count);
    }
}

// ---- the window's part ----------------------------------------------------------------------

void VeltanSliders::createDistributionItems(QMenu* menuFile) {
    // The two states are made before the menu items that use them. Several methods test these
    // pointers and give plain defaults until this has run.
    m_distributions = std::make_shared<DistributionState>();
    m_colourClasses = std::make_shared<ColourClassState>();
    m_colourClasses->legend = new ClassLegend(Map1);

    menuShowDistributions = menuFile->addAction(QStringLiteral("Show Distributions"));
    menuShowDistributions->setObjectName(QStringLiteral("menuShowDistributions"));
    menuShowDistributions->setCheckable(true);
    // Connected to triggered, not toggled: setDistributionsShown() calls setChecked() on this item
    // itself, and that emits only toggled, so it does not call itself again.
    connect(menuShowDistributions, &QAction::triggered, this,
            [this](bool on) { guarded([&] { setDistributionsShown(on); }); });

    menuColourClasses = menuFile->addMenu(QStringLiteral("Colour Classes"));
    menuColourClasses->setObjectName(QStringLiteral("menuColourClasses"));
    menuColourClasses->menuAction()->setObjectName(QStringLiteral("menuColourClasses"));
    auto* methods = new QActionGroup(menuColourClasses);
    for (ClassMethod method :
         {ClassMethod::EqualInterval, ClassMethod::Quantile, ClassMethod::NaturalBreaks}) {
        QAction* item = menuColourClasses->addAction(classMethodName(method));
        item->setCheckable(true);
        // The enum number kept with the item lets the ticks be set by comparing it with the saved
        // or chosen method.
        item->setData(int(method));
        methods->addAction(item);
        connect(item, &QAction::triggered, this,
                [this, method] { guarded([&] { setColourClassMethod(method); }); });
    }
    menuPalette = menuFile->addMenu(QStringLiteral("Palette"));
    menuPalette->setObjectName(QStringLiteral("menuPalette"));
    menuPalette->menuAction()->setObjectName(QStringLiteral("menuPalette"));
    auto* palettes = new QActionGroup(menuPalette);
    for (Palette palette : {Palette::Classic, Palette::Viridis, Palette::YellowGreenBlue}) {
        QAction* item = menuPalette->addAction(paletteName(palette));
        item->setCheckable(true);
        item->setData(int(palette));
        palettes->addAction(item);
        connect(item, &QAction::triggered, this,
                [this, palette] { guarded([&] { setColourPalette(palette); }); });
    }
    // The choices of the last run; the first start shows the plain look.
    const QSettings settings;
    // The saved choice goes directly into the state, not through setDistributionsShown(), so
    // nothing is counted or written back here. The histograms come with the next
    // followDistributions().
    m_distributions->shown = settings.value(kShowKey, false).toBool();
    menuShowDistributions->setChecked(m_distributions->shown);
    const int method = settings.value(kMethodKey, 0).toInt();
    const int palette = settings.value(kPaletteKey, 0).toInt();
    // A saved number outside 0 to 2 falls back to the first choice instead of becoming an enum
    // value that does not exist; the palette is treated the same way.
    m_colourClasses->method =
        method >= 0 && method <= 2 ? ClassMethod(method) : ClassMethod::EqualInterval;
    m_colourClasses->palette = palette >= 0 && palette <= 2 ? Palette(palette) : Palette::Classic;
    for (QAction* item : menuColourClasses->actions())
        item->setChecked(item->data().toInt() == int(m_colourClasses->method));
    for (QAction* item : menuPalette->actions())
        item->setChecked(item->data().toInt() == int(m_colourClasses->palette));
}

bool VeltanSliders::distributionsShown() const {
    return m_distributions && m_distributions->shown;
}

// Null while the histograms are switched off or the filter is not ready, so callers must test the
// result before using it.
const Crossfilter* VeltanSliders::distributions() const {
    return distributionsShown() && m_distributions->filter.ready() ? &m_distributions->filter
                                                                   : nullptr;
}

void VeltanSliders::setDistributionsShown(bool shown) {
    if (!m_distributions)
        return;
    m_distributions->shown = shown;
    menuShowDistributions->setChecked(shown);
    QSettings().setValue(kShowKey, shown);
    if (!shown) {
        // Nothing of it stays: the rows look as they always did, and the memory goes.
        m_distributions->filter.clear();
        // Forgetting the table makes the next followDistributions() refill the filter when the
        // histograms are switched on again.
        m_distributions->table = nullptr;
        for (DistributionStrip* strip : m_distributions->strips)
            strip->hide();
        for (QLabel* note : m_distributions->missingNotes)
            note->hide();
        return;
    }
    followDistributions();
}

// Stores the ranges a row's slider lets through; they take effect at the next
// followDistributions(). Noting row 3 in an empty list makes it four long, and the rows in between
// keep empty ranges, which set no condition.
void VeltanSliders::noteRowBounds(int row, std::vector<std::pair<double, double>> bounds) {
    if (!m_distributions || row < 0)
        return;
    if (size_t(row) >= m_distributions->rowBounds.size())
        m_distributions->rowBounds.resize(size_t(row) + 1);
    m_distributions->rowBounds[size_t(row)] = std::move(bounds);
}

void VeltanSliders::followQuery() {
    followDistributions();
    followColourClasses();
}

// Works in three stages: refill the filter if what it was built from has changed, pass it the text
// filters and the slider ranges, then place one strip and one note per field. The refill is the
// costly stage and is skipped while a slider only moves. Each early return after the first clears
// the filter and hides the strips, so none is left pointing at a histogram that is gone.
void VeltanSliders::followDistributions() {
    if (!distributionsShown())
        return;
    DistributionState& d = *m_distributions;
    const MapLayerPtr layer = geographyName.isEmpty() ? nullptr : queryLayer();
    const auto hideAll = [&](size_t from) {
        for (size_t i = from; i < d.strips.size(); ++i) {
            d.strips[i]->hide();
            d.missingNotes[i]->hide();
        }
    };
    if (!layer || !layer->data() || !layer->data()->engine || MSSlider1.empty()) {
        d.filter.clear();
        d.table = nullptr;
        hideAll(0);
        return;
    }
    // The engine's table: the histograms count its columns.
    const AttributeTable& table = *layer->data()->engine->table();
    // One bin for each slider step, at least 1 and at most kMaxBins. The first slider's range is
    // used for all the rows.
    const int bins =
        std::clamp(MSSlider1[0]->Max() - MSSlider1[0]->Min(), 1, Crossfilter::kMaxBins);
    // The table is recognised by its address, so d.table is set to null wherever the filter is
    // cleared, which forces a refill later.
    if (d.table != &table || d.fields != fieldList || d.linear != m_query.linearScale ||
        d.bins != bins || !d.filter.ready()) {
        std::vector<int> columns;
        for (const QString& field : fieldList) {
            const int c = table.fieldIndex(field);
            // One unknown or text field empties the list, the sizes then differ, and no row gets a
            // histogram: the fields are filtered against each other, so a partial set is not used.
            if (c < 0 || table.columns[size_t(c)].isText()) {
                columns.clear();
                break;
            }
            columns.push_back(c);
        }
        if (int(columns.size()) != int(fieldList.size())) {
            d.filter.clear();
            d.table = nullptr;
            hideAll(0);
            return;
        }
        // The histograms are made from every field's sorted order. After a load of millions
        // of areas the background is still making them; the window does not wait for it:
        // the rows show their histograms once the orders are there.
        if (!sortedOrdersAtHand(*layer->data()->engine, columns)) {
            d.filter.clear();
            d.table = nullptr;
            hideAll(0);
            followDistributionsLater();
            return;
        }
        d.filter.reset(*layer->data()->engine, columns,
                       m_query.linearScale ? BinScale::Linear : BinScale::Rank, bins);
        d.table = &table;
        d.fields = fieldList;
        d.linear = m_query.linearScale;
        d.bins = bins;
        // Forgetting the remembered text lets the comparison below pass the text filters to the
        // refilled filter again, even if their text has not changed.
        d.outside.clear();
    }
    // The text filters are other filters of every row: an area they leave out is in no row's
    // strong bars. Evaluated only when they change (the engine keeps the result).
    const QString outside = m_query.textInside();
    if (outside != d.outside) {
        try {
            const EvaluatedExpression passing = layer->data()->engine->evaluate(outside);
            d.filter.setOutside(passing.mask.get());
        } catch (const ExpressionError&) {
            d.filter.setOutside(nullptr);
        }
        // Remembered even after an error, so a text that cannot be evaluated is not tried again at
        // each slider movement.
        d.outside = outside;
    }
    const size_t rows = std::min(size_t(fieldList.size()), d.filter.fieldCount());
    for (size_t i = 0; i < rows; ++i) {
        FieldCondition condition;
        // Only a touched slider with noted ranges restricts the areas. setCondition() is called
        // for the other rows too, with an inactive condition, so that an earlier one does not
        // linger.
        if (MSSlider1[i]->Touched() && i < d.rowBounds.size() && !d.rowBounds[i].empty()) {
            condition.active = true;
            condition.ranges = d.rowBounds[i];
        }
        d.filter.setCondition(i, condition);
    }
    // Strips and notes are made once per row, in pairs, and kept for reuse. hideAll() uses one
    // index for both lists, so they must grow together, and strip i stays tied to slider i.
    while (d.strips.size() < rows) {
        const size_t i = d.strips.size();
        auto* strip = new DistributionStrip(Picture1, MSSlider1[i]);
        strip->setObjectName(QStringLiteral("distribution_%1").arg(i));
        auto* note = new QLabel(Picture1);
        note->setObjectName(QStringLiteral("missingNote_%1").arg(i));
        d.strips.push_back(strip);
        d.missingNotes.push_back(note);
    }
    for (size_t i = 0; i < rows; ++i) {
        DistributionStrip* strip = d.strips[i];
        const Crossfilter::Histogram& h = d.filter.histogram(i);
        strip->setHistogram(&h);
        // Placed before its visibility is decided, because the test below reads the height that
        // place() sets.
        strip->place(Label1[i]->geometry().bottom() + 1);
        strip->setVisible(MSSlider1[i]->isVisible() && strip->height() >= 2);
        strip->setToolTip(
            QStringLiteral("%1 areas with a value, %2 missing").arg(h.values).arg(h.missing));
        placeMissingNote(int(i));
    }
    // With fewer fields than before, the strips and notes of the surplus rows are still there and
    // have to be hidden.
    hideAll(rows);
}

namespace {
// Sorting this many rows here takes less than a movement's time budget several times over,
// but no longer than a user notices; more waits for the background.
constexpr size_t kRowsSortedAtOnce = 1000000;
}  // namespace

// Tells whether the filter may be reset now. The rows of each column without a sorted order are
// added up: in a table of 400,000 rows, two such columns make 800,000 and are sorted at once,
// three make 1,200,000 and wait.
bool VeltanSliders::sortedOrdersAtHand(ExpressionEngine& engine, const std::vector<int>& columns) {
    size_t unsorted = 0;
    for (const int c : columns)
        unsorted += engine.sortedRowsIfMade(c) ? 0 : engine.table()->rowCount;
    if (unsorted <= kRowsSortedAtOnce)
        return true;  // sorted here, by the reset
    // Started once only; later calls return false until enough orders are made, and the caller
    // keeps asking through followDistributionsLater().
    if (!engine.backgroundStarted())
        engine.prepareInBackground();
    return false;
}

void VeltanSliders::followDistributionsLater() {
    // One timer at a time, however often the query changes while the orders are being made.
    if (m_distributions->retryPending)
        return;
    m_distributions->retryPending = true;
    QTimer::singleShot(kDistributionRetryMs, this, [this] {
        // Lowered before the call, because followDistributions() may find the orders still
        // unfinished and must be able to set the next timer.
        m_distributions->retryPending = false;
        guarded([this] { followDistributions(); });
    });
}

// "· 12 missing" after the range label's text, while it fits the row.
void VeltanSliders::placeMissingNote(int row) {
    if (!distributionsShown() || row < 0 || size_t(row) >= m_distributions->missingNotes.size())
        return;
    DistributionState& d = *m_distributions;
    QLabel* note = d.missingNotes[size_t(row)];
    // A note is placed beside the range label, so it goes when the label is hidden or the filter
    // has no such field.
    if (size_t(row) >= d.filter.fieldCount() || !Label2[size_t(row)]->isVisible()) {
        note->hide();
        return;
    }
    const size_t missing = d.filter.histogram(size_t(row)).missing;
    if (missing == 0) {
        note->hide();
        return;
    }
    QLabel* range = Label2[size_t(row)];
    note->setFont(range->font());
    note->setText(QStringLiteral("\u00b7 %1 missing").arg(missing));
    note->setToolTip(QStringLiteral("%1 areas have no value for %2; they pass the other "
                                    "sliders in %3 cases")
                         .arg(missing)
                         .arg(fieldList.value(row))
                         .arg(d.filter.histogram(size_t(row)).missingOthers));
    const QFontMetrics metrics(range->font());
    // Starts 8 pixels after the end of the label's text: a label at 40 with a text 120 wide puts
    // the note at 168. A note that would pass the panel's right edge is left out instead of being
    // cut off. The widths are right only because the note uses the label's font.
    const int x = range->x() + metrics.horizontalAdvance(range->text()) + 8;
    const int width = metrics.horizontalAdvance(note->text()) + 2;
    note->setGeometry(x, range->y(), width, range->height());
    note->setVisible(x + width <= Picture1->width());
}

// ---- colour classes -------------------------------------------------------------------------

ClassMethod VeltanSliders::colourClassMethod() const {
    return m_colourClasses ? m_colourClasses->method : ClassMethod::EqualInterval;
}

Palette VeltanSliders::colourPalette() const {
    return m_colourClasses ? m_colourClasses->palette : Palette::Classic;
}

const std::vector<ColourClassRow>& VeltanSliders::colourClassRows() const {
    // A static empty list, so that the returned reference stays valid while there is no state yet.
    static const std::vector<ColourClassRow> none;
    return m_colourClasses ? m_colourClasses->rows : none;
}

void VeltanSliders::setColourClassMethod(ClassMethod method) {
    m_colourClasses->method = method;
    QSettings().setValue(kMethodKey, int(method));
    for (QAction* item : menuColourClasses->actions())
        item->setChecked(item->data().toInt() == int(method));
    colorbyClick();
}

void VeltanSliders::setColourPalette(Palette palette) {
    m_colourClasses->palette = palette;
    QSettings().setValue(kPaletteKey, int(palette));
    for (QAction* item : menuPalette->actions())
        item->setChecked(item->data().toInt() == int(palette));
    colorbyClick();
}

// Empty rows and column -1 make followColourClasses() return at once, so the legend stays hidden
// until classes are applied again.
void VeltanSliders::hideColourClasses() {
    if (!m_colourClasses)
        return;
    m_colourClasses->rows.clear();
    m_colourClasses->breaks.clear();
    m_colourClasses->counted.clear();
    m_colourClasses->column = -1;
    m_colourClasses->legend->hide();
}

// With a class method or palette chosen, the renderer gets a few classes of the field over
// all areas (missing values left out) in place of one class per area; else nothing changes.
bool VeltanSliders::applyColourClasses(ClassBreaksRenderer& renderer, const QString& field) {
    // Clearing first means that each return of false below leaves no legend or counts from an
    // earlier field.
    hideColourClasses();
    ColourClassState& cc = *m_colourClasses;
    const MapLayerPtr layer = queryLayer();
    if (!cc.inUse() || !layer)
        return false;
    const AttributeTable& table = *layer->data()->attributes;
    const int column = table.fieldIndex(field);
    if (column < 0 || table.columns[size_t(column)].isText())
        return false;
    const Column& values = table.columns[size_t(column)];
    // The sorted order the engine keeps makes the sorted values one pass.
    const auto order = layer->data()->engine->sortedRows(column);
    std::vector<double> sorted;
    sorted.reserve(order->size());
    for (uint32_t r : *order) {
        // NaN counts as missing here, as it does in followColourClasses(). It has no place in an
        // ascending list and would upset the walk over the breaks below.
        if (!values.isNull(r) && !std::isnan(values.number(r)))
            sorted.push_back(values.number(r));
    }
    if (sorted.empty())
        return false;
    cc.breaks = classBreaks(cc.method, sorted, ColourClassState::kClasses);
    // There is one class more than there are breaks: four breaks need five colours.
    const std::vector<Colour> colours = paletteColours(cc.palette, int(cc.breaks.size()) + 1);
    renderer.setBreakCount(int(cc.breaks.size()));
    for (int i = 0; i < int(cc.breaks.size()); ++i)
        renderer.setBreak(i, cc.breaks[size_t(i)]);
    renderer.setClassColours(colours);
    // Each class's bounds are its smallest and largest value.
    cc.rows.assign(cc.breaks.size() + 1, ColourClassRow{});
    size_t at = 0;
    // Both lists ascend, so one walk shares out the values. A value equal to a break belongs to
    // the class above it: breaks 10 and 20 split 3, 10, 15, 20, 40 into 3, then 10 to 15, then 20
    // to 40. The last class has no upper break and takes the rest.
    for (size_t k = 0; k < cc.rows.size(); ++k) {
        ColourClassRow& row = cc.rows[k];
        row.colour = colours[k];
        const size_t begin = at;
        while (at < sorted.size() && (k == cc.breaks.size() || sorted[at] < cc.breaks[k]))
            ++at;
        row.all = at - begin;
        // A class without values shows its upper break as both bounds, or 0 if it is the last one.
        row.low = at > begin ? sorted[begin] : (k < cc.breaks.size() ? cc.breaks[k] : 0);
        row.high = at > begin ? sorted[at - 1] : row.low;
    }
    cc.field = field;
    cc.column = column;
    // Serial 0 makes followColourClasses() count the whole table the first time, as no earlier
    // count fits these classes. That call also shows the legend.
    cc.serial = 0;
    return true;
}

// Brings the number of passing rows in each class up to date and shows them in the legend, by
// following the changes where possible and by a full count otherwise.
void VeltanSliders::followColourClasses() {
    if (!m_colourClasses || m_colourClasses->rows.empty())
        return;
    ColourClassState& cc = *m_colourClasses;
    const MapLayerPtr layer = queryLayer();
    if (!layer || cc.column < 0 || size_t(cc.column) >= layer->data()->attributes->columns.size())
        return;
    const Column& values = layer->data()->attributes->columns[size_t(cc.column)];
    const RowMask& pass = layer->passing();
    const auto classOf = [&](uint32_t r) -> int {
        if (values.isNull(r))
            return -1;
        const double v = values.number(r);
        if (std::isnan(v))
            return -1;
        // The number of breaks at or below the value is its class: with breaks 10 and 20, 9 gives
        // 0, 10 gives 1 and 20 gives 2. This must agree with the walk in applyColourClasses(), or
        // the counts would not fit the bounds shown.
        return int(std::upper_bound(cc.breaks.begin(), cc.breaks.end(), v) - cc.breaks.begin());
    };
    std::vector<RowNumbers> steps;
    // Following the changes needs an earlier count of a mask of the same size and a history that
    // still reaches back to it; if one of these is lacking, everything is counted anew.
    if (cc.counted.size() == pass.size() && cc.serial != 0 &&
        layer->passingHistory()->between(cc.serial, layer->passingSerial(), steps)) {
        // The rows the filter changes since the last count, not the table.
        for (const RowNumbers& step : steps) {
            for (uint32_t r : *step) {
                // A row can appear in several steps, or change and change back. Comparing with
                // what was last counted makes it count once at most, by its present state.
                if (cc.counted[r] == pass[r])
                    continue;
                cc.counted[r] = pass[r];
                // Adding size_t(-1) wraps around and takes one away, so 5 becomes 4. Rows without
                // a value belong to no class but are still marked in `counted`.
                if (const int k = classOf(r); k >= 0)
                    cc.rows[size_t(k)].passing += pass[r] ? 1 : size_t(-1);
            }
        }
    } else {
        cc.counted.assign(pass.begin(), pass.end());
        for (ColourClassRow& row : cc.rows)
            row.passing = 0;
        for (size_t r = 0; r < pass.size(); ++r) {
            if (!pass[r])
                continue;
            if (const int k = classOf(uint32_t(r)); k >= 0)
                ++cc.rows[size_t(k)].passing;
        }
    }
    // Names the state that `counted` now matches; the next call asks the history for the steps
    // since then.
    cc.serial = layer->passingSerial();
    cc.legend->showClasses(cc.field + QStringLiteral(" · ") + classMethodName(cc.method) +
                               QStringLiteral(", ") + paletteName(cc.palette),
                           cc.rows);
}

}  // namespace veltan
