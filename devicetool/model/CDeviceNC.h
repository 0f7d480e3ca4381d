#pragma once

#include <model/Edition.h>

#include <QString>

#include <array>

namespace tidewell {

// The fields of a device record, in the order in which the record declares them.
// The network-side edition's record ends after CRCode.
enum class Field : int {
    MAC,
    LocalIPAddr,
    SubNetMask,
    GateWay,
    RemoteIPAddr,
    DNS,
    LocalPort,
    RemotePort,
    BaudRate,
    Sca,
    Pt,
    ID,
    CRCode,
#if !TIDEWELL_NETWORK_SIDE
    CDMAMode,
    Ver,
#endif
    Count_
};
inline constexpr int kFieldCount = static_cast<int>(Field::Count_);

// One device's settings as the device last reported them or as the tool last
// saved them. Every field is text as it came, except the communication mode Pt,
// a 16-bit number. A new record has every text empty and Pt 0.
class CDeviceNC {
public:
#define NC_TEXT_FIELD(name)                                                   \
    const QString& name() const { return m_text[index(Field::name)]; }        \
    void set##name(const QString& value) { m_text[index(Field::name)] = value; }
    NC_TEXT_FIELD(ID)
    NC_TEXT_FIELD(BaudRate)
    NC_TEXT_FIELD(RemotePort)
    NC_TEXT_FIELD(LocalPort)
    NC_TEXT_FIELD(DNS)
    NC_TEXT_FIELD(RemoteIPAddr)
    NC_TEXT_FIELD(GateWay)
    NC_TEXT_FIELD(SubNetMask)
    NC_TEXT_FIELD(LocalIPAddr)
    NC_TEXT_FIELD(MAC)
    NC_TEXT_FIELD(Sca)
    NC_TEXT_FIELD(CRCode)
#if !TIDEWELL_NETWORK_SIDE
    NC_TEXT_FIELD(CDMAMode)
    NC_TEXT_FIELD(Ver)
#endif
#undef NC_TEXT_FIELD

    qint16 Pt() const { return m_pt; }
    void setPt(qint16 value) { m_pt = value; }

    // Field access by table: a text field's value, or Pt in decimal.
    QString text(Field field) const;
    void setText(Field field, const QString& value);  // not for Pt

    bool operator==(const CDeviceNC&) const = default;

private:
    static constexpr size_t index(Field f) { return static_cast<size_t>(f); }
    std::array<QString, kFieldCount> m_text{};  // the slot of Pt stays empty
    qint16 m_pt = 0;
};

}  // namespace tidewell
