#pragma once
// How many areas pass the query, drawn small in a corner of the map ("23 of 51", with
// "· 4 missing" when areas fail for want of a value in a field the query uses).
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "MapLayer.h"

namespace veltan {

struct PassCount {
    size_t passing = 0;
    size_t total = 0;
    size_t missing = 0;  // failing areas with a missing value in a field of the filter
    QString text() const;
};

// Counts a layer's passing features. The rows with a missing value are found once per set of
// fields the filter names, so a drag costs one pass over the pass mask and a look at those
// rows only.
class PassCounter {
public:
    PassCount count(const mapcomponent::MapLayer& layer);

private:
    const std::vector<uint32_t>& rowsMissingAny(const mapcomponent::LayerData& data,
                                                const std::vector<int>& columns);
    QString m_filterText;
    const void* m_attributes = nullptr;
    std::vector<int> m_columns;
    std::vector<uint32_t> m_missingRows;
    bool m_missingValid = false;
};

// The count's small box over the map. It lets the mouse through, and sits in the corner that
// covers the fewest drawn pixels of the current view (looked at again only when the view
// changes).
class PassCountBadge : public QWidget {
    Q_OBJECT
public:
    explicit PassCountBadge(QWidget* map);
    // `mapPicture` has `pictureRatio` pixels for each of the map's widget pixels.
    void showText(const QString& text, const QImage& mapPicture, double pictureRatio,
                  const mapcomponent::Rectangle& extent);
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void place(const QImage& mapPicture, double pictureRatio);
    QString m_text;
    mapcomponent::Rectangle m_placedFor = mapcomponent::Rectangle::empty();
    QSize m_placedIn;
    QSize m_placedSize;
};

}  // namespace veltan
