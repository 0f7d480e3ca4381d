#include <cli/Commands.h>

#include <cli/ApplyFile.h>
#include <cli/ExitStatus.h>
#include <cli/Fields.h>
#include <cli/Output.h>
#include <cli/Progress.h>
#include <cli/Rules.h>
#include <cli/Session.h>
#include <cli/SmsLink.h>
#include <frames/Edition.h>
#include <frames/SmsFrames.h>
#include <net/DottedIPv4.h>
#include <protocol/SetCommand.h>
#include <translations/Translations.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ncctl {

namespace {

// ncctl's texts, in one translation context (translations/ncctl_en.ts).
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(ncctl)
};

constexpr int kSearchMs = 2000;
constexpr int kAckMs = 3000;
constexpr qsizetype kMaxUdpPayload = 65507;  // 65535 less the IPv4 and UDP headers

void write(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}
void out(const QString& text) { write(stdout, text); }
void err(const QString& text) { write(stderr, u"ncctl: "_s + text + u'\n'); }

QString exitStatusHelp()
{
    return Texts::tr("退出状态：\n"
              "  0  完成\n"
              "  1  操作失败（没有设备应答、有字段未被确认、失败报告或没有报告、找不到MAC地址）\n"
              "  2  用法错误，或某个值在发送前被拒绝\n"
              "  3  本机网络故障（无法绑定端口、没有网络接口）\n");
}

// One command's options, its help and its reading of the arguments.
class CommandLine {
public:
    CommandLine(QString usage, const QString& description) : m_usage(std::move(usage))
    {
        m_parser.setApplicationDescription(description);
        m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        m_parser.addOption(m_help);
    }

    void add(const QCommandLineOption& option) { m_parser.addOption(option); }
    void positional(const QString& name, const QString& description) { m_parser.addPositionalArgument(name, description); }

    // False with the exit status to return: help shown (0) or a usage error (2).
    bool parse(const QStringList& arguments, int* status)
    {
        if (!m_parser.parse(arguments)) {
            err(m_parser.errorText());
            *status = kUsage;
            return false;
        }
        if (m_parser.isSet(m_help)) {
            out(help());
            *status = kDone;
            return false;
        }
        return true;
    }

    QString help() const
    {
        QString text = m_parser.helpText();
        // Qt's first line names the program by its path; ours names the command.
        const qsizetype end = text.indexOf(u'\n');
        text.replace(0, end, Texts::tr("用法：") + m_usage);
        return text + u'\n' + exitStatusHelp();
    }

    bool usageError(const QString& message, int* status) const
    {
        err(message + u'\n' + Texts::tr("用 --help 查看用法。"));
        *status = kUsage;
        return false;
    }

    QCommandLineParser& parser() { return m_parser; }
    bool isSet(const QCommandLineOption& option) const { return m_parser.isSet(option); }
    QString value(const QCommandLineOption& option) const { return m_parser.value(option); }
    QStringList positionals() const { return m_parser.positionalArguments(); }

private:
    QString m_usage;
    QCommandLineParser m_parser;
    QCommandLineOption m_help{{u"h"_s, u"help"_s}, Texts::tr("显示本命令的帮助。")};
};

QCommandLineOption timeoutOption(int defaultMs)
{
    return QCommandLineOption(u"timeout"_s, Texts::tr("等待的时间，毫秒（默认%1）。").arg(defaultMs), u"MS"_s,
                              QString::number(defaultMs));
}
QCommandLineOption portOption(const QString& description, qint32 defaultPort)
{
    return QCommandLineOption(u"port"_s, description.arg(defaultPort), u"N"_s, QString::number(defaultPort));
}

