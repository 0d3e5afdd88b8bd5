// Table, background and colour-by steps for the random walks: Load Data Table with a CSV or
// dBASE table keyed on a field of the geography on the map (rows that meet no feature, features
// no row meets, repeated and missing keys, empty values, names such as "MY FIELD", "2010POP" and
// "A'B", names the geography has already), Unload Data Tables, Load Geography Background,
// Remove Geography Backgrounds and choosing a colour-by entry with the keyboard; and the checks
// that the related values are the table's, that the layers keep their order and the menus
// their states, and that colour-by colours by the chosen field.
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <set>

#include "FixtureShapefile.h"
#include "SequenceHarness.h"
#include "TestData.h"

namespace {

using sequence::RelatedTable;
using sequence::Run;
using sequence::TableColumn;
using sequence::Truth;

// The leading space is part of the entry's text, and the comparison after an unload is exact.
const QString kNoColour = QStringLiteral(" No Color");
const QString kJoinTitle = QStringLiteral("Choose join fields");
// Start of the question that proposes a pair of fields. loadTable appends the names to rebuild the
// whole question, so the wording and the runs of three spaces must match the program's.
const QString kProposal = QStringLiteral("Relate these fields?   Geography field: ");
// The order here is the order in which loadTable supplies its typed answers: the geography's field
// first, then the table's.
const QStringList kJoinPrompts = {QStringLiteral("Enter name of field in Geography to relate on:"),
                                  QStringLiteral("Enter name of field in Table to relate on:")};

// Where the walks write their tables and background shapefiles.
QString folder() {
    // Being static, the directory lives until the program ends, so files written by one step can
    // still be read by later ones; its destructor then removes them.
    static QTemporaryDir dir;
    return dir.path();
}

// ---- Tables --------------------------------------------------------------------------------

// A key of the geography to relate on: a text field, or a number field with a value.
struct KeyField {
    // Only one of the two vectors is filled, as text says; it has one entry per feature, and an
    // empty optional stands for a missing value.
    QString name;
    bool text = false;
    std::vector<std::optional<QString>> texts;
    std::vector<std::optional<double>> numbers;
};

// Copies the candidate fields out of the truth, so the caller owns them and they do not change
// when a table is related.
std::vector<KeyField> keyFields(const Truth& t) {
    std::vector<KeyField> keys;
    for (const QString& name : t.allFields) {
        // Fields that came from a related table are left out, so a new table is keyed on a field
        // of the geography itself.
        if (t.joined.contains(name))
            continue;
        KeyField key{name, false, {}, {}};
        // Texts are looked up first; a field that is neither there nor marked numeric cannot serve
        // as a key and is skipped.
        if (const auto text = t.texts.find(name); text != t.texts.end()) {
            key.text = true;
            key.texts = text->second;
        } else if (const int i = t.fieldIndex(name); i >= 0 && t.numeric[size_t(i)]) {
            key.numbers = t.values[size_t(i)];
        } else {
            continue;
        }
        // A field without a single value would match no row at all, so it is dropped here.
        const bool someValue = key.text ? std::any_of(key.texts.begin(), key.texts.end(),
                                                      [](const auto& v) { return bool(v); })
                                        : !t.sortedValues(t.fieldIndex(name)).empty();
        if (someValue)
            keys.push_back(std::move(key));
    }
    return keys;
}

// A missing value does not stop a column from counting as whole. The limit is strict: 99999999
// passes, 100000000 does not.
bool integral(const std::optional<double>& v) {
    return !v || (std::nearbyint(*v) == *v && std::fabs(*v) < 1e8);
}

// The key column: most of the geography's keys (each once, some twice: the first row counts),
// keys no feature has, and sometimes a row without a key.
TableColumn keyColumn(Run& run, const KeyField& key, const QString& name) {
    TableColumn column{name, key.text, {}, {}};
    std::vector<QString> seenTexts;
    std::vector<double> seenNumbers;
    // One of the two vectors is empty, so the larger size is the number of features.
    for (size_t f = 0; f < std::max(key.texts.size(), key.numbers.size()); ++f) {
        // The linear search keeps the keys in the order of the features, which the swaps further
        // down then disturb.
        if (key.text && key.texts[f] &&
            std::find(seenTexts.begin(), seenTexts.end(), *key.texts[f]) == seenTexts.end())
            seenTexts.push_back(*key.texts[f]);
        if (!key.text && key.numbers[f] &&
            std::find(seenNumbers.begin(), seenNumbers.end(), *key.numbers[f]) == seenNumbers.end())
            seenNumbers.push_back(*key.numbers[f]);
    }
    const size_t distinct = key.text ? seenTexts.size() : seenNumbers.size();
    std::vector<size_t> rows;  // indexes into the distinct keys; past the end: a key no one has
    for (size_t k = 0; k < distinct; ++k)
        if (run.pick(0, 3) > 0)
            rows.push_back(k);
    // These indexes lie past the last distinct key: with 5 distinct keys and extra = 2, rows gets
    // 7 and then 6, and both become keys that no feature has.
    for (int extra = run.pick(0, 2); extra > 0; --extra)
        rows.push_back(distinct + size_t(extra));
    // The row to repeat may be an unknown key as well as a real one, and the copies are appended,
    // so before the swaps the original comes first.
    for (int again = run.pick(0, 2); again > 0 && !rows.empty(); --again)
        rows.push_back(rows[size_t(run.pick(0, int(rows.size()) - 1))]);
    // A few swaps, so that the table's order is not the geography's.
    for (size_t i = 0; i + 1 < rows.size(); i += size_t(run.pick(1, 4)))
        std::swap(rows[i], rows[size_t(run.pick(int(i), int(rows.size()) - 1))]);
    // Fills the table up to two rows with further unknown keys. With one distinct key and no rows,
    // it adds 1 + 0 + 10 = 11 and then 1 + 1 + 10 = 12, clear of the extras above, which go no
    // higher than distinct + 2.
    while (rows.size() < 2)
        rows.push_back(distinct + rows.size() + 10);
    // Unknown number keys are placed above the largest real one. With a top of 41.5 and k = 7 the
    // key is 41 + 1000 + 7 = 1048; this holds for negative tops too, since floor(top) + 1000 is
    // greater than top.
    const double top =
        seenNumbers.empty() ? 0 : *std::max_element(seenNumbers.begin(), seenNumbers.end());
    for (size_t k : rows) {
        if (key.text) {
            column.texts.push_back(k < distinct ? seenTexts[k]
                                                : QStringLiteral("nowhere %1").arg(k));
        } else {
            column.numbers.push_back(k < distinct ? seenNumbers[k]
                                                  : std::floor(top) + 1000 + double(k));
        }
    }
    // The row without a key goes in anywhere, the end included, as at may equal the size. It makes
    // the column one longer than rows, so the caller must take the row count from the finished
    // column.
    if (run.pick(0, 2) == 0) {
        const size_t at = size_t(run.pick(0, int(rows.size())));
        if (key.text)
            column.texts.insert(column.texts.begin() + qsizetype(at), std::nullopt);
        else
            column.numbers.insert(column.numbers.begin() + qsizetype(at), std::nullopt);
    }
    return column;
}

// A value column: whole numbers or numbers with two decimals, some missing, at least two not.
TableColumn valueColumn(Run& run, const QString& name, size_t rows) {
    TableColumn column{name, false, {}, {}};
    const bool whole = run.pick(0, 1) == 0;
    for (size_t r = 0; r < rows; ++r) {
        // The first two rows are exempt from going missing, which gives the promised two values as
        // long as the table has two rows; keyColumn sees to that.
        if (r >= 2 && run.pick(0, 5) == 0) {
            column.numbers.push_back(std::nullopt);
            continue;
        }
        // The second form divides hundredths: -5000 to 90000 becomes -50.00 to 900.00.
        column.numbers.push_back(whole ? double(run.pick(-50, 500))
                                       : double(run.pick(-5000, 90000)) / 100);
    }
    return column;
}

// Values carry their row number, t0, t1 and so on, so a value that ends up on the wrong feature
// shows in the comparison. Some are missing, and nothing guarantees that one is left.
TableColumn textColumn(Run& run, const QString& name, size_t rows) {
    TableColumn column{name, true, {}, {}};
    for (size_t r = 0; r < rows; ++r)
        column.texts.push_back(run.pick(0, 4) == 0
                                   ? std::nullopt
                                   : std::optional<QString>(QStringLiteral("t%1").arg(r)));
    return column;
}

// A missing value becomes an empty cell, whether the column holds text or numbers.
QString csvCell(const TableColumn& column, size_t row) {
    if (column.text) {
        const std::optional<QString>& v = column.texts[row];
        if (!v)
            return QString();
        QString text = *v;
        // A cell with a comma or a quote is wrapped in quotes and its inner quotes are doubled: 5"
        // pipe is written as "5"" pipe". Without this a comma in a key would shift the cells after
        // it.
        if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')))
            text = QLatin1Char('"') + text.replace(QStringLiteral("\""), QStringLiteral("\"\"")) +
                   QLatin1Char('"');
        return text;
    }
    const std::optional<double> v = column.numbers[row];
    // 17 significant digits are enough for a double to come back from text unchanged, so number
    // keys still match exactly.
    return v ? QString::number(*v, 'g', 17) : QString();
}

bool writeCsv(const QString& path, const RelatedTable& table) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QStringList header;
    // Names are written without quoting, so a column name must hold no comma or quote.
    for (const TableColumn& c : table.columns)
        header << c.name;
    QByteArray text = header.join(QLatin1Char(',')).toUtf8() + '\n';
    for (size_t r = 0; r < table.rows; ++r) {
        QStringList cells;
        for (const TableColumn& c : table.columns)
            cells << csvCell(c, r);
        text += cells.join(QLatin1Char(',')).toUtf8() + '\n';
    }
    // A short write counts as a failure too, so a truncated table is not loaded as if it were
    // whole.
    return file.write(text) == text.size();
}

