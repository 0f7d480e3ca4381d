#pragma once

#include <cli/ExitStatus.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace ncctl {

// The exit statuses, as every help ends.
QString exitStatusHelp();

class Option;

// One command's options, its help and its reading of the arguments.
class CommandLine {
public:
    CommandLine(QString usage, const QString& description);

    void positional(const QString& name, const QString& description);

    // Parses the arguments, then reads `options` in the order given, so that
    // the first refused is the one reported. The status to stop with, printed:
    // help shown (kDone) or a usage error (kUsage); nothing to go on.
    std::optional<ExitStatus> parse(const QStringList& arguments, std::initializer_list<Option*> options = {});

    QString help() const;

    // Prints the message and where the usage is: kUsage, to return.
    ExitStatus usageError(const QString& message) const;

    QStringList positionals() const { return m_parser.positionalArguments(); }

    // The options' side of the parser.
    void add(const QCommandLineOption& option) { m_parser.addOption(option); }
    bool isSet(const QCommandLineOption& option) const { return m_parser.isSet(option); }
    QString value(const QCommandLineOption& option) const { return m_parser.value(option); }

private:
    QString m_usage;
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
};

// An option that knows its usage (its name, value, default and help) and
// reads its own value. It joins its command line when made: the help lists
// the options in the order they were made.
class Option {
public:
    Option(CommandLine& line, QCommandLineOption option);
    virtual ~Option() = default;
    Option(const Option&) = delete;
    Option& operator=(const Option&) = delete;

    // Reads what the arguments gave, or the default; the refusal, for a usage
    // error, when it cannot be taken.
    virtual std::optional<QString> read() { return std::nullopt; }

    bool isSet() const { return m_line.isSet(m_option); }

protected:
    QString given() const { return m_line.value(m_option); }
    QString name() const { return m_option.names().constLast(); }

private:
    const CommandLine& m_line;
    QCommandLineOption m_option;
};

// A switch: given or not.
class FlagOption : public Option {
public:
    FlagOption(CommandLine& line, const QString& name, const QString& description);
    bool value() const { return isSet(); }
};

// A whole number from min to max.
class IntOption : public Option {
public:
    IntOption(CommandLine& line, const QString& name, const QString& description, const QString& valueName,
              qint64 defaultValue, qint64 min, qint64 max);
    std::optional<QString> read() override;
    qint64 value() const { return m_value; }

private:
    qint64 m_min;
    qint64 m_max;
    qint64 m_value;
};

// One of a few words, each standing for a value. Without a default word, an
// option that is not given has no value.
template <typename T>
class ChoiceOption : public Option {
public:
    struct Choice {
        QStringView word;
        T value;
    };
    ChoiceOption(CommandLine& line, const QString& name, const QString& description, const QString& valueName,
                 std::vector<Choice> choices, QString refusal, const QString& defaultWord = {})
        : Option(line, defaultWord.isEmpty() ? QCommandLineOption(name, description, valueName)
                                             : QCommandLineOption(name, description, valueName, defaultWord)),
          m_choices(std::move(choices)), m_refusal(std::move(refusal)), m_hasDefault(!defaultWord.isEmpty())
    {
    }

    std::optional<QString> read() override
    {
        m_value.reset();
        if (!isSet() && !m_hasDefault)
            return std::nullopt;
        const QString word = given();
        for (const Choice& choice : m_choices) {
            if (word == choice.word) {
                m_value = choice.value;
                return std::nullopt;
            }
        }
        return m_refusal;
    }
    std::optional<T> value() const { return m_value; }

private:
    std::vector<Choice> m_choices;
    QString m_refusal;
    bool m_hasDefault;
    std::optional<T> m_value;
};

// The two options of every configuration command, in its help where the
// command makes them: how long to wait, and the devices' configuration port.
struct WaitAndPort {
    WaitAndPort(CommandLine& line, int defaultMs);
    int waitMs() const { return static_cast<int>(timeout.value()); }
    qint32 configPort() const { return static_cast<qint32>(port.value()); }

    IntOption timeout;
    IntOption port;
};

// A device's address as the arguments name it: a dotted IPv4 address, or the
// usage error to stop with.
std::optional<ExitStatus> checkAddress(const CommandLine& line, const QString& text);

}  // namespace ncctl
