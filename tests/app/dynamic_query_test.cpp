#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <set>

#include "AppFixture.h"
#include "FixtureShapefile.h"
#include "MSSlider.h"

using namespace veltan;

class DynamicQueryTest : public MainWindowTest {
protected:
    // Puts slider `row` at positions lo..hi (scale 0..60) as a drag would leave it.
    void place(int row, int lo, int hi) {
        msslider::MSSlider* slider = window->MSSlider1.at(size_t(row));
        slider->setValue(1, 1, lo);
        slider->setValue(1, 2, hi);
        slider->setTouched(true);
    }
    QString filter(int layer) const { return window->Map1->layer(layer)->FilterExpression(); }
    int row(const QString& field) const { return int(window->fieldList.indexOf(field)); }

    void openRamp() {
        QTemporaryDir* dir = new QTemporaryDir;  // lives as long as the test
        m_dirs.emplace_back(dir);
        writeSquares(
            dir->path(), "ramp",
            {{"A", {0, 250, 500, 1000}}, {"B", {0, 0.08, 0.5, 1}}, {"N", {-5000, -3, -2, -1}}});
        openWindow();
        window->loadGeography(dir->path(), "ramp");
        ASSERT_EQ(window->geographyName, "ramp");
        ASSERT_EQ(window->fieldList, QStringList({"A", "B", "N"}));
    }
    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;
};

TEST_F(DynamicQueryTest, FieldListAndLabelsOnStates) {
    openWindow();
    EXPECT_EQ(window->fieldList, QStringList({"AREA_KM2", "POP2010", "POP2015", "MED_INC10",
                                              "MED_INC15", "POV_LVL10", "POV_LVL15", "POP_DENS"}));
    EXPECT_EQ(window->sliderCount, 8);
    EXPECT_EQ(window->Label1[1]->text(), "POP2010:");
    EXPECT_EQ(window->Label2[1]->text(), "545579 - 36637290");
    EXPECT_EQ(window->Label2[0]->text(), "178.21 - 1718924.557");
    // Rows are rowSpacing apart, row 0 in its designed place.
    EXPECT_EQ(window->MSSlider1[0]->y(), 32);
    EXPECT_EQ(window->MSSlider1[3]->y(), 32 + 3 * 51);
    EXPECT_EQ(window->Label1[3]->y(), 8 + 3 * 51);
    for (auto* slider : window->MSSlider1) {
        EXPECT_FALSE(slider->Touched());
        EXPECT_EQ(slider->NumSliders(), 1);
    }
}

TEST_F(DynamicQueryTest, RowsAreReusedAcrossGeographies) {
    QTemporaryDir dir;
    writeSquares(dir.path(), "three", {{"X", {1, 2}}, {"Y", {3, 4}}, {"Z", {5, 6}}});
    openWindow();
    const QPoint row5 = window->MSSlider1[5]->pos();
    window->loadGeography(dir.path(), "three");
    EXPECT_EQ(window->sliderCount, 3);
    EXPECT_EQ(window->createdRowCount(), 8);
    EXPECT_FALSE(window->MSSlider1[5]->isVisibleTo(window->Picture1));
    EXPECT_TRUE(window->MSSlider1[2]->isVisibleTo(window->Picture1));
    window->loadGeography(testdata::appData(), "states");
    EXPECT_EQ(window->MSSlider1[5]->pos(), row5);
    EXPECT_TRUE(window->MSSlider1[5]->isVisibleTo(window->Picture1));
}

// Filter texts for one, two and three moved sliders, ends of the scale and negatives.
TEST_F(DynamicQueryTest, FilterTexts) {
    openRamp();
    const int a = row("A"), b = row("B"), n = row("N");

    // One slider, high thumb at 15 of 60: 250; low thumb on the minimum.
    place(a, 0, 15);
    window->dynamicQuery().focusHandling(a);
    EXPECT_EQ(filter(0), "( 250 >= A and A >= -10000 )");
    EXPECT_EQ(filter(1), "( 250 < A or A < -10000 )");
    window->dynamicQuery().scrollHandling(a);
    EXPECT_EQ(filter(0), "( 250 >= A and A >= -1000 )");
    EXPECT_EQ(filter(1), "( 250 < A or A < -1000 )");
    EXPECT_EQ(window->Label2[size_t(a)]->text(), "0 - 250");

    // Two sliders: the other one first; 5 of 60 on 0..1 is 0.08.
    place(b, 5, 60);
    window->dynamicQuery().focusHandling(b);
    window->dynamicQuery().scrollHandling(b);
    EXPECT_EQ(filter(0), "( 250 >= A and A >= -1000 ) and ( 5 >= B and B >= 0.08 )");
    EXPECT_EQ(filter(1), "( 250 < A or A < -1000 ) or ( 5 < B or B < 0.08 )");
    // The label's low end is the bound in use, not a whole number below it.
    EXPECT_EQ(window->Label2[size_t(b)]->text(), "0.08 - 1");

    // Three sliders; N's maximum is negative and it has values below -1000: a slider at its
    // full range still admits them all.
    place(n, 0, 60);
    window->dynamicQuery().focusHandling(n);
    window->dynamicQuery().scrollHandling(n);
    EXPECT_EQ(filter(0),
              "( 250 >= A and A >= -1000 ) and ( 5 >= B and B >= 0.08 ) and "
              "( -1 >= N and N >= -5000 )");
    EXPECT_EQ(filter(1),
              "( 250 < A or A < -1000 ) or ( 5 < B or B < 0.08 ) or "
              "( -1 < N or N < -5000 )");
    // Only feature 1 (A 250, B 0.08) passes: 0 fails B, 2 and 3 fail A. N fails nobody.
    const auto& passing = window->Map1->layer(0)->passing();
    EXPECT_EQ(std::vector<uint8_t>(passing.begin(), passing.end()),
              (std::vector<uint8_t>{0, 1, 0, 0}));
    const auto& failing = window->Map1->layer(1)->passing();
    EXPECT_EQ(std::vector<uint8_t>(failing.begin(), failing.end()),
              (std::vector<uint8_t>{1, 0, 1, 1}));
    EXPECT_TRUE(window->dynamicQuery().queryChanged);
}

