// The slider panel: one row (name label, range label, range slider) per listed field.
#include <QFontMetrics>
#include <QLabel>

#include "MSSlider.h"
#include "NumberFormat.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

bool VeltanSliders::createSliderRow(int row) {
    if (row < int(MSSlider1.size()))
        return false;  // rows are never destroyed, only reused
    auto* slider = new msslider::MSSlider(Picture1);
    slider->setObjectName(QStringLiteral("MSSlider1_%1").arg(row));
    auto* name = new QLabel(Picture1);
    name->setObjectName(QStringLiteral("Label1_%1").arg(row));
    auto* range = new QLabel(Picture1);
    range->setObjectName(QStringLiteral("Label2_%1").arg(row));
    if (row > 0) {
        // A new row copies the template row's design settings.
        slider->resize(MSSlider1[0]->size());
        slider->setFont(MSSlider1[0]->font());
        name->resize(Label1[0]->size());
        range->resize(Label2[0]->size());
        slider->move(MSSlider1[0]->pos());
        name->move(Label1[0]->pos());
        range->move(Label2[0]->pos());
    } else {
        QFont f = slider->font();
        f.setFamily(QStringLiteral("Arial"));
        f.setPointSizeF(8.25);
        f.setBold(true);
        slider->setFont(f);
    }
    MSSlider1.push_back(slider);
    Label1.push_back(name);
    Label2.push_back(range);
    connectSliderRow(row);
    return true;
}

void VeltanSliders::connectSliderRow(int row) {
    msslider::MSSlider* slider = MSSlider1[size_t(row)];
    connect(slider, &msslider::MSSlider::focusReceived, this,
            [this, row] { guarded([&] { m_query.focusHandling(row); }); });
    connect(slider, &msslider::MSSlider::scroll, this,
            [this, row] { guarded([&] { m_query.scrollHandling(row); }); });
    connect(slider, &msslider::MSSlider::Change, this,
            [this, row] { guarded([&] { m_query.sliderChanged(row); }); });
    connectTypedBounds(row);
    // A released drag, an added, removed or merged range: one undo step.
    connect(slider, &msslider::MSSlider::Change, this, [this] { guarded([&] { recordStep(); }); });
}

void VeltanSliders::buildSliders() {
    // 1. Every field that is not text and not the geometry gets a row.
    fieldList.clear();
    if (const MapLayerPtr layer = queryLayer()) {
        const Recordset records = layer->Records();
        for (int f = 0; f < records.fieldCount(); ++f) {
            const Field field = records.Fields(f);
            if (field.Type() != TypeText && field.Name() != QStringLiteral("Shape"))
                fieldList << field.Name();
        }
    }
    const int count = int(fieldList.size());
    // 2. Rows no longer needed are hidden, never destroyed.
    for (int i = count; i < int(MSSlider1.size()); ++i) {
        MSSlider1[size_t(i)]->hide();
        Label1[size_t(i)]->hide();
        Label2[size_t(i)]->hide();
    }
    // 3. Rows beyond the previous build are created (or reused) and placed.
    for (int i = sliderCount; i < count; ++i) {
        createSliderRow(i);
        MSSlider1[size_t(i)]->show();
        Label1[size_t(i)]->show();
        Label2[size_t(i)]->show();
        if (i > 0) {
            const size_t k = size_t(i);
            MSSlider1[k]->move(MSSlider1[0]->x(), MSSlider1[k - 1]->y() + rowSpacing);
            Label1[k]->move(Label1[0]->x(), Label1[k - 1]->y() + rowSpacing);
            Label2[k]->move(Label2[0]->x(), Label2[k - 1]->y() + rowSpacing);
        }
        // The panel grows by the same amount for every row set up.
        setPanelSize(Picture1->width(),
                     Picture1->height() + MSSlider1[0]->width() + Label1[0]->width() - panelTop);
    }
    // 4.–6.
    showFieldRanges();
    sliderCount = int16_t(count);
    for (msslider::MSSlider* slider : MSSlider1)
        slider->Init_Slider();
    showNothingToFilter();
    followQuery();
}

