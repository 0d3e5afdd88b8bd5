// Joining tables to the geography from the File menu: the file dialog, the join-field questions,
// the new fields in the panel, the colour-by list and the plot, and taking the joins back.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <map>
#include <set>

#include "AccessDecimals.h"
#include "AppFixture.h"
#include "FixtureShapefile.h"
#include "MSSlider.h"
#include "ScatterPlot.h"
#include "SelectionProbe.h"

using namespace veltan;

namespace {

const QString kFilter = QStringLiteral(
    "dBASE III (*.dbf)|*.dbf|dBase IV (*.dbf)|*.dbf|dBase 5.0 (*.dbf)|*.dbf|"
    "Microsoft Access database (*.mdb)|*.mdb|CSV table (*.csv)|*.csv");

QStringList comboEntries(const QComboBox* combo) {
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i)
        entries << combo->itemText(i);
    return entries;
}

// Values of one field keyed by another, read straight from a table file through OGR.
std::map<QString, double> readKeyed(const QString& path, const char* key, const char* field) {
    GDALAllRegister();
    std::map<QString, double> values;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(
        path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds)
        return values;
    OGRLayer* layer = ds->GetLayer(0);
    layer->ResetReading();
    while (OGRFeature* f = layer->GetNextFeature()) {
        if (f->IsFieldSetAndNotNull(f->GetFieldIndex(field)))
            values[QString::fromUtf8(f->GetFieldAsString(key))] = f->GetFieldAsDouble(field);
        OGRFeature::DestroyFeature(f);
    }
    GDALClose(ds);
    return values;
}

void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

}  // namespace

class DataTablesTest : public MainWindowTest {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Chooses a table in the dialog of "Load Data Table..." and runs the command.
    void loadTable(const QString& path, int filterIndex) {
        dialogs.fileAnswers.push_back(path);
        dialogs.filterIndexAnswers.push_back(filterIndex);
        window->menuLoadTable->trigger();
        QApplication::processEvents();
    }
    // Squares keyed by an integer KEY_ID 1..n, with one numeric field V.
    void openKeyedSquares(int n) {
        std::vector<double> keys, values;
        for (int i = 1; i <= n; ++i) {
            keys.push_back(i);
            values.push_back(i * 10);
        }
        writeSquares(dir.path(), "keyed", {{"KEY_ID", keys, OFTInteger}, {"V", values}});
        openWindow();
        window->loadGeography(dir.path(), "keyed");
        ASSERT_EQ(window->geographyName, "keyed");
    }