bool writeDbf(const QString& path, const RelatedTable& table) {
    std::vector<QByteArray> names;  // FixtureField points into these
    for (const TableColumn& c : table.columns)
        names.push_back(c.name.toUtf8());
    // The names are all in place before pointers into them are taken, and they must stay alive
    // until writeDbaseTable has returned.
    std::vector<FixtureField> fields;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const TableColumn& c = table.columns[i];
        // Missing values have no optional here: a text is passed as an empty string and a number
        // as NaN.
        FixtureField f{names[i].constData(), {}, OFTReal};
        if (c.text) {
            f.type = OFTString;
            for (const auto& v : c.texts)
                f.texts.push_back(v ? *v : QString());
        } else {
            // One value with decimals makes the whole column real; missing values do not count
            // against an integer column.
            f.type =
                std::all_of(c.numbers.begin(), c.numbers.end(), integral) ? OFTInteger : OFTReal;
            for (const auto& v : c.numbers)
                f.values.push_back(v ? *v : std::numeric_limits<double>::quiet_NaN());
        }
        fields.push_back(std::move(f));
    }
    return writeDbaseTable(path, fields);
}

// Names a filter cannot hold as they stand, a plain one, and names the layer already has.
QStringList valueNames(Run& run, const Truth& t, bool dbase) {
    QStringList pool = {"MY FIELD", "2010POP", "A'B", "VAL", "Rate"};
    // Up to two names the geography already has join the pool, as they stand or in lower case, to
    // bring about clashes with the layer's fields. The same field can be drawn twice.
    for (int i = 0; i < 2 && !t.allFields.isEmpty(); ++i) {
        const QString taken = t.allFields.at(run.pick(0, int(t.allFields.size()) - 1));
        // dBASE field names hold at most 10 characters, so a longer one could not be written as it
        // stands. The fixed names above all fit.
        if (!dbase || taken.size() <= 10)
            pool << (run.pick(0, 1) ? taken : taken.toLower());
    }
    QStringList chosen;
    // Repeats are dropped and not drawn again, so three draws may leave one name; the first draw
    // is always kept, so the list is not empty.
    for (int n = run.pick(1, 3); n > 0; --n) {
        const QString name = pool.at(run.pick(0, int(pool.size()) - 1));
        // Names that differ in case alone count as the same, since a table must not hold both.
        if (!chosen.contains(name, Qt::CaseInsensitive))
            chosen << name;
    }
    return chosen;
}

