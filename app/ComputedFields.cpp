// Computed fields: File ▸ New Computed Field... and Remove Computed Field..., and what a field
// added or removed changes in the window. The values are made by the map component; here a
// new field gets its slider row after the others, its colour-by entry and plot axis, and the
// rows there were keep their ranges.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>

#include "MSSlider.h"
#include "NumberFormat.h"
#include "ScatterPlot.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {
const QString kNewTitle = QStringLiteral("New Computed Field");
const QString kRemoveTitle = QStringLiteral("Remove Computed Field");

// Every record of a layer, whatever its filter: ranges and plot axes span them all.
Recordset everyRecord(const MapLayerPtr& layer) {
    const size_t rows = layer->data()->attributes->rowCount;
    return Recordset(layer->data(),
                     std::make_shared<RowList>(std::make_shared<const RowMask>(rows, 1)));
}

QList<ComputedField> asList(const std::vector<ComputedField>& fields) {
    return QList<ComputedField>(fields.begin(), fields.end());
}

// "<occasion>" and one line per field dropped, with its expression and the reason; empty when
// none was.
QString droppedText(const std::vector<DroppedComputedField>& dropped, const QString& occasion) {
    if (dropped.empty())
        return QString();
    QStringList lines{occasion, QString()};
    for (const DroppedComputedField& d : dropped)
        lines << QStringLiteral("%1 = %2  (%3)").arg(d.field.name, d.field.expression, d.reason);
    return lines.join(QLatin1Char('\n'));
}
}  // namespace

void VeltanSliders::createComputedFieldItems(QMenu* menuFile) {
    menuNewComputedField = menuFile->addAction(QStringLiteral("New Computed Field..."));
    menuNewComputedField->setObjectName(QStringLiteral("menuNewComputedField"));
    menuRemoveComputedField = menuFile->addAction(QStringLiteral("Remove Computed Field..."));
    menuRemoveComputedField->setObjectName(QStringLiteral("menuRemoveComputedField"));
    menuRemoveComputedField->setEnabled(false);
    connect(menuNewComputedField, &QAction::triggered, this,
            [this] { guarded([this] { newComputedFieldClick(); }); });
    connect(menuRemoveComputedField, &QAction::triggered, this,
            [this] { guarded([this] { removeComputedFieldClick(); }); });
}

QList<ComputedField> VeltanSliders::computedFields() const {
    const MapLayerPtr query = hasGeography() ? queryLayer() : nullptr;
    return query ? asList(query->computedFields()) : QList<ComputedField>();
}

QString VeltanSliders::computedFieldProblem(const QString& name, const QString& expression) const {
    const MapLayerPtr query = hasGeography() ? queryLayer() : nullptr;
    if (!query)
        return QStringLiteral("There is no geography to compute a field of.");
    const AttributeTable& table = *query->data()->attributes;
    if (QString problem = computedFieldNameProblem(name.trimmed(), table); !problem.isEmpty())
        return problem;
    try {
        ComputedExpression check(expression, table);
    } catch (const ExpressionError& error) {
        return QString::fromStdString(error.what());
    }
    return QString();
}

