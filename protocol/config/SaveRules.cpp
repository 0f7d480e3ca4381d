#include <protocol/config/SaveRules.h>

#include <net/DottedIPv4.h>

#include <QCoreApplication>

#include <bit>

namespace tidewell {

namespace {

// The rules' texts, in one translation context.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(tidewell::SaveRules)
};

// Where a field stands in the set command.
size_t slotOf(Field field)
{
    const auto fields = setFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].field == field)
            return i;
    }
    return 0;  // only fields of the command are asked for
}

QString dotted(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

// The characters beyond one byte, each once, in the order they first occur; a
// pair of surrogates is one character.
QString unsendableCharacters(QStringView value)
{
    constexpr int kShown = 8;
    QStringList seen;
    bool more = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i].unicode() <= 0xFF)
            continue;
        qsizetype length = 1;
        if (value[i].isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate())
            length = 2;
        const QString character = value.mid(i, length).toString();
        i += length - 1;
        if (seen.contains(character))
            continue;
        if (seen.size() == kShown) {
            more = true;
            break;
        }
        seen.append(character);
    }
    return seen.join(QString()) + (more ? QStringLiteral("…") : QString());
}

bool isPort(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    bool ok = false;
    const uint port = text.toUInt(&ok);
    return ok && port >= 1 && port <= 65535;
}

// Ones from the left, then zeros only; not the empty mask.
bool isContiguousMask(quint32 mask)
{
    const quint32 hosts = ~mask;
    return mask != 0 && (hosts & (hosts + 1)) == 0;
}

// An address that no device can take as its own on its subnet.
bool isUnusableDeviceAddress(quint32 address, quint32 mask)
{
    if (address == 0 || address == 0xFFFFFFFFu)
        return true;
    if ((address >> 24) == 127 || address >= 0xE0000000u)
        return true;
    // /31 and /32 subnets have no network or broadcast address of their own.
    if (std::popcount(mask) <= 30) {
        const quint32 network = address & mask;
        const quint32 broadcast = network | ~mask;
        if (address == network || address == broadcast)
            return true;
    }
    return false;
}

}  // namespace

std::span<const QStringView> BaudRates()
{
    static constexpr QStringView kRates[] = {u"110",  u"300",   u"600",   u"1200",  u"2400",  u"4800",
                                             u"9600", u"14400", u"19200", u"38400", u"57600", u"115200"};
    return kRates;
}

QString FieldLabel(Field field)
{
    for (const ReplyTag& row : kReplyTags) {
        if (row.field == field)
            return row.label ? QCoreApplication::translate(row.labelContext, row.label) : QString();
    }
    return {};
}

SaveVerdict CheckSave(const SetValues& values, const SaveContext& context)
{
    SaveVerdict verdict;
    auto refuse = [&verdict](QString text) {
        verdict.refusal = std::move(text);
        return verdict;
    };
    auto value = [&values](Field field) -> const QString& { return values[slotOf(field)]; };
    const auto fields = setFields();

    if (value(Field::MAC).size() != 12)
        return refuse(Texts::tr("物理地址错误！请重新填写！"));

    // A ";", CR or LF would add or cut fields of the command, or start another.
    if (const std::optional<int> unsafe = FindUnsafeValue(values)) {
        const Field field = fields[static_cast<size_t>(*unsafe)].field;
        if (field == Field::ID && !context.idEditable)
            return refuse(Texts::tr("设备报告的硬件ID含有分号(;)或换行符，不能原样写回设备，无法保存设置！"));
        return refuse(Texts::tr("%1的内容不能含有分号(;)或换行符，请重新填写！").arg(FieldLabel(field)));
    }
    // Commands go out one byte per character: anything beyond would reach the
    // device as "?".
    if (const std::optional<int> unsendable = FindUnsendableValue(values)) {
        const auto slot = static_cast<size_t>(*unsendable);
        return refuse(Texts::tr("%1不能含有设备无法接收的字符“%2”，请重新填写！")
                          .arg(FieldLabel(fields[slot].field), unsendableCharacters(values[slot])));
    }

    static constexpr Field kAddresses[] = {Field::LocalIPAddr, Field::SubNetMask, Field::GateWay,
                                           Field::RemoteIPAddr, Field::DNS};
    quint32 parsed[std::size(kAddresses)] = {};
    for (size_t i = 0; i < std::size(kAddresses); ++i) {
        const std::optional<quint32> address = platform::parseDottedIPv4(value(kAddresses[i]));
        if (!address)
            return refuse(Texts::tr("%1格式错误！请重新填写！").arg(FieldLabel(kAddresses[i])));
        parsed[i] = *address;
    }
    const quint32 local = parsed[0];
    const quint32 mask = parsed[1];
    const quint32 gateway = parsed[2];
    const quint32 remote = parsed[3];

    if (!isContiguousMask(mask))
        return refuse(Texts::tr("子网掩码错误！请重新填写！"));
    if (isUnusableDeviceAddress(local, mask))
        return refuse(Texts::tr("本地IP地址错误！请重新填写！"));
    if (value(Field::Pt) != u"0" && value(Field::Pt) != u"1")
        return refuse(Texts::tr("请选择通信模式！"));
    for (const Field port : {Field::LocalPort, Field::RemotePort}) {
        if (!isPort(value(port)))
            return refuse(Texts::tr("%1必须是1到65535之间的整数！").arg(FieldLabel(port)));
    }

    const quint32 network = local & mask;
    auto inSubnet = [network, mask](quint32 address) { return (address & mask) == network; };
    if (gateway != 0 && !inSubnet(gateway)) {
        verdict.findings.append(Texts::tr("默认网关%1不在本设备的子网%2/%3内")
                                    .arg(value(Field::GateWay), dotted(network), QString::number(std::popcount(mask))));
    }
    if (context.otherAddresses.contains(value(Field::LocalIPAddr)))
        verdict.findings.append(Texts::tr("本地IP地址%1已被列表中的另一台设备使用").arg(value(Field::LocalIPAddr)));
    // An empty remote address and the limited broadcast are not routed anywhere.
    if (remote != 0 && remote != 0xFFFFFFFFu && !inSubnet(remote) && gateway == 0)
        verdict.findings.append(Texts::tr("远程IP地址%1不在本设备的子网内，也没有设置默认网关").arg(value(Field::RemoteIPAddr)));
    return verdict;
}

QString SaveQuestion(const QStringList& findings)
{
    QStringList lines;
    lines.append(Texts::tr("保存这些设置可能使设备无法正常工作："));
    lines.append(findings);
    lines.append(Texts::tr("仍要保存吗？"));
    return lines.join(u'\n');
}

}  // namespace tidewell