// A CSV file holds no types: a text column whose every value is a number written without a
// leading zero reads as numbers (the codes of a text key such as "37009" among them).
void asCsvReadsIt(TableColumn& column) {
    // The numbers are gathered on the side, and the column is changed only once all its values
    // have passed; an early return leaves it as text.
    std::vector<std::optional<double>> numbers;
    bool some = false;
    for (const std::optional<QString>& v : column.texts) {
        if (!v) {
            numbers.emplace_back();
            continue;
        }
        bool ok = false;
        const double d = v->toDouble(&ok);
        // The minus sign is set aside so that the test for a leading zero sees the digits: "-05"
        // and "007" stay text, while "0", "0.5" and "-3" are numbers.
        const QString digits = v->startsWith(QLatin1Char('-')) ? v->mid(1) : *v;
        if (!ok || (digits.size() > 1 && digits[0] == QLatin1Char('0') && digits[1].isDigit()))
            return;
        numbers.push_back(d);
        some = true;
    }
    // A column with nothing but missing values gives no evidence of numbers and stays text.
    if (!some)
        return;
    // The three changes belong together: text decides which vector is read elsewhere, so the flag
    // and the filled vector must agree.
    column.text = false;
    column.numbers = std::move(numbers);
    column.texts.clear();
}

// Counted up before use, so the first file is table_1 and no table overwrites an earlier one that
// may still be related.
int tableNumber = 0;

