// Background layers from the File menu: where they go in the layer list, what removes them,
// that geography loads keep them, and how they are drawn beneath the geography.
#include <QAction>
#include <QComboBox>
#include <QTemporaryDir>

#include "AppFixture.h"
#include "FixtureShapefile.h"

using namespace veltan;

class BackgroundsTest : public MainWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"first", "second", "third", "geo"})
            writeSquares(dir.path(), name, {{"V", {1, 2, 3}}});
    }
    void loadBackground(const QString& path) {
        dialogs.fileAnswers.push_back(path);
        window->menuLoadGeoBkgd->trigger();
    }
    QStringList layerNames() const {
        QStringList names;
        for (int i = 0; i < window->Map1->layerCount(); ++i)
            names << window->Map1->layer(i)->Name;
        return names;
    }
    QString fixture(const char* name) const { return dir.path() + "/" + name + ".shp"; }

    QTemporaryDir dir;
};

TEST_F(BackgroundsTest, NewestBackgroundGoesRightBehindTheGeography) {
    openWindow();
    EXPECT_FALSE(window->menuRemoveGeoBkgd->isEnabled());
    loadBackground(fixture("first"));
    EXPECT_EQ(dialogs.fileFilters.last(), "ESRI Shapefiles (*.shp)|*.shp");
    EXPECT_TRUE(window->menuRemoveGeoBkgd->isEnabled());
    loadBackground(fixture("second"));
    EXPECT_EQ(layerNames(), QStringList({"states", "states1", "second", "first"}));

    // A new geography replaces only its own two layers.
    window->loadGeography(dir.path(), "geo");
    EXPECT_EQ(layerNames(), QStringList({"geo", "geo1", "second", "first"}));
    // ... and the map shows it, not the old geography's view with the new one tiny in it.
    const mapcomponent::Rectangle shown = window->Map1->extent();
    const mapcomponent::Rectangle geo = window->Map1->layer(0)->GeoDataset()->geometry.extent;
    EXPECT_TRUE(shown.contains({geo.left, geo.top}) && shown.contains({geo.right, geo.bottom}));
    EXPECT_LT(shown.width(), 10.0);
    // Sliders, colour-by and reset work on the geography alone.
    window->colorby->setCurrentIndex(window->colorby->findText("V"));
    window->colorbyClick();
    window->dynamicQuery().resetAction();
    EXPECT_EQ(layerNames(), QStringList({"geo", "geo1", "second", "first"}));
    EXPECT_EQ(window->Map1->layer(2)->FilterExpression(), "");
    EXPECT_EQ(window->Map1->layer(2)->Renderer, nullptr);

    window->menuRemoveGeoBkgd->trigger();
    EXPECT_EQ(layerNames(), QStringList({"geo", "geo1"}));
    EXPECT_FALSE(window->menuRemoveGeoBkgd->isEnabled());
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();

    // A cancelled dialog or a file that will not open changes nothing.
    loadBackground(QString());
    loadBackground(dir.path() + "/absent.shp");
    EXPECT_EQ(layerNames(), QStringList({"geo", "geo1"}));
    EXPECT_EQ(dialogs.messages, QStringList({"Failed to open GeoDataset  absent"}));
    EXPECT_FALSE(window->menuRemoveGeoBkgd->isEnabled());
}

// Without a geography every layer is a background: new ones go to the bottom and Remove takes
// them all. A geography loaded later goes on top of the backgrounds and keeps them.
TEST_F(BackgroundsTest, BackgroundsWithoutAGeography) {
    QTemporaryDir empty;
    openWindow(empty.path());
    ASSERT_TRUE(window->geographyName.isEmpty());
    loadBackground(fixture("first"));
    loadBackground(fixture("second"));
    window->menuRemoveGeoBkgd->trigger();
    EXPECT_EQ(window->Map1->layerCount(), 0);
    EXPECT_FALSE(window->menuRemoveGeoBkgd->isEnabled());

    loadBackground(fixture("first"));
    loadBackground(fixture("second"));
    loadBackground(fixture("third"));
    EXPECT_EQ(layerNames(), QStringList({"first", "second", "third"}));
    window->loadGeography(dir.path(), "geo");
    EXPECT_EQ(layerNames(), QStringList({"geo", "geo1", "first", "second", "third"}));
    window->menuRemoveGeoBkgd->trigger();
    EXPECT_EQ(layerNames(), QStringList({"geo", "geo1"}));
}

// World cities as points beneath the states: drawn in the background's colour where no state
// covers them, hidden under the states where one does. A marker is as wide on every screen.
TEST_F(BackgroundsTest, CitiesDrawAsPointsUnderStates) {
    REQUIRE_SHARED("geo/naturalearth_cities/naturalearth_cities.shp");
    openWindow();
    window->show();
    loadBackground(testdata::shared() + "/geo/naturalearth_cities/naturalearth_cities.shp");
    ASSERT_EQ(layerNames(), QStringList({"states", "states1", "naturalearth_cities"}));
    const auto cities = window->Map1->layer(2);
    EXPECT_EQ(cities->shapeType(), mapcomponent::ShapePoint);
    window->Map1->Refresh();
    const QImage picture = window->Map1->picture();

    // `offset` in widget pixels from the city.
    const auto colourAt = [&](const QString& city, QPointF offset = {}) {
        const auto found = cities->SearchExpression("name = '" + city + "'");
        EXPECT_EQ(found.count(), 1) << city.toStdString();
        const auto box = found.Fields("Shape").shape().Extent();
        const QPoint p = mapPicturePixel(window->Map1->fromMapPoint(box.centre()) + offset);
        EXPECT_TRUE(picture.rect().contains(p)) << city.toStdString();
        return picture.pixelColor(p);
    };
    const mapcomponent::Symbol symbol = cities->symbol;
    const QColor background(mapcomponent::redOf(symbol.colour),
                            mapcomponent::greenOf(symbol.colour),
                            mapcomponent::blueOf(symbol.colour));
    EXPECT_NE(background, QColor(64, 64, 64));
    EXPECT_NE(background, QColor(255, 128, 0));
    for (const char* outside : {"Monterrey", "Mexico City", "Havana"}) {
        EXPECT_EQ(colourAt(outside), background) << outside;
        // The marker is 7 widget pixels across.
        for (const QPointF offset :
             {QPointF(2.5, 0), QPointF(-2.5, 0), QPointF(0, 2.5), QPointF(0, -2.5)})
            EXPECT_EQ(colourAt(outside, offset), background) << outside;
    }
    for (const char* covered : {"Denver", "Houston", "Atlanta"})
        EXPECT_EQ(colourAt(covered), QColor(255, 128, 0)) << covered;
}
