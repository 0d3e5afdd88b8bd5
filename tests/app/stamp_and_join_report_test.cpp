// What shared outputs say about the question that made them (the map's picture with its
// legend and notes, the note beside exported data), and the report a relate ends with.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QAction>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "AppFixture.h"
#include "MSSlider.h"
#include "Stamp.h"

using namespace veltan;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The PDF's title, which Qt writes in UTF-16 with a byte order mark.
QString pdfTitle(const QByteArray& pdf) {
    const qsizetype at = pdf.indexOf("/Title");
    if (at < 0)
        return {};
    const qsizetype open = pdf.indexOf('(', at);
    QByteArray bytes;
    for (qsizetype i = open + 1; i < pdf.size() && pdf[i] != ')'; ++i) {
        if (pdf[i] == '\\' && i + 1 < pdf.size()) {
            ++i;
            const char c = pdf[i];
            bytes += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            continue;
        }
        bytes += pdf[i];
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QString text;
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
            text += QChar(char16_t((uchar(bytes[i]) << 8) | uchar(bytes[i + 1])));
        return text;
    }
    return QString::fromLatin1(bytes);
}

// Pixels of `image` inside `area` whose colour is within `slack` of `colour`.
int pixelsLike(const QImage& image, const QRect& area, QColor colour, int slack = 6) {
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right());
             ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) <= slack &&
                 std::abs(c.green() - colour.green()) <= slack &&
                 std::abs(c.blue() - colour.blue()) <= slack;
        }
    return n;
}

}  // namespace

class StampTest : public MainWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        openWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Moves a row's high thumb to `high` as a drag would, and returns the row.
    int narrow(const QString& field, int high) {
        const int row = int(window->fieldList.indexOf(field));
        msslider::MSSlider* slider = window->MSSlider1.at(size_t(row));
        slider->setTouched(true);
        slider->setValue(1, 2, high);
        window->dynamicQuery().focusHandling(row);
        window->dynamicQuery().scrollHandling(row);
        return row;
    }

    QString saveImage(const QString& name, std::optional<ImageOptions> options) {
        const QString path = dir.path() + "/" + name;
        dialogs.saveAnswers.push_back(path);
        dialogs.imageOptionAnswers.push_back(options);
        window->menuSaveMapImage->trigger();
        return path;
    }

    QString queryWords(int row) const {
        return window->fieldList[row] + " " +
               QString(window->Label2[size_t(row)]->text()).replace(" - ", " \u2013 ");
    }

    QTemporaryDir dir;
};

TEST(QueryInWords, PhrasesAndRangeLabels) {
    EXPECT_EQ(queryInWords({}), "every area");
    EXPECT_EQ(queryInWords({{"SID79", rangeLabelInWords("20 - 57")},
                            {"BIR79", rangeLabelInWords("248 - 10000")}}),
              "SID79 20 \u2013 57 and BIR79 248 \u2013 10000");
    // Negative bounds keep their signs; several ranges of one slider are alternatives.
    EXPECT_EQ(rangeLabelInWords("-5 - -1; 3.5 - 4"), "-5 \u2013 -1 or 3.5 \u2013 4");
    // Other kinds of condition bring their own words.
    EXPECT_EQ(queryInWords({{"NAME", "is Wake or Durham"}, {"SIDR79", "2 \u2013 10"}}),
              "NAME is Wake or Durham and SIDR79 2 \u2013 10");
    // Ticked text values: a blank one is the missing entry, a long list is cut short.
    EXPECT_EQ(valuesInWords({"Wake"}), "is Wake");
    EXPECT_EQ(valuesInWords({"Wake", "", "Durham"}), "is Wake, (missing) or Durham");
    EXPECT_EQ(valuesInWords({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}),
              "is a, b, c, d, e, f, g, h or 2 other values");
}

