#pragma once
// A seeded random walk through the real main window: named step kinds act as a user would
// (mouse and key events through WindowDriver), and after every step a list of named checks
// compares the screen with what it must show, computed independently from the geography's
// files through OGR. On a failure the seed, the steps so far and the problems are reported.
//
// Step kinds and checks are open lists: a test file adds its own with
//     static const bool added = sequence::addStepKind({"name", weight, act});
//     static const bool added = sequence::addCheck({"name", check});
// A step kind's act returns what it did (for the log), or nullopt when it cannot act now (no
// such row, nothing reachable); the walk then picks another.
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "ScriptedDialogs.h"
#include "WindowDriver.h"

namespace sequence {

// One geography as its files say, read through OGR: the fields that get slider rows (every
// field but text ones) with their values, missing ones as nullopt.
struct Truth {
    QString path;
    QString name;
    QStringList fields;
    std::vector<bool> numeric;  // integer or real in the file: the plot's and colour-by's fields
    std::vector<std::vector<std::optional<double>>> values;  // per field, per feature
    size_t features = 0;
    // Every field in the layer's order, text ones too: the names a relate must not repeat.
    QStringList allFields;
    // The values of the text fields, by name.
    std::map<QString, std::vector<std::optional<QString>>> texts;
    // The fields related tables brought in, in the order they came.
    QStringList joined;

    int fieldIndex(const QString& field) const { return int(fields.indexOf(field)); }
    // Non-missing values of a field, ascending.
    std::vector<double> sortedValues(int field) const;
};

// Reads a shapefile's attributes through OGR (the same file the program reads itself).
Truth readTruth(const QString& shpPath);

// A table as a step wrote it to a file: its columns with their values (missing ones nullopt),
// and the geography field it is related on.
struct TableColumn {
    QString name;
    bool text = false;
    std::vector<std::optional<double>> numbers;
    std::vector<std::optional<QString>> texts;
};
struct RelatedTable {
    QString geographyField;
    int key = 0;  // the table's join column
    std::vector<TableColumn> columns;
    size_t rows = 0;
};

// The geography with the tables related to it, one after the other: each feature meets the
// first row whose key equals its own (none: every joined value missing); the table's columns
// come after the fields there are, a name already there (in any case) taking "_1", "_2", ...,
// and the table's key left out when its name is already there.
Truth withRelates(const Truth& geography, const std::vector<RelatedTable>& tables);

class Run;
using Act = std::function<std::optional<QString>(Run&)>;
using CheckFn = std::function<void(Run&, QStringList& problems)>;

struct StepKind {
    QString name;
    int weight = 1;
    Act act;
};
struct Check {
    QString name;
    CheckFn check;
};

std::vector<StepKind>& stepKinds();
std::vector<Check>& checks();
inline bool addStepKind(StepKind kind) {
    stepKinds().push_back(std::move(kind));
    return true;
}
inline bool addCheck(Check check) {
    checks().push_back(std::move(check));
    return true;
}
// Messages the program rightly shows after another kind's step (a computed field that a
// table's unloading took away); the walk leaves them out of its "no message" rule.
std::vector<std::function<bool(const QString&)>>& expectedMessages();
inline bool addExpectedMessage(std::function<bool(const QString&)> isExpected) {
    expectedMessages().push_back(std::move(isExpected));
    return true;
}

class Run {
public:
    Run(uint32_t seed, veltan::VeltanSliders* window, ScriptedDialogs* dialogs,
        QStringList geographies);

    uint32_t seed() const { return m_seed; }
    // A whole number from lo to hi, both included; lo when hi is below it (an empty range, such
    // as the pixels of a pane squeezed to nothing, would be undefined for the distribution).
    int pick(int lo, int hi) {
        return hi < lo ? lo : std::uniform_int_distribution<int>(lo, hi)(m_rng);
    }
    template <typename T>
    const T& pickOf(const std::vector<T>& items) {
        return items.at(size_t(pick(0, int(items.size()) - 1)));
    }

    WindowDriver& driver() { return m_driver; }
    veltan::VeltanSliders& window() { return *m_window; }
    ScriptedDialogs& dialogs() { return *m_dialogs; }
    // The shapefiles a load step may choose from.
    const QStringList& geographies() const { return m_geographies; }
    // What the files of the geography on the map and of the tables related to it say; nullptr
    // when none is loaded.
    const Truth* truth();
    // The tables related to the geography on the map, oldest first. A geography load or
    // Unload Data Tables forgets them.
    const std::vector<RelatedTable>& related() const { return m_related; }
    void addRelated(RelatedTable table);
    void forgetRelated();
    // Fields a step made in the window from others (computed fields), in their order, with the
    // fields each reads and its value for a feature of the truth before it. The truth carries
    // them after the related tables' fields; one that reads a field the truth lacks is gone,
    // as the window drops it, and is taken off this list.
    struct ExtraField {
        QString name;
        QStringList reads;
        std::function<std::optional<double>(const Truth&, size_t feature)> value;
    };
    std::vector<ExtraField> extraFields;
    // The background layers' names, newest first (they stay across geography loads).
    QStringList backgrounds;
    // A step that sees something wrong while it acts says so here; the walk then fails.
    QStringList stepProblems;
    // The path of the geography on the map (empty when none).
    QString currentPath() const;

    // Runs `steps` steps (and the checks after each); false after the first failing check,
    // with the report in `report`.
    bool walk(int steps, QString& report);
    const QStringList& log() const { return m_log; }

private:
    bool runChecks(QString& report);
    const Truth* withExtras(const std::shared_ptr<Truth>& base);

    uint32_t m_seed;
    std::mt19937 m_rng;
    veltan::VeltanSliders* m_window;
    ScriptedDialogs* m_dialogs;
    WindowDriver m_driver;
    QStringList m_geographies;
    std::map<QString, std::shared_ptr<Truth>> m_truths;  // by path
    std::vector<RelatedTable> m_related;
    std::shared_ptr<Truth> m_withRelates;  // the current geography's truth with m_related
    std::shared_ptr<Truth> m_withExtras;   // ... and with extraFields
    std::shared_ptr<Truth> m_extrasOn;     // held, so that no new truth takes its address
    QStringList m_extrasMade;
    QStringList m_log;
};

}  // namespace sequence
