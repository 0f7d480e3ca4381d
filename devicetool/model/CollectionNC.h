#pragma once

#include <model/CDeviceNC.h>

#include <QHash>
#include <QString>

#include <list>
#include <memory>
#include <variant>

namespace tidewell {

// The ordered, keyed collection of device records. Entries keep the order in
// which they were added; each has an optional key, unique in the collection.
// The collection holds a reference to every stored record: Item hands out that
// record itself, AddItem stores a copy of what it is given.
class CollectionNC {
public:
    using Record = std::shared_ptr<CDeviceNC>;
    using IndexKey = std::variant<QString, int>;  // a key, or a 1-based position

    CollectionNC() = default;
    // The key index points into this collection's own entries, so a copy would
    // share them with the original; moving hands the entries over intact.
    CollectionNC(const CollectionNC&) = delete;
    CollectionNC& operator=(const CollectionNC&) = delete;
    CollectionNC(CollectionNC&&) noexcept = default;
    CollectionNC& operator=(CollectionNC&&) noexcept = default;

    // Stores a new record with these values under sKey (no key when empty) and
    // returns it; a key that is already stored is refused with a null result.
    Record Add(const QString& MAC, const QString& LocalIPAddr, const QString& SubNetMask, const QString& GateWay,
               const QString& RemoteIPAddr, const QString& DNS, const QString& LocalPort, const QString& RemotePort,
               const QString& BaudRate, const QString& Sca, qint16 Pt, const QString& ID, const QString& CRCode,
#if !TIDEWELL_NETWORK_SIDE
               const QString& CDMAMode, const QString& Ver,
#endif
               const QString& sKey);
    // Stores a copy of tempD under sKey. False (nothing stored) for a null
    // record or a key that is already stored.
    bool AddItem(const CDeviceNC* tempD, const QString& sKey);
    // The stored record itself, or null when nothing matches.
    Record Item(const IndexKey& vntIndexKey) const;
    qint32 Count() const { return static_cast<qint32>(m_entries.size()); }
    // False, and nothing changes, when no entry has that key or position.
    bool Remove(const IndexKey& vntIndexKey);
    // Empties the collection.
    void RemoveAll();

    // Enumeration in stored order.
    struct Entry {
        QString key;
        Record record;
    };
    auto begin() const { return m_entries.cbegin(); }
    auto end() const { return m_entries.cend(); }

private:
    using Entries = std::list<Entry>;
    Entries::const_iterator find(const IndexKey& vntIndexKey) const;
    Record store(CDeviceNC record, const QString& sKey);

    Entries m_entries;
    QHash<QString, Entries::iterator> m_byKey;
};

// The one registry of the process. It comes into being, empty, at its first use
// and lives until the main window releases it when it unloads; a use after
// that starts a fresh, empty one.
CollectionNC& DevicesNC();
void ReleaseDevicesNC();

}  // namespace tidewell