// Builds a table in memory, writes it, scripts the answers to the dialogs, runs the menu command
// and then sorts the messages. The table in memory is what the truth is told, so it must say what
// a reader of the file would see.
std::optional<QString> loadTable(Run& run) {
    veltan::VeltanSliders& w = run.window();
    const Truth* t = run.truth();
    if (!t || !w.menuLoadTable->isEnabled())
        return std::nullopt;
    const std::vector<KeyField> keys = keyFields(*t);
    if (keys.empty())
        return std::nullopt;
    // key refers into the local vector, which must stay unchanged until the function ends.
    const KeyField& key = run.pickOf(keys);
    // A lone .dbf holds number keys that are whole numbers; CSV holds any.
    const bool dbase = run.pick(0, 1) == 0 &&
                       (key.text || std::all_of(key.numbers.begin(), key.numbers.end(), integral));
    // The key column has the geography's name (the program may propose the pair) or its own.
    const int keyNaming = run.pick(0, 2);
    // A CSV file gets one of three names; for dBASE the second choice falls back to the
    // geography's name, so "Key Code" is seen in CSV files alone.
    const QString keyName = keyNaming == 0             ? QStringLiteral("JOINKEY")
                            : keyNaming == 1 && !dbase ? QStringLiteral("Key Code")
                                                       : key.name;
    // The geography's own name can be over the 10 characters a dBASE field name may have; the step
    // is then given up before anything is written.
    if (dbase && keyName.size() > 10)
        return std::nullopt;

    RelatedTable table;
    table.geographyField = key.name;
    table.columns.push_back(keyColumn(run, key, keyName));
    // Taken from the finished key column, one of whose vectors is empty, so repeated, unknown and
    // blank keys are all counted. The other columns are built to this length.
    table.rows = std::max(table.columns[0].texts.size(), table.columns[0].numbers.size());
    for (const QString& name : valueNames(run, *t, dbase))
        if (name.compare(keyName, Qt::CaseInsensitive) != 0)
            table.columns.push_back(valueColumn(run, name, table.rows));
    // GDAL reads no CSV file of a single column; a table of its key alone brings nothing anyway.
    if (table.columns.size() == 1)
        table.columns.push_back(valueColumn(run, QStringLiteral("EXTRA VAL"), table.rows));
    // Names repeated within one table are another matter (the reader renames them at once).
    const bool labelTaken =
        std::any_of(table.columns.begin(), table.columns.end(), [](const auto& c) {
            return c.name.compare(QStringLiteral("Label"), Qt::CaseInsensitive) == 0;
        });
    if (!labelTaken && run.pick(0, 2) == 0)
        table.columns.push_back(textColumn(run, QStringLiteral("Label"), table.rows));
    // The key need not come first.
    if (run.pick(0, 1) == 1 && table.columns.size() > 1) {
        // The key is found by its index, so table.key has to move with the column.
        std::swap(table.columns[0], table.columns[1]);
        table.key = 1;
    }

    const QString name = QStringLiteral("table_%1").arg(++tableNumber);
    const QString path = folder() + QLatin1Char('/') + name + (dbase ? ".dbf" : ".csv");
    // On a failed write the step still returns a text, so the problem is recorded with a step that
    // did happen, and no dialogs are scripted.
    if (!(dbase ? writeDbf(path, table) : writeCsv(path, table))) {
        run.stepProblems << "could not write " + path;
        return QStringLiteral("nothing");
    }
    // This has to come after the writing: the file must hold a key such as 37009 as its original
    // text, while the expected values hold the number a CSV reader makes of it.
    if (!dbase) {
        for (TableColumn& column : table.columns)
            if (column.text)
                asCsvReadsIt(column);
    }

    // The answers are laid out before the command is chosen, because its dialogs ask for them
    // while choose() is running.
    ScriptedDialogs& dialogs = run.dialogs();
    // Remembered so that the entry can be compared after the relate, which must leave the choice
    // alone.
    const QString colour = w.colorby->currentText();
    const QString wanted = kProposal + key.name + QStringLiteral("   Table field: ") + keyName;
    // In one outcome of four even the right proposal is declined, which leads to the typed prompts
    // although the names would have matched.
    const bool declineAll = run.pick(0, 3) == 0;
    dialogs.fileAnswers = {path};
    dialogs.filterIndexAnswers = {dbase ? run.pick(1, 3) : 5};
    // Yes goes to the exact pair of this table alone; a proposal of any other pair is refused, so
    // that the field names are typed instead.
    dialogs.yesNoRule = [&](const QString& q) { return !declineAll && q == wanted; };
    dialogs.inputAnswers = {key.name, keyName};
    run.driver().choose(w.menuLoadTable);
    // The rule refers to local variables and must be gone before the function returns. The answers
    // are cleared as well: an accepted proposal leaves the typed ones unused, and a later dialog
    // would take them.
    dialogs.yesNoRule = nullptr;
    dialogs.inputAnswers.clear();
    dialogs.fileAnswers.clear();
    dialogs.filterIndexAnswers.clear();

    // The join questions are the command's own; anything else stays and fails the walk.
    QStringList others, otherTitles;
    bool proposed = false;
    for (qsizetype i = 0; i < dialogs.messages.size(); ++i) {
        const QString& m = dialogs.messages[i];
        // Title and wording must both fit, so an error shown under the same title is not mistaken
        // for a question.
        const bool question = dialogs.messageTitles.value(i) == kJoinTitle &&
                              (m.startsWith(kProposal) || kJoinPrompts.contains(m));
        // Records that the right pair was offered, even if another question came before or after
        // it.
        proposed = proposed || m == wanted;
        if (!question) {
            others << m;
            otherTitles << dialogs.messageTitles.value(i);
        }
    }
    dialogs.messages = others;
    dialogs.messageTitles = otherTitles;
    // The table counts as related when no unexpected message was shown. Adding it to the truth is
    // what makes the checks look for its fields from now on.
    if (others.isEmpty()) {
        run.addRelated(table);
        if (!w.menuUnloadTables->isEnabled())
            run.stepProblems << "\"Unload Data Tables\" is not enabled after a relate";
        if (w.colorby->currentText() != colour)
            run.stepProblems << "colour-by went from \"" + colour + "\" to \"" +
                                    w.colorby->currentText() + "\"";
    }
    QStringList columns;
    for (const TableColumn& c : table.columns)
        columns << c.name;
    // The log says "proposed" when the pair was offered and accepted; a declined offer reads
    // "typed". A line looks like: table_3.csv (12 rows: JOINKEY, VAL) on NAME = JOINKEY, typed.
    return QStringLiteral("%1 (%2 rows: %3) on %4 = %5%6")
        .arg(QFileInfo(path).fileName())
        .arg(table.rows)
        .arg(columns.join(QStringLiteral(", ")), key.name, keyName,
             proposed && !declineAll ? QStringLiteral(", proposed") : QStringLiteral(", typed"));
}

