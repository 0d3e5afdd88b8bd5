#pragma once
// Answers the program's questions from a script and records what it was asked, so no test
// ever waits on a real dialog.
#include <QString>
#include <QStringList>
#include <deque>

#include "Dialogs.h"

struct ScriptedDialogs : veltan::Dialogs {
    QStringList messages;  // texts of message boxes, yes/no questions and input prompts, in order
    QStringList messageTitles;   // their titles, in the same order
    QStringList messageDetails;  // the details of each message box that has them
    QStringList fileFilters;     // filters of file dialogs shown
    std::deque<QString> fileAnswers;
    std::deque<int> filterIndexAnswers;  // the filter entry chosen; else the one fitting the file
    std::deque<bool> yesNoAnswers;
    std::deque<QString> inputAnswers;

    void message(const QString& text, const QString& title) override {
        messages << text;
        messageTitles << title;
    }
    void messageWithDetails(const QString& text, const QString& title,
                            const QString& details) override {
        message(text, title);
        messageDetails << details;
    }
    bool yesNo(const QString& text, const QString& title) override {
        messages << text;
        messageTitles << title;
        if (yesNoAnswers.empty())
            return false;
        const bool answer = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return answer;
    }
    std::optional<QString> input(const QString& prompt, const QString& title,
                                 const QString&) override {
        messages << prompt;
        messageTitles << title;
        if (inputAnswers.empty())
            return std::nullopt;
        QString answer = inputAnswers.front();
        inputAnswers.pop_front();
        return answer;
    }
    QString openFile(const QString& filter, const QString&) override {
        fileFilters << filter;
        if (fileAnswers.empty())
            return QString();
        QString answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    veltan::FileChoice openFileOfType(const QString& filter, const QString& title) override {
        veltan::FileChoice choice = Dialogs::openFileOfType(filter, title);
        if (!filterIndexAnswers.empty()) {
            choice.filterIndex = filterIndexAnswers.front();
            filterIndexAnswers.pop_front();
        }
        return choice;
    }
};
