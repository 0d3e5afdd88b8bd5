// Filters on text fields and typed bounds in the real window: what passes against a filter
// evaluated here from the fixture's own values, the base layer as the exact complement, the
// dialogs, and what happens to a filter when the fields change.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>

#include "AppFixture.h"
#include "FixtureShapefile.h"
#include "MSSlider.h"

using namespace veltan;

namespace {

const QString kQuoteTrap = QStringLiteral("x') or ('1'='1");

// Ten squares: NAME with repeats, a quote, non-ASCII letters, a blank and a null; A from 0 to
// 90; B with a gap.
std::vector<FixtureField> namesFields() {
    return {{"NAME",
             {},
             OFTString,
             {"Alba", "O'Brien", "", QString(), "Zürich", "Ærø", "Alba", kQuoteTrap, "alba",
              "O'Brien"}},
            {"A", {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
            {"B", {1, 1, 2, 2, 3, 3, 4, 4, 5, 5}}};
}

}  // namespace

class TextFilterTest : public MainWindowTest {
protected:
    void openNames() {
        writeSquares(m_dir.path(), "names", namesFields());
        openWindow();
        window->loadGeography(m_dir.path(), "names");
        ASSERT_EQ(window->geographyName, "names");
        ASSERT_EQ(window->fieldList, QStringList({"A", "B"}));
        const std::vector<FixtureField> fields = namesFields();
        m_names = fields[0].texts;
    }
    // The rows passing the query layer.
    std::vector<int> passing() const {
        std::vector<int> rows;
        const auto& mask = window->Map1->layer(0)->passing();
        for (size_t r = 0; r < mask.size(); ++r)
            if (mask[r])
                rows.push_back(int(r));
        return rows;
    }
    void expectComplement() const {
        const auto& query = window->Map1->layer(0)->passing();
        const auto& base = window->Map1->layer(1)->passing();
        ASSERT_EQ(query.size(), base.size());
        for (size_t r = 0; r < query.size(); ++r)
            EXPECT_EQ(int(query[r]) + int(base[r]), 1) << "area " << r;
    }
    void drag(int row, int lo, int hi) {
        msslider::MSSlider* slider = window->MSSlider1.at(size_t(row));
        window->dynamicQuery().focusHandling(row);
        slider->setValue(1, 1, lo);
        slider->setValue(1, 2, hi);
        slider->setTouched(true);
        window->dynamicQuery().scrollHandling(row);
    }
    QTemporaryDir m_dir;
    std::vector<QString> m_names;
};

// A text filter and a slider, each case against the same filter computed here from the
// fixture's values: blank and null text are "(missing)".
TEST_F(TextFilterTest, ATextFilterAndASliderPassWhatBothAdmit) {
    openNames();
    struct Case {
        const char* what;
        QStringList ticked;
        int sliderHigh;  // position of A's high thumb, -1: slider unmoved
    };
    const Case cases[] = {
        {"one value twice in the data", {"Alba"}, -1},
        {"a quote and non-ASCII letters", {"O'Brien", "Ærø"}, -1},
        {"missing only", {""}, -1},
        {"missing and a value, with the slider", {QString(), "Zürich"}, 30},
        {"a value that reads like a condition", {kQuoteTrap}, -1},
        {"none ticked", {}, -1},
        {"the slider cuts part of the ticked values", {"Alba", "alba", "O'Brien"}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->dynamicQuery().resetAction();
        if (c.sliderHigh >= 0)
            drag(0, 0, c.sliderHigh);
        window->dynamicQuery().setTextFilter("NAME", c.ticked);
        const double high = c.sliderHigh < 0 ? 1e300 : 90.0 * c.sliderHigh / 60;
        std::vector<int> expected;
        for (int r = 0; r < 10; ++r) {
            const QString& name = m_names[size_t(r)];
            const bool missing = name.trimmed().isEmpty();
            const bool ticked =
                std::any_of(c.ticked.begin(), c.ticked.end(), [&](const QString& t) {
                    return t.trimmed().isEmpty() ? missing : !missing && t == name;
                });
            if (ticked && 10.0 * r <= high)
                expected.push_back(r);
        }
        EXPECT_EQ(passing(), expected) << window->Map1->layer(0)->FilterExpression().toStdString();
        expectComplement();
        QApplication::processEvents();  // the count follows the drawing of the query layer
        // Areas failing for want of a name are counted apart, as for a number field.
        int failingMissing = 0;
        for (int r = 0; r < 10; ++r)
            failingMissing += m_names[size_t(r)].trimmed().isEmpty() &&
                              std::find(expected.begin(), expected.end(), r) == expected.end();
        EXPECT_EQ(window->passCountText(),
                  QString("%1 of 10").arg(expected.size()) +
                      (failingMissing ? QString(" \u00b7 %1 missing").arg(failingMissing) : ""));
        // The panel never hides a filter in use.
        auto* line = window->Picture1->findChild<QLabel*>("textFilterLine_0");
        ASSERT_TRUE(line && line->isVisible());
        EXPECT_TRUE(line->text().contains(QString("NAME: %1 of 7 values").arg(c.ticked.size())))
            << line->text().toStdString();
    }
    // Every value ticked restricts nothing: the filter and its line go.
    window->dynamicQuery().resetAction();
    window->dynamicQuery().setTextFilter("NAME", {"Alba"});
    window->dynamicQuery().setTextFilter(
        "NAME", {"Alba", "alba", "O'Brien", "Zürich", "Ærø", kQuoteTrap, ""});
    EXPECT_TRUE(window->dynamicQuery().textFilters().isEmpty());
    EXPECT_FALSE(window->Picture1->findChild<QLabel*>("textFilterLine_0")->isVisible());
    EXPECT_EQ(passing().size(), 10u);
    EXPECT_THROW(window->dynamicQuery().setTextFilter("A", {"1"}), std::invalid_argument);
}

// A drag with a text filter in force keeps it; Reset clears it with the sliders.
TEST_F(TextFilterTest, DragsKeepTheFilterAndResetClearsIt) {
    openNames();
    window->dynamicQuery().setTextFilter("NAME", {"Alba", "O'Brien"});
    EXPECT_EQ(passing(), (std::vector<int>{0, 1, 6, 9}));
    drag(1, 0, 50);  // B up to 4.33: rows 0..7
    EXPECT_EQ(passing(), (std::vector<int>{0, 1, 6}));
    drag(0, 0, 30);  // then A up to 45 as well
    EXPECT_EQ(passing(), (std::vector<int>{0, 1}));
    expectComplement();
    window->reset->click();
    EXPECT_TRUE(window->dynamicQuery().textFilters().isEmpty());
    EXPECT_EQ(passing().size(), 10u);
    EXPECT_FALSE(window->Picture1->findChild<QLabel*>("textFilterLine_0")->isVisible());
}

// The dialog: values with counts, search, All and None on what the search shows, each tick
// filtering at once.
TEST_F(TextFilterTest, TheDialogTicksValuesAndFiltersAtOnce) {
    openNames();
    window->menuFilterText->trigger();
    auto* dialog = window->findChild<QDialog*>("textFilterDialog");
    ASSERT_TRUE(dialog && dialog->isVisible());
    auto* list = dialog->findChild<QListView*>("textFilterValues");
    QAbstractItemModel* model = list->model();
    QStringList shown;
    for (int r = 0; r < model->rowCount(); ++r)
        shown << model->index(r, 0).data().toString();
    EXPECT_EQ(shown.first(), "(missing)   (2)");
    EXPECT_TRUE(shown.contains("O'Brien   (2)"));
    EXPECT_EQ(shown.size(), 7);
    dialog->findChild<QLineEdit*>("textFilterSearch")->setText("alba");
    ASSERT_EQ(model->rowCount(), 2);
    dialog->findChild<QPushButton*>("textFilterNone")->click();
    EXPECT_EQ(passing(), (std::vector<int>{1, 2, 3, 4, 5, 7, 9}));
    model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);  // "Alba" again
    EXPECT_EQ(passing(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 9}));
    expectComplement();
    dialog->findChild<QLineEdit*>("textFilterSearch")->clear();
    dialog->findChild<QPushButton*>("textFilterAll")->click();
    EXPECT_TRUE(window->dynamicQuery().textFilters().isEmpty());
}

// A filter whose field goes is dropped with a message, never silently.
TEST_F(TextFilterTest, AnotherGeographyDropsTheFilterWithAMessage) {
    openNames();
    window->dynamicQuery().setTextFilter("NAME", {"Alba"});
    dialogs.messages.clear();
    window->loadGeography(testdata::appData(), "states");
    EXPECT_TRUE(window->dynamicQuery().textFilters().isEmpty());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains("NAME")) << dialogs.messages[0].toStdString();
    EXPECT_EQ(passing().size(), 51u);
}

