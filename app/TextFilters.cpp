// Filters on text fields: the ticked values of a field, as a set membership term that joins
// the sliders' terms like one more moved slider.
#include <QSet>
#include <optional>
#include <stdexcept>

#include "DynamicQuery.h"
#include "InSet.h"
#include "ScatterPlot.h"
#include "Session.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {

QString joined(const QString& head, const QString& glue, const QString& tail) {
    return head.isEmpty() ? tail : tail.isEmpty() ? head : head + glue + tail;
}

// Blank text is missing text: a .dbf pads an empty value with blanks.
bool isBlank(const QString& value) {
    return isBlankText(value.toUtf8().toStdString());
}

QString textOf(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

struct TextColumn {
    QString name;  // as the table spells it
    std::shared_ptr<const TextDictionary> dictionary;
};

std::optional<TextColumn> textColumnOf(const MapLayerPtr& layer, const QString& field) {
    if (!layer)
        return std::nullopt;
    const auto& attributes = layer->data()->attributes;
    const int index = attributes->fieldIndex(field);
    if (index < 0 || !attributes->columns[size_t(index)].isText())
        return std::nullopt;
    return TextColumn{attributes->columns[size_t(index)].name(),
                      layer->data()->engine->textDictionary(index)};
}

}  // namespace

QString textFilterTerm(const MapLayer& layer, const QString& field, const QStringList& values,
                       bool inside) {
    const auto& attributes = layer.data()->attributes;
    const int index = attributes->fieldIndex(field);
    if (index < 0 || !attributes->columns[size_t(index)].isText())
        return QString();
    const TextColumn column{attributes->columns[size_t(index)].name(),
                            layer.data()->engine->textDictionary(index)};
    bool missing = false;
    // A value goes into the text as a literal in single quotes, a quote in it doubled:
    // whatever a value holds, it stays one literal of the list and never becomes part of the
    // condition. Thousands of values are spelt into one text, each appended where it goes.
    QString list = QStringLiteral("(");
    const auto add = [&](const QString& value) {
        if (list.size() > 1)
            list += QStringLiteral(", ");
        list += QLatin1Char('\'');
        if (value.contains(QLatin1Char('\'')))
            list += QString(value).replace(QLatin1Char('\''), QLatin1String("''"));
        else
            list += value;
        list += QLatin1Char('\'');
    };
    for (const QString& value : values) {
        if (isBlank(value))
            missing = true;
        else
            add(value);
    }
    // "(missing)" stands for every blank spelling the field holds, and for null.
    if (missing && column.dictionary) {
        for (const uint32_t code : column.dictionary->blanks)
            add(textOf(column.dictionary->values[code]));
    }
    list += QLatin1Char(')');
    const QString name = quotedFieldName(column.name);
    // A null value fails IN and NOT IN alike: the term that should hold it says so.
    if (inside) {
        return missing ? QStringLiteral("( %1 IN %2 or %1 IS NULL )").arg(name, list)
                       : QStringLiteral("( %1 IN %2 )").arg(name, list);
    }
    return missing ? QStringLiteral("( %1 NOT IN %2 )").arg(name, list)
                   : QStringLiteral("( %1 NOT IN %2 or %1 IS NULL )").arg(name, list);
}

QString DynamicQuery::textTerm(const QString& field, const QStringList& values, bool inside) const {
    // Filters of another geography never reach the filter texts, even before they are dropped.
    const MapLayerPtr layer = m_window.queryLayer();
    if (!layer ||
        m_textFiltersData.lock().get() != static_cast<const void*>(layer->GeoDataset().get()))
        return QString();
    SpelledList& spelled = m_spelledLists[field];
    const auto& table = layer->data()->attributes;
    if (spelled.table.lock() != table || spelled.values != values) {
        spelled.values = values;
        spelled.table = table;
        spelled.term[0].clear();
        spelled.term[1].clear();
    }
    QString& term = spelled.term[inside ? 1 : 0];
    if (term.isNull())
        term = textFilterTerm(*layer, field, values, inside);
    return term;
}

QString DynamicQuery::textInside() const {
    QString out;
    for (auto it = m_textFilters.cbegin(); it != m_textFilters.cend(); ++it)
        out = joined(out, QStringLiteral(" and "), textTerm(it.key(), it.value(), true));
    return out;
}

QString DynamicQuery::textOutside() const {
    QString out;
    for (auto it = m_textFilters.cbegin(); it != m_textFilters.cend(); ++it)
        out = joined(out, QStringLiteral(" or "), textTerm(it.key(), it.value(), false));
    return out;
}

