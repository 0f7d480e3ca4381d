// ncctl apply: a file of rows, each row's device found by its MAC and set as
// set does, every device at once.

#include <cli/Commands.h>

#include <cli/ApplyFile.h>
#include <cli/Changes.h>
#include <cli/Console.h>
#include <cli/DeviceSearch.h>
#include <cli/Fields.h>
#include <cli/Options.h>
#include <cli/Output.h>
#include <cli/Progress.h>
#include <cli/Session.h>
#include <protocol/config/SetCommand.h>
#include <translations/Translations.h>

#include <QFile>
#include <QHash>
#include <QSet>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace ncctl {

namespace {

// One row's end, for the summary.
struct RowResult {
    enum class Kind { Saved, Refused, NotAcknowledged, NotFound, Failed, DryRun } kind = Kind::Saved;
    QString mac;
    QString address;
    // Told when the row is printed: the JSON result gives it in the source
    // language, the lines in the user's.
    std::function<QString()> reason;
    QStringList fields;  // not acknowledged
    QString command;     // dry run
};

QString kindName(RowResult::Kind kind)
{
    switch (kind) {
    case RowResult::Kind::Saved: return u"saved"_s;
    case RowResult::Kind::Refused: return u"refused"_s;
    case RowResult::Kind::NotAcknowledged: return u"not-acknowledged"_s;
    case RowResult::Kind::NotFound: return u"not-found"_s;
    case RowResult::Kind::Failed: return u"failed"_s;
    case RowResult::Kind::DryRun: return u"dry-run"_s;
    }
    return {};
}

QString rowJson(int number, const RowResult& r)
{
    QString o = u"{\"row\":%1,\"mac\":%2,\"address\":%3,\"result\":%4"_s.arg(number)
                    .arg(jsonString(r.mac), jsonString(r.address), jsonString(kindName(r.kind)));
    if (r.reason)
        o += u",\"reason\":"_s + jsonString(r.reason());
    if (r.kind == RowResult::Kind::NotAcknowledged) {
        QStringList names;
        for (const QString& f : r.fields)
            names << jsonString(f);
        o += u",\"fields\":["_s + names.join(u',') + u']';
    }
    if (r.kind == RowResult::Kind::DryRun)
        o += u",\"command\":"_s + jsonString(r.command);
    return o + u'}';
}

QString rowLine(int number, const RowResult& r)
{
    const QString who = Texts::tr("第%1行 %2%3：").arg(number).arg(r.mac, r.address.isEmpty() ? QString() : u" "_s + r.address);
    switch (r.kind) {
    case RowResult::Kind::Saved: return who + Texts::tr("已保存");
    case RowResult::Kind::Refused: return who + Texts::tr("拒绝：%1").arg(r.reason());
    case RowResult::Kind::NotAcknowledged: return who + Texts::tr("未确认的字段：%1；设置没有保存").arg(r.fields.join(u','));
    case RowResult::Kind::NotFound: return who + Texts::tr("找不到这个MAC地址的设备");
    case RowResult::Kind::Failed: return who + Texts::tr("失败：%1").arg(r.reason());
    case RowResult::Kind::DryRun: return who + r.command;
    }
    return who;
}

}  // namespace

