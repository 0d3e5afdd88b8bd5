#pragma once
// Dialogs for benchmarks: no message ever waits for an answer.
#include <optional>

#include "Dialogs.h"

struct SilentDialogs : veltan::Dialogs {
    void message(const QString&, const QString&) override {}
    bool yesNo(const QString&, const QString&) override { return false; }
    std::optional<QString> input(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QString openFile(const QString&, const QString&) override { return {}; }
};