std::optional<qint64> wholeNumber(const QString& text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

// Reads the options that most commands share; false on a usage error.
bool readNumber(const CommandLine& line, const QCommandLineOption& option, qint64 min, qint64 max, qint64* value,
                int* status)
{
    const auto number = wholeNumber(line.value(option), min, max);
    if (!number)
        return line.usageError(Texts::tr("--%1 必须是%2到%3之间的整数。").arg(option.names().constLast()).arg(min).arg(max),
                               status);
    *value = *number;
    return true;
}

// The two options of every configuration command, added to its line where
// the command lists them: how long to wait, and the devices' configuration port.
struct WaitAndPort {
    WaitAndPort(CommandLine& line, int defaultMs)
        : timeout(timeoutOption(defaultMs)), port(portOption(Texts::tr("设备的配置端口（默认%1）。"), tidewell::kConfigPort))
    {
        line.add(timeout);
        line.add(port);
    }
    bool read(const CommandLine& line, int* status)
    {
        return readNumber(line, timeout, 1, 600000, &ms, status) && readNumber(line, port, 1, 65535, &portNumber, status);
    }
    int waitMs() const { return static_cast<int>(ms); }
    qint32 configPort() const { return static_cast<qint32>(portNumber); }

    const QCommandLineOption timeout;
    const QCommandLineOption port;
    qint64 ms = 0;
    qint64 portNumber = 0;
};

bool readAddress(const CommandLine& line, const QString& text, int* status)
{
    if (!platform::isDottedIPv4(text))
        return line.usageError(Texts::tr("%1不是IPv4地址（四个0到255的数字，用点分开）。").arg(text), status);
    return true;
}

void reportUnreadable(const SearchResult& result)
{
    for (const QString& entry : result.unreadable)
        err(Texts::tr("无法读取的应答：%1").arg(entry));
    for (const QString& address : result.shared)
        err(Texts::tr("注意：不止一台设备使用地址%1，只列出最后应答的一台。").arg(address));
}

// ---------------------------------------------------------------- the search

// The search of every device. It goes out once; the replies are told apart by
// their senders.
SearchResult searchAll(ConfigSession& session, int timeoutMs,
                       std::function<bool(const SearchResult&)> complete = {})
{
    const Progress progress(Texts::tr("搜寻设备中…"), timeoutMs);
    return session.search(tidewell::kSearchEveryDevice.toString(), timeoutMs, false, std::move(complete));
}

std::optional<Device> searchOne(ConfigSession& session, const QString& address, int timeoutMs, SearchResult* result)
{
    const Progress progress(Texts::tr("搜寻%1中…").arg(address), timeoutMs);
    *result = session.search(address, timeoutMs, true);
    for (const Device& d : result->devices) {
        if (d.address == address)
            return d;
    }
    return std::nullopt;
}

// Opens the session; prints why not.
bool openSession(ConfigSession& session, int* status)
{
    if (const auto failure = session.open()) {
        err(Texts::tr("无法打开UDP端口：%1").arg(*failure));
        *status = kLocalNetwork;
        return false;
    }
    return true;
}

// ------------------------------------------------------------------- writing

// A device's values as its set command carries them.
tidewell::SetValues valuesOf(const Device& device)
{
    tidewell::SetValues values;
    const auto fields = tidewell::setFields();
    for (size_t i = 0; i < fields.size(); ++i)
        values[i] = device.record.text(fields[i].field);
    return values;
}

int setIndexOf(tidewell::Field field)
{
    const auto fields = tidewell::setFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].field == field)
            return static_cast<int>(i);
    }
    return -1;
}

// The firmware of a device the search found.
tidewell::DeviceEdition editionOf(bool full)
{
    return full ? tidewell::DeviceEdition::Full : tidewell::DeviceEdition::NetworkSide;
}

QStringList fieldNames(const tidewell::AckSet& set, const tidewell::AckSet& within)
{
    QStringList names;
    const auto fields = tidewell::setFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (within.test(i) && set.test(i))
            names << cliName(fields[i].field);
    }
    return names;
}

// A change of one field, as the command line or a file names it.
struct Change {
    QString name;
    QString value;
};

bool namesId(const QList<Change>& changes)
{
    return std::any_of(changes.begin(), changes.end(), [](const Change& c) { return c.name == u"id"; });
}

// Checks a name for writing; the reason when it cannot be written.
std::optional<QString> refuseName(const QString& name)
{
    if (name == kAddressName)
        return Texts::tr("%1是应答的发送者，只能读取，不能设置。").arg(name);
    const CliField* field = findField(name);
    if (!field)
        return Texts::tr("未知字段：%1").arg(name);
    if (field->outputOnly)
        return Texts::tr("%1只能读取，不能设置。").arg(name);
    return std::nullopt;
}

