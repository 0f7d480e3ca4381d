#include <core/DeviceFields.h>

#include <QStringList>

namespace ncsim {

const FieldInfo& fieldInfo(Field field)
{
    return kFields[static_cast<std::size_t>(field)];
}

std::optional<Field> fieldByTag(QByteArrayView tag)
{
    for (const FieldInfo& info : kFields) {
        if (tag == QByteArrayView(info.tag))
            return info.field;
    }
    return std::nullopt;
}

std::optional<Field> fieldByName(QStringView name)
{
    for (const FieldInfo& info : kFields) {
        if (name == QLatin1StringView(info.name) || name == QLatin1StringView(info.tag))
            return info.field;
    }
    return std::nullopt;
}

DeviceSettings generatedSettings(int index, const QString& address)
{
    // The gateway, DNS and remote host sit in the device's own /24, so every
    // address a reply names stays inside the range the devices live in.
    QStringList octets = address.split(QLatin1Char('.'));
    auto inOwnNet = [&octets](int last) {
        if (octets.size() != 4)
            return QByteArray("0.0.0.0");
        QStringList copy = octets;
        copy[3] = QString::number(last);
        return copy.join(QLatin1Char('.')).toLatin1();
    };

    DeviceSettings s;
    // A locally administered prefix, then the index: unique for 16 million devices.
    s.setValue(Field::MAC, QStringLiteral("02A0C6%1").arg(index, 6, 16, QLatin1Char('0')).toUpper().toLatin1());
    s.setValue(Field::LocalIPAddr, address.toLatin1());
    s.setValue(Field::LocalPort, "1234");
    s.setValue(Field::RemoteIPAddr, inOwnNet(254));
    s.setValue(Field::RemotePort, QByteArray::number(8000 + index % 1000));
    s.setValue(Field::SubNetMask, "255.255.255.0");
    s.setValue(Field::GateWay, inOwnNet(1));
    s.setValue(Field::BaudRate, "115200");
    s.setValue(Field::Sca, index % 2 == 0 ? QByteArray() : QByteArray("+8613800100500"));
    s.setValue(Field::DNS, inOwnNet(1));
    s.setValue(Field::Pt, QByteArray::number(index % 2));
    s.setValue(Field::ID, QStringLiteral("NC%1").arg(index + 1, 6, 10, QLatin1Char('0')).toLatin1());
    s.setValue(Field::CRCode, "86");
    s.setValue(Field::CDMAMode, "0");
    s.setValue(Field::Ver, "2.3");
    return s;
}

} // namespace ncsim