// Typed bounds between two slider positions filter exactly, on both scales; the thumbs stand
// at the nearest positions, the label shows the typed values, and a drag brings positions back.
TEST_F(TextFilterTest, TypedBoundsBetweenPositionsFilterExactly) {
    std::vector<double> values;
    for (int r = 0; r < 200; ++r)
        values.push_back(std::round(r * 0.37 * 1000) / 1000);
    writeSquares(m_dir.path(), "dense", {{"A", values}});
    openWindow();
    window->loadGeography(m_dir.path(), "dense");
    ASSERT_EQ(window->fieldList, QStringList({"A"}));
    for (const bool linear : {true, false}) {
        SCOPED_TRACE(linear ? "linear" : "by rank");
        if (linear)
            window->dynamicQuery().chooseLinear();
        else
            window->dynamicQuery().chooseUniform();
        // Positions 10 and 11 are worth about 12.27 and 13.49 on the linear scale; the bounds
        // lie strictly between them.
        const double lo = linear ? 12.5 : 19.3, hi = linear ? 13.3 : 20.1;
        QString reason;
        ASSERT_TRUE(window->dynamicQuery().setTypedBounds(0, {{lo, hi}}, &reason))
            << reason.toStdString();
        const auto direct = std::count_if(values.begin(), values.end(),
                                          [&](double v) { return v >= lo && v <= hi; });
        EXPECT_EQ(passing().size(), size_t(direct));
        EXPECT_EQ(window->Label2[0]->text(),
                  QLocale().toString(lo) + " - " + QLocale().toString(hi));
        msslider::MSSlider* slider = window->MSSlider1[0];
        const double span = values.back() - values.front();
        if (linear) {
            EXPECT_EQ(slider->Value(1, 1), int(std::lround(lo / span * 60)));
            EXPECT_EQ(slider->Value(1, 2), int(std::lround(hi / span * 60)));
        }
        expectComplement();
        // A press without a move keeps them; a movement of a thumb brings positions back.
        window->dynamicQuery().focusHandling(0);
        EXPECT_EQ(passing().size(), size_t(direct));
        slider->setValue(1, 2, slider->Value(1, 2) + 5);
        window->dynamicQuery().scrollHandling(0);
        EXPECT_TRUE(window->dynamicQuery().typedBounds(0).isEmpty());
        EXPECT_NE(passing().size(), size_t(direct));
    }
}