bool VeltanSliders::addComputedField(const QString& name, const QString& expression,
                                     QString* error) {
    const QString problem = computedFieldProblem(name, expression);
    if (error)
        *error = problem;
    if (!problem.isEmpty())
        return false;
    const MapLayerPtr query = Map1->layer(0);
    const MapLayerPtr base = Map1->layer(1);
    std::vector<ComputedField> fields = query->computedFields();
    fields.push_back({name.trimmed(), expression});
    setBusy(true);
    // Both layers get the same table (made once); a field only added leaves their filters and
    // masks as they are, so the base layer stays the query layer's complement.
    const std::vector<DroppedComputedField> dropped = query->setComputedFields(fields);
    base->setComputedFields(query->computedFields());
    if (!dropped.empty()) {
        // Checked above; a field that still cannot be made leaves everything as it was.
        fields.pop_back();
        query->setComputedFields(fields);
        base->setComputedFields(fields);
        m_query.applyLayerFilters(query->FilterExpression(), base->FilterExpression());
        setBusy(false);
        if (error)
            *error = dropped.front().reason;
        return false;
    }
    // The stored conditions of the last focus read the old table: the next movement makes
    // them afresh.
    m_query.focusRecords = Recordset();
    m_query.focusRow = -1;
    // The new row comes after the rows there are, built as every row is.
    const int row = int(fieldList.size());
    fieldList << fields.back().name;
    createSliderRow(row);
    const size_t k = size_t(row);
    if (row > 0 && row >= sliderCount) {
        MSSlider1[k]->move(MSSlider1[0]->x(), MSSlider1[k - 1]->y() + rowSpacing);
        Label1[k]->move(Label1[0]->x(), Label1[k - 1]->y() + rowSpacing);
        Label2[k]->move(Label2[0]->x(), Label2[k - 1]->y() + rowSpacing);
        setPanelSize(Picture1->width(),
                     Picture1->height() + MSSlider1[0]->width() + Label1[0]->width() - panelTop);
    }
    sliderCount = int16_t(row + 1);
    MSSlider1[k]->Init_Slider();
    MSSlider1[k]->show();
    Label1[k]->show();
    Label2[k]->show();
    setNameLabel(row, fieldList[row] + QLatin1Char(':'));
    const Statistics stats = everyRecord(query).CalculateStatistics(fieldList[row]);
    setRangeLabel(row, stats.count == 0 ? QString()
                                        : numfmt::plain(stats.Min) + QStringLiteral(" - ") +
                                              numfmt::plain(stats.Max));
    showNothingToFilter();
    scrollPanel();
    // The first press on the new row wants its range and sorted order.
    query->data()->engine->prepareInBackground();
    afterComputedFieldsChanged();
    setBusy(false);
    recordStep();
    return true;
}