// The picture at its size on the screen, stamped: the map's pixels are the window's own, and
// below them the legend shows orange and grey; the SVG says the title, the query, the count,
// the data's file and the date in its text.
TEST_F(StampTest, StampedPictureAsShownKeepsTheMapAndAddsLegendAndNotes) {
    const int row = narrow("POP2010", 30);
    const QString query = queryWords(row);
    const QString count = QString("%1 of 51 areas").arg(window->Map1->layer(0)->Records().count());
    ASSERT_FALSE(count.startsWith("51 "));

    const QString png = saveImage("stamped.png", ImageOptions{ImageOptions::Size::Shown, true});
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    const QImage picture = window->Map1->picture().convertToFormat(QImage::Format_RGB32);
    ASSERT_GT(image.width(), picture.width());
    ASSERT_GT(image.height(), picture.height());
    // Where the window's picture sits in the file: found by its first row, then compared whole.
    std::optional<QPoint> at;
    for (int y = 0; y + picture.height() <= image.height() && !at; ++y)
        for (int x = 0; x + picture.width() <= image.width() && !at; ++x) {
            bool same = true;
            for (int px = 0; px < picture.width() && same; px += 7)
                same = image.pixel(x + px, y) == picture.pixel(px, 0) &&
                       image.pixel(x + px, y + picture.height() / 2) ==
                           picture.pixel(px, picture.height() / 2);
            if (same)
                at = QPoint(x, y);
        }
    ASSERT_TRUE(at.has_value()) << "the map's picture is in the file pixel for pixel";
    int differ = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            differ += image.pixel(at->x() + x, at->y() + y) != picture.pixel(x, y);
    EXPECT_EQ(differ, 0);
    // Below the map: a swatch of the passing orange and one of the failing grey.
    const QRect below(0, at->y() + picture.height(), image.width(),
                      image.height() - at->y() - picture.height());
    const auto colour = [](mapcomponent::Colour c) {
        return QColor(mapcomponent::redOf(c), mapcomponent::greenOf(c), mapcomponent::blueOf(c));
    };
    EXPECT_GT(pixelsLike(image, below, colour(window->Map1->layer(0)->symbol.colour), 0), 50);
    EXPECT_GT(pixelsLike(image, below, colour(window->Map1->layer(1)->symbol.colour), 0), 50);
    // Above it, the title.
    EXPECT_GT(pixelsLike(image, QRect(0, 0, image.width(), at->y()), Qt::black, 60), 20);

    const QString svgPath = saveImage("stamped.svg", ImageOptions{ImageOptions::Size::Shown, true});
    const QString svg = QString::fromUtf8(readAll(svgPath));
    ASSERT_TRUE(svg.contains("<svg")) << svg.left(200).toStdString();
    for (const QString& part :
         {QString("states"), QString("pass the query"), QString("fail the query"), query, count,
          QString("states.shp"), QDate::currentDate().toString(Qt::ISODate)})
        EXPECT_TRUE(svg.contains(part.toHtmlEscaped())) << part.toStdString();
    // The image the SVG carries is the map.
    EXPECT_TRUE(svg.contains("<image")) << "the map is in the SVG";
}

// A page: A4 at 300 dpi, the map drawn afresh at that size with its colour-by legend; the PDF
// carries the query in its title, on an A4 page.
TEST_F(StampTest, StampedPageWithColourByLegend) {
    narrow("POP2010", 40);
    window->colorby->setCurrentIndex(window->colorby->findText("POP2010"));
    window->colorbyClick();
    const auto renderer = window->Map1->layer(0)->Renderer;
    ASSERT_TRUE(renderer);
    const int row = int(window->fieldList.indexOf("POP2010"));
    const QString query = queryWords(row);
    const QImage shown = window->Map1->picture();

    const QString png = saveImage("page.png", ImageOptions{ImageOptions::Size::A4Landscape, true});
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
    const QImage image(png);
    ASSERT_EQ(image.size(), QSize(3508, 2480));
    EXPECT_NEAR(image.dotsPerMeterX(), 300 / 0.0254, 1);
    // The window's picture is as it was: saving drew the page's map on the side.
    EXPECT_EQ(window->Map1->picture().size(), shown.size());
    EXPECT_EQ(window->Map1->picture(), shown);
    // The ramp's ends, teal and pale yellow, are in the legend at the foot of the page; the
    // map above has them too, drawn afresh with many more pixels than the window's.
    const QRect foot(0, image.height() * 3 / 4, image.width(), image.height() / 4);
    const auto colour = [](mapcomponent::Colour c) {
        return QColor(mapcomponent::redOf(c), mapcomponent::greenOf(c), mapcomponent::blueOf(c));
    };
    const QColor low = colour(renderer->classColour(0));
    const QColor high = colour(renderer->classColour(renderer->BreakCount()));
    EXPECT_GT(pixelsLike(image, foot, low, 8), 100);
    EXPECT_GT(pixelsLike(image, foot, high, 8), 100);
    const QRect top(0, 0, image.width(), image.height() * 3 / 4);
    const QColor failing = colour(window->Map1->layer(1)->symbol.colour);
    const int grey = pixelsLike(image, top, failing, 0);
    EXPECT_GT(grey, 4 * pixelsLike(shown.convertToFormat(QImage::Format_RGB32), shown.rect(),
                                   failing, 0));

    const QString pdfPath =
        saveImage("page.pdf", ImageOptions{ImageOptions::Size::A4Portrait, true});
    const QByteArray pdf = readAll(pdfPath);
    ASSERT_TRUE(pdf.startsWith("%PDF")) << pdf.left(20).toStdString();
    EXPECT_EQ(pdfTitle(pdf), "states \u2014 " + query);
    const QRegularExpressionMatch box =
        QRegularExpression(R"(/MediaBox \[\s*0 0 ([\d.]+) ([\d.]+)\s*\])")
            .match(QString::fromLatin1(pdf));
    ASSERT_TRUE(box.hasMatch());
    EXPECT_NEAR(box.captured(1).toDouble(), 595.3, 1.5);
    EXPECT_NEAR(box.captured(2).toDouble(), 841.9, 1.5);

    const QString svg = QString::fromUtf8(readAll(saveImage("page.svg", ImageOptions{})));
    EXPECT_TRUE(svg.contains("<svg")) << "an SVG unstamped is the map alone";
    EXPECT_FALSE(svg.contains("POP2010"));
}

