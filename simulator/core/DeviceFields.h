#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>

namespace ncsim {

// The settings a device reports in its query reply, in the order in which the
// device writes them. The set command uses the same tags with "=".
enum class Field : int {
    MAC, LocalIPAddr, LocalPort, RemoteIPAddr, RemotePort, SubNetMask, GateWay,
    BaudRate, Sca, DNS, Pt, ID, CRCode, CDMAMode, Ver,
};

inline constexpr std::size_t kFieldCount = 15;

struct FieldInfo {
    Field field;
    const char* tag;   // "+TSMAC": the token of the reply, the set command and the acknowledgement
    const char* name;  // "MAC": the record field's name, used in the settings file
};

inline constexpr std::array<FieldInfo, kFieldCount> kFields{{
    {Field::MAC, "+TSMAC", "MAC"},
    {Field::LocalIPAddr, "+TSLIPADDR", "LocalIPAddr"},
    {Field::LocalPort, "+TSLPORT", "LocalPort"},
    {Field::RemoteIPAddr, "+TSRIPADDR", "RemoteIPAddr"},
    {Field::RemotePort, "+TSRPORT", "RemotePort"},
    {Field::SubNetMask, "+TSSUBNET", "SubNetMask"},
    {Field::GateWay, "+TSGW", "GateWay"},
    {Field::BaudRate, "+TSBAUD", "BaudRate"},
    {Field::Sca, "+TSSCA", "Sca"},
    {Field::DNS, "+TSDNS", "DNS"},
    {Field::Pt, "+TSPT", "Pt"},
    {Field::ID, "+TSID", "ID"},
    {Field::CRCode, "+TSCRCODE", "CRCode"},
    {Field::CDMAMode, "+TSCM", "CDMAMode"},
    {Field::Ver, "+VER", "Ver"},
}};

const FieldInfo& fieldInfo(Field field);
std::optional<Field> fieldByTag(QByteArrayView tag);
// Accepts the record name ("MAC") or the tag ("+TSMAC").
std::optional<Field> fieldByName(QStringView name);

// One device's settings as bytes: the configuration protocol is one byte per character.
struct DeviceSettings {
    std::array<QByteArray, kFieldCount> values{};

    const QByteArray& value(Field field) const { return values[static_cast<std::size_t>(field)]; }
    void setValue(Field field, const QByteArray& v) { values[static_cast<std::size_t>(field)] = v; }
};

// Deterministic settings for the device with the given index (0-based) at the
// given IPv4 address (dotted text), so that runs and tests can predict replies.
DeviceSettings generatedSettings(int index, const QString& address);

} // namespace ncsim