TEST_F(DynamicQueryTest, RankScaleOnStates) {
    openWindow();
    const int pop = row("POP2010");
    window->dynamicQuery().linearScale = false;
    place(pop, 0, 30);
    window->dynamicQuery().focusHandling(pop);
    // 30 of 60 over 51 states: n = 25.5 rounds to 26, the 27th smallest value.
    EXPECT_EQ(window->dynamicQuery().upperValueAt(window->dynamicQuery().focusRecords, pop),
              4429940);
    place(pop, 0, 59);
    EXPECT_EQ(window->dynamicQuery().upperValueAt(window->dynamicQuery().focusRecords, pop),
              36637290);
    place(pop, 0, 60);
    EXPECT_EQ(window->dynamicQuery().upperValueAt(window->dynamicQuery().focusRecords, pop),
              36637290);
    EXPECT_EQ(window->dynamicQuery().lowerValueAt(window->dynamicQuery().focusRecords, pop),
              545579);
}

TEST_F(DynamicQueryTest, RankWalkPastTheLastRecordUsesIt) {
    openRamp();
    window->dynamicQuery().linearScale = false;
    const int a = row("A");
    place(a, 0, 59);  // n = 59 * 4 / 60 = 3.93 -> 4: one past the last of 4 records
    window->dynamicQuery().focusHandling(a);
    EXPECT_EQ(window->dynamicQuery().upperValueAt(window->dynamicQuery().focusRecords, a), 1000);
}

TEST_F(DynamicQueryTest, ResetAndScaleItems) {
    openWindow();
    const int pop = row("POP2010");
    place(pop, 10, 30);
    window->dynamicQuery().focusHandling(pop);
    window->dynamicQuery().scrollHandling(pop);
    ASSERT_NE(window->Label2[size_t(pop)]->text(), "545579 - 36637290");

    window->uniform->trigger();
    EXPECT_TRUE(window->uniform->isChecked());
    EXPECT_FALSE(window->lineardis->isChecked());
    EXPECT_FALSE(window->dynamicQuery().linearScale);
    EXPECT_TRUE(window->dynamicQuery().uniformPending);
    EXPECT_FALSE(window->MSSlider1[size_t(pop)]->Touched());
    EXPECT_EQ(window->MSSlider1[size_t(pop)]->Value(1, 2), 60);
    EXPECT_EQ(window->Label2[size_t(pop)]->text(), "545579 - 36637290");
    // After a reset every state is orange: no slider is moved, so nothing filters.
    EXPECT_EQ(filter(0), "");
    const auto& passing = window->Map1->layer(0)->passing();
    EXPECT_EQ(std::count(passing.begin(), passing.end(), 1), 51);

    // The first scroll after choosing the rank scale makes the sorted records of the dragged
    // row and then filters like any other, label included.
    place(pop, 0, 30);
    window->dynamicQuery().scrollHandling(pop);
    EXPECT_FALSE(window->dynamicQuery().uniformPending);
    EXPECT_EQ(window->dynamicQuery().focusRow, pop);
    EXPECT_EQ(window->Label2[size_t(pop)]->text(), "545579 - 4429940");

    window->lineardis->trigger();
    EXPECT_TRUE(window->lineardis->isChecked());
    EXPECT_FALSE(window->uniform->isChecked());
    EXPECT_TRUE(window->dynamicQuery().linearScale);
}

TEST_F(DynamicQueryTest, GuardsWithoutGeography) {
    openWindow(QStringLiteral("/nonexistent-veltan-folder"));
    dialogs.messages.clear();
    window->dynamicQuery().focusHandling(0);
    window->dynamicQuery().scrollHandling(0);
    EXPECT_EQ(dialogs.messages, QStringList({"Select Layer first", "Select Layer First"}));
}

