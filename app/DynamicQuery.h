#pragma once
// The dynamic query: slider positions become range conditions on the query and base layers
// on every pointer movement of a drag. The costly parts (the other sliders' conditions and
// the sorted record set of the dragged field) are made once when a slider takes the focus.
#include <QString>
#include <cstdint>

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

    VeltanSliders& m_window;
};

}  // namespace veltan