// Unloading must also reset colour-by to its first entry, even when the chosen field was the
// geography's own.
std::optional<QString> unloadTables(Run& run) {
    veltan::VeltanSliders& w = run.window();
    if (!w.menuUnloadTables->isEnabled())
        return std::nullopt;
    run.driver().choose(w.menuUnloadTables);
    // The truth drops the tables right after the command; otherwise the checks after this step
    // would still expect their fields on the layers.
    run.forgetRelated();
    if (w.colorby->currentText() != kNoColour)
        run.stepProblems << "colour-by shows \"" + w.colorby->currentText() + "\" after Unload";
    return QStringLiteral("Unload Data Tables");
}

// ---- Backgrounds ---------------------------------------------------------------------------

// Points and lines over the fixtures' squares, and an area of its own.
QStringList backgroundFiles(Run& run) {
    // The files are made on the first call and reused after that; they lie in the folder that
    // lasts as long as the program.
    static QStringList files;
    if (files.isEmpty()) {
        // The drivers must be registered before one can be asked for by name.
        GDALAllRegister();
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
        for (const char* kind : {"dots", "tracks"}) {
            const bool points = QByteArray(kind) == "dots";
            const QString path = folder() + QLatin1Char('/') + kind + ".shp";
            GDALDataset* ds =
                driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
            OGRLayer* layer =
                ds->CreateLayer(kind, nullptr, points ? wkbPoint : wkbLineString, nullptr);
            OGRFieldDefn id("ID", OFTInteger);
            layer->CreateField(&id);
            for (int i = 0; i < 12; ++i) {
                OGRFeature feature(layer->GetLayerDefn());
                feature.SetField(0, i);
                // Points and lines step 7 units to the right: for i = 2 the point is (14.5, 1.5)
                // and the line runs from (14, -1) to (17, 2).
                OGRPoint point(i * 7 + 0.5, 1.5);
                OGRLineString line;
                line.addPoint(i * 7, -1);
                line.addPoint(i * 7 + 3, 2);
                // SetGeometry stores a copy, so the geometries can be locals of the loop.
                if (points)
                    feature.SetGeometry(&point);
                else
                    feature.SetGeometry(&line);
                if (layer->CreateFeature(&feature) != OGRERR_NONE)
                    break;
            }
            // Closing writes out what GDAL still holds and frees the dataset; the path is listed
            // after that, when the shapefile is complete.
            GDALClose(ds);
            files << path;
        }
        files << writeSquares(folder(), "blocks", {{"W", {1, 2, 3, 4}}});
        // This file is optional, so the length of the list, and with it what a pick stands for,
        // depends on whether the shared data is there.
        if (testdata::haveShared("geo/naturalearth_cities/naturalearth_cities.shp"))
            files << testdata::shared() + "/geo/naturalearth_cities/naturalearth_cities.shp";
    }
    // The geographies themselves serve as backgrounds too, their names included.
    return files + run.geographies();
}

