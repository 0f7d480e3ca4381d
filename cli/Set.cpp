// ncctl set: one device's fields changed, checked by the window's rules, and
// saved once every field is acknowledged.

#include <cli/Commands.h>

#include <cli/Changes.h>
#include <cli/Console.h>
#include <cli/DeviceSearch.h>
#include <cli/Fields.h>
#include <cli/Options.h>
#include <cli/Progress.h>
#include <cli/Rules.h>
#include <cli/Session.h>
#include <protocol/config/SetCommand.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ncctl {

namespace {

QString writableNames()
{
    QStringList names;
    for (const CliField& f : cliFields()) {
        if (!f.outputOnly)
            names << f.name.toString();
    }
    return names.join(u' ');
}

}  // namespace

int set(const QStringList& arguments)
{
    CommandLine line(u"ncctl set ADDRESS NAME=VALUE... [--edition full|net] [--timeout MS] [--port N] [--dry-run] [--force]"_s,
                     Texts::tr("读取设备的设置，修改给出的字段，按保存设置的规则检查后发送设置命令，"
                        "等待每个字段的确认，然后发送AT&W。\n字段：%1")
                         .arg(writableNames()));
    line.positional(u"ADDRESS"_s, Texts::tr("设备的IP地址。"));
    line.positional(u"NAME=VALUE"_s, Texts::tr("要修改的字段和它的新值。"));
    ChoiceOption<bool> edition(line, u"edition"_s, Texts::tr("设备的版本：full或net（默认按设备的应答）。"), u"EDITION"_s,
                               {{u"full", true}, {u"net", false}}, Texts::tr("--edition只能是full或net。"));
    WaitAndPort waitAndPort(line, kAckMs);
    const FlagOption dryRun(line, u"dry-run"_s, Texts::tr("只显示设置命令，不发送。"));
    const FlagOption force(line, u"force"_s, Texts::tr("有疑问的设置也保存。"));
    if (const auto stop = line.parse(arguments, {&waitAndPort.timeout, &waitAndPort.port, &edition}))
        return *stop;
    const QStringList positionals = line.positionals();
    if (positionals.size() < 2)
        return line.usageError(Texts::tr("需要一个IP地址和至少一个NAME=VALUE。"));
    const QString address = positionals.front();
    if (const auto stop = checkAddress(line, address))
        return *stop;
    QList<Change> changes;
    for (qsizetype i = 1; i < positionals.size(); ++i) {
        const qsizetype eq = positionals[i].indexOf(u'=');
        if (eq <= 0)
            return line.usageError(Texts::tr("%1不是NAME=VALUE。").arg(positionals[i]));
        Change change{positionals[i].first(eq), positionals[i].sliced(eq + 1)};
        if (const auto refused = refuseName(change.name))
            return line.usageError(*refused);
        changes << change;
    }

    ConfigSession session(waitAndPort.configPort());
    if (const auto stop = openSession(session))
        return *stop;
    // --timeout bounds the read as it bounds the acknowledgements: a box that
    // answers slowly is read as show reads it.
    const DeviceRead read = readDevice(session, address, waitAndPort.waitMs());
    if (!read.device)
        return read.stop;
    const Device& device = *read.device;
    const bool full = edition.value().value_or(device.full);
    tidewell::SetValues values;
    if (const auto refused = applyChanges(device, full, changes, &values)) {
        err(*refused);
        return kUsage;
    }
    // A new local address is questioned when another device already uses it,
    // as the window does with the devices of its list: the command line has
    // no list, so it searches for them, as apply does. A refusal needs none.
    QStringList others;
    const bool addressChanges = std::any_of(changes.begin(), changes.end(), [&](const Change& c) {
        return c.name == u"localIp" && c.value != device.record.LocalIPAddr();
    });
    if (addressChanges && !checkRules(values, full, {}, namesId(changes)).refusal) {
        const SearchResult all = searchAll(session, kSearchMs);
        if (const auto stop = queryNotSent(all))
            return *stop;
        for (const Device& d : all.devices) {
            if (d.address != address || d.record.MAC() != device.record.MAC())
                others << d.address << d.record.LocalIPAddr();
        }
    }
    if (const auto refused = refuseByRules(values, full, others, namesId(changes), force.value())) {
        err(Texts::tr("拒绝：%1").arg(*refused));
        return kUsage;
    }
    const QString command = tidewell::ComposeSetCommand(values, editionOf(full));
    if (dryRun.value()) {
        out(command.chopped(2) + u'\n');
        return kDone;
    }
    const tidewell::AckSet required = tidewell::carriedFields(editionOf(full));
    SaveOutcome outcome;
    {
        const Progress progress(Texts::tr("等待%1的确认…").arg(address), waitAndPort.waitMs());
        outcome = session.save({SaveJob{address, command, required, device.interfaceIndex, device.onLink}}, waitAndPort.waitMs())
                      .front();
    }
    const QStringList acknowledged = fieldNames(outcome.acknowledged, required);
    out(Texts::tr("已确认的字段（%1/%2）：%3\n").arg(acknowledged.size()).arg(required.count()).arg(acknowledged.join(u',')));
    if (outcome.sendFailure) {
        err(Texts::tr("无法发送：%1").arg(*outcome.sendFailure));
        return kLocalNetwork;
    }
    if (!outcome.saved) {
        err(Texts::tr("未确认的字段：%1；没有发送AT&W，设置没有保存。").arg(fieldNames(~outcome.acknowledged, required).join(u',')));
        return kFailed;
    }
    out(Texts::tr("设置已保存（已发送AT&W）。\n"));
    return kDone;
}

}  // namespace ncctl
