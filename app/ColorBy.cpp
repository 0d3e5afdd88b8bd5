// Colour-by: the passing features coloured by one numeric field, with a min/max legend.
#include <QComboBox>
#include <QLabel>

#include "NumberFormat.h"
#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

namespace {
// Each step of the handling goes on when the one before fails, so the pointer is always
// restored and the slider filters are always put back.
template <typename F>
void skipFailure(F&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

int symbolKindFor(int shapeType) {
    if (shapeType == ShapePoint)
        return 0;
    if (shapeType == ShapeLine)
        return 1;
    return 2;
}
}  // namespace

void VeltanSliders::colorbyClick() {
    setBusy(true);
    const MapLayerPtr query = Map1->layer(0);
    skipFailure([&] {
        if (query)
            query->Renderer.reset();
    });
    skipFailure([&] { m_query.applyLayerFilters(QString(), QString()); });
    if (colorby->currentIndex() < 1) {
        skipFailure([&] {
            m_query.bringLayerToTop(geographyName + QLatin1Char('1'));
            m_query.bringLayerToTop(geographyName);
        });
        Picture3->hide();
        hideColourClasses();
    } else if (query) {
        const QString field = colorby->currentText();
        skipFailure([&] {
            auto renderer = std::make_shared<ClassBreaksRenderer>();
            query->Renderer = renderer;
            renderer->SymbolType = symbolKindFor(query->shapeType());
            renderer->Field = field;
            const Statistics stats = query->Records().CalculateStatistics(field);
            const int n = stats.count;
            const double d = n > 0 ? (stats.Max - stats.Min + 1) / n : 1;
            renderer->setBreakCount(std::max(0, n - 1));
            double value = stats.Min;
            for (int i = 0; i < renderer->BreakCount(); ++i) {
                value += d;
                renderer->setBreak(i, value);
            }
            renderer->RampColors(0x00808040, 0x00D0FFFF);
            Picture3->show();
            Label4->setText(numfmt::plain(stats.Min));
            Label5->setText(numfmt::plain(stats.Max));
            // A chosen class method or palette replaces the classes and the legend.
            applyColourClasses(*renderer, field);
        });
    }
    skipFailure([&] { m_query.focusHandling(0); });
    setBusy(false);
}

}  // namespace veltan
