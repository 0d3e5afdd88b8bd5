#pragma once
// Answers the program's questions from a script and records what it was asked, so no test
// ever waits on a real dialog.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

#include "Dialogs.h"

struct ScriptedDialogs : veltan::Dialogs {
    QStringList messages;  // texts of message boxes, yes/no questions and input prompts, in order
    QStringList messageTitles;   // their titles, in the same order
    QStringList messageDetails;  // the details of each message box that has them
    QStringList fileFilters;     // filters of file dialogs shown
    std::deque<QString> fileAnswers;
    std::deque<int> filterIndexAnswers;  // the filter entry chosen; else the one fitting the file
    std::deque<bool> yesNoAnswers;
    // When no scripted answer is left: answers a yes/no question by its text (else No).
    std::function<bool(const QString&)> yesNoRule;
    std::deque<QString> inputAnswers;
    std::deque<QString> saveAnswers;    // paths the save dialog returns
    std::deque<int> saveFilterAnswers;  // 1-based filter entry chosen there (default: 1)
    std::deque<std::optional<int>> choiceAnswers;
    QStringList choicePrompts;
    QList<QStringList> choiceItems;
    int progressShown = 0;
    qint64 progressLast = -1;
    int progressOpen = 0;              // progress windows shown now
    QList<int> progressOpenAtMessage;  // how many were up under each message box

    void message(const QString& text, const QString& title) override {
        messages << text;
        messageTitles << title;
        progressOpenAtMessage << progressOpen;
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
            return yesNoRule && yesNoRule(text);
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
    QString saveFile(const QString& filter, const QString&, const QString&,
                     int* filterIndex) override {
        fileFilters << filter;
        if (filterIndex) {
            *filterIndex = saveFilterAnswers.empty() ? 1 : saveFilterAnswers.front();
            if (!saveFilterAnswers.empty())
                saveFilterAnswers.pop_front();
        }
        if (saveAnswers.empty())
            return QString();
        QString answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    std::optional<int> chooseItem(const QString& prompt, const QString&,
                                  const QStringList& items) override {
        choicePrompts << prompt;
        choiceItems << items;
        if (choiceAnswers.empty())
            return std::nullopt;
        const std::optional<int> answer = choiceAnswers.front();
        choiceAnswers.pop_front();
        return answer;
    }
    struct RecordingProgress : Progress {
        explicit RecordingProgress(ScriptedDialogs& owner) : owner(owner) { ++owner.progressOpen; }
        ~RecordingProgress() override { --owner.progressOpen; }
        bool advance(qint64 done) override {
            owner.progressLast = done;
            return true;
        }
        ScriptedDialogs& owner;
    };
    std::unique_ptr<Progress> progress(const QString&, const QString&, qint64) override {
        ++progressShown;
        return std::make_unique<RecordingProgress>(*this);
    }
    // Save Map Image's options: the scripted answer, else the map alone as shown.
    std::deque<std::optional<veltan::ImageOptions>> imageOptionAnswers;
    QList<veltan::ImageOptions> imageOptionsProposed;
    std::optional<veltan::ImageOptions> imageOptions(
        const veltan::ImageOptions& proposed) override {
        imageOptionsProposed << proposed;
        if (imageOptionAnswers.empty())
            return Dialogs::imageOptions(proposed);
        const std::optional<veltan::ImageOptions> answer = imageOptionAnswers.front();
        imageOptionAnswers.pop_front();
        return answer;
    }
    // Join reports shown, whether each offered keys written alike, and the answers to that.
    QStringList joinReports;
    QList<bool> joinReportOffers;
    std::deque<bool> joinReportAnswers;
    bool joinReport(const QString& text, const QString&, bool offerAlike) override {
        joinReports << text;
        joinReportOffers << offerAlike;
        if (joinReportAnswers.empty())
            return false;
        const bool answer = joinReportAnswers.front();
        joinReportAnswers.pop_front();
        return answer;
    }
};