// The dialog refuses text that is no number and a low bound above the high one, with a reason,
// and stays open; good text closes it and filters.
TEST_F(TextFilterTest, TheBoundsDialogRefusesBadTextWithAReason) {
    openNames();
    QTest::mouseDClick(window->Label2[0], Qt::LeftButton);
    auto* dialog = window->findChild<QDialog*>("typedBoundsDialog");
    ASSERT_TRUE(dialog && dialog->isVisible());
    auto* low = dialog->findChild<QLineEdit*>("typedLow_0");
    auto* high = dialog->findChild<QLineEdit*>("typedHigh_0");
    auto* reason = dialog->findChild<QLabel*>("typedReason");
    auto* ok = dialog->findChild<QPushButton*>("typedOk");
    EXPECT_EQ(low->text(), "0");
    EXPECT_EQ(high->text(), "90");
    const struct {
        const char* low;
        const char* high;
        const char* says;
    } refused[] = {{"abc", "20", "\"abc\" is not a number"},
                   {"30", "20", "above the high bound"},
                   {"10", "", "\"\" is not a number"},
                   {"1e999", "20", "is not a number"}};
    for (const auto& r : refused) {
        low->setText(r.low);
        high->setText(r.high);
        ok->click();
        EXPECT_TRUE(dialog->isVisible()) << r.low;
        EXPECT_TRUE(reason->text().contains(r.says)) << reason->text().toStdString();
    }
    EXPECT_EQ(passing().size(), 10u);
    low->setText("15");
    high->setText("45");
    ok->click();
    QApplication::processEvents();
    EXPECT_EQ(passing(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(window->Label2[0]->text(), "15 - 45");
    // F2 on a focused slider opens it too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<QDialog*>("typedBoundsDialog"), nullptr);
    QTest::keyClick(window->MSSlider1[1], Qt::Key_F2);
    auto* again = window->findChild<QDialog*>("typedBoundsDialog");
    ASSERT_TRUE(again && again->isVisible());
    EXPECT_EQ(again->findChild<QLineEdit*>("typedHigh_0")->text(), "5");
    again->reject();
}
