// ncctl discover: every device on every network card, one row each.

#include <cli/Commands.h>

#include <cli/Console.h>
#include <cli/DeviceSearch.h>
#include <cli/Options.h>
#include <cli/Output.h>
#include <cli/Session.h>

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace ncctl {

int discover(const QStringList& arguments)
{
    CommandLine line(u"ncctl discover [--timeout MS] [--port N] [--json|--csv]"_s,
                     Texts::tr("搜寻网络中的所有NC设备，每台设备一行。"));
    WaitAndPort waitAndPort(line, kSearchMs);
    const FlagOption json(line, u"json"_s, Texts::tr("输出一个JSON数组。"));
    const FlagOption csv(line, u"csv"_s, Texts::tr("输出CSV：标题行，每台设备一行。"));
    if (const auto stop = line.parse(arguments, {&waitAndPort.timeout, &waitAndPort.port}))
        return *stop;
    if (!line.positionals().isEmpty())
        return line.usageError(Texts::tr("多余的参数：%1").arg(line.positionals().join(u' ')));
    if (json.value() && csv.value())
        return line.usageError(Texts::tr("--json和--csv只能选一个。"));

    ConfigSession session(waitAndPort.configPort());
    if (const auto stop = openSession(session))
        return *stop;
    const SearchResult result = searchAll(session, waitAndPort.waitMs());
    if (const auto stop = queryNotSent(result))
        return *stop;
    reportUnreadable(result);
    QElapsedTimer writing;
    writing.start();
    if (json.value())
        out(devicesJson(result.devices));
    else if (csv.value())
        out(devicesCsv(result.devices));
    else if (!result.devices.isEmpty())
        out(devicesTable(result.devices));
    qCDebug(lcCli, "output of %lld devices written in %lld ms", static_cast<long long>(result.devices.size()),
            writing.elapsed());
    if (result.devices.isEmpty()) {
        err(Texts::tr("没有设备应答。"));
        return kFailed;
    }
    return kDone;
}

}  // namespace ncctl
