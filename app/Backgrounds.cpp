// Background layers: further shapefiles drawn beneath the geography's two layers.
#include <QAction>

#include "VeltanSliders.h"

namespace veltan {

using namespace mapcomponent;

bool VeltanSliders::hasGeography() const {
    const MapLayerPtr query = Map1->layer(0);
    const MapLayerPtr base = Map1->layer(1);
    return !geographyName.isEmpty() && query && base && query->Name == geographyName &&
           base->Name == geographyName + QLatin1Char('1');
}

void VeltanSliders::menuLoadGeoBkgdClick() {
    QString folder, name;
    const GeoDatasetPtr dataset = openGeoDataset(folder, name);
    if (!dataset)
        return;
    setBusy(true);
    // The map component's default symbol: a mid grey with a dark outline, which stays apart
    // from the base layer's dark grey and the white of an empty map.
    auto layer = std::make_shared<MapLayer>(dataset);
    const bool geography = hasGeography();
    const bool added = Map1->addLayer(layer);
    if (added) {
        // Behind the query and base layers, above the older backgrounds; without a geography
        // there is nothing to go behind, so it goes to the bottom.
        Map1->moveLayer(0, geography ? 2 : Map1->layerCount() - 1);
        Map1->Refresh();
    }
    menuRemoveGeoBkgd->setEnabled(true);
    setBusy(false);
    if (!added)
        m_dialogs->messageWithDetails(
            QStringLiteral("Failed to open GeoDataset  ") + name, programTitle(),
            QStringLiteral("It cannot be shown in the coordinate system of the map."));
}

void VeltanSliders::menuRemoveGeoBkgdClick() {
    // Without a geography every layer is a background.
    const int keep = hasGeography() ? 2 : 0;
    while (Map1->layerCount() > keep)
        Map1->removeLayer(keep);
    menuRemoveGeoBkgd->setEnabled(false);
    Map1->Refresh();
}

}  // namespace veltan
