/*
 * Answers the command line without a window: it counts the areas that pass a session's query, or
 * writes them to a file. runHeadless reads the arguments and turns the input into a SessionFile; a
 * bare geography becomes a session with nothing but its path. The layer is then built in a fixed
 * order, geography, related tables, computed fields, filters, because each step may use fields
 * that the earlier ones brought. A step that cannot go on throws a Failure, which runHeadless
 * prints and returns as the exit code. Results go to out, warnings and errors to err, so the
 * output can be piped.
 */
#include "Headless.h"

#include <QDir>
#include <QFileInfo>

#include "DataConnection.h"
#include "ExpressionTypes.h"
#include "FeatureExport.h"
#include "MapLayer.h"
#include "PassCount.h"
#include "Session.h"
#include "SessionStamp.h"
#include "ShapefileLoader.h"
#include "VectorLoader.h"

namespace veltan {

using namespace mapcomponent;

namespace {

// What ends a run: the exit code and the text for the user. It does not derive from
// std::exception, so one thrown inside the try blocks below passes their handlers unchanged and
// reaches the one in runHeadless.
struct Failure {
    int code;
    QString text;
};

bool isSessionPath(const QString& path) {
    return QFileInfo(path).suffix().compare(QStringLiteral("veltan"), Qt::CaseInsensitive) == 0;
}

// Picks the reader by the kind of file and turns its LoadError into a Failure that names the file.
// A missing file is told apart first, for a clearer message.
GeoDatasetPtr readGeography(const SessionFileRef& file) {
    const QFileInfo info(file.path);
    if (!info.exists())
        throw Failure{kExitCannotRead, QStringLiteral("The geography %1 is missing.")
                                           .arg(QDir::toNativeSeparators(file.path))};
    try {
        // Nothing here draws, and an export reads the shapes from the file itself: the
        // shapes of a shapefile, most of its bytes, are not read into memory.
        if (isShapefilePath(file.path))
            return loadShapefile(info.absoluteFilePath(), ShapeReading::AttributesOnly);
        QString layer = file.layer;
        // A session may leave the layer unnamed as long as there is no choice to make. With two or
        // more layers a guess could count the wrong areas, so the run stops and lists them.
        if (layer.isEmpty()) {
            const QStringList layers = vectorLayerNames(file.path);
            if (layers.size() > 1)
                throw Failure{kExitCannotRead,
                              QStringLiteral("%1 holds several layers (%2); a session names one.")
                                  .arg(info.fileName(), layers.join(QStringLiteral(", ")))};
        }
        return loadVectorLayer(file.path, layer);
    } catch (const LoadError& error) {
        throw Failure{kExitCannotRead, QStringLiteral("The geography %1 cannot be read: %2")
                                           .arg(QDir::toNativeSeparators(file.path),
                                                QString::fromUtf8(error.what()))};
    }
}

// The layer of the session's geography with its tables related and its query applied.
std::shared_ptr<MapLayer> sessionLayer(const SessionFile& session, QTextStream& err) {
    // A geography that changed since the session was saved is worth a warning, and the run goes
    // on. For a missing one the warning is held back, since readGeography reports it as the error.
    for (const QString& line : missingOrChanged(session.geography, QStringLiteral("The geography")))
        if (QFileInfo::exists(session.geography.path))
            err << QStringLiteral("veltan: warning: ") << line << Qt::endl;
    auto layer = std::make_shared<MapLayer>(readGeography(session.geography));
    for (const SessionTable& t : session.tables) {
        // The table in the form missingOrChanged takes, with no layer name. Its file is known to
        // exist when the warnings are printed, because a missing table has already ended the run.
        SessionFileRef file{t.path, QString(), t.stamps};
        if (!QFileInfo::exists(t.path))
            throw Failure{kExitCannotRead,
                          QStringLiteral("The related table %1 is missing; the session's query "
                                         "cannot be applied without its fields.")
                              .arg(QDir::toNativeSeparators(t.path))};
        for (const QString& line : missingOrChanged(file, QStringLiteral("The table")))
            err << QStringLiteral("veltan: warning: ") << line << Qt::endl;
        Table table = tableOfSession(t);
        QString reason;
        try {
            // Called only to make the reading happen now: a table that cannot be read then ends
            // with its own message and the code for reading, not as a failed relate.
            table.Records();
        } catch (const std::exception& error) {
            throw Failure{kExitCannotRead, QStringLiteral("The related table %1 cannot be read: %2")
                                               .arg(QDir::toNativeSeparators(t.path),
                                                    QString::fromUtf8(error.what()))};
        }
        // Keys written alike are matched against the keys the layer has now, the tables
        // related before this one included, as the window matched them.
        if (t.keysAlike)
            table = tableWithKeysAlike(*layer, table, t.geographyField, t.tableField);
        // Tables are related in the session's order, and the first that fails ends the run:
        // without its fields a filter could not be applied as saved.
        if (!layer->AddRelate(t.geographyField, table, t.tableField, &reason))
            throw Failure{kExitCannotApply, QStringLiteral("The table %1 cannot be related on %2 "
                                                           "and %3: %4")
                                                .arg(QDir::toNativeSeparators(t.path),
                                                     t.geographyField, t.tableField, reason)};
    }
    // The computed fields, in order (a later one may read an earlier one), before the filters.
    {
        std::vector<ComputedField> fields;
        for (const auto& [name, expression] : session.computedFields)
            fields.push_back({name, expression});
        // The whole list is handed over at once, and the fields that could not be made come back.
        // One is enough to stop, as a filter may read it; the message names the first.
        const std::vector<DroppedComputedField> dropped = layer->setComputedFields(fields);
        if (!dropped.empty())
            throw Failure{kExitCannotApply,
                          QStringLiteral("The computed field %1 (%2) cannot be made: %3")
                              .arg(dropped.front().field.name, dropped.front().field.expression,
                                   dropped.front().reason)};
    }
    // Text filters join the ranges as the window joins them: one set membership per field.
    QString condition = rangeFilterExpression(session.filters);
    // The range conditions are already in the text, built in one go above. This pass checks every
    // filter against the layer's fields, so that an error can name the field, and adds the terms
    // of the text filters.
    for (const SessionFilter& filter : session.filters) {
        const int column = layer->data()->attributes->fieldIndex(filter.field);
        if (column < 0)
            throw Failure{kExitCannotApply,
                          QStringLiteral("The filter on %1 cannot be applied: the geography and "
                                         "its tables have no field of that name.")
                              .arg(filter.field)};
        const bool text = layer->data()->attributes->columns[size_t(column)].isText();
        // No value list means the filter gives ranges; an empty list still counts as a text
        // filter. The kind must suit the field: ranges on a text field are refused here, values on
        // any other field below.
        if (!filter.values) {
            if (text)
                throw Failure{kExitCannotApply,
                              QStringLiteral("The filter on %1 gives ranges, but %1 is a text "
                                             "field.")
                                  .arg(filter.field)};
            continue;
        }
        if (!text)
            throw Failure{kExitCannotApply,
                          QStringLiteral("The filter on %1 gives values, but %1 is not a text "
                                         "field.")
                              .arg(filter.field)};
        const QString term = textFilterTerm(*layer, filter.field, *filter.values, true);
        // The first term stands alone when there are no ranges, so the condition never starts with
        // " and ". Terms A and B after a range condition R give "R and A and B".
        condition = condition.isEmpty() ? term : condition + QStringLiteral(" and ") + term;
    }
    try {
        layer->setFilterExpression(condition);
    } catch (const ExpressionError& error) {
        throw Failure{kExitCannotApply,
                      QStringLiteral("The session's filters cannot be applied: %1")
                          .arg(QString::fromUtf8(error.what()))};
    }
    return layer;
}

// Gives both kinds of input the same form. A bare geography gets its absolute path and no tables,
// computed fields or filters, so that all its areas pass.
SessionFile sessionOf(const QString& path) {
    SessionFile session;
    if (!isSessionPath(path)) {
        session.geography.path = QFileInfo(path).absoluteFilePath();
        return session;
    }
    QString error;
    if (!QFileInfo::exists(path))
        throw Failure{
            kExitCannotRead,
            QStringLiteral("The session %1 is missing.").arg(QDir::toNativeSeparators(path))};
    if (!readSessionFile(path, session, &error))
        throw Failure{kExitCannotRead, QStringLiteral("The session %1 cannot be read: %2")
                                           .arg(QDir::toNativeSeparators(path), error)};
    return session;
}

}  // namespace

// The exit codes and options listed here are a promise to scripts; a change to the parsing or the
// codes in runHeadless has to be made here too.
QString headlessHelp() {
    return QStringLiteral(
        "Usage: veltan [FILE]\n"
        "       veltan --count FILE\n"
        "       veltan --export OUT FILE\n"
        "\n"
        "Explore the attributes of a geography by dynamic queries.\n"
        "\n"
        "FILE is a session (.veltan) or a geography (a shapefile or another vector file).\n"
        "Without an option the window opens FILE (a session puts the window back).\n"
        "\n"
        "Options (no window, no display needed):\n"
        "  --count FILE        print how many areas pass the session's query: \"N of M\",\n"
        "                      followed by \" \u00b7 K missing\" when K areas fail for want of a\n"
        "                      value; a geography alone counts all its areas\n"
        "  --export OUT FILE   write the passing areas to OUT, in the format its extension\n"
        "                      names: .gpkg, .shp, .geojson or .csv (attributes only); an\n"
        "                      existing OUT is replaced only once the new file is complete\n"
        "  -h, --help          show this text\n"
        "\n"
        "Exit codes: 0 done, 1 wrong command line, 2 a file cannot be read, 3 the query\n"
        "cannot be applied, 4 the export cannot be written. Errors go to standard error.\n");
}

// Looks at every argument, not just the first, so "FILE --count" is recognised as well. A lone
// FILE gives false.
bool wantsHeadless(const QStringList& arguments) {
    for (const QString& a : arguments)
        if (a == QStringLiteral("--count") || a == QStringLiteral("--export") ||
            a == QStringLiteral("--help") || a == QStringLiteral("-h") ||
            a == QStringLiteral("-?") ||
            (a.startsWith(QStringLiteral("--count=")) || a.startsWith(QStringLiteral("--export="))))
            return true;
    return false;
}

// Expects the arguments without the program's name: whatever is not an option is collected as an
// input file, and exactly one is allowed.
int runHeadless(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    // Empty texts mean "not given". count is only a flag, and its "yes" is never read as a value.
    QString count, exportTo, input;
    bool help = false;
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QStringLiteral("--help") || a == QStringLiteral("-h") ||
            a == QStringLiteral("-?")) {
            help = true;
        } else if (a == QStringLiteral("--count")) {
            count = QStringLiteral("yes");
        } else if (a == QStringLiteral("--export")) {
            if (i + 1 >= arguments.size()) {
                err << "veltan: --export needs the file to write." << Qt::endl;
                return kExitUsage;
            }
            // The next argument is taken as the file whatever it looks like, and stepping i keeps
            // the loop from reading it a second time.
            exportTo = arguments[++i];
        } else if (a.startsWith(QStringLiteral("--export="))) {
            // Nine is the length of "--export=", so "--export=a.csv" gives "a.csv". Nothing after
            // the sign leaves exportTo empty, as if the option had not been given.
            exportTo = a.mid(9);
        } else if (a.startsWith(QStringLiteral("-")) && a.size() > 1) {
            err << "veltan: unknown option " << a << "\n\n" << headlessHelp();
            return kExitUsage;
        } else {
            // A single "-" arrives here too, because the option test asks for more than one
            // character.
            rest << a;
        }
    }
    // Answered after the loop, so help needs no FILE and wins over the other options; an unknown
    // option has already returned by then.
    if (help) {
        out << headlessHelp();
        return kExitOk;
    }
    // The two emptiness tests are equal when both options are given or neither is, and both cases
    // are refused.
    if (rest.size() != 1 || (count.isEmpty() == exportTo.isEmpty())) {
        err << "veltan: give one of --count FILE or --export OUT FILE.\n\n" << headlessHelp();
        return kExitUsage;
    }
    input = rest.front();
    try {
        std::optional<ExportFormat> format;
        if (!exportTo.isEmpty()) {
            // Checked before anything is read, so a wrong extension fails at once as a usage error
            // instead of after a long load.
            format = exportFormatOfPath(exportTo);
            if (!format)
                throw Failure{kExitUsage,
                              QStringLiteral("%1: the file to write ends in .gpkg, .shp, .geojson "
                                             "or .csv.")
                                  .arg(exportTo)};
        }
        const SessionFile session = sessionOf(input);
        const std::shared_ptr<MapLayer> layer = sessionLayer(session, err);
        if (!count.isEmpty()) {
            PassCounter counter;
            out << counter.count(*layer).text() << Qt::endl;
            return kExitOk;
        }
        // Just one of the two options is set, so without a count there was an export file, and
        // format holds a value. Writing errors get their own exit code here, apart from those for
        // reading.
        try {
            exportFeatures(layer->Records(), layer->GeoDataset()->name, exportTo, *format, {},
                           sessionNote(session, *layer));
        } catch (const ExportError& error) {
            throw Failure{kExitCannotWrite, QStringLiteral("The passing areas could not be "
                                                           "exported: %1")
                                                .arg(QString::fromUtf8(error.what()))};
        }
        return kExitOk;
    } catch (const Failure& failure) {
        err << "veltan: " << failure.text << Qt::endl;
        return failure.code;
    } catch (const std::exception& error) {
        // Whatever was not foreseen above still ends with a message and a code, the one for a file
        // that cannot be read.
        err << "veltan: " << QString::fromUtf8(error.what()) << Qt::endl;
        return kExitCannotRead;
    }
}

}  // namespace veltan
