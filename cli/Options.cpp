/*
 * Builds one command's parser and turns the arguments into checked values or an exit status to
 * stop with. An option registers itself with its CommandLine when constructed, so it must exist
 * before parse() runs. parse() then deals with syntax, help and the read() of each option handed
 * to it, in that order. As in checkAddress(), an empty result means go on, while a status means
 * the text is already printed.
 */
#include <cli/Options.h>

#include <cli/Console.h>
#include <net/DottedIPv4.h>
#include <protocol/config/Reply.h>

using namespace Qt::StringLiterals;

namespace ncctl {

QString exitStatusHelp()
{
    return Texts::tr("退出状态：\n"
              "  0  完成\n"
              "  1  操作失败（没有设备应答、有字段未被确认、失败报告或没有报告、找不到MAC地址）\n"
              "  2  用法错误，或某个值在发送前被拒绝\n"
              "  3  本机网络故障（无法绑定端口、没有网络接口）\n");
}

CommandLine::CommandLine(QString usage, const QString& description)
    : m_usage(std::move(usage)), m_help({u"h"_s, u"help"_s}, Texts::tr("显示本命令的帮助。"))
{
    m_parser.setApplicationDescription(description);
    // With this mode -port is read as --port, not as the bundled letters -p -o -r -t.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOption(m_help);
}

void CommandLine::positional(const QString& name, const QString& description)
{
    m_parser.addPositionalArgument(name, description);
}

std::optional<ExitStatus> CommandLine::parse(const QStringList& arguments, std::initializer_list<Option*> options)
{
    if (!m_parser.parse(arguments)) {
        err(m_parser.errorText());
        return kUsage;
    }
    // Help is tested before any value is read, so "--timeout 0 --help" shows the help instead of
    // refusing the 0.
    if (m_parser.isSet(m_help)) {
        out(help());
        return kDone;
    }
    // An IntOption left out of this list is never read: its value() stays at the default even when
    // the arguments gave another number.
    for (Option* option : options) {
        if (const std::optional<QString> refused = option->read())
            return usageError(*refused);
    }
    return std::nullopt;
}

QString CommandLine::help() const
{
    QString text = m_parser.helpText();
    // Qt's first line names the program by its path; ours names the command.
    const qsizetype end = text.indexOf(u'\n');
    text.replace(0, end, Texts::tr("用法：") + m_usage);
    return text + u'\n' + exitStatusHelp();
}

ExitStatus CommandLine::usageError(const QString& message) const
{
    err(message + u'\n' + Texts::tr("用 --help 查看用法。"));
    return kUsage;
}

Option::Option(CommandLine& line, QCommandLineOption option) : m_line(line), m_option(std::move(option))
{
    // The option keeps a reference to the line for isSet() and given(), so the line must outlive
    // it.
    line.add(m_option);
}

FlagOption::FlagOption(CommandLine& line, const QString& name, const QString& description)
    : Option(line, QCommandLineOption(name, description))
{
}

IntOption::IntOption(CommandLine& line, const QString& name, const QString& description, const QString& valueName,
                     qint64 defaultValue, qint64 min, qint64 max)
    : Option(line, QCommandLineOption(name, description, valueName, QString::number(defaultValue))),
      m_min(min), m_max(max), m_value(defaultValue)
{
}

std::optional<QString> IntOption::read()
{
    bool ok = false;
    const qint64 number = given().toLongLong(&ok);
    // Both bounds are allowed: with 1 to 65535, "65535" passes and "65536" is refused. Empty text,
    // trailing letters and numbers too big for 64 bits clear ok. A refusal leaves m_value as it
    // was.
    if (!ok || number < m_min || number > m_max)
        return Texts::tr("--%1 必须是%2到%3之间的整数。").arg(name()).arg(m_min).arg(m_max);
    m_value = number;
    return std::nullopt;
}

WaitAndPort::WaitAndPort(CommandLine& line, int defaultMs)
    : timeout(line, u"timeout"_s, Texts::tr("等待的时间，毫秒（默认%1）。").arg(defaultMs), u"MS"_s, defaultMs, 1, 600000),
      port(line, u"port"_s, Texts::tr("设备的配置端口（默认%1）。").arg(tidewell::kConfigPort), u"N"_s, tidewell::kConfigPort,
           1, 65535)
{
}

std::optional<ExitStatus> checkAddress(const CommandLine& line, const QString& text)
{
    if (!platform::isDottedIPv4(text))
        return line.usageError(Texts::tr("%1不是IPv4地址（四个0到255的数字，用点分开）。").arg(text));
    return std::nullopt;
}

}  // namespace ncctl