// The values after the changes, or the refusal.
std::optional<QString> applyChanges(const Device& device, bool full, const QList<Change>& changes,
                                    tidewell::SetValues* values)
{
    *values = valuesOf(device);
    for (const Change& change : changes) {
        const CliField* field = findField(change.name);
        if (field->fullOnly && !full)
            return Texts::tr("网络端设备没有%1字段。").arg(change.name);
        if (const auto refused = refuseValue(change.name, change.value))
            return refused;
        (*values)[static_cast<size_t>(setIndexOf(field->field))] = change.value;
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ commands

int discover(const QStringList& arguments)
{
    CommandLine line(u"ncctl discover [--timeout MS] [--port N] [--json|--csv]"_s,
                     Texts::tr("搜寻网络中的所有NC设备，每台设备一行。"));
    WaitAndPort waitAndPort(line, kSearchMs);
    const QCommandLineOption json(u"json"_s, Texts::tr("输出一个JSON数组。"));
    const QCommandLineOption csv(u"csv"_s, Texts::tr("输出CSV：标题行，每台设备一行。"));
    line.add(json);
    line.add(csv);
    int status = kDone;
    if (!line.parse(arguments, &status) || !waitAndPort.read(line, &status))
        return status;
    if (!line.positionals().isEmpty()) {
        line.usageError(Texts::tr("多余的参数：%1").arg(line.positionals().join(u' ')), &status);
        return status;
    }
    if (line.isSet(json) && line.isSet(csv)) {
        line.usageError(Texts::tr("--json和--csv只能选一个。"), &status);
        return status;
    }

    ConfigSession session(waitAndPort.configPort());
    if (!openSession(session, &status))
        return status;
    const SearchResult result = searchAll(session, waitAndPort.waitMs());
    if (result.sendFailure) {
        err(Texts::tr("无法发送查询：%1").arg(*result.sendFailure));
        return kLocalNetwork;
    }
    reportUnreadable(result);
    QElapsedTimer writing;
    writing.start();
    if (line.isSet(json))
        out(devicesJson(result.devices));
    else if (line.isSet(csv))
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

int show(const QStringList& arguments)
{
    CommandLine line(u"ncctl show ADDRESS [--timeout MS] [--port N] [--json]"_s,
                     Texts::tr("搜寻一个IP地址的设备，显示它的设置。"));
    line.positional(u"ADDRESS"_s, Texts::tr("设备的IP地址。"));
    WaitAndPort waitAndPort(line, kSearchMs);
    const QCommandLineOption json(u"json"_s, Texts::tr("输出一个JSON对象。"));
    line.add(json);
    int status = kDone;
    if (!line.parse(arguments, &status) || !waitAndPort.read(line, &status))
        return status;
    if (line.positionals().size() != 1) {
        line.usageError(Texts::tr("需要一个IP地址。"), &status);
        return status;
    }
    const QString address = line.positionals().front();
    if (!readAddress(line, address, &status))
        return status;

    ConfigSession session(waitAndPort.configPort());
    if (!openSession(session, &status))
        return status;
    SearchResult result;
    const std::optional<Device> device = searchOne(session, address, waitAndPort.waitMs(), &result);
    if (result.sendFailure) {
        err(Texts::tr("无法发送查询：%1").arg(*result.sendFailure));
        return kLocalNetwork;
    }
    reportUnreadable(result);
    if (!device) {
        err(Texts::tr("设备%1没有应答。").arg(address));
        return kFailed;
    }
    out(line.isSet(json) ? deviceJson(*device) + u'\n' : deviceDetails(*device));
    return kDone;
}

// The rules of the window's save; findings refuse unless forced. Prints why.
bool passesRules(const tidewell::SetValues& values, bool full, const QStringList& others, bool idChanged,
                 bool force, QString* reason)
{
    const RulesVerdict verdict = checkRules(values, full, others, idChanged);
    if (verdict.refusal) {
        *reason = *verdict.refusal;
        return false;
    }
    if (!verdict.findings.isEmpty()) {
        if (!force) {
            *reason = verdict.findings.join(u"; "_s) + Texts::tr("（用--force仍然保存）");
            return false;
        }
        for (const QString& finding : verdict.findings)
            err(Texts::tr("注意：%1").arg(finding));
    }
    return true;
}

bool readEdition(const CommandLine& line, const QCommandLineOption& option, std::optional<bool>* full, int* status)
{
    if (!line.isSet(option))
        return true;
    const QString value = line.value(option);
    if (value == u"full")
        *full = true;
    else if (value == u"net")
        *full = false;
    else
        return line.usageError(Texts::tr("--edition只能是full或net。"), status);
    return true;
}

int set(const QStringList& arguments)
{
    CommandLine line(u"ncctl set ADDRESS NAME=VALUE... [--edition full|net] [--timeout MS] [--port N] [--dry-run] [--force]"_s,
                     Texts::tr("读取设备的设置，修改给出的字段，按保存设置的规则检查后发送设置命令，"
                        "等待每个字段的确认，然后发送AT&W。\n字段：%1")
                         .arg([] {
                             QStringList names;
                             for (const CliField& f : cliFields()) {
                                 if (!f.outputOnly)
                                     names << f.name.toString();
                             }
                             return names.join(u' ');
                         }()));
    line.positional(u"ADDRESS"_s, Texts::tr("设备的IP地址。"));
    line.positional(u"NAME=VALUE"_s, Texts::tr("要修改的字段和它的新值。"));
    const QCommandLineOption edition(u"edition"_s, Texts::tr("设备的版本：full或net（默认按设备的应答）。"), u"EDITION"_s);
    line.add(edition);
    WaitAndPort waitAndPort(line, kAckMs);
    const QCommandLineOption dryRun(u"dry-run"_s, Texts::tr("只显示设置命令，不发送。"));
    const QCommandLineOption force(u"force"_s, Texts::tr("有疑问的设置也保存。"));
    line.add(dryRun);
    line.add(force);
    int status = kDone;
    std::optional<bool> chosenFull;
    if (!line.parse(arguments, &status) || !waitAndPort.read(line, &status) || !readEdition(line, edition, &chosenFull, &status))
        return status;
    const QStringList positionals = line.positionals();
    if (positionals.size() < 2) {
        line.usageError(Texts::tr("需要一个IP地址和至少一个NAME=VALUE。"), &status);
        return status;
    }
    const QString address = positionals.front();
    if (!readAddress(line, address, &status))
        return status;
    QList<Change> changes;
    for (qsizetype i = 1; i < positionals.size(); ++i) {
        const qsizetype eq = positionals[i].indexOf(u'=');
        if (eq <= 0) {
            line.usageError(Texts::tr("%1不是NAME=VALUE。").arg(positionals[i]), &status);
            return status;
        }
        Change change{positionals[i].first(eq), positionals[i].sliced(eq + 1)};
        if (const auto refused = refuseName(change.name)) {
            line.usageError(*refused, &status);
            return status;
        }
        changes << change;
    }

    ConfigSession session(waitAndPort.configPort());
    if (!openSession(session, &status))
        return status;
    SearchResult result;
    // --timeout bounds the read as it bounds the acknowledgements: a box that
    // answers slowly is read as show reads it.
    const std::optional<Device> device = searchOne(session, address, waitAndPort.waitMs(), &result);
    if (result.sendFailure) {
        err(Texts::tr("无法发送查询：%1").arg(*result.sendFailure));
        return kLocalNetwork;
    }
    reportUnreadable(result);
    if (!device) {
        err(Texts::tr("设备%1没有应答。").arg(address));
        return kFailed;
    }
    const bool full = chosenFull.value_or(device->full);
    tidewell::SetValues values;
    QString reason;
    if (const auto refused = applyChanges(*device, full, changes, &values)) {
        err(*refused);
        return kUsage;
    }
    // A new local address is questioned when another device already uses it,
    // as the window does with the devices of its list: the command line has
    // no list, so it searches for them, as apply does. A refusal needs none.
    QStringList others;
    const bool addressChanges = std::any_of(changes.begin(), changes.end(), [&](const Change& c) {
        return c.name == u"localIp" && c.value != device->record.LocalIPAddr();
    });
    if (addressChanges && !checkRules(values, full, {}, namesId(changes)).refusal) {
        const SearchResult all = searchAll(session, kSearchMs);
        if (all.sendFailure) {
            err(Texts::tr("无法发送查询：%1").arg(*all.sendFailure));
            return kLocalNetwork;
        }
        for (const Device& d : all.devices) {
            if (d.address != address || d.record.MAC() != device->record.MAC())
                others << d.address << d.record.LocalIPAddr();
        }
    }
    if (!passesRules(values, full, others, namesId(changes), line.isSet(force), &reason)) {
        err(Texts::tr("拒绝：%1").arg(reason));
        return kUsage;
    }
    const QString command = tidewell::ComposeSetCommand(values, editionOf(full));
    if (line.isSet(dryRun)) {
        out(command.chopped(2) + u'\n');
        return kDone;
    }
    const tidewell::AckSet required = tidewell::carriedFields(editionOf(full));
    SaveOutcome outcome;
    {
        const Progress progress(Texts::tr("等待%1的确认…").arg(address), waitAndPort.waitMs());
        outcome = session.save({SaveJob{address, command, required, device->interfaceIndex, device->onLink}}, waitAndPort.waitMs())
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

int apply(const QStringList& arguments)
{
    CommandLine line(u"ncctl apply FILE [--timeout MS] [--port N] [--dry-run] [--force] [--json]"_s,
                     Texts::tr("按文件设置多台设备：CSV（标题行是字段名，必须有mac）或JSON对象数组。"
                        "搜寻一次，按MAC地址找到每行的设备，像set一样设置；每行输出一行结果。"
                        "FILE为-时读标准输入。"));
    line.positional(u"FILE"_s, Texts::tr("CSV或JSON文件。"));
    WaitAndPort waitAndPort(line, kAckMs);
    const QCommandLineOption dryRun(u"dry-run"_s, Texts::tr("只显示每行的设置命令，不发送。"));
    const QCommandLineOption force(u"force"_s, Texts::tr("有疑问的设置也保存。"));
    const QCommandLineOption json(u"json"_s, Texts::tr("结果输出为一个JSON数组。"));
    for (const auto& o : {dryRun, force, json})
        line.add(o);
    int status = kDone;
    if (!line.parse(arguments, &status) || !waitAndPort.read(line, &status))
        return status;
    if (line.positionals().size() != 1) {
        line.usageError(Texts::tr("需要一个文件。"), &status);
        return status;
    }
    const QString path = line.positionals().front();
    QFile file(path);
    const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    if (!opened) {
        line.usageError(Texts::tr("无法读取%1：%2").arg(path, file.errorString()), &status);
        return status;
    }
    const ApplyFile content = readApplyFile(file.readAll());
    if (content.error) {
        line.usageError(Texts::tr("%1：%2").arg(path, *content.error), &status);
        return status;
    }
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
            if (const auto refused = refuseName(name)) {
                line.usageError(Texts::tr("%1第%2行：%3").arg(path).arg(r.number).arg(*refused), &status);
                return status;
            }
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
        if (!hasMac) {
            line.usageError(Texts::tr("%1第%2行：没有mac").arg(path).arg(r.number), &status);
            return status;
        }
        rows << row;
    }

    ConfigSession session(waitAndPort.configPort());
    if (!openSession(session, &status))
        return status;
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
    if (found.sendFailure) {
        err(Texts::tr("无法发送查询：%1").arg(*found.sendFailure));
        return kLocalNetwork;
    }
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
        QString refusal;
        const bool idChanged = namesId(rows[r].changes);
        if (!passesRules(values, device.full, others, idChanged, line.isSet(force), &refusal)) {
            result.kind = RowResult::Kind::Refused;
            // Refused again when told: the rules print nothing on a refusal.
            result.reason = [values, full = device.full, others, idChanged, forced = line.isSet(force)] {
                QString why;
                passesRules(values, full, others, idChanged, forced, &why);
                return why;
            };
            continue;
        }
        const QString command = tidewell::ComposeSetCommand(values, editionOf(device.full));
        if (line.isSet(dryRun)) {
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
    if (line.isSet(json))
        sourceTexts.emplace();
    QString text = line.isSet(json) ? u"["_s : QString();
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const RowResult& result = results[r];
        failed |= result.kind == RowResult::Kind::NotAcknowledged || result.kind == RowResult::Kind::NotFound
                  || result.kind == RowResult::Kind::Failed;
        refused |= result.kind == RowResult::Kind::Refused;
        if (line.isSet(json))
            text += (r == 0 ? u"\n"_s : u",\n"_s) + rowJson(rows[r].number, result);
        else
            text += rowLine(rows[r].number, result) + u'\n';
    }
    if (line.isSet(json))
        text += rows.isEmpty() ? u"]\n"_s : u"\n]\n"_s;
    out(text);
    return failed ? kFailed : refused ? kUsage : kDone;
}

// --------------------------------------------------------------------- SMS

struct SmsOptions {
    SmsLink::Options link;
    sms::Edition edition = sms::Edition::V2;
};

bool readSmsOptions(CommandLine& line, const QCommandLineOption& udp, const QCommandLineOption& port,
                    const QCommandLineOption& localPort, const QCommandLineOption& edition, SmsOptions* options,
                    int* status)
{
    qint64 p = 0;
    qint64 lp = 0;
    if (!readNumber(line, port, 1, 65535, &p, status) || !readNumber(line, localPort, 0, 65535, &lp, status))
        return false;
    options->link.port = static_cast<qint32>(p);
    options->link.localPort = static_cast<qint32>(lp);
    options->link.udp = line.isSet(udp);
    const QString e = line.value(edition);
    if (e == u"v1")
        options->edition = sms::Edition::V1;
    else if (e == u"v2")
        options->edition = sms::Edition::V2;
    else
        return line.usageError(Texts::tr("--edition只能是v1或v2。"), status);
    return true;
}

void addSmsOptions(CommandLine& line, const QCommandLineOption& udp, const QCommandLineOption& port,
                   const QCommandLineOption& localPort, const QCommandLineOption& edition)
{
    line.add(udp);
    line.add(port);
    line.add(localPort);
    line.add(edition);
}

QCommandLineOption udpOption() { return {u"udp"_s, Texts::tr("用UDP（默认TCP）。")}; }
QCommandLineOption smsPortOption() { return portOption(Texts::tr("设备的短信端口（默认%1）。"), sms::kSmsPort); }
QCommandLineOption localPortOption()
{
    return {u"local-port"_s, Texts::tr("UDP时本机的端口，设备的报告发到这里（默认%1）。").arg(sms::kSmsLocalPort), u"N"_s,
            QString::number(sms::kSmsLocalPort)};
}
QCommandLineOption smsEditionOption()
{
    return {u"edition"_s, Texts::tr("设备固件的版本：v1或v2（默认v2；v1只认识失败代码0和1）。"), u"EDITION"_s, u"v2"_s};
}

// Opens the link; prints why not.
bool openLink(SmsLink& link, int timeoutMs, int* status)
{
    QString reason;
    switch (link.open(timeoutMs, &reason)) {
    case SmsLink::OpenFailure::None:
        return true;
    case SmsLink::OpenFailure::Local:
        err(Texts::tr("无法打开本机端口：%1").arg(reason));
        *status = kLocalNetwork;
        return false;
    case SmsLink::OpenFailure::Remote:
        err(Texts::tr("无法连接设备：%1").arg(reason));
        *status = kFailed;
        return false;
    }
    return false;
}

QString withoutLineEnd(const QString& line) { return line.endsWith(u"\r\n") ? line.chopped(2) : line; }

int smsSend(const QStringList& arguments)
{
    CommandLine line(u"ncctl sms send ADDRESS NUMBER TEXT [--udp] [--port N] [--local-port N] [--edition v1|v2] [--wait S]"_s,
                     Texts::tr("通过设备发送一条短信，等待第一个发送报告并显示它的日志行。"));
    line.positional(u"ADDRESS"_s, Texts::tr("设备的IP地址。"));
    line.positional(u"NUMBER"_s, Texts::tr("对方号码。"));
    line.positional(u"TEXT"_s, Texts::tr("短信内容。"));
    const QCommandLineOption udp = udpOption();
    const QCommandLineOption port = smsPortOption();
    const QCommandLineOption localPort = localPortOption();
    const QCommandLineOption edition = smsEditionOption();
    const QCommandLineOption wait(u"wait"_s, Texts::tr("等待报告的时间，秒（默认10）。"), u"S"_s, u"10"_s);
    addSmsOptions(line, udp, port, localPort, edition);
    line.add(wait);
    int status = kDone;
    SmsOptions options;
    qint64 seconds = 0;
    if (!line.parse(arguments, &status) || !readSmsOptions(line, udp, port, localPort, edition, &options, &status)
        || !readNumber(line, wait, 1, 3600, &seconds, &status))
        return status;
    const QStringList positionals = line.positionals();
    if (positionals.size() != 3) {
        line.usageError(Texts::tr("需要设备地址、对方号码和短信内容。"), &status);
        return status;
    }
    options.link.address = positionals[0];
    if (!readAddress(line, options.link.address, &status))
        return status;
    if (positionals[1].size() > sms::kMaxNumberLength) {
        line.usageError(QCoreApplication::translate(sms::kNumberTooLongContext, sms::kNumberTooLong), &status);
        return status;
    }
    // Over UDP the frame is one datagram, and IPv4 carries no larger one.
    const QByteArray frame = sms::buildSendFrame(positionals[1], positionals[2]);
    if (options.link.udp && frame.size() > kMaxUdpPayload) {
        line.usageError(Texts::tr("短信太长：UDP的一个数据报最多%1字节，这条短信的发送帧有%2字节。")
                            .arg(kMaxUdpPayload).arg(frame.size()),
                        &status);
        return status;
    }

    const QDeadlineTimer deadline{std::chrono::seconds(seconds)};
    const Progress progress(Texts::tr("等待发送报告…"), static_cast<int>(seconds * 1000));
    SmsLink link(options.link);
    if (!openLink(link, static_cast<int>(deadline.remainingTime()), &status))
        return status;
    std::optional<sms::ReceivedFrame> report;
    std::optional<QString> closed;
    QEventLoop loop;
    link.onFrame = [&](const QByteArray& bytes) {
        const auto frame = sms::readReceivedFrame(bytes, sms::failureSubCodes(options.edition));
        if (frame && (frame->kind == sms::ReceivedFrame::Kind::Sent || frame->kind == sms::ReceivedFrame::Kind::Failed)
            && !report) {
            report = frame;
            loop.quit();
        }
    };
    link.onClosed = [&](const QString& reason) {
        closed = reason;
        loop.quit();
    };
    if (const auto failure = link.send(frame)) {
        err(Texts::tr("无法发送：%1").arg(failure->reason));
        // A device that no route leads to fails the send over UDP as it fails
        // the connection over TCP; anything else the local socket refused is
        // this machine's.
        return options.link.udp && !failure->unreachable ? kLocalNetwork : kFailed;
    }
    QTimer::singleShot(std::max<qint64>(0, deadline.remainingTime()), &loop, &QEventLoop::quit);
    if (!report && !closed)
        loop.exec();
    if (report) {
        out(withoutLineEnd(report->line) + u'\n');
        return report->kind == sms::ReceivedFrame::Kind::Sent ? kDone : kFailed;
    }
    if (closed)
        err(Texts::tr("没有收到发送报告：%1").arg(*closed));
    else
        err(Texts::tr("%1秒内没有收到发送报告。").arg(seconds));
    return kFailed;
}

// SIGINT and SIGTERM end a listen cleanly: the handler only writes a byte
// that the event loop then reads.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

QString frameJson(const sms::ReceivedFrame& frame)
{
    switch (frame.kind) {
    case sms::ReceivedFrame::Kind::Message:
        return u"{\"kind\":\"message\",\"number\":%1,\"time\":%2,\"text\":%3}"_s.arg(
            jsonString(frame.number), jsonString(frame.time), jsonString(frame.content));
    case sms::ReceivedFrame::Kind::Sent:
        return u"{\"kind\":\"sent\"}"_s;
    case sms::ReceivedFrame::Kind::Failed:
        return u"{\"kind\":\"failed\",\"code\":%1,\"reason\":%2}"_s.arg(jsonString(frame.code),
                                                                       jsonString(withoutLineEnd(frame.line)));
    case sms::ReceivedFrame::Kind::Unknown:
        return u"{\"kind\":\"unknown\"}"_s;
    }
    return {};
}

int smsListen(const QStringList& arguments)
{
    CommandLine line(u"ncctl sms listen ADDRESS [--udp] [--port N] [--local-port N] [--edition v1|v2] [--json] [--count N]"_s,
                     Texts::tr("显示设备发来的每一帧（日志行，或每行一个JSON对象），"
                        "收到--count帧后或收到SIGINT/SIGTERM时结束。"));
    line.positional(u"ADDRESS"_s, Texts::tr("设备的IP地址。"));
    const QCommandLineOption udp = udpOption();
    const QCommandLineOption port = smsPortOption();
    const QCommandLineOption localPort = localPortOption();
    const QCommandLineOption edition = smsEditionOption();
    const QCommandLineOption json(u"json"_s, Texts::tr("每帧输出一个JSON对象，一行一个。"));
    const QCommandLineOption count(u"count"_s, Texts::tr("收到这么多帧后结束（默认不限）。"), u"N"_s, u"0"_s);
    addSmsOptions(line, udp, port, localPort, edition);
    line.add(json);
    line.add(count);
    int status = kDone;
    SmsOptions options;
    qint64 frames = 0;
    if (!line.parse(arguments, &status) || !readSmsOptions(line, udp, port, localPort, edition, &options, &status)
        || !readNumber(line, count, 0, std::numeric_limits<int>::max(), &frames, &status))
        return status;
    if (line.positionals().size() != 1) {
        line.usageError(Texts::tr("需要一个IP地址。"), &status);
        return status;
    }
    options.link.address = line.positionals().front();
    if (!readAddress(line, options.link.address, &status))
        return status;

    if (::pipe(g_signalPipe) != 0) {
        err(Texts::tr("无法准备信号处理。"));
        return kLocalNetwork;
    }
    ::fcntl(g_signalPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    SmsLink link(options.link);
    if (!openLink(link, 10000, &status))
        return status;
    QEventLoop loop;
    QSocketNotifier signalled(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, &loop, [&] {
        status = kDone;
        loop.quit();
    });
    qint64 seen = 0;
    const bool asJson = line.isSet(json);
    link.onFrame = [&](const QByteArray& bytes) {
        const auto frame = sms::readReceivedFrame(bytes, sms::failureSubCodes(options.edition));
        if (!frame)
            return;  // a frame the device never sends intact: the window drops it too
        out(asJson ? frameJson(*frame) + u'\n' : withoutLineEnd(frame->line) + u'\n');
        if (frames > 0 && ++seen >= frames) {
            status = kDone;
            loop.quit();
        }
    };
    link.onClosed = [&](const QString& reason) {
        err(reason);
        status = kFailed;
        loop.quit();
    };
    loop.exec();
    return status;
}

// A word of the command line and what runs it.
struct Subcommand {
    QStringView name;
    int (*run)(const QStringList& arguments);
};

// Runs the entry that the word after arguments[0] names, with that word joined
// to arguments[0] so that its usage and errors name the whole command; nothing
// when no entry names it.
std::optional<int> runSubcommand(const QStringList& arguments, std::span<const Subcommand> table)
{
    const QString word = arguments.value(1);
    for (const Subcommand& entry : table) {
        if (word == entry.name) {
            QStringList rest = arguments.mid(1);
            rest[0] = arguments[0] + u' ' + word;
            return entry.run(rest);
        }
    }
    return std::nullopt;
}

bool isHelpWord(const QString& word)
{
    return word == u"--help" || word == u"-h" || word == u"help";
}

int sms(const QStringList& arguments)
{
    static constexpr Subcommand kSmsCommands[] = {{u"send", smsSend}, {u"listen", smsListen}};
    if (const std::optional<int> status = runSubcommand(arguments, kSmsCommands))
        return *status;
    const QString help = Texts::tr("用法：ncctl sms send|listen ...\n用 ncctl sms send --help 或 ncctl sms listen --help 查看用法。\n");
    if (isHelpWord(arguments.value(1))) {
        out(help);
        return kDone;
    }
    write(stderr, help);
    return kUsage;
}

QString mainHelp()
{
    return Texts::tr("用法：ncctl 命令 [选项]\n"
              "NC设备的命令行工具：配置协议和短信协议，不需要显示器。\n\n"
              "命令：\n"
              "  discover   搜寻所有设备\n"
              "  show       显示一台设备的设置\n"
              "  set        修改一台设备的设置\n"
              "  apply      按文件设置多台设备\n"
              "  sms send   通过设备发送短信\n"
              "  sms listen 显示设备发来的帧\n\n"
              "每个命令都有 --help。\n\n")
           + exitStatusHelp();
}

}  // namespace

int run(const QStringList& arguments)
{
    static constexpr Subcommand kCommands[] = {
        {u"discover", discover}, {u"show", show}, {u"set", set}, {u"apply", apply}, {u"sms", sms},
    };
    if (const std::optional<int> status = runSubcommand(arguments, kCommands))
        return *status;
    const QString command = arguments.value(1);
    if (isHelpWord(command)) {
        out(mainHelp());
        return kDone;
    }
    if (command == u"--version") {
        out(u"ncctl "_s + QCoreApplication::applicationVersion() + u'\n');
        return kDone;
    }
    if (!command.isEmpty())
        err(Texts::tr("未知命令：%1").arg(command));
    write(stderr, mainHelp());
    return kUsage;
}

}  // namespace ncctl
