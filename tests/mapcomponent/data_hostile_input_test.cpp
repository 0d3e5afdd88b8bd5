// Damaged and hostile files: each either loads with the values the file really holds, the
// same values GDAL reads, or is refused with a reason. Never a crash, never a silent shift.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include <gdal_priv.h>
#include <unistd.h>

#include "DataConnection.h"
#include "Expression.h"
#include "IsolatedRead.h"
#include "LoadProgress.h"
#include "LoadThreads.h"
#include "MapLayer.h"
#include "NumberFormat.h"
#include "OgrSupport.h"
#include "ShpReader.h"
#include "hostile_fixtures.h"

using namespace mapcomponent;
using hostile::DbfFieldLayout;
using hostile::DbfLayout;

namespace {

using Cell = std::pair<size_t, size_t>;  // (row, field) after deleted records are gone

// Our loading against OGR's reading of the same file, feature by feature and value by value.
// `oursNull` lists the values that are null for us by rule where GDAL reads a number out of
// text that is not one ("abc" as 0, "12x" as 12).
void expectSameAsOgr(const QString& shp, const std::set<Cell>& oursNull = {}) {
    // The ASSERTs below leave only this function, not the test that called it, so a caller with
    // several files goes on to its next one. The trace names the file, since many tests end here.
    SCOPED_TRACE(shp.toStdString());
    const GeoDatasetPtr ours = loadShapefile(shp);
    registerGdalDrivers();
    QuietGdalErrors quiet;
    GdalDatasetPtr ds = openVector(shp, nullptr);
    ASSERT_TRUE(ds);
    OGRLayer& layer = *ds->GetLayer(0);
    const AttributeTable& table = *ours->attributes;
    // Our columns must stand in the same order as GDAL's fields: the loop below uses one index for
    // both.
    ASSERT_EQ(table.columns.size(), size_t(layer.GetLayerDefn()->GetFieldCount()));
    size_t row = 0;
    layer.ResetReading();
    while (OGRFeature* raw = layer.GetNextFeature()) {
        const std::unique_ptr<OGRFeature> feature(raw);
        // Guards the lookups below: with more features in GDAL than rows in our table, bounds and
        // columns would be read past their end. Together with the check after the loop it proves
        // that both readers hold the same number of features.
        ASSERT_LT(row, table.rowCount) << "OGR reads more features";
        const OGRGeometry* g = feature->GetGeometryRef();
        // GDAL may give a shape without vertices as no geometry or as an empty one; both count as
        // our null shape.
        EXPECT_EQ(g == nullptr || g->IsEmpty(), ours->geometry.isNull(row)) << "row " << row;
        if (g && !g->IsEmpty()) {
            OGREnvelope e;
            g->getEnvelope(&e);
            const Rectangle b = ours->geometry.bounds[row];
            // Compared without tolerance: both sides come from the same stored doubles, so the
            // smallest difference means a wrong vertex or a shifted row.
            EXPECT_EQ(std::vector<double>({b.left, b.bottom, b.right, b.top}),
                      std::vector<double>({e.MinX, e.MinY, e.MaxX, e.MaxY}))
                << "row " << row;
        }
        for (size_t c = 0; c < table.columns.size(); ++c) {
            SCOPED_TRACE(testing::Message()
                         << "row " << row << " field " << table.columns[c].name().toStdString());
            const Column& column = table.columns[c];
            // Stays 0 for columns that are not dates, so the NaN test further down can only turn a
            // date into a missing value.
            const int f = int(c);
            // A date GDAL reads but the calendar has not (2024-02-30) is no date.
            double days = 0;
            if (column.type() == TypeDate && feature->IsFieldSetAndNotNull(f)) {
                int y = 0, m = 0, d = 0, h = 0, min = 0, tz = 0;
                float s = 0;
                feature->GetFieldAsDateTime(f, &y, &m, &d, &h, &min, &s, &tz);
                days = daysSinceEpoch(y, m, d);
            }
            // Three ways to be missing: GDAL has no value, the caller lists the cell, or GDAL's
            // date has no day count. The continue keeps such a cell away from the comparisons
            // below, where GDAL's number for "abc" would be taken as the expected one.
            if (!feature->IsFieldSetAndNotNull(f) || oursNull.count({row, c}) || std::isnan(days)) {
                EXPECT_TRUE(column.isNull(row)) << column.valueText(row).toStdString();
                continue;
            }
            ASSERT_FALSE(column.isNull(row));
            switch (column.type()) {
                case TypeText: {
                    std::string text;
                    appendValidUtf8(text, feature->GetFieldAsString(f));
                    EXPECT_EQ(std::string(column.textView(row)), text);
                    break;
                }
                case TypeInteger:
                case TypeBoolean:
                    // The 64-bit integer is turned into a double because number() returns doubles
                    // for whole-number columns too.
                    EXPECT_EQ(column.number(row), double(feature->GetFieldAsInteger64(f)));
                    break;
                case TypeDate:
                    EXPECT_EQ(column.number(row), days);
                    break;
                default:
                    EXPECT_EQ(column.number(row), feature->GetFieldAsDouble(f));
            }
        }
        ++row;
    }
    EXPECT_EQ(row, table.rowCount) << "OGR reads fewer features";
    EXPECT_EQ(row, ours->featureCount());
}

TEST(HostileInput, OurReadersAgreeWithGdalOnRealFiles) {
    std::vector<QString> files{testdata::appData() + "/states.shp"};
    for (const char* shared : {"geo/nc/nc.shp", "geo/naturalearth_cities/naturalearth_cities.shp",
                               "states/states.shp"}) {
        if (testdata::haveShared(shared))
            files.push_back(testdata::shared() + "/" + shared);
    }
    // Not a failure, since the project's own file has still been compared; the note tells whoever
    // reads the log that the run covered less.
    if (files.size() == 1)
        std::cout << "[ INFO ] ../shared/data is absent: only the project's own states is "
                     "compared with GDAL\n";
    for (const QString& file : files)
        expectSameAsOgr(file);
}

// Six squares and a .dbf with a text field NAME, a whole-number field COUNT and a real
// field SHARE; each case changes the fields or values it is about.
DbfLayout sixRows() {
    // Row r pairs the r-th name with the r-th square, so a test can tell from name and position
    // together whether attributes slid against shapes. Callers get their own copy and may change
    // it freely.
    DbfLayout layout;
    layout.fields = {{"NAME", 'C', 10, 0}, {"COUNT", 'N', 9, 0}, {"SHARE", 'N', 12, 3}};
    layout.records = {{"alpha", "1", "0.5"}, {"beta", "2", "1.5"},    {"gamma", "3", "2.5"},
                      {"delta", "4", "3.5"}, {"epsilon", "5", "4.5"}, {"zeta", "6", "5.5"}};
    return layout;
}

// `change` edits a fresh sixRows() before the file is written, and `check` looks at the loaded
// result before the comparison with GDAL. Both are called without a test for emptiness, so a case
// has to supply them.
struct Case {
    const char* label;
    std::function<void(DbfLayout&)> change;
    std::set<Cell> oursNull;  // by the number rule, where GDAL reads a prefix
    std::function<void(const GeoDataset&)> check;
};

// A repeated and a blank field name: every field stays reachable by the name it is shown
// under, and that name finds its own values.
void addRepeatedAndBlankNames(DbfLayout& s) {
    s.fields.push_back({"COUNT", 'N', 9, 0});
    s.fields.push_back({"", 'N', 9, 0});
    // The two new fields need a value in each record. Tens go to the second COUNT and hundreds to
    // the blank name, so a maximum of 6, 60 or 600 tells at once which column a name reached.
    for (size_t r = 0; r < s.records.size(); ++r) {
        s.records[r].push_back(std::to_string(10 * (r + 1)));
        s.records[r].push_back(std::to_string(100 * (r + 1)));
    }
}

void expectDistinctReachableNames(const GeoDataset& ds) {
    const AttributeTable& t = *ds.attributes;
    ASSERT_EQ(t.columns.size(), 5u);
    // The first field of a repeated name keeps it; the later one gets a number, and the blank one
    // a name of its own.
    EXPECT_EQ(t.columns[1].name(), "COUNT");
    EXPECT_EQ(t.columns[3].name(), "COUNT_1");
    EXPECT_EQ(t.columns[4].name(), "FIELD_1");
    // The layer wants a shared pointer, while the check only has a reference, so it works on a
    // copy of the dataset.
    const MapLayer layer(std::make_shared<GeoDataset>(ds));
    const Recordset all = layer.Records();
    EXPECT_EQ(all.CalculateStatistics("COUNT").Max, 6);
    EXPECT_EQ(all.CalculateStatistics("COUNT_1").Max, 60);
    EXPECT_EQ(all.CalculateStatistics("FIELD_1").Max, 600);
    // COUNT_1 holds 10, 20, 30, 40, 50 and 60, so two rows pass. Had the name led to the first
    // COUNT, with 1 to 6, none would.
    EXPECT_EQ(layer.SearchExpression("COUNT_1 >= 50").count(), 2);
}

TEST(HostileInput, DamagedAttributeTablesReadAsGdalReadsThem) {
    const Case cases[] = {
        {"a repeated and a blank field name",
         addRepeatedAndBlankNames,
         {},
         expectDistinctReachableNames},
        {"a repeated and a blank field name, read by GDAL",
         [](DbfLayout& s) {
             addRepeatedAndBlankNames(s);
             // This decimal count on the text field is all that differs from the case above, so
             // the same check shows that names are made alike on both reading paths.
             s.fields[0].decimals = 1;
         },
         {},
         expectDistinctReachableNames},
        {"deleted record behind a text field whose decimal count is not 0",
         [](DbfLayout& s) {
             s.fields[0].decimals = 1;
             // Marks the second record, "beta", as deleted. Its square has to go with it: five
             // rows remain, and row 4 is "zeta" with the square that starts at x = 10. If only the
             // attribute row were dropped, each later name would sit on its neighbour's square.
             s.deleted = {1};
         },
         {},
         [](const GeoDataset& ds) {
             ASSERT_EQ(ds.featureCount(), 5u);
             // Each later square keeps its own name: square 2 (x = 4) is "gamma".
             EXPECT_EQ(ds.attributes->columns[0].text(1), "gamma");
             EXPECT_EQ(ds.geometry.bounds[1].left, 4);
             EXPECT_EQ(ds.attributes->columns[0].text(4), "zeta");
             EXPECT_EQ(ds.geometry.bounds[4].left, 10);
         }},
        {"blank values in the first record",
         [](DbfLayout& s) {
             // The blanks stand in the first record, and the check also looks at row 1: blanks at
             // the start must not make the values after them missing or change how the column is
             // read.
             s.records[0] = {"", "", ""};
         },
         {},
         [](const GeoDataset& ds) {
             for (const Column& c : ds.attributes->columns) {
                 EXPECT_TRUE(c.isNull(0)) << c.name().toStdString();
                 EXPECT_EQ(c.valueText(0), "");
                 EXPECT_FALSE(c.isNull(1));
             }
             const MapLayer layer(std::make_shared<GeoDataset>(ds));
             EXPECT_EQ(layer.SearchExpression("COUNT IS NULL").count(), 1);
             EXPECT_EQ(layer.SearchExpression("NAME IS NULL").count(), 1);
         }},
        {"numbers that are not numbers",
         [](DbfLayout& s) {
             // Row by row: "abc" and "12x" in COUNT and "1,5" in SHARE are not whole numbers or
             // decimals to their end, and 9e99 does not fit a 64-bit integer. These four are
             // listed as null for us only. The asterisks are not listed, because GDAL must find
             // them missing too, and 12.7 in a whole-number field is cut to 12 by both.
             s.records[0][1] = "abc";
             s.records[1][1] = "12x";
             s.records[2][2] = "1,5";
             s.records[3][2] = "*********";
             s.records[4][1] = "9e99";
             s.records[5][1] = "12.7";
         },
         {{0, 1}, {1, 1}, {2, 2}, {4, 1}},
         [](const GeoDataset& ds) {
             EXPECT_EQ(ds.attributes->columns[1].value(5).toLongLong(), 12);
             EXPECT_TRUE(ds.attributes->columns[2].isNull(3));
         }},
        {"infinite and undefined numbers, and the smallest 64-bit integer",
         [](DbfLayout& s) {
             s.records[0][2] = "inf";
             s.records[1][2] = "-inf";
             s.records[2][2] = "nan";
             s.records[3][2] = "-Infinity";
             // Width 20 is just enough for the minus sign and the 19 digits of the smallest 64-bit
             // integer. That value is -2^63, which a double holds exactly, so the check can
             // compare with ==.
             s.fields.push_back({"BIG", 'N', 20, 0});
             for (size_t r = 0; r < s.records.size(); ++r)
                 s.records[r].push_back(r == 0 ? "-9223372036854775808" : std::to_string(r));
         },
         // GDAL reads the infinities as they are: for us they are missing, as "abc" is.
         {{0, 2}, {1, 2}, {2, 2}, {3, 2}},
         [](const GeoDataset& ds) {
             const Column& share = ds.attributes->columns[2];
             for (size_t r = 0; r < 4; ++r)
                 EXPECT_TRUE(share.isNull(r)) << share.valueText(r).toStdString();
             EXPECT_EQ(ds.attributes->columns[3].number(0), -9223372036854775808.0);
             // What the sliders and the plot take from the field stays finite, and a filter
             // written from it reads.
             const MapLayer layer(std::make_shared<GeoDataset>(ds));
             // Only the last two rows, 4.5 and 5.5, still hold finite numbers. One infinity let
             // through would become the minimum or maximum here.
             const Statistics stats = layer.Records().CalculateStatistics("SHARE");
             EXPECT_EQ(stats.Min, 4.5);
             EXPECT_EQ(stats.Max, 5.5);
             EXPECT_EQ(layer.SearchExpression("SHARE >= 4.5 AND SHARE <= 5.5").count(), 2);
         }},
        {"text with an embedded NUL",
         [](DbfLayout& s) {
             // The length is passed explicitly because a string made from the literal alone would
             // end at the NUL. A value ends at its first NUL: "ab" is left of the first text, and
             // nothing of the second, which makes it null.
             s.records[0][0] = std::string("ab\0zz", 5);
             s.records[1][0] = std::string("\0cd", 3);
         },
         {},
         [](const GeoDataset& ds) {
             EXPECT_EQ(ds.attributes->columns[0].text(0), "ab");
             EXPECT_TRUE(ds.attributes->columns[0].isNull(1));
         }},
        {"dates and logicals",
         [](DbfLayout& s) {
             s.fields.push_back({"WHEN", 'D', 8, 0});
             s.fields.push_back({"OK", 'L', 1, 0});
             // Row 3 is 30 February, which has no day count and so must be null for us. No cell is
             // listed as null for us alone, so the remaining odd texts, such as "2024" or the
             // logical "x", have to come out as GDAL's reading and the day count say.
             const char* dates[] = {"20240131", "19991231", "", "20240230", "00000000", "2024"};
             const char* logicals[] = {"T", "f", "?", "Y", "n", "x"};
             for (size_t r = 0; r < 6; ++r) {
                 s.records[r].push_back(dates[r]);
                 s.records[r].push_back(logicals[r]);
             }
         },
         {},
         [](const GeoDataset& ds) {
             EXPECT_EQ(ds.attributes->columns[3].valueText(0), "2024-01-31");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case, so that no part file of an earlier case can be picked up; it
        // is removed when the case ends.
        QTemporaryDir dir;
        DbfLayout layout = sixRows();
        c.change(layout);
        const QString shp = hostile::writeShapefile(
            dir.path(), "t", hostile::polygonFiles(hostile::squares(6)), hostile::dbfBytes(layout));
        // Declared outside the try block because the checks below it need the dataset. Keeping
        // them outside also means that only an error from loading is reported as a refusal.
        GeoDatasetPtr ds;
        try {
            ds = loadShapefile(shp);
        } catch (const LoadError& e) {
            ADD_FAILURE() << e.what();
            // A refused file fails its own case and the remaining cases still run.
            continue;
        }
        c.check(*ds);
        expectSameAsOgr(shp, c.oursNull);
    }
}

// `make` has to leave a shapefile called t in the folder, and `messagePart` is a piece of the
// error expected from loading it. Looking for a piece that fits the damage shows that the file was
// refused for that damage and not for something else.
struct Refusal {
    const char* label;
    std::function<void(const QString& folder)> make;
    const char* messagePart;
};

// `change` works on the attributes and `files` on the shapes, so a case can damage one side and
// keep the other whole, or make their counts disagree. The base name is always "t", as the
// expected messages name t.shp and t.shx.
void writeSix(const QString& folder, const std::function<void(DbfLayout&)>& change,
              hostile::ShpFiles files = hostile::polygonFiles(hostile::squares(6))) {
    DbfLayout layout = sixRows();
    change(layout);
    hostile::writeShapefile(folder, "t", files, hostile::dbfBytes(layout));
}

hostile::ShpFiles hugeIndex() {
    hostile::ShpFiles files = hostile::polygonFiles(hostile::squares(6));
    // After the 100-byte header, an index entry is 8 bytes: the record's offset, then its length,
    // both big-endian and counted in 16-bit words. Two entries are skipped and the third one's
    // offset left alone, so byte 120, its length, is overwritten with the largest signed 32-bit
    // number.
    hostile::putBig(files.shx, 100 + 8 * 2 + 4, 0x7FFFFFFF);
    return files;
}

// Our own .shp reader refuses the files with a reason that contains `reason`.
void expectShpRefused(const hostile::ShpFiles& files, const char* reason) {
    // Only the .shp and .shx are written: readShp is called directly, without the attribute table,
    // so neither the .dbf nor GDAL can refuse the files first.
    QTemporaryDir dir;
    datatest::writeAll(dir.path() + "/t.shp", files.shp);
    datatest::writeAll(dir.path() + "/t.shx", files.shx);
    try {
        readShp(dir.path() + "/t.shp", dir.path() + "/t.shx", "t.shp");
        ADD_FAILURE() << "read without complaint";
    } catch (const LoadError& e) {
        EXPECT_TRUE(QString(e.what()).contains(reason)) << e.what();
    }
}

// Our own .shp reader on the same index: bounded by the .shp's size, not the index's claims.
TEST(HostileInput, ShpReaderBoundsTheIndexsClaims) {
    // The changed entry has index 2; the message counts records from 1.
    expectShpRefused(hugeIndex(), "t.shx is damaged: it places record 3 beyond the end of t.shp");
}

TEST(HostileInput, DamagedFilesAreRefusedWithAReason) {
    const Refusal cases[] = {
        {"a .dbf header claiming 0xFFFFFFF0 records",
         [](const QString& f) { writeSix(f, [](DbfLayout& s) { s.claimedRecords = 0xFFFFFFF0; }); },
         "promises 4294967280 records"},
        {"an empty .dbf",
         [](const QString& f) {
             writeSix(f, [](DbfLayout&) {});
             // The whole set is written first and one part is then emptied, so the other parts
             // stay good and the .dbf is the only reason to refuse.
             datatest::writeAll(f + "/t.dbf", {});
         },
         "t.dbf"},
        {"fewer records than shapes",
         [](const QString& f) { writeSix(f, [](DbfLayout& s) { s.records.pop_back(); }); },
         "holds 6 shapes, but its .dbf holds 5 records"},
        {"more records than shapes",
         [](const QString& f) {
             writeSix(
                 f, [](DbfLayout&) {}, hostile::polygonFiles(hostile::squares(5)));
         },
         "holds 5 shapes, but its .dbf holds 6 records"},
        {"a .shx asking for 858 GB of vertices (GDAL refuses it first)",
         [](const QString& f) {
             writeSix(
                 f, [](DbfLayout&) {}, hugeIndex());
         },
         "Invalid length"},
        {"a .shx placing a record beyond the end of a whole .shp",
         [](const QString& f) {
             hostile::ShpFiles files = hostile::polygonFiles(hostile::squares(6));
             // Changes the offset, not the length, of the third entry. Half the file size is the
             // end of the .shp in 16-bit words, and 40 more words put the record 80 bytes beyond
             // it.
             hostile::putBig(files.shx, 100 + 8 * 2, uint32_t(files.shp.size() / 2 + 40));
             writeSix(
                 f, [](DbfLayout&) {}, files);
         },
         "t.shx is damaged: it places record 3 beyond the end of t.shp"},
        {"an empty .shp",
         [](const QString& f) {
             writeSix(f, [](DbfLayout&) {});
             datatest::writeAll(f + "/t.shp", {});
         },
         "t.shp is empty"},
        {"an empty .shx",
         [](const QString& f) {
             writeSix(f, [](DbfLayout&) {});
             datatest::writeAll(f + "/t.shx", {});
         },
         "t.shx is empty"},
        {"a .shx that is not an index",
         [](const QString& f) {
             writeSix(f, [](DbfLayout&) {});
             // 150 bytes is longer than the 100-byte header, so the file cannot be refused for
             // being too short: its content has to be looked at.
             datatest::writeAll(f + "/t.shx", QByteArray(150, 'x'));
         },
         "t.shx is not a shapefile index: it does not begin with a shapefile header"},
        {"parts starting together",
         [](const QString& f) {
             writeSix(
                 f, [](DbfLayout&) {}, hostile::polygonFiles(hostile::squares(6), {{}, {0, 0}}));
         },
         "parts do not start one after another"},
        {"a part starting before the one before it",
         [](const QString& f) {
             auto rings = hostile::squares(6);
             // Adds four vertices to the five of the first square, nine in all. The part starts 0,
             // 7 and 3 then all lie within the vertices, so only their order is wrong.
             rings[0].insert(rings[0].end(), {0, 0, 0, 1, 1, 1, 0, 0});
             writeSix(
                 f, [](DbfLayout&) {}, hostile::polygonFiles(rings, {{0, 7, 3}}));
         },
         "parts do not start one after another"},
        {"a part starting after the last vertex",
         [](const QString& f) {
             // A square has five vertices, numbered 0 to 4, so a part starting at 5 would begin
             // just behind the last one and be empty.
             writeSix(
                 f, [](DbfLayout&) {}, hostile::polygonFiles(hostile::squares(6), {{0, 5}}));
         },
         "parts do not start one after another"},
        {"a vertex at infinity",
         [](const QString& f) {
             auto rings = hostile::squares(6);
             // Coordinates lie as x, y pairs, so index 4 is the x of the third vertex. The damage
             // sits inside a ring of a later shape, where a look at the first shape or first
             // vertex would miss it.
             rings[3][4] = HUGE_VAL;
             writeSix(
                 f, [](DbfLayout&) {}, hostile::polygonFiles(rings));
         },
         "infinite"},
        {"a vertex that is not a number",
         [](const QString& f) {
             auto rings = hostile::squares(6);
             // Index 1 is the y of the very first vertex. NaN fails every ordinary comparison, so
             // a bounds check written with < and > alone would let it through; it is refused with
             // the same reason as an infinity.
             rings[0][1] = std::nan("");
             writeSix(
                 f, [](DbfLayout&) {}, hostile::polygonFiles(rings));
         },
         "infinite"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        c.make(dir.path());
        // Only a LoadError counts as a refusal. Any other exception leaves the loop and fails the
        // whole test.
        try {
            loadShapefile(dir.path() + "/t.shp");
            ADD_FAILURE() << "loaded without complaint";
        } catch (const LoadError& e) {
            EXPECT_TRUE(QString(e.what()).contains(c.messagePart)) << e.what();
        }
    }
}

// A large file is read in runs of records on several threads at once; whatever the number of
// runs, the loaded geography is the one a single run reads, bit for bit.
template <typename Doubles>
void expectSameBits(const Doubles& a, const Doubles& b) {
    // The sizes must match before memcmp, which reads as many bytes from b as a holds.
    ASSERT_EQ(a.size(), b.size());
    // Comparing bytes tells -0.0 from 0.0 and accepts a NaN with the same bits, where == would do
    // the opposite in both cases. Empty containers are let through first, as their data() may be
    // null.
    EXPECT_TRUE(a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

void expectSameDataset(const GeoDataset& a, const GeoDataset& b) {
    expectSameBits(a.geometry.xy, b.geometry.xy);
    // The part and feature starts are positions into the shared vertex list. A run that did not
    // add the count of the runs before it would show here even where the vertices themselves are
    // right.
    EXPECT_EQ(a.geometry.partStart, b.geometry.partStart);
    EXPECT_EQ(a.geometry.featurePartStart, b.geometry.featurePartStart);
    ASSERT_EQ(a.geometry.bounds.size(), b.geometry.bounds.size());
    for (size_t f = 0; f < a.geometry.bounds.size(); ++f) {
        const Rectangle& x = a.geometry.bounds[f];
        const Rectangle& y = b.geometry.bounds[f];
        EXPECT_EQ(std::vector<double>({x.left, x.bottom, x.right, x.top}),
                  std::vector<double>({y.left, y.bottom, y.right, y.top}))
            << "feature " << f;
    }
    const Rectangle& x = a.geometry.extent;
    const Rectangle& y = b.geometry.extent;
    EXPECT_EQ(std::vector<double>({x.left, x.bottom, x.right, x.top}),
              std::vector<double>({y.left, y.bottom, y.right, y.top}));
    ASSERT_EQ(a.attributes->rowCount, b.attributes->rowCount);
    ASSERT_EQ(a.attributes->columns.size(), b.attributes->columns.size());
    for (size_t c = 0; c < a.attributes->columns.size(); ++c) {
        const Column& ca = a.attributes->columns[c];
        const Column& cb = b.attributes->columns[c];
        SCOPED_TRACE(ca.name().toStdString());
        // The null flags are compared separately from the numbers, since a null cell also has some
        // number stored under it.
        EXPECT_EQ(ca.nullMask(), cb.nullMask());
        expectSameBits(ca.numbersCopy(), cb.numbersCopy());
        if (ca.isText()) {
            for (size_t r = 0; r < a.attributes->rowCount; ++r)
                EXPECT_EQ(ca.textView(r), cb.textView(r)) << "row " << r;
        }
    }
}

TEST(HostileInput, ReadingInRunsGivesWhatOneRunReads) {
    // Eleven areas of one to six rings, so that runs hold records of four rings and more
    // (whose vertices move up to follow the run before), with blanks, nulls and deleted
    // records only in later runs.
    hostile::ShpFiles files = hostile::polygonFiles(hostile::squares(11));
    {
        std::vector<QByteArray> contents;
        for (size_t i = 0; i < 11; ++i) {
            // The ring counts go 1, 2, 3, 4, 5, 6 and then 1 to 5 again, so records differ in
            // length and a run's position cannot be worked out from a fixed record size.
            const size_t rings = 1 + i % 6;
            // A polygon record has 44 bytes of type, box and counts, then 4 bytes per part start
            // and 16 per vertex, five vertices to a ring. Two rings make 44 + 8 + 160 = 212 bytes.
            // The box stays zero here, so bounds can match GDAL's only when they are taken from
            // the vertices.
            QByteArray c(44 + 4 * int(rings) + 16 * 5 * int(rings), '\0');
            hostile::putLittle(c, 0, 5, 4);
            hostile::putLittle(c, 36, rings, 4);
            hostile::putLittle(c, 40, 5 * rings, 4);
            for (size_t k = 0; k < rings; ++k) {
                hostile::putLittle(c, 44 + 4 * int(k), 5 * k, 4);
                const double x = 2.0 * double(i), y = 2.0 * double(k);
                // Closed and clockwise, which in a shapefile marks an outer ring. The rings of one
                // area stand one above the other with a gap of 1, so none touches or contains
                // another.
                const double ring[] = {x, y, x, y + 1, x + 1, y + 1, x + 1, y, x, y};
                std::memcpy(c.data() + 44 + 4 * rings + 80 * k, ring, sizeof ring);
            }
            contents.push_back(c);
        }
        // Only the 100-byte headers of the ready-made files are kept; the records and index
        // entries are written anew below.
        files.shp.truncate(100);
        files.shx.truncate(100);
        for (size_t i = 0; i < contents.size(); ++i) {
            QByteArray entry(8, '\0');
            // The offset has to be taken before the record is appended, while the end of the .shp
            // is still the place where the record will start.
            hostile::putBig(entry, 0, uint32_t(files.shp.size() / 2));
            hostile::putBig(entry, 4, uint32_t(contents[i].size() / 2));
            files.shx.append(entry);
            QByteArray header(8, '\0');
            hostile::putBig(header, 0, uint32_t(i + 1));
            // The length in the record header counts the content only, without these 8 bytes, and
            // must equal the one in the index entry.
            hostile::putBig(header, 4, uint32_t(contents[i].size() / 2));
            files.shp.append(header + contents[i]);
        }
        // Byte 24 of both headers holds the file's length in 16-bit words. It is set last, once
        // everything has been appended.
        hostile::putBig(files.shp, 24, uint32_t(files.shp.size() / 2));
        hostile::putBig(files.shx, 24, uint32_t(files.shx.size() / 2));
    }
    DbfLayout layout;
    layout.fields = {{"NAME", 'C', 10, 0}, {"COUNT", 'N', 9, 0}, {"SHARE", 'N', 12, 3}};
    for (size_t r = 0; r < 11; ++r)
        layout.records.push_back({"n" + std::to_string(r), std::to_string(r), "0.25"});
    // Records 9 and 10 hold the blanks, a text that is no number, a negative zero and an exponent.
    // With many runs these are met by a later run, which must treat them as a reader starting at
    // record 0 would.
    layout.records[9] = {"", "x", "-0.0"};
    layout.records[10] = {"last", "", "1e3"};
    layout.deleted = {6, 8};
    QTemporaryDir dir;
    const QString made = hostile::writeShapefile(dir.path(), "t", files, hostile::dbfBytes(layout));

    std::vector<QString> shapefiles{made, testdata::appData() + "/states.shp"};
    if (testdata::haveShared("geo/nc/nc.shp"))
        shapefiles.push_back(testdata::shared() + "/geo/nc/nc.shp");
    for (const QString& shp : shapefiles) {
        SCOPED_TRACE(shp.toStdString());
        // One run gives the result that the others are measured against; the setting stays in
        // force for later loads until it is changed.
        forceLoadRuns(1);
        const GeoDatasetPtr single = loadShapefile(shp);
        for (const size_t runs : {2, 3, 4, 7}) {
            SCOPED_TRACE(testing::Message() << runs << " runs");
            forceLoadRuns(runs);
            const GeoDatasetPtr several = loadShapefile(shp);
            expectSameDataset(*several, *single);
        }
        // Takes the forced number back, so that it does not reach the next file's first load or
        // the tests that follow.
        forceLoadRuns(0);
    }
    expectSameAsOgr(made, {{7, 1}});  // record 9's "x" after two deleted ones
}

// Runs read at the same time, but a damaged file gives the reason that reading it from the
// start meets first.
TEST(HostileInput, TheFirstDamageInTheFileIsTheOneReported) {
    // Damages chosen records in two ways that a reader can tell apart: a shape type of 3 among
    // polygons (type 5), or a vertex count of 1000 in a record with room for 5. The content is 44
    // + 4 + 80 = 128 bytes; record 1 therefore starts at byte 236 and its type is at 244.
    const auto withDamage = [](std::vector<size_t> typeChanged, std::vector<size_t> countLies) {
        hostile::ShpFiles files = hostile::polygonFiles(hostile::squares(8));
        // Each record is 8 + 128 bytes long, after the 100-byte header.
        for (const size_t r : typeChanged)
            hostile::putLittle(files.shp, 100 + 136 * qsizetype(r) + 8, 3, 4);
        for (const size_t r : countLies)
            hostile::putLittle(files.shp, 100 + 136 * qsizetype(r) + 8 + 40, 1000, 4);
        return files;
    };
    struct DamageCase {
        std::vector<size_t> typeChanged, countLies;
        const char* reason;
    };
    // The first two cases put both kinds of damage into one file, in either order. With several
    // runs, records 1 and 6 fall to different runs, and the reason must follow the place in the
    // file, not the kind of damage or the run that finishes first.
    const DamageCase cases[] = {
        {{1}, {6}, "another kind of shape"},
        {{6}, {1}, "counts do not fit"},
        {{7}, {}, "another kind of shape"},
        {{}, {5}, "counts do not fit"},
    };
    for (const size_t runs : {1, 2, 4}) {
        forceLoadRuns(runs);
        for (const DamageCase& c : cases) {
            SCOPED_TRACE(testing::Message() << runs << " runs, " << c.reason);
            expectShpRefused(withDamage(c.typeChanged, c.countLies), c.reason);
        }
    }
    forceLoadRuns(0);
}

// Numbers in their common forms are read by a short path: it gives every bit the full
// conversion gives, and leaves anything else to it.
TEST(HostileInput, NumbersReadAsTheFullConversionReadsThem) {
    // Chosen around the places where a short path could go wrong: 15 digits against 16,
    // 9007199254740993 (2^53 + 1, which no double holds), signs in odd places, a point at either
    // end, blanks and NULs inside and around, leading zeros, and nothing at all.
    const std::vector<std::string> texts = {"0",
                                            "-0",
                                            "-0.0",
                                            "007.50",
                                            "0.1",
                                            "-21.000",
                                            "2.675",
                                            "1.005",
                                            "4.35",
                                            "123456789012345",
                                            "-999999999999.999",
                                            "99999999999999.9",
                                            "1234567890123456",
                                            "9007199254740993",
                                            "0.30000000000000004",
                                            ".5",
                                            "5.",
                                            "-.5",
                                            "+7.5",
                                            "1e5",
                                            "--1",
                                            "1.2.3",
                                            "12x",
                                            "-",
                                            "inf",
                                            "-Infinity",
                                            "nan",
                                            "-9223372036854775808",
                                            std::string("12\0x9", 5),
                                            std::string("-3.5\0\0", 6),
                                            "     754.385",
                                            "  -12.7  ",
                                            "+-5",
                                            "-+5",
                                            "+ 5",
                                            "- 5",
                                            "12 3",
                                            std::string("  \0 12", 6),
                                            std::string(" 8.25 \0 x", 10),
                                            "1-2",
                                            ".",
                                            "999999999999999",
                                            "-99999999.999999",
                                            "0000000000000012",
                                            ""};
    // The full conversion: a whole number as an integer (so "-0" is 0), else a decimal; what
    // is not finite ("inf", "nan") is missing.
    const auto full = [](std::string_view t) {
        t = t.substr(0, t.find('\0'));  // a value ends at a NUL, and blanks around it go
        // For a text of blanks only, the search finds nothing and returns the largest size_t; the
        // minimum cuts that to the text's length. The next line relies on a similar wrap: "nothing
        // found" plus 1 is 0, which leaves the view empty.
        t.remove_prefix(std::min(t.size(), t.find_first_not_of(' ')));
        t = t.substr(0, t.find_last_not_of(' ') + 1);
        // std::from_chars accepts a minus but no plus, so one plus is taken off by hand. "+7.5"
        // becomes 7.5 and "+-5" becomes -5, while "-+5" stays unreadable.
        if (!t.empty() && t.front() == '+')
            t.remove_prefix(1);
        int64_t whole = 0;
        const auto [wholeEnd, wholeError] = std::from_chars(t.data(), t.data() + t.size(), whole);
        // Reading must reach the end of the text, or "12x" would pass as 12. Below 2^53 in size a
        // double holds each integer exactly; anything larger goes to the decimal conversion below.
        if (wholeError == std::errc() && wholeEnd == t.data() + t.size() &&
            whole > -(int64_t(1) << 53) && whole < (int64_t(1) << 53))
            return double(whole);
        double value = std::nan("");
        const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
        // Only a complete, finite result counts. "1.2.3" stops early, an empty text is an error,
        // and "inf" converts but is not finite; all three come out as NaN, which stands for
        // missing here.
        return error == std::errc() && end == t.data() + t.size() && std::isfinite(value)
                   ? value
                   : std::nan("");
    };
    // Decimal and whole fields, wide and narrow: a field of up to 16 bytes holding a number
    // that reaches its end is read by another path than a wider one. A text longer than its
    // field keeps the field's width.
    DbfLayout layout;
    layout.fields = {{"V", 'N', 20, 3},
                     {"V16", 'N', 16, 3},
                     {"V10", 'N', 10, 3},
                     {"W", 'N', 18, 0},
                     {"W9", 'N', 9, 0}};
    // One record per text with the same text in all five fields, so a row number is an index into
    // `texts`, and as many squares as texts are needed below.
    for (const std::string& t : texts)
        layout.records.push_back(std::vector<std::string>(layout.fields.size(), t));
    QTemporaryDir dir;
    const QString shp = hostile::writeShapefile(
        dir.path(), "t", hostile::polygonFiles(hostile::squares(texts.size())),
        hostile::dbfBytes(layout));
    const GeoDatasetPtr ds = loadShapefile(shp);
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const hostile::DbfFieldLayout& field = layout.fields[i];
        const bool whole = field.decimals == 0;
        const Column& column = ds->attributes->columns[i];
        for (size_t r = 0; r < texts.size(); ++r) {
            // A whole-number field truncates towards zero and has nothing beyond the 64-bit
            // range.
            const double read = full(std::string_view(texts[r]).substr(0, size_t(field.width)));
            // A NaN fails both range comparisons and stays missing. Truncation keeps the sign, so
            // "-.5" in a whole-number field is expected as -0.0, and the comparison below sees
            // that sign.
            const double expected = !whole                             ? read
                                    : read >= -0x1p63 && read < 0x1p63 ? std::trunc(read)
                                                                       : std::nan("");
            const double got = column.number(r);
            if (std::isnan(expected)) {
                EXPECT_TRUE(column.isNull(r)) << texts[r] << " in " << field.name;
                continue;
            }
            // Compares the bits, since == would take 0.0 for -0.0.
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                << texts[r] << " in " << field.name << ": " << got << " against " << expected;
        }
    }
}

TEST(HostileInput, UnreadableAttributeFileIsRefused) {
    QTemporaryDir dir;
    writeSix(dir.path(), [](DbfLayout&) {});
    QFile::setPermissions(dir.path() + "/t.dbf", QFileDevice::Permissions());
    // Root can open the file in spite of its permissions, and then there is nothing to refuse.
    // Trying to open it tests exactly that, whatever the user is called.
    if (QFile(dir.path() + "/t.dbf").open(QIODevice::ReadOnly))
        GTEST_SKIP() << "running with rights that read any file";
    EXPECT_THROW(loadShapefile(dir.path() + "/t.shp"), LoadError);
}

// Each part file that cannot be read is named with the system's reason. (Whoever may read
// every file cannot see this.)
TEST(HostileInput, UnreadablePartFilesAreNamedWithTheirReason) {
    for (const char* part : {"shp", "shx", "dbf"}) {
        SCOPED_TRACE(part);
        QTemporaryDir dir;
        writeSix(dir.path(), [](DbfLayout&) {});
        // A fresh set of files is written for each part, so only the named one is unreadable.
        const QString path = dir.path() + "/t." + part;
        QFile::setPermissions(path, QFileDevice::Permissions());
        if (QFile(path).open(QIODevice::ReadOnly))
            GTEST_SKIP() << "running with rights that read any file";
        try {
            loadShapefile(dir.path() + "/t.shp");
            ADD_FAILURE() << "loaded without complaint";
        } catch (const LoadError& e) {
            // The whole message is compared, not a piece of it, so the part named must be the
            // unreadable one even though the path given to loadShapefile is that of the .shp.
            EXPECT_EQ(
                QString(e.what()),
                QStringLiteral("t.%1 cannot be read: Permission denied.").arg(QLatin1String(part)));
        }
    }
}

// Text reads as the code page the file declares, its .cpg first, then its language driver
// byte, as GDAL reads it; only a file that declares nothing is guessed. A declared code page
// that a .dbf cannot be written in is read as Latin-1 with a warning, whether the file is a
// geography's attributes or a table of its own.
TEST(HostileInput, TextReadsAsTheFileDeclaresIt) {
    // The same five bytes read as three characters in UTF-8 and as five in Latin-1, and both
    // readings are valid. The text therefore shows which code page was used, with no error to give
    // it away.
    const std::string utf8Bytes = "\xC3\xA9t\xC3\xA9";  // "été" in UTF-8
    const QString asLatin1 = QString::fromLatin1(utf8Bytes.data(), qsizetype(utf8Bytes.size()));
    const QString asUtf8 = QString::fromUtf8(utf8Bytes.data(), qsizetype(utf8Bytes.size()));
    const struct {
        const char* label;
        int languageDriver;
        const char* cpg;  // nullptr: no .cpg
        QString text;
        const char* warningPart;  // nullptr: no warning
        // False for the two code pages a .dbf cannot be written in: reading those as Latin-1 is
        // our own rule, so GDAL's text is not asked to match.
        bool sameAsGdal;
    } cases[] = {
        {"Latin-1 by its language driver byte", 0x57, nullptr, asLatin1, nullptr, true},
        {"Latin-1 by its .cpg", 0, "88591", asLatin1, nullptr, true},
        {"a .cpg before the language driver byte", 0x57, "UTF-8", asUtf8, nullptr, true},
        {"nothing declared", 0, nullptr, asUtf8, nullptr, true},
        {"UTF-16 by its .cpg", 0, "UTF-16", asLatin1, "\"UTF-16\"", false},
        {"UCS-4 by its .cpg", 0x57, "UCS-4", asLatin1, "\"UCS-4\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        writeSix(dir.path(), [&](DbfLayout& s) {
            s.languageDriver = c.languageDriver;
            s.records[1][0] = utf8Bytes;
        });
        if (c.cpg)
            datatest::writeAll(dir.path() + "/t.cpg", c.cpg);
        const GeoDatasetPtr ds = loadShapefile(dir.path() + "/t.shp");
        Table table;
        // Reads the same .dbf a second time as a plain table, without the shapes. Text and
        // warnings must be the same by either way.
        table.Database = "dBASE IV;DATABASE=" + dir.path();
        table.Name = "t";
        // Has to be kept in a variable, because the loop below holds only plain pointers to the
        // tables.
        const std::shared_ptr<const AttributeTable> alone = table.Records();
        for (const AttributeTable* t : {ds->attributes.get(), alone.get()}) {
            ASSERT_EQ(t->columns.size(), 3u);
            EXPECT_EQ(t->columns[0].name(), "NAME");
            EXPECT_EQ(t->columns[0].text(1), c.text);
            // Plain ASCII is the same in UTF-8 and Latin-1, so this row must read alike in all the
            // cases.
            EXPECT_EQ(t->columns[0].text(0), "alpha");
        }
        const QStringList warnings[] = {ds->warnings, table.warnings()};
        for (const QStringList& w : warnings) {
            if (!c.warningPart) {
                EXPECT_TRUE(w.isEmpty()) << w.join('|').toStdString();
                continue;
            }
            // Has to be an ASSERT, as the next lines read w[0].
            ASSERT_EQ(w.size(), 1);
            EXPECT_TRUE(w[0].startsWith("t.dbf: ")) << w[0].toStdString();
            EXPECT_TRUE(w[0].contains(c.warningPart)) << w[0].toStdString();
        }
        if (c.sameAsGdal)
            expectSameAsOgr(dir.path() + "/t.shp");
    }
}

TEST(HostileInput, UnusableCodePageFallsBackToLatinOneWithAWarning) {
    QTemporaryDir dir;
    // The byte E1 is "á" in Latin-1 and, standing last, is not valid UTF-8, so a reader that fell
    // back to UTF-8 could not give "Bogotá".
    writeSix(dir.path(), [](DbfLayout& s) { s.records[2][0] = "Bogot\xE1"; });
    datatest::writeAll(dir.path() + "/t.cpg", "NO-SUCH-CODEPAGE");
    const GeoDatasetPtr ds = loadShapefile(dir.path() + "/t.shp");
    EXPECT_EQ(ds->attributes->columns[0].text(2), QString::fromUtf8("Bogotá"));
    ASSERT_EQ(ds->warnings.size(), 1);
    EXPECT_TRUE(ds->warnings[0].contains("NO-SUCH-CODEPAGE")) << ds->warnings[0].toStdString();

    // Only the .cpg is replaced and the files are loaded again. That the warning goes shows that
    // it came from the code page's name and not from the text.
    datatest::writeAll(dir.path() + "/t.cpg", "88591");
    EXPECT_TRUE(loadShapefile(dir.path() + "/t.shp")->warnings.isEmpty());
}

}  // namespace

namespace {

// A small table with a null in each column, at different rows and with values after them. If the
// null flags or the text lengths were lost on the way back from the child, the later values would
// be wrong. rowCount is set by hand and has to match the number of values appended.
std::shared_ptr<AttributeTable> smallTable() {
    auto table = std::make_shared<AttributeTable>();
    table->name = "t";
    table->rowCount = 3;
    table->columns.emplace_back("NAME", TypeText);
    table->columns.emplace_back("VALUE", TypeDouble);
    for (const char* text : {"a", "", "c"})
        table->columns[0].appendText(text, *text == '\0');
    table->columns[1].appendNull();
    table->columns[1].appendNumber(2.5);
    table->columns[1].appendNumber(-1);
    return table;
}

TEST(HostileInput, TablesReadInAChildProcessComeBackWhole) {
    // The function itself is handed over, not its result, because it is to run in the child; only
    // the finished table comes back.
    const auto table = readInChildProcess(smallTable, std::chrono::seconds(20));
    ASSERT_EQ(table->rowCount, 3u);
    ASSERT_EQ(table->columns.size(), 2u);
    EXPECT_EQ(table->columns[0].text(2), "c");
    EXPECT_TRUE(table->columns[0].isNull(1));
    EXPECT_TRUE(table->columns[1].isNull(0));
    EXPECT_EQ(table->columns[1].number(1), 2.5);
}

// What a damaged Access file does to its library (loop, crash, fail) ends in a LoadError,
// and this process goes on.
TEST(HostileInput, AReaderThatHangsCrashesOrFailsGivesALoadError) {
    const struct {
        const char* label;
        std::function<std::shared_ptr<AttributeTable>()> read;
        const char* messagePart;
    } cases[] = {
        {"loops for ever",
         []() -> std::shared_ptr<AttributeTable> {
             for (;;)
                 ::pause();
         },
         "did not end within 0.3 seconds"},
        {"crashes", []() -> std::shared_ptr<AttributeTable> { std::abort(); }, "signal"},
        {"fails", []() -> std::shared_ptr<AttributeTable> { throw LoadError("no such table"); },
         "no such table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            // The 300 milliseconds hold for all three cases. The crash and the failure must be
            // reported as what they are, not as a time-out, and the failure's own text has to make
            // its way from the child to the caller.
            readInChildProcess(c.read, std::chrono::milliseconds(300));
            ADD_FAILURE() << "no error";
        } catch (const LoadError& e) {
            EXPECT_TRUE(QString(e.what()).contains(c.messagePart)) << e.what();
        }
    }
}

// Cancel ends the reader process at once, whatever time it was allowed.
TEST(HostileInput, ACancelledReadInAChildProcessEndsAtOnce) {
    LoadProgress progress;
    // readInChildProcess takes no progress argument, so the read can only learn of the cancel
    // through this scope, which has to be open before the read begins.
    const LoadProgress::Scope scope(&progress);
    std::thread canceller([&progress] {
        // Gives the read time to start its child, so that the cancel meets a running process and
        // not one still to be made.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        progress.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(readInChildProcess(
                     []() -> std::shared_ptr<AttributeTable> {
                         for (;;)
                             ::pause();
                     },
                     std::chrono::seconds(30)),
                 LoadCancelled);
    // The thread uses `progress`, so it must end before that goes out of scope, and a std::thread
    // destroyed without a join ends the program. The check above is an EXPECT, so this line is
    // reached when it fails too.
    canceller.join();
    // Three seconds leaves room for a busy machine and is still far below the 30 allowed, so a
    // read that ignored the cancel cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Numbers that OGR reads for us (databases, other formats): an infinite or undefined value
// is missing there too.
TEST(HostileInput, NonFiniteNumbersThroughOgrAreMissing) {
    registerGdalDrivers();
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("Memory");
    ASSERT_NE(memory, nullptr);
    // The layer lives in memory only, so no file format can change or drop the special values
    // before they are read.
    GdalDatasetPtr ds(memory->Create("", 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer* layer = ds->CreateLayer("t", nullptr, wkbNone, nullptr);
    OGRFieldDefn field("V", OFTReal);
    ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
    const double values[] = {1.5, HUGE_VAL, -HUGE_VAL, std::nan(""), -2};
    for (double v : values) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, v);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    const auto table = readLayerAttributes(*layer, "t");
    const Column& column = table->columns[0];
    // Values that are not finite leave a null in their row. Were the rows dropped, the -2 would
    // move up and the table would be too short.
    ASSERT_EQ(column.size(), 5u);
    for (size_t r = 0; r < 5; ++r) {
        EXPECT_EQ(column.isNull(r), !std::isfinite(values[r])) << r;
        if (std::isfinite(values[r])) {
            EXPECT_EQ(column.number(r), values[r]);
        }
    }
}

TEST(HostileInput, AccessFileWithASemicolonInItsPathOpens) {
    REQUIRE_SHARED("access/nwind.mdb");
    QTemporaryDir dir;
    // A semicolon separates the entries of a database connection string and braces quote a value
    // in it, so a path with both, in the folder and in the file name, breaks any string put
    // together without care.
    QDir(dir.path()).mkdir("a;b{c}");
    const QString path = dir.path() + "/a;b{c}/north;wind.mdb";
    ASSERT_TRUE(QFile::copy(testdata::shared() + "/access/nwind.mdb", path));
    Table products;
    products.Database = path;
    products.Name = "Products";
    EXPECT_EQ(products.Records()->rowCount, 77u);
}

// Damaged copies of a real Access file: each reads or gives a LoadError, never a crash.
TEST(HostileInput, DamagedAccessFilesGiveALoadError) {
    REQUIRE_SHARED("access/nwind.mdb");
    const QByteArray original = datatest::readAll(testdata::shared() + "/access/nwind.mdb");
    const struct {
        const char* label;
        QByteArray bytes;
    } cases[] = {
        {"cut to its first pages", original.left(8192)},
        {"empty", QByteArray()},
        {"pages overwritten",
         [&] {
             QByteArray b = original;
             // Starts at the second page, so the file's first page stays whole and the damage is
             // met only after the file has been opened. In each page bytes 8 to 55 are
             // overwritten; the bound keeps the last write inside the file.
             for (qsizetype at = 4096; at + 64 < b.size(); at += 4096)
                 std::memset(b.data() + at + 8, 0xff, 48);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        datatest::writeAll(dir.path() + "/broken.mdb", c.bytes);
        Table table;
        table.Database = dir.path() + "/broken.mdb";
        table.Name = "Products";
        try {
            const auto records = table.Records();
            // Damage may lose rows, but more than the 77 of the whole table would mean that some
            // were made up.
            EXPECT_LE(records->rowCount, 77u);
        } catch (const LoadError& e) {
            EXPECT_FALSE(QString(e.what()).isEmpty());
        }
    }
}

}  // namespace

namespace {

std::shared_ptr<const AttributeTable> extremes() {
    auto table = std::make_shared<AttributeTable>();
    table->rowCount = 3;
    table->columns.emplace_back("X", TypeDouble);
    for (double v : {-1.7976931348623157e308, 0.0, 1.7976931348623157e308})
        table->columns[0].appendNumber(v);
    return table;
}

TEST(HostileInput, DeepExpressionsGiveAPositionedErrorOrWork) {
    ExpressionEngine engine(extremes());
    // Far more brackets than the limit allows, enough to use up the stack of a parser that
    // followed them without one. The error must point at position 201, the first bracket too many.
    const std::string deep = std::string(5000, '(') + "X > 0" + std::string(5000, ')');
    try {
        engine.evaluate(QString::fromStdString(deep));
        ADD_FAILURE() << "no error";
    } catch (const ExpressionError& e) {
        EXPECT_TRUE(QString(e.what()).startsWith("Syntax error at position 201:")) << e.what();
    }
    // A run of NOTs needs no depth: an even number of them is no NOT at all.
    QString nots;
    // One million is even, so the condition keeps its meaning, and one more NOT turns it round.
    // Only row 2 holds a number above 0, so its mask value is 1 and then 0.
    for (int i = 0; i < 1000000; ++i)
        nots += "NOT ";
    EXPECT_EQ(engine.evaluate(nots + "X > 0").mask->at(2), 1);
    EXPECT_EQ(engine.evaluate("NOT " + nots + "X > 0").mask->at(2), 0);
    // Exactly 200 brackets must still work: together with position 201 above, this fixes the limit
    // from both sides.
    const std::string nested = std::string(200, '(') + "X > 0" + std::string(200, ')');
    EXPECT_EQ(engine.evaluate(QString::fromStdString(nested)).mask->at(2), 1);
}

// The largest double's 15-digit text rounds up past it: as a bound it must still admit it.
TEST(HostileInput, BoundsBeyondTheLargestDoubleAdmitEverything) {
    ExpressionEngine engine(extremes());
    const auto all = [&](const QString& text) {
        const auto m = engine.evaluate(text).mask;
        // An expression may come back without a mask, which means that all rows pass, here three.
        return m ? std::count(m->begin(), m->end(), 1) : 3;
    };
    const double largest = std::numeric_limits<double>::max();
    EXPECT_EQ(
        all("( " + numfmt::plainC(largest) + " >= X and X >= " + numfmt::plainC(-largest) + " )"),
        3);
    // 1e999 is beyond the range of a double and must act as a bound above all values, not as an
    // error. 1e-999 is too small for one and must not drop below zero, or the row holding 0 would
    // pass as well.
    EXPECT_EQ(all("X < 1e999"), 3);
    EXPECT_EQ(all("X > 1e-999"), 1);
}

}  // namespace

namespace {

void copyStatesAs(const QString& folder, const QString& name, const QStringList& extensions) {
    for (const QString& ext : extensions)
        QFile::copy(testdata::appData() + "/states." + ext.toLower(),
                    folder + "/" + name + "." + ext);
}

// A folder that happens to be called x.shp does not hide the shapefile x.SHP beside it.
TEST(HostileInput, AFolderNamedLikeTheShapefileIsPassedOver) {
    QTemporaryDir dir;
    // The folder has to be a real directory with the exact name a search for "x" would try first,
    // so a lookup that asks only whether the name exists would stop at it.
    QDir(dir.path()).mkdir("x.shp");
    copyStatesAs(dir.path(), "x", {"SHP", "SHX", "DBF"});
    DataConnection connection;
    connection.Database = dir.path();
    ASSERT_TRUE(connection.Connect());
    // The name is given without its extension; finding x.SHP takes a search that ignores case and
    // looks at files only. All 51 states show that the .SHX and .DBF were found in capitals too.
    const GeoDatasetPtr found = connection.FindGeoDataset("x");
    ASSERT_TRUE(found) << connection.lastError().toStdString();
    EXPECT_EQ(found->featureCount(), 51u);
}

}  // namespace
