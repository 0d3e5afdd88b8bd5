/*
 * Joins the plot model to its widgets: two axis combos, the axis and status labels, and the
 * picture. Record sets come in through LoadData, followFields, DoDQ and DoSelect, are wrapped as
 * sources and handed to the model; FullRedraw then brings labels, layout and image into step.
 * Mouse events on the picture go to the model, and a release that changes the selection is passed
 * on to the host through onSelect. Events on the control's own background leave as plain signals
 * instead.
 */
#include "ScatterPlot.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <array>

#include "MouseCodes.h"
#include "PlotLayout.h"
#include "RecordsetSource.h"

namespace scatterplot {

namespace {

short buttonMask(Qt::MouseButtons buttons) {
    return short(mousecodes::buttonCode(buttons));
}

short shiftMask(Qt::KeyboardModifiers modifiers) {
    return short(mousecodes::shiftCode(modifiers));
}

// A pixel is 15 twips here: 2175 / 15 = 145 and 120 / 15 = 8.
constexpr int kComboWidth = 145;  // 2175 twips
constexpr int kLabel1Left = 8;    // 120 twips
constexpr int kLabel1Height = 17;
constexpr int kLabel1Width = 193;

}  // namespace

// The plot surface: shows the model's persistent image and hands its mouse to the control.
class PlotPicture : public QWidget {
public:
    PlotPicture(ScatterPlot* plot) : QWidget(plot), m_plot(plot) {
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Without this an event the picture ignores would pass to the parent, whose handlers emit
        // the control's own mouse signals.
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    // The redraw for a new pixel density is queued because it moves widgets and remakes the image,
    // which must not happen while that image is being painted. This pass still shows the old
    // picture.
    void paintEvent(QPaintEvent* event) override {
        // Moved to a screen of another pixel density: the picture is made again for it.
        if (devicePixelRatioF() != m_plot->m_model.pixelRatio())
            QMetaObject::invokeMethod(m_plot, &ScatterPlot::FullRedraw, Qt::QueuedConnection);
        QPainter painter(this);
        const QImage& image = m_plot->m_model.surface().image();
        if (event->region().rectCount() <= 1) {
            painter.drawImage(0, 0, image);
            return;
        }
        // Square by square: one copy of the part asked for, not of the whole picture.
        if (!mapcomponent::copySquares(painter, event->region(), image, image.devicePixelRatio()))
            painter.drawImage(0, 0, image);
    }
    void mousePressEvent(QMouseEvent* e) override { m_plot->pictureMouseDown(e); }
    void mouseMoveEvent(QMouseEvent* e) override { m_plot->pictureMouseMove(e); }
    void mouseReleaseEvent(QMouseEvent* e) override { m_plot->pictureMouseUp(e); }

private:
    ScatterPlot* m_plot;
};

// The combo signals are connected before any list is filled, and currentIndexChanged also fires
// for changes made by code. Code that refills a combo therefore has to block signals or raise the
// model's loading flag.
ScatterPlot::ScatterPlot(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    m_model.setForeground(palette().color(QPalette::WindowText).rgb());

    ComboY = new QComboBox(this);
    ComboX = new QComboBox(this);
    for (QComboBox* combo : {ComboY, ComboX}) {
        combo->setEditable(false);
        combo->resize(kComboWidth, combo->sizeHint().height());
    }
    ComboY->setObjectName(QStringLiteral("ComboY"));
    ComboX->setObjectName(QStringLiteral("ComboX"));
    ComboY->move(0, 0);
    connect(ComboX, &QComboBox::currentIndexChanged, this,
            [this](int index) { axisChosen(ComboX, index, true); });
    connect(ComboY, &QComboBox::currentIndexChanged, this,
            [this](int index) { axisChosen(ComboY, index, false); });

    Picture1 = new PlotPicture(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));

