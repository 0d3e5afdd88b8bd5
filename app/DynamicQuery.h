#pragma once
// The dynamic query: slider positions become range conditions on the query and base layers
// on every pointer movement of a drag. The costly parts (the other sliders' conditions and
// the sorted record set of the dragged field) are made once when a slider takes the focus.
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "Recordset.h"

namespace veltan {

class VeltanSliders;

// The window holds one. It reads the window's sliders, field list and map, writes the filters
// of the query and base layers, and keeps what one event of a drag leaves for the next under
// the names the program uses for them.
class DynamicQuery {
public:
    explicit DynamicQuery(VeltanSliders& window) : m_window(window) {}
    DynamicQuery(const DynamicQuery&) = delete;
    DynamicQuery& operator=(const DynamicQuery&) = delete;

    void focusHandling(int row);
    void scrollHandling(int row);
    // A slider's ranges changed without a movement (a range added, removed or merged, or the
    // end of a drag): the query follows as it does for a movement.
    void sliderChanged(int row);
    double upperValueAt(mapcomponent::Recordset& records, int row);
    double lowerValueAt(mapcomponent::Recordset& records, int row);
    void bringLayerToTop(const QString& name);
    // The base layer shows exactly what the query layer leaves out.
    void applyLayerFilters(const QString& inside, const QString& outside);
    void resetAction();
    void resetSliders();
    void chooseLinear();
    void chooseUniform();
    // The slider rows are about to be rebuilt for other fields.
    void forgetQueryState();
    // The value a thumb of `row` at `position` stands for over `records` (sorted by the row's
    // field), and the row's range label: what sessions read and write, and what undo puts back.
    double valueAtPosition(mapcomponent::Recordset& records, int row, int position, bool high);
    QString rangeLabelText(mapcomponent::Recordset& records, int row);

    // --- filters on text fields (TextFilters.cpp)
    // The ticked values of every filtered text field. An empty text (null or not) stands for
    // "(missing)": the areas whose text is null or blank.
    QMap<QString, QStringList> textFilters() const { return m_textFilters; }
    // Lets through only the areas whose `field` holds one of `values`; the query follows at
    // once, as for a moved slider. Values that tick every value the field holds remove the
    // filter (it restricts nothing). Throws std::invalid_argument for a field that is not a
    // text field of the geography.
    void setTextFilter(const QString& field, const QStringList& values);
    void clearTextFilter(const QString& field);
    void clearTextFilters();
    // The filters whose field the geography no longer has as a text field (or all, for another
    // geography) are dropped; returns a message naming them, empty when none went. Called once
    // the rows are rebuilt: the text filters take part again from then on.
    QString dropStaleTextFilters();
    // The filters again after a text filter changed, with the sliders' terms as they stand.
    void refilterForTextFilters();
    // The query and base layers' terms of the text filters, joined by " and " / " or ".
    QString textInside() const;
    QString textOutside() const;

    // --- typed bounds (TypedBounds.cpp)
    // Bounds typed for the ranges of a slider row, used in place of the thumbs' values until a
    // thumb is dragged again; empty when the row's thumbs decide.
    QList<QPair<double, double>> typedBounds(int row) const;
    // Takes the low and high bound of each range of row `row` (as many as the slider has
    // ranges, each low <= high, all finite), puts the thumbs at the nearest positions and
    // re-filters. False with the reason (nothing changes) for bounds it refuses.
    bool setTypedBounds(int row, const QList<QPair<double, double>>& ranges,
                        QString* reason = nullptr);
    void clearTypedBounds();

    bool linearScale = true;      // slider scale: linear, or else by rank (uniform distribution)
    bool uniformPending = false;  // the rank scale was chosen; the next movement focuses first
    double upperValue = 0, lowerValue = 0;  // bounds of the dragged row's first range, in use
    double shownUpper = 0;                  // the upper bound before an end of the scale widened it
    int32_t shownLower = 0;                 // the lower bound as a whole number, before widening
    double prevUpper = 0, prevLower = 0;    // the bounds of the movement before
    QString otherInside;   // the condition of the moved rows other than the dragged one
    QString otherOutside;  // its complement, for the base layer
    mapcomponent::Recordset focusRecords;  // the query layer sorted by the dragged row's field
    int focusRow = -1;  // the row whose focus handling made the stored conditions; -1: none
    // Movements handled, and the count when the plot last followed one: only the newest
    // movement of a burst reaches the plot.
    int32_t scrollCount = 0, plottedCount = 0;
    bool queryChanged = false;  // the filters changed since the last selection (which clears it)

private:
    struct RowTerms {
        QString inside;
        QString outside;
    };
    QString insideTerm(const QString& field, double hi, double lo) const;
    QString outsideTerm(const QString& field, double hi, double lo) const;
    double valueAt(mapcomponent::Recordset& records, int row, int side, int range = 1);
    double boundAbove(int row, double upper, const mapcomponent::Recordset& records);
    double boundBelow(int row, double fallback, const mapcomponent::Recordset& records);
    RowTerms rowTerms(mapcomponent::Recordset& records, int row, double lowAtMin, double firstHi,
                      double firstLo);
    void setFilters(const RowTerms& own, bool ownTakesPart);
    void requery(int row);
    // Whether a range's bound is the end of the scale, so that it admits all beyond it; a
    // typed bound never is.
    bool atScaleMax(int row, int range) const;
    bool atScaleMin(int row, int range) const;
    std::optional<double> typedValue(int row, int range, int side) const;
    // A thumb moved since the bounds were typed: the row's thumbs decide again.
    void dropTypedBoundsIfMoved(int row);
    QString textTerm(const QString& field, const QStringList& values, bool inside) const;
    // The value list of a text filter as its terms spell it, kept while the values and the
    // table stay: inside and outside terms and every refilter read the same thousands of
    // quoted values.
    struct SpelledList {
        QStringList values;
        std::weak_ptr<const mapcomponent::AttributeTable> table;
        QString term[2];  // outside, inside
    };
    mutable QHash<QString, SpelledList> m_spelledLists;

    struct TypedRow {
        QList<QPair<double, double>> ranges;
        std::vector<int> positions;  // the thumbs as placed for them: low, high per range
    };
    QMap<QString, QStringList> m_textFilters;
    std::weak_ptr<const void> m_textFiltersData;  // the dataset the text filters belong to
    std::map<int, TypedRow> m_typed;
    QString m_sliderInside, m_sliderOutside;  // the other moved rows' terms alone
    RowTerms m_ownTerms;                      // the focused row's terms as last set
    bool m_ownTakesPart = false;
    bool m_rebuildingRows = false;  // from forgetQueryState until the stale filters are dropped

    VeltanSliders& m_window;
};

}  // namespace veltan
