// Distribution and colour-class steps for the random walks: File > Show Distributions switched
// on and off, a class method or palette chosen; and the checks that the histograms behind the
// sliders equal a direct count, that the rows keep their look while they are off, and that the
// class legend counts the passing areas of each class.
#include <QAction>
#include <QMenu>
#include <cmath>

#include "DistributionTruth.h"
#include "Distributions.h"
#include "MSSlider.h"
#include "SequenceHarness.h"

namespace {

using sequence::Run;

// Triggers the menu's own action, so the walk takes the path of a user's click. The check mark is
// read after the trigger, so the log names the state the step led to.
std::optional<QString> toggleDistributions(Run& run) {
    QAction* item = run.window().menuShowDistributions;
    item->trigger();
    return QStringLiteral("Show Distributions %1").arg(item->isChecked() ? "on" : "off");
}

// Either menu is taken, then one of its entries. Both menus must hold at least one entry, since
// the index is picked from 0 to size - 1.
std::optional<QString> chooseClasses(Run& run) {
    QMenu* menu = run.pick(0, 1) ? run.window().menuColourClasses : run.window().menuPalette;
    const QList<QAction*> items = menu->actions();
    QAction* item = items.at(run.pick(0, int(items.size()) - 1));
    item->trigger();
    return QStringLiteral("%1 > %2").arg(menu->title(), item->text());
}

// Works in two halves: while distributions are off no strip may be visible and nothing is counted;
// while they are on the counts are compared first and then the strips are matched with their rows.
void checkDistributions(Run& run, QStringList& problems) {
    veltan::VeltanSliders& w = run.window();
    if (w.menuShowDistributions->isChecked() != w.distributionsShown())
        problems << QStringLiteral("Show Distributions' check mark differs from what is shown");
    const auto strips = w.Picture1->findChildren<veltan::DistributionStrip*>();
    if (!w.distributionsShown()) {
        for (const auto* strip : strips)
            if (strip->isVisible())
                problems << QStringLiteral("%1 shown while distributions are off")
                                .arg(strip->objectName());
        return;
    }
    problems << disttruth::problems(w);
    // A histogram for every visible row, none for the others.
    for (const auto* strip : strips) {
        // The row number is what follows the underscore in the strip's object name, so a name
        // ending in "_3" belongs to row 3. Renaming the strips would break this match.
        const int row = strip->objectName().section('_', 1).toInt();
        // The bound is tested before MSSlider1 is indexed, because a strip may exist for a row
        // beyond the fields of the present geography.
        const bool rowShown =
            row < int(w.fieldList.size()) && w.MSSlider1[size_t(row)]->isVisible();
        if (strip->isVisible() && !rowShown)
            problems << QStringLiteral("%1 shown for a hidden row").arg(strip->objectName());
    }
}

void checkClassLegend(Run& run, QStringList& problems) {
    veltan::VeltanSliders& w = run.window();
    const auto& rows = w.colourClassRows();
    // Equal intervals with the classic palette is the default pair; changing either of the two is
    // enough to justify a legend.
    const bool chosen = w.colourClassMethod() != mapcomponent::ClassMethod::EqualInterval ||
                        w.colourPalette() != mapcomponent::Palette::Classic;
    // An empty legend ends the check without a problem, whether or not classes were chosen.
    if (rows.empty())
        return;
    if (!chosen) {
        problems << QStringLiteral("class legend without a class method or palette chosen");
        return;
    }
    const mapcomponent::MapLayerPtr layer = w.Map1->layer(0);
    if (!layer || !layer->Renderer)
        return;
    const auto& table = *layer->data()->attributes;
    // The values are read from the field the renderer colours by, not from the combo box, so the
    // count follows what the map draws.
    const int c = table.fieldIndex(layer->Renderer->Field);
    if (c < 0)
        return;
    const auto& column = table.columns[size_t(c)];
    std::vector<size_t> want(rows.size(), 0);
    for (uint32_t r : layer->Records().rows()) {
        // A missing value has no class, so it must not add to the expected counts.
        if (column.isNull(r) || std::isnan(column.number(r)))
            continue;
        // Both ends belong to a class and the loop does not stop at the first match: with rows 0
        // to 10 and 10 to 20, a value of 10 would count in both.
        for (size_t k = 0; k < rows.size(); ++k)
            if (column.number(r) >= rows[k].low && column.number(r) <= rows[k].high)
                ++want[k];
    }
    for (size_t k = 0; k < rows.size(); ++k)
        if (rows[k].passing != want[k])
            problems << QStringLiteral("class %1 counts %2 passing areas, %3 pass")
                            .arg(k)
                            .arg(rows[k].passing)
                            .arg(want[k]);
}

// The lambda runs while static objects are initialised, so linking the file in is enough to
// register its steps and checks. The order between source files is not fixed, so the registry must
// not rely on another file's globals being ready.
const bool added = [] {
    sequence::addStepKind({QStringLiteral("show or hide distributions"), 4, toggleDistributions});
    sequence::addStepKind({QStringLiteral("choose colour classes"), 2, chooseClasses});
    sequence::addCheck({QStringLiteral("the histograms count the areas"), checkDistributions});
    sequence::addCheck(
        {QStringLiteral("the class legend counts the passing areas"), checkClassLegend});
    return true;
}();

}  // namespace
