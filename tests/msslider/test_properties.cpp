// Stored settings of the range slider: names, defaults, saving and loading.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "MSSlider.h"

using namespace msslider;

namespace {

// The settings the main window's design-time instance stores.
PropertyBag designInstance() {
    // Min, Max and the other settings are left out on purpose: a reader has to fill them in from
    // its defaults. These entries are written without a default, so they are stored whatever their
    // value.
    PropertyBag bag;
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8.25);
    font.setBold(true);
    bag.WriteProperty(QStringLiteral("Font"), font);
    bag.WriteProperty(QStringLiteral("ScaleMode"), qint16(0));
    bag.WriteProperty(QStringLiteral("ScaleWidth"), 2415.0f);
    bag.WriteProperty(QStringLiteral("ScaleHeight"), 255.0f);
    return bag;
}

}  // namespace

TEST(SliderProperties, BagStoresOnlyWhatDiffersFromTheDefault) {
    PropertyBag bag;
    bag.WriteProperty(QStringLiteral("Min"), qint32(0), qint32(0));
    bag.WriteProperty(QStringLiteral("Max"), qint32(70), qint32(60));
    EXPECT_FALSE(bag.contains(QStringLiteral("Min")));
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("Min"), qint32(0)).toInt(), 0);
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("Max"), qint32(60)).toInt(), 70);
    // Writing a value equal to its default also removes an entry stored earlier. Without that, the
    // old 70 would come back on the next load.
    bag.WriteProperty(QStringLiteral("Max"), qint32(60), qint32(60));
    EXPECT_EQ(bag.size(), 0);
}

// InitProperties sets the same values that WriteProperties compares against, so the bag stays
// empty. The two sets of defaults must change together, or an untouched control would begin to
// store entries.
TEST(SliderProperties, AControlPlacedAfreshStoresNothing) {
    QWidget host;
    MSSlider s(&host);
    s.InitProperties();
    EXPECT_EQ(s.ToolTipText(), QStringLiteral("Multiple two-sided sliderbar"));
    EXPECT_EQ(s.LargeChange(), 1);
    EXPECT_EQ(s.SmallChange(), 1);
    EXPECT_EQ(s.ValueCopy(), SliderValue::integer(0));
    EXPECT_EQ(s.Font(), host.font());
    PropertyBag bag;
    s.WriteProperties(bag);
    EXPECT_EQ(bag.names(), QStringList{});
}

// The constructor leaves LargeChange and SmallChange at 0 and the tip text empty, while the stored
// defaults are 1, 1 and a text. Without InitProperties or ReadProperties, those three differences
// are written out.
TEST(SliderProperties, AFreshlyCreatedControlDiffersFromTheStoreDefaults) {
    MSSlider s;
    EXPECT_EQ(s.LargeChange(), 0);
    EXPECT_EQ(s.SmallChange(), 0);
    EXPECT_TRUE(s.ToolTipText().isEmpty());
    PropertyBag bag;
    s.WriteProperties(bag);
    EXPECT_EQ(bag.names(), (QStringList{"LargeChange", "SmallChange", "ToolTipText"}));
}

TEST(SliderProperties, DesignInstanceLoadsWithTheDefaultScale) {
    QWidget host;
    MSSlider s(&host);
    s.ReadProperties(designInstance());
    EXPECT_EQ(s.Min(), 0);
    EXPECT_EQ(s.Max(), 60);
    EXPECT_EQ(s.LargeChange(), 1);
    EXPECT_EQ(s.SmallChange(), 1);
    EXPECT_EQ(s.NumSliders(), 1);
    EXPECT_FALSE(s.Touched());
    // Loading puts the integer 0 into the value copy. It becomes an array of ranges only once the
    // control is shown.
    EXPECT_EQ(s.ValueCopy(), SliderValue::integer(0));
    EXPECT_EQ(s.ScaleMode(), 0);
    EXPECT_FLOAT_EQ(s.ScaleWidth(), 2415);
    EXPECT_FLOAT_EQ(s.ScaleHeight(), 255);
    EXPECT_EQ(s.Font().family(), QStringLiteral("Arial"));
    EXPECT_TRUE(s.Font().bold());
    EXPECT_EQ(s.BackColor(), 0x8000000Fu);
    EXPECT_EQ(s.ToolTipText(), QStringLiteral("Multiple two-sided sliderbar"));
    // Saving again yields the same four names that were loaded, so settings filled in from
    // defaults do not leak into the bag.
    PropertyBag again;
    s.WriteProperties(again);
    EXPECT_EQ(again.names(), (QStringList{"Font", "ScaleHeight", "ScaleMode", "ScaleWidth"}));
    // One scale unit of the surface is one twip at this size.
    EXPECT_FLOAT_EQ(s.ScaleX(100, 1, 0), 100);
}

