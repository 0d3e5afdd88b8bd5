#pragma once
// A real main window on the project's copy of "states", with scripted dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "ScriptedDialogs.h"
#include "TestData.h"
#include "VeltanSliders.h"

class MainWindowTest : public ::testing::Test {
protected:
    void openWindow(const QString& folder = testdata::appData()) {
        veltan::MainWindowOptions options;
        options.programFolder = folder;
        options.dialogs = &dialogs;
        window = std::make_unique<veltan::VeltanSliders>(options);
        window->Load(nullptr);
        window->resize(1000, 760);
        QApplication::processEvents();
    }

    ScriptedDialogs dialogs;
    std::unique_ptr<veltan::VeltanSliders> window;
};