// A real drag of POP2010's right thumb in the main window; afterwards the states drawn orange
// are exactly those whose population, read straight from the file, is within the label's range.
TEST_F(DynamicQueryTest, DraggingAThumbFiltersTheMap) {
    openWindow();
    window->resize(1100, 800);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const int pop = row("POP2010");
    msslider::MSSlider* slider = window->MSSlider1[size_t(pop)];
    QWidget* thumb = slider->findChild<QWidget*>(QStringLiteral("btnRightSide_1"));
    ASSERT_NE(thumb, nullptr);
    // The focus handling must run before the drag's first movement.
    QStringList order;
    QObject::connect(slider, &msslider::MSSlider::focusReceived, [&] { order << "focus"; });
    QObject::connect(slider, &msslider::MSSlider::scroll, [&] { order << "scroll"; });
    const QPoint start = thumb->rect().center();
    QTest::mousePress(thumb, Qt::LeftButton, Qt::NoModifier, start);
    for (int dx = 1; dx <= 60; dx += 3) {
        QMouseEvent move(QEvent::MouseMove, QPointF(start.x() - dx, start.y()),
                         thumb->mapToGlobal(QPointF(start.x() - dx, start.y())), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(thumb, &move);
    }
    QTest::mouseRelease(thumb, Qt::LeftButton, Qt::NoModifier, QPoint(start.x() - 60, start.y()));

    ASSERT_LT(slider->Value(1, 2), 60);
    ASSERT_GE(order.size(), 2);
    EXPECT_EQ(order.first(), "focus");
    EXPECT_EQ(order.count("focus"), 1);
    const QString label = window->Label2[size_t(pop)]->text();
    const QStringList bounds = label.split(" - ");
    ASSERT_EQ(bounds.size(), 2) << label.toStdString();
    const double upper = bounds[1].toDouble();
    EXPECT_EQ(bounds[0], "545579");

    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(
        GDALOpenEx((testdata::appData() + "/states.shp").toUtf8().constData(), GDAL_OF_VECTOR,
                   nullptr, nullptr, nullptr));
    ASSERT_NE(ds, nullptr);
    OGRLayer* layer = ds->GetLayer(0);
    layer->ResetReading();
    std::set<size_t> expected;
    std::vector<OGRPoint> insidePoints;
    size_t index = 0;
    while (OGRFeature* feature = layer->GetNextFeature()) {
        if (feature->GetFieldAsDouble("POP2010") <= upper)
            expected.insert(index);
        OGRGeometryH inside =
            OGR_G_PointOnSurface(OGRGeometry::ToHandle(feature->GetGeometryRef()));
        insidePoints.emplace_back(OGR_G_GetX(inside, 0), OGR_G_GetY(inside, 0));
        OGR_G_DestroyGeometry(inside);
        OGRFeature::DestroyFeature(feature);
        ++index;
    }
    GDALClose(ds);

    const auto& passing = window->Map1->layer(0)->passing();
    std::set<size_t> drawnOrange;
    for (size_t i = 0; i < passing.size(); ++i)
        if (passing[i])
            drawnOrange.insert(i);
    EXPECT_EQ(drawnOrange, expected);
    EXPECT_FALSE(expected.empty());
    EXPECT_LT(expected.size(), 51u);

    // And the picture agrees where a state covers the pixel under its inside point.
    const QImage picture = window->Map1->picture();
    int checked = 0;
    for (size_t i = 0; i < insidePoints.size(); ++i) {
        const QPoint p = mapPicturePixelAt({insidePoints[i].getX(), insidePoints[i].getY()});
        if (!picture.rect().contains(p))
            continue;
        const QColor c = picture.pixelColor(p);
        if (c == QColor(255, 128, 0)) {
            EXPECT_TRUE(expected.count(i)) << i;
            ++checked;
        } else if (c == QColor(64, 64, 64)) {
            EXPECT_FALSE(expected.count(i)) << i;
            ++checked;
        }
    }
    EXPECT_GT(checked, 30);
}

// Date fields get a row like numbers do (as days since 1970); their terms filter the map.
TEST_F(DynamicQueryTest, DateFieldsGetRowsAndFilter) {
    QTemporaryDir dir;
    writeSquares(dir.path(), "dated", {{"V", {1, 2, 3, 4}}, {"WHEN", {0, 100, 200, 600}, OFTDate}});
    openWindow();
    window->loadGeography(dir.path(), "dated");
    ASSERT_EQ(window->fieldList, QStringList({"V", "WHEN"}));
    EXPECT_EQ(window->Label2[1]->text(), "0 - 600");
    place(1, 0, 20);  // 20 of 60 over 0..600 days: 200
    window->dynamicQuery().focusHandling(1);
    window->dynamicQuery().scrollHandling(1);
    EXPECT_EQ(filter(0), "( 200 >= WHEN and WHEN >= -1000 )");
    const auto& passing = window->Map1->layer(0)->passing();
    EXPECT_EQ(std::vector<uint8_t>(passing.begin(), passing.end()),
              (std::vector<uint8_t>{1, 1, 1, 0}));
}
