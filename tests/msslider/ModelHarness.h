#pragma once
// A range slider model with a view that records what the model asked of it, and helpers to
// drive it in twips the way the widget does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MSSliderModel.h"

namespace msslider::testing {

class RecordingView : public MSSliderView {
public:
    std::vector<std::string> log;  // events and element creation/destruction, in order
    int elementMoves = 0;
    int trackMoves = 0;
    // Called when an event is raised, before it is logged; lets a test read the model there.
    std::function<void(SliderEvent)> onEvent;

    void createElement(int i) override { log.push_back("create " + std::to_string(i)); }
    void destroyElement(int i) override { log.push_back("destroy " + std::to_string(i)); }
    void elementChanged(int) override { ++elementMoves; }
    void trackChanged() override { ++trackMoves; }
    void repaintTrack() override {}
    void raise(SliderEvent e) override {
        if (onEvent)
            onEvent(e);
        switch (e) {
            case SliderEvent::Resize:
                log.push_back("Resize");
                break;
            case SliderEvent::Show:
                log.push_back("Show");
                break;
            case SliderEvent::Change:
                log.push_back("Change");
                break;
            case SliderEvent::Scroll:
                log.push_back("scroll");
                break;
        }
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
};

// A model at the main window's design size (2415 x 255 twips), resized and shown, so that
// UnitWidth is 36 and slider 1 spans 0..60.
struct Slider {
    RecordingView view;
    MSSliderModel model{&view};

    explicit Slider(double width = 2415, double height = 255, int32_t min = 0, int32_t max = 60) {
        model.storeMin(min);
        model.storeMax(max);
        model.setControlSize(width, height);
        model.resizeHandling();
        model.showHandling();
        view.take();
    }

    // Puts the sliders at the given ranges, without events.
    void set(std::vector<std::pair<int32_t, int32_t>> ranges) {
        model.Copy_Slider(int(ranges.size()), [&](int i, int side) {
            return double(side == 1 ? ranges[i - 1].first : ranges[i - 1].second);
        });
        view.take();
    }

    std::vector<std::pair<int32_t, int32_t>> ranges() const {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int i = 1; i <= model.sliderCount(); ++i)
            out.push_back({model.low(i), model.high(i)});
        return out;
    }

    // Pointer x, relative to the left thumb of slider i, that lies inside the unit of value v.
    double leftX(int i, int32_t v, double intoUnit = 5) const {
        return double(model.PositionOfValue(v)) + intoUnit - model.element(i).leftThumb.left;
    }
    double rightX(int i, int32_t v, double intoUnit = 5) const {
        return double(model.PositionOfValue(v)) + intoUnit - model.element(i).rightThumb.left;
    }

    void dragLeftTo(int i, int32_t v) {
        model.thumbPressed();
        model.leftThumbMoved(i, leftX(i, v));
    }
    void dragRightTo(int i, int32_t v) {
        model.thumbPressed();
        model.rightThumbMoved(i, rightX(i, v));
    }
    // Presses the bar of slider i at anchor x and moves the pointer by dx twips.
    void dragBarBy(int i, double dx, double anchor = 100) {
        model.barPressed(anchor);
        model.barMoved(i, anchor + dx);
    }
};

}  // namespace msslider::testing
