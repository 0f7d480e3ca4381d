// ncctl's commands: the table that names them and the main help. Each
// command lives in a file of its own (Discover.cpp, Show.cpp, Set.cpp,
// Apply.cpp, Sms.cpp), over the options of Options.h.

#include <cli/Commands.h>

#include <cli/Console.h>
#include <cli/ExitStatus.h>
#include <cli/Options.h>

#include <QCoreApplication>

#include <optional>
#include <span>

using namespace Qt::StringLiterals;

namespace ncctl {

namespace {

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
