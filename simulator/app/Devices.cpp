#include <app/Devices.h>

namespace ncsim {

DeviceTable::DeviceTable(QList<Device> devices)
    : m_devices(std::move(devices))
{
    for (qsizetype i = 0; i < m_devices.size(); ++i)
        m_byAddress.insert(m_devices.at(i).address, i);
}

std::optional<qsizetype> DeviceTable::indexOf(quint32 address) const
{
    const auto it = m_byAddress.constFind(address);
    if (it == m_byAddress.cend())
        return std::nullopt;
    return *it;
}

} // namespace ncsim
