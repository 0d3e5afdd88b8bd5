// File > Filter by Text Field...: a text field's distinct values with their counts, a search
// box and tick boxes. It stays open beside the map, so each tick shows on the map at once. A
// filter in use shows as a line below the slider rows, which opens the dialog again.
#include <QAbstractListModel>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "InSet.h"
#include "MSSlider.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {

// Restricts the query to ticked values of text fields and keeps the dialog, the query and the
// lines under the sliders in step. The values of a field come from the layer's text dictionary
// into a list model, and a proxy narrows what the view shows. A tick travels from the model
// through its callback to the query's setTextFilter(). The query holds the filters: the dialog and
// the lines read them back through textFilters() instead of keeping a copy. After a rebuild the
// stale filters must go first, then the areas are filtered again, and only then are the lines and
// an open dialog refreshed.
const QString kMissing = QStringLiteral("(missing)");
// An open dialog is found again by this object name, not through a stored pointer.
const QString kDialogName = QStringLiteral("textFilterDialog");
// The slot number follows, so the first line is textFilterLine_0 and the second textFilterLine_1.
const QString kLinePrefix = QStringLiteral("textFilterLine_");

// The values of one text field, each with its count and tick. Thousands of values are rows of
// one view, not widgets; the search narrows the view through a proxy.
class TextValuesModel : public QAbstractListModel {
public:
    // The value is what the filter receives, while the shown text is what the list displays and
    // the search reads. They differ only for the missing row, whose value is empty.
    struct Entry {
        QString value;  // empty for "(missing)"
        QString shown;
        int count = 0;
        bool ticked = true;
    };

    // Replaces all rows without calling onTicksChanged, so loading a field does not write a filter
    // back to the query.
    void reset(std::vector<Entry> entries) {
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
    }
    const std::vector<Entry>& entries() const { return m_entries; }
    // Runs after each accepted setData() or setTicks() call, even when the ticks end up as they
    // were.
    std::function<void()> onTicksChanged;

    // The list is flat: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(m_entries.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(m_entries.size()))
            return {};
        const Entry& e = m_entries[size_t(index.row())];
        switch (role) {
            case Qt::DisplayRole:
                return QStringLiteral("%1   (%2)").arg(e.shown).arg(e.count);
            case Qt::CheckStateRole:
                return e.ticked ? Qt::Checked : Qt::Unchecked;
            // The search reads the text without its count. For "Wake   (12)", typing 12 would
            // otherwise find the row by its number of areas.
            case Qt::UserRole:
                return e.shown;  // what the search looks in
            case Qt::UserRole + 1:
                return e.value;
            default:
                return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
                               : Qt::NoItemFlags;
    }
    // Only the tick can be edited; other roles are refused. The view is told before the callback
    // runs, so it is up to date when the filter is applied.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::CheckStateRole || !index.isValid())
            return false;
        m_entries[size_t(index.row())].ticked = value.toInt() == Qt::Checked;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        if (onTicksChanged)
            onTicksChanged();
        return true;
    }
    // Ticks or unticks the given rows at once, then reports one change.
    void setTicks(const std::vector<int>& rows, bool ticked) {
        for (int row : rows)
            m_entries[size_t(row)].ticked = ticked;
        // The changed rows may be scattered, so one signal covers the first row to the last. An
        // empty model has no last row to name, hence the test.
        if (!m_entries.empty())
            emit dataChanged(this->index(0), this->index(int(m_entries.size()) - 1),
                             {Qt::CheckStateRole});
        // One call for the whole batch: unticking 3000 values sets the filter once, not 3000
        // times.
        if (onTicksChanged)
            onTicksChanged();
    }

private:
    std::vector<Entry> m_entries;
};

// A null layer gives an empty list, so callers can use "no fields" as one test for both cases.
QStringList textFieldsOf(const MapLayerPtr& layer) {
    QStringList fields;
    if (!layer)
        return fields;
    for (const Column& column : layer->data()->attributes->columns)
        if (column.isText())
            fields << column.name();
    return fields;
}

