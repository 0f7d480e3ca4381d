#pragma once

#include <core/ConfigTexts.h>
#include <core/DeviceFields.h>
#include <core/DeviceProfile.h>

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace ncsim {

struct Device {
    int index = 0;
    quint32 address = 0; // host order
    QString addressText;
    DeviceSettings settings;
    DeviceBehaviour behaviour;
    std::optional<SetCommand> pending; // taken over by "AT&W"
};

class DeviceTable {
public:
    explicit DeviceTable(QList<Device> devices);

    QList<Device>& devices() { return m_devices; }
    const QList<Device>& devices() const { return m_devices; }
    qsizetype size() const { return m_devices.size(); }
    Device& at(qsizetype i) { return m_devices[i]; }
    // The device that owns the address, if any.
    std::optional<qsizetype> indexOf(quint32 address) const;

private:
    QList<Device> m_devices;
    QHash<quint32, qsizetype> m_byAddress;
};

} // namespace ncsim