int apply(const QStringList& arguments)
{
    CommandLine line(u"ncctl apply FILE [--timeout MS] [--port N] [--dry-run] [--force] [--json]"_s,
                     Texts::tr("按文件设置多台设备：CSV（标题行是字段名，必须有mac）或JSON对象数组。"
                        "搜寻一次，按MAC地址找到每行的设备，像set一样设置；每行输出一行结果。"
                        "FILE为-时读标准输入。"));
    line.positional(u"FILE"_s, Texts::tr("CSV或JSON文件。"));
    WaitAndPort waitAndPort(line, kAckMs);
    const FlagOption dryRun(line, u"dry-run"_s, Texts::tr("只显示每行的设置命令，不发送。"));
    const FlagOption force(line, u"force"_s, Texts::tr("有疑问的设置也保存。"));
    const FlagOption json(line, u"json"_s, Texts::tr("结果输出为一个JSON数组。"));
    if (const auto stop = line.parse(arguments, {&waitAndPort.timeout, &waitAndPort.port}))
        return *stop;
    if (line.positionals().size() != 1)
        return line.usageError(Texts::tr("需要一个文件。"));
    const QString path = line.positionals().front();
    QFile file(path);
    const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    if (!opened)
        return line.usageError(Texts::tr("无法读取%1：%2").arg(path, file.errorString()));
    const ApplyFile content = readApplyFile(file.readAll());
    if (content.error)
        return line.usageError(Texts::tr("%1：%2").arg(path, *content.error));
    // Every name is checked before anything is sent; the output-only columns
    // of discover's own output are passed over, so its file can be edited and
    // applied as it stands.
    struct Row {
        int number = 0;
        QString mac;
        QList<Change> changes;
    };
    QList<Row> rows;
    for (const ApplyRow& r : content.rows) {
        Row row{r.number, {}, {}};
        bool hasMac = false;
        for (const auto& [name, value] : r.cells) {
            if (name == kAddressName || (findField(name) && findField(name)->outputOnly))
                continue;
            if (const auto refused = refuseName(name))
                return line.usageError(Texts::tr("%1第%2行：%3").arg(path).arg(r.number).arg(*refused));
            if (name == u"mac") {
                row.mac = value;
                hasMac = true;
                continue;
            }
            // A network-side device's row may carry an empty 4G column.
            if (name == u"cdmaMode" && value.isEmpty())
                continue;
            row.changes << Change{name, value};
        }
        if (!hasMac)
            return line.usageError(Texts::tr("%1第%2行：没有mac").arg(path).arg(r.number));
        rows << row;
    }

    ConfigSession session(waitAndPort.configPort());
    if (const auto stop = openSession(session))
        return *stop;
    // The search ends early once every MAC of the file has answered and the
    // replies have settled; a MAC that is not there waits out the full search.
    QSet<QString> wanted;
    for (const Row& row : rows)
        wanted.insert(row.mac.toUpper());
    const SearchResult found = searchAll(session, kSearchMs, [&wanted](const SearchResult& sofar) {
        qsizetype seen = 0;
        QSet<QString> macs;
        for (const Device& d : sofar.devices)
            macs.insert(d.record.MAC().toUpper());
        for (const QStringList& shared : sofar.sharedMacs) {
            for (const QString& mac : shared)
                macs.insert(mac.toUpper());
        }
        for (const QString& mac : wanted)
            seen += macs.contains(mac);
        return seen == wanted.size();
    });
    if (const auto stop = queryNotSent(found))
        return *stop;
    reportUnreadable(found);
    QHash<QString, QList<qsizetype>> byMac;
    for (qsizetype i = 0; i < found.devices.size(); ++i)
        byMac[found.devices[i].record.MAC().toUpper()] << i;
    // Boxes that answer from one address cannot be told apart by what is
    // sent there: a set command would reach either, or both.
    QHash<QString, QString> sharedAddressOf;
    for (const QString& address : found.shared) {
        for (const QString& mac : found.sharedMacs.value(address))
            sharedAddressOf.insert(mac.toUpper(), address);
    }

    QList<RowResult> results(rows.size());
    QList<SaveJob> jobs;
    QList<qsizetype> jobRow;
    QHash<qsizetype, int> rowOfDevice;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        RowResult& result = results[r];
        result.mac = rows[r].mac;
        if (const auto shared = sharedAddressOf.constFind(rows[r].mac.toUpper()); shared != sharedAddressOf.cend()) {
            result.kind = RowResult::Kind::Failed;
            result.address = *shared;
            result.reason = [address = *shared, macs = found.sharedMacs.value(*shared)] {
                return Texts::tr("地址%1被多台设备使用（MAC地址%2），没有向它发送设置").arg(address, macs.join(u", "_s));
            };
            continue;
        }
        const QList<qsizetype> matches = byMac.value(rows[r].mac.toUpper());
        if (matches.isEmpty()) {
            result.kind = RowResult::Kind::NotFound;
            continue;
        }
        if (matches.size() > 1) {
            QStringList addresses;
            for (const qsizetype m : matches)
                addresses << found.devices[m].address;
            result.kind = RowResult::Kind::Failed;
            result.reason = [addresses] { return Texts::tr("多台设备使用这个MAC地址：%1").arg(addresses.join(u", "_s)); };
            continue;
        }
        const Device& device = found.devices[matches.front()];
        result.address = device.address;
        if (rowOfDevice.contains(matches.front())) {
            result.kind = RowResult::Kind::Refused;
            result.reason = [earlier = rowOfDevice.value(matches.front())] { return Texts::tr("这台设备已在第%1行设置").arg(earlier); };
            continue;
        }
        rowOfDevice.insert(matches.front(), rows[r].number);
        tidewell::SetValues values;
        if (applyChanges(device, device.full, rows[r].changes, &values)) {
            result.kind = RowResult::Kind::Refused;
            result.reason = [device, changes = rows[r].changes] {
                tidewell::SetValues unused;
                return applyChanges(device, device.full, changes, &unused).value_or(QString());
            };
            continue;
        }
        QStringList others;
        for (qsizetype i = 0; i < found.devices.size(); ++i) {
            if (i != matches.front())
                others << found.devices[i].address << found.devices[i].record.LocalIPAddr();
        }
        const bool idChanged = namesId(rows[r].changes);
        if (refuseByRules(values, device.full, others, idChanged, force.value())) {
            result.kind = RowResult::Kind::Refused;
            // Refused again when told: the rules print nothing on a refusal.
            result.reason = [values, full = device.full, others, idChanged, forced = force.value()] {
                return refuseByRules(values, full, others, idChanged, forced).value_or(QString());
            };
            continue;
        }
        const QString command = tidewell::ComposeSetCommand(values, editionOf(device.full));
        if (dryRun.value()) {
            result.kind = RowResult::Kind::DryRun;
            result.command = command.chopped(2);
            continue;
        }
        jobs << SaveJob{device.address, command, tidewell::carriedFields(editionOf(device.full)), device.interfaceIndex, device.onLink};
        jobRow << r;
    }
    if (!jobs.isEmpty()) {
        const Progress progress(Texts::tr("等待%1台设备的确认…").arg(jobs.size()), waitAndPort.waitMs());
        const QList<SaveOutcome> outcomes = session.save(jobs, waitAndPort.waitMs());
        for (qsizetype j = 0; j < jobs.size(); ++j) {
            RowResult& result = results[jobRow[j]];
            const SaveOutcome& outcome = outcomes[j];
            if (outcome.sendFailure) {
                result.kind = RowResult::Kind::Failed;
                result.reason = [failure = *outcome.sendFailure] { return Texts::tr("无法发送：%1").arg(failure); };
            } else if (!outcome.saved) {
                result.kind = RowResult::Kind::NotAcknowledged;
                result.fields = fieldNames(~outcome.acknowledged, jobs[j].required);
            }
        }
    }

    bool failed = false;
    bool refused = false;
    // The JSON is read by scripts: its reasons are the same in every language.
    std::optional<nc::SourceTexts> sourceTexts;
    if (json.value())
        sourceTexts.emplace();
    QString text = json.value() ? u"["_s : QString();
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const RowResult& result = results[r];
        failed |= result.kind == RowResult::Kind::NotAcknowledged || result.kind == RowResult::Kind::NotFound
                  || result.kind == RowResult::Kind::Failed;
        refused |= result.kind == RowResult::Kind::Refused;
        if (json.value())
            text += (r == 0 ? u"\n"_s : u",\n"_s) + rowJson(rows[r].number, result);
        else
            text += rowLine(rows[r].number, result) + u'\n';
    }
    if (json.value())
        text += rows.isEmpty() ? u"]\n"_s : u"\n]\n"_s;
    out(text);
    return failed ? kFailed : refused ? kUsage : kDone;
}

}  // namespace ncctl