TEST(SliderProperties, SavingAfterADragStoresTouchedAndNoRanges) {
    QWidget host;
    host.resize(300, 60);
    // Created with new because host, as the Qt parent, deletes it.
    auto* s = new MSSlider(&host);
    s->ReadProperties(designInstance());
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QWidget* right = s->findChild<QWidget*>(QStringLiteral("btnRightSide_1"));
    QWindow* window = host.windowHandle();
    // The events go to the top-level window, so the point is mapped into host coordinates. Three
    // pixels in from the corner lands on the thumb itself, and Qt's normal dispatch then delivers
    // the press, moves and release.
    const QPoint p = right->mapTo(&host, QPoint(3, 3));
    QTest::mousePress(window, Qt::LeftButton, {}, p);
    QTest::mouseMove(window, p - QPoint(40, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, p - QPoint(40, 0));
    ASSERT_TRUE(s->Touched());
    ASSERT_LT(s->Value(1, 2), 60);

    PropertyBag bag;
    s->WriteProperties(bag);
    EXPECT_TRUE(bag.ReadProperty(QStringLiteral("Touched"), false).toBool());
    // The ranges themselves are not saved, only the fact that the user touched them. A loaded
    // control can therefore report Touched while it shows the full 0 to 60 range, as the second
    // half checks.
    EXPECT_FALSE(bag.contains(QStringLiteral("Value")));
    EXPECT_EQ(bag.names(),
              (QStringList{"Font", "ScaleHeight", "ScaleMode", "ScaleWidth", "Touched"}));

    QWidget host2;
    auto* loaded = new MSSlider(&host2);
    loaded->ReadProperties(bag);
    EXPECT_TRUE(loaded->Touched());
    EXPECT_EQ(loaded->ValueCopy(), SliderValue::integer(0));
    // Showing builds the table from Min and Max. Before this the value copy is an integer, so the
    // per-cell checks come only after the window is exposed.
    host2.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host2));
    EXPECT_EQ(loaded->NumSliders(), 1);
    EXPECT_EQ(loaded->Value(1, 1), 0);
    EXPECT_EQ(loaded->Value(1, 2), 60);
}

