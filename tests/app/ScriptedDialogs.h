#pragma once
// Answers the program's questions from a script and records what it was asked, so no test
// ever waits on a real dialog.
#include <QString>
#include <QStringList>
#include <deque>

#include "Dialogs.h"

struct ScriptedDialogs : veltan::Dialogs {
    QStringList messages;  // texts of message boxes, in order
    QStringList messageTitles;
    QStringList fileFilters;  // filters of file dialogs shown
    std::deque<QString> fileAnswers;
    std::deque<bool> yesNoAnswers;
    std::deque<QString> inputAnswers;

    void message(const QString& text, const QString& title) override {
        messages << text;
        messageTitles << title;
    }
    bool yesNo(const QString& text, const QString&) override {
        messages << text;
        if (yesNoAnswers.empty())
            return false;
        const bool answer = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return answer;
    }
    std::optional<QString> input(const QString& prompt, const QString&, const QString&) override {
        messages << prompt;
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
};