std::optional<QString> loadBackground(Run& run) {
    const QStringList files = backgroundFiles(run);
    const QString path = files.at(run.pick(0, int(files.size()) - 1));
    run.driver().chooseWithFile(run.window().menuLoadGeoBkgd, path);
    // A message means the load did not go through as planned, so no layer is expected. New names
    // go to the front because checkLayerOrder expects the newest background first; the base name
    // drops just the last suffix, so "a.b.shp" gives "a.b".
    if (run.dialogs().messages.isEmpty())
        run.backgrounds.prepend(QFileInfo(path).completeBaseName());
    return QFileInfo(path).fileName();
}

std::optional<QString> removeBackgrounds(Run& run) {
    if (!run.window().menuRemoveGeoBkgd->isEnabled())
        return std::nullopt;
    run.driver().choose(run.window().menuRemoveGeoBkgd);
    // The expected list is emptied with the layers; checkLayerOrder and checkMenus both read it.
    run.backgrounds.clear();
    return QStringLiteral("Remove Geography Backgrounds");
}

// ---- Colour-by -----------------------------------------------------------------------------

// Chooses an entry of the colour-by list with the keyboard: every arrow press chooses the
// entry it lands on, as it does for a user.
std::optional<QString> colourBy(Run& run) {
    // With fewer than two entries there is no field to choose, and a combo box the user could not
    // get at is left alone.
    QComboBox* combo = run.window().colorby;
    if (combo->count() < 2 || !run.driver().reachable(combo, combo->rect().center()))
        return std::nullopt;
    const int target = run.pick(0, combo->count() - 1);
    // The combo box must have the focus, and the events of the change must be done, before keys
    // are pressed.
    combo->setFocus(Qt::TabFocusReason);
    WindowDriver::settle();
    // Home jumps to the first entry at once. Other targets are reached by arrows, so going from 1
    // to 4 also colours the map by 2 and 3 on the way.
    if (target == 0) {
        run.driver().key(Qt::Key_Home);
    } else {
        while (combo->currentIndex() != target) {
            const int before = combo->currentIndex();
            run.driver().key(before < target ? Qt::Key_Down : Qt::Key_Up);
            // If a key press does not move the choice, the loop would never end, so the step is
            // given up.
            if (combo->currentIndex() == before)
                return std::nullopt;
        }
    }
    return combo->currentText();
}