// Each setting gets a value other than its default, because an equal one would not be stored and
// the test would pass without proving anything. InitProperties first brings the rest, such as the
// font, to the defaults, so exactly the 21 settings written here are in the bag.
TEST(SliderProperties, EverySettingRoundTrips) {
    MSSlider s;
    s.InitProperties();
    s.setBackColor(0x000000FF);
    s.setForeColor(0x00FF0000);
    s.setEnabled(false);
    s.setMousePointer(11);
    s.setFillColor(0x00123456);
    s.setBackStyle(0);
    s.setBorderStyle(1);
    s.setToolTipText(QStringLiteral("ranges"));
    s.setAppearance(0);
    s.setOLEDropMode(1);
    s.setOLEDragMode(1);
    s.setScaleWidth(100);
    s.setScaleTop(2);
    s.setScaleMode(3);
    s.setScaleLeft(4);
    s.setScaleHeight(50);
    s.setMin(-10);
    s.setMax(90);
    s.setLargeChange(7);
    s.setSmallChange(2);
    s.setTouched(true);
    PropertyBag bag;
    s.WriteProperties(bag);
    EXPECT_EQ(bag.size(), 21) << bag.names().join(QLatin1Char(' ')).toStdString();

    MSSlider t;
    t.ReadProperties(bag);
    EXPECT_EQ(t.BackColor(), 0x000000FFu);
    // Colours keep red in the lowest byte, so 0x000000FF is pure red. The palette, cursor and
    // background checks show that loading also reaches the widget and not just the stored numbers.
    EXPECT_EQ(t.palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_EQ(t.ForeColor(), 0x00FF0000u);
    EXPECT_FALSE(t.Enabled());
    EXPECT_EQ(t.MousePointer(), 11);
    EXPECT_EQ(t.cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(t.FillColor(), 0x00123456u);
    EXPECT_EQ(t.BackStyle(), 0);
    EXPECT_FALSE(t.autoFillBackground());
    EXPECT_EQ(t.BorderStyle(), 1);
    EXPECT_EQ(t.ToolTipText(), QStringLiteral("ranges"));
    EXPECT_EQ(t.Appearance(), 0);
    EXPECT_EQ(t.OLEDropMode(), 1);
    EXPECT_EQ(t.OLEDragMode(), 1);
    EXPECT_FLOAT_EQ(t.ScaleWidth(), 100);
    EXPECT_FLOAT_EQ(t.ScaleTop(), 2);
    EXPECT_EQ(t.ScaleMode(), 3);
    EXPECT_FLOAT_EQ(t.ScaleLeft(), 4);
    EXPECT_FLOAT_EQ(t.ScaleHeight(), 50);
    EXPECT_EQ(t.Min(), -10);
    EXPECT_EQ(t.Max(), 90);
    EXPECT_EQ(t.LargeChange(), 7);
    EXPECT_EQ(t.SmallChange(), 2);
    EXPECT_TRUE(t.Touched());
}

// Loading bypasses the setters: Max becomes 30 without a new unit width, a table change,
// propertyChanged or Resize. Going through setMax would instead recompute the layout at once.
TEST(SliderProperties, LoadingGoesStraightIntoTheFieldsWithoutLayoutOrNotice) {
    QWidget host;
    auto* s = new MSSlider(&host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    ASSERT_EQ(s->model().UnitWidth(), 36);
    int notices = 0, resizes = 0;
    // Connected only after the window is exposed, so signals raised by showing are not counted.
    QObject::connect(s, &MSSlider::propertyChanged, [&] { ++notices; });
    QObject::connect(s, &MSSlider::Resize, [&] { ++resizes; });
    PropertyBag bag;
    bag.WriteProperty(QStringLiteral("Max"), qint32(30));
    bag.WriteProperty(QStringLiteral("Value"), qint16(0));
    s->ReadProperties(bag);
    EXPECT_EQ(s->Max(), 30);
    EXPECT_EQ(s->model().UnitWidth(), 36);
    EXPECT_EQ(s->model().high(1), 60) << "the table is not touched";
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(resizes, 0);
    // Init_Slider is what carries the loaded Max into the table, turning the high end from 60 into
    // 30.
    s->Init_Slider();
    EXPECT_EQ(s->Value(1, 2), 30);
}

TEST(SliderProperties, LargeAndSmallChangeChangeNothingElse) {
    QWidget host;
    auto* s = new MSSlider(&host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // The whole value copy is compared, so a change to any range would show up.
    const SliderValue before = s->ValueCopy();
    s->setLargeChange(9);
    s->setSmallChange(4);
    EXPECT_EQ(s->ValueCopy(), before);
    PropertyBag bag;
    s->WriteProperties(bag);
    // The fallback passed here is 1, so reading 9 and 4 proves that both entries were stored.
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("LargeChange"), qint32(1)).toInt(), 9);
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("SmallChange"), qint32(1)).toInt(), 4);
}
