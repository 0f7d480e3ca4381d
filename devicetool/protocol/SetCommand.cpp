#include "SetCommand.h"

#include "Reply.h"

namespace tidewell {

namespace {

constexpr SetField kSetFields[] = {
    {u"AT+TSMAC=", u"+TSMAC", Field::MAC},
    {u"+TSLIPADDR=", u"+TSLIPADDR", Field::LocalIPAddr},
    {u"+TSLPORT=", u"+TSLPORT", Field::LocalPort},
    {u"+TSRIPADDR=", u"+TSRIPADDR", Field::RemoteIPAddr},
    {u"+TSRPORT=", u"+TSRPORT", Field::RemotePort},
    {u"+TSSUBNET=", u"+TSSUBNET", Field::SubNetMask},
    {u"+TSGW=", u"+TSGW", Field::GateWay},
    {u"+TSBAUD=", u"+TSBAUD", Field::BaudRate},
    {u"+TSSCA=", u"+TSSCA", Field::Sca},
    {u"+TSDNS=", u"+TSDNS", Field::DNS},
    {u"+TSPT=", u"+TSPT", Field::Pt},
    {u"+TSID=", u"+TSID", Field::ID},
    {u"+TSCRCODE=", u"+TSCRCODE", Field::CRCode},
#if !TIDEWELL_NETWORK_SIDE
    {u"+TSCM=", u"+TSCM", Field::CDMAMode},
#endif
};
static_assert(std::size(kSetFields) == kSetFieldCount);

}  // namespace

std::span<const SetField> setFields()
{
    return kSetFields;
}

QString ComposeSetCommand(const SetValues& values)
{
    QString command;
    qsizetype size = 2;
    for (int i = 0; i < kSetFieldCount; ++i)
        size += kSetFields[i].tag.size() + values[static_cast<size_t>(i)].size() + 1;
    command.reserve(size);
    for (int i = 0; i < kSetFieldCount; ++i) {
        command += kSetFields[i].tag;
        command += values[static_cast<size_t>(i)];
        command += u';';
    }
    command += QStringLiteral("\r\n");
    return command;
}

QString ComposeSaveCommand()
{
    return QStringLiteral("AT&W\r\n");
}

bool IsAcknowledgement(QStringView text)
{
    return classifyDatagram(text) == DatagramKind::Acknowledgement;
}

AckSet FindAckTokens(QStringView text)
{
    AckSet found;
    for (int i = 0; i < kSetFieldCount; ++i)
        found[static_cast<size_t>(i)] = text.contains(kSetFields[i].token);
    return found;
}

std::optional<int> FindUnsafeValue(const SetValues& values)
{
    for (int i = 0; i < kSetFieldCount; ++i) {
        const QString& v = values[static_cast<size_t>(i)];
        if (v.contains(u';') || v.contains(u'\r') || v.contains(u'\n'))
            return i;
    }
    return std::nullopt;
}

std::optional<int> FindUnsendableValue(const SetValues& values)
{
    for (int i = 0; i < kSetFieldCount; ++i) {
        for (const QChar c : values[static_cast<size_t>(i)]) {
            if (c.unicode() > 0xFF)
                return i;
        }
    }
    return std::nullopt;
}

}  // namespace tidewell
