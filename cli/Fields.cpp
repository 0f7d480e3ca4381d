#include <cli/Fields.h>

namespace ncctl {

using tidewell::Field;

namespace {

constexpr CliField kFields[] = {
    {u"mac", Field::MAC},
    {u"localIp", Field::LocalIPAddr},
    {u"subnetMask", Field::SubNetMask},
    {u"gateway", Field::GateWay},
    {u"remoteIp", Field::RemoteIPAddr},
    {u"dns", Field::DNS},
    {u"localPort", Field::LocalPort},
    {u"remotePort", Field::RemotePort},
    {u"baudRate", Field::BaudRate},
    {u"sca", Field::Sca},
    {u"mode", Field::Pt},
    {u"id", Field::ID},
    {u"countryCode", Field::CRCode},
    {u"cdmaMode", Field::CDMAMode, true},
    {u"version", Field::Ver, true, true},
};

}  // namespace

std::span<const CliField> cliFields() { return kFields; }

const CliField* findField(QStringView name)
{
    for (const CliField& f : kFields) {
        if (f.name == name)
            return &f;
    }
    return nullptr;
}

QString cliName(Field field)
{
    for (const CliField& f : kFields) {
        if (f.field == field)
            return f.name.toString();
    }
    return {};
}

bool isFullEditionReply(QStringView reply)
{
    const qsizetype cr = reply.indexOf(u'\r');
    const QStringView settings = cr < 0 ? reply : reply.first(cr);
    return settings.contains(u"+TSCM") || settings.contains(u"+VER");
}

}  // namespace ncctl