bool VeltanSliders::removeComputedField(const QString& name, QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    const MapLayerPtr query = hasGeography() ? Map1->layer(0) : nullptr;
    if (!query)
        return fail(QStringLiteral("There is no geography."));
    std::vector<ComputedField> fields = query->computedFields();
    const auto it = std::find_if(fields.begin(), fields.end(), [&](const ComputedField& f) {
        return f.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (it == fields.end())
        return fail(QStringLiteral("There is no computed field %1.").arg(name));
    const QString removed = it->name;
    // A later field that reads this one would lose its values with it.
    const AttributeTable& table = *query->data()->attributes;
    const int column = table.fieldIndex(removed);
    for (auto later = it + 1; later != fields.end(); ++later) {
        const ComputedExpression expression(later->expression, table);
        const std::vector<int>& reads = expression.columns();
        if (std::find(reads.begin(), reads.end(), column) != reads.end())
            return fail(QStringLiteral("The computed field %1 uses %2: remove %1 first.")
                            .arg(later->name, removed));
    }
    fields.erase(it);
    const int row = int(fieldList.indexOf(removed));
    setBusy(true);
    query->setComputedFields(fields);
    Map1->layer(1)->setComputedFields(fields);
    // The rows after the removed one move up by one, each with its ranges.
    if (row >= 0) {
        for (int r = row; r + 1 < int(fieldList.size()); ++r) {
            msslider::MSSlider* to = MSSlider1[size_t(r)];
            const msslider::MSSlider* from = MSSlider1[size_t(r) + 1];
            to->Copy_Slider(std::max(1, from->NumSliders()), from->ValueCopy());
            to->setTouched(from->Touched());
            setNameLabel(r, Label1[size_t(r) + 1]->text());
            setRangeLabel(r, Label2[size_t(r) + 1]->text());
        }
        fieldList.removeAt(row);
        const size_t last = fieldList.size();
        MSSlider1[last]->Init_Slider();
        MSSlider1[last]->hide();
        Label1[last]->hide();
        Label2[last]->hide();
        sliderCount = int16_t(last);
        setPanelSize(Picture1->width(),
                     Picture1->height() - (MSSlider1[0]->width() + Label1[0]->width() - panelTop));
        showNothingToFilter();
        scrollPanel();
    }
    if (colorby->currentText().compare(removed, Qt::CaseInsensitive) == 0) {
        {
            const QSignalBlocker block(colorby);
            colorby->setCurrentIndex(0);
        }
        colorbyClick();
    }
    m_query.focusRecords = Recordset();
    m_query.focusRow = -1;
    // The filters follow the rows left: the removed field's term goes.
    if (fieldList.isEmpty())
        m_query.applyLayerFilters(QString(), QString());
    else
        m_query.focusHandling(0);
    afterComputedFieldsChanged();
    setBusy(false);
    recordStep();
    if (error)
        error->clear();
    return true;
}

// The colour-by list, the plot's axes and the details grid take the fields as they are now;
// the choices made in them stay.
void VeltanSliders::afterComputedFieldsChanged() {
    const MapLayerPtr query = Map1->layer(0);
    QStringList entries;
    const Recordset all = everyRecord(query);
    for (int f = 0; f < all.fieldCount(); ++f) {
        const Field field = all.Fields(f);
        if (isNumericType(field.Type()))
            entries << field.Name();
    }
    entries << QStringLiteral(" No Color");
    entries.sort(Qt::CaseInsensitive);
    {
        const QSignalBlocker block(colorby);
        const QString chosen = colorby->currentText();
        colorby->clear();
        colorby->addItems(entries);
        colorby->setCurrentIndex(std::max(0, int(colorby->findText(chosen))));
    }
    guarded([&] {
        const scatterplot::PlotModel& plot = ScatterPlot1->model();
        const auto kept = [&](const QString& field) {
            return all.hasField(field) ? field : QString();
        };
        // The plot's own fields stay: only its axis lists change, and its picture follows the
        // query from where it is.
        if (!ScatterPlot1->followFields(query, all))
            ScatterPlot1->LoadData(query, all, kept(plot.nameField()), kept(plot.xField()),
                                   kept(plot.yField()));
        ScatterPlot1->DoDQ(query->Records());
    });
    rebindSelection();
    menuRemoveComputedField->setEnabled(!query->computedFields().empty());
    // The histograms and class counts count the rows as they are now, the new one too.
    followQuery();
    Map1->Refresh();
}

void VeltanSliders::newComputedFieldClick() {
    if (!hasGeography()) {
        m_dialogs->message(QStringLiteral("Select Layer first"), programTitle());
        return;
    }
    QStringList fields;
    const Recordset all = everyRecord(queryLayer());
    for (int f = 0; f < all.fieldCount(); ++f) {
        const Field field = all.Fields(f);
        if (!field.isShapeField() && field.Type() != TypeText)
            fields << field.Name();
    }
    const auto answer =
        m_dialogs->computedField(fields, [this](const QString& name, const QString& expression) {
            return computedFieldProblem(name, expression);
        });
    if (!answer)
        return;
    QString error;
    if (!addComputedField(answer->name, answer->expression, &error))
        m_dialogs->message(QStringLiteral("The computed field was not added.\n\n") + error,
                           kNewTitle);
}

void VeltanSliders::removeComputedFieldClick() {
    QStringList names;
    for (const ComputedField& field : computedFields())
        names << field.name + QStringLiteral(" = ") + field.expression;
    if (names.isEmpty())
        return;
    const std::optional<int> chosen =
        m_dialogs->chooseItem(QStringLiteral("The computed field to remove:"), kRemoveTitle, names);
    if (!chosen || *chosen < 0 || *chosen >= names.size())
        return;
    QString error;
    if (!removeComputedField(computedFields().at(*chosen).name, &error))
        m_dialogs->message(error, kRemoveTitle);
}

QString VeltanSliders::putComputedFields(const QList<ComputedField>& fields,
                                         const QString& occasion) {
    const MapLayerPtr query = Map1->layer(0);
    const MapLayerPtr base = Map1->layer(1);
    if (fields.isEmpty() || !query || !base)
        return QString();
    const std::vector<DroppedComputedField> dropped =
        query->setComputedFields(std::vector<ComputedField>(fields.begin(), fields.end()));
    base->setComputedFields(query->computedFields());
    base->takeDroppedComputedFields();
    menuRemoveComputedField->setEnabled(!query->computedFields().empty());
    return droppedText(dropped, occasion);
}

void VeltanSliders::tellDroppedComputedFields(const QString& occasion) {
    const MapLayerPtr query = Map1->layer(0);
    const MapLayerPtr base = Map1->layer(1);
    if (!query)
        return;
    const std::vector<DroppedComputedField> dropped = query->takeDroppedComputedFields();
    if (base)
        base->takeDroppedComputedFields();
    menuRemoveComputedField->setEnabled(!query->computedFields().empty());
    if (!dropped.empty())
        m_dialogs->message(droppedText(dropped, occasion), programTitle());
}

}  // namespace veltan
