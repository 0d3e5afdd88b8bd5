#pragma once
// A real main window on the project's copy of "states", with scripted dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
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

    // The pixel of the map's picture under a point in the map's widget pixels. The picture has
    // the screen's pixels, more than the widget's on a high-density screen.
    QPoint mapPicturePixel(QPointF p) const {
        const double ratio = window->Map1->pixelRatio();
        return {int(std::floor(p.x() * ratio)), int(std::floor(p.y() * ratio))};
    }
    // ... and under a point of the map.
    QPoint mapPicturePixelAt(mapcomponent::Point p) const {
        return mapPicturePixel(window->Map1->fromMapPoint(p));
    }

    ScriptedDialogs dialogs;
    std::unique_ptr<veltan::VeltanSliders> window;
};
