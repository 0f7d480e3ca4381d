// ncctl show: the settings of the device at one address.

#include <cli/Commands.h>

#include <cli/Console.h>
#include <cli/DeviceSearch.h>
#include <cli/Options.h>
#include <cli/Output.h>
#include <cli/Session.h>

using namespace Qt::StringLiterals;

namespace ncctl {

int show(const QStringList& arguments)
{
    CommandLine line(u"ncctl show ADDRESS [--timeout MS] [--port N] [--json]"_s,
                     Texts::tr("搜寻一个IP地址的设备，显示它的设置。"));
    line.positional(u"ADDRESS"_s, Texts::tr("设备的IP地址。"));
    WaitAndPort waitAndPort(line, kSearchMs);
    const FlagOption json(line, u"json"_s, Texts::tr("输出一个JSON对象。"));
    if (const auto stop = line.parse(arguments, {&waitAndPort.timeout, &waitAndPort.port}))
        return *stop;
    if (line.positionals().size() != 1)
        return line.usageError(Texts::tr("需要一个IP地址。"));
    const QString address = line.positionals().front();
    if (const auto stop = checkAddress(line, address))
        return *stop;

    ConfigSession session(waitAndPort.configPort());
    if (const auto stop = openSession(session))
        return *stop;
    const DeviceRead read = readDevice(session, address, waitAndPort.waitMs());
    if (!read.device)
        return read.stop;
    out(json.value() ? deviceJson(*read.device) + u'\n' : deviceDetails(*read.device));
    return kDone;
}

}  // namespace ncctl