void DynamicQuery::setTextFilter(const QString& field, const QStringList& values) {
    const MapLayerPtr layer = m_window.geographyName.isEmpty() ? nullptr : m_window.queryLayer();
    const std::optional<TextColumn> column = textColumnOf(layer, field);
    if (!column)
        throw std::invalid_argument(
            QStringLiteral("%1 is not a text field of the geography.").arg(field).toStdString());
    if (m_textFiltersData.lock().get() != static_cast<const void*>(layer->GeoDataset().get()))
        m_textFilters.clear();  // filters of a geography no longer shown
    m_textFiltersData = layer->GeoDataset();
    // One entry per value, every blank one as the empty text.
    QStringList ticked;
    QSet<QString> seen;
    for (const QString& value : values) {
        const QString entry = isBlank(value) ? QString() : value;
        if (!seen.contains(entry)) {
            seen.insert(entry);
            ticked << entry;
        }
    }
    // Every value ticked restricts nothing: the field takes no part, as an unmoved slider.
    // Fewer ticks than entries cannot be all, and spare a walk over the field's values.
    const TextDictionary& dictionary = *column->dictionary;
    const bool missingEntry = dictionary.nullCount > 0 || !dictionary.blanks.empty();
    const size_t entries =
        dictionary.values.size() - dictionary.blanks.size() + (missingEntry ? 1 : 0);
    bool all = size_t(seen.size()) >= entries;
    if (all && missingEntry)
        all = seen.contains(QString());
    for (size_t v = 0; all && v < dictionary.values.size(); ++v) {
        const QString value = textOf(dictionary.values[v]);
        all = isBlank(value) || seen.contains(value);
    }
    if (all)
        m_textFilters.remove(column->name);
    else
        m_textFilters.insert(column->name, ticked);
    refilterForTextFilters();
    m_window.showTextFilterLines();
    m_window.recordStep();
}

void DynamicQuery::clearTextFilter(const QString& field) {
    for (auto it = m_textFilters.begin(); it != m_textFilters.end(); ++it) {
        if (it.key().compare(field, Qt::CaseInsensitive) == 0) {
            m_textFilters.erase(it);
            refilterForTextFilters();
            m_window.showTextFilterLines();
            m_window.recordStep();
            return;
        }
    }
}

void DynamicQuery::clearTextFilters() {
    if (m_textFilters.isEmpty())
        return;
    m_textFilters.clear();
    refilterForTextFilters();
    m_window.showTextFilterLines();
    m_window.recordStep();
}

QString DynamicQuery::dropStaleTextFilters() {
    m_rebuildingRows = false;
    if (m_textFilters.isEmpty())
        return QString();
    const MapLayerPtr layer = m_window.geographyName.isEmpty() ? nullptr : m_window.queryLayer();
    const bool sameGeography = layer && m_textFiltersData.lock().get() ==
                                            static_cast<const void*>(layer->GeoDataset().get());
    QStringList gone;
    for (auto it = m_textFilters.begin(); it != m_textFilters.end();) {
        if (sameGeography && textColumnOf(layer, it.key())) {
            ++it;
            continue;
        }
        gone << it.key();
        it = m_textFilters.erase(it);
    }
    if (gone.isEmpty())
        return QString();
    const QString which = gone.join(QStringLiteral(", "));
    if (!sameGeography)
        return QStringLiteral(
                   "The filter on the text field %1 was removed: another geography "
                   "was loaded.")
            .arg(which);
    return QStringLiteral(
               "The filter on the text field %1 was removed: the geography no "
               "longer has that field.")
        .arg(which);
}

// The sliders' terms stay as the last focus handling or movement made them; the text terms
// take their place beside them.
void DynamicQuery::refilterForTextFilters() {
    const MapLayerPtr layer = m_window.geographyName.isEmpty() ? nullptr : m_window.queryLayer();
    if (!layer || m_window.Map1->layer(0) != layer)
        return;
    if (focusRow >= 0 && focusRow < int(m_window.fieldList.size()) && focusRecords.data()) {
        otherInside = joined(m_sliderInside, QStringLiteral(" and "), textInside());
        otherOutside = joined(m_sliderOutside, QStringLiteral(" or "), textOutside());
        setFilters(m_ownTerms, m_ownTakesPart);
    } else {
        // No focus handling since the rows were built: no slider is moved.
        m_sliderInside.clear();
        m_sliderOutside.clear();
        otherInside = textInside();
        otherOutside = textOutside();
        applyLayerFilters(otherInside, otherOutside);
    }
    m_window.Map1->redrawFromLayer(1);
    ++scrollCount;
    m_window.ScatterPlot1->DoDQ(layer->Records());
    plottedCount = scrollCount;
    queryChanged = true;
}

}  // namespace veltan