// Cancelling the options writes nothing; without an answer the picture stays what it always
// was; the options proposed are the ones chosen last.
TEST_F(StampTest, OptionsCancelledOrRemembered) {
    saveImage("cancelled.png", std::nullopt);
    EXPECT_FALSE(QFile::exists(dir.path() + "/cancelled.png"));
    saveImage("stamped.png", ImageOptions{ImageOptions::Size::A4Portrait, true});
    ASSERT_FALSE(dialogs.imageOptionsProposed.isEmpty());
    dialogs.saveAnswers.push_back(dir.path() + "/again.png");
    window->menuSaveMapImage->trigger();
    EXPECT_EQ(dialogs.imageOptionsProposed.last().size, ImageOptions::Size::A4Portrait);
    EXPECT_TRUE(dialogs.imageOptionsProposed.last().stamped);
    EXPECT_EQ(QImage(dir.path() + "/again.png").size(), window->Map1->grab().toImage().size());
}

// Exported data carry the same words: a GeoPackage in its metadata tables, other formats in
// a text file beside them; the CSV itself stays plain.
TEST_F(StampTest, ExportedDataCarryTheQuery) {
    const int row = narrow("POP2010", 30);
    const QString query = queryWords(row);
    const QString count = QString("%1 of 51 areas").arg(window->Map1->layer(0)->Records().count());

    dialogs.saveAnswers.push_back(dir.path() + "/passing.gpkg");
    window->menuExportPassing->trigger();
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
    GDALAllRegister();
    GDALDataset* gpkg = GDALDataset::Open((dir.path() + "/passing.gpkg").toUtf8().constData(),
                                          GDAL_OF_VECTOR | GDAL_OF_READONLY);
    ASSERT_NE(gpkg, nullptr);
    OGRLayer* notes = gpkg->ExecuteSQL(
        "SELECT m.metadata, m.mime_type, m.md_scope, r.reference_scope, r.table_name "
        "FROM gpkg_metadata m JOIN gpkg_metadata_reference r ON r.md_file_id = m.id",
        nullptr, nullptr);
    ASSERT_NE(notes, nullptr);
    OGRFeature* note = notes->GetNextFeature();
    ASSERT_NE(note, nullptr);
    const QString text = QString::fromUtf8(note->GetFieldAsString(0));
    EXPECT_TRUE(text.contains("Query: " + query)) << text.toStdString();
    EXPECT_TRUE(text.contains(count)) << text.toStdString();
    EXPECT_TRUE(text.contains("states.shp")) << text.toStdString();
    EXPECT_STREQ(note->GetFieldAsString(1), "text/plain");
    EXPECT_STREQ(note->GetFieldAsString(2), "dataset");
    EXPECT_STREQ(note->GetFieldAsString(3), "table");
    EXPECT_STREQ(note->GetFieldAsString(4), "states");
    OGRFeature::DestroyFeature(note);
    gpkg->ReleaseResultSet(notes);
    OGRLayer* extensions = gpkg->ExecuteSQL(
        "SELECT COUNT(*) FROM gpkg_extensions WHERE extension_name = 'gpkg_metadata'", nullptr,
        nullptr);
    ASSERT_NE(extensions, nullptr);
    OGRFeature* registered = extensions->GetNextFeature();
    EXPECT_EQ(registered->GetFieldAsInteger(0), 2);
    OGRFeature::DestroyFeature(registered);
    gpkg->ReleaseResultSet(extensions);
    // The features are still what passes.
    EXPECT_EQ(gpkg->GetLayerByName("states")->GetFeatureCount(),
              window->Map1->layer(0)->Records().count());
    GDALClose(gpkg);

    for (const char* name : {"passing.csv", "passing.geojson", "passing.shp"}) {
        SCOPED_TRACE(name);
        dialogs.saveAnswers.push_back(dir.path() + "/" + name);
        window->menuExportPassing->trigger();
        ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
        const QString beside = QString::fromUtf8(readAll(dir.path() + "/" + name + ".txt"));
        EXPECT_TRUE(beside.contains("Query: " + query)) << beside.toStdString();
        EXPECT_TRUE(beside.contains(count));
    }
    EXPECT_TRUE(readAll(dir.path() + "/passing.csv").startsWith("STATE_NAME,"));
}