    const auto makeLabel = [this](const char* name, const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setObjectName(QString::fromLatin1(name));
        label->setAttribute(Qt::WA_NoMousePropagation);
        label->adjustSize();
        return label;
    };
    LabelYmax = makeLabel("LabelYmax", "100");
    LabelYmid = makeLabel("LabelYmid", "50");
    LabelYmin = makeLabel("LabelYmin", "0");
    LabelXmin = makeLabel("LabelXmin", "0");
    LabelXmid = makeLabel("LabelXmid", "50");
    LabelXmax = makeLabel("LabelXmax", "100");
    Label1 = makeLabel("Label1", "");
    Label1->setGeometry(kLabel1Left, 0, kLabel1Width, kLabel1Height);
}

ScatterPlot::~ScatterPlot() = default;

// ---- Public interface

namespace {
// A search on the plot searches the layer it shows.
SearchFunction searchIn(const mapcomponent::MapLayerPtr& layer) {
    // The function keeps its own copy of the layer pointer, so it does not depend on the caller's
    // reference after LoadData or followFields returns. A null layer gives a null result.
    return [layer](const SearchRequest& request) -> PlotSourcePtr {
        if (!layer)
            return nullptr;
        return std::make_shared<RecordsetSource>(layer->SearchExpression(request.expression));
    };
}
}  // namespace

void ScatterPlot::LoadData(const mapcomponent::MapLayerPtr& mlayer,
                           const mapcomponent::Recordset& recset, QString nameAttribute,
                           QString xAttribute, QString yAttribute) {
    m_plotLayer = mlayer;
    m_model.LoadData(std::make_shared<RecordsetSource>(recset), nameAttribute);
    m_model.setSearch(searchIn(mlayer));
    Label1->setText(m_model.selectionText());

    const QStringList fields = PlotModel::numericFieldNames(*m_model.plotRecords());
    for (QComboBox* combo : {ComboX, ComboY}) {
        // Filling a list selects its first entry; that is not a choice of the user's.
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItems(fields);
        combo->setCurrentIndex(-1);
    }
    // The initial axis texts; the redraw below replaces those of an axis with a range.
    const std::array<std::pair<QLabel*, const char*>, 6> initial = {{{LabelXmin, "0"},
                                                                     {LabelXmid, "50"},
                                                                     {LabelXmax, "100"},
                                                                     {LabelYmin, "0"},
                                                                     {LabelYmid, "50"},
                                                                     {LabelYmax, "100"}}};
    for (const auto& [label, text] : initial)
        label->setText(QString::fromLatin1(text));
    // The two calls below change the combo indexes with signals on, so axisChosen can run while
    // the flag is up and asks the model whether to accept the choice. One FullRedraw afterwards
    // serves both axes.
    m_model.setLoading(true);
    setAxisFromLoad(ComboX, xAttribute, 0, true);
    setAxisFromLoad(ComboY, yAttribute, 1, false);
    m_model.setLoading(false);
    FullRedraw();
}

// Swaps in new records while keeping the chosen axes. The name field and both axis fields are
// looked up first, and a missing one returns false before anything has changed; an axis without a
// field is skipped. FullRedraw is not called here, so the axis labels keep their texts.
bool ScatterPlot::followFields(const mapcomponent::MapLayerPtr& mlayer,
                               const mapcomponent::Recordset& recset) {
    if (!m_model.plotRecords() || m_model.nameField().isEmpty())
        return false;
    auto source = std::make_shared<RecordsetSource>(recset);
    for (const QString& field : {m_model.nameField(), m_model.xField(), m_model.yField()}) {
        if (!field.isEmpty() && source->fieldIndex(field) < 0)
            return false;
    }
    m_plotLayer = mlayer;
    m_model.replaceRecords(std::move(source));
    m_model.setSearch(searchIn(mlayer));
    const QStringList fields = PlotModel::numericFieldNames(*m_model.plotRecords());
    for (QComboBox* combo : {ComboX, ComboY}) {
        const QSignalBlocker quiet(combo);
        // Index and text are read before clear() loses them. The field is found again by text
        // because its place may differ: one that stood at 2 and now stands at 4 is chosen at 4. A
        // name no longer in the list gives -1, no choice.
        const int chosen = combo->currentIndex();
        const QString text = combo->currentText();
        combo->clear();
        combo->addItems(fields);
        combo->setCurrentIndex(chosen < 0 ? -1 : combo->findText(text, Qt::MatchFixedString));
    }
    return true;
}

void ScatterPlot::DoDQ(const mapcomponent::Recordset& recset) {
    m_model.DoDQ(std::make_shared<RecordsetSource>(recset));
    // A drag step moves a few boxes: only their squares go to the screen again.
    bool whole = true;
    const QRegion changed = m_model.lastQueryChanges(whole);
    // When nothing changed, no repaint is asked for. A changed region of several rectangles
    // reaches paintEvent as such and takes the square-by-square path there.
    if (whole)
        Picture1->update();
    else if (!changed.isEmpty())
        Picture1->update(changed);
}

// A null selection set becomes a null source, which stands for no selection. Without a status from
// the model the label keeps its text.
void ScatterPlot::DoSelect(mapcomponent::Recordset* selectionSet, int& ctrl) {
    const std::optional<QString> status = m_model.DoSelect(sourceOf(selectionSet), ctrl != 0);
    if (status)
        Label1->setText(*status);
    Picture1->update();
}

// ---- Axes and drawing

void ScatterPlot::setAxisFromLoad(QComboBox* combo, const QString& attribute, int defaultIndex,
                                  bool xAxis) {
    const QString field = PlotModel::initialAxisField(
        PlotModel::numericFieldNames(*m_model.plotRecords()), attribute, defaultIndex);
    // With no attribute named, the default place is used if the list is long enough: for a single
    // numeric field, X takes index 0, while Y wants 1, finds 1 < 1 false and shows no choice.
    const int index = attribute.isEmpty() ? (defaultIndex < combo->count() ? defaultIndex : -1)
                                          : combo->findText(attribute, Qt::MatchFixedString);
    // This may fire axisChosen, so the model's field is set after it and the name from
    // initialAxisField has the last word.
    combo->setCurrentIndex(index);
    if (xAxis)
        m_model.setXField(field);
    else
        m_model.setYField(field);
}

void ScatterPlot::axisChosen(QComboBox* combo, int index, bool xAxis) {
    if (!m_model.acceptsAxisChoice(index))
        return;
    if (xAxis)
        m_model.setXField(combo->itemText(index));
    else
        m_model.setYField(combo->itemText(index));
    FullRedraw();
}

// The order matters: ranges feed the label texts, the texts decide the label sizes, the layout
// uses those sizes to place the picture, and the picture's size sets the surface the coordinates
// and points are made for. It also runs on resize, which can come before any data is loaded.
void ScatterPlot::FullRedraw() {
    setCursor(Qt::WaitCursor);
    m_model.CacheRange(m_model.xField());
    m_model.CacheRange(m_model.yField());
    if (const std::optional<AxisLabels> x = m_model.xLabels()) {
        LabelXmin->setText(x->min);
        LabelXmid->setText(x->mid);
        LabelXmax->setText(x->max);
    }
    if (const std::optional<AxisLabels> y = m_model.yLabels()) {
        LabelYmin->setText(y->min);
        LabelYmid->setText(y->mid);
        LabelYmax->setText(y->max);
    }
    for (QLabel* label : {LabelXmin, LabelXmid, LabelXmax, LabelYmin, LabelYmid, LabelYmax})
        label->adjustSize();
    applyLayout();
    m_model.updateCoordinates();
    m_model.RedrawPoints();
    Picture1->update();
    unsetCursor();
}

// Expects the labels to be at their final sizes already. ComboY stays at the top left corner and
// only lends its size. The last step gives the model the picture's size together with its pixel
// density, which paintEvent compares with the screen's.
void ScatterPlot::applyLayout() {
    LayoutInput in;
    in.control = contentsRect().size();
    in.comboX = ComboX->size();
    in.comboY = ComboY->size();
    in.label1Left = Label1->x();
    in.label1Height = Label1->height();
    in.labelYmax = LabelYmax->size();
    in.labelYmid = LabelYmid->size();
    in.labelYmin = LabelYmin->size();
    in.labelXmin = LabelXmin->size();
    in.labelXmid = LabelXmid->size();
    in.labelXmax = LabelXmax->size();
    const Layout out = layOut(in);
    ComboX->setGeometry(out.comboX);
    Label1->setGeometry(out.label1);
    Picture1->setGeometry(out.picture);
    LabelYmax->setGeometry(out.labelYmax);
    LabelYmid->setGeometry(out.labelYmid);
    LabelYmin->setGeometry(out.labelYmin);
    LabelXmin->setGeometry(out.labelXmin);
    LabelXmid->setGeometry(out.labelXmid);
    LabelXmax->setGeometry(out.labelXmax);
    m_model.setSurfaceSize(out.picture.width(), out.picture.height(),
                           Picture1->devicePixelRatioF());
}

void ScatterPlot::resizeEvent(QResizeEvent*) {
    FullRedraw();
}

// ---- Mouse on the plot surface

void ScatterPlot::pictureMouseDown(QMouseEvent* event) {
    // Press and release pass the one button that changed; a move passes all buttons held.
    m_model.mouseDown(buttonMask(event->button()), event->position());
}

void ScatterPlot::pictureMouseMove(QMouseEvent* event) {
    // Whoever set the busy pointer for the whole program (the host while it handles
    // onSelect) is done by the time the mouse moves on the plot again.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    Label1->setText(m_model.mouseMove(buttonMask(event->buttons()), event->position()));
    // Without a band a move changes only the status text, so the picture needs no repaint.
    if (m_model.bandDrawn())
        Picture1->update();
}

// Finishes a click or drag. The model is told first and the picture repainted in any case; the
// host hears of it only when the outcome asks for it. finishRelease() comes after onSelect, so its
// status text replaces whatever the host's handling left in the label.
void ScatterPlot::pictureMouseUp(QMouseEvent* event) {
    const ReleaseOutcome outcome = m_model.mouseUp(buttonMask(event->button()), event->position());
    Picture1->update();
    if (!outcome.raiseSelect)
        return;
    if (outcome.searched)
        setCursor(Qt::WaitCursor);
    // The highlight shows before the host starts on the new selection.
    const QPointer<ScatterPlot> alive(this);
    // Lets the repaint requested above happen now. Any other waiting event may run too, even one
    // that deletes this control, so `alive` is tested before a member is used again. The slots of
    // onSelect can do the same, hence the second test.
    QCoreApplication::processEvents();
    if (!alive)
        return;
    emit onSelect(selectionRecords());
    if (!alive)
        return;
    if (outcome.searched)
        unsetCursor();
    if (const std::optional<QString> status = m_model.finishRelease())
        Label1->setText(*status);
}

// The cast gives null both for no selection and for a source of another kind, and either yields
// nullopt. Otherwise the host gets its own Recordset object, not a reference into the model.
std::optional<mapcomponent::Recordset> ScatterPlot::selectionRecords() const {
    const auto* source = dynamic_cast<const RecordsetSource*>(m_model.selection().get());
    if (!source)
        return std::nullopt;
    return source->recordset();
}

// ---- Mouse on the control's own background

void ScatterPlot::mousePressEvent(QMouseEvent* event) {
    // Positions are in the control's own coordinates, narrowed to float for the signal. Presses on
    // the picture and the labels do not arrive here, since those widgets stop propagation.
    emit MouseDown(buttonMask(event->button()), shiftMask(event->modifiers()),
                   float(event->position().x()), float(event->position().y()));
}

void ScatterPlot::mouseMoveEvent(QMouseEvent* event) {
    emit MouseMove(buttonMask(event->buttons()), shiftMask(event->modifiers()),
                   float(event->position().x()), float(event->position().y()));
}

void ScatterPlot::mouseReleaseEvent(QMouseEvent* event) {
    emit MouseUp(buttonMask(event->button()), shiftMask(event->modifiers()),
                 float(event->position().x()), float(event->position().y()));
}

}  // namespace scatterplot
