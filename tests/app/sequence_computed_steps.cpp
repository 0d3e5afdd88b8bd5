// Computed-field steps for the random walks: New Computed Field with an expression over the
// fields there are (the geography's, the related tables', earlier computed ones; odd names in
// quotes), a bad expression that must be refused with its position, and Remove Computed
// Field, refused while a later field reads the one chosen. The truth gains each field with its
// values worked out here, so every check of rows, filters, plot and colour-by covers it; the
// checks here hold the window's list, its menu item and its column's values to the walk's.
#include <QAction>
#include <cmath>

#include "ExpressionTypes.h"
#include "SequenceHarness.h"

namespace {

using sequence::Run;
using sequence::Truth;
using Value = std::optional<double>;

const QString kRemoveTitle = QStringLiteral("Remove Computed Field");

int nextNumber() {
    static int n = 0;
    return ++n;
}

// By name in any case, as the window finds a field an expression names.
Value field(const Truth& t, const QString& name, size_t f) {
    for (int i = 0; i < int(t.fields.size()); ++i) {
        if (t.fields[i].compare(name, Qt::CaseInsensitive) == 0)
            return t.values[size_t(i)][f];
    }
    return std::nullopt;
}
Value finite(double v) {
    return std::isfinite(v) ? Value(v) : std::nullopt;
}

// One form of expression over two fields: its text and its value worked out here.
struct Form {
    QString text;
    std::function<Value(Value, Value)> value;
};

std::vector<Form> formsOf(const QString& a, const QString& b) {
    const QString qa = mapcomponent::quotedFieldName(a);
    const QString qb = mapcomponent::quotedFieldName(b);
    return {
        {qa + " / " + qb,
         [](Value x, Value y) { return x && y && *y != 0 ? finite(*x / *y) : std::nullopt; }},
        {qa + " * 2 - " + qb,
         [](Value x, Value y) { return x && y ? finite(*x * 2 - *y) : std::nullopt; }},
        {"sqrt(" + qa + ")",
         [](Value x, Value) { return x && *x >= 0 ? finite(std::sqrt(*x)) : std::nullopt; }},
        {"if(" + qa + " > " + qb + ", " + qa + ", ln(" + qb + "))",
         [](Value x, Value y) -> Value {
             if (!x || !y)
                 return std::nullopt;
             if (*x > *y)
                 return x;
             return *y > 0 ? finite(std::log(*y)) : std::nullopt;
         }},
        {"min(" + qa + ", " + qb + ", 1000)",
         [](Value x, Value y) {
             return x && y ? Value(std::min({*x, *y, 1000.0})) : std::nullopt;
         }},
    };
}

std::optional<QString> addField(Run& run) {
    const Truth* t = run.truth();
    if (!t || t->fields.isEmpty())
        return std::nullopt;
    const QString a = run.pickOf(std::vector<QString>(t->fields.begin(), t->fields.end()));
    const QString b = run.pickOf(std::vector<QString>(t->fields.begin(), t->fields.end()));
    const std::vector<Form> forms = formsOf(a, b);
    const Form form = run.pickOf(forms);
    // A name that sorts after the fields (the plot keeps its axes when a field is added, where
    // the walk's check expects the first two in order) and that an expression must quote.
    const QString name = QStringLiteral("~CF %1").arg(nextNumber());
    run.dialogs().inputAnswers = {name, form.text};
    const int messages = int(run.dialogs().messages.size());
    run.driver().choose(run.window().menuNewComputedField);
    // The two prompts, and no message after them.
    if (run.dialogs().messages.size() != messages + 2 || run.window().fieldList.last() != name) {
        run.stepProblems << "New Computed Field " + name + " = " + form.text + " was not added: " +
                                run.dialogs().messages.mid(messages).join(" | ");
        return "add " + name;
    }
    run.dialogs().messages = run.dialogs().messages.mid(0, messages);
    run.dialogs().messageTitles = run.dialogs().messageTitles.mid(0, messages);
    run.extraFields.push_back({name, {a, b}, [a, b, form](const Truth& truth, size_t f) {
                                   return form.value(field(truth, a, f), field(truth, b, f));
                               }});
    return "add computed field " + name + " = " + form.text;
}

std::optional<QString> addBadField(Run& run) {
    if (run.window().geographyName.isEmpty())
        return std::nullopt;
    const QStringList fields = run.window().fieldList;
    const std::vector<std::pair<QString, QString>> bad = {{"(1 + 2", "At position 1"},
                                                          {"3 * / 2", "At position 5"},
                                                          {"no_such_field_x + 1", "At position 1"}};
    const auto [text, position] = run.pickOf(bad);
    run.dialogs().inputAnswers = {QStringLiteral("CF bad"), text};
    const int messages = int(run.dialogs().messages.size());
    run.driver().choose(run.window().menuNewComputedField);
    const QStringList said = run.dialogs().messages.mid(messages);
    if (said.size() != 3 || !said.last().contains(position))
        run.stepProblems << "the bad expression " + text + " was not refused at " + position +
                                ": " + said.join(" | ");
    if (run.window().fieldList != fields)
        run.stepProblems << "a refused expression changed the rows";
    run.dialogs().messages = run.dialogs().messages.mid(0, messages);
    run.dialogs().messageTitles = run.dialogs().messageTitles.mid(0, messages);
    return "refused computed field " + text;
}

std::optional<QString> removeField(Run& run) {
    const QList<mapcomponent::ComputedField> fields = run.window().computedFields();
    if (fields.isEmpty() || !run.window().menuRemoveComputedField->isEnabled())
        return std::nullopt;
    const int index = run.pick(0, int(fields.size()) - 1);
    const QString name = fields[index].name;
    // A later field that reads it keeps it.
    bool used = false;
    for (const auto& extra : run.extraFields) {
        for (const QString& read : extra.reads)
            used = used || read.compare(name, Qt::CaseInsensitive) == 0;
    }
    run.dialogs().choiceAnswers.push_back(index);
    const int messages = int(run.dialogs().messages.size());
    run.driver().choose(run.window().menuRemoveComputedField);
    const bool gone = !run.window().fieldList.contains(name);
    if (used) {
        if (gone || run.dialogs().messages.size() != messages + 1)
            run.stepProblems << "removing " + name + ", which another field reads, was not refused";
        run.dialogs().messages = run.dialogs().messages.mid(0, messages);
        run.dialogs().messageTitles = run.dialogs().messageTitles.mid(0, messages);
        return "refused to remove " + name;
    }
    if (!gone)
        run.stepProblems << "Remove Computed Field left " + name;
    std::erase_if(run.extraFields, [&](const Run::ExtraField& e) { return e.name == name; });
    return "remove computed field " + name;
}

const bool addedSteps = sequence::addStepKind({"add computed field", 3, addField}) &&
                        sequence::addStepKind({"bad computed field", 1, addBadField}) &&
                        sequence::addStepKind({"remove computed field", 2, removeField});

// The window's computed fields are the walk's, in order, as the last rows; the menu item is
// there for them; each column holds the values worked out independently.
void checkComputed(Run& run, QStringList& problems) {
    veltan::VeltanSliders& w = run.window();
    const Truth* t = run.truth();
    QStringList mine;
    for (const auto& f : w.computedFields())
        mine << f.name;
    QStringList walk;
    for (const auto& e : run.extraFields)
        walk << e.name;
    if (w.geographyName.isEmpty() || !t)
        return;
    if (mine != walk)
        problems << "computed fields " + mine.join(',') + " but the walk made " + walk.join(',');
    if (w.menuRemoveComputedField->isEnabled() != !mine.isEmpty())
        problems << "Remove Computed Field is enabled with no computed field, or the other way";
    if (w.fieldList.mid(w.fieldList.size() - mine.size()) != mine)
        problems << "the computed fields' rows are not the last ones";
    const auto layer = w.Map1->layer(0);
    if (!layer)
        return;
    const mapcomponent::AttributeTable& table = *layer->data()->attributes;
    for (const QString& name : mine) {
        const int column = table.fieldIndex(name);
        const int i = t->fieldIndex(name);
        if (column < 0 || i < 0)
            continue;
        const mapcomponent::Column& c = table.columns[size_t(column)];
        for (size_t f = 0; f < t->features && f < c.size(); ++f) {
            const Value want = t->values[size_t(i)][f];
            const bool null = c.isNull(f);
            if (null != !want ||
                (want && std::fabs(c.number(f) - *want) > 1e-9 * std::max(1.0, std::fabs(*want)))) {
                problems << QStringLiteral("%1 of feature %2 is %3, worked out %4")
                                .arg(name)
                                .arg(f)
                                .arg(null ? QStringLiteral("missing")
                                          : QString::number(c.number(f)))
                                .arg(want ? QString::number(*want) : QStringLiteral("missing"));
                break;
            }
        }
    }
}

const bool addedChecks = sequence::addCheck({"computed fields", checkComputed});

// Unloading tables and loading another geography say which computed fields they took away.
const bool addedMessages = sequence::addExpectedMessage([](const QString& text) {
    return text.startsWith(QStringLiteral("The tables took fields these computed fields used")) ||
           text.startsWith(QStringLiteral("These computed fields were not made for"));
});

}  // namespace