class TextFilterDialog : public QDialog {
public:
    TextFilterDialog(VeltanSliders& window) : QDialog(&window), m_window(window) {
        setObjectName(kDialogName);
        setWindowTitle(QStringLiteral("Filter by Text Field"));
        // Closing deletes the dialog, search text included. The next opening builds a new one and
        // takes its ticks from the query.
        setAttribute(Qt::WA_DeleteOnClose);
        m_field = new QComboBox(this);
        m_field->setObjectName(QStringLiteral("textFilterField"));
        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("textFilterSearch"));
        m_search->setPlaceholderText(QStringLiteral("Search the values"));
        m_search->setClearButtonEnabled(true);
        m_list = new QListView(this);
        m_list->setObjectName(QStringLiteral("textFilterValues"));
        // Lets the view measure one row for all of them, which matters with thousands of values.
        m_list->setUniformItemSizes(true);
        m_proxy.setSourceModel(&m_model);
        m_proxy.setFilterRole(Qt::UserRole);
        m_proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        m_list->setModel(&m_proxy);
        auto* all = new QPushButton(QStringLiteral("All"), this);
        all->setObjectName(QStringLiteral("textFilterAll"));
        auto* none = new QPushButton(QStringLiteral("None"), this);
        none->setObjectName(QStringLiteral("textFilterNone"));
        m_summary = new QLabel(this);
        m_summary->setObjectName(QStringLiteral("textFilterSummary"));
        auto* close = new QPushButton(QStringLiteral("Close"), this);
        close->setObjectName(QStringLiteral("textFilterClose"));

        auto* top = new QHBoxLayout;
        top->addWidget(new QLabel(QStringLiteral("Field:"), this));
        top->addWidget(m_field, 1);
        auto* bottom = new QHBoxLayout;
        bottom->addWidget(all);
        bottom->addWidget(none);
        bottom->addWidget(m_summary, 1);
        bottom->addWidget(close);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(top);
        layout->addWidget(m_search);
        layout->addWidget(m_list, 1);
        layout->addLayout(bottom);
        resize(320, 460);

        connect(m_field, &QComboBox::currentTextChanged, this, [this] { loadValues(); });
        connect(m_search, &QLineEdit::textChanged, this,
                [this](const QString& text) { m_proxy.setFilterFixedString(text); });
        // "All" and "None" act on the values the search shows.
        connect(all, &QPushButton::clicked, this, [this] { tickShown(true); });
        connect(none, &QPushButton::clicked, this, [this] { tickShown(false); });
        connect(close, &QPushButton::clicked, this, &QDialog::close);
        // Ticks reach the query from here on. The refreshFields() call below loads through
        // reset(), so opening the dialog leaves the filters alone.
        m_model.onTicksChanged = [this] { apply(); };
        refreshFields();
    }

    // The geography's text fields again (after a load or a relate), keeping the field shown.
    void refreshFields(const QString& wanted = QString()) {
        const QString keep = wanted.isEmpty() ? m_field->currentText() : wanted;
        const QStringList fields = textFieldsOf(m_window.geographyName.isEmpty()
                                                    ? nullptr
                                                    : m_window.Map1->layer(m_window.geographyName));
        {
            // Clearing and refilling the box would emit currentTextChanged and load values for
            // fields passed on the way. With signals blocked, the one loadValues() call below does
            // it, also when the field is the same but its data are new.
            const QSignalBlocker block(m_field);
            m_field->clear();
            m_field->addItems(fields);
            const int at = int(fields.indexOf(keep));
            // A field that is gone gives way to the first one, and no fields at all to no
            // selection.
            m_field->setCurrentIndex(at >= 0 ? at : (fields.isEmpty() ? -1 : 0));
        }
        loadValues();
    }

