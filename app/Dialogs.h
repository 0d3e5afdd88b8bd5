#pragma once
// Every modal question the program asks goes through this interface, so tests can answer
// them without a real dialog ever blocking.
#include <QString>
#include <optional>

class QWidget;

namespace veltan {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A message box with an OK button.
    virtual void message(const QString& text, const QString& title) = 0;
    virtual bool yesNo(const QString& text, const QString& title) = 0;
    // nullopt when cancelled.
    virtual std::optional<QString> input(const QString& prompt, const QString& title,
                                         const QString& defaultText) = 0;
    // A file-open dialog; `filter` uses the "Description (*.ext)|*.ext" form, pairs separated
    // by "|". Returns the full path, or an empty text when cancelled.
    virtual QString openFile(const QString& filter, const QString& title) = 0;
};

class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : m_parent(parent) {}
    void message(const QString& text, const QString& title) override;
    bool yesNo(const QString& text, const QString& title) override;
    std::optional<QString> input(const QString& prompt, const QString& title,
                                 const QString& defaultText) override;
    QString openFile(const QString& filter, const QString& title) override;

private:
    QWidget* m_parent;
};

// "A (*.a)|*.a|B (*.b)|*.b" as a Qt name filter list "A (*.a);;B (*.b)".
QString toQtFileFilter(const QString& filter);

}  // namespace veltan