// A text filter is part of the question: the words say which values it lets through.
TEST_F(StampTest, TextFiltersAreInTheQueryWords) {
    const int row = narrow("POP2010", 30);
    window->dynamicQuery().setTextFilter("STATE_NAME", {"Texas", "Ohio"});
    const QString count = QString("%1 of 51 areas").arg(window->Map1->layer(0)->Records().count());
    dialogs.saveAnswers.push_back(dir.path() + "/passing.csv");
    window->menuExportPassing->trigger();
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
    const QString beside = QString::fromUtf8(readAll(dir.path() + "/passing.csv.txt"));
    EXPECT_TRUE(beside.contains("Query: " + queryWords(row) + " and STATE_NAME is Ohio or Texas") ||
                beside.contains("Query: " + queryWords(row) + " and STATE_NAME is Texas or Ohio"))
        << beside.toStdString();
    EXPECT_TRUE(beside.contains(count)) << beside.toStdString();
}

// A table keyed by the states' codes written without their leading zero (and one code twice,
// one that is no state): the report counts and names them and offers to match the codes
// written alike; declined, the relate stays exact, taken, every state finds its row.
TEST_F(StampTest, JoinReportCountsAndOffersKeysWrittenAlike) {
    const auto& own = *window->Map1->layer(0)->data()->attributes;
    const auto& fips = own.columns[size_t(own.fieldIndex("STATE_FIPS"))];
    QByteArray csv = "FIPS,VALUE\n";
    for (size_t r = 0; r < fips.size(); ++r) {
        QString code = fips.text(r);
        const int value = code.toInt() * 10;
        if (code.startsWith('0'))
            code = code.mid(1);
        csv += QString("%1,%2\n").arg(code).arg(value).toUtf8();
    }
    csv += "12,999\nXX,0\n";
    QFile file(dir.path() + "/codes.csv");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(csv);
    file.close();

    const auto relate = [&](bool takeOffer) {
        dialogs.fileAnswers.push_back(dir.path() + "/codes.csv");
        dialogs.filterIndexAnswers.push_back(5);
        dialogs.inputAnswers = {"STATE_FIPS", "FIPS"};
        if (takeOffer)
            dialogs.joinReportAnswers.push_back(true);
        window->menuLoadTable->trigger();
    };
    relate(false);
    ASSERT_EQ(dialogs.joinReports.size(), 1);
    const QString report = dialogs.joinReports[0];
    for (const char* part :
         {"44 of 51 areas found a row", "7 areas found none: 01, 02, 04, 05, 06, 08, 09",
          "8 rows of the table's 53 match no area: 1, 2, 4, 5, 6, 8, 9, XX",
          "1 key is on more than one row; only the first row of each is used: 12",
          "7 of the 7 areas that found none would find a row"})
        EXPECT_TRUE(report.contains(part)) << part << "\n" << report.toStdString();
    EXPECT_TRUE(dialogs.joinReportOffers[0]);
    const auto valueCount = [&] {
        return window->Map1->layer(0)->Records().CalculateStatistics("VALUE").count;
    };
    EXPECT_EQ(valueCount(), 44);
    EXPECT_EQ(window->relatedSources,
              QStringList({QDir::toNativeSeparators(dir.path() + "/codes.csv")}));

    window->menuUnloadTablesClick();
    EXPECT_TRUE(window->relatedSources.isEmpty());
    relate(true);
    ASSERT_EQ(dialogs.joinReports.size(), 2);
    EXPECT_EQ(valueCount(), 51);
    EXPECT_EQ(window->Map1->layer(0)->relateCount(), 1) << "the exact relate was replaced";
    EXPECT_EQ(window->Map1->layer(1)->relateCount(), 1);
    const auto valueOf = [&](const char* state) {
        return window->Map1->layer(0)
            ->SearchExpression(QString("STATE_NAME = '%1'").arg(state))
            .Fields("VALUE")
            .Value()
            .toDouble();
    };
    EXPECT_EQ(valueOf("California"), 60);
    EXPECT_EQ(valueOf("Florida"), 120) << "the first row of a repeated key";
    EXPECT_TRUE(window->fieldList.contains("VALUE"));
    EXPECT_TRUE(window->menuUnloadTables->isEnabled());
    EXPECT_EQ(window->relatedSources.size(), 1);
    EXPECT_TRUE(dialogs.messages.filter("Failed").isEmpty());
}
