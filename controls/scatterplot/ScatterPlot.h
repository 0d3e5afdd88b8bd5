#pragma once
// The scatter plot control: the records of a layer as small boxes placed by two numeric
// fields, following the dynamic query and linked to the map's selection both ways.
//
// Record sets are passed as the map component gives them; "none" is a null pointer into
// DoSelect and an empty optional out of onSelect.
#include <QWidget>
#include <optional>

#include "MapLayer.h"
#include "PlotModel.h"
#include "Recordset.h"

class QComboBox;
class QLabel;

namespace scatterplot {

class PlotPicture;

class ScatterPlot : public QWidget {
    Q_OBJECT
public:
    explicit ScatterPlot(QWidget* parent = nullptr);
    ~ScatterPlot() override;

    // Takes a layer and its records and redraws everything. Empty texts choose the name
    // field (the first one containing NAME, else the first field) and the first two numeric
    // fields in list order as the x and y axes.
    void LoadData(const mapcomponent::MapLayerPtr& mlayer, const mapcomponent::Recordset& recset,
                  QString nameAttribute, QString xAttribute, QString yAttribute);
    // The layer's records gained or lost fields while the name field and both axes stay: the
    // axis lists take the fields there are now, the choices and the picture stay. False, with
    // nothing changed, when a field the plot uses is not among them (LoadData then).
    bool followFields(const mapcomponent::MapLayerPtr& mlayer,
                      const mapcomponent::Recordset& recset);
    // Plots only these records, on the axes already shown.
    void DoDQ(const mapcomponent::Recordset& recset);
    // Highlights a selection made elsewhere (nullptr: none); a non-zero ctrl keeps the boxes
    // highlighted before.
    void DoSelect(mapcomponent::Recordset* selectionSet, int& ctrl);

    const PlotModel& model() const { return m_model; }

signals:
    // A click or drag on the plot has set a new selection (nullopt: none).
    void onSelect(std::optional<mapcomponent::Recordset> selectionSet);
    // The mouse over the control's own background, not over its children. Button and Shift
    // are bit masks (1 left, 2 right, 4 middle; 1 Shift, 2 Ctrl, 4 Alt); X, Y in pixels.
    void MouseMove(short Button, short Shift, float X, float Y);
    void MouseDown(short Button, short Shift, float X, float Y);
    void MouseUp(short Button, short Shift, float X, float Y);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class PlotPicture;
    void FullRedraw();
    void applyLayout();
    void axisChosen(QComboBox* combo, int index, bool xAxis);
    void setAxisFromLoad(QComboBox* combo, const QString& attribute, int defaultIndex, bool xAxis);
    void pictureMouseDown(QMouseEvent* event);
    void pictureMouseMove(QMouseEvent* event);
    void pictureMouseUp(QMouseEvent* event);
    std::optional<mapcomponent::Recordset> selectionRecords() const;

    PlotModel m_model;
    mapcomponent::MapLayerPtr m_plotLayer;

    QComboBox* ComboY;
    QComboBox* ComboX;
    PlotPicture* Picture1;
    QLabel* LabelYmax;
    QLabel* LabelYmid;
    QLabel* LabelYmin;
    QLabel* LabelXmin;
    QLabel* LabelXmid;
    QLabel* LabelXmax;
    QLabel* Label1;
};

}  // namespace scatterplot
