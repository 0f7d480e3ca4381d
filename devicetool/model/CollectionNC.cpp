#include <model/CollectionNC.h>

namespace tidewell {

CollectionNC::Record CollectionNC::Add(const QString& MAC, const QString& LocalIPAddr, const QString& SubNetMask,
                                       const QString& GateWay, const QString& RemoteIPAddr, const QString& DNS,
                                       const QString& LocalPort, const QString& RemotePort, const QString& BaudRate,
                                       const QString& Sca, qint16 Pt, const QString& ID, const QString& CRCode,
#if !TIDEWELL_NETWORK_SIDE
                                       const QString& CDMAMode, const QString& Ver,
#endif
                                       const QString& sKey)
{
    CDeviceNC record;
    record.setMAC(MAC);
    record.setLocalIPAddr(LocalIPAddr);
    record.setSubNetMask(SubNetMask);
    record.setGateWay(GateWay);
    record.setRemoteIPAddr(RemoteIPAddr);
    record.setDNS(DNS);
    record.setLocalPort(LocalPort);
    record.setRemotePort(RemotePort);
    record.setBaudRate(BaudRate);
    record.setSca(Sca);
    record.setPt(Pt);
    record.setID(ID);
    record.setCRCode(CRCode);
#if !TIDEWELL_NETWORK_SIDE
    record.setCDMAMode(CDMAMode);
    record.setVer(Ver);
#endif
    return store(std::move(record), sKey);
}

CollectionNC::Record CollectionNC::store(CDeviceNC record, const QString& sKey)
{
    if (!sKey.isEmpty() && m_byKey.contains(sKey))
        return nullptr;
    m_entries.push_back({sKey, std::make_shared<CDeviceNC>(std::move(record))});
    if (!sKey.isEmpty())
        m_byKey.insert(sKey, std::prev(m_entries.end()));
    return m_entries.back().record;
}

bool CollectionNC::AddItem(const CDeviceNC* tempD, const QString& sKey)
{
    if (!tempD)
        return false;
    return store(*tempD, sKey) != nullptr;
}

CollectionNC::Entries::const_iterator CollectionNC::find(const IndexKey& vntIndexKey) const
{
    if (const QString* key = std::get_if<QString>(&vntIndexKey)) {
        const auto hit = m_byKey.constFind(*key);
        return hit == m_byKey.cend() ? m_entries.cend() : Entries::const_iterator(*hit);
    }
    const int position = std::get<int>(vntIndexKey);
    if (position < 1 || position > Count())
        return m_entries.cend();
    auto it = m_entries.cbegin();
    std::advance(it, position - 1);
    return it;
}

CollectionNC::Record CollectionNC::Item(const IndexKey& vntIndexKey) const
{
    const auto it = find(vntIndexKey);
    return it == m_entries.cend() ? nullptr : it->record;
}

bool CollectionNC::Remove(const IndexKey& vntIndexKey)
{
    const auto it = find(vntIndexKey);
    if (it == m_entries.cend())
        return false;
    if (!it->key.isEmpty())
        m_byKey.remove(it->key);
    m_entries.erase(it);
    return true;
}

void CollectionNC::RemoveAll()
{
    m_byKey.clear();
    m_entries.clear();
}

namespace {
std::unique_ptr<CollectionNC>& registrySlot()
{
    static std::unique_ptr<CollectionNC> registry;
    return registry;
}
}  // namespace

CollectionNC& DevicesNC()
{
    auto& slot = registrySlot();
    if (!slot)
        slot = std::make_unique<CollectionNC>();
    return *slot;
}

void ReleaseDevicesNC()
{
    registrySlot().reset();
}

}  // namespace tidewell
