#pragma once
// The host's store of a control's settings: named, typed values with defaults. A value equal
// to its default is not stored; reading a missing name yields the default given.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace msslider {

class PropertyBag {
public:
    QVariant ReadProperty(const QString& name, const QVariant& defaultValue = {}) const;
    void WriteProperty(const QString& name, const QVariant& value,
                       const QVariant& defaultValue = {});

    bool contains(const QString& name) const { return m_values.contains(name); }
    QStringList names() const { return m_values.keys(); }
    int size() const { return int(m_values.size()); }
    void clear() { m_values.clear(); }

private:
    QMap<QString, QVariant> m_values;
};

}  // namespace msslider