// ---- Checks --------------------------------------------------------------------------------

bool sameNumber(double a, double b) {
    // The tolerance is relative to the expected value b but never below 1e-9: for 5000 it is
    // 0.000005, for 0.2 it stays 1e-9. A NaN on either side compares as different.
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

// Compares by feature number, so it catches values joined to the wrong feature as well as lost or
// altered ones.
void checkRelatedValues(Run& run, QStringList& problems) {
    const Truth* t = run.truth();
    veltan::VeltanSliders& w = run.window();
    if (!t || t->joined.isEmpty() || w.Map1->layerCount() < 2)
        return;
    // Layers 0 and 1 are both made from the geography and must both carry the related fields;
    // backgrounds start at 2 and are not looked at.
    for (int l = 0; l < 2; ++l) {
        const auto& table = *w.Map1->layer(l)->data()->attributes;
        for (const QString& name : t->joined) {
            const int c = table.fieldIndex(name);
            // The name is compared besides being looked up, so a field found under another
            // spelling is reported as absent.
            if (c < 0 || table.columns[size_t(c)].name() != name) {
                problems << QStringLiteral("layer %1 has no field %2").arg(l).arg(name);
                continue;
            }
            const mapcomponent::Column& column = table.columns[size_t(c)];
            const auto text = t->texts.find(name);
            // Stops once the list holds 6 problems, those of earlier checks included, so one bad
            // join does not flood the report.
            for (size_t f = 0; f < t->features && problems.size() < 6; ++f) {
                QString expected, shown;
                if (text != t->texts.end()) {
                    const std::optional<QString>& v = text->second[f];
                    // The first part is true when both sides have a value or both lack one: a
                    // present v gives true against a false isNull, a missing v gives false against
                    // true. The texts are compared after that, so v is not read when empty.
                    if (bool(v) != column.isNull(f) && (!v || column.text(f) == *v))
                        continue;
                    expected = v ? *v : QStringLiteral("missing");
                    shown = column.isNull(f) ? QStringLiteral("missing") : column.text(f);
                } else {
                    // A related field that is not among the texts must be a number field of the
                    // truth, since the index is used here without a test.
                    const std::optional<double>& v = t->values[size_t(t->fieldIndex(name))][f];
                    if (bool(v) != column.isNull(f) && (!v || sameNumber(column.number(f), *v)))
                        continue;
                    expected = v ? QString::number(*v, 'g', 17) : QStringLiteral("missing");
                    shown = column.isNull(f) ? QStringLiteral("missing")
                                             : QString::number(column.number(f), 'g', 17);
                }
                problems << QStringLiteral("layer %1, feature %2, %3: %4, the table says %5")
                                .arg(l)
                                .arg(f)
                                .arg(name, shown, expected);
            }
        }
    }
}

// Compares the whole list of names, so an extra, lost or misplaced layer shows up alike.
void checkLayerOrder(Run& run, QStringList& problems) {
    veltan::VeltanSliders& w = run.window();
    if (w.geographyName.isEmpty())
        return;
    // The geography gives two layers, its name and the same name with a 1 added: "counties" must
    // lead to counties, counties1 and then the backgrounds.
    QStringList expected = {w.geographyName, w.geographyName + QLatin1Char('1')};
    expected += run.backgrounds;
    QStringList names;
    for (int i = 0; i < w.Map1->layerCount(); ++i)
        names << w.Map1->layer(i)->Name;
    // With the names in disorder, index 2 and up need not be backgrounds, so the loop below would
    // report misleading problems.
    if (names != expected) {
        problems << "layers " + names.join(", ") + ", not " + expected.join(", ");
        return;
    }
    // Backgrounds take no part in the query or colour-by: all of each is drawn, plainly.
    for (int i = 2; i < w.Map1->layerCount(); ++i) {
        const auto layer = w.Map1->layer(i);
        // passing() holds a flag per feature, 1 for one that passes, so a count equal to the size
        // means that nothing is held back.
        const auto& passing = layer->passing();
        if (!layer->FilterExpression().isEmpty() ||
            std::count(passing.begin(), passing.end(), 1) != qsizetype(passing.size()))
            problems << QStringLiteral("background %1 is filtered").arg(i);
        if (layer->Renderer)
            problems << QStringLiteral("background %1 is coloured by a field").arg(i);
    }
}

void checkMenus(Run& run, QStringList& problems) {
    veltan::VeltanSliders& w = run.window();
    // Equality is the faulty case: enabled and empty are both true when there is nothing to
    // unload, and both false when tables are related but the entry is disabled. The next test
    // works in the same way.
    if (w.menuUnloadTables->isEnabled() == run.related().empty())
        problems << QStringLiteral("\"Unload Data Tables\" is %1 with %2 tables related")
                        .arg(w.menuUnloadTables->isEnabled() ? "enabled" : "disabled")
                        .arg(run.related().size());
    if (w.menuRemoveGeoBkgd->isEnabled() == run.backgrounds.isEmpty())
        problems << QStringLiteral("\"Remove Geography Backgrounds\" is %1 with %2 backgrounds")
                        .arg(w.menuRemoveGeoBkgd->isEnabled() ? "enabled" : "disabled")
                        .arg(run.backgrounds.size());
    // Tested in one direction: nothing is asked of the entry while no geography is loaded.
    if (!w.geographyName.isEmpty() && !w.menuLoadTable->isEnabled())
        problems << "\"Load Data Table...\" is disabled with a geography loaded";
}

// Ties together the text of the combo box, the truth's fields, the renderer of the first layer and
// the legend.
void checkColourBy(Run& run, QStringList& problems) {
    veltan::VeltanSliders& w = run.window();
    const Truth* t = run.truth();
    if (!t || w.Map1->layerCount() < 1)
        return;
    const auto& renderer = w.Map1->layer(0)->Renderer;
    const QString chosen = w.colorby->currentText();
    // Index 0 is the entry without colour and -1 means no entry at all; in both cases the map must
    // have no renderer.
    if (w.colorby->currentIndex() < 1) {
        if (renderer)
            problems << "colour-by shows \"" + chosen + "\" but the map is coloured by " +
                            renderer->Field;
        return;
    }
    // The truth must know the chosen name as a number field, so an entry left over from an
    // unloaded table is reported here.
    const int field = t->fieldIndex(chosen);
    if (field < 0 || !t->numeric[size_t(field)])
        problems << "colour-by offers \"" + chosen + "\", no number field of the geography";
    // This is tested even if the test above failed, so one wrong choice can give two problems.
    if (!renderer || renderer->Field != chosen)
        problems << "colour-by shows \"" + chosen + "\" but the map is coloured by " +
                        (renderer ? renderer->Field : QStringLiteral("nothing"));
    // isVisibleTo asks whether Picture3 would show if Picture2 did, so a hidden Picture2 is not
    // reported as a missing legend.
    if (!w.Picture3->isVisibleTo(w.Picture2))
        problems << "colour-by shows \"" + chosen + "\" without its legend";
}

// Runs during static initialisation, before any walk starts. The constant's value is not used; it
// is there so that the lambda is called.
const bool registered = [] {
    sequence::addStepKind({"load a data table", 4, loadTable});
    sequence::addStepKind({"unload the data tables", 2, unloadTables});
    sequence::addStepKind({"load a background", 3, loadBackground});
    sequence::addStepKind({"remove the backgrounds", 1, removeBackgrounds});
    sequence::addStepKind({"colour by", 3, colourBy});
    sequence::addCheck({"related fields hold the table's values", checkRelatedValues});
    sequence::addCheck({"layers: query, base, then backgrounds newest first", checkLayerOrder});
    sequence::addCheck({"menus follow the relates and backgrounds", checkMenus});
    sequence::addCheck({"colour-by colours by the chosen field", checkColourBy});
    return true;
}();

}  // namespace
