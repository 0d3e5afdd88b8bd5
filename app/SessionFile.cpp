// The session file: UTF-8 JSON. The README describes every key; other programs write these
// files too, so reading is forgiving about what is left out and strict about what is wrong.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

#include "ExpressionTypes.h"
#include "JoinReport.h"
#include "MapLayer.h"
#include "Session.h"
#include "WholeFile.h"

namespace veltan {

using namespace mapcomponent;

namespace {

// One key both marks the file as a session and carries its format number, so readSessionFile can
// tell foreign JSON from a session of another format.
const QString kFormatKey = QStringLiteral("veltan_session");
// readSessionFile compares this for equality, so raising it makes it refuse every file written
// with the earlier number.
constexpr int kFormatVersion = 1;

// A relative path is taken from the session's folder and an absolute one stays as it is, with any
// ".." steps folded: from /data/s, "../maps/a.shp" gives /data/maps/a.shp. An empty path stays
// empty, because joining it would give the folder itself and the callers test for emptiness to
// find a path that was left out.
QString absoluteFrom(const QDir& folder, const QString& path) {
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(folder.absoluteFilePath(QDir::fromNativeSeparators(path)));
}

// Relative when the file sits in the session's folder or below it; absolute otherwise, so a
// session moved elsewhere still finds files kept apart from it.
QString pathForSession(const QDir& folder, const QString& path) {
    if (path.isEmpty())
        return path;
    // A relative path is resolved here against the program's working directory, not against the
    // session's folder.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString relative = folder.relativeFilePath(absolute);
    // The slash in "../" matters: a file called "..old.dbf" inside the folder must count as
    // inside. The last test catches a file on another Windows drive, for which relativeFilePath
    // has no relative form and gives back the absolute path.
    if (relative.startsWith(QStringLiteral("../")) || relative == QStringLiteral("..") ||
        QDir::isAbsolutePath(relative))
        return absolute;
    return relative;
}

QJsonArray stampsToJson(const QDir& folder, const std::vector<FileStamp>& stamps) {
    QJsonArray files;
    for (const FileStamp& stamp : stamps) {
        // A negative size marks a file that was not there when it was stamped, so there is nothing
        // worth comparing later.
        if (stamp.size < 0)
            continue;
        // The size goes in as a double, which is exact up to 2^53 bytes.
        files.append(QJsonObject{{QStringLiteral("path"), pathForSession(folder, stamp.path)},
                                 {QStringLiteral("size"), double(stamp.size)},
                                 // Nanoseconds do not fit a JSON number exactly.
                                 {QStringLiteral("modified"), QString::number(stamp.modified)}});
    }
    return files;
}

// Reading stamps cannot fail: a value that is not an array gives no stamps, and an entry without a
// path is dropped. Stamps serve to report changes, so their absence must not keep a session from
// opening.
std::vector<FileStamp> stampsFromJson(const QDir& folder, const QJsonValue& value) {
    std::vector<FileStamp> stamps;
    for (const QJsonValue& entry : value.toArray()) {
        const QJsonObject o = entry.toObject();
        FileStamp stamp;
        stamp.path = absoluteFrom(folder, o.value(QStringLiteral("path")).toString());
        // A size left out becomes -1, which differs from the size of any file that exists, so
        // missingOrChanged reports such a file as changed.
        stamp.size = int64_t(o.value(QStringLiteral("size")).toDouble(-1));
        // This must be text, as stampsToJson writes it; a plain JSON number reads as an empty text
        // and so becomes 0.
        stamp.modified = o.value(QStringLiteral("modified")).toString().toLongLong();
        if (!stamp.path.isEmpty())
            stamps.push_back(stamp);
    }
    return stamps;
}

QJsonObject fileToJson(const QDir& folder, const SessionFileRef& file) {
    QJsonObject o{{QStringLiteral("path"), pathForSession(folder, file.path)}};
    if (!file.layer.isEmpty())
        o.insert(QStringLiteral("layer"), file.layer);
    if (!file.stamps.empty())
        o.insert(QStringLiteral("files"), stampsToJson(folder, file.stamps));
    return o;
}

bool fileFromJson(const QDir& folder, const QJsonValue& value, SessionFileRef& file,
                  const QString& where, QString* error) {
    // A plain text stands for the path alone.
    if (value.isString()) {
        // Layer and stamps stay as the caller passed them. For a fresh reference that means empty,
        // and missingOrChanged then looks at nothing but whether the file exists.
        file.path = absoluteFrom(folder, value.toString());
        return !file.path.isEmpty();
    }
    // Anything that is not an object, a missing key included, turns into an empty object here and
    // so ends in the "no path" error below.
    const QJsonObject o = value.toObject();
    file.path = absoluteFrom(folder, o.value(QStringLiteral("path")).toString());
    file.layer = o.value(QStringLiteral("layer")).toString();
    file.stamps = stampsFromJson(folder, o.value(QStringLiteral("files")));
    if (file.path.isEmpty()) {
        *error = QStringLiteral("%1 has no \"path\".").arg(where);
        return false;
    }
    return true;
}

// The reader, the writer and the reader's default all take their words from here, so what is
// written is what is accepted.
QString scaleName(bool linear) {
    return linear ? QStringLiteral("linear") : QStringLiteral("rank");
}

}  // namespace

// Seventeen significant digits bring back the same double when parsed: 0.1 becomes
// 0.10000000000000001. Infinity would otherwise print as "inf"; 1e999 keeps the form of a number
// while lying beyond the largest double, about 1.8e308.
QString exactNumber(double value) {
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("1e999") : QStringLiteral("-1e999");
    return QString::number(value, 'g', 17);
}

// Builds one condition from the range filters: the ranges of a field are alternatives, and the
// fields must all hold. Ranges 10 to 20 and 30 to 40 on F give "( ( 20 >= F and F >= 10 ) or ( 40
// >= F and F >= 30 ) )", both ends included. Filters by values are passed over, and without any
// range filter the result is an empty text.
QString rangeFilterExpression(const std::vector<SessionFilter>& filters) {
    QStringList fields;
    for (const SessionFilter& filter : filters) {
        if (filter.values)
            continue;
        const QString f = quotedFieldName(filter.field);
        QStringList ranges;
        // All three texts go in with one arg call. Chained calls would search the text again after
        // each step and replace a "%3" that is part of a field name.
        for (const auto& [lo, hi] : filter.ranges)
            ranges << QStringLiteral("( %1 >= %2 and %2 >= %3 )")
                          .arg(exactNumber(hi), f, exactNumber(lo));
        // A field without a range lets nothing pass, as a slider over no values would.
        if (ranges.isEmpty())
            ranges << QStringLiteral("( 1 = 0 )");
        // The outer brackets hold a field's alternatives together; without them the "and" that
        // joins the fields would take hold of the last or first range alone.
        fields << (ranges.size() == 1 ? ranges.front()
                                      : QStringLiteral("( ") + ranges.join(QStringLiteral(" or ")) +
                                            QStringLiteral(" )"));
    }
    return fields.join(QStringLiteral(" and "));
}

// A table is addressed in two ways. For Access, Database is the file and Name a table inside it;
// otherwise Database is the driver with the folder, and Name is the file's base name. So
// /data/pop.csv without a driver gives "CSV;DATABASE=/data" and "pop". describeTable goes the
// other way, so the two must change together.
Table tableOfSession(const SessionTable& t) {
    Table table;
    const QFileInfo file(t.path);
    // A driver named in the session wins over the file's suffix. Without one, csv and mdb are
    // recognised in any case and every other suffix is taken as dBASE.
    const QString driver =
        t.driver.isEmpty()
            ? (file.suffix().compare(QStringLiteral("csv"), Qt::CaseInsensitive) == 0
                   ? QStringLiteral("CSV")
               : file.suffix().compare(QStringLiteral("mdb"), Qt::CaseInsensitive) == 0
                   ? QStringLiteral("Access")
                   : QStringLiteral("dBASE IV"))
            : t.driver;
    if (driver == QStringLiteral("Access")) {
        table.Database = t.path;
        table.Name = t.table;
        return table;
    }
    table.Database =
        driver + QStringLiteral(";DATABASE=") + QDir::toNativeSeparators(file.absolutePath());
    // Just the last suffix is cut off, so pop.2020.dbf gives the name "pop.2020".
    table.Name = t.table.isEmpty() ? file.completeBaseName() : t.table;
    return table;
}

// Gives a copy of the table whose records have their keys rewritten to match the layer's key
// column. If either field is not found, or the table has no records, the copy comes back with its
// records as they were, and applyQueryState hands it on to AddRelate in that form.
Table tableWithKeysAlike(const MapLayer& layer, const Table& table, const QString& geographyField,
                         const QString& tableField) {
    Table alike = table;
    const std::shared_ptr<const AttributeTable> records = alike.Records();
    // The layer must have data and attributes when this is called.
    const AttributeTable& own = *layer.data()->attributes;
    const int layerColumn = own.fieldIndex(geographyField);
    const int tableColumn = records ? records->fieldIndex(tableField) : -1;
    if (layerColumn < 0 || tableColumn < 0)
        return alike;
    alike.setRecords(withNormalisedKeys(own.columns[size_t(layerColumn)], *records, tableColumn));
    return alike;
}

// Takes a Table apart into the file and driver a session stores, the reverse of tableOfSession. A
// Database text without the ";DATABASE=" marker is an Access file's own path.
void describeTable(const Table& table, QString& path, QString& driver) {
    const int at = table.Database.indexOf(QStringLiteral(";DATABASE="));
    if (at < 0) {
        driver = QStringLiteral("Access");
        path = table.Database;
        return;
    }
    driver = table.Database.left(at);
    // Ten is the length of ";DATABASE=", so what follows it is the folder.
    const QString folder = QDir::fromNativeSeparators(table.Database.mid(at + 10));
    const QString extension =
        driver == QStringLiteral("CSV") ? QStringLiteral(".csv") : QStringLiteral(".dbf");
    // The file as it is spelled on the disk (a dBASE name may differ in case).
    const QStringList found =
        QDir(folder).entryList({table.Name + extension}, QDir::Files | QDir::CaseSensitive);
    // Without the CaseSensitive flag the name filter ignores case, so "pop" finds POP.DBF. The
    // exact spelling is tried first because a folder on a case-sensitive disk can hold both.
    const QStringList anyCase = QDir(folder).entryList({table.Name + extension}, QDir::Files);
    // When nothing matches, the expected name is still used, so the path names a file that can be
    // reported as missing.
    const QString name = !found.isEmpty()     ? found.front()
                         : !anyCase.isEmpty() ? anyCase.front()
                                              : table.Name + extension;
    path = QDir(folder).absoluteFilePath(name);
}

// Returns one line for each thing wrong, and an empty list when nothing is. If the main file is
// gone that single line is the whole answer, since its stamps would repeat the news. Otherwise
// each saved stamp is compared by size and modification time; contents are not read, so a file
// that was merely rewritten with the same bytes also counts as changed.
QStringList missingOrChanged(const SessionFileRef& file, const QString& what) {
    if (!QFileInfo::exists(file.path))
        return {QStringLiteral("%1 %2 is missing.").arg(what, QDir::toNativeSeparators(file.path))};
    QStringList lines;
    for (const FileStamp& saved : file.stamps) {
        const FileStamp now = stampOf(saved.path);
        if (now.size < 0)
            lines << QStringLiteral("%1 is missing.").arg(QDir::toNativeSeparators(saved.path));
        else if (now.size != saved.size || now.modified != saved.modified)
            lines << QStringLiteral("%1 has changed since the session was saved.")
                         .arg(QDir::toNativeSeparators(saved.path));
    }
    return lines;
}

// Fills the session from the file and returns false at the first thing that is wrong. Until the
// format number is accepted the caller's session is left alone; after that a failure leaves it
// part filled, so it must be used only when this returns true.
bool readSessionFile(const QString& path, SessionFile& session, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    if (document.isNull()) {
        *error = QStringLiteral("It is not JSON: %1 (at byte %2).")
                     .arg(parse.errorString())
                     .arg(parse.offset);
        return false;
    }
    // A file whose outermost value is an array gives an empty object here and is then turned away
    // for lacking the format key.
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(kFormatKey);
    if (!version.isDouble()) {
        *error = QStringLiteral("It is not a Veltan session (no \"%1\").").arg(kFormatKey);
        return false;
    }
    // toInt gives 0 for a number with a fraction, so 1.5 is refused too, while the message shows
    // the number as it was written.
    if (version.toInt() != kFormatVersion) {
        *error = QStringLiteral("It is a session of format %1; this Veltan reads format %2.")
                     .arg(version.toDouble())
                     .arg(kFormatVersion);
        return false;
    }
    // Paths inside the session start from the folder it lies in, so a folder moved together with
    // its data still opens.
    const QDir folder = QFileInfo(path).absoluteDir();
    // Starting from a fresh session keeps leftovers of the caller's object out of the keys this
    // file omits.
    session = SessionFile();
    if (!fileFromJson(folder, root.value(QStringLiteral("geography")), session.geography,
                      QStringLiteral("\"geography\""), error))
        return false;
    // A missing list reads as an empty one, here and for the other lists below, but one faulty
    // entry refuses the whole session.
    for (const QJsonValue& v : root.value(QStringLiteral("related_tables")).toArray()) {
        const QJsonObject o = v.toObject();
        SessionTable t;
        t.path = absoluteFrom(folder, o.value(QStringLiteral("path")).toString());
        t.table = o.value(QStringLiteral("table")).toString();
        t.driver = o.value(QStringLiteral("driver")).toString();
        t.geographyField = o.value(QStringLiteral("geography_field")).toString();
        t.tableField = o.value(QStringLiteral("table_field")).toString();
        t.keysAlike = o.value(QStringLiteral("keys_written_alike")).toBool(false);
        t.stamps = stampsFromJson(folder, o.value(QStringLiteral("files")));
        // Table name and driver may stay empty, because tableOfSession works them out from the
        // path.
        if (t.path.isEmpty() || t.geographyField.isEmpty() || t.tableField.isEmpty()) {
            *error = QStringLiteral(
                "A related table needs \"path\", \"geography_field\" and "
                "\"table_field\".");
            return false;
        }
        session.tables.push_back(t);
    }
    for (const QJsonValue& v : root.value(QStringLiteral("backgrounds")).toArray()) {
        SessionFileRef background;
        if (!fileFromJson(folder, v, background, QStringLiteral("A background"), error))
            return false;
        session.backgrounds.push_back(background);
    }
    for (const QJsonValue& v : root.value(QStringLiteral("computed_fields")).toArray()) {
        const QJsonObject o = v.toObject();
        const QString name = o.value(QStringLiteral("name")).toString();
        const QString expression = o.value(QStringLiteral("expression")).toString();
        if (name.isEmpty() || expression.isEmpty()) {
            *error = QStringLiteral("A computed field needs \"name\" and \"expression\".");
            return false;
        }
        session.computedFields.emplace_back(name, expression);
    }
    for (const QJsonValue& v : root.value(QStringLiteral("filters")).toArray()) {
        const QJsonObject o = v.toObject();
        SessionFilter filter;
        filter.field = o.value(QStringLiteral("field")).toString();
        if (filter.field.isEmpty()) {
            *error = QStringLiteral("A filter needs \"field\".");
            return false;
        }
        // When a filter has both keys, "values" wins and the ranges are not looked at. An empty
        // list still makes it a filter by values.
        if (o.contains(QStringLiteral("values"))) {
            // The values are kept as text. Numbers pass through exactNumber, so 12 becomes "12";
            // entries that are neither number nor text become empty texts.
            QStringList values;
            for (const QJsonValue& value : o.value(QStringLiteral("values")).toArray())
                values << (value.isDouble() ? exactNumber(value.toDouble()) : value.toString());
            filter.values = values;
        } else {
            for (const QJsonValue& range : o.value(QStringLiteral("ranges")).toArray()) {
                const QJsonArray pair = range.toArray();
                // Equal ends are accepted, so [5, 5] lets exactly 5 pass, while [20, 10] is
                // refused rather than swapped.
                if (pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble() ||
                    !(pair[0].toDouble() <= pair[1].toDouble())) {
                    *error = QStringLiteral(
                                 "A range of the filter on %1 is not two numbers, low "
                                 "then high.")
                                 .arg(filter.field);
                    return false;
                }
                filter.ranges.emplace_back(pair[0].toDouble(), pair[1].toDouble());
            }
            // Refused because a mistyped key would otherwise read as a filter without ranges,
            // which rangeFilterExpression turns into a condition nothing can meet.
            if (filter.ranges.empty()) {
                *error = QStringLiteral("The filter on %1 has neither \"ranges\" nor \"values\".")
                             .arg(filter.field);
                return false;
            }
        }
        session.filters.push_back(filter);
    }
    // A scale left out, or one that is not text, counts as linear; any other word is an error.
    const QString scale = root.value(QStringLiteral("slider_scale")).toString(scaleName(true));
    if (scale != scaleName(true) && scale != scaleName(false)) {
        *error =
            QStringLiteral("\"slider_scale\" is \"linear\" or \"rank\", not \"%1\".").arg(scale);
        return false;
    }
    session.linearScale = scale == scaleName(true);
    session.colourBy = root.value(QStringLiteral("colour_by")).toString();
    const QJsonObject plot = root.value(QStringLiteral("plot")).toObject();
    session.plotX = plot.value(QStringLiteral("x")).toString();
    session.plotY = plot.value(QStringLiteral("y")).toString();
    // No selection and an empty one are different: openSession leaves the selection alone for the
    // first and clears it for the second.
    if (root.value(QStringLiteral("selection")).isArray()) {
        std::vector<uint32_t> rows;
        for (const QJsonValue& v : root.value(QStringLiteral("selection")).toArray()) {
            // Anything but a whole number from 0 to 4294967295 is passed over without an error, so
            // -1, 2.5 and text all drop out. The upper limit keeps the cast to 32 bits within
            // range.
            const double n = v.toDouble(-1);
            if (n >= 0 && n < 4294967296.0 && n == std::floor(n))
                rows.push_back(uint32_t(n));
        }
        session.selection = rows;
    }
    if (root.value(QStringLiteral("view")).isObject()) {
        const QJsonObject o = root.value(QStringLiteral("view")).toObject();
        session.view = SessionView{o.value(QStringLiteral("left")).toDouble(),
                                   o.value(QStringLiteral("bottom")).toDouble(),
                                   o.value(QStringLiteral("right")).toDouble(),
                                   o.value(QStringLiteral("top")).toDouble()};
    }
    return true;
}

// The path serves to find the folder that stored paths are relative to; the file itself need not
// exist yet.
QJsonObject sessionToJson(const SessionFile& session, const QString& sessionPath) {
    const QDir folder = QFileInfo(sessionPath).absoluteDir();
    QJsonObject root{{kFormatKey, kFormatVersion},
                     {QStringLiteral("geography"), fileToJson(folder, session.geography)}};
    QJsonArray tables;
    for (const SessionTable& t : session.tables) {
        QJsonObject o{{QStringLiteral("path"), pathForSession(folder, t.path)},
                      {QStringLiteral("table"), t.table},
                      {QStringLiteral("driver"), t.driver},
                      {QStringLiteral("geography_field"), t.geographyField},
                      {QStringLiteral("table_field"), t.tableField}};
        // Left out for an exact relate, so sessions that never met the offer read as before.
        if (t.keysAlike)
            o.insert(QStringLiteral("keys_written_alike"), true);
        if (!t.stamps.empty())
            o.insert(QStringLiteral("files"), stampsToJson(folder, t.stamps));
        tables.append(o);
    }
    root.insert(QStringLiteral("related_tables"), tables);
    QJsonArray backgrounds;
    for (const SessionFileRef& b : session.backgrounds)
        backgrounds.append(fileToJson(folder, b));
    root.insert(QStringLiteral("backgrounds"), backgrounds);
    QJsonArray computed;
    for (const auto& [name, expression] : session.computedFields)
        computed.append(QJsonObject{{QStringLiteral("name"), name},
                                    {QStringLiteral("expression"), expression}});
    root.insert(QStringLiteral("computed_fields"), computed);
    QJsonArray filters;
    for (const SessionFilter& f : session.filters) {
        QJsonObject o{{QStringLiteral("field"), f.field}};
        if (f.values) {
            // Values are written as text even where the file once held numbers; readSessionFile
            // takes either.
            o.insert(QStringLiteral("values"), QJsonArray::fromStringList(*f.values));
        } else {
            QJsonArray ranges;
            for (const auto& [lo, hi] : f.ranges)
                ranges.append(QJsonArray{lo, hi});
            o.insert(QStringLiteral("ranges"), ranges);
        }
        filters.append(o);
    }
    root.insert(QStringLiteral("filters"), filters);
    root.insert(QStringLiteral("slider_scale"), scaleName(session.linearScale));
    // No colouring is written as null, which reads back as an empty text.
    root.insert(QStringLiteral("colour_by"),
                session.colourBy.isEmpty() ? QJsonValue() : QJsonValue(session.colourBy));
    root.insert(QStringLiteral("plot"), QJsonObject{{QStringLiteral("x"), session.plotX},
                                                    {QStringLiteral("y"), session.plotY}});
    if (session.selection) {
        QJsonArray rows;
        // A double holds every 32-bit row number exactly.
        for (const uint32_t row : *session.selection)
            rows.append(double(row));
        root.insert(QStringLiteral("selection"), rows);
    }
    if (session.view)
        root.insert(QStringLiteral("view"),
                    QJsonObject{{QStringLiteral("left"), session.view->left},
                                {QStringLiteral("bottom"), session.view->bottom},
                                {QStringLiteral("right"), session.view->right},
                                {QStringLiteral("top"), session.view->top}});
    return root;
}

// Returns the reason for a failure, or an empty text when the session was written;
// saveSessionClick relies on that.
QString writeSessionFile(const QString& path, const SessionFile& session) {
    // The whole text is made before any file is opened, so the callback has nothing to do but
    // write it.
    const QByteArray bytes = QJsonDocument(sessionToJson(session, path)).toJson();
    return writeWholeFile(path, [&](QFile& file, QString* why) {
        // A write that took fewer bytes than given, as on a full disk, counts as a failure.
        if (file.write(bytes) == bytes.size())
            return true;
        *why = file.errorString();
        return false;
    });
}

}  // namespace veltan