    // Drags the high thumb of a row's slider to the left by `dx` pixels with the mouse.
    void dragHighThumb(int row, int dx) {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        msslider::MSSlider* slider = window->MSSlider1.at(size_t(row));
        QWidget* thumb = slider->findChild<QWidget*>(QStringLiteral("btnRightSide_1"));
        ASSERT_NE(thumb, nullptr);
        ASSERT_TRUE(thumb->isVisible());
        const QPoint start = thumb->rect().center();
        QTest::mousePress(thumb, Qt::LeftButton, Qt::NoModifier, start);
        for (int step = 1; step <= dx; step += 3) {
            const QPointF at(start.x() - step, start.y());
            QMouseEvent move(QEvent::MouseMove, at, thumb->mapToGlobal(at), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(thumb, &move);
        }
        QTest::mouseRelease(thumb, Qt::LeftButton, Qt::NoModifier, start - QPoint(dx, 0));
        ASSERT_LT(slider->Value(1, 2), slider->Max());
    }

    // Every feature is drawn once: the base layer passes exactly what the query layer leaves.
    void expectComplementaryLayers() {
        if (window->Map1->layer(0)->FilterExpression().isEmpty()) {
            EXPECT_EQ(window->Map1->layer(1)->FilterExpression(), "") << "unfiltered: all orange";
            return;
        }
        const auto& query = window->Map1->layer(0)->passing();
        const auto& base = window->Map1->layer(1)->passing();
        ASSERT_EQ(query.size(), base.size());
        for (size_t i = 0; i < query.size(); ++i)
            EXPECT_NE(query[i], base[i]) << "feature " << i;
    }

    // Features in the query layer by the value of `field` against the range the map uses.
    std::vector<uint8_t> passingByRange(const QString& field) const {
        const auto records = window->Map1->layer(1)->data();
        const int column = records->attributes->fieldIndex(field);
        const auto& values = records->attributes->columns.at(size_t(column));
        std::vector<uint8_t> expected;
        for (size_t r = 0; r < values.size(); ++r)
            expected.push_back(!values.isNull(r) &&
                               values.number(r) <= window->dynamicQuery().upperValue &&
                               values.number(r) >= window->dynamicQuery().lowerValue);
        return expected;
    }

    QStringList axisEntries(const char* combo) const {
        return comboEntries(window->ScatterPlot1->findChild<QComboBox*>(combo));
    }

    QTemporaryDir dir;
};

// North Carolina's counties joined to births by county name: the questions come in the order of
// the geography's fields and then the table's, every county finds its row, and the new fields
// take part in the panel, the colour-by list, the plot and the query; Unload takes them back.
TEST_F(DataTablesTest, BirthsJoinToCountiesAndUnload) {
    REQUIRE_SHARED("geo/nc/nc.shp");
    REQUIRE_SHARED("tables/nc_births.dbf");
    openWindow();
    window->loadGeography(testdata::shared() + "/geo/nc", "nc");
    ASSERT_EQ(window->geographyName, "nc");
    const QStringList ncFields = window->fieldList;
    // A colour field chosen before the join stays chosen, with its legend.
    window->colorby->setCurrentIndex(window->colorby->findText("BIR74"));
    window->colorbyClick();
    ASSERT_TRUE(window->Picture3->isVisibleTo(window->Picture2));

    const QString births = testdata::shared() + "/tables/nc_births.dbf";
    dialogs.messages.clear();
    dialogs.messageTitles.clear();
    // No to both proposals; the fields are then typed: nc's real FIPSNO meets the table's
    // integer one.
    dialogs.yesNoAnswers = {false, false};
    dialogs.inputAnswers = {"FIPSNO", "FIPSNO"};
    loadTable(births, 2);
    EXPECT_EQ(dialogs.fileFilters.last(), kFilter);
    EXPECT_EQ(dialogs.messages,
              QStringList({"Relate these fields?   Geography field: NAME   Table field: NAME",
                           "Relate these fields?   Geography field: CRESS_ID   Table field: SID74",
                           "Enter name of field in Geography to relate on:",
                           "Enter name of field in Table to relate on:"}));
    EXPECT_EQ(dialogs.messageTitles, QStringList(4, "Choose join fields"));

    // The table's counts come in under new names beside nc's; its key does not come again.
    const QStringList added = {"BIR74_1", "SID74_1", "NWBIR74_1"};
    for (const QString& field : added) {
        EXPECT_TRUE(window->fieldList.contains(field)) << field.toStdString();
        EXPECT_GE(window->colorby->findText(field), 1) << field.toStdString();
        EXPECT_TRUE(axisEntries("ComboX").contains(field));
        EXPECT_TRUE(axisEntries("ComboY").contains(field));
    }
    EXPECT_EQ(window->fieldList.size(), ncFields.size() + added.size());
    EXPECT_TRUE(window->menuUnloadTables->isEnabled());
    EXPECT_EQ(window->colorby->currentText(), "BIR74");
    EXPECT_TRUE(window->Picture3->isVisibleTo(window->Picture2));
    EXPECT_EQ(window->Map1->layer(0)->Renderer->Field, "BIR74");

    dialogs.messages.clear();
    dialogs.yesNoAnswers = {true};
    loadTable(births, 1);
    EXPECT_EQ(dialogs.messages,
              QStringList({"Relate these fields?   Geography field: NAME   Table field: NAME"}));
    const int births74 = int(window->fieldList.indexOf("BIR74_2"));
    ASSERT_GE(births74, 0) << "a second table joins beside the first";
    EXPECT_TRUE(window->fieldList.contains("FIPSNO_1"));
    // Every county meets its row: the joined births are nc's own.
    const auto records = window->Map1->layer(0)->Records();
    EXPECT_EQ(records.CalculateStatistics("BIR74_1").count, 100);
    EXPECT_EQ(records.CalculateStatistics("BIR74_2").count, 100);
    EXPECT_EQ(window->Map1->layer(0)->SearchExpression("BIR74_2 = BIR74").count(), 100);

    // A drag on a joined field: the orange counties are those whose births, read from the table
    // file itself, lie in the range the label shows.
    dragHighThumb(births74, 40);
    const auto byName = readKeyed(births, "NAME", "BIR74");
    ASSERT_EQ(byName.size(), 100u);
    const QStringList bounds = window->Label2[size_t(births74)]->text().split(" - ");
    ASSERT_EQ(bounds.size(), 2);
    const auto& passing = window->Map1->layer(0)->passing();
    const auto names = window->Map1->layer(1)->data()->attributes;
    const auto& nameColumn = names->columns.at(size_t(names->fieldIndex("NAME")));
    int orange = 0;
    for (size_t i = 0; i < passing.size(); ++i) {
        const double value = byName.at(nameColumn.text(i));
        EXPECT_EQ(bool(passing[i]), value <= bounds[1].toDouble()) << i;
        orange += passing[i];
    }
    EXPECT_GT(orange, 0);
    EXPECT_LT(orange, 100);
    expectComplementaryLayers();

    window->menuUnloadTables->trigger();
    EXPECT_EQ(window->fieldList, ncFields);
    EXPECT_FALSE(window->menuUnloadTables->isEnabled());
    EXPECT_EQ(window->colorby->currentText(), " No Color");
    EXPECT_FALSE(window->Map1->layer(1)->Records().hasField("BIR74_1"));
    EXPECT_FALSE(axisEntries("ComboX").contains("BIR74_1"));
    expectComplementaryLayers();
}

// A real Access table chosen through the dialog's Access entry, joined on an integer key to a
// small geography made here, and sliders of a joined count and a joined money field dragged.
TEST_F(DataTablesTest, AccessTableJoinsOnAnIntegerKey) {
    REQUIRE_SHARED("access/nwind.mdb");
    if (!mapcomponent::accessOdbcDriverInstalled())
        GTEST_SKIP() << "needs the MDB Tools ODBC driver (odbc-mdbtools); it is not installed";
    std::vector<double> ids;
    for (int i = 1; i <= 20; ++i)
        ids.push_back(i);
    writeSquares(dir.path(), "products", {{"ProductID", ids, OFTInteger}});
    openWindow();
    window->loadGeography(dir.path(), "products");
    ASSERT_EQ(window->geographyName, "products");

    const QString mdb = testdata::shared() + "/access/nwind.mdb";
    dialogs.messages.clear();
    dialogs.messageTitles.clear();
    dialogs.inputAnswers = {"Products"};
    dialogs.yesNoAnswers = {true};
    loadTable(mdb, 4);
    ASSERT_GE(dialogs.messages.size(), 2);
    EXPECT_EQ(dialogs.messages[0], "Enter the name of the table in the Access database to use:");
    EXPECT_EQ(dialogs.messageTitles[0], "Enter Table Name");
    EXPECT_EQ(dialogs.messages[1],
              "Relate these fields?   Geography field: ProductID   Table field: ProductID");
    const int stock = int(window->fieldList.indexOf("UnitsInStock"));
    ASSERT_GE(stock, 0) << window->fieldList.join(',').toStdString();
    EXPECT_EQ(window->Map1->layer(0)->Records().CalculateStatistics("UnitsInStock").count, 20);
    // Products 1..20 of the database have 0 .. 120 units in stock.
    EXPECT_EQ(window->Label2[size_t(stock)]->text(), "0 - 120");

    // Money fields hold the file's prices: products 1..20 cost 6 .. 97, Chai 18.
    const int price = int(window->fieldList.indexOf("UnitPrice"));
    ASSERT_GE(price, 0);
    EXPECT_EQ(window->Label2[size_t(price)]->text(), "6 - 97");
    const auto prices = window->Map1->layer(0)->Records();
    EXPECT_EQ(prices.CalculateStatistics("UnitPrice").count, 20);
    EXPECT_EQ(window->Map1->layer(0)->SearchExpression("UnitPrice = 18").count(), 1);

    for (const char* field : {"UnitsInStock", "UnitPrice"}) {
        SCOPED_TRACE(field);
        window->dynamicQuery().resetAction();
        dragHighThumb(int(window->fieldList.indexOf(field)), 60);
        const auto expected = passingByRange(field);
        const auto& passing = window->Map1->layer(0)->passing();
        EXPECT_EQ(std::vector<uint8_t>(passing.begin(), passing.end()), expected);
        EXPECT_GT(std::count(expected.begin(), expected.end(), 1), 0);
        EXPECT_LT(std::count(expected.begin(), expected.end(), 1), 20);
        expectComplementaryLayers();
    }
}

// A CSV table whose field names a filter cannot hold as they stand (a blank, a letter outside
// ASCII): numbers are read as numbers, an empty cell as a missing value, and the sliders on
// those fields filter by the right field.
TEST_F(DataTablesTest, CsvTableWithOddFieldNames) {
    openKeyedSquares(6);
    writeText(dir.path() + "/prices.csv",
              "KEY_ID,Unit Price,Größe,Label\n"
              "1,2.5,10,a\n2,7.25,,b\n3,1,30,c\n4,9.5,40,d\n5,3,50,e\n6,8,60,f\n");
    dialogs.yesNoAnswers = {true};
    loadTable(dir.path() + "/prices.csv", 5);
    const QString unitPrice = QStringLiteral("Unit Price");
    const QString size = QString::fromUtf8("Größe");
    ASSERT_TRUE(window->fieldList.contains(unitPrice)) << window->fieldList.join(',').toStdString();
    ASSERT_TRUE(window->fieldList.contains(size));
    EXPECT_FALSE(window->fieldList.contains("Label")) << "text stays out of the panel";
    const auto records = window->Map1->layer(0)->Records();
    EXPECT_EQ(records.Fields(unitPrice).Type(), mapcomponent::TypeDouble);
    EXPECT_EQ(records.Fields(size).Type(), mapcomponent::TypeInteger);
    EXPECT_EQ(records.CalculateStatistics(size).count, 5) << "the empty cell is missing, not 0";
    EXPECT_EQ(window->Label2[size_t(window->fieldList.indexOf(unitPrice))]->text(), "1 - 9.5");

    for (const QString& field : {unitPrice, size}) {
        SCOPED_TRACE(field.toStdString());
        const int row = int(window->fieldList.indexOf(field));
        window->dynamicQuery().resetAction();
        dragHighThumb(row, 60);
        EXPECT_TRUE(window->Map1->layer(0)->FilterExpression().contains(
            mapcomponent::quotedFieldName(field)));
        const auto& passing = window->Map1->layer(0)->passing();
        EXPECT_EQ(std::vector<uint8_t>(passing.begin(), passing.end()), passingByRange(field));
    }
}

// The ways a join can end early. Each leaves the fields, the layers and the menus as they were.
TEST_F(DataTablesTest, FailuresLeaveEverythingAsItWas) {
    openKeyedSquares(3);
    ASSERT_TRUE(writeDbaseTable(dir.path() + "/extra.dbf",
                                {{"KEY_ID", {1, 2, 3}, OFTInteger}, {"W", {5, 6, 7}, OFTReal}}));
    writeText(dir.path() + "/junk.dbf", "this is not a dBASE file at all, just some text\n");
    const QString folder = QDir::toNativeSeparators(dir.path());
    const QStringList fields = window->fieldList;

    struct Case {
        const char* what;
        QString file;
        int entry;
        std::deque<bool> yesNo;
        std::deque<QString> inputs;
        QStringList messages;  // the last messages shown, in order
        QString title;         // of the last message
    };
    const std::vector<Case> cases = {
        {"cancelled file dialog", QString(), 2, {}, {}, {}, {}},
        {"not a dBASE file",
         dir.path() + "/junk.dbf",
         2,
         {},
         {},
         {"Failed to open database table:   dBASE IV;DATABASE=" + folder + "   junk"},
         "Error"},
        {"dBASE III entry",
         dir.path() + "/junk.dbf",
         1,
         {},
         {},
         {"Failed to open database table:   dBASE III;DATABASE=" + folder + "   junk"},
         "Error"},
        {"cancelled Access table name",
         dir.path() + "/junk.mdb",
         4,
         {},
         {},
         {"Enter the name of the table in the Access database to use:"},
         "Enter Table Name"},
        {"empty Access table name",
         dir.path() + "/junk.mdb",
         4,
         {},
         {""},
         {"Enter the name of the table in the Access database to use:"},
         "Enter Table Name"},
        {"no proposal taken, second field cancelled",
         dir.path() + "/extra.dbf",
         3,
         {false},
         {"KEY_ID"},
         {"Relate these fields?   Geography field: KEY_ID   Table field: KEY_ID",
          "Enter name of field in Geography to relate on:",
          "Enter name of field in Table to relate on:"},
         "Choose join fields"},
        {"typed field that does not exist",
         dir.path() + "/extra.dbf",
         2,
         {false},
         {"KEY_ID", "NO_SUCH"},
         {"Enter name of field in Table to relate on:",
          "Failed to relate the table to the geography."},
         "Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.messages.clear();
        dialogs.messageTitles.clear();
        dialogs.messageDetails.clear();
        dialogs.yesNoAnswers = c.yesNo;
        dialogs.inputAnswers = c.inputs;
        loadTable(c.file, c.entry);
        ASSERT_GE(dialogs.messages.size(), c.messages.size());
        EXPECT_EQ(dialogs.messages.mid(dialogs.messages.size() - c.messages.size()), c.messages);
        if (!c.title.isEmpty()) {
            EXPECT_EQ(dialogs.messageTitles.last(), c.title);
        }
        if (c.title == "Error") {
            EXPECT_FALSE(dialogs.messageDetails.last().isEmpty()) << "the reason is at hand";
        }
        EXPECT_EQ(window->fieldList, fields);
        EXPECT_FALSE(window->menuUnloadTables->isEnabled());
        EXPECT_TRUE(window->menuLoadTable->isEnabled());
        EXPECT_EQ(window->Map1->layer(0)->relateCount(), 0);
        EXPECT_EQ(window->Map1->layer(1)->relateCount(), 0);
    }
    // And the window still joins a good table afterwards.
    dialogs.yesNoAnswers = {true};
    loadTable(dir.path() + "/extra.dbf", 2);
    EXPECT_EQ(window->fieldList, fields + QStringList{"W"});
}

TEST_F(DataTablesTest, AccessTableThatIsNotThere) {
    REQUIRE_SHARED("access/nwind.mdb");
    openKeyedSquares(3);
    const QString mdb = testdata::shared() + "/access/nwind.mdb";
    dialogs.inputAnswers = {"No Such Table"};
    loadTable(mdb, 4);
    EXPECT_EQ(dialogs.messages.last(),
              "Failed to open database table:   " + mdb + "   No Such Table");
    EXPECT_EQ(dialogs.messageTitles.last(), "Error");
    EXPECT_FALSE(window->menuUnloadTables->isEnabled());
    EXPECT_EQ(window->fieldList, QStringList({"KEY_ID", "V"}));
}

// A selection made before a relate stays selected with the new fields: the grid lists the same
// features under the new header, and map, plot and grid still agree; the same after Unload.
TEST_F(DataTablesTest, SelectionFollowsRelateAndUnload) {
    openWindow();
    window->show();
    SelectionProbe probe(*window);
    QApplication::processEvents();
    const uint32_t texas = probe.feature("STATE_NAME", "Texas");
    const uint32_t ohio = probe.feature("STATE_NAME", "Ohio");
    probe.click(*probe.insidePixel(texas));
    probe.click(*probe.insidePixel(ohio), Qt::ControlModifier);
    ASSERT_EQ(probe.gridFeatures(), (std::set<uint32_t>{texas, ohio}));

    writeText(dir.path() + "/extra.csv", "STATE_NAME,Z_EXTRA\nTexas,1\nOhio,2\nUtah,3\n");
    dialogs.yesNoAnswers = {true};
    loadTable(dir.path() + "/extra.csv", 5);
    ASSERT_TRUE(window->fieldList.contains("Z_EXTRA"));
    const auto header = [&] {
        QStringList names;
        for (int c = 1; c < window->details->grid().cols(); ++c)
            names << window->details->grid().text(1, c);
        return names;
    };
    EXPECT_TRUE(header().contains("Z_EXTRA"));
    EXPECT_EQ(probe.gridFeatures(), (std::set<uint32_t>{texas, ohio}));
    probe.expectAgree("after the relate");

    window->menuUnloadTables->trigger();
    EXPECT_FALSE(header().contains("Z_EXTRA"));
    EXPECT_EQ(probe.gridFeatures(), (std::set<uint32_t>{texas, ohio}));
    probe.expectAgree("after unload");
}