private:
    // Rebuilds the rows for the chosen field, taking the ticks from the query's filter. Without a
    // layer, column or dictionary the list is simply emptied.
    void loadValues() {
        std::vector<TextValuesModel::Entry> entries;
        const QString field = m_field->currentText();
        const MapLayerPtr layer = m_window.geographyName.isEmpty()
                                      ? nullptr
                                      : m_window.Map1->layer(m_window.geographyName);
        const int column = layer ? layer->data()->attributes->fieldIndex(field) : -1;
        const auto dictionary =
            column >= 0 ? layer->data()->engine->textDictionary(column) : nullptr;
        if (dictionary) {
            const auto filters = m_window.dynamicQuery().textFilters();
            const auto filter = filters.constFind(field);
            // A field without a filter lets every value through, so all its rows start ticked.
            // With a filter, only the values it names do.
            const bool filtered = filter != filters.cend();
            QSet<QString> ticked;
            if (filtered)
                for (const QString& v : *filter)
                    ticked.insert(v.isEmpty() ? QString() : v);
            // Nulls and blank texts share one row: 3 nulls and a blank text counted twice show as
            // "(missing)   (5)".
            int missing = int(dictionary->nullCount);
            entries.reserve(dictionary->values.size() + 1);
            for (size_t v = 0; v < dictionary->values.size(); ++v) {
                const std::string_view text = dictionary->values[v];
                if (isBlankText(text)) {
                    missing += int(dictionary->counts[v]);
                    continue;
                }
                const QString value = QString::fromUtf8(text.data(), qsizetype(text.size()));
                entries.push_back(TextValuesModel::Entry{value, value, int(dictionary->counts[v]),
                                                         !filtered || ticked.contains(value)});
            }
            // Upper and lower case sort together. Values that differ only in case fall back to the
            // exact comparison, so their order is the same on each load.
            std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                const int order = a.value.compare(b.value, Qt::CaseInsensitive);
                return order != 0 ? order < 0 : a.value < b.value;
            });
            // Added after the sort so that it stays at the top, and left out when nothing is
            // missing.
            if (missing > 0)
                entries.insert(entries.begin(), {QString(), kMissing, missing,
                                                 !filtered || ticked.contains(QString())});
        }
        m_model.reset(std::move(entries));
        updateSummary();
    }

    // Proxy rows are positions in the narrowed list and must be mapped back: with a search active,
    // shown row 0 may be model row 41. The rows are collected first and then changed in one batch.
    void tickShown(bool ticked) {
        std::vector<int> rows;
        rows.reserve(size_t(m_proxy.rowCount()));
        for (int r = 0; r < m_proxy.rowCount(); ++r)
            rows.push_back(m_proxy.mapToSource(m_proxy.index(r, 0)).row());
        m_model.setTicks(rows, ticked);
    }

    // Sends all ticked values of the field, including those the search hides at the moment, so
    // narrowing the list never narrows the filter. The missing row goes along as an empty string.
    void apply() {
        QStringList values;
        for (const auto& e : m_model.entries())
            if (e.ticked)
                values << e.value;
        try {
            m_window.dynamicQuery().setTextFilter(m_field->currentText(), values);
        } catch (const std::exception& error) {
            // The error ends here as a message, since apply() runs inside a Qt signal or model
            // call that should not be left by an exception.
            m_window.dialogs().message(QString::fromStdString(error.what()),
                                       VeltanSliders::programTitle());
        }
        updateSummary();
    }

    // Counts the whole model, not just the rows the search shows, so typing in the search box
    // leaves the numbers as they are.
    void updateSummary() {
        const auto& entries = m_model.entries();
        const auto ticked =
            std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.ticked; });
        m_summary->setText(QStringLiteral("%1 of %2 ticked").arg(ticked).arg(entries.size()));
    }

    // The window is also the dialog's parent, which deletes the dialog with it at the latest.
    VeltanSliders& m_window;
    QComboBox* m_field = nullptr;
    QLineEdit* m_search = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_summary = nullptr;
    // Declared before the proxy, so it is destroyed after the proxy that reads from it.
    TextValuesModel m_model;
    QSortFilterProxyModel m_proxy;
};

}  // namespace

void VeltanSliders::createTextFilterItems(QMenu* menuFile) {
    menuFilterText = menuFile->addAction(QStringLiteral("Filter by Text Field..."));
    menuFilterText->setObjectName(QStringLiteral("menuFilterText"));
    connect(menuFilterText, &QAction::triggered, this,
            [this] { guarded([this] { openTextFilterDialog(); }); });
}