namespace {
const QString kNothingToFilterName = QStringLiteral("nothingToFilter");
}

// A geography without a number field gets no row: the panel says so instead of staying blank.
void VeltanSliders::showNothingToFilter() {
    auto* note = Picture1->findChild<QLabel*>(kNothingToFilterName);
    const MapLayerPtr layer = queryLayer();
    if (!fieldList.isEmpty() || !layer) {
        if (note)
            note->hide();
        return;
    }
    if (!note) {
        note = new QLabel(Picture1);
        note->setObjectName(kNothingToFilterName);
        note->setWordWrap(true);
        note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    const int fields = layer->Records().fieldCount() - 1;  // the geometry is no attribute
    note->setText(
        fields > 0
            ? QStringLiteral("Nothing to filter: %1 has no number field. "
                             "Sliders are made for number fields only; its "
                             "text fields get none.")
                  .arg(geographyName)
            : QStringLiteral("Nothing to filter: %1 has no attribute fields.").arg(geographyName));
    if (!Label1.empty())
        note->move(Label1[0]->pos());
    fitNothingToFilter();
    note->show();
}

void VeltanSliders::fitNothingToFilter() {
    if (auto* note = Picture1->findChild<QLabel*>(kNothingToFilterName)) {
        const int width = std::max(0, Picture1->width() - note->x() - 4);
        note->resize(width, note->heightForWidth(width));
    }
}

void VeltanSliders::showFieldRanges() {
    if (Map1->layerCount() == 0)
        return;
    const MapLayerPtr layer = queryLayer();
    if (!layer)
        return;
    const Recordset records = layer->Records();
    for (int i = 0; i < int(fieldList.size()); ++i) {
        const size_t k = size_t(i);
        Label1[k]->show();
        setNameLabel(i, fieldList[i] + QLatin1Char(':'));
        ValueRange stats;
        try {
            stats = records.valueRange(fieldList[i]);
        } catch (const std::exception&) {
            return;  // later rows keep their labels; the build goes on
        }
        Label2[k]->show();
        // A field without any value has no range to show.
        setRangeLabel(i, stats.count == 0 ? QString()
                                          : numfmt::plain(stats.Min) + QStringLiteral(" - ") +
                                                numfmt::plain(stats.Max));
    }
}

namespace {
constexpr double kSmallestLabelPoints = 6;

// Shows the whole text within `width` pixels: in the panel's font when it fits, else in a
// smaller one. The tooltip always holds the full text.
void fitLabel(QLabel* label, const QString& text, int width, const QFont& design) {
    label->setText(text);
    label->setToolTip(text);
    QFont font = design;
    while (QFontMetrics(font).horizontalAdvance(text) > width &&
           font.pointSizeF() - 0.5 >= kSmallestLabelPoints)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
    label->resize(std::max(0, width), label->height());
}
}  // namespace

// A name label may use the row up to the range label; a range label the rest of the row, up
// to the panel's right edge beside the scroll bar.
void VeltanSliders::setNameLabel(int row, const QString& text) {
    QLabel* label = Label1.at(size_t(row));
    fitLabel(label, text, Label2.at(size_t(row))->x() - label->x() - 4, Picture1->font());
}

void VeltanSliders::setRangeLabel(int row, const QString& text) {
    QLabel* label = Label2.at(size_t(row));
    fitLabel(label, text, Picture1->width() - label->x() - 4, Picture1->font());
    placeMissingNote(row);
}

void VeltanSliders::fitRowLabels() {
    fitNothingToFilter();
    for (int i = 0; i < int(fieldList.size()) && i < int(Label2.size()); ++i) {
        setNameLabel(i, Label1[size_t(i)]->text());
        setRangeLabel(i, Label2[size_t(i)]->text());
    }
}

}  // namespace veltan
