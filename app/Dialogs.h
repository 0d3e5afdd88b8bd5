#pragma once
// Every modal question the program asks goes through this interface, so tests can answer
// them without a real dialog ever blocking.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace veltan {

// The file chosen in a file-open dialog and the entry of its filter the user picked (1-based).
struct FileChoice {
    QString path;  // empty when cancelled
    int filterIndex = 1;
};

// How Save Map Image writes the picture.
struct ImageOptions {
    enum class Size {
        Shown,        // the map's size on the screen
        A4Landscape,  // an A4 page at 300 dots per inch
        A4Portrait,
    };
    Size size = Size::Shown;
    // A title, a legend, the query in words, the count, the data's files and the date with
    // the map.
    bool stamped = false;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A message box with an OK button.
    virtual void message(const QString& text, const QString& title) = 0;
    // The same, with the reason behind it shown on request; the text stays the program's own.
    virtual void messageWithDetails(const QString& text, const QString& title,
                                    const QString& details) {
        message(details.isEmpty() ? text : text + QStringLiteral("\n\n") + details, title);
    }
    virtual bool yesNo(const QString& text, const QString& title) = 0;
    // nullopt when cancelled.
    virtual std::optional<QString> input(const QString& prompt, const QString& title,
                                         const QString& defaultText) = 0;
    // A file-open dialog; `filter` uses the "Description (*.ext)|*.ext" form, pairs separated
    // by "|". Returns the full path, or an empty text when cancelled.
    virtual QString openFile(const QString& filter, const QString& title) = 0;
    // A file-open dialog that also tells which filter entry was in use. Without a dialog that
    // can say so, the entry is the first whose pattern fits the chosen file.
    virtual FileChoice openFileOfType(const QString& filter, const QString& title) {
        FileChoice choice;
        choice.path = openFile(filter, title);
        choice.filterIndex = filterIndexFitting(filter, choice.path);
        return choice;
    }

    // The 1-based entry of a "Description|*.ext|..." filter whose pattern fits `path`, or 1.
    static int filterIndexFitting(const QString& filter, const QString& path);
    // Whether a pattern of the 1-based entry fits the file's name.
    static bool entryFits(const QString& filter, int entry, const QString& path);

    // A file-save dialog with the same filter form, which asks before replacing a file.
    // `filterIndex` (may be null) gives the 1-based entry to start with and receives the one
    // chosen. Returns the full path, or an empty text when cancelled.
    virtual QString saveFile(const QString& filter, const QString& title,
                             const QString& suggestedPath, int* filterIndex);
    // A choice among `items`; the index chosen, nullopt when cancelled.
    virtual std::optional<int> chooseItem(const QString& prompt, const QString& title,
                                          const QStringList& items);

    // The name and expression of a new computed field; nullopt when cancelled. `check` says
    // what is wrong with an answer (empty: nothing); a dialog that can shows that and stays
    // open. Without one of its own the two are asked for one after the other.
    struct ComputedFieldAnswer {
        QString name;
        QString expression;
    };
    using ComputedFieldCheck = std::function<QString(const QString&, const QString&)>;
    virtual std::optional<ComputedFieldAnswer> computedField(const QStringList& fields,
                                                             const ComputedFieldCheck& check);

    // A progress bar for a long task, shown while the object lives.
    class Progress {
    public:
        virtual ~Progress() = default;
        // False once the user asked to cancel.
        virtual bool advance(qint64 done) = 0;
    };
    virtual std::unique_ptr<Progress> progress(const QString& label, const QString& title,
                                               qint64 total);

    // How to write the map's picture, starting from `proposed`; nullopt when cancelled.
    // Without a dialog to ask in, the picture is the map alone at its size on the screen, as
    // it always was.
    virtual std::optional<ImageOptions> imageOptions(const ImageOptions& proposed) {
        (void)proposed;
        return ImageOptions{};
    }
    // What a relate made of the keys. With `offerAlike` it offers to match the keys written
    // alike; true when the user takes that. Without a dialog to show it in, nothing is shown
    // and the relate stays as made.
    virtual bool joinReport(const QString& text, const QString& title, bool offerAlike) {
        (void)text, (void)title, (void)offerAlike;
        return false;
    }
};

class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : m_parent(parent) {}
    void message(const QString& text, const QString& title) override;
    void messageWithDetails(const QString& text, const QString& title,
                            const QString& details) override;
    bool yesNo(const QString& text, const QString& title) override;
    std::optional<QString> input(const QString& prompt, const QString& title,
                                 const QString& defaultText) override;
    QString openFile(const QString& filter, const QString& title) override;
    FileChoice openFileOfType(const QString& filter, const QString& title) override;
    QString saveFile(const QString& filter, const QString& title, const QString& suggestedPath,
                     int* filterIndex) override;
    std::optional<int> chooseItem(const QString& prompt, const QString& title,
                                  const QStringList& items) override;
    std::unique_ptr<Progress> progress(const QString& label, const QString& title,
                                       qint64 total) override;
    std::optional<ComputedFieldAnswer> computedField(const QStringList& fields,
                                                     const ComputedFieldCheck& check) override;
    std::optional<ImageOptions> imageOptions(const ImageOptions& proposed) override;
    bool joinReport(const QString& text, const QString& title, bool offerAlike) override;

private:
    QWidget* m_parent;
};

// "A (*.a)|*.a|B (*.b)|*.b" as a Qt name filter list "A (*.a);;B (*.b)".
QString toQtFileFilter(const QString& filter);

}  // namespace veltan
