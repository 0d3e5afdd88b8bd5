#pragma once
// What a question is made of, apart from the files it reads: the state undo steps through,
// and the part of a session file that the window applies after loading the files. The session
// file itself (the files, the query as field values, the view) is read and written here too,
// without any widget, so that a run without a window reads the same files.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "DataConnection.h"
#include "FileStamp.h"

namespace mapcomponent {
class MapLayer;
}

namespace veltan {

// One slider row: its positions on the scale (slider from 0, low then high) and whether it
// takes part in the query.
struct SliderState {
    QString field;
    bool touched = false;
    std::vector<std::pair<int, int>> positions;
    // Bounds typed for the ranges (in the field's values), used in place of the positions'
    // values; empty when the thumbs decide.
    std::vector<std::pair<double, double>> typed;
    bool operator==(const SliderState&) const = default;
};

// A table related to the geography: enough to relate it again without reading it again
// (the table object keeps the records it read).
struct RelateState {
    mapcomponent::Table table;
    QString path;  // the file read (a dBASE or CSV file, or the Access database)
    QString geographyField;
    QString tableField;
    // Matched on keys written alike (the join report's offer) rather than exactly.
    bool keysAlike = false;
    // The table's records already hold the keys written alike; false when they are still as
    // read (a session's table), to be rewritten against the geography's keys when related.
    bool keysRewritten = false;
    bool operator==(const RelateState& o) const {
        return table.Database == o.table.Database && table.Name == o.table.Name &&
               geographyField == o.geographyField && tableField == o.tableField &&
               keysAlike == o.keysAlike;
    }
};

// The query as the window holds it: what one undo step puts back.
struct QueryState {
    bool linearScale = true;
    std::vector<RelateState> relates;
    std::vector<std::pair<QString, QString>> computedFields;  // name, expression
    std::map<QString, QStringList> textFilters;               // field, ticked values
    std::vector<SliderState> sliders;                         // by row
    QString colourBy;                                         // empty: no colour
    bool operator==(const QueryState&) const = default;
};

// Whether going from one state to the other makes the layers' tables again: the related
// tables or the computed fields differ (their rows, plot axes and colouring follow).
inline bool changesTables(const QueryState& from, const QueryState& to) {
    return !(from.relates == to.relates) || from.computedFields != to.computedFields;
}

// What the window keeps for sessions and undo: the tables it related (the layers keep
// only their records), and the states undo and redo step through. `current` is the state
// after the last recorded step.
struct SessionKeeping {
    static constexpr size_t kMostSteps = 200;
    std::vector<RelateState> relates;
    std::vector<QueryState> undo;
    std::vector<QueryState> redo;
    QueryState current;
    bool started = false;
    bool applying = false;  // a state is being put back: no step is recorded meanwhile
};

// ---- the session file

struct SessionFileRef {
    QString path;   // absolute once read
    QString layer;  // the layer of a file with several; empty for a shapefile
    // What the files were when the session was saved (empty when the session does not say).
    std::vector<mapcomponent::FileStamp> stamps;
};

struct SessionTable {
    QString path;
    QString table;
    QString driver;  // "dBASE III", "dBASE IV", "dBASE 5.0", "CSV" or "Access"
    QString geographyField;
    QString tableField;
    bool keysAlike = false;  // "keys_written_alike"
    std::vector<mapcomponent::FileStamp> stamps;
};

struct SessionFilter {
    QString field;
    std::vector<std::pair<double, double>> ranges;  // inclusive, in the field's values
    std::optional<QStringList> values;              // a text filter's ticked values
    bool operator==(const SessionFilter&) const = default;
};

struct SessionView {
    double left = 0, bottom = 0, right = 0, top = 0;
};

struct SessionFile {
    SessionFileRef geography;
    std::vector<SessionTable> tables;
    std::vector<SessionFileRef> backgrounds;
    std::vector<std::pair<QString, QString>> computedFields;
    std::vector<SessionFilter> filters;
    bool linearScale = true;
    QString colourBy;
    QString plotX, plotY;
    std::optional<std::vector<uint32_t>> selection;  // feature numbers from 0
    std::optional<SessionView> view;
};

// Reads a session; paths come back absolute (relative ones are taken from the session's
// folder). Returns false with the reason in `error`.
bool readSessionFile(const QString& path, SessionFile& session, QString* error);
// The session as a JSON object; paths beside or below the session's folder are written
// relative to it.
QJsonObject sessionToJson(const SessionFile& session, const QString& sessionPath);
// Writes it whole (nothing is left of a failed write); empty text or what failed and why.
QString writeSessionFile(const QString& path, const SessionFile& session);

// The table as a user knows it: the file, or the database and the table's name in it.
QString tableSource(const mapcomponent::Table& table);

// The connection a table of a session is opened with.
mapcomponent::Table tableOfSession(const SessionTable& table);
// ... and the other way round: the file and driver of a related table.
void describeTable(const mapcomponent::Table& table, QString& path, QString& driver);

// `table` with its `tableField` rewritten so that the relate on `geographyField` of `layer`
// matches keys written alike (leading zeros, case, blanks, a number against text), as the
// join report offers; `table` itself when either field is not there.
mapcomponent::Table tableWithKeysAlike(const mapcomponent::MapLayer& layer,
                                       const mapcomponent::Table& table,
                                       const QString& geographyField, const QString& tableField);

// The files of the session that are missing, or that changed since it was saved, as lines
// for the user ("nc.dbf has changed since the session was saved").
QStringList missingOrChanged(const SessionFileRef& file, const QString& what);

// The filter expression of the session's range filters, as the sliders would set it: a value
// passes a field when it lies in one of its ranges, and an area passes when it passes every
// field (a missing value passes no range).
QString rangeFilterExpression(const std::vector<SessionFilter>& filters);
// A number as the expression reads it back exactly.
QString exactNumber(double value);

// The condition a filter on the text field `field` of `layer` sets: the areas holding one of
// `values` (`inside`), or the others. An empty or blank text among the values stands for
// "(missing)": null and every blank spelling. Empty when `field` is not a text field.
QString textFilterTerm(const mapcomponent::MapLayer& layer, const QString& field,
                       const QStringList& values, bool inside);

}  // namespace veltan