// With an empty field an open dialog keeps the one it shows; a link from a filter line names its
// own. The message tells a missing layer from a layer without text fields.
void VeltanSliders::openTextFilterDialog(const QString& field) {
    const MapLayerPtr layer = geographyName.isEmpty() ? nullptr : queryLayer();
    if (textFieldsOf(layer).isEmpty()) {
        m_dialogs->message(
            layer ? QStringLiteral("%1 has no text field to filter by.").arg(geographyName)
                  : QStringLiteral("Select Layer first"),
            programTitle());
        return;
    }
    // The cast relies on kDialogName being used for no other dialog under this window.
    auto* dialog = static_cast<TextFilterDialog*>(findChild<QDialog*>(kDialogName));
    if (!dialog)
        dialog = new TextFilterDialog(*this);
    // A new dialog has already loaded its first field; this call switches to the one asked for and
    // brings a reused dialog up to date.
    dialog->refreshFields(field);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// Labels are kept and reused by slot, one slot per filter in the map's key order, so a label may
// show another field next time.
void VeltanSliders::showTextFilterLines() {
    const QMap<QString, QStringList> filters = m_query.textFilters();
    const QList<QLabel*> lines = Picture1->findChildren<QLabel*>(
        QRegularExpression(QStringLiteral("^") + kLinePrefix), Qt::FindDirectChildrenOnly);
    // Spare labels are hidden, not deleted: going from three filters to one hides slots 1 and 2.
    // This comes before the early return so that removing the last filter clears its line too.
    for (QLabel* line : lines)
        if (line->property("slot").toInt() >= int(filters.size()))
            line->hide();
    // The first row's label is the measure for position and height below, so without one nothing
    // can be placed.
    if (filters.isEmpty() || Label1.empty())
        return;
    // Below the last visible row (or the note that there is nothing to slide).
    int top = Label1[0]->y() + rowSpacing * int(fieldList.size());
    if (fieldList.isEmpty())
        if (auto* note = Picture1->findChild<QLabel*>(QStringLiteral("nothingToFilter")))
            if (note->isVisible())
                top = note->geometry().bottom() + 8;
    const MapLayerPtr layer = queryLayer();
    int slot = 0;
    for (auto it = filters.cbegin(); it != filters.cend(); ++it, ++slot) {
        auto* line = Picture1->findChild<QLabel*>(kLinePrefix + QString::number(slot));
        if (!line) {
            line = new QLabel(Picture1);
            line->setObjectName(kLinePrefix + QString::number(slot));
            line->setProperty("slot", slot);
            line->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
            // Connected once, when the label is made. The field arrives with the link, so a reused
            // label still opens the field it currently shows.
            connect(line, &QLabel::linkActivated, this, [this](const QString& field) {
                guarded([&] { openTextFilterDialog(field); });
            });
        }
        // Matches the number of rows in the dialog: the values without the blank ones, plus one
        // row if anything is missing. With 10 values, 2 of them blank, that is 10 - 2 + 1 = 9.
        size_t entries = 0;
        const int column = layer ? layer->data()->attributes->fieldIndex(it.key()) : -1;
        if (const auto dictionary =
                column >= 0 ? layer->data()->engine->textDictionary(column) : nullptr)
            entries = dictionary->values.size() - dictionary->blanks.size() +
                      (dictionary->nullCount > 0 || !dictionary->blanks.empty() ? 1 : 0);
        const QString text =
            QStringLiteral("%1: %2 of %3 values").arg(it.key()).arg(it.value().size()).arg(entries);
        // Field names are data and may hold quotes, & or <, which would break the link or its text
        // unless escaped.
        line->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                          .arg(it.key().toHtmlEscaped(), text.toHtmlEscaped()));
        line->setToolTip(QStringLiteral("Areas pass only with a ticked value of %1; click to "
                                        "change the ticks.")
                             .arg(it.key()));
        line->move(Label1[0]->x(), top + slot * (Label1[0]->height() + 6));
        line->resize(std::max(0, Picture1->width() - line->x() - 4), Label1[0]->height() + 2);
        line->show();
    }
    // After the loop slot equals the number of lines. With top 130, a label height of 17 and two
    // lines, the bottom is 130 + 2 * 23 + 8 = 184. The panel only grows here; it is not shrunk
    // when lines go away.
    const int bottom = top + slot * (Label1[0]->height() + 6) + 8;
    if (Picture1->height() < bottom)
        setPanelSize(Picture1->width(), bottom);
}

// Brings the text filters in line with the geography after its data were rebuilt. Stale filters
// are dropped before anything reads the filters again.
void VeltanSliders::keepTextFiltersAfterRebuild() {
    const QString dropped = m_query.dropStaleTextFilters();
    // Dropping the last filter also needs a new pass, since areas it held back may now get
    // through. With no filter before or after, the pass is skipped.
    if (!m_query.textFilters().isEmpty() || !dropped.isEmpty())
        guarded([this] { m_query.refilterForTextFilters(); });
    showTextFilterLines();
    // A dialog left open would list values of the old data, so it is reloaded, or closed when
    // there is no text field left to show.
    if (auto* dialog = static_cast<TextFilterDialog*>(findChild<QDialog*>(kDialogName))) {
        if (textFieldsOf(queryLayer()).isEmpty())
            dialog->close();
        else
            dialog->refreshFields();
    }
    // Told last, when the lines and the dialog already show the filters that remain.
    if (!dropped.isEmpty())
        m_dialogs->message(dropped, programTitle());
}

}  // namespace veltan
